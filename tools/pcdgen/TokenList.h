// The token list the configuration databases are generated from, one directive per line:
//   guid NAME GUID              a GUID by name: token spaces and variable vendors
//   pei | dxe                   the database the lines below go to
//   names on|off                store token names in the current database (default on)
//   skus ID...                  the SKU ids that may be set
//   uninit BYTES                zeroed bytes after the initialised part of a working copy
//   token SPACE NAME TYPE VALUE [ex=NUMBER] [max=BYTES] [string] [vpd=OFFSET]
//         [hii=VENDOR,L"NAME",OFFSET] [attributes=N] [lock]
//   sku ID SPACE NAME VALUE     the token's value in SKU ID, listed by skus above (a delta
//                               record against SKU 0)
// TYPE is bool, u8, u16, u32, u64 or ptr. VALUE is a number, "ASCII", L"UCS-2" or {BYTE,...}.
// Within a database the plain tokens are numbered in list order, then the Ex tokens; the DXE
// numbers follow the PEI ones. '#' starts a comment.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kest::pcdgen {

using Bytes = std::vector<uint8_t>;
using Guid = std::array<uint8_t, 16>;

enum class Datum { Bool, U8, U16, U32, U64, Ptr };
enum class Storage { Data, String, Vpd, Hii };

struct Token {
  std::string Space;  // the GUID name of its token space
  std::string Name;
  Datum Type = Datum::U8;
  Bytes Value;  // the default, little-endian for numbers
  bool IsEx = false;
  uint32_t ExTokenNumber = 0;
  uint32_t MaxSize = 0;  // buffer tokens: room reserved for the value
  Storage Kind = Storage::Data;
  bool StringDefault = false;  // a variable-backed token whose default lies in the string table
  uint32_t VpdOffset = 0;
  std::string HiiVendor;  // GUID name of the variable
  std::u16string HiiName;
  uint16_t HiiOffset = 0;
  uint32_t Attributes = 0;
  bool Lock = false;
  std::map<uint64_t, Bytes> SkuValues;
  int Line = 0;
};

struct Database {
  std::vector<Token> Tokens;  // plain ones first, then Ex ones, once the list is read
  std::vector<uint64_t> Skus;
  bool Names = true;
  uint32_t Uninit = 0;
};

struct TokenList {
  std::map<std::string, Guid> Guids;
  Database Pei;
  Database Dxe;
};

// Reads the list; throws std::runtime_error naming the line.
TokenList ReadTokenList(const std::string &Text, const std::string &SourceName);

// Natural size of a fixed-width type; 0 for ptr.
uint32_t DatumSize(Datum Type);

}  // namespace kest::pcdgen
