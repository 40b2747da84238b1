// PEI memory services and HOB creation: HOB lengths, pool limits, pages with their records,
// freeing, reuse, merging and the pending permanent memory.
#include "pei/core/Memory.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/pei/PeiTestMachine.h"
#include "tests/support/AssertRecords.h"

namespace kest::test {

// Checks how page, pool and HOB requests move the bounds kept in the hand-off HOB. Most calls go
// through the service table filled here, and PeiInstallSecHobData is called directly. HOBs grow
// upward from the bottom of the heap while pages are taken downward from its top, so the two
// compete for the space between EfiFreeMemoryBottom and EfiFreeMemoryTop. Tests note a bound, make
// a request, then compare the bounds, the records in the HOB list and sometimes the debug log or
// assertion records. Once permanent memory is installed but not yet migrated to, pages come from
// that region while their records still go into the temporary heap.
void FillServiceTable(EFI_PEI_SERVICES &Table) {
  Table.GetHobList = PeiGetHobList;
  Table.CreateHob = PeiCreateHob;
  Table.InstallPeiMemory = PeiInstallPeiMemory;
  Table.AllocatePages = PeiAllocatePages;
  Table.AllocatePool = PeiAllocatePool;
  Table.FreePages = PeiFreePages;
}

namespace {

// GoogleTest builds a new fixture for each test, so heap bounds, HOBs and flags changed by one
// test do not reach the next through Machine_.
class PeiMemory : public testing::Test {
 protected:
  explicit PeiMemory(size_t HeapSize = 256 * 1024) : Machine_(HeapSize) {}

  CONST EFI_PEI_SERVICES **Ps() { return Machine_.PeiServices(); }
  [[nodiscard]] EFI_STATUS CreateHob(UINT16 Type, UINT16 Length, VOID **Hob) {
    return (*Ps())->CreateHob(Ps(), Type, Length, Hob);
  }
  EFI_STATUS AllocatePages(EFI_MEMORY_TYPE Type, UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory) {
    return (*Ps())->AllocatePages(Ps(), Type, Pages, Memory);
  }
  EFI_STATUS FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
    return (*Ps())->FreePages(Ps(), Memory, Pages);
  }
  // This is a reference to the live hand-off HOB: tests write through it to shrink the free range,
  // and the services then work with the changed bounds.
  EFI_HOB_HANDOFF_INFO_TABLE &HandOff() { return Machine_.HandOff(); }

  PeiTestMachine Machine_;
};

TEST_F(PeiMemory, HandOffHobDescribesTheHeap) {
  EXPECT_EQ(HandOff().Header.HobType, EFI_HOB_TYPE_HANDOFF);
  EXPECT_EQ(HandOff().Header.HobLength, 56);
  EXPECT_EQ(HandOff().Version, 9u);
  EXPECT_EQ(HandOff().EfiMemoryBottom, Machine_.HeapBase());
  EXPECT_EQ(HandOff().EfiFreeMemoryTop, Machine_.HeapBase() + Machine_.HeapSize());
  // The hand-off HOB takes 56 bytes and the 8-byte end marker follows it, so the list ends at
  // offset 56 but free memory starts at 64.
  EXPECT_EQ(HandOff().EfiEndOfHobList, Machine_.HeapBase() + 56);
  EXPECT_EQ(HandOff().EfiFreeMemoryBottom, Machine_.HeapBase() + 64);
  // Read as a little-endian HOB header, this value is type 0xFFFF, length 8 and reserved 0: the
  // end-of-list marker.
  EXPECT_EQ(*(UINT64 *)(Machine_.HeapBase() + 56), 0x000000000008FFFFULL);
  EXPECT_EQ((*Ps())->GetHobList(Ps(), nullptr), EFI_INVALID_PARAMETER);
}

// Made is the length expected in the HOB header after rounding; it is not read for rows whose
// Status is an error.
struct HobLengthRow {
  UINT16 Asked;
  EFI_STATUS Status;
  UINT16 Made;
};

// Lengths round up to a multiple of 8, so 13 becomes 16 and 0xFFF1 becomes 0xFFF8. From 0xFFF9 on,
// the rounded length would be 0x10000, which the 16-bit HobLength cannot hold.
constexpr HobLengthRow kHobLengths[] = {
    {13, EFI_SUCCESS, 16},
    {8, EFI_SUCCESS, 8},
    {0xFFF1, EFI_SUCCESS, 0xFFF8},
    {0xFFF8, EFI_SUCCESS, 0xFFF8},
    {0xFFF9, EFI_INVALID_PARAMETER, 0},
    {0xFFFF, EFI_INVALID_PARAMETER, 0},
};

TEST_F(PeiMemory, CreateHobRoundsLengthsAndRefusesLongOnes) {
  for (const HobLengthRow &Row : kHobLengths) {
    SCOPED_TRACE(Row.Asked);
    EFI_PHYSICAL_ADDRESS End = HandOff().EfiEndOfHobList;
    VOID *Hob = nullptr;
    ASSERT_EQ(CreateHob(EFI_HOB_TYPE_GUID_EXTENSION, Row.Asked, &Hob), Row.Status);
    if (EFI_ERROR(Row.Status)) {
      // A refused request must leave the list end where it was.
      EXPECT_EQ(HandOff().EfiEndOfHobList, End);
      continue;
    }
    // The new HOB overwrites the old end marker, so it starts at the previous list end, and a new
    // marker is written right behind it.
    EXPECT_EQ(uintptr_t(Hob), End);
    EXPECT_EQ(((EFI_HOB_GENERIC_HEADER *)Hob)->HobLength, Row.Made);
    EXPECT_EQ(HandOff().EfiEndOfHobList, End + Row.Made);
    EXPECT_EQ(HandOff().EfiFreeMemoryBottom, End + Row.Made + 8);
    EXPECT_EQ(*(UINT64 *)(End + Row.Made), 0x000000000008FFFFULL);
  }
}

TEST_F(PeiMemory, CreateHobWithoutRoomFailsAndLogs) {
  // Leaves 8 free bytes for a 16-byte HOB. The end marker is already counted below
  // EfiFreeMemoryBottom, so it takes nothing from those 8.
  HandOff().EfiFreeMemoryTop = HandOff().EfiFreeMemoryBottom + 8;
  EFI_PHYSICAL_ADDRESS Bottom = HandOff().EfiFreeMemoryBottom;
  VOID *Hob = nullptr;
  EXPECT_EQ(CreateHob(EFI_HOB_TYPE_GUID_EXTENSION, 16, &Hob), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(HandOff().EfiFreeMemoryBottom, Bottom);
  EXPECT_NE(kest::vm::TheMachine().Debug.Output().find("PeiCreateHob fail: Length - 0x00000010"),
            std::string::npos);
}

TEST_F(PeiMemory, PoolIsAMemoryPoolHobUpToItsLimit) {
  VOID *Buffer = nullptr;
  // A pool buffer lies inside a HOB behind its 8-byte header. 0xFFF0 + 8 gives 0xFFF8, the longest
  // HOB possible, while 0xFFF1 + 8 would round up to 0x10000.
  EXPECT_EQ((*Ps())->AllocatePool(Ps(), 0xFFF1, &Buffer), EFI_OUT_OF_RESOURCES);
  ASSERT_EQ((*Ps())->AllocatePool(Ps(), 0xFFF0, &Buffer), EFI_SUCCESS);
  auto *Hob = (EFI_HOB_GENERIC_HEADER *)((UINT8 *)Buffer - 8);
  EXPECT_EQ(Hob->HobType, EFI_HOB_TYPE_MEMORY_POOL);
  EXPECT_EQ(Hob->HobLength, 0xFFF8);
  EXPECT_EQ(uintptr_t(Buffer) % 8, 0u);
}

TEST_F(PeiMemory, OnlyPageMemoryTypesAreAccepted) {
  for (UINT32 Type = 0; Type <= 16; Type++) {
    SCOPED_TRACE(Type);
    EFI_PHYSICAL_ADDRESS Memory = 0;
    // The accepted types are 0 to 6, plus the two ACPI types 9 and 10. Type 7, conventional
    // memory, is refused as a request although freed pages are recorded with it.
    bool Accepted = Type <= 6 || Type == 9 || Type == 10;
    EXPECT_EQ(AllocatePages(EFI_MEMORY_TYPE(Type), 1, &Memory),
              Accepted ? EFI_SUCCESS : EFI_INVALID_PARAMETER);
  }
}

TEST_F(PeiMemory, PagesComeFromTheTopAndAreRecorded) {
  EFI_PHYSICAL_ADDRESS Top = HandOff().EfiFreeMemoryTop;
  EFI_PHYSICAL_ADDRESS Memory = 0;
  ASSERT_EQ(AllocatePages(EfiBootServicesData, 2, &Memory), EFI_SUCCESS);
  EXPECT_EQ(Memory, Top - 0x2000);
  EXPECT_EQ(HandOff().EfiFreeMemoryTop, Memory);
  auto Hobs = Machine_.AllocationHobs();
  ASSERT_EQ(Hobs.size(), 1u);
  // 48 bytes are the 8-byte header, a 16-byte GUID, 8-byte base, 8-byte length, 4-byte type and 4
  // reserved bytes.
  EXPECT_EQ(Hobs[0]->Header.HobLength, 48);
  EXPECT_EQ(Hobs[0]->AllocDescriptor.MemoryBaseAddress, Memory);
  EXPECT_EQ(Hobs[0]->AllocDescriptor.MemoryLength, 0x2000u);
  EXPECT_EQ(Hobs[0]->AllocDescriptor.MemoryType, UINT32(EfiBootServicesData));
}

TEST_F(PeiMemory, UnalignedTopIsAlignedDownFirst) {
  // With the top 0x10 below the heap end, aligning down gives the end minus 0x1000, and the page
  // itself then starts at the end minus 0x2000.
  HandOff().EfiFreeMemoryTop -= 0x10;
  EFI_PHYSICAL_ADDRESS Memory = 0;
  ASSERT_EQ(AllocatePages(EfiBootServicesData, 1, &Memory), EFI_SUCCESS);
  EXPECT_EQ(Memory % 4096, 0u);
  EXPECT_EQ(Memory, Machine_.HeapBase() + Machine_.HeapSize() - 0x2000);
}

TEST_F(PeiMemory, FreeingTheLatestAllocationGivesItsPagesBackAndReusesItsHob) {
  EFI_PHYSICAL_ADDRESS First = 0;
  EFI_PHYSICAL_ADDRESS Second = 0;
  ASSERT_EQ(AllocatePages(EfiBootServicesData, 1, &First), EFI_SUCCESS);
  ASSERT_EQ(AllocatePages(EfiBootServicesCode, 2, &Second), EFI_SUCCESS);
  // Taken after both allocations, so an unchanged list end later proves that the repeated
  // allocation reused the freed record instead of appending another.
  EFI_PHYSICAL_ADDRESS End = HandOff().EfiEndOfHobList;
  ASSERT_EQ(FreePages(Second, 2), EFI_SUCCESS);
  // The second block was the lowest one handed out, so freeing it raises the top back to the start
  // of the first.
  EXPECT_EQ(HandOff().EfiFreeMemoryTop, First);
  EFI_PHYSICAL_ADDRESS Again = 0;
  ASSERT_EQ(AllocatePages(EfiBootServicesCode, 2, &Again), EFI_SUCCESS);
  EXPECT_EQ(Again, Second);
  EXPECT_EQ(HandOff().EfiEndOfHobList, End);
  EXPECT_EQ(Machine_.AllocationHobs().size(), 2u);
}

// Freeing the middle of three pages needs three records: the outer pages keep their type and the
// middle one becomes conventional memory.
TEST_F(PeiMemory, FreeingAMiddlePageSplitsTheRecord) {
  EFI_PHYSICAL_ADDRESS Memory = 0;
  ASSERT_EQ(AllocatePages(EfiACPIMemoryNVS, 3, &Memory), EFI_SUCCESS);
  ASSERT_EQ(FreePages(Memory + 0x1000, 1), EFI_SUCCESS);
  auto Hobs = Machine_.AllocationHobs();
  ASSERT_EQ(Hobs.size(), 3u);
  struct Range {
    EFI_PHYSICAL_ADDRESS Base;
    UINT64 Length;
    UINT32 Type;
    bool operator==(const Range &) const = default;
  };
  std::vector<Range> Ranges;
  for (auto *Hob : Hobs) {
    Ranges.push_back({Hob->AllocDescriptor.MemoryBaseAddress, Hob->AllocDescriptor.MemoryLength,
                      Hob->AllocDescriptor.MemoryType});
  }
  // Sorting by base keeps the comparison independent of the order in which the split places its
  // records in the list.
  std::sort(Ranges.begin(), Ranges.end(), [](auto &A, auto &B) { return A.Base < B.Base; });
  EXPECT_EQ(Ranges, (std::vector<Range>{{Memory, 0x1000, EfiACPIMemoryNVS},
                                        {Memory + 0x1000, 0x1000, EfiConventionalMemory},
                                        {Memory + 0x2000, 0x1000, EfiACPIMemoryNVS}}));
  // Freed pages are not freed again, and no allocation covers a range outside them.
  EXPECT_EQ(FreePages(Memory + 0x1000, 1), EFI_NOT_FOUND);
}

// Offset is added to the base of a one-page allocation; since each row is refused, that allocation
// serves all of them.
struct BadFreeRow {
  const char *Name;
  UINT64 Offset;
  UINTN Pages;
  EFI_STATUS Status;
};

// In the wrapping row, 2^52 pages of 4096 bytes make 2^64 bytes, which is 0 in 64 bits, so a check
// on the byte length alone would miss it. The last row is well formed but reaches beyond the
// single recorded page.
constexpr BadFreeRow kBadFrees[] = {
    {"no pages", 0, 0, EFI_INVALID_PARAMETER},
    {"unaligned", 0x10, 1, EFI_INVALID_PARAMETER},
    {"wraps", 0, UINTN(1) << 52, EFI_INVALID_PARAMETER},
    {"past the allocation", 0, 2, EFI_NOT_FOUND},
};

TEST_F(PeiMemory, FreePagesRefusesBadRanges) {
  EFI_PHYSICAL_ADDRESS Memory = 0;
  ASSERT_EQ(AllocatePages(EfiBootServicesData, 1, &Memory), EFI_SUCCESS);
  for (const BadFreeRow &Row : kBadFrees) {
    SCOPED_TRACE(Row.Name);
    EXPECT_EQ(FreePages(Memory + Row.Offset, Row.Pages), Row.Status);
  }
  // Starts at the last page of the 64-bit address space, so the second page would wrap to address
  // 0.
  EXPECT_EQ(FreePages(~UINT64(0) & ~UINT64(0xFFF), 2), EFI_INVALID_PARAMETER);
}

TEST_F(PeiMemory, AdjacentFreedRangesAreMergedWhenNothingElseFits) {
  EFI_PHYSICAL_ADDRESS A = 0;
  EFI_PHYSICAL_ADDRESS B = 0;
  EFI_PHYSICAL_ADDRESS Keep = 0;
  ASSERT_EQ(AllocatePages(EfiBootServicesData, 2, &A), EFI_SUCCESS);
  ASSERT_EQ(AllocatePages(EfiBootServicesData, 2, &B), EFI_SUCCESS);
  ASSERT_EQ(AllocatePages(EfiBootServicesData, 1, &Keep), EFI_SUCCESS);
  // Use up the rest, so that only the freed ranges can serve.
  UINT64 Left = (HandOff().EfiFreeMemoryTop - HandOff().EfiFreeMemoryBottom) / 4096;
  EFI_PHYSICAL_ADDRESS Rest = 0;
  // Of the 64-page heap, 5 pages and 208 bytes of HOBs are used, so Left is 58 and this takes 57.
  // The page held back leaves room for the new record, yet what remains is far too small for four
  // pages.
  ASSERT_EQ(AllocatePages(EfiBootServicesData, Left - 1, &Rest), EFI_SUCCESS);
  ASSERT_EQ(FreePages(A, 2), EFI_SUCCESS);
  ASSERT_EQ(FreePages(B, 2), EFI_SUCCESS);
  EFI_PHYSICAL_ADDRESS Merged = 0;
  ASSERT_EQ(AllocatePages(EfiLoaderData, 4, &Merged), EFI_SUCCESS);
  // B was allocated after A and so lies directly below it; the merged four-page range therefore
  // starts at B.
  EXPECT_EQ(Merged, B);
  EFI_PHYSICAL_ADDRESS None = 0;
  // The merged range is now in use, so the same request finds nothing.
  EXPECT_EQ(AllocatePages(EfiLoaderData, 4, &None), EFI_OUT_OF_RESOURCES);
  EXPECT_NE(kest::vm::TheMachine().Debug.Output().find(
                "AllocatePages failed: No 0x4 Pages is available."),
            std::string::npos);
}

// The small heap lets one filler HOB bring the free space down to an exact byte count.
class PeiMemoryThreePages : public PeiMemory {
 protected:
  PeiMemoryThreePages() : PeiMemory(3 * 4096) {}
};

TEST_F(PeiMemoryThreePages, PagesWhoseRecordCannotBeMadeAreNotHandedOut) {
  // Leave one page and 40 bytes: the page fits, its 48-byte record does not.
  VOID *Filler = nullptr;
  // 12288 bytes less 64 for the hand-off HOB and end marker, less 8088 here, leaves 4136, which is
  // 4096 + 40.
  ASSERT_EQ(CreateHob(EFI_HOB_TYPE_GUID_EXTENSION, 8088, &Filler), EFI_SUCCESS);
  ASSERT_EQ(HandOff().EfiFreeMemoryTop - HandOff().EfiFreeMemoryBottom, 4096u + 40u);
  EFI_PHYSICAL_ADDRESS Top = HandOff().EfiFreeMemoryTop;
  EFI_PHYSICAL_ADDRESS Memory = 0;
  EXPECT_EQ(AllocatePages(EfiBootServicesData, 1, &Memory), EFI_OUT_OF_RESOURCES);
  // The failure must be complete: the top is back at its old value and no record exists, so the
  // page is not lost.
  EXPECT_EQ(HandOff().EfiFreeMemoryTop, Top);
  EXPECT_TRUE(Machine_.AllocationHobs().empty());
}

TEST_F(PeiMemory, PendingPermanentMemoryServesPagesUntilMigration) {
  auto Permanent = AllocateRegion(1 << 20);
  EFI_PHYSICAL_ADDRESS Base = uintptr_t(Permanent.get());
  ASSERT_EQ((*Ps())->InstallPeiMemory(Ps(), Base, 1 << 20), EFI_SUCCESS);
  // Installing only registers the region; the move to it is still pending, which is the state the
  // rest of this test needs.
  EXPECT_TRUE(Machine_.Private().StackSwitchPending);
  EFI_PHYSICAL_ADDRESS Memory = 0;
  ASSERT_EQ(AllocatePages(EfiBootServicesData, 1, &Memory), EFI_SUCCESS);
  EXPECT_EQ(Memory, Base + (1 << 20) - 0x1000);
  EXPECT_EQ(Machine_.Private().FreePhysicalMemoryTop, Memory);
  // The record lies in the temporary heap with the other HOBs.
  auto Hobs = Machine_.AllocationHobs();
  ASSERT_EQ(Hobs.size(), 1u);
  EXPECT_EQ(Hobs[0]->AllocDescriptor.MemoryBaseAddress, Memory);
  // A second installation before the migration would strand that page: refused.
  auto Other = AllocateRegion(1 << 20);
  EXPECT_EQ((*Ps())->InstallPeiMemory(Ps(), uintptr_t(Other.get()), 1 << 20), EFI_ALREADY_STARTED);
  EXPECT_EQ(Machine_.Private().PhysicalMemoryBegin, Base);
  EXPECT_EQ(Machine_.Private().FreePhysicalMemoryTop, Memory);
  // This refusal is an ordinary error return, unlike the one after migration, which also asserts.
  EXPECT_EQ(Breakpoints(), 0u);
}

TEST_F(PeiMemory, InstallingMemoryAfterMigrationIsAnAssertion) {
  // Setting the flag directly stands for a finished migration, so the addresses passed next need
  // no real memory behind them.
  Machine_.Private().PeiMemoryInstalled = TRUE;
  EXPECT_EQ((*Ps())->InstallPeiMemory(Ps(), 0x100000, 0x100000), EFI_ALREADY_STARTED);
  // This text is FALSE after macro expansion, as an ASSERT (FALSE) records it. The status checked
  // above shows that execution continues past the assertion.
  EXPECT_EQ(AssertRecords().back().Text, "((BOOLEAN)(0==1))");
}

TEST_F(PeiMemory, SecHobsAreAppendedBehindTheFoundationsOwn) {
  // Room for one 24-byte GUID HOB and the 8-byte end marker; the alignment is needed because the
  // marker is written as a 64-bit value.
  alignas(8) UINT8 SecHobs[24 + 8] = {};
  auto *Guid = (EFI_HOB_GUID_TYPE *)SecHobs;
  Guid->Header = {EFI_HOB_TYPE_GUID_EXTENSION, 24, 0};
  Guid->Name = {1, 2, 3, {4}};
  *(UINT64 *)(SecHobs + 24) = 0x000000000008FFFFULL;
  EFI_PHYSICAL_ADDRESS End = HandOff().EfiEndOfHobList;
  ASSERT_EQ(PeiInstallSecHobData(Ps(), (EFI_HOB_GENERIC_HEADER *)SecHobs), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp((VOID *)End, SecHobs, 24), 0);
  EXPECT_EQ(HandOff().EfiEndOfHobList, End + 24);
  // The copied 24 bytes replace the old end marker and a new one follows, so free memory starts at
  // End + 24 + 8.
  EXPECT_EQ(HandOff().EfiFreeMemoryBottom, End + 32);
  EXPECT_EQ(*(UINT64 *)(End + 24), 0x000000000008FFFFULL);

  // The same list now begins with a hand-off HOB, which is refused with an assertion because the
  // heap already has its own.
  Guid->Header.HobType = EFI_HOB_TYPE_HANDOFF;
  EXPECT_EQ(PeiInstallSecHobData(Ps(), (EFI_HOB_GENERIC_HEADER *)SecHobs), EFI_INVALID_PARAMETER);
  EXPECT_EQ(AssertRecords().back().Text, "SecHobList->HobType != EFI_HOB_TYPE_HANDOFF");
}

}  // namespace
}  // namespace kest::test
