// MemoryDiskDriver's disks: the RAM disk protocol, each disk's record with its block I/O, and
// the NFIT that describes disks in reserved memory to the operating system.
#pragma once

#include "IndustryStandard/Nfit.h"
#include "Protocol/AcpiSystemDescriptionTable.h"
#include "Protocol/AcpiTable.h"
#include "Protocol/BlockIo.h"
#include "Protocol/BlockIo2.h"
#include "Protocol/DevicePath.h"
#include "Protocol/RamDisk.h"
#include "Uefi/BootServices.h"
#include "Uefi/ListLink.h"

inline constexpr UINTN RAM_DISK_RECORD_SIGNATURE = 'R' | 'D' << 8 | 'S' << 16 | 'K' << 24;

// The driver's own firmware file, whose raw sections carry the companion SSDT.
inline constexpr EFI_GUID gMemoryDiskDriverFileGuid = {
    0x28A03FF4, 0x12B3, 0x4305, {0xA4, 0x17, 0xBB, 0x1A, 0x4F, 0x94, 0x08, 0x1E}};

// Who owns a disk's memory.
inline constexpr UINT32 RAM_DISK_ORIGIN_CALLER = 0;
inline constexpr UINT32 RAM_DISK_ORIGIN_CONFIG_FORM = 1;

struct RAM_DISK_RECORD {
  UINTN Signature;
  EFI_HANDLE Handle;
  EFI_BLOCK_IO_PROTOCOL BlockIo;
  EFI_BLOCK_IO2_PROTOCOL BlockIo2;
  EFI_BLOCK_IO_MEDIA Media;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;
  UINT64 BaseAddress;
  UINT64 Size;
  EFI_GUID DiskType;
  UINT16 DiskInstance;
  UINT32 Origin;
  BOOLEAN PublishedInNfit;
  UINT16 CheckBoxId;
  BOOLEAN CheckBoxChecked;
  LIST_LINK Link;
};

inline constexpr UINTN RAM_DISK_NFIT_HEADER_SIZE = sizeof(EFI_ACPI_NVDIMM_FIRMWARE_INTERFACE_TABLE);
inline constexpr UINTN RAM_DISK_NFIT_SPA_SIZE = sizeof(EFI_ACPI_NFIT_SPA_RANGE_STRUCTURE);

// Module-wide state, shared with the driver entry and its configuration form.
extern LIST_LINK RamDiskList;
extern EFI_ACPI_TABLE_PROTOCOL *mAcpiTableProtocol;
extern EFI_ACPI_SDT_PROTOCOL *mAcpiSdtProtocol;
extern BOOLEAN mRamDiskSsdtInstalled;
extern UINTN mRamDiskSsdtTableKey;
extern EFI_RAM_DISK_PROTOCOL mRamDiskProtocol;

// Sets up the list head; the entry calls it before installing mRamDiskProtocol.
VOID RamDiskInitialize();

[[nodiscard]] EFI_STATUS EFIAPI RamDiskRegister(UINT64 RamDiskBase, UINT64 RamDiskSize,
                                                EFI_GUID *RamDiskType,
                                                EFI_DEVICE_PATH_PROTOCOL *ParentDevicePath,
                                                EFI_DEVICE_PATH_PROTOCOL **DevicePath);
[[nodiscard]] EFI_STATUS EFIAPI RamDiskUnregister(EFI_DEVICE_PATH_PROTOCOL *DevicePath);

// Fills the record's block I/O, block I/O 2 and media for its size.
VOID RamDiskInitBlockIo(RAM_DISK_RECORD *Record);

[[nodiscard]] EFI_STATUS RamDiskPublishNfit(RAM_DISK_RECORD *Record);
// Takes the disk's structure out of the NFIT, and the NFIT and SSDT away with the last one.
VOID RamDiskUnpublishNfit(RAM_DISK_RECORD *Record);
VOID EFIAPI RamDiskAcpiCheck(EFI_EVENT Event, VOID *Context);
