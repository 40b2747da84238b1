// Protocol names from GUIDs and back, names added at run time, the list of known GUIDs and the
// memory-type names, over the shell's HII package on the test shell.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Guid/GlobalVariable.h"
#include "Guid/ShellVariable.h"
#include "Protocol/BlockIo.h"
#include "Protocol/ComponentName2.h"
#include "Protocol/DevicePath.h"
#include "Protocol/DiskIo.h"
#include "Protocol/DriverBinding.h"
#include "Protocol/HiiDatabase.h"
#include "Protocol/LoadedImage.h"
#include "Protocol/Pcd.h"
#include "Protocol/Shell.h"
#include "Protocol/ShellParameters.h"
#include "Protocol/SimpleFileSystem.h"
#include "Protocol/StatusCode.h"
#include "Protocol/UnicodeCollation.h"
#include "shell/lib/HandleParsingLib.h"
#include "shell/lib/ProtocolNameTable.h"
#include "support/base/memory/Guid.h"
#include "support/uefi/HiiStringById.h"
#include "support/uefi/MemoryAllocation.h"
#include "tests/shell/ShellHarness.h"

namespace kest::shell::test {
namespace {

class HandleParsingNamesTest : public testing::Test {
 protected:
  ShellHarness Harness;

  static std::u16string Name(const EFI_GUID &Guid, const CHAR8 *Language = nullptr) {
    CHAR16 *Text = ProtocolNameFromGuid(&Guid, Language);
    std::u16string Result = Text == nullptr ? u"(none)" : Text;
    if (Text != nullptr) {
      FreePool(Text);
    }
    return Result;
  }
};

constexpr EFI_GUID kShellEnvironment = {
    0x47C7B221, 0xC42A, 0x11D2, {0x8E, 0x57, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
constexpr EFI_GUID kShellInterface = {
    0x47C7B223, 0xC42A, 0x11D2, {0x8E, 0x57, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
constexpr EFI_GUID kPcdPi = {
    0x13A3F0F6, 0x264A, 0x3EF0, {0xF2, 0xE0, 0xDE, 0xC5, 0x12, 0x34, 0x2F, 0x34}};
constexpr EFI_GUID kVt100Plus = {
    0x7BAEC70B, 0x57E0, 0x4C76, {0x8E, 0x87, 0x2F, 0x9E, 0x28, 0x08, 0x83, 0x43}};
constexpr EFI_GUID kWinNtThunk = {
    0x58C518B1, 0x76F3, 0x11D4, {0xBC, 0xEA, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};

// GUIDs as the project's own headers define them, against the table's names.
TEST_F(HandleParsingNamesTest, NamesOfProtocolsTheProjectDefines) {
  const struct {
    const EFI_GUID *Guid;
    const char16_t *Name;
  } Cases[] = {
      {&gEfiLoadedImageProtocolGuid, u"LoadedImage"},
      {&gEfiLoadedImageDevicePathProtocolGuid, u"ImageDevicePath"},
      {&gEfiDevicePathProtocolGuid, u"DevicePath"},
      {&gEfiDriverBindingProtocolGuid, u"DriverBinding"},
      {&gEfiComponentName2ProtocolGuid, u"ComponentName2"},
      {&gEfiSimpleFileSystemProtocolGuid, u"SimpleFileSystem"},
      {&gEfiBlockIoProtocolGuid, u"BlockIO"},
      {&gEfiDiskIoProtocolGuid, u"DiskIO"},
      {&gEfiUnicodeCollation2ProtocolGuid, u"UnicodeCollation2"},
      {&gEfiHiiDatabaseProtocolGuid, u"HIIDatabase"},
      {&gEfiShellProtocolGuid, u"Shell"},
      {&gEfiShellParametersProtocolGuid, u"ShellParameters"},
      {&gEfiGlobalVariableGuid, u"EFIGlobalVariable"},
      // The table's first "SmartCardReader" carries the status-code protocol's GUID.
      {&gEfiStatusCodeRuntimeProtocolGuid, u"SmartCardReader"},
      // Two names share one GUID: the first wins.
      {&kShellEnvironment, u"ShellEnvironment2"},
      {&kShellInterface, u"ShellInterface"},
      {&kPcdPi, u"Pcd"},
      {&kWinNtThunk, u"WinNTThunk"},
      {&gShellVariableGuid, u"(none)"},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(Name(*Case.Guid), Case.Name) << Narrow(Case.Name);
    EXPECT_EQ(Name(*Case.Guid, "en-US"), Case.Name) << Narrow(Case.Name);
  }
}

TEST_F(HandleParsingNamesTest, GuidsOfNamesInAnyCase) {
  const struct {
    const char16_t *Name;
    const EFI_GUID *Guid;  // nullptr: none
  } Cases[] = {
      {u"shellenvironment", &kShellEnvironment},
      {u"SHELLENVIRONMENT2", &kShellEnvironment},
      {u"loadedimage", &gEfiLoadedImageProtocolGuid},
      {u"winntthunk", &kWinNtThunk},
      // The first of two entries named Pcd.
      {u"PCD", &gPcdServiceProtocolGuid},
      {u"devicepathvt100+", &kVt100Plus},
      {u"LoadedImag", nullptr},
      {u"", nullptr},
  };
  for (const auto &Case : Cases) {
    EFI_GUID *Found = nullptr;
    EFI_STATUS Status = GuidFromProtocolName(Case.Name, nullptr, &Found);
    if (Case.Guid == nullptr) {
      EXPECT_EQ(Status, EFI_NOT_FOUND) << Narrow(Case.Name);
      continue;
    }
    ASSERT_EQ(Status, EFI_SUCCESS) << Narrow(Case.Name);
    EXPECT_TRUE(CompareGuid(Found, Case.Guid)) << Narrow(Case.Name);
  }
  EFI_GUID *Found = nullptr;
  EXPECT_EQ(GuidFromProtocolName(nullptr, nullptr, &Found), EFI_NOT_FOUND);
}

// The strings of the package and the table agree: every entry's GUID names the first entry
// with that GUID, and every name finds the first entry with that name.
TEST_F(HandleParsingNamesTest, EveryTableEntryRoundTrips) {
  HandleParsingInit();
  std::map<std::u16string, const EFI_GUID *> FirstByName;
  for (UINTN Index = 0; Index < kExtraGuidNameCount; Index++) {
    FirstByName.emplace(Name(*mGuidStringListNT[Index].Guid), mGuidStringListNT[Index].Guid);
  }
  std::vector<std::u16string> Names;
  for (UINTN Index = 0; Index < kBuiltInGuidNameCount; Index++) {
    const GUID_NAME_ENTRY &Entry = mGuidStringList[Index];
    ASSERT_NE(Entry.Guid, nullptr) << Index;
    CHAR16 *Text = HiiGetStringById(mHandleParsingHiiHandle, Entry.StringId);
    ASSERT_NE(Text, nullptr) << Index;
    Names.push_back(Text);
    FreePool(Text);
    FirstByName.emplace(Names.back(), Entry.Guid);
    const GUID_NAME_ENTRY *First = FindGuidNameEntry(Entry.Guid);
    ASSERT_NE(First, nullptr);
    EXPECT_LE(First, &Entry) << Narrow(Names.back());
  }
  EXPECT_EQ(mGuidStringList[kBuiltInGuidNameCount].Guid, nullptr);
  EXPECT_EQ(Names.front(), u"LoadedImage");
  EXPECT_EQ(Names.back(), u"GetPcdInfoProtocol");
  for (const auto &[Text, Guid] : FirstByName) {
    EFI_GUID *Found = nullptr;
    ASSERT_EQ(GuidFromProtocolName(Text.c_str(), nullptr, &Found), EFI_SUCCESS) << Narrow(Text);
    EXPECT_EQ(Found, Guid) << Narrow(Text);
  }
}

TEST_F(HandleParsingNamesTest, RegisteredNamesAreFoundAndListed) {
  UINTN Count = 0;
  EXPECT_EQ(CopyKnownProtocolGuids(nullptr, &Count), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Count, 281u);

  EFI_GUID Mine = gShellVariableGuid;
  EXPECT_EQ(RegisterGuidName(nullptr, u"x"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RegisterGuidName(&Mine, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RegisterGuidName(&gEfiLoadedImageProtocolGuid, u"MyImage"), EFI_ACCESS_DENIED);
  EXPECT_EQ(RegisterGuidName(&kWinNtThunk, u"MyThunk"), EFI_ACCESS_DENIED);
  ASSERT_EQ(RegisterGuidName(&Mine, u"ShellVariables"), EFI_SUCCESS);
  EXPECT_EQ(RegisterGuidName(&Mine, u"Again"), EFI_ACCESS_DENIED);

  EXPECT_EQ(Name(Mine), u"ShellVariables");
  EFI_GUID *Found = nullptr;
  ASSERT_EQ(GuidFromProtocolName(u"shellvariables", nullptr, &Found), EFI_SUCCESS);
  EXPECT_TRUE(CompareGuid(Found, &Mine));
  EXPECT_NE(Found, &Mine);

  // The list grows by one, in order: extra, built-in, registered; a large count stays.
  Count = 0;
  EXPECT_EQ(CopyKnownProtocolGuids(nullptr, &Count), EFI_BUFFER_TOO_SMALL);
  ASSERT_EQ(Count, 282u);
  std::vector<EFI_GUID> Guids(300);
  Count = Guids.size();
  ASSERT_EQ(CopyKnownProtocolGuids(Guids.data(), &Count), EFI_SUCCESS);
  EXPECT_EQ(Count, 300u);
  EXPECT_TRUE(CompareGuid(&Guids[0], &kWinNtThunk));
  EXPECT_TRUE(CompareGuid(&Guids[3], &gEfiLoadedImageProtocolGuid));
  EXPECT_TRUE(CompareGuid(&Guids[281], &Mine));

  // Image exit forgets them.
  HandleParsingLibDestructor();
  EXPECT_EQ(mHandleParsingHiiHandle, nullptr);
  EXPECT_EQ(Name(Mine), u"(none)");
}

TEST_F(HandleParsingNamesTest, MemoryTypeNames) {
  // The ends of the table and each place where it leaves the enumeration: a name is the
  // enumerator's own, the persistent type has none, the unaccepted type carries the name of the
  // end marker, and nothing past the table (the end marker itself, the OEM range) has one.
  struct Row {
    UINT32 Type;
    const char16_t *Name;
  };
  constexpr Row kRows[] = {
      {EfiReservedMemoryType, u"EfiReservedMemoryType"},
      {EfiConventionalMemory, u"EfiConventionalMemory"},
      {EfiMemoryMappedIOPortSpace, u"EfiMemoryMappedIOPortSpace"},
      {EfiPalCode, u"EfiPalCode"},
      {EfiPersistentMemory, nullptr},
      {EfiUnacceptedMemoryType, u"EfiMaxMemoryType"},
      {EfiMaxMemoryType, nullptr},
      {0x80000000u, nullptr},
  };
  for (const Row &Case : kRows) {
    SCOPED_TRACE(Case.Type);
    CHAR16 *Text = MemoryTypeName((EFI_MEMORY_TYPE)Case.Type);
    if (Case.Name == nullptr) {
      EXPECT_EQ(Text, nullptr);
      continue;
    }
    ASSERT_NE(Text, nullptr);
    EXPECT_EQ(std::u16string(Text), Case.Name);
    // Each call hands out a pool copy of its own.
    CHAR16 *Again = MemoryTypeName((EFI_MEMORY_TYPE)Case.Type);
    EXPECT_NE(Again, Text);
    FreePool(Again);
    FreePool(Text);
  }
  // Every type of the enumeration below the persistent one is named, each differently.
  std::set<std::u16string> Names;
  for (UINT32 Type = EfiReservedMemoryType; Type < EfiPersistentMemory; Type++) {
    CHAR16 *Text = MemoryTypeName((EFI_MEMORY_TYPE)Type);
    ASSERT_NE(Text, nullptr) << Type;
    EXPECT_TRUE(Names.insert(Text).second) << Type;
    FreePool(Text);
  }
}

}  // namespace
}  // namespace kest::shell::test
