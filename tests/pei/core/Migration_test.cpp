// Temporary-RAM migration: the new stack's size, the move of pages allocated in temporary RAM,
// and the rebasing of pointers into temporary RAM after the move.
#include "pei/core/Migration.h"

#include <gtest/gtest.h>

#include "Guid/MemoryAllocationHob.h"
#include "pei/core/Ppi.h"
#include "tests/pei/PeiTestMachine.h"

namespace kest::test {

void FillServiceTable(EFI_PEI_SERVICES &Table) { Table = gPs; }

namespace {

TEST(Migration, NewStackIsHalfTheMemoryInPagesAtMost128K) {
  struct Row {
    UINT64 Memory;
    UINT64 Stack;
  };
  constexpr Row kRows[] = {
      {0x10000, 0x8000}, {0x40000000, 0x20000}, {0x9001, 0x5000}, {0x40000, 0x20000}, {0x2000, 0x1000}};
  for (const Row &Row : kRows) {
    EXPECT_EQ(PermanentStackSize(Row.Memory), Row.Stack) << std::hex << Row.Memory;
  }
}

// Temporary RAM of a SEC: stack below, heap above, as the test lays it out.
struct TemporaryRam {
  explicit TemporaryRam(size_t StackSize, size_t Gap, size_t HeapSize)
      : Memory(AllocateRegion(StackSize + Gap + HeapSize)) {
    SecCoreData.DataSize = sizeof(SecCoreData);
    SecCoreData.TemporaryRamBase = Memory.get();
    SecCoreData.TemporaryRamSize = StackSize + Gap + HeapSize;
    SecCoreData.StackBase = Memory.get();
    SecCoreData.StackSize = StackSize;
    SecCoreData.PeiTemporaryRamBase = Memory.get() + StackSize + Gap;
    SecCoreData.PeiTemporaryRamSize = HeapSize;
  }
  std::unique_ptr<uint8_t, AlignedFree> Memory;
  EFI_SEC_PEI_HAND_OFF SecCoreData = {};
};

TEST(Migration, PagesFromTemporaryRamMoveBelowTheTopOfPermanentMemory) {
  PeiTestMachine Machine;
  auto Permanent = AllocateRegion(0x40000);
  EFI_PHYSICAL_ADDRESS Pages = 0;
  ASSERT_EQ(PeiAllocatePages(Machine.PeiServices(), EfiBootServicesData, 2, &Pages), EFI_SUCCESS);
  std::memset((void *)(uintptr_t)Pages, 0xA5, 0x2000);
  PEI_FOUNDATION_PRIVATE_DATA &Private = Machine.Private();
  Private.PhysicalMemoryBegin = uintptr_t(Permanent.get());
  Private.PhysicalMemoryLength = 0x40000;
  Private.FreePhysicalMemoryTop = uintptr_t(Permanent.get()) + 0x40000 - 0x3000;
  UINT64 OldTop = Private.FreePhysicalMemoryTop;
  MigrateMemoryPages(&Private, FALSE);
  EXPECT_EQ(Private.MemoryPages.Base, Pages);
  EXPECT_EQ(Private.MemoryPages.Size, 0x2000u);
  EXPECT_EQ(Private.FreePhysicalMemoryTop, OldTop - 0x2000);
  auto *Copy = (uint8_t *)(uintptr_t)Private.FreePhysicalMemoryTop;
  EXPECT_EQ(Copy[0], 0xA5);
  EXPECT_EQ(Copy[0x1FFF], 0xA5);
  EXPECT_EQ(Private.MemoryPages.OffsetPositive, Private.FreePhysicalMemoryTop >= Pages);
  UINTN Moved = Private.MemoryPages.OffsetPositive ? Pages + Private.MemoryPages.Offset
                                                   : Pages - Private.MemoryPages.Offset;
  EXPECT_EQ(Moved, Private.FreePhysicalMemoryTop);
}

// A descriptor in the heap, its GUID in the image and its interface in a page allocated before
// memory: the descriptor moves with the heap, the GUID stays, the interface moves with the pages.
TEST(Migration, PpiEntriesAreConvertedRangeByRange) {
  TemporaryRam Ram(0x10000, 0, 0x10000);
  PEI_FOUNDATION_PRIVATE_DATA Private = {};
  static const EFI_GUID kImageGuid = {1, 2, 3, {4}};
  auto *HeapDescriptor = (EFI_PEI_PPI_DESCRIPTOR *)(Ram.SecCoreData.PeiTemporaryRamBase);
  uintptr_t PageBase = uintptr_t(Ram.SecCoreData.PeiTemporaryRamBase) + 0xE000;
  *HeapDescriptor = {0x80000010, (EFI_GUID *)&kImageGuid, (VOID *)(PageBase + 0x10)};
  Private.HeapOffset = 0x100000;
  Private.HeapOffsetPositive = TRUE;
  Private.StackOffset = 0x200000;
  Private.StackOffsetPositive = TRUE;
  Private.MemoryPages = {PageBase, 0x2000, 0x300000, TRUE};
  UINTN Entry = (UINTN)HeapDescriptor;
  UINTN Guid = (UINTN)HeapDescriptor->Guid;
  UINTN Interface = (UINTN)HeapDescriptor->Ppi;
  RebasePointerInRanges(&Private, &Ram.SecCoreData, &Entry);
  RebasePointerInRanges(&Private, &Ram.SecCoreData, &Guid);
  RebasePointerInRanges(&Private, &Ram.SecCoreData, &Interface);
  EXPECT_EQ(Entry, (UINTN)HeapDescriptor + 0x100000);
  EXPECT_EQ(Guid, (UINTN)&kImageGuid);
  // Pages are converted first; the moved value then lies outside every other range.
  EXPECT_EQ(Interface, PageBase + 0x10 + 0x300000);
}

// Every entry of every table is converted, however many there are.
TEST(Migration, AllEntriesOfTheDatabaseAreConverted) {
  TemporaryRam Ram(0x10000, 0, 0x10000);
  PEI_FOUNDATION_PRIVATE_DATA Private = {};
  // Descriptors on the stack, GUIDs and interfaces in the image: only the entries move. The
  // stack moves by 0 here, so that the descriptors stay readable where they are.
  auto *Descriptors = (EFI_PEI_PPI_DESCRIPTOR *)Ram.SecCoreData.StackBase;
  static const EFI_GUID kGuid = {9, 9, 9, {9}};
  constexpr size_t kCount = 300;
  std::vector<EFI_PEI_PPI_DESCRIPTOR *> Ppis(kCount), Callbacks(kCount), Dispatches(kCount);
  for (size_t Index = 0; Index < kCount; Index++) {
    Descriptors[Index] = {0x10, (EFI_GUID *)&kGuid, (VOID *)&kGuid};
    Ppis[Index] = Callbacks[Index] = Dispatches[Index] = &Descriptors[Index];
  }
  Private.PpiData.PpiTable = {kCount, kCount, 0, Ppis.data()};
  Private.PpiData.CallbackNotifyTable = {kCount, kCount, (EFI_PEI_NOTIFY_DESCRIPTOR **)Callbacks.data()};
  Private.PpiData.DispatchNotifyTable = {kCount, kCount, 0, (EFI_PEI_NOTIFY_DESCRIPTOR **)Dispatches.data()};
  // A stack offset of one descriptor: each entry then names the next descriptor.
  Private.StackOffset = sizeof(EFI_PEI_PPI_DESCRIPTOR);
  Private.StackOffsetPositive = TRUE;
  auto HobRegion = AllocateRegion(4096);
  auto *End = (EFI_HOB_GENERIC_HEADER *)HobRegion.get();
  End->HobType = EFI_HOB_TYPE_END_OF_HOB_LIST;
  End->HobLength = sizeof(*End);
  Private.HobList = (EFI_HOB_HANDOFF_INFO_TABLE *)End;
  ConvertMigratedPointers(&Private, &Ram.SecCoreData);
  for (size_t Index = 0; Index < kCount; Index++) {
    ASSERT_EQ(Ppis[Index], &Descriptors[Index + 1]) << Index;
    ASSERT_EQ(Callbacks[Index], &Descriptors[Index + 1]) << Index;
    ASSERT_EQ(Dispatches[Index], &Descriptors[Index + 1]) << Index;
  }
}

TEST(Migration, MemoryAllocationHobsInMovedPagesAreRebased) {
  PeiTestMachine Machine;
  EFI_PHYSICAL_ADDRESS Pages = 0;
  ASSERT_EQ(PeiAllocatePages(Machine.PeiServices(), EfiBootServicesData, 1, &Pages), EFI_SUCCESS);
  PEI_FOUNDATION_PRIVATE_DATA &Private = Machine.Private();
  Private.MemoryPages = {(UINTN)Pages, 0x1000, 0x5000, FALSE};
  EFI_SEC_PEI_HAND_OFF SecCoreData = {};
  ConvertMigratedPointers(&Private, &SecCoreData);
  auto Allocations = Machine.AllocationHobs();
  ASSERT_EQ(Allocations.size(), 1u);
  EXPECT_EQ(Allocations[0]->AllocDescriptor.MemoryBaseAddress, Pages - 0x5000);
}

TEST(Migration, RebasePointerMovesOnlyInsideItsRange) {
  struct Row {
    UINTN Value;
    UINTN Expected;
  };
  constexpr Row kRows[] = {{0x0FFF, 0x0FFF}, {0x1000, 0x1100}, {0x1FFF, 0x20FF}, {0x2000, 0x2000}};
  for (const Row &Row : kRows) {
    UINTN Value = Row.Value;
    RebasePointer(&Value, 0x1000, 0x1000, 0x100, TRUE);
    EXPECT_EQ(Value, Row.Expected) << std::hex << Row.Value;
  }
  UINTN Value = 0x1800;
  RebasePointer(&Value, 0x1000, 0, 0x100, TRUE);
  EXPECT_EQ(Value, 0x1800u) << "a range of size 0 converts nothing";
  RebasePointer(&Value, 0x1000, 0x1000, 0x800, FALSE);
  EXPECT_EQ(Value, 0x1000u);
}

}  // namespace
}  // namespace kest::test
