// Configuration routing: <BlockName> strings to blocks and back, and requests and
// configurations routed by their PATH to a driver's configuration access protocol.
#include "host/hii/HiiServices.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "Protocol/HiiConfigAccess.h"
#include "tests/host/hii/PackageBytes.h"

namespace {

using namespace kest::hii::test;

// The first three fields are stored low byte first, so 0x642237C7 appears as c7372264 in the GUID=
// and PATH= hex of the headers below. A change here must be made in both header strings too.
constexpr EFI_GUID kStoreGuid = {
    0x642237C7, 0x35D4, 0x472D, {0x83, 0x65, 0x12, 0xE0, 0xCC, 0xF2, 0x7A, 0x22}};
// "GUID=" the store GUID's bytes, "NAME=" "Bm", "PATH=" the driver's vendor node and end node.
constexpr char16_t kHeader[] =
    u"GUID=c7372264d4352d47836512e0ccf27a22&NAME=0042006d&PATH=01041400c7372264d4352d47836512e0ccf27a227fff0400";
// Differs from kHeader only in the last byte of the vendor GUID inside PATH (23 instead of 22), so
// GUID and NAME still match and only the path can make a lookup fail.
constexpr char16_t kOtherPathHeader[] =
    u"GUID=c7372264d4352d47836512e0ccf27a22&NAME=0042006d&PATH=01041400c7372264d4352d47836512e0ccf27a237fff0400";

#pragma pack(push, 1)
// Packed so that the parts lie back to back, 4 + 16 + 4 bytes, because the path is compared and
// printed as raw bytes.
struct VendorPath {
  EFI_DEVICE_PATH_PROTOCOL Vendor;
  EFI_GUID Guid;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)

class ConfigRoutingTest : public testing::Test {
 protected:
  // The order of these members matters: Hii is built on Host and Routing is taken from Hii, and
  // they are destroyed in reverse.
  kest::dxe::Platform Host;
  kest::hii::HiiServices Hii{Host};
  const EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = Hii.Routing.Protocol();

  std::u16string Header(std::u16string_view Rest = u"") const {
    return std::u16string(kHeader) + std::u16string(Rest);
  }

  // Takes ownership of a string the routing protocol returned: copies it, then gives it back to
  // the pool. The pointer must not be used afterwards, and each result may be passed here only
  // once.
  std::u16string Take(EFI_STRING Text) {
    std::u16string Copy = Text;
    EXPECT_EQ(Host.BootServices()->FreePool(Text), EFI_SUCCESS);
    return Copy;
  }
};

TEST_F(ConfigRoutingTest, BlockToConfigGivesEachRangeAsANumberAndConfigToBlockTakesItBack) {
  // Byte N holds 0xA0 + N, so a value in the result shows which offset it was read from.
  std::array<UINT8, 16> Block;
  for (size_t Index = 0; Index < Block.size(); Index++)
    Block[Index] = static_cast<UINT8>(0xA0 + Index);
  // Numbers are hex without a fixed number of digits. The last range, 8 to 15, covers byte f a
  // second time, which is allowed.
  std::u16string Request =
      Header(u"&OFFSET=0&WIDTH=1&OFFSET=2&WIDTH=0004&OFFSET=f&WIDTH=1&OFFSET=8&WIDTH=8");
  EFI_STRING Config = nullptr;
  EFI_STRING Progress = nullptr;
  ASSERT_EQ(Routing->BlockToConfig(Routing, Request.c_str(), Block.data(), Block.size(), &Config,
                                   &Progress),
            EFI_SUCCESS);
  // On success Progress stands on the terminating null, not on the last element.
  EXPECT_EQ(Progress, Request.c_str() + Request.size());
  std::u16string Text = Take(Config);
  // A value is the range read as a little-endian number: bytes 2 to 5 are a2 a3 a4 a5 and print as
  // a5a4a3a2. OFFSET and WIDTH come back as the request spelled them, so 0004 keeps its zeros.
  EXPECT_EQ(
      Text,
      Header(
          u"&OFFSET=0&WIDTH=1&VALUE=a0&OFFSET=2&WIDTH=0004&VALUE=a5a4a3a2&OFFSET=f&WIDTH=1&VALUE=af"
          u"&OFFSET=8&WIDTH=8&VALUE=afaeadacabaaa9a8"));

  std::array<UINT8, 16> Back{};
  UINTN Size = 0;
  // With no block and a size of 0 the call only measures. The highest byte touched is 15, so the
  // size needed is 16.
  ASSERT_EQ(Routing->ConfigToBlock(Routing, Text.c_str(), nullptr, &Size, &Progress),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 16u);
  // Size is both input and output: it must hold the capacity again before the real call, and
  // afterwards it holds an index, one less than the size measured above.
  Size = Back.size();
  ASSERT_EQ(Routing->ConfigToBlock(Routing, Text.c_str(), Back.data(), &Size, &Progress),
            EFI_SUCCESS);
  EXPECT_EQ(Size, 15u);  // the largest index written
  EXPECT_EQ(Progress, Text.c_str() + Text.size());
  for (size_t Index : {0u, 2u, 3u, 4u, 5u, 8u, 12u, 15u})
    EXPECT_EQ(Back[Index], Block[Index]) << "byte " << Index;
  // Bytes 1 and 6 lie in none of the ranges, so they must keep the zeros that Back started with.
  EXPECT_EQ(Back[1], 0);
  EXPECT_EQ(Back[6], 0);
}

TEST_F(ConfigRoutingTest, ShortValuesHaveLeadingZerosAndAlternativesEndTheConfig) {
  // VALUE=3 with a width of 2 is the number 0003, stored as 03 at offset 1 and 00 at offset 2. The
  // second config would put ff at offset 0.
  std::u16string Resp = Header(u"&OFFSET=1&WIDTH=2&VALUE=3&OFFSET=4&WIDTH=1&VALUE=7F") + u"&" +
                        Header(u"&ALTCFG=0001&OFFSET=0&WIDTH=1&VALUE=ff");
  std::array<UINT8, 6> Block{};
  UINTN Size = Block.size();
  EFI_STRING Progress = nullptr;
  ASSERT_EQ(Routing->ConfigToBlock(Routing, Resp.c_str(), Block.data(), &Size, &Progress),
            EFI_SUCCESS);
  // Byte 0 is still 0, which shows that the ALTCFG config was not applied.
  EXPECT_EQ(Block, (std::array<UINT8, 6>{0, 3, 0, 0, 0x7F, 0}));
  // Progress stops on the '&' that separates the two configs, so a caller can tell that text was
  // left over.
  EXPECT_EQ(std::u16string(Progress).substr(0, 6), u"&GUID=");
}

TEST_F(ConfigRoutingTest, MalformedStringsAndRangesPastTheBlockAreRefusedWhereTheyStart) {
  struct Row {
    const char16_t *Elements;
    EFI_STATUS Status;
    const char16_t *ProgressAt;  // the text Progress points at, or nullptr for the string's start
  };
  // The block has 16 bytes. Offset e with width 3 would end at 17, and offset 10 is hex for 16,
  // the first byte past the end: both are well formed but out of range, hence EFI_DEVICE_ERROR.
  // The other rows are malformed; the last offset is 2 to the power 64, one more than 64 bits
  // hold.
  const Row BlockRows[] = {
      {u"&OFFSET=e&WIDTH=3", EFI_DEVICE_ERROR, u"&OFFSET=e&WIDTH=3"},
      {u"&OFFSET=0&WIDTH=1&OFFSET=10&WIDTH=1", EFI_DEVICE_ERROR, u"&OFFSET=10&WIDTH=1"},
      {u"&OFFSET=0&WIDTH=0", EFI_INVALID_PARAMETER, u"&OFFSET=0&WIDTH=0"},
      {u"&OFFSET=0&SIZE=1", EFI_INVALID_PARAMETER, u"&OFFSET=0&SIZE=1"},
      {u"&OFFSET=&WIDTH=1", EFI_INVALID_PARAMETER, u"&OFFSET=&WIDTH=1"},
      {u"&OFFSET=10000000000000000&WIDTH=1", EFI_INVALID_PARAMETER,
       u"&OFFSET=10000000000000000&WIDTH=1"},
  };
  std::array<UINT8, 16> Block{};
  for (const Row &Each : BlockRows) {
    std::u16string Request = Header(Each.Elements);
    EFI_STRING Config = nullptr;
    EFI_STRING Progress = nullptr;
    EXPECT_EQ(Routing->BlockToConfig(Routing, Request.c_str(), Block.data(), Block.size(), &Config,
                                     &Progress),
              Each.Status)
        << testing::PrintToString(std::u16string(Each.Elements));
    // Progress points at the '&' of the element that failed, so good elements before it are
    // skipped: in the second row it passes over OFFSET=0.
    EXPECT_EQ(std::u16string(Progress), Each.ProgressAt)
        << testing::PrintToString(std::u16string(Each.Elements));
    // A refused request hands out no string, even when earlier elements were good, so there is
    // nothing to free.
    EXPECT_EQ(Config, nullptr);
  }
  // 123 needs more than the one byte its width gives. Offset ffffffffffffffff plus width 2 wraps
  // round to 1, so a plain comparison of the sum with the block size would let it through. The
  // width 1000000000 is hex for 64 GiB.
  const Row ToBlockRows[] = {
      {u"&OFFSET=0&WIDTH=1&VALUE=123", EFI_INVALID_PARAMETER, u"&OFFSET=0&WIDTH=1&VALUE=123"},
      {u"&OFFSET=0&WIDTH=1", EFI_INVALID_PARAMETER, u"&OFFSET=0&WIDTH=1"},
      {u"&OFFSET=0&WIDTH=1&VALUE=1&junk", EFI_INVALID_PARAMETER, u"&junk"},
      {u"&OFFSET=ffffffffffffffff&WIDTH=2&VALUE=1", EFI_INVALID_PARAMETER,
       u"&OFFSET=ffffffffffffffff&WIDTH=2&VALUE=1"},
      {u"&OFFSET=0&WIDTH=1000000000&VALUE=1", EFI_INVALID_PARAMETER,
       u"&OFFSET=0&WIDTH=1000000000&VALUE=1"},
  };
  for (const Row &Each : ToBlockRows) {
    std::u16string Resp = Header(Each.Elements);
    // Set again for each row because ConfigToBlock may write to it.
    UINTN Size = Block.size();
    EFI_STRING Progress = nullptr;
    EXPECT_EQ(Routing->ConfigToBlock(Routing, Resp.c_str(), Block.data(), &Size, &Progress),
              Each.Status)
        << testing::PrintToString(std::u16string(Each.Elements));
    EXPECT_EQ(std::u16string(Progress), Each.ProgressAt)
        << testing::PrintToString(std::u16string(Each.Elements));
  }
  EFI_STRING Progress = nullptr;
  UINTN Size = Block.size();
  const char16_t *NoHeader = u"OFFSET=0&WIDTH=1&VALUE=1";
  EXPECT_EQ(Routing->ConfigToBlock(Routing, NoHeader, Block.data(), &Size, &Progress),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Progress, NoHeader);
  // A null block does not turn a bad string into a size query: the answer is
  // EFI_INVALID_PARAMETER, not EFI_BUFFER_TOO_SMALL.
  EXPECT_EQ(Routing->ConfigToBlock(Routing, NoHeader, nullptr, &Size, &Progress),
            EFI_INVALID_PARAMETER);
}

// A page's driver: a 4-byte store behind its configuration access protocol.
struct Driver {
  EFI_HII_CONFIG_ACCESS_PROTOCOL Access;
  const EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing;
  std::array<UINT8, 4> Store;
};
// How the two protocol functions below find their store. SetUp points it at the running test's
// Page before the protocol is installed.
Driver *gDriver = nullptr;

// Answers from Store through BlockToConfig. A request that is null or has no OFFSET element is
// taken to mean the whole 4-byte store.
[[nodiscard]] EFI_STATUS EFIAPI DriverExtract(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                              const CHAR16 *Request, EFI_STRING *Progress,
                                              EFI_STRING *Results) {
  std::u16string Whole = std::u16string(kHeader) + u"&OFFSET=0&WIDTH=4";
  const CHAR16 *Asked =
      Request != nullptr && std::u16string(Request).find(u"OFFSET") != std::u16string::npos
          ? Request
          : Whole.c_str();
  EFI_STATUS Status = gDriver->Routing->BlockToConfig(gDriver->Routing, Asked,
                                                      gDriver->Store.data(), 4, Results, Progress);
  // BlockToConfig left Progress inside Whole, which dies on return, so it is moved to the caller's
  // own string.
  if (Asked != Request) *Progress = const_cast<EFI_STRING>(Request);
  return Status;
}

// Writes straight into Store. Size is a local because ConfigToBlock overwrites it; its 4 keeps
// writes within the store.
[[nodiscard]] EFI_STATUS EFIAPI DriverRoute(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                            const CHAR16 *Configuration, EFI_STRING *Progress) {
  UINTN Size = 4;
  return gDriver->Routing->ConfigToBlock(gDriver->Routing, Configuration, gDriver->Store.data(),
                                         &Size, Progress);
}

class RoutedTest : public ConfigRoutingTest {
 protected:
  // Routing belongs to the base class and is therefore set before this initialiser reads it. The
  // callback is null, since these tests only extract and route.
  Driver Page{{DriverExtract, DriverRoute, nullptr}, Routing, {1, 2, 3, 4}};
  // The vendor node's length is 20, its 4-byte header plus the 16-byte GUID, low byte first. These
  // bytes must equal the PATH hex in kHeader, or no request finds the driver.
  VendorPath Path{{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {20, 0}},
                  kStoreGuid,
                  {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}};
  EFI_HANDLE DriverHandle = nullptr;

  // The protocols go in first, because that creates DriverHandle, which the package list is then
  // registered with.
  void SetUp() override {
    gDriver = &Page;
    ASSERT_EQ(Host.Handles.InstallMultipleProtocolInterfaces(
                  &DriverHandle, {{&gEfiDevicePathProtocolGuid, &Path},
                                  {&gEfiHiiConfigAccessProtocolGuid, &Page.Access}}),
              EFI_SUCCESS);
    Bytes List = ListBytes(kStoreGuid, {FormPackageBytes({0x29, 0x02})});
    EFI_HII_HANDLE Handle = nullptr;
    const EFI_HII_DATABASE_PROTOCOL *Db = Hii.Database.Protocol();
    ASSERT_EQ(Db->NewPackageList(Db, AsList(List), DriverHandle, &Handle), EFI_SUCCESS);
  }
};

TEST_F(RoutedTest, ExtractConfigAsksTheDriverThePathNames) {
  // Two configs in one request: the first names bytes 1 and 2 (02 03, printed as 0302), the second
  // has only a header and so gets the whole store.
  std::u16string Request = Header(u"&OFFSET=1&WIDTH=2") + u"&" + Header();
  EFI_STRING Progress = nullptr;
  EFI_STRING Results = nullptr;
  ASSERT_EQ(Routing->ExtractConfig(Routing, Request.c_str(), &Progress, &Results), EFI_SUCCESS);
  EXPECT_EQ(Progress, Request.c_str() + Request.size());
  EXPECT_EQ(Take(Results), Header(u"&OFFSET=1&WIDTH=2&VALUE=0302") + u"&" +
                               Header(u"&OFFSET=0&WIDTH=4&VALUE=04030201"));

  ASSERT_EQ(Routing->ExportConfig(Routing, &Results), EFI_SUCCESS);
  EXPECT_EQ(Take(Results), Header(u"&OFFSET=0&WIDTH=4&VALUE=04030201"));

  // A config for a path no driver has stops the walk there.
  std::u16string Lost =
      Header(u"&OFFSET=0&WIDTH=1") + u"&" + std::u16string(kOtherPathHeader) + u"&OFFSET=0&WIDTH=1";
  EXPECT_EQ(Routing->ExtractConfig(Routing, Lost.c_str(), &Progress, &Results), EFI_NOT_FOUND);
  // Progress is at the "GUID=" of the second config, past the separator, although the first config
  // was answered.
  EXPECT_EQ(std::u16string(Progress), std::u16string(kOtherPathHeader) + u"&OFFSET=0&WIDTH=1");
  // The driver's own refusal comes back with its progress in the caller's string.
  std::u16string Past = Header(u"&OFFSET=3&WIDTH=2");
  // Offset 3 with width 2 ends at 5, past the 4-byte store.
  EXPECT_EQ(Routing->ExtractConfig(Routing, Past.c_str(), &Progress, &Results), EFI_DEVICE_ERROR);
  EXPECT_EQ(std::u16string(Progress), u"&OFFSET=3&WIDTH=2");
  EXPECT_EQ(Routing->ExtractConfig(Routing, u"NAME=00", &Progress, &Results),
            EFI_INVALID_PARAMETER);
}

TEST_F(RoutedTest, RouteConfigWritesTheDriversStore) {
  std::u16string Config = Header(u"&OFFSET=2&WIDTH=2&VALUE=beef");
  EFI_STRING Progress = nullptr;
  ASSERT_EQ(Routing->RouteConfig(Routing, Config.c_str(), &Progress), EFI_SUCCESS);
  // beef is little-endian in the store: ef at offset 2, be at offset 3. Bytes 0 and 1 are outside
  // the range and stay.
  EXPECT_EQ(Page.Store, (std::array<UINT8, 4>{1, 2, 0xEF, 0xBE}));
  EXPECT_EQ(Progress, Config.c_str() + Config.size());
  std::u16string Lost = std::u16string(kOtherPathHeader) + u"&OFFSET=0&WIDTH=1&VALUE=0";
  EXPECT_EQ(Routing->RouteConfig(Routing, Lost.c_str(), &Progress), EFI_NOT_FOUND);
  EXPECT_EQ(Progress, Lost.c_str());
}

TEST_F(RoutedTest, GetAltConfigPicksTheConfigByHeaderAndId) {
  // All three configs name the same byte with a different value, so VALUE alone tells which one
  // was picked.
  std::u16string Resp = Header(u"&OFFSET=0&WIDTH=1&VALUE=01") + u"&" +
                        Header(u"&ALTCFG=0000&OFFSET=0&WIDTH=1&VALUE=02") + u"&" +
                        Header(u"&ALTCFG=0001&OFFSET=0&WIDTH=1&VALUE=03");
  const UINT16 Standard = 0;
  const UINT16 Manufacturing = 1;
  const UINT16 Missing = 2;
  EFI_STRING Alt = nullptr;
  ASSERT_EQ(Routing->GetAltConfig(Routing, Resp.c_str(), &kStoreGuid, u"Bm", &Path.Vendor,
                                  &Manufacturing, &Alt),
            EFI_SUCCESS);
  // The ALTCFG element is left out of the result, which reads as an ordinary config.
  EXPECT_EQ(Take(Alt), Header(u"&OFFSET=0&WIDTH=1&VALUE=03"));
  // A null name or path matches any.
  ASSERT_EQ(
      Routing->GetAltConfig(Routing, Resp.c_str(), &kStoreGuid, nullptr, nullptr, &Standard, &Alt),
      EFI_SUCCESS);
  EXPECT_EQ(Take(Alt), Header(u"&OFFSET=0&WIDTH=1&VALUE=02"));
  // A null id asks for the config without ALTCFG, which is not the same as id 0: that gave 02
  // above, this gives 01.
  ASSERT_EQ(Routing->GetAltConfig(Routing, Resp.c_str(), nullptr, u"Bm", nullptr, nullptr, &Alt),
            EFI_SUCCESS);
  EXPECT_EQ(Take(Alt), Header(u"&OFFSET=0&WIDTH=1&VALUE=01"));
  EXPECT_EQ(
      Routing->GetAltConfig(Routing, Resp.c_str(), &kStoreGuid, u"Bm", nullptr, &Missing, &Alt),
      EFI_NOT_FOUND);
  EXPECT_EQ(
      Routing->GetAltConfig(Routing, Resp.c_str(), &kStoreGuid, u"Other", nullptr, nullptr, &Alt),
      EFI_NOT_FOUND);
}

}  // namespace
