// VmPlatformInit's start-up sequence: fw_cfg, CMOS, Xen, S3 and the boot mode, processor counts,
// memory, the firmware volumes, the memory map, SEV, the CPU HOB and the chipset.
#include "pei/platform/Platform.h"

#include "Pi/FirmwareVolume.h"
#include "Pi/Hob.h"
#include "Ppi/FirmwareVolumeInfo.h"
#include "Ppi/MpServices.h"
#include "Uefi/BootServices.h"
#include "pei/lib/HobLib.h"
#include "pei/lib/MemoryAllocationLib.h"
#include "pei/lib/PcdLib.h"
#include "pei/lib/PeiServicesLib.h"
#include "pei/lib/PeiServicesTablePointer.h"
#include "support/base/cpu/Cache.h"
#include "support/base/cpu/Interrupts.h"
#include "support/base/cpu/IoPort.h"
#include "support/base/cpu/PciConfig.h"
#include "support/base/cpu/Processor.h"
#include "support/base/debug/AssertFalse.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Guid.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/String.h"
#include "support/vm/EarlyMemory.h"
#include "support/vm/FwCfg.h"
#include "support/vm/MemEncryptSev.h"

// Discovers what the virtual machine offers and hands it to later phases as HOBs, configuration
// tokens and PPIs. The entry point at the end runs the steps in a fixed order, and they pass
// results through this one state object: S3 support decides whether a wake counts as a resume, and
// the host bridge ID selects the CPU hotplug ports and the chipset registers. A resume skips the
// variable store, the firmware volumes and the memory map. Work for all processors cannot run yet,
// so it is registered as callbacks that fire when the MP services PPI appears.
PLATFORM_STATE mPlatform;

namespace {

constexpr UINT32 kFeatureControlMsr = 0x3A;
// IA32_FEATURE_CONTROL bits a hypervisor may ask for: lock, VMX in and outside SMX, the SENTER
// enables, SGX launch control and enable, LMCE. Any other bit makes WRMSR fault.
constexpr UINT64 kFeatureControlBits =
    0x1 | 0x2 | 0x4 | 0x7F00 | 0x8000 | 0x20000 | 0x40000 | 0x100000;

// The payload of the Xen information HOB. Its reader sees raw bytes, so the layout must hold: 8 +
// 2 + 2 + 12 = 24.
struct XEN_INFO {
  UINT64 HyperPages;
  UINT16 VersionMajor;
  UINT16 VersionMinor;
  UINT8 Reserved[12];
};
static_assert(sizeof(XEN_INFO) == 24);

// Pairs of memory type and page count, closed by the EfiMaxMemoryType entry. Six entries of 8
// bytes make the 48 checked below.
constexpr EFI_MEMORY_TYPE_INFORMATION kDefaultMemoryTypeInformation[] = {
    {EfiACPIMemoryNVS, 0x80},        {EfiACPIReclaimMemory, 0x10},    {EfiReservedMemoryType, 0x80},
    {EfiRuntimeServicesCode, 0x100}, {EfiRuntimeServicesData, 0x100}, {EfiMaxMemoryType, 0}};
static_assert(sizeof(kDefaultMemoryTypeInformation) == 48);

// A PPI without an interface: its presence alone tells others that the boot mode is settled.
EFI_PEI_PPI_DESCRIPTOR mPpiBootMode = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID *)&gEfiPeiMasterBootModePpiGuid, nullptr};

// Port 0x70 selects the cell and port 0x71 transfers it, so nothing may select another cell
// between the two accesses.
UINT8 CmosRead8(UINT8 Index) {
  WriteIoPort8(0x70, Index);
  return ReadIoPort8(0x71);
}

VOID CmosWrite8(UINT8 Index, UINT8 Value) {
  WriteIoPort8(0x70, Index);
  WriteIoPort8(0x71, Value);
}

VOID DebugDumpCmos() {
  // Leaves early when nothing would be printed, which spares 128 pairs of port accesses.
  if (!IsDebugLogOn()) {
    return;
  }
  DEBUG((DEBUG_LEVEL_INFO, "CMOS:\n"));
  for (UINT32 Index = 0; Index < 0x80; Index++) {
    if (Index % 16 == 0) {
      DEBUG((DEBUG_LEVEL_INFO, "%02x:", Index));
    }
    DEBUG((DEBUG_LEVEL_INFO, " %02x", CmosRead8(UINT8(Index))));
    if (Index % 16 == 15) {
      DEBUG((DEBUG_LEVEL_INFO, "\n"));
    }
  }
}

BOOLEAN XenDetect() {
  // The leaf base doubles as the cached answer; zero means that Xen has not been found.
  if (mPlatform.XenCpuidBase != 0) {
    return TRUE;
  }
  // Hypervisor leaves may start at any multiple of 0x100 here, because another interface can
  // occupy the first block. The search tries 256 bases and compares the twelve signature bytes in
  // EBX, ECX and EDX.
  for (UINT32 Base = 0x40000000; Base < 0x40010000; Base += 0x100) {
    UINT32 Signature[3];
    ReadCpuid(Base, nullptr, &Signature[0], &Signature[1], &Signature[2]);
    if (CompareMem(Signature, "XenVMMXenVMM", 12) == 0) {
      mPlatform.XenCpuidBase = Base;
      return TRUE;
    }
  }
  return FALSE;
}

VOID S3Verification() {
  FIRMWARE_CONFIG_ITEM Item;
  UINTN Size;
  // A missing file or one of another size leaves S3Supported false, and BootModeInitialization
  // then turns a wake into a normal boot.
  if (RETURN_ERROR(QemuFwCfgLookupFile("etc/system-states", &Item, &Size)) || Size != 6) {
    return;
  }
  UINT8 States[6];
  QemuFwCfgSelectItem(Item);
  QemuFwCfgReadBytes(sizeof(States), States);
  // The byte at index 3 describes S3, and its top bit says that the state is available.
  if ((States[3] & 0x80) != 0) {
    DEBUG((DEBUG_LEVEL_INFO, "S3 support was detected on QEMU\n"));
    mPlatform.S3Supported = TRUE;
    PlatformSetBool(PcdAcpiS3Enable, TRUE);
  }
}

VOID BootModeInitialization() {
  if (CmosRead8(0xF) == 0xFE) {
    // A resume runs in the S3 reserve, which only a machine that offers S3 has: without it the
    // wake is a normal boot.
    if (mPlatform.S3Supported) {
      mPlatform.BootMode = BOOT_ON_S3_RESUME;
    } else {
      DEBUG((DEBUG_LEVEL_WARNING, "%a: a wake from S3 on a machine without S3: a normal boot\n",
             "BootModeInitialization"));
    }
  }
  // The wake code is cleared once it has been read; otherwise the next plain reset would look like
  // another wake.
  CmosWrite8(0xF, 0);
  CONST EFI_PEI_SERVICES **PeiServices = GetPeiServicesTablePointer();
  EFI_STATUS Status = (*PeiServices)->SetBootMode(PeiServices, mPlatform.BootMode);
  ASSERT_EFI_ERROR(Status);
  // The PPI follows SetBootMode, so whoever waits for it finds the final mode.
  Status = PeiServicesInstallPpi(&mPpiBootMode);
  ASSERT_EFI_ERROR(Status);
}

VOID MaxCpuCountInitialization() {
  // Counts past the configured maximum are the hypervisor's error; the processor records
  // downstream are sized by that maximum.
  UINT32 Limit = LibPcdGet32(PcdCpuMaxLogicalProcessorNumber);
  UINT16 BootCpuCount = 0;
  QemuFwCfgSelectItem(5);
  QemuFwCfgReadBytes(sizeof(BootCpuCount), &BootCpuCount);
  UINT32 BootCount = BootCpuCount;
  if (BootCount > Limit) {
    DEBUG((DEBUG_LEVEL_WARNING, "%a: boot CPU count %u above the maximum %u\n",
           "MaxCpuCountInitialization", BootCount, Limit));
    BootCount = Limit;
  }
  // Without a boot count the configured maximum stands, and the zero is published as the boot
  // count to mark it as unknown.
  if (BootCount == 0) {
    DEBUG((DEBUG_LEVEL_WARNING, "%a: boot CPU count unavailable\n", "MaxCpuCountInitialization"));
    mPlatform.MaxCpuCount = Limit;
  } else {
    // The hotplug register block sits at a different port on Q35 than on the other host bridge.
    UINT16 Block = mPlatform.HostBridgeDevId == INTEL_Q35_MCH_DEVICE_ID ? 0xCD8 : 0xAF00;
    WriteIoPort32(Block, 0);
    WriteIoPort8(UINT16(Block + 5), 0);
    UINT32 CmdData2 = ReadIoPort32(Block);
    DEBUG((DEBUG_LEVEL_VERBOSE, "%a: CmdData2=0x%x\n", "MaxCpuCountInitialization", CmdData2));
    // Anything but zero means that the register block does not answer as expected. Possible
    // processors cannot be counted then, so the boot count serves as the maximum too.
    if (CmdData2 != 0) {
      DEBUG((DEBUG_LEVEL_WARNING, "%a: modern CPU hotplug interface unavailable\n",
             "MaxCpuCountInitialization"));
      mPlatform.MaxCpuCount = BootCount;
    } else {
      UINT32 Present = 0;
      UINT32 Possible = 0;
      WriteIoPort32(Block, 0);
      // Selects processor after processor and reads the selection back; zero means that the index
      // does not exist. With four possible processors, 1, 2 and 3 read back as written, 4 reads as
      // 0, and Possible ends at 4. The limit ends the loop on larger machines.
      while (Possible < Limit) {
        Present += ReadIoPort8(UINT16(Block + 4)) & 1;
        Possible++;
        WriteIoPort32(Block, Possible);
        UINT32 Selected = ReadIoPort32(UINT16(Block + 8));
        if (Selected == 0) {
          break;
        }
        ASSERT(Selected == Possible || Selected == 0);
        if (Selected != Possible) {
          break;
        }
      }
      mPlatform.MaxCpuCount = Possible;
      // The processors found present outrank the fw_cfg count, which can be stale after a reset.
      if (BootCount != Present) {
        DEBUG((DEBUG_LEVEL_WARNING, "%a: QEMU v2.7 reset bug: BootCpuCount=%d Present=%u\n",
               "MaxCpuCountInitialization", BootCount, Present));
        BootCount = Present;
      }
    }
  }
  DEBUG((DEBUG_LEVEL_INFO, "%a: BootCpuCount=%d mMaxCpuCount=%u\n", "MaxCpuCountInitialization",
         BootCount, mPlatform.MaxCpuCount));
  // Holds on each path: the boot count is zero, equals the maximum, or counts a subset of the
  // possible processors.
  ASSERT(BootCount <= mPlatform.MaxCpuCount);
  PlatformSet32(PcdCpuBootLogicalProcessorNumber, BootCount);
  PlatformSet32(PcdCpuMaxLogicalProcessorNumber, mPlatform.MaxCpuCount);
}

VOID InitializeXen() {
  DEBUG((DEBUG_LEVEL_INFO, "Xen was detected\n"));
  if (mPlatform.XenCpuidBase != 0) {
    UINT32 Pages;
    UINT32 Msr;
    // Leaf base + 2 gives the number of hypercall pages in EAX and the MSR that installs them in
    // EBX.
    ReadCpuid(mPlatform.XenCpuidBase + 2, &Pages, &Msr, nullptr, nullptr);
    auto *HyperPages = (UINT8 *)InternalPeiAllocatePages(EfiBootServicesData, Pages);
    if (HyperPages != nullptr) {
      for (UINT32 Index = 0; Index < Pages; Index++) {
        // The page address is 4 KB aligned, so its low bits are free to carry the page index. With
        // pages at 0x7F000000, the second write is 0x7F001001.
        WriteMsr64(Msr, UINT64(UINTN(HyperPages)) + UINT64(Index) * 4096 + Index);
      }
      UINT32 Version;
      // The major version is in the high half and the minor in the low half: 0x00040011 is 4.17.
      ReadCpuid(mPlatform.XenCpuidBase + 1, &Version, nullptr, nullptr, nullptr);
      DEBUG((DEBUG_LEVEL_ERROR, "Detected Xen version %d.%d\n", Version >> 16, Version & 0xFFFF));
      XEN_INFO Info = {};
      Info.HyperPages = UINTN(HyperPages);
      Info.VersionMajor = UINT16(Version >> 16);
      Info.VersionMinor = UINT16(Version);
      PeiBuildGuidDataHob(&gEfiXenInfoGuid, &Info, sizeof(Info));
    }
  }
  AddReservedMemoryBaseSizeHob(0xFC000000, 0x1000000);
  PlatformSetBool(PcdPciDisableBusEnumeration, TRUE);
}

VOID ReserveEmuVariableNvStore() {
  // 0x84 pages of 4 KB are the 528 kB in the log line. The runtime type keeps the store allocated
  // after the operating system has started.
  VOID *Store = InternalPeiAllocatePages(EfiRuntimeServicesData, 0x84);
  DEBUG((DEBUG_LEVEL_INFO, "Reserved variable store memory: 0x%lX; size: %dkb\n",
         UINT64(UINTN(Store)), 528));
  PlatformSet64(PcdEmuVariableNvStoreReserved, UINTN(Store));
}

VOID PeiFvInitialization() {
  DEBUG((DEBUG_LEVEL_INFO, "Platform PEI Firmware Volume Initialization\n"));
  // With S3 the volume's memory is typed as ACPI NVS, which the operating system must preserve, so
  // it is still there on a resume. Without S3 it can be reclaimed after boot.
  BuildMemoryAllocationHob(PEI_FV_BASE, PEI_FV_SIZE,
                           mPlatform.S3Supported ? EfiACPIMemoryNVS : EfiBootServicesData);
  // Offset 0x2C of the volume header holds the attributes. Bit 31 marks weak alignment; otherwise
  // bits 16 to 20 hold the power of two. A field of 4 asks for 16 bytes, while a field of 2 gives
  // 4 and is raised to the minimum of 8.
  UINT32 Attributes = *(volatile UINT32 *)UINTN(DXE_FV_BASE + 0x2C);
  UINT64 Alignment = 8;
  if ((Attributes & 0x80000000) == 0) {
    Alignment = 1ULL << ((Attributes >> 16) & 0x1F);
    Alignment = Alignment < 8 ? 8 : Alignment;
  }
  if (DXE_FV_BASE % Alignment != 0) {
    DEBUG((DEBUG_LEVEL_ERROR,
           "Unaligned FvImage found at 0x%lx:0x%lx, the required alignment is 0x%x\n", DXE_FV_BASE,
           DXE_FV_SIZE, UINT32(Alignment)));
    ASSERT_FALSE();
  } else {
    BuildFvHob(DXE_FV_BASE, DXE_FV_SIZE);
  }
  BuildMemoryAllocationHob(DXE_FV_BASE, DXE_FV_SIZE, EfiBootServicesData);
  // The PPI and its descriptor come from the pool, not the stack, because the PPI database keeps
  // pointers to them after this function returns.
  auto *FvInfoPpi = (EFI_PEI_FIRMWARE_VOLUME_INFO_PPI *)PeiAllocateZeroPool(
      sizeof(EFI_PEI_FIRMWARE_VOLUME_INFO_PPI));
  // clang-format off
  ASSERT(FvInfoPpi != ((void *) 0));
  // clang-format on
  auto *FvInfoPpiDescriptor =
      (EFI_PEI_PPI_DESCRIPTOR *)PeiAllocateZeroPool(sizeof(EFI_PEI_PPI_DESCRIPTOR));
  // clang-format off
  ASSERT(FvInfoPpiDescriptor != ((void *) 0));
  // clang-format on
  if (FvInfoPpi == nullptr || FvInfoPpiDescriptor == nullptr) {
    return;
  }
  CopyGuid(&FvInfoPpi->FvFormat, &gEfiFirmwareFileSystem2Guid);
  // The format GUID lies at offset 16 of the volume header, and the PPI must announce the format
  // that the volume really has.
  ASSERT(CompareGuid(&FvInfoPpi->FvFormat, (const EFI_GUID *)UINTN(DXE_FV_BASE + 16)));
  FvInfoPpi->FvInfo = (VOID *)UINTN(DXE_FV_BASE);
  FvInfoPpi->FvInfoSize = UINT32(DXE_FV_SIZE);
  FvInfoPpiDescriptor->Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  FvInfoPpiDescriptor->Guid = (EFI_GUID *)&gEfiPeiFirmwareVolumeInfoPpiGuid;
  FvInfoPpiDescriptor->Ppi = FvInfoPpi;
  EFI_STATUS Status = PeiServicesInstallPpi(FvInfoPpiDescriptor);
  ASSERT_EFI_ERROR(Status);
}

VOID NxForStackInitialization() {
  // The longest accepted word has eight characters, which leaves room for a line ending and the
  // terminator.
  CHAR8 Text[11];
  UINTN Size = sizeof(Text);
  if (!QemuFwCfgPresent() ||
      RETURN_ERROR(QemuFwCfgReadFileString("opt/kest/PcdSetNxForStack", &Size, Text))) {
    return;
  }
  StripTrailingNewline(&Size, Text);
  static const CHAR8 *const kTrue[] = {"true", "yes", "y", "enable", "enabled", "1"};
  static const CHAR8 *const kFalse[] = {"false", "no", "n", "disable", "disabled", "0"};
  for (const CHAR8 *Word : kTrue) {
    if (AsciiStrCompareNoCase(Text, Word) == 0) {
      PlatformSetBool(PcdSetNxForStack, TRUE);
      return;
    }
  }
  // Text that matches neither list leaves the token at its configured value.
  for (const CHAR8 *Word : kFalse) {
    if (AsciiStrCompareNoCase(Text, Word) == 0) {
      PlatformSetBool(PcdSetNxForStack, FALSE);
      return;
    }
  }
}

VOID EFIAPI WriteBackInvalidateCachesOnAp(VOID *) { WriteBackInvalidateCaches(); }

// Runs on each processor without an argument and takes the value from the shared state, which must
// be filled in before the callback is registered.
VOID EFIAPI WriteFeatureControl(VOID *) {
  WriteMsr64(kFeatureControlMsr, mPlatform.FeatureControlValue);
}

[[nodiscard]] EFI_STATUS RunOnEveryProcessor(EFI_PEI_SERVICES **PeiServices, VOID *Ppi,
                                             EFI_AP_PROCEDURE Procedure) {
  auto *MpServices = (EFI_PEI_MP_SERVICES_PPI *)Ppi;
  // Starts the procedure on all application processors at once; the zero timeout means waiting
  // until they finish.
  EFI_STATUS Status = MpServices->StartupAllAPs((CONST EFI_PEI_SERVICES **)PeiServices, MpServices,
                                                Procedure, FALSE, 0, nullptr);
  // EFI_NOT_STARTED means that there are no enabled application processors, which is normal on a
  // single-processor machine. On other errors the boot processor skips the procedure too.
  if (EFI_ERROR(Status) && Status != EFI_NOT_STARTED) {
    DEBUG((DEBUG_LEVEL_ERROR, "%a: StartupAllAps(): %r\n", "VmPlatformInit", Status));
    return Status;
  }
  // StartupAllAPs leaves out the calling processor, so it runs the procedure itself.
  Procedure(nullptr);
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS EFIAPI ClearCacheOnMpServicesAvailable(EFI_PEI_SERVICES **PeiServices,
                                                                EFI_PEI_NOTIFY_DESCRIPTOR *,
                                                                VOID *Ppi) {
  DEBUG((DEBUG_LEVEL_INFO, "%a: %a\n", "VmPlatformInit", "ClearCacheOnMpServicesAvailable"));
  return RunOnEveryProcessor(PeiServices, Ppi, WriteBackInvalidateCachesOnAp);
}

[[nodiscard]] EFI_STATUS EFIAPI OnMpServicesAvailable(EFI_PEI_SERVICES **PeiServices,
                                                      EFI_PEI_NOTIFY_DESCRIPTOR *, VOID *Ppi) {
  DEBUG((DEBUG_LEVEL_VERBOSE, "%a: %a\n", "VmPlatformInit", "OnMpServicesAvailable"));
  return RunOnEveryProcessor(PeiServices, Ppi, WriteFeatureControl);
}

EFI_PEI_NOTIFY_DESCRIPTOR mClearCacheNotify = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID *)&gEfiPeiMpServicesPpiGuid, ClearCacheOnMpServicesAvailable};
EFI_PEI_NOTIFY_DESCRIPTOR mFeatureControlNotify = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID *)&gEfiPeiMpServicesPpiGuid, OnMpServicesAvailable};

VOID InstallFeatureControlCallback() {
  FIRMWARE_CONFIG_ITEM Item;
  UINTN Size;
  if (RETURN_ERROR(QemuFwCfgLookupFile("etc/msr_feature_control", &Item, &Size)) || Size != 8) {
    return;
  }
  UINT64 Value;
  QemuFwCfgSelectItem(Item);
  QemuFwCfgReadBytes(sizeof(Value), &Value);
  // One reserved bit discards the whole value instead of being masked off, since the write would
  // fault on each processor. 0x5 passes, 0x8 is refused.
  if ((Value & ~kFeatureControlBits) != 0) {
    DEBUG((DEBUG_LEVEL_WARNING, "%a: ignoring feature control 0x%Lx with reserved bits set\n",
           "InstallFeatureControlCallback", Value));
    return;
  }
  // The value is stored before registration because the callback can run at once if the PPI is
  // already installed.
  mPlatform.FeatureControlPresent = TRUE;
  mPlatform.FeatureControlValue = Value;
  EFI_STATUS Status = PeiServicesNotifyPpi(&mFeatureControlNotify);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_LEVEL_ERROR, "%a: failed to set up MP Services callback: %r\n",
           "InstallFeatureControlCallback", Status));
  }
}

VOID MiscInitialization() {
  UINTN PmBaseRegister;
  UINT32 PmBase;
  UINT32 PmBaseMask;
  UINTN CommandRegister;
  UINTN AcpiEnableRegister;
  UINT8 AcpiEnableBit;
  switch (mPlatform.HostBridgeDevId) {
    case INTEL_82441_DEVICE_ID:
      PmBaseRegister = PCI_LIB_ADDRESS(0, 1, 3, 0x40);
      PmBase = 0xB000;
      // The mask clears bits 6 to 15 for the new base and keeps the rest; the Q35 mask below
      // clears bits 7 to 15.
      PmBaseMask = 0xFFFF003F;
      CommandRegister = PCI_LIB_ADDRESS(0, 1, 3, 4);
      AcpiEnableRegister = PCI_LIB_ADDRESS(0, 1, 3, 0x80);
      AcpiEnableBit = 0x01;
      break;
    case INTEL_Q35_MCH_DEVICE_ID:
      PmBaseRegister = PCI_LIB_ADDRESS(0, 0x1F, 0, 0x40);
      PmBase = 0x600;
      PmBaseMask = 0xFFFF007F;
      CommandRegister = PCI_LIB_ADDRESS(0, 0x1F, 0, 4);
      AcpiEnableRegister = PCI_LIB_ADDRESS(0, 0x1F, 0, 0x44);
      AcpiEnableBit = 0x80;
      break;
    // With an unknown host bridge no register is touched and the ID is not published.
    default:
      DEBUG((DEBUG_LEVEL_ERROR, "%a: Unknown Host Bridge Device ID: 0x%04x\n", "MiscInitialization",
             mPlatform.HostBridgeDevId));
      ASSERT_FALSE();
      return;
  }
  PCD_PPI *Pcd = LocatePcdPpi();
  EFI_STATUS PcdStatus = Pcd->Set16(PcdHostBridgeDevId, mPlatform.HostBridgeDevId);
  ASSERT_RETURN_ERROR(PcdStatus);
  // If the enable bit is already set, the base is left as it was configured.
  if ((PciConfigRead8(AcpiEnableRegister) & AcpiEnableBit) == 0) {
    // The configuration address port is shared, so its content is saved and put back with
    // interrupts off. In between, the base is written before decoding and the ACPI block are
    // enabled, so the range never becomes live at a stale address.
    BOOLEAN Interrupts = DisableInterruptsAndSave();
    UINT32 Address = ReadIoPort32(0xCF8);
    (VOID) PciConfigAndThenOr32(PmBaseRegister, PmBaseMask, PmBase);
    (VOID) PciConfigOr8(CommandRegister, 0x01);
    (VOID) PciConfigOr8(AcpiEnableRegister, AcpiEnableBit);
    WriteIoPort32(0xCF8, Address);
    RestoreInterruptState(Interrupts);
  }
  // The 64-bit register at 0x60 is written in halves. Its low half is zeroed first and gets its
  // final value with bit 0 set last, so no half-written address takes effect.
  if (mPlatform.HostBridgeDevId == INTEL_Q35_MCH_DEVICE_ID) {
    (VOID) PciConfigWrite32(PCI_LIB_ADDRESS(0, 0x1F, 0, 0xF0), 0xFED1C001);
    (VOID) PciConfigWrite32(PCI_LIB_ADDRESS(0, 0, 0, 0x60), 0);
    (VOID) PciConfigWrite32(PCI_LIB_ADDRESS(0, 0, 0, 0x64), 0);
    (VOID) PciConfigWrite32(PCI_LIB_ADDRESS(0, 0, 0, 0x60), 0xB0000001);
  }
}

}  // namespace

[[nodiscard]] EFI_STATUS EFIAPI VmPlatformInitEntry(EFI_PEI_FILE_HANDLE,
                                                    CONST EFI_PEI_SERVICES **) {
  // Later steps rely on zeroed fields: XenDetect reads zero as not found yet, and the boot mode
  // stays zero unless a wake is accepted.
  mPlatform = {};
  QemuFwCfgInitialize();
  DEBUG((DEBUG_LEVEL_INFO, "Platform PEIM Loaded\n"));
  DebugDumpCmos();
  mPlatform.XenDetected = XenDetect();
  if (QemuFwCfgPresent()) {
    // Must come before BootModeInitialization, which accepts a wake only if S3 support has been
    // recorded.
    S3Verification();
  }
  BootModeInitialization();
  // Read before the processor count, which picks its port block by this ID.
  mPlatform.HostBridgeDevId = PciConfigRead16(PCI_LIB_ADDRESS(0, 0, 0, 2));
  AddressWidthInitialization();
  MaxCpuCountInitialization();
  PublishPeiMemory();
  if (!mPlatform.XenDetected) {
    QemuUc32BaseInitialization();
    QemuInitializeRam();
  } else {
    XenPublishRamRegions();
  }
  InitializeRamRegions();
  if (mPlatform.XenDetected) {
    InitializeXen();
  }
  if (mPlatform.BootMode != BOOT_ON_S3_RESUME) {
    ReserveEmuVariableNvStore();
    PeiFvInitialization();
    PeiBuildGuidDataHob(&gEfiMemoryTypeInformationGuid, kDefaultMemoryTypeInformation,
                        sizeof(kDefaultMemoryTypeInformation));
    MemMapInitialization();
    NxForStackInitialization();
  }
  // Registered on a resume as well as on a normal boot. A failure is logged and start-up goes on.
  EFI_STATUS Status = PeiServicesNotifyPpi(&mClearCacheNotify);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_LEVEL_ERROR, "%a: failed to set up MP Services callback: %r\n",
           "InstallClearCacheCallback", Status));
  }
  if (MemEncryptSevIsEnabled()) {
    AmdSevSetup();
  }
  // Bit 1 of port 0x92 opens the A20 gate. The other bits are written back as read, since bit 0
  // would trigger a reset.
  WriteIoPort8(0x92, UINT8(ReadIoPort8(0x92) | 0x02));
  // The address width is the one AddressWidthInitialization left in the state; 16 bits cover the
  // 64 K I/O ports.
  BuildCpuHob(mPlatform.PhysMemAddressWidth, 16);
  MiscInitialization();
  InstallFeatureControlCallback();
  return EFI_SUCCESS;
}
