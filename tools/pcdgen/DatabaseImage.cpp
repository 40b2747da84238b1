// Lays out a configuration database image: header, tables, data, string table, SKU records.
#include "tools/pcdgen/DatabaseImage.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "Guid/PcdDataBase.h"

namespace kest::pcdgen {
namespace {

// Turns token lists into two binary configuration databases, one for PEI and one for DXE. The
// fixed tables are measured first; token values are then appended behind them while strings
// collect in a table of their own, and that table and the SKU deltas come last. The header is
// filled along the way and written over the zeros at the front once every length is known. The
// finished PEI image is then read back to check that its parts fit their HOBs.
constexpr uint32_t kMaxStorageOffset = 0x100000;  // bit 20 of a token word is the boolean bit
constexpr uint32_t kMaxDeltaOffset = 0x1000000;

// Works for any To except zero, not just powers of two; 13 aligned to 8 gives 16.
uint32_t Align(uint32_t Value, uint32_t To) { return (Value + To - 1) / To * To; }

// Grows the image when needed and leaves any gap as zeros, so callers can write at an aligned
// offset past the end.
void Put(Bytes &Image, uint32_t At, const void *Data, size_t Size) {
  if (Image.size() < At + Size) {
    Image.resize(At + Size);
  }
  std::memcpy(Image.data() + At, Data, Size);
}

template <class T>
void PutValue(Bytes &Image, uint32_t At, T Value) {
  Put(Image, At, &Value, sizeof(T));
}

// The string table grows as its users ask; offsets are from its start.
struct StringTable {
  Bytes Data;
  // Each value starts at an even offset, which suits the 2-byte characters of UTF-16 text, and
  // takes at least Room bytes, zero-filled. Equal strings are not merged: every call stores its
  // own copy.
  uint32_t Add(const Bytes &Value, uint32_t Room) {
    while (Data.size() % 2 != 0) {
      Data.push_back(0);
    }
    uint32_t At = uint32_t(Data.size());
    Bytes Padded = Value;
    Padded.resize(std::max<size_t>(Room, Value.size()), 0);
    Data.insert(Data.end(), Padded.begin(), Padded.end());
    return At;
  }
  uint32_t Add(const std::u16string &Text) {
    Bytes Raw;
    for (char16_t C : Text) {
      Raw.push_back(uint8_t(C));
      Raw.push_back(uint8_t(C >> 8));
    }
    Raw.push_back(0);
    Raw.push_back(0);
    return Add(Raw, 0);
  }
  uint32_t Add(const std::string &Text) {
    Bytes Raw(Text.begin(), Text.end());
    Raw.push_back(0);
    return Add(Raw, 0);
  }
};

uint32_t DatumBits(const Token &T) {
  switch (T.Type) {
    case Datum::Bool:
      return PCD_DATUM_TYPE_UINT8 | PCD_DATUM_TYPE_UINT8_BOOLEAN;
    case Datum::U8:
      return PCD_DATUM_TYPE_UINT8;
    case Datum::U16:
      return PCD_DATUM_TYPE_UINT16;
    case Datum::U32:
      return PCD_DATUM_TYPE_UINT32;
    case Datum::U64:
      return PCD_DATUM_TYPE_UINT64;
    case Datum::Ptr:
      return PCD_DATUM_TYPE_POINTER;
  }
  return 0;
}

// A buffer gets its full MaxSize whatever its present length, so that a longer value for another
// SKU still finds room.
uint32_t Room(const Token &T) { return T.Type == Datum::Ptr ? T.MaxSize : DatumSize(T.Type); }

}  // namespace

Bytes BuildDatabase(const TokenList &List, const Database &Db, uint32_t TokenNumberBase) {
  const size_t Count = Db.Tokens.size();
  if (Count > 0xFFFF) {
    throw std::runtime_error("too many tokens");
  }
  // The GUID table: token spaces of Ex tokens and variable vendors, in order of first use.
  std::vector<std::string> GuidNames;
  // Adds the name on first use. New names have to be entered by the loop below, because the
  // table's size is fixed from GuidNames before the token values are stored; the lookup made there
  // only finds what is already listed.
  auto GuidIndex = [&](const std::string &Name) {
    auto Found = std::find(GuidNames.begin(), GuidNames.end(), Name);
    if (Found != GuidNames.end()) {
      return uint16_t(Found - GuidNames.begin());
    }
    GuidNames.push_back(Name);
    return uint16_t(GuidNames.size() - 1);
  };
  std::vector<PCD_EX_MAP_ENTRY> ExMap;
  for (size_t Index = 0; Index < Count; Index++) {
    const Token &T = Db.Tokens[Index];
    if (T.IsEx) {
      ExMap.push_back({T.ExTokenNumber, uint16_t(TokenNumberBase + Index + 1), GuidIndex(T.Space)});
    }
    if (T.Kind == Storage::Hii) {
      GuidIndex(T.HiiVendor);
    }
  }
  size_t BufferTokens = std::count_if(Db.Tokens.begin(), Db.Tokens.end(),
                                      [](const Token &T) { return T.Type == Datum::Ptr; });

  PCD_DB_IMAGE Header = {};
  Header.Signature = gPcdDataBaseSignatureGuid;
  Header.BuildVersion = PCD_DB_BUILD_VERSION;
  Header.LocalTokenCount = uint16_t(Count);
  Header.ExTokenCount = uint16_t(ExMap.size());
  Header.GuidTableCount = uint16_t(GuidNames.size());
  Header.UninitDataBaseSize = Db.Uninit;
  uint32_t At = sizeof(PCD_DB_IMAGE);
  Header.LocalTokenNumberTableOffset = At;
  At = Align(At + 4 * uint32_t(Count), 8);
  Header.ExMapTableOffset = At;
  At = Align(At + 8 * uint32_t(ExMap.size()), 8);
  Header.GuidTableOffset = At;
  At = Align(At + 16 * uint32_t(GuidNames.size()), 8);
  Header.SizeTableOffset = At;
  At = Align(At + 4 * uint32_t(BufferTokens), 8);
  Header.SkuIdTableOffset = At;
  At = Align(At + 8 + 8 * uint32_t(Db.Skus.size()), 8);
  if (Db.Names) {
    Header.PcdNameTableOffset = At;
    At = Align(At + 8 * uint32_t(Count), 8);
  }

  Bytes Image(At, 0);
  for (size_t Index = 0; Index < GuidNames.size(); Index++) {
    Put(Image, Header.GuidTableOffset + 16 * uint32_t(Index),
        List.Guids.at(GuidNames[Index]).data(), 16);
  }
  for (size_t Index = 0; Index < ExMap.size(); Index++) {
    PutValue(Image, Header.ExMapTableOffset + 8 * uint32_t(Index), ExMap[Index]);
  }
  PutValue<uint64_t>(Image, Header.SkuIdTableOffset, Db.Skus.size());
  for (size_t Index = 0; Index < Db.Skus.size(); Index++) {
    PutValue<uint64_t>(Image, Header.SkuIdTableOffset + 8 + 8 * uint32_t(Index), Db.Skus[Index]);
  }

  // Storage, one token after the other; the string table follows all of it.
  StringTable Strings;
  std::vector<uint32_t> ValueOffset(Count, 0);  // where each data token's value lies
  std::vector<uint32_t> Words(Count, 0);
  uint32_t PairIndex = 0;
  std::vector<uint32_t> PairOf(Count, 0);
  for (size_t Index = 0; Index < Count; Index++) {
    const Token &T = Db.Tokens[Index];
    uint32_t Size = Room(T);
    // This local hides the enum of the same name, but C++ ignores variables when it looks up a
    // name before ::, so the case labels still mean the enum.
    uint32_t Storage = 0;
    switch (T.Kind) {
      case Storage::Data:
        // A number is aligned to its own size, a buffer to 8. A 5-byte value with MaxSize 16 in an
        // image of 100 bytes lies at 104, followed by 11 zeros up to 120, and its size pair is 16
        // and 5.
        Storage = Align(uint32_t(Image.size()), T.Type == Datum::Ptr ? 8 : Size);
        Image.resize(Storage, 0);
        Put(Image, Storage, T.Value.data(), T.Value.size());
        Image.resize(Storage + Size, 0);
        ValueOffset[Index] = Storage;
        break;
      case Storage::String:
        Storage = Align(uint32_t(Image.size()), 4);
        PutValue<uint32_t>(Image, Storage, Strings.Add(T.Value, Size));
        break;
      case Storage::Vpd:
        Storage = Align(uint32_t(Image.size()), 4);
        PutValue<uint32_t>(Image, Storage, T.VpdOffset);
        break;
      case Storage::Hii: {
        Storage = Align(uint32_t(Image.size()), 4);
        PCD_VARIABLE_HEAD Head = {};
        Head.StringIndex = Strings.Add(T.HiiName);
        Head.GuidTableIndex = GuidIndex(T.HiiVendor);
        Head.Offset = T.HiiOffset;
        Head.Attributes = T.Attributes;
        Head.Property = T.Lock ? PCD_VARIABLE_PROPERTY_LOCK : 0;
        // Space for the head is reserved now and filled last, because the head has to hold the
        // offset of the default behind it.
        Image.resize(Storage + sizeof(Head), 0);
        // The lower bound of 1 keeps Align from dividing by zero for a buffer whose MaxSize is 0.
        uint32_t Default =
            Align(uint32_t(Image.size()), T.StringDefault ? 4 : std::max<uint32_t>(Size, 1));
        if (T.StringDefault) {
          PutValue<uint32_t>(Image, Default, Strings.Add(T.Value, Size));
        } else {
          Image.resize(Default, 0);
          Put(Image, Default, T.Value.data(), T.Value.size());
          Image.resize(Default + Size, 0);
        }
        Head.DefaultValueOffset = Default;
        PutValue(Image, Storage, Head);
        break;
      }
    }
    // The offset shares its word with the type and kind bits, so it must stay below bit 20. Only
    // the start of a value has to be within reach.
    if (Storage >= kMaxStorageOffset) {
      throw std::runtime_error("token " + T.Name + " lies past the 1 MB a token word can reach");
    }
    uint32_t Kind = T.Kind == Storage::String ? PCD_TYPE_STRING
                    : T.Kind == Storage::Vpd  ? PCD_TYPE_VPD
                    : T.Kind == Storage::Hii
                        ? (T.StringDefault ? PCD_TYPE_HII | PCD_TYPE_STRING : PCD_TYPE_HII)
                        : PCD_TYPE_DATA;
    Words[Index] = Storage | DatumBits(T) | Kind;
    if (T.Type == Datum::Ptr) {
      PairOf[Index] = PairIndex;
      PCD_SIZE_PAIR Pair = {uint16_t(T.MaxSize), uint16_t(T.Value.size())};
      PutValue(Image, Header.SizeTableOffset + 4 * PairIndex++, Pair);
    }
  }
  for (size_t Index = 0; Index < Count; Index++) {
    PutValue<uint32_t>(Image, Header.LocalTokenNumberTableOffset + 4 * uint32_t(Index),
                       Words[Index]);
  }
  // These strings have to be added before the string table is copied into the image.
  if (Db.Names) {
    for (size_t Index = 0; Index < Count; Index++) {
      const Token &T = Db.Tokens[Index];
      PCD_NAME_ENTRY Entry = {Strings.Add(T.Space), Strings.Add(T.Name)};
      PutValue(Image, Header.PcdNameTableOffset + 8 * uint32_t(Index), Entry);
    }
  }
  // String offsets count from the table start, so the ones stored earlier hold wherever the table
  // ends up.
  Header.StringTableOffset = Align(uint32_t(Image.size()), 8);
  Image.resize(Header.StringTableOffset, 0);
  Image.insert(Image.end(), Strings.Data.begin(), Strings.Data.end());
  // Length stops before the SKU records; LengthForAllSkus, set at the end, includes them.
  Header.Length = uint32_t(Image.size());

  // SKU records: one per listed SKU, with a delta for every byte its values change.
  for (uint64_t Sku : Db.Skus) {
    Image.resize(Align(uint32_t(Image.size()), 8), 0);
    uint32_t Start = uint32_t(Image.size());
    std::vector<uint32_t> Deltas;
    // The offset goes in the low 24 bits and the new byte in the top 8: byte 0xAB at 0x1234
    // becomes 0xAB001234.
    auto Change = [&](uint32_t Offset, uint8_t Byte) {
      if (Offset >= kMaxDeltaOffset) {
        throw std::runtime_error("a SKU value lies past what a delta can reach");
      }
      Deltas.push_back(Offset | uint32_t(Byte) << 24);
    };
    for (size_t Index = 0; Index < Count; Index++) {
      const Token &T = Db.Tokens[Index];
      auto Found = T.SkuValues.find(Sku);
      if (Found == T.SkuValues.end()) {
        continue;
      }
      Bytes V = Found->second;
      // Zero-filling to the full room clears what a longer default would leave behind. It costs
      // one delta per byte of room, even where the byte equals the default.
      V.resize(Room(T), 0);
      for (uint32_t Byte = 0; Byte < V.size(); Byte++) {
        // ValueOffset is filled for Storage::Data tokens alone, so SkuValues must belong to such
        // tokens.
        Change(ValueOffset[Index] + Byte, V[Byte]);
      }
      if (T.Type == Datum::Ptr) {
        uint16_t Current = uint16_t(Found->second.size());
        // Skips the 2-byte maximum in the size pair, so only the current length changes, low byte
        // first.
        uint32_t Pair = Header.SizeTableOffset + 4 * PairOf[Index] + 2;
        Change(Pair, uint8_t(Current));
        Change(Pair + 1, uint8_t(Current >> 8));
      }
    }
    PCD_SKU_DELTA Record = {Sku, 0, uint32_t(PCD_SKU_DELTA_HEAD_SIZE + 4 * Deltas.size())};
    Put(Image, Start, &Record, PCD_SKU_DELTA_HEAD_SIZE);
    for (size_t Index = 0; Index < Deltas.size(); Index++) {
      PutValue<uint32_t>(Image, Start + PCD_SKU_DELTA_HEAD_SIZE + 4 * uint32_t(Index),
                         Deltas[Index]);
    }
  }
  Header.LengthForAllSkus = uint32_t(Image.size());
  Put(Image, 0, &Header, sizeof(Header));
  return Image;
}

namespace {

// The PEI phase keeps its working copy, the callback table, the variable values and the all-SKU
// copy in one GUID HOB each: a HOB is at most 0xFFF8 bytes, 24 of them its header.
constexpr uint64_t kMaxHobData = 0xFFF8 - 24;
// At 64 bytes per token, the 0xFFE0 bytes a HOB can hold are enough for 1023 tokens; 1024 would
// need 0x10000.
constexpr uint64_t kCallbackSlotBytes = 8 * 8;

// Reads the lengths from the finished image's header, so it has to follow BuildDatabase. Each need
// is compared on its own, as each has its own HOB, and the first that is too large throws.
void CheckPeiHobs(const Database &Db, const Bytes &Image) {
  const auto &Header = *(const PCD_DB_IMAGE *)Image.data();
  uint64_t VariableValues = 0;
  for (const Token &T : Db.Tokens) {
    if (T.Kind == Storage::Hii) {
      VariableValues += T.Type == Datum::Ptr ? T.MaxSize : DatumSize(T.Type);
    }
  }
  const std::pair<const char *, uint64_t> Needs[] = {
      {"its working copy", uint64_t(Header.Length) + Header.UninitDataBaseSize},
      {"its callback table", Db.Tokens.size() * kCallbackSlotBytes},
      {"its variable values", VariableValues},
      {"its all-SKU copy", Header.LengthForAllSkus},
  };
  for (auto [What, Size] : Needs) {
    if (Size > kMaxHobData) {
      std::ostringstream Reason;
      Reason << "the PEI database needs 0x" << std::hex << Size << " bytes for " << What
             << "; one HOB holds 0x" << kMaxHobData;
      throw std::runtime_error(Reason.str());
    }
  }
}

}  // namespace

// The PEI token count is the base for DXE, so with 40 PEI tokens the first DXE token has number 41
// in the Ex map. The HOB limit is checked for PEI alone.
Images BuildDatabases(const TokenList &List) {
  Images Out;
  Out.Pei = BuildDatabase(List, List.Pei, 0);
  CheckPeiHobs(List.Pei, Out.Pei);
  Out.Dxe = BuildDatabase(List, List.Dxe, uint32_t(List.Pei.Tokens.size()));
  return Out;
}

}  // namespace kest::pcdgen
