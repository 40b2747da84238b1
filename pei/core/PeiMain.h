// The PEI foundation's private instance, its volume records and the routines its parts share.
#pragma once

#include "Pi/PeiServices.h"
#include "Ppi/FirmwareVolume.h"
#include "Ppi/Security2.h"
#include "support/base/debug/Debug.h"

inline constexpr UINTN PEI_CORE_HANDLE_SIGNATURE = SIGNATURE_32('P', 'e', 'i', 'C');

// Growth steps of the PPI database tables, the volume records and the dispatcher's work arrays.
inline constexpr UINTN PPI_GROWTH_STEP = 64;
inline constexpr UINTN CALLBACK_NOTIFY_GROWTH_STEP = 32;
inline constexpr UINTN DISPATCH_NOTIFY_GROWTH_STEP = 8;
inline constexpr UINTN FV_GROWTH_STEP = 8;
inline constexpr UINTN TEMP_FILE_GROWTH_STEP = 32;
inline constexpr UINTN SECTION_CACHE_SLOTS = 16;

// How deep volumes nest inside FV image files (the boot volume is depth 0) and sections inside
// encapsulations: deeper ones are skipped with a log line, so that no volume can run the
// temporary stack out through the recursion that opens them.
inline constexpr UINT32 FV_NESTING_MAX = 8;
inline constexpr UINT32 SECTION_NESTING_MAX = 8;

// The internal search type of the dispatcher: PEIMs, combined PEIM/drivers and FV images.
inline constexpr EFI_FV_FILETYPE PEI_CORE_INTERNAL_FFS_FILE_DISPATCH_TYPE = 0xFF;

// State of a dispatchable file.
inline constexpr UINT8 PEIM_STATE_NOT_DISPATCHED = 0;
inline constexpr UINT8 PEIM_STATE_DISPATCHED = 1;
inline constexpr UINT8 PEIM_STATE_REGISTER_FOR_SHADOW = 2;
inline constexpr UINT8 PEIM_STATE_DONE = 3;

inline constexpr EFI_STATUS_CODE_VALUE PEI_CORE_PC_ENTRY_POINT = 0x03020000;
inline constexpr EFI_STATUS_CODE_VALUE PEI_CORE_PC_BEGIN_PEIM = 0x03020002;
inline constexpr EFI_STATUS_CODE_VALUE PEI_CORE_PC_END_PEIM = 0x03020003;
inline constexpr EFI_STATUS_CODE_VALUE PEI_CORE_EC_DXEIPL_NOT_FOUND = 0x03021001;
inline constexpr EFI_STATUS_CODE_VALUE PEI_CORE_EC_RESET_NOT_AVAILABLE = 0x03021000;

struct PEI_PPI_TABLE {
  UINTN Count;
  UINTN Capacity;
  UINTN LastDispatchedCount;
  EFI_PEI_PPI_DESCRIPTOR **Entries;
};

struct PEI_CALLBACK_NOTIFY_TABLE {
  UINTN Count;
  UINTN Capacity;
  EFI_PEI_NOTIFY_DESCRIPTOR **Entries;
};

struct PEI_DISPATCH_NOTIFY_TABLE {
  UINTN Count;
  UINTN Capacity;
  UINTN LastDispatchedCount;
  EFI_PEI_NOTIFY_DESCRIPTOR **Entries;
};

struct PEI_PPI_DATABASE {
  PEI_PPI_TABLE PpiTable;
  PEI_CALLBACK_NOTIFY_TABLE CallbackNotifyTable;
  PEI_DISPATCH_NOTIFY_TABLE DispatchNotifyTable;
};

struct PEI_FV_RECORD {
  EFI_FIRMWARE_VOLUME_HEADER *FvHeader;
  EFI_PEI_FIRMWARE_VOLUME_PPI *FvPpi;
  EFI_PEI_FV_HANDLE FvHandle;
  UINTN PeimCount;
  UINT8 *PeimState;
  EFI_PEI_FILE_HANDLE *FvFileHandles;
  BOOLEAN Scanned;
  UINT32 AuthenticationStatus;
  // The a-priori files found in this volume: kept per volume, so that walking a volume again
  // on a later pass tests its own files against its own count.
  UINTN AprioriCount;
  // How many FV image files deep the volume lies (0 for one announced from outside).
  UINT32 NestingDepth;
};

// An announced volume whose format has no volume PPI yet; its notify fires when one arrives.
struct PEI_PENDING_FV_RECORD {
  EFI_GUID FvFormat;
  VOID *FvInfo;
  UINT32 FvInfoSize;
  UINT32 AuthenticationStatus;
  EFI_PEI_NOTIFY_DESCRIPTOR NotifyDescriptor;
};

struct PEI_SECTION_CACHE_SLOT {
  VOID *Section;
  VOID *Data;
  UINTN Size;
  UINT32 AuthenticationStatus;
};

struct PEI_SECTION_CACHE {
  PEI_SECTION_CACHE_SLOT Slots[SECTION_CACHE_SLOTS];
  UINTN Count;
  UINTN NextIndex;
};

// Converts Base <= A < Base + Size to A + Offset (OffsetPositive) or A - Offset.
struct PEI_RANGE {
  UINTN Base;
  UINTN Size;
  UINTN Offset;
  BOOLEAN OffsetPositive;
};

struct PEI_FOUNDATION_PRIVATE_DATA;

using PEI_CORE_MAIN = VOID(EFIAPI *)(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData,
                                     CONST EFI_PEI_PPI_DESCRIPTOR *PpiList,
                                     PEI_FOUNDATION_PRIVATE_DATA *OldCoreData);

struct PEI_FOUNDATION_PRIVATE_DATA {
  UINTN Signature;
  EFI_PEI_SERVICES *ServicesPointer;
  PEI_PPI_DATABASE PpiData;
  UINTN FvCount;
  UINTN MaxFvCount;
  PEI_FV_RECORD *Fv;
  PEI_PENDING_FV_RECORD *PendingFvInfo;
  UINTN PendingFvInfoCount;
  UINTN MaxPendingFvInfoCount;
  EFI_PEI_FILE_HANDLE *CurrentFileOrder;
  UINTN AprioriCount;
  UINTN CurrentFvIndex;
  UINTN CurrentPeimIndex;
  EFI_PEI_FILE_HANDLE CurrentFileHandle;
  BOOLEAN PeimsWaiting;
  BOOLEAN PeimRanThisPass;
  BOOLEAN DispatcherReentered;
  EFI_HOB_HANDOFF_INFO_TABLE *HobList;
  BOOLEAN StackSwitchPending;
  BOOLEAN PeiMemoryInstalled;
  EFI_PEI_SECURITY2_PPI *SecurityPpi;
  EFI_PEI_SERVICES ServiceTable;
  EFI_PEI_PPI_DESCRIPTOR *LoadFileDescriptor;
  EFI_PHYSICAL_ADDRESS PhysicalMemoryBegin;
  UINT64 PhysicalMemoryLength;
  EFI_PHYSICAL_ADDRESS FreePhysicalMemoryTop;
  UINTN HeapOffset;
  BOOLEAN HeapOffsetPositive;
  UINTN StackOffset;
  BOOLEAN StackOffsetPositive;
  PEI_RANGE MemoryPages;
  PEI_CORE_MAIN ShadowedCoreMain;
  PEI_SECTION_CACHE SectionCache;
  UINTN TempFileCapacity;
  EFI_PEI_FILE_HANDLE *TempFileHandles;
  EFI_GUID *TempFileGuid;
  PEI_RANGE HoleRanges[3];
  // The nesting depth of the volume the foundation is announcing while it opens an FV image
  // file; 0 otherwise, for volumes that PEIMs announce.
  UINT32 AnnouncedFvDepth;
};
static_assert(offsetof(PEI_FOUNDATION_PRIVATE_DATA, ServicesPointer) == 8);
static_assert(offsetof(PEI_FOUNDATION_PRIVATE_DATA, PpiData) == 16);

// Every service turns the services pointer it is given back into the instance.
inline PEI_FOUNDATION_PRIVATE_DATA *PrivateFromPeiServices(CONST EFI_PEI_SERVICES **PeiServices) {
  return CR(PeiServices, PEI_FOUNDATION_PRIVATE_DATA, ServicesPointer, PEI_CORE_HANDLE_SIGNATURE);
}

// The instance behind the services pointer below the IDT, for services that get no pointer.
PEI_FOUNDATION_PRIVATE_DATA *CurrentPrivate();

// The services-table template, written into each entry's instance.
extern EFI_PEI_SERVICES gPs;
// The defaults of slots 19 and 20 before a platform PEIM replaces them.
extern EFI_PEI_CPU_IO_PPI gPeiDefaultCpuIoPpi;
extern EFI_PEI_PCI_CFG2_PPI gPeiDefaultPciCfg2Ppi;
