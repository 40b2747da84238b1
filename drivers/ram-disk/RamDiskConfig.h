// MemoryDiskDriver's image: its entry and unload, and the "RAM Disk Configuration" page on
// which the user creates disks (raw, or from a file chosen with the file explorer) and removes
// them.
#pragma once

#include "Protocol/HiiConfigAccess.h"
#include "Protocol/SimpleFileSystem.h"
#include "Uefi/SystemTable.h"

inline constexpr UINTN RAM_DISK_CONFIG_PRIVATE_DATA_SIGNATURE =
    'R' | 'C' << 8 | 'F' << 16 | 'G' << 24;

// The page's form set, also its vendor device path node.
inline constexpr EFI_GUID gRamDiskFormSetGuid = {
    0x2A46715F, 0x3581, 0x4A55, {0x8E, 0x73, 0x2B, 0x76, 0x9A, 0xAA, 0x30, 0xC5}};

inline constexpr EFI_FORM_ID MAIN_FORM_ID = 0x1000;
inline constexpr EFI_FORM_ID CREATE_RAW_RAM_DISK_FORM_ID = 0x2000;
inline constexpr UINT16 MAIN_LABEL_LIST_START = 0x1003;
inline constexpr UINT16 MAIN_LABEL_LIST_END = 0x1004;

inline constexpr EFI_QUESTION_ID MAIN_GOTO_FILE_EXPLORER_ID = 0x1001;
inline constexpr EFI_QUESTION_ID MAIN_REMOVE_RD_QUESTION_ID = 0x1002;
inline constexpr EFI_QUESTION_ID MAIN_CHECKBOX_QUESTION_ID_START = 0x1100;
inline constexpr EFI_QUESTION_ID MAIN_CHECKBOX_QUESTION_ID_END = 0x1FFF;
inline constexpr EFI_QUESTION_ID CREATE_RAW_SIZE_QUESTION_ID = 0x2001;
inline constexpr EFI_QUESTION_ID CREATE_RAW_SUBMIT_QUESTION_ID = 0x2002;
inline constexpr EFI_QUESTION_ID CREATE_RAW_DISCARD_QUESTION_ID = 0x2003;
inline constexpr EFI_QUESTION_ID CREATE_RAW_MEMORY_TYPE_QUESTION_ID = 0x2004;

// The memory a page-made disk takes.
inline constexpr UINT8 RAM_DISK_BOOT_SERVICE_DATA_MEMORY = 0;
inline constexpr UINT8 RAM_DISK_RESERVED_MEMORY = 1;
inline constexpr UINT64 RAM_DISK_DEFAULT_SIZE = 0x1000;

struct RAM_DISK_CONFIG_PRIVATE_DATA {
  UINTN Signature;
  UINT64 Size;
  UINT8 MemoryType;
  EFI_HII_CONFIG_ACCESS_PROTOCOL ConfigAccess;
  EFI_HANDLE DriverHandle;
  EFI_HII_HANDLE HiiHandle;
};

// The page: installed by the entry, removed by the entry's failure path and the unload (which
// also frees the record).
[[nodiscard]] EFI_STATUS InstallRamDiskConfigForm(RAM_DISK_CONFIG_PRIVATE_DATA *ConfigPrivate);
VOID RamDiskRemoveConfigForm(RAM_DISK_CONFIG_PRIVATE_DATA *ConfigPrivate);
VOID RamDiskUpdateListForm(RAM_DISK_CONFIG_PRIVATE_DATA *ConfigPrivate);
extern const RAM_DISK_CONFIG_PRIVATE_DATA mRamDiskConfigPrivateDataTemplate;

// A disk of Size bytes of the memory type (zeroed), or of the whole content of FileHandle when
// it is given; registered with the driver's own protocol. Failures show a pop-up.
[[nodiscard]] EFI_STATUS RamDiskCreateFromFile(UINT64 Size, EFI_FILE_HANDLE FileHandle,
                                               UINT8 MemoryType);

// Opens the file that a file device path names (its volume, then each file-path node in turn)
// for reading: EFI_UNSUPPORTED for another node after the volume, else the first failure.
[[nodiscard]] EFI_STATUS RamDiskOpenFileByDevicePath(EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                                     EFI_FILE_HANDLE *File);

IMAGE_ENTRY EFI_STATUS EFIAPI MemoryDiskDriverEntry(EFI_HANDLE ImageHandle,
                                                    EFI_SYSTEM_TABLE *SystemTable);
[[nodiscard]] EFI_STATUS EFIAPI MemoryDiskDriverUnload(EFI_HANDLE ImageHandle);
