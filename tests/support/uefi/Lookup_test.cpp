// Image globals, protocol and configuration-table lookup, and the HOB list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Guid/HobList.h"
#include "Guid/PcdDataBaseHob.h"
#include "support/uefi/ConfigurationTable.h"
#include "support/uefi/HobList.h"
#include "support/uefi/ProtocolLookup.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/support/uefi/AssertTexts.h"
#include "tests/support/uefi/ImagePlatform.h"

namespace {

using kest::test::AssertTexts;
using kest::test::ImagePlatform;
using testing::ElementsAre;

// TableA and TableB differ only in their last byte, 0x10 against 0x11, so a lookup that compared
// fewer than all 16 bytes would take one for the other.
constexpr EFI_GUID TableA = {
    0x5B9C2F0E, 0x1E4A, 0x4F6C, {0x8A, 0x21, 0x3D, 0x77, 0x05, 0x9B, 0xC2, 0x10}};
constexpr EFI_GUID TableB = {
    0x5B9C2F0E, 0x1E4A, 0x4F6C, {0x8A, 0x21, 0x3D, 0x77, 0x05, 0x9B, 0xC2, 0x11}};

TEST(UefiImageInitialize, KeepsTheHandleAndTheTables) {
  EFI_BOOT_SERVICES Boot{};
  EFI_RUNTIME_SERVICES Runtime{};
  EFI_SYSTEM_TABLE System{};
  System.BootServices = &Boot;
  System.RuntimeServices = &Runtime;
  // Only the address of Handle matters here; it stands for an image handle and is never read
  // through.
  int Handle = 0;
  UefiImageInitialize(&Handle, &System);
  EXPECT_EQ(gImageHandle, &Handle);
  EXPECT_EQ(gST, &System);
  EXPECT_EQ(gBS, &Boot);
  EXPECT_EQ(gRT, &Runtime);
  EXPECT_THAT(AssertTexts(), ElementsAre());
  // The globals point at locals of this test, so they are cleared before those locals go out of
  // scope. Otherwise later tests in the same process would start with dangling pointers.
  gImageHandle = nullptr;
  gST = nullptr;
  gBS = nullptr;
  gRT = nullptr;
}

TEST(LocateProtocolInterface, GivesTheFirstInstanceOrNull) {
  ImagePlatform Firmware;
  EXPECT_EQ(LocateProtocolInterface(&TableA), nullptr);
  int First = 0, Second = 0;
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Firmware.Install(&Handle, TableA, &First), EFI_SUCCESS);
  // A null handle asks for a new handle. In UEFI one handle can carry a given protocol only once,
  // so reusing the first handle would not give a second instance.
  Handle = nullptr;
  ASSERT_EQ(Firmware.Install(&Handle, TableA, &Second), EFI_SUCCESS);
  EXPECT_EQ(LocateProtocolInterface(&TableA), &First);
}

TEST(FindConfigurationTable, TakesTheFirstEntryOfTheGuid) {
  ImagePlatform Firmware;
  int A1 = 0, B = 0, A2 = 0;
  // Table starts out non-null so that the null below shows that a miss clears the output, and does
  // not merely leave it alone.
  VOID *Table = &Firmware;
  EXPECT_EQ(FindConfigurationTable(&TableA, &Table), EFI_NOT_FOUND);
  EXPECT_EQ(Table, nullptr);
  // The platform keeps one entry per GUID; a table of two shows which one is taken.
  EFI_CONFIGURATION_TABLE Entries[] = {{TableB, &B}, {TableA, &A1}, {TableA, &A2}};
  // With three entries the search for TableA passes index 0, stops at index 1 with A1 and never
  // gets to A2 at index 2.
  Firmware.SystemTable.NumberOfTableEntries = 3;
  Firmware.SystemTable.ConfigurationTable = Entries;
  EXPECT_EQ(FindConfigurationTable(&TableA, &Table), EFI_SUCCESS);
  EXPECT_EQ(Table, &A1);
  EXPECT_EQ(FindConfigurationTable(&TableB, &Table), EFI_SUCCESS);
  EXPECT_EQ(Table, &B);
  // Table still holds &B from the search before, so this miss has to overwrite it again.
  EXPECT_EQ(FindConfigurationTable(&gEfiHobListGuid, &Table), EFI_NOT_FOUND);
  EXPECT_EQ(Table, nullptr);
}

// A HOB list built as PEI leaves it: 8-byte multiples, ended by the end-of-list HOB.
class HobListBuilder {
 public:
  // Appends one HOB directly behind the previous one and returns the builder for chaining. Length
  // goes into the header as given. With a Name, Length must be at least 24: 8 bytes of header and
  // 16 of GUID.
  HobListBuilder &Add(UINT16 Type, UINT16 Length, const EFI_GUID *Name = nullptr) {
    size_t At = Bytes_.size();
    // A header is written even where the length says less (a broken list).
    Bytes_.resize(At + std::max<size_t>(Length, sizeof(EFI_HOB_GENERIC_HEADER)), 0);
    EFI_HOB_GENERIC_HEADER Header{Type, Length, 0};
    std::memcpy(&Bytes_[At], &Header, sizeof(Header));
    if (Name != nullptr) {
      std::memcpy(&Bytes_[At + 8], Name, sizeof(*Name));
    }
    // Offsets are kept, not pointers, because the next resize may move the bytes. For the same
    // reason a pointer from Data() or Hob() holds only until the next Add().
    Offsets_.push_back(At);
    return *this;
  }
  UINT8 *Data() { return (UINT8 *)Bytes_.data(); }
  UINT8 *Hob(size_t Index) { return Data() + Offsets_[Index]; }

 private:
  std::vector<UINT8> Bytes_;
  std::vector<size_t> Offsets_;
};

// The HOBs are numbered from 0 in the order they are added: the resource descriptor is 3, the two
// database HOBs are 4 and 5, the end is 6, and TableB sits behind the end at 7. The descriptor
// carries the database GUID at offset 8, the same place as in a GUID extension HOB.
TEST(FindNextGuidHob, WalksToTheConfigurationDatabaseHob) {
  HobListBuilder List;
  List.Add(EFI_HOB_TYPE_HANDOFF, sizeof(EFI_HOB_HANDOFF_INFO_TABLE))
      .Add(EFI_HOB_TYPE_MEMORY_ALLOCATION, sizeof(EFI_HOB_MEMORY_ALLOCATION))
      .Add(EFI_HOB_TYPE_GUID_EXTENSION, 32, &TableA)
      .Add(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, sizeof(EFI_HOB_RESOURCE_DESCRIPTOR),
           &gPcdDataBaseHobGuid)
      .Add(EFI_HOB_TYPE_GUID_EXTENSION, 40, &gPcdDataBaseHobGuid)
      .Add(EFI_HOB_TYPE_GUID_EXTENSION, 24, &gPcdDataBaseHobGuid)
      .Add(EFI_HOB_TYPE_END_OF_HOB_LIST, 8)
      .Add(EFI_HOB_TYPE_GUID_EXTENSION, 24, &TableB);
  // Only a GUID extension HOB counts, however the name bytes of another type read.
  EXPECT_EQ(FindNextGuidHob(List.Data()), List.Hob(4));
  // The start HOB is itself a candidate: a walk from 5 returns 5. A caller that wants the
  // following match must step past the one it has.
  EXPECT_EQ(FindNextGuidHob(List.Hob(5)), List.Hob(5));
  EXPECT_EQ(FindNextGuidHob(&TableA, List.Data()), List.Hob(2));
  // Nothing past the end of the list.
  EXPECT_EQ(FindNextGuidHob(&TableB, List.Data()), nullptr);
  EXPECT_EQ(FindNextGuidHob(List.Hob(6)), nullptr);
  EXPECT_THAT(AssertTexts(), ElementsAre());
}

// A length of 0 would leave the walk on the same HOB for ever, so it has to end there with null.
// That happens without an assertion; the single text expected at the end comes from the null
// start.
TEST(FindNextGuidHob, ABrokenListEndsTheWalkAndNullIsAsserted) {
  HobListBuilder List;
  List.Add(EFI_HOB_TYPE_HANDOFF, sizeof(EFI_HOB_HANDOFF_INFO_TABLE))
      .Add(EFI_HOB_TYPE_MEMORY_POOL, 0)
      .Add(EFI_HOB_TYPE_END_OF_HOB_LIST, 8);
  EXPECT_EQ(FindNextGuidHob(List.Data()), nullptr);
  EXPECT_EQ(FindNextGuidHob(nullptr), nullptr);
  EXPECT_THAT(AssertTexts(), ElementsAre("HobStart != ((void *) 0)"));
}

// mHobList lives as long as the program: the whole life of the cache in one test.
TEST(LocateHobList, AssertsWhenMissingThenFindsAndKeepsTheList) {
  {
    ImagePlatform Firmware;
    // The assertions do not stop the call: it still returns null, and the failed search is not
    // remembered, so the next block can succeed.
    EXPECT_EQ(LocateHobList(), nullptr);
    EXPECT_THAT(AssertTexts(), ElementsAre("!EFI_ERROR (Status)", "mHobList != ((void *) 0)"));
    EXPECT_THAT(kest::vm::TheMachine().Debug.Output(),
                testing::HasSubstr("ASSERT_EFI_ERROR (Status = Not Found)"));
  }
  // Handoff is declared outside the block because the cached pointer is compared again after that
  // block's platform is gone.
  EFI_HOB_HANDOFF_INFO_TABLE Handoff{};
  {
    ImagePlatform Firmware;
    ASSERT_EQ(Firmware.Host.InstallConfigurationTable(&gEfiHobListGuid, &Handoff), EFI_SUCCESS);
    EXPECT_EQ(LocateHobList(), &Handoff);
  }
  // This platform has no HOB list installed, so the old address can only come from the cache. The
  // three stages therefore depend on their order, and on no earlier test having filled the cache.
  ImagePlatform Without;
  EXPECT_EQ(LocateHobList(), &Handoff);
}

}  // namespace
