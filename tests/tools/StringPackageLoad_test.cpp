// Packages built by kest-strpkg, registered through the support library with the platform's
// HII stand-in and read back by id in each language.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "SampleStrings.h"
#include "host/hii/HiiServices.h"
#include "support/uefi/HiiPackageList.h"
#include "support/uefi/HiiStringById.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"
#include "tools/strpkg/StringsFile.h"

namespace {

constexpr EFI_GUID SampleListGuid = {
    0x7E1D5B21, 0x33C4, 0x4A0F, {0x9B, 0x61, 0x0D, 0x52, 0xE8, 0x47, 0x1A, 0xC3}};

TEST(StringPackageLoad, EveryStringReadsBackThroughTheHiiStandIn) {
  kest::dxe::Platform Host;
  // Hii is built on Host, and locals are destroyed in reverse order, so Host has to be declared
  // first to outlive it.
  kest::hii::HiiServices Hii{Host};
  EFI_HANDLE HiiHandle = nullptr;
  ASSERT_EQ(kest::hii::InstallHii(Host, Hii, &HiiHandle), EFI_SUCCESS);
  // HiiHandle is filled in by InstallHii and serves as the image handle here, so the installation
  // has to come first.
  UefiImageInitialize(HiiHandle, Host.SystemTable());

  // The last nullptr ends the variable list of package arrays.
  EFI_HII_HANDLE Handle = HiiAddPackageList(&SampleListGuid, nullptr, SampleStrings, nullptr);
  ASSERT_NE(Handle, nullptr);

  std::ifstream File(KEST_SAMPLE_STRINGS);
  std::ostringstream Text;
  Text << File.rdbuf();
  // The expected strings are parsed from the strings file at run time, so the test needs no second
  // copy of them.
  kest::strpkg::StringTable Input = kest::strpkg::BuildStringTable(
      kest::strpkg::ParseStringsFile(Text.str(), "Sample.strings"), "Sample.strings");
  CHAR8 *Languages = HiiGetPackageLanguages(Handle);
  ASSERT_NE(Languages, nullptr);
  EXPECT_STREQ(Languages, "en-US;fr-FR;x-UEFI-ns");
  FreePool(Languages);
  // Walks the ids given in each language; an id missing from a language is not asked for.
  for (const auto &[Language, Strings] : Input.Strings) {
    for (const auto &[Id, Expected] : Strings) {
      EFI_STRING String = HiiGetStringById(Handle, Id, Language.c_str());
      // Has to be fatal, since building a std::u16string from a null pointer is undefined.
      ASSERT_NE(String, nullptr) << Language << " " << Id;
      EXPECT_EQ(std::u16string(String), Expected) << Language << " " << Id;
      // Each lookup returns a buffer of its own, which the caller frees, as with Languages above.
      FreePool(String);
    }
  }
  HiiRemovePackageList(Handle);
}

}  // namespace
