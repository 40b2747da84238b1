// Temporary-RAM migration: the new stack's size, the move of pages allocated in temporary RAM,
// and the rebasing of pointers into temporary RAM after the move.
#include "pei/core/Migration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "Guid/MemoryAllocationHob.h"
#include "Pi/BootMode.h"
#include "Ppi/CpuIo.h"
#include "Ppi/DxeIpl.h"
#include "Ppi/MemoryDiscovered.h"
#include "Ppi/PciCfg2.h"
#include "Ppi/PeiCoreFvLocation.h"
#include "Ppi/TemporaryRamDone.h"
#include "Ppi/TemporaryRamSupport.h"
#include "pei/core/FwVol.h"
#include "pei/core/Image.h"
#include "pei/core/Ppi.h"
#include "pei/lib/HobLib.h"
#include "pei/lib/MemoryAllocationLib.h"
#include "support/base/cpu/DescriptorTables.h"
#include "tests/pei/FvImage.h"
#include "tests/pei/PeiTestMachine.h"
#include "tests/support/DeadLoop.h"

namespace kest::test {

void FillServiceTable(EFI_PEI_SERVICES &Table) { Table = gPs; }

namespace {

TEST(Migration, NewStackIsHalfTheMemoryInPagesAtMost128K) {
  struct Row {
    UINT64 Memory;
    UINT64 Stack;
  };
  constexpr Row kRows[] = {{0x10000, 0x8000},
                           {0x40000000, 0x20000},
                           {0x9001, 0x5000},
                           {0x40000, 0x20000},
                           {0x2000, 0x1000}};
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
  Private.PpiData.CallbackNotifyTable = {kCount, kCount,
                                         (EFI_PEI_NOTIFY_DESCRIPTOR **)Callbacks.data()};
  Private.PpiData.DispatchNotifyTable = {kCount, kCount, 0,
                                         (EFI_PEI_NOTIFY_DESCRIPTOR **)Dispatches.data()};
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

// A whole migration, from a boot that has just installed permanent memory to the DXE loader:
// temporary RAM holds the stack (at the bottom, with the instance and the hand-off record at its
// top, as the first entry leaves them), an optional gap, the heap and optional bytes above it;
// permanent memory lies elsewhere. The DXE loader records what it is handed and returns, which
// ends in the foundation's assertion that nothing comes back from it.
struct MigrationCase {
  const char *Name;
  bool TemporaryRamSupport;  // the platform's PPI moves temporary RAM, else the foundation
  size_t Gap;                // bytes between stack and heap
  size_t Tail;               // bytes of temporary RAM above the heap
  EFI_BOOT_MODE BootMode;
  bool ReplaceCpuIo;                // a PEIM stored its own CPU I/O and PCI configuration PPIs
  bool CoreFvLocation;              // a core-volume location that no volume record has
  UINT64 PermanentSize = 0x100000;  // gives a new stack of 128 KB
};

constexpr MigrationCase kMigrationCases[] = {
    {"PlatformPpi", true, 0, 0, BOOT_WITH_FULL_CONFIGURATION, false, false},
    {"PlatformPpiKeepsCpuIo", true, 0, 0, BOOT_WITH_FULL_CONFIGURATION, true, false},
    {"PlatformPpiOnS3", true, 0, 0, BOOT_ON_S3_RESUME, false, false},
    {"OwnCopyNoHole", false, 0, 0, BOOT_WITH_FULL_CONFIGURATION, false, false},
    {"OwnCopyHole", false, 0x1000, 0, BOOT_WITH_FULL_CONFIGURATION, false, false},
    {"OwnCopyOddHoleAboveTheHeap", false, 0, 4, BOOT_WITH_FULL_CONFIGURATION, false, false},
    {"OwnCopyTwoHoles", false, 0x1000, 0x20, BOOT_WITH_FULL_CONFIGURATION, false, false},
    {"OwnCopyKeepsCpuIo", false, 0x1000, 0, BOOT_WITH_FULL_CONFIGURATION, true, false},
    {"OwnCopyOnS3", false, 0x1000, 0, BOOT_ON_S3_RESUME, true, false},
    {"CoreCopyLookedForOnNormalBoot", false, 0, 0, BOOT_WITH_FULL_CONFIGURATION, false, true},
    {"NoCoreCopyOnS3", false, 0, 0, BOOT_ON_S3_RESUME, false, true},
    // A new stack of 32 KB cannot take the 64 KB SEC stack.
    {"SecStackLargerThanNewStack", false, 0, 0, BOOT_WITH_FULL_CONFIGURATION, false, false,
     0x10000},
};

constexpr size_t kTempStackSize = 0x10000;
constexpr uintptr_t kPagedVolumeOffset = 0x100;
constexpr size_t kTempHeapSize = 0x10000;
// Room below permanent memory, where a stack larger than the new one is copied to.
constexpr size_t kBelowPermanent = 0x10000;
constexpr UINT32 kStackPattern = 0x5AA55AA5;
constexpr UINT32 kDeepestStackWord = 0x0BADCAFE;
constexpr uint8_t kHoleByte = 0xC3;
constexpr uint8_t kTailByte = 0x3C;
constexpr uint8_t kPageByte = 0x6B;
constexpr uint8_t kLatePageByte = 0x9D;
constexpr EFI_GUID kHeapPpiGuid = {0x3D0C1A57, 0x1E4B, 0x4F0A, {1, 2, 3, 4, 5, 6, 7, 8}};

// What the platform PPI, the end of temporary RAM and the DXE loader saw, and what the platform
// PPI scrubs after its copy.
struct Observed {
  struct Range {
    uintptr_t Base;
    size_t Size;
  };
  Range Scrub[2] = {};
  int Migrations = 0;
  EFI_PHYSICAL_ADDRESS TemporaryMemoryBase = 0;
  EFI_PHYSICAL_ADDRESS PermanentMemoryBase = 0;
  UINTN CopySize = 0;
  int TemporaryRamDoneCalls = 0;
  int DxeLoaderCalls = 0;
  EFI_PEI_SERVICES **PeiServices = nullptr;
  EFI_PEI_SERVICES Table = {};
  uintptr_t HobList = 0;
  uintptr_t StackAddress = 0;
  bool MemoryDiscovered = false;
  EFI_PEI_PPI_DESCRIPTOR *HeapDescriptor = nullptr;
  VOID *HeapPpi = nullptr;
  EFI_PEI_FV_HANDLE FirstVolume = nullptr;
};
Observed gSeen;

[[nodiscard]] EFI_STATUS EFIAPI TemporaryRamMigration(CONST EFI_PEI_SERVICES **,
                                                      EFI_PHYSICAL_ADDRESS TemporaryMemoryBase,
                                                      EFI_PHYSICAL_ADDRESS PermanentMemoryBase,
                                                      UINTN CopySize) {
  gSeen.Migrations++;
  gSeen.TemporaryMemoryBase = TemporaryMemoryBase;
  gSeen.PermanentMemoryBase = PermanentMemoryBase;
  gSeen.CopySize = CopySize;
  std::memcpy((void *)(uintptr_t)PermanentMemoryBase, (void *)(uintptr_t)TemporaryMemoryBase,
              CopySize);
  // What the foundation reads from here on must be the copy.
  for (const Observed::Range &Range : gSeen.Scrub) {
    std::memset((void *)Range.Base, 0xEE, Range.Size);
  }
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS EFIAPI TemporaryRamDone() {
  gSeen.TemporaryRamDoneCalls++;
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS EFIAPI DxeLoaderEntry(CONST EFI_DXE_IPL_PPI *,
                                               EFI_PEI_SERVICES **PeiServices, VOID *HobList) {
  volatile int Local = 0;
  gSeen.DxeLoaderCalls++;
  gSeen.StackAddress = uintptr_t(&Local);
  gSeen.PeiServices = PeiServices;
  gSeen.Table = **PeiServices;
  gSeen.HobList = uintptr_t(HobList);
  VOID *Ppi = nullptr;
  auto *Services = (CONST EFI_PEI_SERVICES **)PeiServices;
  gSeen.MemoryDiscovered = !EFI_ERROR(
      (*PeiServices)->LocatePpi(Services, &gEfiPeiMemoryDiscoveredPpiGuid, 0, nullptr, &Ppi));
  if (EFI_ERROR((*PeiServices)->FfsFindNextVolume(Services, 0, &gSeen.FirstVolume))) {
    gSeen.FirstVolume = nullptr;
  }
  if (EFI_ERROR(
          (*PeiServices)
              ->LocatePpi(Services, &kHeapPpiGuid, 0, &gSeen.HeapDescriptor, &gSeen.HeapPpi))) {
    gSeen.HeapDescriptor = nullptr;
  }
  return EFI_SUCCESS;
}

EFI_PEI_TEMPORARY_RAM_SUPPORT_PPI gTemporaryRamSupport = {TemporaryRamMigration};
EFI_PEI_TEMPORARY_RAM_DONE_PPI gTemporaryRamDone = {TemporaryRamDone};
EFI_DXE_IPL_PPI gDxeLoader = {DxeLoaderEntry};
EFI_PEI_CORE_FV_LOCATION_PPI gCoreFvLocation = {(VOID *)uintptr_t(0x5000)};
EFI_PEI_CPU_IO_PPI gPlatformCpuIo = {};
EFI_PEI_PCI_CFG2_PPI gPlatformPciCfg = {};
EFI_PEI_PPI_DESCRIPTOR gPlatformPpis[] = {
    {EFI_PEI_PPI_DESCRIPTOR_PPI, (EFI_GUID *)&gEfiDxeIplPpiGuid, &gDxeLoader},
    {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
     (EFI_GUID *)&gEfiTemporaryRamDonePpiGuid, &gTemporaryRamDone}};
EFI_PEI_PPI_DESCRIPTOR gTemporaryRamSupportPpi = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID *)&gEfiTemporaryRamSupportPpiGuid, &gTemporaryRamSupport};
EFI_PEI_PPI_DESCRIPTOR gCoreFvLocationPpi = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID *)&gEfiPeiCoreFvLocationPpiGuid, &gCoreFvLocation};

std::string Format(const char *Format, unsigned long long First, unsigned long long Second = 0) {
  char Text[128];
  std::snprintf(Text, sizeof(Text), Format, First, Second);
  return Text;
}

size_t Count(const std::string &Text, const std::string &Part) {
  size_t Found = 0;
  for (size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1)) {
    Found++;
  }
  return Found;
}

class WholeMigration : public testing::TestWithParam<MigrationCase> {
 protected:
  void SetUp() override {
    const MigrationCase &Case = GetParam();
    gSeen = {};
    TempSize = kTempStackSize + Case.Gap + kTempHeapSize + Case.Tail;
    Temp = AllocateRegion(TempSize);
    Permanent = AllocateRegion(kBelowPermanent + Case.PermanentSize);
    TempBase = uintptr_t(Temp.get());
    PermBase = uintptr_t(Permanent.get()) + kBelowPermanent;
    PermanentSize = Case.PermanentSize;
    NewStackSize = std::min<UINT64>((PermanentSize / 2 + 0xFFF) & ~UINT64(0xFFF), 0x20000);
    TopOfNewStack = PermBase + NewStackSize;
    for (size_t Offset = 0; Offset < kTempStackSize; Offset += sizeof(kStackPattern)) {
      std::memcpy(Temp.get() + Offset, &kStackPattern, sizeof(kStackPattern));
    }
    std::memcpy(Temp.get(), &kDeepestStackWord, sizeof(kDeepestStackWord));
    std::memset(Temp.get() + kTempStackSize, kHoleByte, Case.Gap);
    std::memset(Temp.get() + kTempStackSize + Case.Gap + kTempHeapSize, kTailByte, Case.Tail);
    Idt.assign(8 + 256 * 16, 0);
    vm::TheMachine().Cpu.LoadIdtr({uint16_t(256 * 16 - 1), uint64_t(uintptr_t(Idt.data() + 8))});

    // The instance and the hand-off record sit at the top of the temporary stack.
    uintptr_t StackTop = TempBase + kTempStackSize;
    Private = (PEI_FOUNDATION_PRIVATE_DATA *)((StackTop - sizeof(*Private)) & ~uintptr_t(15));
    SecCoreData =
        (EFI_SEC_PEI_HAND_OFF *)(((uintptr_t)Private - sizeof(*SecCoreData)) & ~uintptr_t(15));
    std::memset((void *)Private, 0, sizeof(*Private));
    *SecCoreData = {};
    SecCoreData->DataSize = sizeof(*SecCoreData);
    SecCoreData->TemporaryRamBase = Temp.get();
    SecCoreData->TemporaryRamSize = TempSize;
    SecCoreData->StackBase = Temp.get();
    SecCoreData->StackSize = kTempStackSize;
    SecCoreData->PeiTemporaryRamBase = Temp.get() + kTempStackSize + Case.Gap;
    SecCoreData->PeiTemporaryRamSize = kTempHeapSize;

    Private->Signature = PEI_CORE_HANDLE_SIGNATURE;
    Private->ServiceTable = gPs;
    Private->ServicesPointer = &Private->ServiceTable;
    CONST EFI_PEI_SERVICES **Services = (CONST EFI_PEI_SERVICES **)&Private->ServicesPointer;
    SetPeiServicesTablePointer(Services);
    PeiCoreBuildHobHandoffInfoTable(Private, Case.BootMode,
                                    (uintptr_t)SecCoreData->PeiTemporaryRamBase, kTempHeapSize);
    Private->Fv = (PEI_FV_RECORD *)PeiAllocateZeroPool(sizeof(PEI_FV_RECORD));
    ASSERT_NE(Private->Fv, nullptr);
    ASSERT_EQ(PeiInstallPpi(Services, &mPeiFfs2FvPpiList), EFI_SUCCESS);
    ASSERT_EQ(PeiInstallPpi(Services, &mPeiFfs3FvPpiList), EFI_SUCCESS);
    Private->LoadFileDescriptor = &gPpiLoadFilePpiList;
    ASSERT_EQ(PeiInstallPpi(Services, &gPpiLoadFilePpiList), EFI_SUCCESS);
    ASSERT_EQ(PeiInstallPpi(Services, gPlatformPpis), EFI_SUCCESS);
    if (Case.TemporaryRamSupport) {
      ASSERT_EQ(PeiInstallPpi(Services, &gTemporaryRamSupportPpi), EFI_SUCCESS);
    }
    if (Case.CoreFvLocation) {
      ASSERT_EQ(PeiInstallPpi(Services, &gCoreFvLocationPpi), EFI_SUCCESS);
    }
    // A page taken before memory, named by a descriptor in the heap.
    ASSERT_EQ(PeiAllocatePages(Services, EfiBootServicesData, 1, &OldPage), EFI_SUCCESS);
    std::memset((void *)(uintptr_t)OldPage, kPageByte, EFI_PAGE_SIZE);
    // A volume copied into that page, as an inner volume is copied to align it, with its
    // record and its volume HOB.
    Bytes PagedVolume = Volume(VolumeSpec{});
    std::memcpy((void *)(uintptr_t)(OldPage + kPagedVolumeOffset), PagedVolume.data(),
                PagedVolume.size());
    auto *PagedHeader = (EFI_FIRMWARE_VOLUME_HEADER *)(uintptr_t)(OldPage + kPagedVolumeOffset);
    ASSERT_NE(AppendVolumeRecord(Private, PagedHeader, &mPeiFfs2FwVol.Fv, PagedHeader, 0), nullptr);
    auto *FvHob = (EFI_HOB_FIRMWARE_VOLUME *)InternalPeiCreateHob(EFI_HOB_TYPE_FV,
                                                                  sizeof(EFI_HOB_FIRMWARE_VOLUME));
    ASSERT_NE(FvHob, nullptr);
    *FvHob = {FvHob->Header, uintptr_t(PagedHeader), PagedVolume.size()};
    auto *HeapDescriptor =
        (EFI_PEI_PPI_DESCRIPTOR *)PeiAllocatePool(sizeof(EFI_PEI_PPI_DESCRIPTOR));
    ASSERT_NE(HeapDescriptor, nullptr);
    *HeapDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                       (EFI_GUID *)&kHeapPpiGuid, (VOID *)(uintptr_t)OldPage};
    ASSERT_EQ(PeiInstallPpi(Services, HeapDescriptor), EFI_SUCCESS);
    if (Case.ReplaceCpuIo) {
      Private->ServiceTable.CpuIo = &gPlatformCpuIo;
      Private->ServiceTable.PciCfg = &gPlatformPciCfg;
    }
    ASSERT_EQ(PeiInstallPeiMemory(Services, PermBase, PermanentSize), EFI_SUCCESS);
    // A page taken between the installation and the move comes from permanent memory already.
    ASSERT_EQ(PeiAllocatePages(Services, EfiBootServicesCode, 1, &LatePage), EFI_SUCCESS);
    ASSERT_EQ(LatePage, PermBase + PermanentSize - EFI_PAGE_SIZE);
    std::memset((void *)(uintptr_t)LatePage, kLatePageByte, EFI_PAGE_SIZE);
    // The old stack, with the instance and the hand-off record, and the old page.
    gSeen.Scrub[0] = {TempBase, kTempStackSize};
    gSeen.Scrub[1] = {uintptr_t(OldPage), EFI_PAGE_SIZE};
  }

  uintptr_t NewHeapBase() const {
    const MigrationCase &Case = GetParam();
    size_t Holes = Case.Gap + Case.Tail;
    return Case.TemporaryRamSupport ? TopOfNewStack : TopOfNewStack + ((Holes + 7) & ~size_t(7));
  }

  std::unique_ptr<uint8_t, AlignedFree> Temp, Permanent;
  std::vector<uint8_t> Idt;
  size_t TempSize = 0;
  uintptr_t TempBase = 0, PermBase = 0, TopOfNewStack = 0;
  UINT64 PermanentSize = 0, NewStackSize = 0;
  EFI_PHYSICAL_ADDRESS OldPage = 0, LatePage = 0;
  PEI_FOUNDATION_PRIVATE_DATA *Private = nullptr;
  EFI_SEC_PEI_HAND_OFF *SecCoreData = nullptr;
};

TEST_P(WholeMigration, MovesEverythingAndEntersTheFoundationAgain) {
  const MigrationCase &Case = GetParam();
  auto &Machine = vm::TheMachine();
  // The DXE loader returns, which the foundation asserts against and stops for.
  EXPECT_TRUE(StopsInDeadLoop([&] { SwitchToPermanentMemory(SecCoreData, Private); }));
  ASSERT_EQ(gSeen.DxeLoaderCalls, 1);
  EXPECT_EQ(gSeen.TemporaryRamDoneCalls, 1);
  EXPECT_TRUE(gSeen.MemoryDiscovered);

  if (Case.TemporaryRamSupport) {
    EXPECT_EQ(gSeen.Migrations, 1);
    EXPECT_EQ(gSeen.TemporaryMemoryBase, TempBase);
    EXPECT_EQ(gSeen.PermanentMemoryBase, TopOfNewStack - kTempStackSize);
    EXPECT_EQ(gSeen.CopySize, TempSize);
  } else {
    EXPECT_EQ(gSeen.Migrations, 0);
    // The foundation ran on the new stack, below its top.
    EXPECT_GE(gSeen.StackAddress, PermBase);
    EXPECT_LT(gSeen.StackAddress, TopOfNewStack);
    // The deepest word of the old stack lies at the same depth below the new top.
    UINT32 Deepest = 0;
    std::memcpy(&Deepest, (void *)(TopOfNewStack - kTempStackSize), sizeof(Deepest));
    EXPECT_EQ(Deepest, kDeepestStackWord);
    // The gap between stack and heap and the bytes above the heap are the holes; they were
    // copied one after the other from the new stack top.
    struct Hole {
      uintptr_t Base;
      size_t Size;
      uintptr_t Copy;
      uint8_t Byte;
    };
    const Hole Holes[3] = {
        {0, 0, 0, 0},
        {TempBase + kTempStackSize, Case.Gap, TopOfNewStack, kHoleByte},
        {TempBase + TempSize - Case.Tail, Case.Tail, TopOfNewStack + Case.Gap, kTailByte}};
    for (size_t Index = 0; Index < 3; Index++) {
      const PEI_RANGE &Range = Private->HoleRanges[Index];
      ASSERT_EQ(Range.Size, Holes[Index].Size) << "hole " << Index;
      if (Range.Size == 0) {
        continue;
      }
      EXPECT_EQ(Range.Base, Holes[Index].Base) << "hole " << Index;
      UINTN Moved = Range.OffsetPositive ? Range.Base + Range.Offset : Range.Base - Range.Offset;
      EXPECT_EQ(Moved, Holes[Index].Copy) << "hole " << Index;
      for (size_t Offset = 0; Offset < Range.Size; Offset++) {
        ASSERT_EQ(((uint8_t *)Holes[Index].Copy)[Offset], Holes[Index].Byte)
            << "hole " << Index << " byte " << Offset;
      }
    }
    // The IDT and the services pointer below it moved into boot-services-code pages.
    DESCRIPTOR_TABLE_REGISTER Idtr;
    ReadIdtr(&Idtr);
    UINT16 Limit = Idtr.Limit;
    UINTN Base = Idtr.Base;
    EXPECT_EQ(Limit, 256 * 16 - 1);
    EXPECT_GT(Base, PermBase);
    EXPECT_LT(Base, PermBase + PermanentSize);
    EXPECT_EQ(*(EFI_PEI_SERVICES ***)(Base - 8), gSeen.PeiServices);
  }

  // The heap, with the hand-off HOB at its bottom, lies at the new heap base.
  EXPECT_EQ(gSeen.HobList, NewHeapBase());
  auto *HandOff = (EFI_HOB_HANDOFF_INFO_TABLE *)gSeen.HobList;
  EXPECT_EQ(HandOff->BootMode, Case.BootMode);
  EXPECT_EQ(HandOff->EfiMemoryBottom, PermBase);
  EXPECT_EQ(HandOff->EfiMemoryTop, PermBase + PermanentSize);
  uintptr_t NewPage = LatePage - EFI_PAGE_SIZE;
  // The own copy takes two pages more for the IDT.
  EXPECT_EQ(HandOff->EfiFreeMemoryTop,
            NewPage - (Case.TemporaryRamSupport ? 0 : 2 * EFI_PAGE_SIZE));
  // The page taken before memory was copied below the top, and its HOB and the PPI that named
  // it followed.
  EXPECT_EQ(((uint8_t *)NewPage)[0], kPageByte);
  EXPECT_EQ(((uint8_t *)NewPage)[EFI_PAGE_SIZE - 1], kPageByte);
  EXPECT_EQ(((uint8_t *)LatePage)[0], kLatePageByte);
  bool PageHob = false;
  bool LatePageHob = false;
  bool StackHob = false;
  for (auto *Hob = (EFI_HOB_GENERIC_HEADER *)HandOff; Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST;
       Hob = (EFI_HOB_GENERIC_HEADER *)((uint8_t *)Hob + Hob->HobLength)) {
    if (Hob->HobType != EFI_HOB_TYPE_MEMORY_ALLOCATION) {
      continue;
    }
    auto &Descriptor = ((EFI_HOB_MEMORY_ALLOCATION *)Hob)->AllocDescriptor;
    EXPECT_NE(Descriptor.MemoryBaseAddress, OldPage)
        << "an allocation HOB still names temporary RAM";
    if (std::memcmp(&Descriptor.Name, &gEfiHobMemoryAllocStackGuid, sizeof(EFI_GUID)) == 0) {
      StackHob = Descriptor.MemoryBaseAddress == PermBase &&
                 Descriptor.MemoryLength == NewStackSize &&
                 Descriptor.MemoryType == EfiBootServicesData;
    } else if (Descriptor.MemoryBaseAddress == NewPage) {
      PageHob =
          Descriptor.MemoryLength == EFI_PAGE_SIZE && Descriptor.MemoryType == EfiBootServicesData;
    } else if (Descriptor.MemoryBaseAddress == LatePage) {
      LatePageHob =
          Descriptor.MemoryLength == EFI_PAGE_SIZE && Descriptor.MemoryType == EfiBootServicesCode;
    }
  }
  EXPECT_TRUE(StackHob);
  EXPECT_TRUE(PageHob);
  EXPECT_TRUE(LatePageHob);
  // The volume in the moved page is found, and described, where the page went.
  EXPECT_EQ(uintptr_t(gSeen.FirstVolume), NewPage + kPagedVolumeOffset);
  bool FvHob = false;
  for (auto *Hob = (EFI_HOB_GENERIC_HEADER *)HandOff; Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST;
       Hob = (EFI_HOB_GENERIC_HEADER *)((uint8_t *)Hob + Hob->HobLength)) {
    if (Hob->HobType == EFI_HOB_TYPE_FV) {
      FvHob = ((EFI_HOB_FIRMWARE_VOLUME *)Hob)->BaseAddress == NewPage + kPagedVolumeOffset;
    }
  }
  EXPECT_TRUE(FvHob);
  ASSERT_NE(gSeen.HeapDescriptor, nullptr);
  EXPECT_GE(uintptr_t(gSeen.HeapDescriptor), NewHeapBase());
  EXPECT_LT(uintptr_t(gSeen.HeapDescriptor), NewHeapBase() + kTempHeapSize);
  EXPECT_EQ(gSeen.HeapDescriptor->Guid, &kHeapPpiGuid);
  EXPECT_EQ(uintptr_t(gSeen.HeapPpi), NewPage);

  // The final entry's table: its own functions, and the CPU I/O and PCI configuration PPIs that
  // were in the table before.
  EXPECT_NE((void *)*gSeen.PeiServices, (void *)&Private->ServiceTable);
  EXPECT_EQ(gSeen.Table.CpuIo, Case.ReplaceCpuIo ? &gPlatformCpuIo : gPs.CpuIo);
  EXPECT_EQ(gSeen.Table.PciCfg, Case.ReplaceCpuIo ? &gPlatformPciCfg : gPs.PciCfg);
  EXPECT_EQ(gSeen.Table.InstallPpi, gPs.InstallPpi);
  EXPECT_EQ(gSeen.Table.AllocatePages, gPs.AllocatePages);

  const std::string &Log = Machine.Debug.Output();
  auto Distance = [](uintptr_t From, uintptr_t To) { return To >= From ? To - From : From - To; };
  UINT64 HeapOffset = Distance(TempBase + kTempStackSize + Case.Gap, NewHeapBase());
  UINT64 StackOffset = Distance(TempBase + kTempStackSize, TopOfNewStack);
  EXPECT_NE(Log.find(Format("Heap Offset = 0x%llX Stack Offset = 0x%llX", HeapOffset, StackOffset)),
            std::string::npos)
      << Log;
  EXPECT_NE(Log.find(Format("Stack Hob: BaseAddress=0x%llX Length=0x%llX", PermBase, NewStackSize)),
            std::string::npos);
  // The DXE loader's return is asserted once. On a normal boot a core volume location that no
  // record has is asserted too, and without one the copy of the foundation is looked for in the
  // first volume, which has none; an S3 resume never looks.
  bool LooksForCore = Case.CoreFvLocation && Case.BootMode != BOOT_ON_S3_RESUME;
  bool FindsNoCore = !Case.CoreFvLocation && Case.BootMode != BOOT_ON_S3_RESUME;
  size_t Returns = 1;
  bool StackTooLarge = NewStackSize < kTempStackSize;
  size_t Assertions =
      Returns + (LooksForCore ? 1 : 0) + (FindsNoCore ? 1 : 0) + (StackTooLarge ? 1 : 0);
  EXPECT_EQ(Count(Log, "): !EFI_ERROR (Status)\r\n"), FindsNoCore ? 1u : 0u) << Log;
  EXPECT_EQ(Count(Log, "ASSERT "), Assertions) << Log;
  EXPECT_EQ(Count(Log, "): ((BOOLEAN)(0==1))\r\n"), Returns) << Log;
  EXPECT_EQ(Count(Log, "): Index < PrivateData->FvCount\r\n"), LooksForCore ? 1u : 0u) << Log;
  EXPECT_EQ(Count(Log, "): NewStackSize >= SecCoreData->StackSize\r\n"), StackTooLarge ? 1u : 0u)
      << Log;
  EXPECT_EQ(Machine.Cpu.Breakpoints(), Assertions);
}

INSTANTIATE_TEST_SUITE_P(Migration, WholeMigration, testing::ValuesIn(kMigrationCases),
                         [](const testing::TestParamInfo<MigrationCase> &Info) {
                           return Info.param.Name;
                         });

}  // namespace
}  // namespace kest::test
