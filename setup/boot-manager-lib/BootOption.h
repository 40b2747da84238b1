// Booting a boot option, the expansion of short-form paths into full ones, and boot option
// enumeration with the descriptions of the devices found.
#pragma once

#include "Protocol/DevicePath.h"
#include "setup/boot-manager-lib/LoadOption.h"

// "HDDP": the partitions hard-drive short forms were last expanded through.
inline constexpr EFI_GUID gHddpVariableGuid = {
    0xFAB7E9E1, 0x39DD, 0x4F2B, {0x84, 0x08, 0xE2, 0x0E, 0x90, 0x6C, 0xB6, 0xDE}};
inline constexpr UINTN BM_HDDP_INSTANCE_LIMIT = 12;
// The firmware-volume file of the boot manager menu (this application).
inline constexpr EFI_GUID gBootManagerMenuFileGuid = {
    0x462CAA21, 0x7614, 0x4503, {0x83, 0x6E, 0x8A, 0xB6, 0xF4, 0x66, 0x23, 0x31}};
// The optional data of every option enumeration made; never handed to the image.
inline constexpr EFI_GUID gAutoBootOptionMarkerGuid = {
    0x8108AC4E, 0x9F11, 0x4D59, {0x85, 0x0E, 0xE2, 0x1A, 0x52, 0x2C, 0x59, 0xB2}};
// The type of the extended data of a failed variable write.
inline constexpr EFI_GUID gBmStatusCodeDataTypeVariableGuid = {
    0xF6EE6DBB, 0xD67F, 0x4EA0, {0x8B, 0x96, 0x6A, 0x71, 0xB1, 0x9D, 0x84, 0xAD}};

// Status code values of the boot flow.
inline constexpr UINT32 BM_STATUS_READY_TO_BOOT = 0x03051001;
inline constexpr UINT32 BM_STATUS_LOAD_IMAGE = 0x03058000;
inline constexpr UINT32 BM_STATUS_START_IMAGE = 0x03058001;
inline constexpr UINT32 BM_STATUS_SET_VARIABLE_FAILED = 0x03058002;
inline constexpr UINT32 BM_STATUS_BOOT_ERROR_BASE = 0x03050000;
inline constexpr UINT32 BM_BOOT_ERROR_LOAD = 0x1002;
inline constexpr UINT32 BM_BOOT_ERROR_START = 0x1003;

inline constexpr const CHAR16 *BM_REMOVABLE_MEDIA_FILE = u"\\EFI\\BOOT\\BOOTX64.EFI";

// What a failed variable write reports, followed by the name with its NUL and the data.
struct BM_SET_VARIABLE_FAILURE {
  EFI_GUID Guid;
  UINTN NameSize;
  UINTN DataSize;
  EFI_STATUS SetStatus;
  UINT32 Attributes;
};
static_assert(sizeof(BM_SET_VARIABLE_FAILURE) == 48);
static_assert(offsetof(BM_SET_VARIABLE_FAILURE, SetStatus) == 32 &&
              offsetof(BM_SET_VARIABLE_FAILURE, Attributes) == 40);

// The outcome is in Option->Status (and ExitData/ExitDataSize when the image was started).
VOID BootManagerBoot(BM_LOAD_OPTION *Option);

// The full path that follows FullPath among the expansions of FilePath (the first with
// FullPath NULL); new pool memory, NULL when there is none left.
EFI_DEVICE_PATH_PROTOCOL *BmNextFullOptionPath(const EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                               const EFI_DEVICE_PATH_PROTOCOL *FullPath);
// The next full path of a removable or fixed medium, with the default boot file.
EFI_DEVICE_PATH_PROTOCOL *BmExpandMediaBootPath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                const EFI_DEVICE_PATH_PROTOCOL *FullPath);
// The hard-drive expansion of a path whose first node is a hard-drive node.
EFI_DEVICE_PATH_PROTOCOL *BmExpandHardDrivePath(const EFI_DEVICE_PATH_PROTOCOL *FilePath);
// The full path of an image a load-file device serves, downloaded into a RAM disk when the
// device hands out a file system image.
EFI_DEVICE_PATH_PROTOCOL *BmExpandLoadFile(EFI_HANDLE LoadFileHandle,
                                           const EFI_DEVICE_PATH_PROTOCOL *FilePath);
EFI_DEVICE_PATH_PROTOCOL *BmFindFvFilePath(const EFI_DEVICE_PATH_PROTOCOL *FilePath);
BOOLEAN BmIsBootManagerMenuPath(const EFI_DEVICE_PATH_PROTOCOL *FilePath);

// The image file a full path names, in pool memory; NULL when nothing could be read.
VOID *BmGetFileBufferByFilePath(const EFI_DEVICE_PATH_PROTOCOL *FilePath, UINTN *FileSize);
// A PE32 or PE32+ UEFI application, judged from its headers.
BOOLEAN BmIsUefiApplication(const VOID *Buffer, UINTN Size);

// The part of FilePath up to its RAM disk node (a copy), when it leads through a load-file
// handle to one; else NULL.
EFI_DEVICE_PATH_PROTOCOL *BmRamDiskPartOfPath(const EFI_DEVICE_PATH_PROTOCOL *FilePath);
VOID BmReleaseRamDisk(const EFI_DEVICE_PATH_PROTOCOL *RamDiskDevicePath);

BOOLEAN BmMatchHardDriveNode(const HARDDRIVE_DEVICE_PATH *HardDriveNode,
                             const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
// Puts DevicePath first in *Cache (pool, replaced), without copies of it, at most
// BM_HDDP_INSTANCE_LIMIT instances.
VOID BmCacheHardDrivePath(EFI_DEVICE_PATH_PROTOCOL **Cache,
                          const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
BOOLEAN DevicePathHasInstance(const EFI_DEVICE_PATH_PROTOCOL *MultiInstancePath,
                              const EFI_DEVICE_PATH_PROTOCOL *DevicePath);

// The memory-type information for the next boot, from what this boot used.
VOID BmSetMemoryTypeInformationVariable();
[[nodiscard]] EFI_STATUS BmSetVariableReportingFailure(const CHAR16 *Name, const EFI_GUID *Guid,
                                                       UINT32 Attributes, UINTN DataSize,
                                                       const VOID *Data);
VOID BmReportBootFailure(UINT32 ErrorCode, EFI_STATUS FailureStatus);
VOID BmLogDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);

// The handle with Guid that matches the longest leading part of Path, and in *Remaining (when
// given) where the rest of Path starts; NULL when none matches.
EFI_HANDLE BmLocateDevicePath(const EFI_GUID *Guid, const EFI_DEVICE_PATH_PROTOCOL *Path,
                              const EFI_DEVICE_PATH_PROTOCOL **Remaining);
// TRUE when Path begins with the Size bytes of Prefix (Path at least that long).
BOOLEAN BmPathStartsWith(const EFI_DEVICE_PATH_PROTOCOL *Path,
                         const EFI_DEVICE_PATH_PROTOCOL *Prefix, UINTN Size);

// Makes the boot options match the bootable devices present: the options enumeration made
// earlier for devices that are gone are deleted, new devices get options.
VOID BootManagerRefreshAllBootOptions();
// "UEFI " and what the first description handler that knows the device says.
CHAR16 *BmBuildBootDescription(EFI_HANDLE Handle);
// Leading spaces and runs of spaces go, in place.
VOID BmCollapseSpaces(CHAR16 *String);
