// Configuration databases generated from a token list for the services' tests, and the token
// list they share: every datum type, each storage kind, Ex tokens in two spaces, two SKUs.
#pragma once

#include <cstring>
#include <string>

#include "Guid/PcdDataBase.h"
#include "tools/pcdgen/DatabaseImage.h"

namespace kest::test {

inline constexpr EFI_GUID kSpace = {0x11111111, 0x1111, 0x4111, {0x81, 0x11, 0, 0, 0, 0, 0, 1}};
inline constexpr EFI_GUID kOtherSpace = {
    0x22222222, 0x2222, 0x4222, {0x82, 0x22, 0, 0, 0, 0, 0, 2}};
inline constexpr EFI_GUID kVendor = {0x33333333, 0x3333, 0x4333, {0x83, 0x33, 0, 0, 0, 0, 0, 3}};

inline constexpr char kGuids[] =
    "guid Space 11111111-1111-4111-8111-000000000001\n"
    "guid Other 22222222-2222-4222-8222-000000000002\n"
    "guid Vendor 33333333-3333-4333-8333-000000000003\n"
    "guid VurmModule A1AFF049-FDEB-442A-B320-13AB4CB72BBC\n";

// Local numbers: 1 Flag, 2 Byte, 3 Word, 4 Dword, 5 Qword, 6 Buffer, 7 Name, 8 HiiWord,
// 9 HiiBuf, 10 Vpd, then the Ex tokens 11-15.
inline constexpr char kPeiTokens[] =
    "pei\n"
    "skus 0x1 0x2\n"
    "uninit 16\n"
    "token Space Flag bool 1\n"
    "token Space Byte u8 0x12\n"
    "token Space Word u16 0x1234\n"
    "token Space Dword u32 0x12345678\n"
    "token Space Qword u64 0x1122334455667788\n"
    "token Space Buffer ptr {1,2,3} max=32\n"
    "token Space Name ptr L\"Kest\" max=32 string\n"
    "token Space HiiWord u16 0x55 hii=Vendor,L\"Setup\",2\n"
    "token Space HiiBuf ptr {9,9,9,9} hii=Vendor,L\"Setup\",4 string\n"
    "token Space Vpd u32 0 vpd=0x10\n"
    "token VurmModule DefaultStoreId u16 0 ex=0x30004\n"
    "token VurmModule DefaultValueBuffer ptr {0} max=512 ex=0x30005\n"
    "token VurmModule VpdBase u64 0 ex=0x30006\n"
    "token Other ExDword u32 7 ex=0x100\n"
    "token Space ExByte u8 3 ex=0x200\n"
    "sku 1 Space Dword 0xAAAAAAAA\n"
    "sku 1 Space Buffer {5,6,7,8,9}\n"
    "sku 2 Space Byte 0x77\n";

inline pcdgen::Images Generate(const std::string &Pei, const std::string &Dxe = "") {
  return pcdgen::BuildDatabases(pcdgen::ReadTokenList(std::string(kGuids) + Pei + Dxe, "test"));
}

inline PCD_DB_IMAGE &Header(pcdgen::Bytes &Image) { return *(PCD_DB_IMAGE *)Image.data(); }

}  // namespace kest::test
