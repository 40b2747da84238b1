// Memory detection: RAM below and above 4 GB, the 64-bit PCI window and the address width, the
// permanent PEI memory, the RAM and MMIO resource HOBs and the boot processor's MTRRs.
#include "Pi/Hob.h"
#include "Uefi/BootServices.h"
#include "pei/cpu/mtrr/MtrrLib.h"
#include "pei/lib/HobLib.h"
#include "pei/lib/PcdLib.h"
#include "pei/lib/PeiServicesTablePointer.h"
#include "pei/platform/MemEncryptSev.h"
#include "pei/platform/Platform.h"
#include "support/base/cpu/IoPort.h"
#include "support/base/cpu/Processor.h"
#include "support/base/debug/AssertFalse.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Bits.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/NumberText.h"
#include "support/vm/FwCfg.h"
#include "support/vm/MemEncryptSev.h"

namespace {

// Sizes the guest's memory from CMOS and the fw_cfg e820 table, and turns the result into HOBs,
// PCDs, MTRR settings and fields of mPlatform. Those fields tie the steps together: the host
// bridge id must be known before low memory is sized, and the address width before
// PublishPeiMemory runs on a normal boot. PublishPeiMemory fills in the S3 reserve that
// InitializeRamRegions then protects. QemuUc32BaseInitialization has to come before
// QemuInitializeRam and, on the 82441 board, before MemMapInitialization. XenPublishRamRegions
// takes its RAM map from Xen's own table instead.
constexpr UINT32 kE820Ram = 1;
constexpr UINTN kE820EntrySize = 20;
// More entries than any hypervisor gives: the rest of a longer table is ignored.
constexpr UINTN kMaxE820Entries = 128;
// RAM the processor cannot address is no RAM: the end of its physical address space.
UINT64 AddressLimit() {
  // The highest extended leaf is asked for first because leaf 0x80000008, which holds the width in
  // its low byte, may not exist; 36 bits is then assumed.
  UINT32 MaxLeaf = 0;
  ReadCpuid(0x80000000, &MaxLeaf, nullptr, nullptr, nullptr);
  UINT32 PhysBits = 36;
  if (MaxLeaf >= 0x80000008) {
    UINT32 Eax = 0;
    ReadCpuid(0x80000008, &Eax, nullptr, nullptr, nullptr);
    PhysBits = Eax & 0xFF;
  }
  // The width is held between 36 and 46 bits, so the limit lies between 64 GB and 64 TB whatever
  // CPUID reports. A reported 40 gives 1 TB, while 52 is cut to 46.
  PhysBits = PhysBits < 36 ? 36 : PhysBits > 46 ? 46 : PhysBits;
  return 1ULL << PhysBits;
}

// This is the table's layout in memory, read byte for byte. Without packing, the compiler would
// pad the 20 bytes to 24 and each entry after the first would be read from the wrong place.
struct __attribute__((packed)) EFI_E820_ENTRY64 {
  UINT64 BaseAddr;
  UINT64 Length;
  UINT32 Type;
};
static_assert(sizeof(EFI_E820_ENTRY64) == kE820EntrySize);

// The index has to be written first: the data port returns whichever register was selected last.
UINT8 CmosRead8(UINT8 Index) {
  WriteIoPort8(0x70, Index);
  return ReadIoPort8(0x71);
}

// The RAM entries above 4 GB, cut to the mappable address space, without empty entries.
// Overlapping entries are joined so that no byte is described twice.
UINTN ReadHighE820Ram(FIRMWARE_CONFIG_ITEM Item, UINTN Count, UINT64 *Bases, UINT64 *Ends) {
  // Selecting the item starts its data at the beginning, and each read below continues where the
  // last one stopped. Every entry must therefore be read in full, even one that is then skipped.
  QemuFwCfgSelectItem(Item);
  UINT64 Limit = AddressLimit();
  UINTN Found = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_E820_ENTRY64 Entry;
    QemuFwCfgReadBytes(sizeof(Entry), &Entry);
    DEBUG((DEBUG_LEVEL_VERBOSE, "%a: Base=0x%Lx Length=0x%Lx Type=%u\n", "ScanOrAdd64BitE820Ram",
           Entry.BaseAddr, Entry.Length, Entry.Type));
    // An entry that starts below 4 GB is skipped whole; low RAM is sized from CMOS instead.
    if (Entry.Type != kE820Ram || Entry.BaseAddr < BASE_4GB || Entry.Length == 0) {
      continue;
    }
    // The length is compared with the room left, not added first, since the sum could wrap. For a
    // base at or past the limit that subtraction itself wraps, so the second test forces End to
    // Limit, and the check below then drops the entry.
    UINT64 End = Entry.Length > Limit - Entry.BaseAddr || Entry.BaseAddr >= Limit
                     ? Limit
                     : Entry.BaseAddr + Entry.Length;
    if (End <= Entry.BaseAddr) {
      DEBUG((DEBUG_LEVEL_WARNING, "%a: ignoring RAM at 0x%Lx beyond the address space\n",
             "ScanOrAdd64BitE820Ram", Entry.BaseAddr));
      continue;
    }
    if (End != Entry.BaseAddr + Entry.Length) {
      DEBUG((DEBUG_LEVEL_WARNING, "%a: RAM at 0x%Lx cut to end at 0x%Lx\n", "ScanOrAdd64BitE820Ram",
             Entry.BaseAddr, End));
    }
    // Insertion in base order, joining what overlaps or touches.
    UINT64 Base = Entry.BaseAddr;
    UINTN Slot = 0;
    // The strict comparison stops at a range that ends exactly at Base, so touching ranges are
    // joined too. With [4 GB, 5 GB) and [6 GB, 7 GB) stored, a new [5 GB, 6 GB) gives Slot 0 and
    // Last 2, and one range [4 GB, 7 GB) remains.
    while (Slot < Found && Ends[Slot] < Base) {
      Slot++;
    }
    UINTN Last = Slot;
    while (Last < Found && Bases[Last] <= End) {
      Base = Bases[Last] < Base ? Bases[Last] : Base;
      End = Ends[Last] > End ? Ends[Last] : End;
      Last++;
    }
    UINTN Removed = Last - Slot;
    if (Removed == 0) {
      // Nothing was joined, so the tail moves up one place, last element first to avoid
      // overwriting. The arrays cannot overflow while they hold at least Count elements, as each
      // entry read adds one range at most.
      for (UINTN Move = Found; Move > Slot; Move--) {
        Bases[Move] = Bases[Move - 1];
        Ends[Move] = Ends[Move - 1];
      }
      Found++;
    } else {
      // The joined ranges become one, so the tail moves down by Removed - 1 places. With one
      // joined range it is copied onto itself and Found stays the same.
      for (UINTN Move = Last; Move < Found; Move++) {
        Bases[Move - Removed + 1] = Bases[Move];
        Ends[Move - Removed + 1] = Ends[Move];
      }
      Found -= Removed - 1;
    }
    Bases[Slot] = Base;
    Ends[Slot] = End;
  }
  return Found;
}

// The S3 reserve is the whole PEI memory of a resume, so it holds what SEV-ES set-up takes there
// too: the page-table pool's aligned allocation, the GHCB and backup pages and the GDT's copy.
// Both boots size it alike, the one that reserves it and the one that runs in it. In 64 bits: a
// processor count from the hypervisor must not wrap it.
UINT64 S3ReservedMemorySize() {
  UINT64 Processors = mPlatform.MaxCpuCount;
  UINT64 Size = Processors * 0x8000 + 0x80000;
  if (MemEncryptSevEsIsEnabled()) {
    constexpr UINT64 kGdtPages = 1;
    // The three pages per processor match AmdSevSetup: two in the GHCB area and one backup page. A
    // change to the allocations there must be made here as well, or a resume runs short of memory.
    Size += (PAGE_TABLE_POOL_ALLOCATE_PAGES + 3 * Processors + kGdtPages) * EFI_PAGE_SIZE;
  }
  return Size;
}

}  // namespace

// The two CMOS bytes count 64 KB units above 16 MB: 0x07 and 0x00 give 0x7000000, plus 0x1000000
// makes 128 MB. The largest count passes 4 GB, so the sum is kept in 64 bits, and the limit is
// what makes the final cast lossless.
UINT32 GetLowMemorySize() {
  UINT64 Size = ((UINT64(CmosRead8(0x35)) << 8) + CmosRead8(0x34)) << 16;
  Size += 0x1000000;
  // The counter reaches past the PCI hole; no machine puts RAM there.
  UINT64 Limit = mPlatform.HostBridgeDevId == INTEL_Q35_MCH_DEVICE_ID ? 0xB0000000 : 0xE0000000;
  if (Size > Limit) {
    DEBUG((DEBUG_LEVEL_WARNING, "%a: CMOS gives 0x%Lx bytes below 4 GB; using 0x%Lx\n",
           "GetLowMemorySize", Size, Limit));
    Size = Limit;
  }
  return UINT32(Size);
}

// Three CMOS bytes form a 24-bit count of 64 KB units above 4 GB. A count of 0x4000 means 1 GB,
// and the largest falls just short of 1 TB.
UINT64 GetHighMemorySize() {
  UINT64 Size = (UINT64(CmosRead8(0x5D)) << 16) + (UINT64(CmosRead8(0x5C)) << 8) + CmosRead8(0x5B);
  return Size << 16;
}

// Works in two modes: with a pointer it only reports the highest RAM end, at least 4 GB, and with
// null it only adds HOBs. On an error *MaxAddress is left unwritten, so callers must check the
// status and fall back to the CMOS size. A table without high RAM is still a success.
[[nodiscard]] EFI_STATUS ScanOrAdd64BitE820Ram(UINT64 *MaxAddress) {
  FIRMWARE_CONFIG_ITEM Item;
  UINTN FwCfgSize;
  RETURN_STATUS Status = QemuFwCfgLookupFile("etc/e820", &Item, &FwCfgSize);
  if (RETURN_ERROR(Status)) {
    return Status;
  }
  if (FwCfgSize % kE820EntrySize != 0) {
    return EFI_PROTOCOL_ERROR;
  }
  if (MaxAddress != nullptr) {
    *MaxAddress = BASE_4GB;
  }
  UINTN Count = FwCfgSize / kE820EntrySize;
  // The count sets how much ReadHighE820Ram stores, so it must be cut to the size of the two
  // arrays before the call.
  if (Count > kMaxE820Entries) {
    DEBUG((DEBUG_LEVEL_WARNING, "%a: using the first %u of %u e820 entries\n",
           "ScanOrAdd64BitE820Ram", UINT32(kMaxE820Entries), UINT32(Count)));
    Count = kMaxE820Entries;
  }
  UINT64 Bases[kMaxE820Entries];
  UINT64 Ends[kMaxE820Entries];
  UINTN Found = ReadHighE820Ram(Item, Count, Bases, Ends);
  for (UINTN Index = 0; Index < Found; Index++) {
    if (MaxAddress != nullptr) {
      if (Ends[Index] > *MaxAddress) {
        *MaxAddress = Ends[Index];
        DEBUG(
            (DEBUG_LEVEL_VERBOSE, "%a: MaxAddress=0x%Lx\n", "ScanOrAdd64BitE820Ram", *MaxAddress));
      }
      continue;
    }
    // Rounding goes inwards so that a partly covered page is never reported as RAM: [0x100000800,
    // 0x100002800) becomes [0x100001000, 0x100002000). A range without a whole page yields no HOB.
    UINT64 Base = (Bases[Index] + 0xFFF) & ~0xFFFULL;
    UINT64 End = Ends[Index] & ~0xFFFULL;
    if (Base < End) {
      DEBUG((DEBUG_LEVEL_VERBOSE, "%a: AddMemoryRangeHob [0x%Lx, 0x%Lx)\n", "ScanOrAdd64BitE820Ram",
             Base, End));
      AddMemoryRangeHob(Base, End);
    }
  }
  return EFI_SUCCESS;
}

// The window's base: above FirstNonAddress on a 1 GB boundary, aligned to the largest power of
// two not above its size.
UINT64 Pci64WindowBase(UINT64 FirstNonAddress, UINT64 Pci64Size) {
  // Pci64Size must not be zero, which the callers ensure. With RAM ending at 5 GB and a 32 GB
  // window, the base moves from 5 GB up to 32 GB.
  UINT64 Alignment = GetPowerOfTwo64(Pci64Size);
  UINT64 Base = (FirstNonAddress + SIZE_1GB - 1) & ~(SIZE_1GB - 1);
  return (Base + Alignment - 1) & ~(Alignment - 1);
}

// The first address above RAM and the 64-bit PCI window, and from it the address width.
VOID AddressWidthInitialization() {
  UINT64 FirstNonAddress;
  if (RETURN_ERROR(ScanOrAdd64BitE820Ram(&FirstNonAddress))) {
    FirstNonAddress = BASE_4GB + GetHighMemorySize();
  }
  // The PCD's value is the default, and it stays in force whenever the fw_cfg override below is
  // absent or rejected.
  UINT64 Pci64Size = LibPcdGet64(PcdPciMmio64Size);
  if (QemuFwCfgPresent()) {
    CHAR8 Text[23];
    UINTN TextSize = sizeof(Text);
    RETURN_STATUS Status = QemuFwCfgReadFileString("opt/kest/X-PciMmio64Mb", &TextSize, Text);
    if (!RETURN_ERROR(Status)) {
      StripTrailingNewline(&TextSize, Text);
      const CHAR8 *End = nullptr;
      UINTN Value = 0;
      Status = AsciiStrDecimalToUintnS(Text, &End, &Value);
      // The text must hold at least one digit and nothing after the number. The size is capped at
      // 0x1000000 MB, which is 16 TB, and zero is accepted as a way to turn the window off.
      if (!RETURN_ERROR(Status) && End != Text && *End == '\0' && Value <= 0xFFFFFFFF &&
          Value <= 0x1000000) {
        Pci64Size = UINT64(Value) * SIZE_1MB;
      } else if (Status != RETURN_UNSUPPORTED) {
        Status = RETURN_INVALID_PARAMETER;
      }
    }
    // A missing file is the normal case and gives no warning.
    if (RETURN_ERROR(Status) && Status != RETURN_NOT_FOUND && Status != RETURN_UNSUPPORTED) {
      DEBUG((DEBUG_LEVEL_WARNING,
             "%a: ignoring malformed 64-bit PCI host aperture size from fw_cfg\n",
             "GetFirstNonAddress"));
    }
  }
  if (Pci64Size != 0) {
    FIRMWARE_CONFIG_ITEM Item;
    UINTN Size;
    if (!RETURN_ERROR(QemuFwCfgLookupFile("etc/reserved-memory-end", &Item, &Size)) && Size == 8) {
      UINT64 HotPlugMemoryEnd;
      QemuFwCfgSelectItem(Item);
      QemuFwCfgReadBytes(sizeof(HotPlugMemoryEnd), &HotPlugMemoryEnd);
      DEBUG((DEBUG_LEVEL_VERBOSE, "%a: HotPlugMemoryEnd=0x%Lx\n", "GetFirstNonAddress",
             HotPlugMemoryEnd));
      // An end below RAM or past the mappable space describes no hot-plug area.
      if (HotPlugMemoryEnd >= FirstNonAddress && HotPlugMemoryEnd <= AddressLimit()) {
        // Moving the end of RAM up to the end of the hot-plug area places the window above memory
        // that may be added later.
        FirstNonAddress = HotPlugMemoryEnd;
      } else {
        DEBUG((DEBUG_LEVEL_WARNING, "%a: ignoring reserved-memory-end 0x%Lx\n",
               "GetFirstNonAddress", HotPlugMemoryEnd));
      }
    }
    Pci64Size = (Pci64Size + SIZE_1GB - 1) & ~(SIZE_1GB - 1);
    UINT64 Pci64Base = Pci64WindowBase(FirstNonAddress, Pci64Size);
    // A window past the processor's address width cannot be reached (RAM there is cut too): it
    // shrinks, from the largest power of two not above it, until it fits, or goes.
    UINT64 Limit = AddressLimit();
    if (Pci64Base + Pci64Size > Limit) {
      UINT64 Asked = Pci64Size;
      Pci64Size = GetPowerOfTwo64(Pci64Size);
      Pci64Base = Pci64WindowBase(FirstNonAddress, Pci64Size);
      // Halving the size also halves the alignment, so the base can drop as well. With RAM up to
      // 33 GB and a 64 GB limit, a 32 GB window would start at 64 GB; at 16 GB it starts at 48 GB
      // and ends exactly at the limit.
      while (Pci64Size > SIZE_1GB && Pci64Base + Pci64Size > Limit) {
        Pci64Size /= 2;
        Pci64Base = Pci64WindowBase(FirstNonAddress, Pci64Size);
      }
      if (Pci64Base + Pci64Size > Limit) {
        Pci64Size = 0;
      }
      DEBUG((DEBUG_LEVEL_WARNING,
             "%a: a 0x%Lx-byte 64-bit PCI window does not fit below the address limit 0x%Lx: "
             "0x%Lx bytes\n",
             "GetFirstNonAddress", Asked, Limit, Pci64Size));
    }
  }
  if (Pci64Size == 0) {
    // A resume leaves the window PCDs unwritten but still works out the address width.
    if (mPlatform.BootMode != BOOT_ON_S3_RESUME) {
      DEBUG((DEBUG_LEVEL_INFO, "%a: disabling 64-bit PCI host aperture\n", "GetFirstNonAddress"));
      PlatformSet64(PcdPciMmio64Size, 0);
    }
  } else {
    UINT64 Pci64Base = Pci64WindowBase(FirstNonAddress, Pci64Size);
    if (mPlatform.BootMode != BOOT_ON_S3_RESUME) {
      PlatformSet64(PcdPciMmio64Base, Pci64Base);
      PlatformSet64(PcdPciMmio64Size, Pci64Size);
      DEBUG((DEBUG_LEVEL_INFO, "%a: Pci64Base=0x%Lx Pci64Size=0x%Lx\n", "GetFirstNonAddress",
             Pci64Base, Pci64Size));
    }
    FirstNonAddress = Pci64Base + Pci64Size;
  }
  // The width is the base-two logarithm rounded up. An end of exactly 64 GB needs 36 bits, because
  // the last address lies below it, while 80 GB has highest bit 36 as well and needs 37.
  INTN Highest = HighestSetBit64(FirstNonAddress);
  UINT8 Width = UINT8(Highest);
  if (GetPowerOfTwo64(FirstNonAddress) != FirstNonAddress) {
    Width++;
  }
  if (Width < 36) {
    Width = 36;
  }
  ASSERT(Width <= 48);
  mPlatform.PhysMemAddressWidth = Width;
}

VOID PublishPeiMemory() {
  UINT64 LowerMemorySize = GetLowMemorySize();
  UINT64 Reserved = mPlatform.S3Supported ? S3ReservedMemorySize() : 0;
  // The first comparison guards the subtraction in the second, which would wrap if the reserve
  // were larger than low RAM.
  if (LowerMemorySize <= Reserved || LowerMemorySize - Reserved <= PEI_MEMORY_FLOOR) {
    DEBUG((
        DEBUG_LEVEL_ERROR,
        "%a: 0x%Lx bytes of RAM below 4 GB: this firmware needs more than 0x%Lx, and 0x%Lx for S3\n",
        "PublishPeiMemory", LowerMemorySize, PEI_MEMORY_FLOOR, Reserved));
    SpinForever();
  }
  // The reserve is taken from the top of low RAM: 128 MB with a reserve of 0xA0000 puts its base
  // at 0x7F60000. Both values fit 32 bits because low RAM ends below 4 GB.
  if (mPlatform.S3Supported) {
    mPlatform.S3AcpiReservedMemorySize = UINT32(Reserved);
    mPlatform.S3AcpiReservedMemoryBase = UINT32(LowerMemorySize - Reserved);
    LowerMemorySize = mPlatform.S3AcpiReservedMemoryBase;
  }
  UINT64 MemoryBase;
  UINT64 MemorySize;
  // A resume may use only the reserve, since the operating system's data fills the rest of RAM.
  // The reserve must work out at the same place as on the boot that protected it.
  if (mPlatform.BootMode == BOOT_ON_S3_RESUME) {
    MemoryBase = mPlatform.S3AcpiReservedMemoryBase;
    MemorySize = mPlatform.S3AcpiReservedMemorySize;
  } else {
    UINT32 Width = mPlatform.PhysMemAddressWidth;
    UINT32 Pml4Entries = 1;
    UINT32 PdpEntries;
    if (Width <= 39) {
      PdpEntries = 1U << (Width - 30);
      ASSERT(PdpEntries <= 0x200);
    } else {
      Pml4Entries = 1U << (Width - 39);
      ASSERT(Pml4Entries <= 0x200);
      PdpEntries = 512;
    }
    // Counts the page-table pages for an identity map with 2 MB pages: one directory per GB, one
    // pointer table per 512 GB and one top-level page. Width 36 gives 1 * (64 + 1) + 1 = 66 pages,
    // and width 40 gives 2 * 513 + 1 = 1027. The cap adds 64 MB for everything else.
    UINT32 TotalPages = Pml4Entries * (PdpEntries + 1) + 1;
    ASSERT(TotalPages <= 0x40201);
    UINT64 PeiMemoryCap = UINT64(TotalPages) * 0x1000 + 0x4000000;
    DEBUG((DEBUG_LEVEL_INFO, "%a: mPhysMemAddressWidth=%d PeiMemoryCap=%u KB\n", "PublishPeiMemory",
           Width, UINT32(PeiMemoryCap >> 10)));
    MemoryBase = PEI_MEMORY_FLOOR;
    MemorySize = LowerMemorySize - MemoryBase;
    // When there is more RAM than the cap, the block is taken from the top end, directly below the
    // S3 reserve if there is one.
    if (MemorySize > PeiMemoryCap) {
      MemoryBase = LowerMemorySize - PeiMemoryCap;
      MemorySize = PeiMemoryCap;
    }
  }
  ASSERT(MemorySize > 0);
  CONST EFI_PEI_SERVICES **PeiServices = GetPeiServicesTablePointer();
  EFI_STATUS Status = (*PeiServices)->InstallPeiMemory(PeiServices, MemoryBase, MemorySize);
  ASSERT_EFI_ERROR(Status);
}

VOID QemuUc32BaseInitialization() {
  if (mPlatform.HostBridgeDevId == INTEL_Q35_MCH_DEVICE_ID) {
    mPlatform.QemuUc32Base = 0xB0000000;
    return;
  }
  ASSERT(mPlatform.HostBridgeDevId == INTEL_82441_DEVICE_ID);
  UINT32 LowerMemorySize = GetLowMemorySize();
  // The uncacheable area is a single power of two ending at 4 GB, so one variable MTRR can cover
  // it. With RAM up to 0xB0000000, 0x50000000 bytes remain, the size becomes 0x40000000 and the
  // base 0xC0000000. The negation in 32 bits yields 4 GB minus the RAM size.
  UINT32 Uc32Size = UINT32(GetPowerOfTwo64(UINT32(0 - LowerMemorySize)));
  mPlatform.QemuUc32Base = UINT32(BASE_4GB - Uc32Size);
  ASSERT(mPlatform.QemuUc32Base >= 0x80000000);
  if (mPlatform.QemuUc32Base != LowerMemorySize) {
    DEBUG((DEBUG_LEVEL_VERBOSE,
           "%a: rounded UC32 base from 0x%x up to 0x%x, for an UC32 size of 0x%x\n",
           "QemuUc32BaseInitialization", LowerMemorySize, mPlatform.QemuUc32Base, Uc32Size));
  }
}

VOID QemuInitializeRam() {
  DEBUG((DEBUG_LEVEL_INFO, "%a called\n", "QemuInitializeRam"));
  UINT64 LowerMemorySize = GetLowMemorySize();
  UINT64 UpperMemorySize = GetHighMemorySize();
  AddMemoryRangeHob(0, 0xA0000);
  if (mPlatform.BootMode != BOOT_ON_S3_RESUME) {
    AddMemoryBaseSizeHob(SIZE_1MB, LowerMemorySize - SIZE_1MB);
    // The CMOS size is used only if the e820 table cannot be read; using both would describe the
    // same RAM twice.
    if (RETURN_ERROR(ScanOrAdd64BitE820Ram(nullptr)) && UpperMemorySize != 0) {
      AddMemoryBaseSizeHob(BASE_4GB, UpperMemorySize);
    }
  }
  if (!IsMtrrSupported()) {
    return;
  }
  MTRR_SNAPSHOT MtrrSettings;
  ReadAllMtrrs(&MtrrSettings);
  // The code below expects MTRRs as they are after reset: disabled, fixed ranges off and default
  // type uncacheable.
  ASSERT((MtrrSettings.MtrrDefType & 0x00000800) == 0);
  ASSERT((MtrrSettings.MtrrDefType & 0x00000400) == 0);
  ASSERT((MtrrSettings.MtrrDefType & 0xFF) == 0);
  // Each byte of a fixed MTRR sets the type of one sub-range, and 06 is write-back.
  for (UINT64 &Fixed : MtrrSettings.Fixed.Mtrr) {
    Fixed = 0x0606060606060606ULL;
  }
  for (MTRR_VARIABLE_SETTING &Variable : MtrrSettings.Variables.Mtrr) {
    Variable.Base = 0;
    Variable.Mask = 0;
  }
  // Enables the MTRRs and the fixed ranges with write-back as the default type. Only the
  // exceptions then need ranges of their own, and they are set after this write because it
  // replaces the whole MTRR state.
  MtrrSettings.MtrrDefType |= 0xC06;
  WriteAllMtrrs(&MtrrSettings);
  RETURN_STATUS Status =
      MtrrSetRangeAttribute(nullptr, 0xA0000, 0x100000 - 0xA0000, CacheUncacheable);
  ASSERT_RETURN_ERROR(Status);
  Status = MtrrSetRangeAttribute(nullptr, mPlatform.QemuUc32Base, BASE_4GB - mPlatform.QemuUc32Base,
                                 CacheUncacheable);
  ASSERT_RETURN_ERROR(Status);
}

VOID XenPublishRamRegions() {
  DEBUG((DEBUG_LEVEL_INFO, "Using memory map provided by Xen\n"));
  const CHAR8 *Signature = (const CHAR8 *)UINTN(0x1000);
  const CHAR8 Expected[] = "XenHVMKEST";
  // Only the ten characters are compared, without a terminator. On a mismatch the table address
  // and count below cannot be relied on, so no RAM is published.
  for (UINTN Index = 0; Index < 10; Index++) {
    if (Signature[Index] != Expected[Index]) {
      ASSERT_EFI_ERROR(EFI_NOT_FOUND);
      return;
    }
  }
  UINT64 E820 = *(const UINT64 *)UINTN(0x101C);
  UINT32 Count = *(const UINT32 *)UINTN(0x1024);
  ASSERT(E820 < 0xFFFFFFFFFFFFFFFFULL);
  auto *Entries = (const EFI_E820_ENTRY64 *)UINTN(E820);
  for (UINT32 Index = 0; Index < Count; Index++) {
    EFI_E820_ENTRY64 Entry = Entries[Index];
    if (Entry.Type != kE820Ram || Entry.Length == 0) {
      continue;
    }
    // Entries are taken as they stand, neither joined nor cut to pages, and each one gets both a
    // HOB and a write-back range.
    AddMemoryBaseSizeHob(Entry.BaseAddr, Entry.Length);
    RETURN_STATUS Status =
        MtrrSetRangeAttribute(nullptr, Entry.BaseAddr, Entry.Length, CacheWriteBack);
    ASSERT_RETURN_ERROR(Status);
  }
}

// The early-memory areas that must survive into the operating system.
VOID InitializeRamRegions() {
  BOOLEAN Resume = mPlatform.BootMode == BOOT_ON_S3_RESUME;
  BOOLEAN SevEs = MemEncryptSevEsIsEnabled();
  // A later resume runs in these areas again, so the normal boot marks them as ACPI NVS, which the
  // operating system must preserve.
  if (mPlatform.S3Supported && !Resume) {
    BuildMemoryAllocationHob(mPlatform.S3AcpiReservedMemoryBase, mPlatform.S3AcpiReservedMemorySize,
                             EfiACPIMemoryNVS);
    BuildMemoryAllocationHob(0x810000, 0x10000, EfiACPIMemoryNVS);
    BuildMemoryAllocationHob(0x807000, 0x1000, EfiACPIMemoryNVS);
    BuildMemoryAllocationHob(0x800000, 0x6000, EfiACPIMemoryNVS);
    if (SevEs) {
      BuildMemoryAllocationHob(0x808000, 0x1000, EfiACPIMemoryNVS);
      BuildMemoryAllocationHob(0x809000, 0x2000, EfiACPIMemoryNVS);
      BuildMemoryAllocationHob(0x80C000, 0x1000, EfiACPIMemoryNVS);
    }
  }
  // Returning here keeps the page at 0x806000 from being cleared, so a resume finds what the
  // earlier boot left in it.
  if (Resume) {
    return;
  }
  // Without S3 nothing needs these pages after boot, so the operating system may reclaim them.
  UINT32 Type = mPlatform.S3Supported ? EfiACPIMemoryNVS : EfiBootServicesData;
  ZeroMem((VOID *)UINTN(0x806000), 0x1000);
  BuildMemoryAllocationHob(0x806000, 0x1000, Type);
  if (SevEs) {
    BuildMemoryAllocationHob(0x80B000, 0x1000, Type);
  }
  // The PCI express area's allocation HOB comes with its resource HOB in MemMapInitialization:
  // one HOB for one range.
}

VOID MemMapInitialization() {
  AddIoMemoryBaseSizeHob(0xA0000, 0x60000);
  // Both layouts run to the end of the 64 KB port space: 0xC000 + 0x4000 and, on Q35, 0x6000 +
  // 0xA000.
  UINT64 PciIoBase = 0xC000;
  UINT64 PciIoSize = 0x4000;
  if (!mPlatform.XenDetected) {
    UINT32 TopOfLowRam = GetLowMemorySize();
    UINT32 PciBase;
    BOOLEAN Q35 = mPlatform.HostBridgeDevId == INTEL_Q35_MCH_DEVICE_ID;
    if (Q35) {
      PciBase = 0xC0000000;
      ASSERT(TopOfLowRam <= 0xB0000000);
      PciIoBase = 0x6000;
      PciIoSize = 0xA000;
    } else {
      PciBase = mPlatform.QemuUc32Base;
      ASSERT(TopOfLowRam <= mPlatform.QemuUc32Base);
    }
    // The 32-bit window always ends at 0xFC000000, below the fixed device ranges added next. A
    // base of 0x80000000 gives 0x7C000000 bytes, and the Q35 base gives 0x3C000000.
    UINT32 PciSize = 0xFC000000 - PciBase;
    AddIoMemoryBaseSizeHob(PciBase, PciSize);
    PlatformSet64(PcdPciMmio32Base, PciBase);
    PlatformSet64(PcdPciMmio32Size, PciSize);
    AddIoMemoryBaseSizeHob(0xFEC00000, 0x1000);
    AddIoMemoryBaseSizeHob(0xFED00000, 0x400);
    if (Q35) {
      AddIoMemoryBaseSizeHob(0xFED1C000, 0x4000);
      // This range fills the gap between the highest RAM end allowed on Q35 and the PCI window at
      // 0xC0000000. The allocation HOB must cover the same range as the resource HOB so that
      // nothing else is placed there.
      AddReservedMemoryBaseSizeHob(0xB0000000, 0x10000000);
      BuildMemoryAllocationHob(0xB0000000, 0x10000000, EfiReservedMemoryType);
    }
    AddIoMemoryBaseSizeHob(0xFEE00000, 0x100000);
  }
  PeiBuildResourceDescriptorHob(2, 3, PciIoBase, PciIoSize);
  PlatformSet64(PcdPciIoBase, PciIoBase);
  PlatformSet64(PcdPciIoSize, PciIoSize);
}
