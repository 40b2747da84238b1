// Identity paging of the processor start-up module on the simulated processor: the tables for
// each address width and paging mode, walked as the processor would, large-page splits, and
// ranges made not-present.
#include "pei/cpu/startup/CpuPaging.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Guid/MigratedFvInfo.h"
#include "Ppi/SecPlatformInformation2.h"
#include "pei/lib/HobLib.h"
#include "tests/pei/cpu/startup/StartupMachine.h"

namespace kest::test {
namespace {

using kest::vm::TheMachine;

constexpr uint64_t k2M = 0x200000;
constexpr uint64_t k1G = 0x40000000;
constexpr uint64_t k4G = 0x100000000;

class CpuPagingTest : public testing::Test {
 protected:
  // Members are built in declaration order, so the simulated machine is reset before Machine_ is
  // constructed on it; swapping the two would wipe what the constructor had set up.
  struct FreshMachine {
    FreshMachine() { kest::vm::ResetMachine(); }
  } Fresh_;
  StartupMachine Machine_;

  // The processor as the case describes it: paging mode, highest extended leaf, the address
  // width of leaf 0x80000008 and 1-GB page support.
  void SetProcessor(bool LongMode, uint32_t MaxExtendedLeaf, uint32_t AddressBits, bool Page1G) {
    // Leaf 0x80000008 is filled in even when MaxExtendedLeaf is lower, so a case with 0x80000007
    // shows whether the module checks the highest leaf before it trusts the width. The same holds
    // for the 1-GB page bit, bit 26 of EDX in leaf 0x80000001. In EAX of the width leaf, the low
    // byte is the physical width and 0x30 above it is a linear width of 48.
    auto &Cpu = TheMachine().Cpu;
    Cpu.SetMsr(StartupMachine::kEfer, LongMode ? StartupMachine::kLongModeEfer : 0);
    Cpu.SetCpuid(0x80000000, 0, {MaxExtendedLeaf, 0, 0, 0});
    Cpu.SetCpuid(0x80000001, 0, {0, 0, 0, Page1G ? 1u << 26 : 0});
    Cpu.SetCpuid(0x80000008, 0, {0x3000 | AddressBits, 0, 0, 0});
  }
  // The low 12 bits of CR3 are not part of the table's address and are masked off. Simulated
  // physical addresses are usable as host pointers, so tables can be read directly.
  uint64_t *Top() { return (uint64_t *)(uintptr_t)(TheMachine().Cpu.ReadCr(3) & ~0xFFFull); }
};

struct PagingCase {
  const char *Name;
  bool LongMode;
  uint32_t MaxExtendedLeaf;
  uint32_t AddressBits;
  bool Page1G;
  // One long-mode top entry covers 512 GB, so 40 bits (1 TB) need two, while 36 bits fit in one.
  size_t TopEntries;
  uint64_t LeafSize;
  uint64_t Mapped;  // the end of the identity map
  // The top table counts too. For 40 bits with 2-MB pages that is 1 top table + 2
  // directory-pointer tables + 1024 directories = 1027; with 1-GB pages the directories fall away,
  // so 48 bits need 1 + 512 = 513.
  size_t Pages;     // of tables
};

// Without leaf 0x80000008 the width is 36 bits, less than one long-mode top entry maps: that one
// entry maps the 64 GB of the width (and never less than 4 GB). A PAE directory-pointer table
// maps 4 GB in four entries whatever the width.
constexpr PagingCase kPagingCases[] = {
    {"LongMode48Bits1GPages", true, 0x80000008, 48, true, 512, k1G, uint64_t(1) << 48, 513},
    {"LongMode52BitsIsCappedAt48", true, 0x80000008, 52, true, 512, k1G, uint64_t(1) << 48, 513},
    {"LongMode40Bits2MPages", true, 0x80000008, 40, false, 2, k2M, uint64_t(1) << 40, 1027},
    {"LongModeDefault36Bits", true, 0x80000007, 0, true, 1, k1G, uint64_t(1) << 36, 2},
    {"LongModeNoExtendedLeaves", true, 0x80000000, 0, true, 1, k2M, uint64_t(1) << 36, 66},
    {"LongMode31BitsStillMaps4G", true, 0x80000008, 31, false, 1, k2M, k4G, 6},
    {"PaeDefault36Bits", false, 0x80000000, 0, false, 4, k2M, k4G, 5},
    {"Pae40Bits", false, 0x80000008, 40, true, 4, k2M, k4G, 5},
    {"Pae48Bits", false, 0x80000008, 48, true, 4, k2M, k4G, 5},
};

TEST_F(CpuPagingTest, IdentityTablesMapTheAddressWidthWithTheLargestPages) {
  for (const PagingCase &Case : kPagingCases) {
    SCOPED_TRACE(Case.Name);
    // Each case needs a fresh machine, since CR0, CR3, CR4 and the HOBs of the previous case would
    // otherwise carry over. The local Machine then takes the place of the fixture's Machine_, and
    // must be built after the reset.
    kest::vm::ResetMachine();
    StartupMachine Machine;
    SetProcessor(Case.LongMode, Case.MaxExtendedLeaf, Case.AddressBits, Case.Page1G);
    auto &Cpu = TheMachine().Cpu;
    uint64_t Cr0 = Cpu.ReadCr(0);
    // Taken as a baseline, so that only HOBs added by EnableIdentityPaging are counted; each table
    // page is expected to leave one allocation HOB.
    size_t Allocations = Machine.AllocationHobs().size();
    EnableIdentityPaging();
    EXPECT_EQ(Machine.AllocationHobs().size() - Allocations, Case.Pages);
    // Bit 31 of CR0 turns paging on and bit 5 of CR4 is PAE, which both four-level and PAE tables
    // require. The other CR0 bits must survive.
    EXPECT_EQ(Cpu.ReadCr(0), Cr0 | 0x80000000);
    EXPECT_EQ(Cpu.ReadCr(4) & 0x20, 0x20u);
    uint64_t *Table = Top();
    ASSERT_NE(Table, nullptr);
    size_t Used = 0;
    // The whole page is scanned, even for PAE where the processor uses only four entries, so stray
    // non-zero data after the used entries fails the count.
    for (size_t Index = 0; Index < 512; Index++) {
      Used += Table[Index] != 0;
    }
    EXPECT_EQ(Used, Case.TopEntries);
    for (size_t Index = 0; Index < Case.TopEntries; Index++) {
      // PAE directory-pointer entries keep the writable and user bits clear (reserved there).
      EXPECT_EQ(Table[Index] & 7, Case.LongMode ? 3u : 1u) << Index;
    }
    uint64_t Mapped = Case.Mapped;
    // These probe the first byte, an address with an offset inside its page, the last byte below 4
    // GB, the last mapped byte and one in the middle of the map, so both ends and the inner index
    // steps are covered.
    for (uint64_t Linear : {uint64_t(0), uint64_t(0x821234), k4G - 1, Mapped - 1, Mapped / 2 + 5}) {
      Translation Walk = Translate(Cpu.ReadCr(3), Linear, Case.LongMode, 0);
      ASSERT_TRUE(Walk.Present) << std::hex << Linear;
      EXPECT_EQ(Walk.Physical, Linear);
      EXPECT_EQ(Walk.PageSize, Case.LeafSize) << std::hex << Linear;
      // The mask keeps the no-execute bit and the low three bits: a leaf must be present and
      // writable, not user, and executable.
      EXPECT_EQ(Walk.Entry & 0x8000000000000007, 3u);
    }
    // Nothing past the width (a PAE walk has no address past 4 GB).
    if (Case.LongMode && Mapped < uint64_t(1) << 48) {
      // At 40 bits the first address past the map has top index 2^40 >> 39 = 2, an unused entry. A
      // 48-bit map is left out because index 512 & 0x1FF is 0, and the walk would wrap round to
      // address 0 and find it present.
      EXPECT_FALSE(Translate(Cpu.ReadCr(3), Mapped, true, 0).Present);
    }
    EXPECT_TRUE(FailedAssertions().empty());
  }
}

TEST_F(CpuPagingTest, EveryEntryCarriesTheEncryptionMask) {
  constexpr uint64_t kMask = uint64_t(1) << 51;
  // The mask must be set after the machine is built, because the StartupMachine constructor clears
  // it, and before the tables are made.
  StartupMachine::EncryptionMask = kMask;
  SetProcessor(true, 0x80000008, 40, false);
  EnableIdentityPaging();
  uint64_t *Table = Top();
  for (size_t Index = 0; Index < 2; Index++) {
    EXPECT_EQ(Table[Index] & kMask, kMask);
    // The address mask covers bits 12 to 51 and so includes the encryption bit, which has to be
    // stripped before the value can serve as a pointer.
    auto *Directory = (uint64_t *)(uintptr_t)(Table[Index] & ~kMask & 0xFFFFFFFFFF000);
    // Two directory-pointer tables of 512 entries of 1 GB make exactly the 1 TB of a 40-bit width,
    // so no entry may be empty.
    for (size_t Entry = 0; Entry < 512; Entry++) {
      EXPECT_EQ(Directory[Entry] & kMask, kMask);
    }
  }
  for (uint64_t Linear : {uint64_t(0x1000), uint64_t(0x7F00000123), uint64_t(0xFFFFFFFFFF)}) {
    Translation Walk = Translate(TheMachine().Cpu.ReadCr(3), Linear, true, kMask);
    ASSERT_TRUE(Walk.Present);
    EXPECT_EQ(Walk.Physical, Linear);
    EXPECT_EQ(Walk.Entry & kMask, kMask);
  }
}

TEST_F(CpuPagingTest, SplitKeepsTheAttributesAndStepsTheAddress) {
  constexpr uint64_t kMask = uint64_t(1) << 51;
  StartupMachine::EncryptionMask = kMask;
  // No-execute, dirty, accessed, user, writable, present; the large-page and PAT bits are not
  // carried down to 4 KB entries.
  UINT64 Entry = 0x8000000000000067 | 0x80 | 0x1000 | kMask | 0x40600000;
  // The entry is rewritten in place to point at the new table. It gets only present and writable,
  // while no-execute, user, accessed and dirty move to the 512 children.
  ASSERT_EQ(SplitPageEntry(&Entry, Page2M, Page4K, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Entry & 0xFFF, 3u);
  EXPECT_EQ(Entry & kMask, kMask);
  auto *Table = (uint64_t *)(uintptr_t)(Entry & ~kMask & 0xFFFFFFFFFF000);
  for (size_t Index = 0; Index < 512; Index++) {
    // Bit 12 is PAT in a large-page entry but an address bit in a 4-KB one; if it were kept, child
    // 0 would map 0x40601000 instead of 0x40600000. The last child maps 0x40600000 + 0x1FF000 =
    // 0x407FF000.
    EXPECT_EQ(Table[Index], 0x8000000000000067 | kMask | (0x40600000 + Index * 0x1000)) << Index;
  }

  // One level at a time unless asked to go all the way down.
  UINT64 Giant = k1G * 3 | 0x80 | 3;
  ASSERT_EQ(SplitPageEntry(&Giant, Page1G, Page4K, FALSE), EFI_SUCCESS);
  auto *Directory = (uint64_t *)(uintptr_t)(Giant & ~kMask & 0xFFFFFFFFFF000);
  // The giant entry had no encryption bit, yet its children carry it, so the mask comes from the
  // configured value and not from the entry being split. Bit 7 stays set because the children are
  // still large pages.
  EXPECT_EQ(Directory[0], k1G * 3 | kMask | 0x83);
  EXPECT_EQ(Directory[511], (k1G * 3 + 511 * k2M) | kMask | 0x83);
  UINT64 Deep = k1G * 3 | 0x80 | 3;
  ASSERT_EQ(SplitPageEntry(&Deep, Page1G, Page4K, TRUE), EFI_SUCCESS);
  Directory = (uint64_t *)(uintptr_t)(Deep & ~kMask & 0xFFFFFFFFFF000);
  auto *Last = (uint64_t *)(uintptr_t)(Directory[511] & ~kMask & 0xFFFFFFFFFF000);
  // With the last argument TRUE the 2-MB level is split as well: bit 7 is clear, and the last 4-KB
  // entry maps 0x100000000 - 0x1000 = 0xFFFFF000.
  EXPECT_EQ(Directory[511] & 0x80, 0u);
  EXPECT_EQ(Last[511], (k1G * 4 - 0x1000) | kMask | 3);
  EXPECT_TRUE(FailedAssertions().empty());
}

TEST_F(CpuPagingTest, SplitRefusesALevelItCannotReach) {
  struct {
    PAGE_ATTRIBUTE Level;
    PAGE_ATTRIBUTE Target;
    const char *Assertion;
  } const Cases[] = {
      {Page2M, PageNone, "SplitAttribute != PageNone"},
      {Page2M, Page2M, "SplitAttribute < PageAttribute"},
      {Page2M, Page1G, "SplitAttribute < PageAttribute"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Assertion);
    UINT64 Entry = k2M | 0x83;
    EXPECT_EQ(SplitPageEntry(&Entry, Case.Level, Case.Target, TRUE), EFI_INVALID_PARAMETER);
    // A refused split must leave the entry untouched, so the mapping it describes stays valid.
    EXPECT_EQ(Entry, k2M | 0x83);
    ASSERT_FALSE(FailedAssertions().empty());
    EXPECT_EQ(FailedAssertions().back(), Case.Assertion);
  }
}

TEST_F(CpuPagingTest, NotPresentRangeSplitsOnlyWhatItMust) {
  for (bool LongMode : {true, false}) {
    SCOPED_TRACE(LongMode ? "long mode" : "PAE");
    kest::vm::ResetMachine();
    StartupMachine Machine;
    SetProcessor(LongMode, 0x80000008, 48, true);
    EnableIdentityPaging();
    // A volume's former place, and two pages astride a 1-GB boundary.
    ASSERT_EQ(MakeRangeNotPresent(0x820000, 0xE0000), EFI_SUCCESS);
    // The range ends one page into the second gigabyte, so a 2-MB page on each side of the
    // boundary has to be split.
    ASSERT_EQ(MakeRangeNotPresent(k1G - 0x1000, 0x2000), EFI_SUCCESS);
    uint64_t Cr3 = TheMachine().Cpu.ReadCr(3);
    // The first range ends at 0x820000 + 0xE0000 = 0x900000, inside the 2-MB page at 0x800000.
    // That page becomes 4-KB pages, its neighbour at 0xA00000 stays whole, and the untouched
    // gigabyte at 2 GB keeps its original page size.
    struct {
      uint64_t Linear;
      bool Present;
      uint64_t PageSize;
    } const Expected[] = {
        {0x81F000, true, 0x1000},
        {0x820000, false, 0},
        {0x8FF000, false, 0},
        {0x900000, true, 0x1000},
        {0xA00000, true, k2M},
        {k1G - 0x2000, true, 0x1000},
        {k1G - 0x1000, false, 0},
        {k1G, false, 0},
        {k1G + 0x1000, true, 0x1000},
        {k1G + k2M, true, k2M},
        {k1G * 2, true, LongMode ? k1G : k2M},
    };
    for (const auto &Page : Expected) {
      Translation Walk = Translate(Cr3, Page.Linear, LongMode, 0);
      EXPECT_EQ(Walk.Present, Page.Present) << std::hex << Page.Linear;
      if (Page.Present) {
        EXPECT_EQ(Walk.Physical, Page.Linear);
        EXPECT_EQ(Walk.PageSize, Page.PageSize) << std::hex << Page.Linear;
      }
    }
  }
}

TEST_F(CpuPagingTest, NotPresentRangeMustBeWholePagesBelow4G) {
  SetProcessor(true, 0x80000008, 40, true);
  EnableIdentityPaging();
  // The limit is inclusive of a range that ends exactly at 4 GB. In the last refused case 0x2000 +
  // 0xFFFFFFFFFFFFF000 wraps to 0x1000 in 64 bits, so comparing the plain sum with 4 GB would
  // accept it.
  struct {
    uint64_t Base;
    uint64_t Length;
    EFI_STATUS Status;
    const char *Assertion;
  } const Cases[] = {
      {0x1000, 0, EFI_INVALID_PARAMETER, "Length > 0"},
      {0x1001, 0x1000, EFI_INVALID_PARAMETER, "(BaseAddress & (0x00001000 - 1)) == 0"},
      {0x1000, 0x1800, EFI_INVALID_PARAMETER, "(Length & (0x00001000 - 1)) == 0"},
      {k4G, 0x1000, EFI_UNSUPPORTED, nullptr},
      {k4G - 0x1000, 0x2000, EFI_UNSUPPORTED, nullptr},
      // A length past 4 GB must not wrap the limit into a pass.
      {0, k4G + 0x1000, EFI_UNSUPPORTED, nullptr},
      {0x2000, ~uint64_t(0xFFF), EFI_UNSUPPORTED, nullptr},
      {k4G - 0x1000, 0x1000, EFI_SUCCESS, nullptr},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(std::to_string(Case.Base) + " " + std::to_string(Case.Length));
    // Misaligned or empty ranges assert, but a range beyond 4 GB is refused silently, so the count
    // must not grow there.
    size_t Before = FailedAssertions().size();
    EXPECT_EQ(MakeRangeNotPresent(Case.Base, Case.Length), Case.Status);
    if (Case.Assertion != nullptr) {
      ASSERT_GT(FailedAssertions().size(), Before);
      EXPECT_EQ(FailedAssertions().back(), Case.Assertion);
    } else {
      EXPECT_EQ(FailedAssertions().size(), Before);
    }
  }
  // Page 0x2000 was the base of a refused range and must still be mapped, whereas the one accepted
  // range took effect.
  EXPECT_TRUE(Translate(TheMachine().Cpu.ReadCr(3), 0x2000, true, 0).Present);
  EXPECT_FALSE(Translate(TheMachine().Cpu.ReadCr(3), k4G - 0x1000, true, 0).Present);
}

TEST_F(CpuPagingTest, NotPresentRangeOutsideTheTablesIsUnsupported) {
  SetProcessor(true, 0x80000008, 40, true);
  // A page table must be 4-KB aligned, as CR3 holds no lower address bits. With every top entry
  // zero there is nothing to split or clear, and the call must report that and not build tables.
  static uint64_t Empty[512] __attribute__((aligned(4096)));
  std::memset(Empty, 0, sizeof(Empty));
  TheMachine().Cpu.SetCr(3, (uint64_t)(uintptr_t)Empty);
  EXPECT_EQ(MakeRangeNotPresent(0x820000, 0x1000), EFI_UNSUPPORTED);
}

// The processor as the module finds it: CPUID leaf 0's highest leaf and leaf 1's PAE bit.
void SetPae(UINT32 MaxLeaf, bool Pae) {
  TheMachine().Cpu.SetCpuid(0, 0, {MaxLeaf, 0, 0, 0});
  TheMachine().Cpu.SetCpuid(1, 0, {0, 0, 0, Pae ? 1u << 6 : 0});
}

// A failed ASSERT here returns only from this helper, so the calling test carries on.
void AddMigratedFv(UINT32 FormerBase, UINT32 Length) {
  MIGRATED_FV_INFO Info = {FormerBase, 0x7000000, 0x7000000, Length};
  ASSERT_NE(PeiBuildGuidDataHob(&gMigratedFvInfoHobGuid, &Info, sizeof(Info)), nullptr);
}

TEST_F(CpuPagingTest, WithoutAMigratedVolumePagingIsLeftAsItWas) {
  // Each case takes away one thing that paging depends on. NoLeaf1 still sets the PAE bit in leaf
  // 1, but a highest leaf of 0 means that leaf must not be relied on.
  struct {
    const char *Name;
    UINT32 MaxLeaf;
    bool Pae;
    bool Hob;
  } const Cases[] = {
      {"NoHob", 0xD, true, false},
      {"NoPae", 0xD, false, true},
      {"NoLeaf1", 0, true, true},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    kest::vm::ResetMachine();
    StartupMachine Machine;
    SetProcessor(true, 0x80000008, 40, true);
    SetPae(Case.MaxLeaf, Case.Pae);
    if (Case.Hob) {
      AddMigratedFv(0x820000, 0xE0000);
    }
    auto &Cpu = TheMachine().Cpu;
    // A recognizable value that no table lives at: if it is still in CR3 at the end, neither call
    // loaded new tables. Passing a null HOB must likewise do nothing.
    Cpu.SetCr(3, 0x5000);
    size_t Allocations = Machine.AllocationHobs().size();
    EXPECT_EQ(EnablePagingForMigratedFvs(), nullptr);
    MakeMigratedFvsNotPresent(nullptr);
    EXPECT_EQ(Cpu.ReadCr(3), 0x5000u);
    EXPECT_EQ(Cpu.ReadCr(0), kest::vm::Processor::kResetCr0);
    EXPECT_EQ(Cpu.ReadCr(4), 0u);
    EXPECT_EQ(Machine.AllocationHobs().size(), Allocations);
  }
}

TEST_F(CpuPagingTest, EveryMigratedVolumeLosesItsFormerRange) {
  SetProcessor(true, 0x80000008, 40, true);
  SetPae(0xD, true);
  AddMigratedFv(0x820000, 0xE0000);
  // Another GUID between, a HOB too short to hold the length, and a range above 4 GB that is
  // refused without stopping the others.
  ASSERT_NE(PeiBuildGuidDataHob(&gEfiSecPlatformInformation2PpiGuid, "x", 1), nullptr);
  ASSERT_NE(PeiBuildGuidDataHob(&gMigratedFvInfoHobGuid, "\0\0\0\0\0\0\0\0", 8), nullptr);
  AddMigratedFv(0xFFFFF000, 0x2000);
  AddMigratedFv(0xFFC00000, 0x40000);
  VOID *First = EnablePagingForMigratedFvs();
  ASSERT_NE(First, nullptr);
  EXPECT_EQ(GetGuidHobData(First), GetGuidHobData(PeiGetFirstGuidHob(&gMigratedFvInfoHobGuid)));
  // Read before the ranges are removed and used again afterwards, so the tables must be edited in
  // place and not replaced. At this point the former range is still mapped; only
  // MakeMigratedFvsNotPresent takes it away.
  uint64_t Cr3 = TheMachine().Cpu.ReadCr(3);
  EXPECT_TRUE(Translate(Cr3, 0x820000, true, 0).Present);
  MakeMigratedFvsNotPresent(First);
  // 0xFFFFF000 + 0x2000 passes 4 GB, so that page stays mapped, while the volume added after it
  // still loses 0xFFC00000 to 0xFFC3FFFF. Page 0 stays too, as the short HOB holds zeros and must
  // not be taken for a range at 0.
  struct {
    uint64_t Linear;
    bool Present;
  } const Expected[] = {
      {0x81F000, true},   {0x820000, false},   {0x8FF000, false},   {0x900000, true},
      {0xFFBFF000, true}, {0xFFC00000, false}, {0xFFC3F000, false}, {0xFFC40000, true},
      {0xFFFFF000, true}, {0, true},
  };
  for (const auto &Page : Expected) {
    EXPECT_EQ(Translate(Cr3, Page.Linear, true, 0).Present, Page.Present)
        << std::hex << Page.Linear;
  }
  EXPECT_TRUE(FailedAssertions().empty());
}

}  // namespace
}  // namespace kest::test
