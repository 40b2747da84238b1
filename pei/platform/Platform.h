// VmPlatformInit: the PEI module that knows the virtual machine. Its state, its steps and the
// tokens it publishes.
#pragma once

#include "Guid/MemoryTypeInformation.h"
#include "Pi/PeiServices.h"

// Configuration-database tokens of this module.
inline constexpr UINTN PcdAcpiS3Enable = 1;
// Holds the address of the store that ReserveEmuVariableNvStore allocates; a resume skips that
// step and does not write the token.
inline constexpr UINTN PcdEmuVariableNvStoreReserved = 2;
inline constexpr UINTN PcdGhcbBase = 3;
inline constexpr UINTN PcdGhcbSize = 4;
// InitializeXen sets this, so PCI resources are kept as they were assigned instead of being
// enumerated again.
inline constexpr UINTN PcdPciDisableBusEnumeration = 5;
inline constexpr UINTN PcdPteMemoryEncryptionAddressOrMask = 6;
inline constexpr UINTN PcdSetNxForStack = 7;
inline constexpr UINTN PcdSevGuestLevel = 8;
// Zero means that the boot count could not be read, not that there are no processors.
inline constexpr UINTN PcdCpuBootLogicalProcessorNumber = 9;
// Input and output at once: MaxCpuCountInitialization reads it as the upper limit and writes back
// the number found, which is not above that limit.
inline constexpr UINTN PcdCpuMaxLogicalProcessorNumber = 10;
inline constexpr UINTN PcdSevEsIsEnabled = 11;
// Written by MiscInitialization only for the two device IDs defined below.
inline constexpr UINTN PcdHostBridgeDevId = 12;
inline constexpr UINTN PcdPciIoBase = 13;
inline constexpr UINTN PcdPciIoSize = 14;
inline constexpr UINTN PcdPciMmio32Base = 15;
inline constexpr UINTN PcdPciMmio32Size = 16;
inline constexpr UINTN PcdPciMmio64Base = 17;
inline constexpr UINTN PcdPciMmio64Size = 18;

inline constexpr UINT16 INTEL_82441_DEVICE_ID = 0x1237;
inline constexpr UINT16 INTEL_Q35_MCH_DEVICE_ID = 0x29C0;
inline constexpr UINT32 BOOT_ON_S3_RESUME = 17;

inline constexpr UINT64 BASE_4GB = 0x100000000ULL;
inline constexpr UINT64 SIZE_1GB = 0x40000000ULL;
// The PEI memory starts above the DXE volume's end; less RAM than this below 4 GB cannot boot.
inline constexpr UINT64 PEI_MEMORY_FLOOR = 0x1500000;

inline constexpr EFI_GUID gEfiPeiMasterBootModePpiGuid = {
    0x7408D748, 0xFC8C, 0x4EE6, {0x92, 0x88, 0xC4, 0xBE, 0xC0, 0x92, 0xA4, 0x10}};
inline constexpr EFI_GUID gEfiXenInfoGuid = {
    0xD3B46F3B, 0xD441, 0x1244, {0x9A, 0x12, 0x00, 0x12, 0x27, 0x3F, 0xC1, 0x4D}};

// The module's state while PEI lasts; VmPlatformInitEntry starts it afresh.
struct PLATFORM_STATE {
  // Base of the Xen CPUID leaves; zero while none has been found. InitializeXen adds 1 and 2 to it
  // to reach the version and hypercall leaves.
  UINT32 XenCpuidBase;
  BOOLEAN XenDetected;
  UINT8 PhysMemAddressWidth;
  UINT16 HostBridgeDevId;
  // Set by S3Verification before the boot mode is chosen. It also decides the memory type of the
  // PEI volume.
  BOOLEAN S3Supported;
  UINT32 QemuUc32Base;
  UINT32 S3AcpiReservedMemoryBase;
  UINT32 S3AcpiReservedMemorySize;
  UINT32 MaxCpuCount;
  // Zero, the full-configuration boot, unless a wake is accepted; then BOOT_ON_S3_RESUME.
  UINT32 BootMode;
  BOOLEAN FeatureControlPresent;
  // Meaningful only while FeatureControlPresent is set; by then it has passed the check for
  // reserved bits. Application processors read it from here, so it must not change once the
  // callback is registered.
  UINT64 FeatureControlValue;
};
extern PLATFORM_STATE mPlatform;

IMAGE_ENTRY EFI_STATUS EFIAPI VmPlatformInitEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                                  CONST EFI_PEI_SERVICES **PeiServices);

// Memory detection.
UINT32 GetLowMemorySize();
UINT64 GetHighMemorySize();
[[nodiscard]] EFI_STATUS ScanOrAdd64BitE820Ram(UINT64 *MaxAddress);
VOID AddressWidthInitialization();
VOID PublishPeiMemory();
VOID QemuUc32BaseInitialization();
VOID QemuInitializeRam();
VOID XenPublishRamRegions();
VOID InitializeRamRegions();
VOID MemMapInitialization();

// HOB builders.
VOID AddMemoryBaseSizeHob(UINT64 Base, UINT64 Size);
VOID AddMemoryRangeHob(UINT64 Base, UINT64 End);
VOID AddIoMemoryBaseSizeHob(UINT64 Base, UINT64 Size);
VOID AddReservedMemoryBaseSizeHob(UINT64 Base, UINT64 Size);
VOID BuildMemoryAllocationHob(UINT64 Base, UINT64 Length, UINT32 MemoryType);
VOID BuildFvHob(UINT64 Base, UINT64 Length);
// Both widths are counts of address bits, not sizes.
VOID BuildCpuHob(UINT8 MemorySpaceWidth, UINT8 IoSpaceWidth);

VOID AmdSevSetup();

// Token writes that must succeed.
VOID PlatformSet32(UINTN Token, UINT32 Value);
VOID PlatformSet64(UINTN Token, UINT64 Value);
VOID PlatformSetBool(UINTN Token, BOOLEAN Value);
