// The PEI services table, PPI and notify descriptors, file and volume information and the SEC
// hand-off record (PI 1.8, volume 1, 4 and 6).
#pragma once

#include "Pi/FirmwareFile.h"
#include "Pi/FirmwareVolume.h"
#include "Pi/Hob.h"
#include "Protocol/StatusCode.h"
#include "Uefi/BootServices.h"
#include "Uefi/RuntimeServices.h"
#include "Uefi/SystemTable.h"

// Defines the binary interface between SEC, the PEI foundation and the PEI modules. SEC enters the
// foundation with an EFI_SEC_PEI_HAND_OFF and a list of PPI descriptors, and the foundation enters
// each module with its file handle and a pointer to the services table pointer. Through that table
// modules publish PPIs, look them up or ask to be notified of them, read firmware volumes, add
// HOBs and allocate memory. The structs are declared ahead because the descriptors and function
// types refer to the table and the table in turn holds those function types.
struct EFI_PEI_SERVICES;
struct EFI_PEI_CPU_IO_PPI;
struct EFI_PEI_PCI_CFG2_PPI;
struct EFI_PEI_NOTIFY_DESCRIPTOR;

using EFI_PEI_FV_HANDLE = VOID *;
using EFI_PEI_FILE_HANDLE = VOID *;
using EFI_FV_FILE_ATTRIBUTES = UINT32;

inline constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_PIC = 0x00000001;
inline constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_PPI = 0x00000010;
// A callback notification runs as soon as the PPI is installed, inside the installer's call; a
// dispatch notification waits until the dispatcher regains control.
inline constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK = 0x00000020;
inline constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH = 0x00000040;
// The mask of both notify kinds, 0x20 | 0x40. A nonzero result of Flags & 0x60 means the entry is
// a notify descriptor.
inline constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES = 0x00000060;
// Descriptor lists carry no count, so the last entry must have this bit or the reader runs on past
// the array. That entry is itself processed: a list of one PPI has Flags 0x80000010.
inline constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST = 0x80000000;

struct EFI_PEI_PPI_DESCRIPTOR {
  UINTN Flags;
  // Only a pointer to the GUID is held here, so the GUID has to stay in place for as long as the
  // descriptor is in use.
  EFI_GUID *Guid;
  // May be null for a PPI whose mere presence is the message.
  VOID *Ppi;
};
static_assert(sizeof(EFI_PEI_PPI_DESCRIPTOR) == 24);

// The notification's status is ignored by the foundation.
using EFI_PEIM_NOTIFY_ENTRY_POINT = EFI_STATUS(EFIAPI *)(
    EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor, VOID *Ppi);

struct EFI_PEI_NOTIFY_DESCRIPTOR {
  UINTN Flags;
  EFI_GUID *Guid;
  // Sits at the same offset as Ppi in EFI_PEI_PPI_DESCRIPTOR, so Flags must be checked before this
  // slot is called.
  [[nodiscard]] EFI_PEIM_NOTIFY_ENTRY_POINT Notify;
};
static_assert(sizeof(EFI_PEI_NOTIFY_DESCRIPTOR) == 24);

// A PPI database entry: either kind of descriptor, told apart by its flags.
union EFI_PEI_DESCRIPTOR {
  // Both members begin with Flags and Guid, so these can be read through either one before the
  // kind of entry is known.
  EFI_PEI_PPI_DESCRIPTOR Ppi;
  EFI_PEI_NOTIFY_DESCRIPTOR Notify;
};

struct EFI_FV_FILE_INFO {
  EFI_GUID FileName;
  EFI_FV_FILETYPE FileType;
  // Lies at 20 and not 17, since the one-byte FileType is followed by three bytes of padding.
  // These are EFI_FV_FILE_ATTRIB_ bits, not the FFS_ATTRIB_ bits of the file header.
  EFI_FV_FILE_ATTRIBUTES FileAttributes;
  // Points at the file's contents behind its header, and BufferSize counts the same range.
  VOID *Buffer;
  UINT32 BufferSize;
};
static_assert(sizeof(EFI_FV_FILE_INFO) == 40);
static_assert(offsetof(EFI_FV_FILE_INFO, FileAttributes) == 20);
static_assert(offsetof(EFI_FV_FILE_INFO, Buffer) == 24 &&
              offsetof(EFI_FV_FILE_INFO, BufferSize) == 32);

// Repeats EFI_FV_FILE_INFO and puts AuthenticationStatus where that struct has four bytes of tail
// padding. Both are 40 bytes long, so a size check cannot tell them apart.
struct EFI_FV_FILE_INFO2 {
  EFI_GUID FileName;
  EFI_FV_FILETYPE FileType;
  EFI_FV_FILE_ATTRIBUTES FileAttributes;
  VOID *Buffer;
  UINT32 BufferSize;
  UINT32 AuthenticationStatus;
};
static_assert(sizeof(EFI_FV_FILE_INFO2) == 40);
static_assert(offsetof(EFI_FV_FILE_INFO2, AuthenticationStatus) == 36);

// The alignment as a power of two, unlike the table index in FFS_ATTRIB_DATA_ALIGNMENT: 4 KiB is
// index 5 in a file header but 12 here, as 1 << 12 = 4096.
inline constexpr EFI_FV_FILE_ATTRIBUTES EFI_FV_FILE_ATTRIB_ALIGNMENT = 0x0000001F;
inline constexpr EFI_FV_FILE_ATTRIBUTES EFI_FV_FILE_ATTRIB_FIXED = 0x00000100;
inline constexpr EFI_FV_FILE_ATTRIBUTES EFI_FV_FILE_ATTRIB_MEMORY_MAPPED = 0x00000200;

struct EFI_FV_INFO {
  EFI_FVB_ATTRIBUTES_2 FvAttributes;
  EFI_GUID FvFormat;
  EFI_GUID FvName;
  VOID *FvStart;
  UINT64 FvSize;
};
static_assert(sizeof(EFI_FV_INFO) == 56);
// The two GUIDs end at byte 36, and the pointer is then aligned to 40.
static_assert(offsetof(EFI_FV_INFO, FvName) == 20 && offsetof(EFI_FV_INFO, FvStart) == 40);

// Authentication status bits of sections and volumes.
inline constexpr UINT32 EFI_AUTH_STATUS_PLATFORM_OVERRIDE = 0x01;
// The bits are read together: 0x02 alone means signed and verified, 0x06 signed but not tested,
// 0x0A signed with a failed test. Testing this bit alone therefore does not show that verification
// succeeded.
inline constexpr UINT32 EFI_AUTH_STATUS_IMAGE_SIGNED = 0x02;
inline constexpr UINT32 EFI_AUTH_STATUS_NOT_TESTED = 0x04;
inline constexpr UINT32 EFI_AUTH_STATUS_TEST_FAILED = 0x08;

// What SEC gives the foundation: the boot volume and the parts of temporary RAM.
struct EFI_SEC_PEI_HAND_OFF {
  // The size of this record in bytes; six bytes of padding follow it, so that the first pointer is
  // at 8.
  UINT16 DataSize;
  VOID *BootFirmwareVolumeBase;
  UINTN BootFirmwareVolumeSize;
  // The whole of temporary RAM. The PEI range and the stack below are described separately as
  // parts of it, so the three sizes must not be added up.
  VOID *TemporaryRamBase;
  UINTN TemporaryRamSize;
  // The part the foundation may use for its own data and for the early HOB list.
  VOID *PeiTemporaryRamBase;
  UINTN PeiTemporaryRamSize;
  // The low end of the stack area; the stack starts at StackBase + StackSize and grows down
  // towards it.
  VOID *StackBase;
  UINTN StackSize;
};
static_assert(sizeof(EFI_SEC_PEI_HAND_OFF) == 72);
static_assert(offsetof(EFI_SEC_PEI_HAND_OFF, BootFirmwareVolumeBase) == 8);
static_assert(offsetof(EFI_SEC_PEI_HAND_OFF, PeiTemporaryRamBase) == 40);
static_assert(offsetof(EFI_SEC_PEI_HAND_OFF, StackSize) == 64);

using EFI_PEI_CORE_ENTRY_POINT = VOID(EFIAPI *)(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData,
                                                CONST EFI_PEI_PPI_DESCRIPTOR *PpiList);
using EFI_PEIM_ENTRY_POINT2 = EFI_STATUS(EFIAPI *)(EFI_PEI_FILE_HANDLE FileHandle,
                                                   CONST EFI_PEI_SERVICES **PeiServices);

using EFI_PEI_INSTALL_PPI = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices,
                                                 CONST EFI_PEI_PPI_DESCRIPTOR *PpiList);
using EFI_PEI_REINSTALL_PPI = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices,
                                                   CONST EFI_PEI_PPI_DESCRIPTOR *OldPpi,
                                                   CONST EFI_PEI_PPI_DESCRIPTOR *NewPpi);
using EFI_PEI_LOCATE_PPI = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices,
                                                CONST EFI_GUID *Guid, UINTN Instance,
                                                EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor, VOID **Ppi);
using EFI_PEI_NOTIFY_PPI = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices,
                                                CONST EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList);
using EFI_PEI_GET_BOOT_MODE = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices,
                                                   EFI_BOOT_MODE *BootMode);
using EFI_PEI_SET_BOOT_MODE = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices,
                                                   EFI_BOOT_MODE BootMode);
using EFI_PEI_GET_HOB_LIST = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices,
                                                  VOID **HobList);
using EFI_PEI_CREATE_HOB = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices, UINT16 Type,
                                                UINT16 Length, VOID **Hob);
using EFI_PEI_FFS_FIND_NEXT_VOLUME2 = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices,
                                                           UINTN Instance,
                                                           EFI_PEI_FV_HANDLE *VolumeHandle);
using EFI_PEI_FFS_FIND_NEXT_FILE2 = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices,
                                                         EFI_FV_FILETYPE SearchType,
                                                         CONST EFI_PEI_FV_HANDLE FvHandle,
                                                         EFI_PEI_FILE_HANDLE *FileHandle);
using EFI_PEI_FFS_FIND_SECTION_DATA2 = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices,
                                                            EFI_SECTION_TYPE SectionType,
                                                            EFI_PEI_FILE_HANDLE FileHandle,
                                                            VOID **SectionData);
using EFI_PEI_FFS_FIND_SECTION_DATA3 = EFI_STATUS(EFIAPI *)(
    CONST EFI_PEI_SERVICES **PeiServices, EFI_SECTION_TYPE SectionType, UINTN SectionInstance,
    EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData, UINT32 *AuthenticationStatus);
using EFI_PEI_INSTALL_PEI_MEMORY = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices,
                                                        EFI_PHYSICAL_ADDRESS MemoryBegin,
                                                        UINT64 MemoryLength);
using EFI_PEI_ALLOCATE_PAGES = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices,
                                                    EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                                    EFI_PHYSICAL_ADDRESS *Memory);
using EFI_PEI_FREE_PAGES = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices,
                                                EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
using EFI_PEI_ALLOCATE_POOL = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices, UINTN Size,
                                                   VOID **Buffer);
using EFI_PEI_COPY_MEM = VOID(EFIAPI *)(VOID *Destination, VOID *Source, UINTN Length);
using EFI_PEI_SET_MEM = VOID(EFIAPI *)(VOID *Buffer, UINTN Size, UINT8 Value);
using EFI_PEI_REPORT_STATUS_CODE = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices,
                                                        EFI_STATUS_CODE_TYPE Type,
                                                        EFI_STATUS_CODE_VALUE Value,
                                                        UINT32 Instance, CONST EFI_GUID *CallerId,
                                                        CONST EFI_STATUS_CODE_DATA *Data);
using EFI_PEI_RESET_SYSTEM = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices);
using EFI_PEI_RESET2_SYSTEM = VOID(EFIAPI *)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus,
                                             UINTN DataSize, VOID *ResetData);
using EFI_PEI_FFS_FIND_BY_NAME = EFI_STATUS(EFIAPI *)(CONST EFI_GUID *FileName,
                                                      CONST EFI_PEI_FV_HANDLE VolumeHandle,
                                                      EFI_PEI_FILE_HANDLE *FileHandle);
using EFI_PEI_FFS_GET_FILE_INFO = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_FILE_HANDLE FileHandle,
                                                       EFI_FV_FILE_INFO *FileInfo);
using EFI_PEI_FFS_GET_FILE_INFO2 = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_FILE_HANDLE FileHandle,
                                                        EFI_FV_FILE_INFO2 *FileInfo);
using EFI_PEI_FFS_GET_VOLUME_INFO = EFI_STATUS(EFIAPI *)(EFI_PEI_FV_HANDLE VolumeHandle,
                                                         EFI_FV_INFO *VolumeInfo);
using EFI_PEI_REGISTER_FOR_SHADOW = EFI_STATUS(EFIAPI *)(EFI_PEI_FILE_HANDLE FileHandle);

// On a little-endian machine the lowest byte, 0x50 or 'P', comes first in memory, so the text
// reads in order in a dump.
inline constexpr UINT64 PEI_SERVICES_SIGNATURE = 0x5652455320494550ULL;  // "PEI SERV"
// The major number is in the high half and the minor in the low half: 1 and 0x46 = 70.
inline constexpr UINT32 PEI_SERVICES_REVISION = 0x00010046;

// Modules built separately call through fixed offsets, so the order of the slots is part of the
// interface: a slot may not be moved, removed or inserted between others. Most services take the
// address of the table pointer as their first argument, so the foundation can find its own data
// from it.
struct EFI_PEI_SERVICES {
  EFI_TABLE_HEADER Hdr;
  [[nodiscard]] EFI_PEI_INSTALL_PPI InstallPpi;
  [[nodiscard]] EFI_PEI_REINSTALL_PPI ReInstallPpi;
  // Instance counts from 0 among the PPIs with the given GUID only, so a caller can go through
  // duplicates by raising it until EFI_NOT_FOUND.
  [[nodiscard]] EFI_PEI_LOCATE_PPI LocatePpi;
  [[nodiscard]] EFI_PEI_NOTIFY_PPI NotifyPpi;
  [[nodiscard]] EFI_PEI_GET_BOOT_MODE GetBootMode;
  [[nodiscard]] EFI_PEI_SET_BOOT_MODE SetBootMode;
  [[nodiscard]] EFI_PEI_GET_HOB_LIST GetHobList;
  // The Length argument includes the HOB header: a GUID HOB with 8 bytes of data asks for 24 + 8 =
  // 32.
  [[nodiscard]] EFI_PEI_CREATE_HOB CreateHob;
  // Volumes are numbered from 0; raising Instance until the call fails visits each of them.
  [[nodiscard]] EFI_PEI_FFS_FIND_NEXT_VOLUME2 FfsFindNextVolume;
  // The handle is both input and output: a null handle starts at the first file, and passing back
  // the last one found continues the search behind it.
  [[nodiscard]] EFI_PEI_FFS_FIND_NEXT_FILE2 FfsFindNextFile;
  [[nodiscard]] EFI_PEI_FFS_FIND_SECTION_DATA2 FfsFindSectionData;
  // Only announces permanent memory. The foundation moves its data there after the calling module
  // has returned, so pointers into temporary RAM must not be kept across that move.
  [[nodiscard]] EFI_PEI_INSTALL_PEI_MEMORY InstallPeiMemory;
  [[nodiscard]] EFI_PEI_ALLOCATE_PAGES AllocatePages;
  // Pool comes out of the HOB list as EFI_HOB_MEMORY_POOL entries, hence the limit on its size,
  // and the table has no service to free it. Larger requests belong in AllocatePages.
  [[nodiscard]] EFI_PEI_ALLOCATE_POOL AllocatePool;
  EFI_PEI_COPY_MEM CopyMem;
  EFI_PEI_SET_MEM SetMem;
  [[nodiscard]] EFI_PEI_REPORT_STATUS_CODE ReportStatusCode;
  [[nodiscard]] EFI_PEI_RESET_SYSTEM ResetSystem;
  // These two slots hold pointers to interfaces, not functions. Their types are only declared in
  // this header, so it can store the pointers but not reach their members.
  EFI_PEI_CPU_IO_PPI *CpuIo;
  EFI_PEI_PCI_CFG2_PPI *PciCfg;
  [[nodiscard]] EFI_PEI_FFS_FIND_BY_NAME FfsFindFileByName;
  [[nodiscard]] EFI_PEI_FFS_GET_FILE_INFO FfsGetFileInfo;
  [[nodiscard]] EFI_PEI_FFS_GET_VOLUME_INFO FfsGetVolumeInfo;
  // For a module that wants to run again from permanent memory: EFI_SUCCESS means it will be
  // entered a second time, and in that second run the call returns EFI_ALREADY_STARTED.
  [[nodiscard]] EFI_PEI_REGISTER_FOR_SHADOW RegisterForShadow;
  [[nodiscard]] EFI_PEI_FFS_FIND_SECTION_DATA3 FindSectionData3;
  [[nodiscard]] EFI_PEI_FFS_GET_FILE_INFO2 FfsGetFileInfo2;
  // Unlike ResetSystem it takes no table pointer, and it returns no status for a caller to check.
  EFI_PEI_RESET2_SYSTEM ResetSystem2;
  [[nodiscard]] EFI_PEI_FREE_PAGES FreePages;
};
// A 24-byte header and 28 slots of 8 bytes: 24 + 224 = 248 = 0xF8.
static_assert(sizeof(EFI_PEI_SERVICES) == 0xF8);
static_assert(offsetof(EFI_PEI_SERVICES, InstallPpi) == 24);
// The factor is the slot's index counted from 0, so CopyMem is the fifteenth slot. A slot added or
// lost before a checked one breaks the build here instead of shifting calls at run time.
static_assert(offsetof(EFI_PEI_SERVICES, CopyMem) == 24 + 14 * 8);
static_assert(offsetof(EFI_PEI_SERVICES, CpuIo) == 24 + 18 * 8);
static_assert(offsetof(EFI_PEI_SERVICES, PciCfg) == 24 + 19 * 8);
static_assert(offsetof(EFI_PEI_SERVICES, FreePages) == 24 + 27 * 8);
