// Config headers of known stores, with and without a driver's device path, and their matching.
#include "support/uefi/HiiConfigHeader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "Guid/BootMaintenanceFormSet.h"
#include "host/text/TextServices.h"
#include "support/uefi/MemoryAllocation.h"
#include "tests/support/uefi/AssertTexts.h"
#include "tests/support/uefi/ImagePlatform.h"

namespace {

using kest::test::AssertTexts;
using kest::test::ImagePlatform;
using testing::ElementsAre;

// The digits of Python's uuid.UUID(...).bytes_le.hex() and of each name character as "%04x".
constexpr char16_t BmmHeader[] =
    u"GUID=c7372264d4352d47836512e0ccf27a22&NAME=0042006d006d0044006100740061&PATH=";

// The hardware vendor node of the boot maintenance driver (type 1, sub-type 4, 20 bytes, GUID
// 165A028F-0BB2-4B5F-8747-77592E3F6499) and the end node.
constexpr UINT8 VendorPath[] = {0x01, 0x04, 0x14, 0x00, 0x8F, 0x02, 0x5A, 0x16,
                                0xB2, 0x0B, 0x5F, 0x4B, 0x87, 0x47, 0x77, 0x59,
                                0x2E, 0x3F, 0x64, 0x99, 0x7F, 0xFF, 0x04, 0x00};

// The platform's text services, which the image's library keeps once found.
kest::text::TextServices gServices;

std::u16string Take(EFI_STRING String) {
  EXPECT_NE(String, nullptr);
  if (String == nullptr) {
    return u"(null)";
  }
  std::u16string Text = String;
  FreePool(String);
  return Text;
}

// Runs first, while no test has found the device path utilities: without them (the shell's
// assertion returns) a driver's path cannot be measured, and no header with an empty PATH is
// made.
TEST(HiiConfigHeaderWithoutUtilities, GivesNoHeaderForADriver) {
  ImagePlatform Firmware;
  EFI_HANDLE Driver = nullptr;
  ASSERT_EQ(Firmware.Install(&Driver, gEfiDevicePathProtocolGuid, (VOID *)VendorPath), EFI_SUCCESS);
  EXPECT_EQ(HiiBuildConfigHdr(&gBootMaintFormSetGuid, u"BmmData", Driver), nullptr);
  EXPECT_THAT(AssertTexts(), ElementsAre("!EFI_ERROR (Status)",
                                         "mDevicePathLibDevicePathUtilities != ((void *) 0)"));
  EXPECT_TRUE(Firmware.LivePool.empty());
}

class HiiConfigHeader : public testing::Test {
 protected:
  // The image never calls DevicePathUtilitiesInitialize: the header's PATH must come out whole.
  HiiConfigHeader() {
    EFI_HANDLE Services = nullptr;
    EXPECT_EQ(gServices.Install(Firmware.Host, &Services), EFI_SUCCESS);
  }
  ImagePlatform Firmware;
};

TEST_F(HiiConfigHeader, OfTheBootMaintenanceStore) {
  EXPECT_EQ(Take(HiiBuildConfigHdr(&gBootMaintFormSetGuid, u"BmmData", nullptr)), BmmHeader);
  EXPECT_EQ(Take(HiiBuildConfigHdr(&gBootMaintFormSetGuid, u"Bm", nullptr)),
            u"GUID=c7372264d4352d47836512e0ccf27a22&NAME=0042006d&PATH=");
  // A nameless store has an empty NAME part.
  EXPECT_EQ(Take(HiiBuildConfigHdr(&gBootMaintFormSetGuid, nullptr, nullptr)),
            u"GUID=c7372264d4352d47836512e0ccf27a22&NAME=&PATH=");
  EXPECT_TRUE(Firmware.LivePool.empty());
}

TEST_F(HiiConfigHeader, WithTheDriversDevicePathInLowerCaseDigits) {
  EFI_HANDLE Driver = nullptr;
  ASSERT_EQ(Firmware.Install(&Driver, gEfiDevicePathProtocolGuid, (VOID *)VendorPath), EFI_SUCCESS);
  EFI_STRING Header = HiiBuildConfigHdr(&gBootMaintFormSetGuid, u"BmmData", Driver);
  // 50 fixed characters, 4 per name character, 2 per device path byte.
  EXPECT_EQ(Firmware.PoolRequests.back().second, (50 + 4 * 7 + 2 * 24) * sizeof(CHAR16));
  EXPECT_EQ(Take(Header),
            std::u16string(BmmHeader) + u"010414008f025a16b20b5f4b874777592e3f64997fff0400");
  // No device path on the handle: no header.
  EXPECT_EQ(HiiBuildConfigHdr(&gBootMaintFormSetGuid, u"BmmData", Firmware.NewHandle()), nullptr);
}

TEST_F(HiiConfigHeader, MatchesOnGuidAndNameOnly) {
  struct {
    const char16_t *Config;
    const CHAR16 *Name;
    bool Matches;
  } const Cases[] = {
      {u"GUID=c7372264d4352d47836512e0ccf27a22&NAME=0042006d006d0044006100740061&PATH=0104&OFFSET=0",
       u"BmmData", true},
      {BmmHeader, u"BmmData", true},
      {BmmHeader, u"BmmDat", false},
      {BmmHeader, u"bmmData", false},
      // Digits are compared as they are: upper case is another header.
      {u"GUID=C7372264D4352D47836512E0CCF27A22&NAME=0042006d006d0044006100740061&PATH=", u"BmmData",
       false},
      {u"GUID=c7372264d4352d47836512e0ccf27a22&NAME=0042006d006d0044006100740061", u"BmmData",
       false},
      {u"NAME=0042006d006d0044006100740061&PATH=", u"BmmData", false},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(HiiConfigHdrMatches(Case.Config, &gBootMaintFormSetGuid, Case.Name), Case.Matches)
        << std::string(Case.Config, Case.Config + std::char_traits<char16_t>::length(Case.Config));
  }
  EXPECT_FALSE(HiiConfigHdrMatches(nullptr, &gBootMaintFormSetGuid, u"BmmData"));
  EXPECT_THAT(AssertTexts(), ElementsAre("ConfigHdr != ((void *) 0)"));
  EXPECT_TRUE(Firmware.LivePool.empty());
}

TEST_F(HiiConfigHeader, ElementsCompareTheStretchBetweenStartAndStop) {
  struct {
    const char16_t *First;
    const char16_t *Second;
    bool Equal;
  } const Cases[] = {
      {u"A=1&B=2", u"X&A=1&B=3", true}, {u"A=&B=", u"A=&B=", true}, {u"A=12&B=", u"A=1&B=", false},
      {u"A=1&B=", u"A=2&B=", false},    {u"A=1", u"A=1&B=", false}, {u"B=1&A=1", u"A=1&B=", false},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(HiiCompareConfigElement(Case.First, Case.Second, u"A=", u"&B="), Case.Equal)
        << std::string(Case.First, Case.First + std::char_traits<char16_t>::length(Case.First));
  }
  EXPECT_FALSE(HiiCompareConfigElement(u"A=", nullptr, u"A=", u"&B="));
  EXPECT_THAT(AssertTexts(), ElementsAre("SecondString != ((void *) 0)"));
}

}  // namespace
