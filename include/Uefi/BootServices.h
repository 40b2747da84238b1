// The UEFI boot services table and the types of its members (UEFI 2.10, 4.4 and 7).
#pragma once

#include "Protocol/DevicePath.h"
#include "Uefi/SystemTable.h"

// Defines the table of firmware services that an image can call until it exits boot services, with
// the constants and structures those services exchange. Control goes through function pointers at
// fixed offsets after a 24-byte header, so member order and size are a contract with the firmware,
// and the static_asserts check it at points along the table. Several members work in pairs:
// RaiseTPL yields the level that RestoreTPL takes back, OpenProtocol is matched by CloseProtocol,
// and GetMemoryMap yields the key that ExitBootServices demands.
inline constexpr UINT64 EFI_BOOT_SERVICES_SIGNATURE =
    SIGNATURE_64('B', 'O', 'O', 'T', 'S', 'E', 'R', 'V');
inline constexpr UINT32 EFI_BOOT_SERVICES_REVISION = EFI_SPECIFICATION_VERSION;

// Task priority levels (UEFI 2.10, 7.1).
inline constexpr EFI_TPL TPL_APPLICATION = 4;
// Levels are ordered: code running at one level is interrupted only by notifications of a higher
// one. Data shared with a notify function is therefore guarded by raising to that function's
// level.
inline constexpr EFI_TPL TPL_CALLBACK = 8;
inline constexpr EFI_TPL TPL_NOTIFY = 16;
// Interrupts are held off at this level, so timers do not advance; stay here only briefly.
inline constexpr EFI_TPL TPL_HIGH_LEVEL = 31;

// Event types (UEFI 2.10, 7.1, CreateEvent).
inline constexpr UINT32 EVT_TIMER = 0x80000000;
inline constexpr UINT32 EVT_RUNTIME = 0x40000000;
inline constexpr UINT32 EVT_NOTIFY_WAIT = 0x00000100;
// The notify function is queued when the event is signalled. With EVT_NOTIFY_WAIT it is queued
// instead when someone checks or waits on an event that is not yet signalled.
inline constexpr UINT32 EVT_NOTIFY_SIGNAL = 0x00000200;
// Contains the EVT_NOTIFY_SIGNAL bit: 0x201 is 0x200 plus 1. Recognise this type by comparing the
// whole value, since a test of 0x200 alone also matches ordinary signal events.
inline constexpr UINT32 EVT_SIGNAL_EXIT_BOOT_SERVICES = 0x00000201;
// Includes both EVT_RUNTIME (0x40000000) and EVT_NOTIFY_SIGNAL (0x200), because the address change
// happens after boot services have ended.
inline constexpr UINT32 EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE = 0x60000202;

using EFI_EVENT_NOTIFY = VOID(EFIAPI *)(EFI_EVENT Event, VOID *Context);

// Says how SetTimer reads TriggerTime, which is in units of 100 ns: 10,000,000 is one second.
// TimerRelative fires once after that time, TimerPeriodic repeats at that interval, and
// TimerCancel removes the setting.
enum EFI_TIMER_DELAY : UINT32 {
  TimerCancel,
  TimerPeriodic,
  TimerRelative,
};

// Memory (UEFI 2.10, 7.2).
enum EFI_MEMORY_TYPE : UINT32 {
  // Numbering is implicit, so a new entry belongs just before EfiMaxMemoryType; anywhere earlier
  // it would renumber the types that the firmware reports.
  EfiReservedMemoryType,
  EfiLoaderCode,
  EfiLoaderData,
  // Boot services code and data become free memory for the operating system after
  // ExitBootServices; the two runtime types below must stay untouched.
  EfiBootServicesCode,
  EfiBootServicesData,
  EfiRuntimeServicesCode,
  EfiRuntimeServicesData,
  EfiConventionalMemory,
  EfiUnusableMemory,
  EfiACPIReclaimMemory,
  EfiACPIMemoryNVS,
  EfiMemoryMappedIO,
  EfiMemoryMappedIOPortSpace,
  EfiPalCode,
  EfiPersistentMemory,
  EfiUnacceptedMemoryType,
  // A count, not a type: valid standard values are below 16.
  EfiMaxMemoryType,
};
static_assert(sizeof(EFI_MEMORY_TYPE) == 4 && EfiBootServicesData == 4 && EfiMaxMemoryType == 16);

// Decides what AllocatePages reads from *Memory on entry: nothing for AllocateAnyPages, the
// highest acceptable address for AllocateMaxAddress, the exact start for AllocateAddress. On
// success *Memory holds the start of the block.
enum EFI_ALLOCATE_TYPE : UINT32 {
  AllocateAnyPages,
  AllocateMaxAddress,
  AllocateAddress,
  MaxAllocateType,
};

inline constexpr UINTN EFI_PAGE_SIZE = 0x1000;
inline constexpr UINTN EFI_PAGE_MASK = 0xFFF;
inline constexpr UINTN EFI_PAGE_SHIFT = 12;
// Rounds up by adding one page when any low 12 bits are set: 0 gives 0, 0x1000 gives 1, 0x1001
// gives 1 + 1 = 2. Shifting before adding keeps sizes near the top of UINTN from wrapping, which
// adding EFI_PAGE_MASK first would do.
constexpr UINTN EFI_SIZE_TO_PAGES(UINTN Size) {
  return (Size >> EFI_PAGE_SHIFT) + ((Size & EFI_PAGE_MASK) != 0 ? 1 : 0);
}
// Gives the rounded size, not the original one: 0x1001 bytes become 2 pages and come back as
// 0x2000. With a 64-bit UINTN, Pages must stay below 2^52 or high bits are shifted out.
constexpr UINTN EFI_PAGES_TO_SIZE(UINTN Pages) { return Pages << EFI_PAGE_SHIFT; }

// Memory attributes of a descriptor.
inline constexpr UINT64 EFI_MEMORY_UC = 0x0000000000000001ULL;
inline constexpr UINT64 EFI_MEMORY_WC = 0x0000000000000002ULL;
inline constexpr UINT64 EFI_MEMORY_WT = 0x0000000000000004ULL;
// In a memory map the cacheability bits state what the region supports, not how it is mapped now,
// so several can be set at once: 0xF means UC, WC, WT and WB are all possible.
inline constexpr UINT64 EFI_MEMORY_WB = 0x0000000000000008ULL;
inline constexpr UINT64 EFI_MEMORY_UCE = 0x0000000000000010ULL;
inline constexpr UINT64 EFI_MEMORY_WP = 0x0000000000001000ULL;
inline constexpr UINT64 EFI_MEMORY_RP = 0x0000000000002000ULL;
inline constexpr UINT64 EFI_MEMORY_XP = 0x0000000000004000ULL;
inline constexpr UINT64 EFI_MEMORY_NV = 0x0000000000008000ULL;
inline constexpr UINT64 EFI_MEMORY_MORE_RELIABLE = 0x0000000000010000ULL;
inline constexpr UINT64 EFI_MEMORY_RO = 0x0000000000020000ULL;
inline constexpr UINT64 EFI_MEMORY_SP = 0x0000000000040000ULL;
inline constexpr UINT64 EFI_MEMORY_CPU_CRYPTO = 0x0000000000080000ULL;
// Marks regions the firmware still needs after boot services end; the operating system must map
// them and supply their VirtualStart before using runtime services at virtual addresses.
inline constexpr UINT64 EFI_MEMORY_RUNTIME = 0x8000000000000000ULL;

inline constexpr UINT32 EFI_MEMORY_DESCRIPTOR_VERSION = 1;

// Walk a memory map by the DescriptorSize that GetMemoryMap returns, never by sizeof: the
// firmware may append fields.
struct EFI_MEMORY_DESCRIPTOR {
  // Kept as a plain UINT32 rather than EFI_MEMORY_TYPE, so values beyond the enumeration remain
  // representable. Four padding bytes follow, which puts PhysicalStart at 8.
  UINT32 Type;
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  EFI_VIRTUAL_ADDRESS VirtualStart;
  // Counted in 4 KiB pages whatever the processor's page size. A region at 0x100000 with 16 pages
  // ends just before 0x100000 + (16 << 12) = 0x110000.
  UINT64 NumberOfPages;
  UINT64 Attribute;
};
static_assert(sizeof(EFI_MEMORY_DESCRIPTOR) == 40);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, PhysicalStart) == 8);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, VirtualStart) == 16);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, NumberOfPages) == 24);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, Attribute) == 32);

// Protocol handler services (UEFI 2.10, 7.3).
enum EFI_INTERFACE_TYPE : UINT32 {
  EFI_NATIVE_INTERFACE,
};

// Selects which argument of LocateHandle and LocateHandleBuffer matters: AllHandles uses neither
// Protocol nor SearchKey, ByRegisterNotify takes in SearchKey the registration from
// RegisterProtocolNotify, and ByProtocol takes Protocol.
enum EFI_LOCATE_SEARCH_TYPE : UINT32 {
  AllHandles,
  ByRegisterNotify,
  ByProtocol,
};

inline constexpr UINT32 EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL = 0x00000001;
// Hands out the interface without a claim on it, so the caller is not told if the protocol is
// later uninstalled. Drivers that keep the pointer use EFI_OPEN_PROTOCOL_BY_DRIVER.
inline constexpr UINT32 EFI_OPEN_PROTOCOL_GET_PROTOCOL = 0x00000002;
// Only asks whether the handle has the protocol; no interface pointer is returned.
inline constexpr UINT32 EFI_OPEN_PROTOCOL_TEST_PROTOCOL = 0x00000004;
inline constexpr UINT32 EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER = 0x00000008;
inline constexpr UINT32 EFI_OPEN_PROTOCOL_BY_DRIVER = 0x00000010;
// May be combined with EFI_OPEN_PROTOCOL_BY_DRIVER as 0x30; the firmware then tries to disconnect
// drivers that hold the protocol, and the open fails if one will not let go.
inline constexpr UINT32 EFI_OPEN_PROTOCOL_EXCLUSIVE = 0x00000020;

// One record of who holds a protocol open. OpenProtocolInformation returns an array of these in
// pool memory that the caller frees with FreePool.
struct EFI_OPEN_PROTOCOL_INFORMATION_ENTRY {
  EFI_HANDLE AgentHandle;
  EFI_HANDLE ControllerHandle;
  UINT32 Attributes;
  UINT32 OpenCount;
};
static_assert(sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY) == 24);
static_assert(offsetof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY, ControllerHandle) == 8);
static_assert(offsetof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY, Attributes) == 16);
static_assert(offsetof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY, OpenCount) == 20);

// The members' types. Pointer parameters that a service only reads are const here, so that the
// constexpr GUIDs and string literals of the images pass without casts; the calling convention
// and the layout are those of UEFI 2.10.
using EFI_RAISE_TPL = EFI_TPL(EFIAPI *)(EFI_TPL NewTpl);
using EFI_RESTORE_TPL = VOID(EFIAPI *)(EFI_TPL OldTpl);

using EFI_ALLOCATE_PAGES = EFI_STATUS(EFIAPI *)(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType,
                                                UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory);
using EFI_FREE_PAGES = EFI_STATUS(EFIAPI *)(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
using EFI_GET_MEMORY_MAP = EFI_STATUS(EFIAPI *)(UINTN *MemoryMapSize,
                                                EFI_MEMORY_DESCRIPTOR *MemoryMap, UINTN *MapKey,
                                                UINTN *DescriptorSize, UINT32 *DescriptorVersion);
using EFI_ALLOCATE_POOL = EFI_STATUS(EFIAPI *)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
using EFI_FREE_POOL = EFI_STATUS(EFIAPI *)(VOID *Buffer);

using EFI_CREATE_EVENT = EFI_STATUS(EFIAPI *)(UINT32 Type, EFI_TPL NotifyTpl,
                                              EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext,
                                              EFI_EVENT *Event);
using EFI_SET_TIMER = EFI_STATUS(EFIAPI *)(EFI_EVENT Event, EFI_TIMER_DELAY Type,
                                           UINT64 TriggerTime);
using EFI_WAIT_FOR_EVENT = EFI_STATUS(EFIAPI *)(UINTN NumberOfEvents, EFI_EVENT *Event,
                                                UINTN *Index);
using EFI_SIGNAL_EVENT = EFI_STATUS(EFIAPI *)(EFI_EVENT Event);
using EFI_CLOSE_EVENT = EFI_STATUS(EFIAPI *)(EFI_EVENT Event);
using EFI_CHECK_EVENT = EFI_STATUS(EFIAPI *)(EFI_EVENT Event);

using EFI_INSTALL_PROTOCOL_INTERFACE = EFI_STATUS(EFIAPI *)(EFI_HANDLE *Handle,
                                                            CONST EFI_GUID *Protocol,
                                                            EFI_INTERFACE_TYPE InterfaceType,
                                                            VOID *Interface);
using EFI_REINSTALL_PROTOCOL_INTERFACE = EFI_STATUS(EFIAPI *)(EFI_HANDLE Handle,
                                                              CONST EFI_GUID *Protocol,
                                                              VOID *OldInterface,
                                                              VOID *NewInterface);
using EFI_UNINSTALL_PROTOCOL_INTERFACE = EFI_STATUS(EFIAPI *)(EFI_HANDLE Handle,
                                                              CONST EFI_GUID *Protocol,
                                                              VOID *Interface);
using EFI_HANDLE_PROTOCOL = EFI_STATUS(EFIAPI *)(EFI_HANDLE Handle, CONST EFI_GUID *Protocol,
                                                 VOID **Interface);
using EFI_REGISTER_PROTOCOL_NOTIFY = EFI_STATUS(EFIAPI *)(CONST EFI_GUID *Protocol, EFI_EVENT Event,
                                                          VOID **Registration);
using EFI_LOCATE_HANDLE = EFI_STATUS(EFIAPI *)(EFI_LOCATE_SEARCH_TYPE SearchType,
                                               CONST EFI_GUID *Protocol, VOID *SearchKey,
                                               UINTN *BufferSize, EFI_HANDLE *Buffer);
using EFI_LOCATE_DEVICE_PATH = EFI_STATUS(EFIAPI *)(CONST EFI_GUID *Protocol,
                                                    EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                                    EFI_HANDLE *Device);
using EFI_INSTALL_CONFIGURATION_TABLE = EFI_STATUS(EFIAPI *)(CONST EFI_GUID *Guid, VOID *Table);

using EFI_IMAGE_LOAD = EFI_STATUS(EFIAPI *)(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                            CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                            VOID *SourceBuffer, UINTN SourceSize,
                                            EFI_HANDLE *ImageHandle);
using EFI_IMAGE_START = EFI_STATUS(EFIAPI *)(EFI_HANDLE ImageHandle, UINTN *ExitDataSize,
                                             CHAR16 **ExitData);
using EFI_EXIT = EFI_STATUS(EFIAPI *)(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus,
                                      UINTN ExitDataSize, CHAR16 *ExitData);
using EFI_EXIT_BOOT_SERVICES = EFI_STATUS(EFIAPI *)(EFI_HANDLE ImageHandle, UINTN MapKey);

using EFI_GET_NEXT_MONOTONIC_COUNT = EFI_STATUS(EFIAPI *)(UINT64 *Count);
using EFI_STALL = EFI_STATUS(EFIAPI *)(UINTN Microseconds);
using EFI_SET_WATCHDOG_TIMER = EFI_STATUS(EFIAPI *)(UINTN Timeout, UINT64 WatchdogCode,
                                                    UINTN DataSize, CONST CHAR16 *WatchdogData);

using EFI_CONNECT_CONTROLLER =
    EFI_STATUS(EFIAPI *)(EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle,
                         CONST EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath, BOOLEAN Recursive);
using EFI_DISCONNECT_CONTROLLER = EFI_STATUS(EFIAPI *)(EFI_HANDLE ControllerHandle,
                                                       EFI_HANDLE DriverImageHandle,
                                                       EFI_HANDLE ChildHandle);

using EFI_OPEN_PROTOCOL = EFI_STATUS(EFIAPI *)(EFI_HANDLE Handle, CONST EFI_GUID *Protocol,
                                               VOID **Interface, EFI_HANDLE AgentHandle,
                                               EFI_HANDLE ControllerHandle, UINT32 Attributes);
using EFI_CLOSE_PROTOCOL = EFI_STATUS(EFIAPI *)(EFI_HANDLE Handle, CONST EFI_GUID *Protocol,
                                                EFI_HANDLE AgentHandle,
                                                EFI_HANDLE ControllerHandle);
using EFI_OPEN_PROTOCOL_INFORMATION =
    EFI_STATUS(EFIAPI *)(EFI_HANDLE Handle, CONST EFI_GUID *Protocol,
                         EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer, UINTN *EntryCount);

using EFI_PROTOCOLS_PER_HANDLE = EFI_STATUS(EFIAPI *)(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer,
                                                      UINTN *ProtocolBufferCount);
using EFI_LOCATE_HANDLE_BUFFER = EFI_STATUS(EFIAPI *)(EFI_LOCATE_SEARCH_TYPE SearchType,
                                                      CONST EFI_GUID *Protocol, VOID *SearchKey,
                                                      UINTN *NoHandles, EFI_HANDLE **Buffer);
using EFI_LOCATE_PROTOCOL = EFI_STATUS(EFIAPI *)(CONST EFI_GUID *Protocol, VOID *Registration,
                                                 VOID **Interface);
// Pairs of (CONST EFI_GUID *, VOID *) closed by a NULL GUID pointer.
using EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES = EFI_STATUS(EFIAPI *)(EFI_HANDLE *Handle, ...);
using EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES = EFI_STATUS(EFIAPI *)(EFI_HANDLE Handle, ...);

using EFI_CALCULATE_CRC32 = EFI_STATUS(EFIAPI *)(CONST VOID *Data, UINTN DataSize, UINT32 *Crc32);
using EFI_COPY_MEM = VOID(EFIAPI *)(VOID *Destination, CONST VOID *Source, UINTN Length);
using EFI_SET_MEM = VOID(EFIAPI *)(VOID *Buffer, UINTN Size, UINT8 Value);
using EFI_CREATE_EVENT_EX = EFI_STATUS(EFIAPI *)(UINT32 Type, EFI_TPL NotifyTpl,
                                                 EFI_EVENT_NOTIFY NotifyFunction,
                                                 CONST VOID *NotifyContext,
                                                 CONST EFI_GUID *EventGroup, EFI_EVENT *Event);

// Forty-four pointer slots after the header, in an order that must not change. Reordering two
// members of different types would make calls reach the wrong service with the wrong arguments.
struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;

  // Returns the previous level, which must be kept for RestoreTPL. NewTpl must not be below the
  // current level.
  EFI_RAISE_TPL RaiseTPL;
  EFI_RESTORE_TPL RestoreTPL;

  [[nodiscard]] EFI_ALLOCATE_PAGES AllocatePages;
  [[nodiscard]] EFI_FREE_PAGES FreePages;
  // Usually called twice: first with too small a size to learn the space needed, then with a
  // buffer. Allocating that buffer can itself add descriptors, so leave room for a few more than
  // reported.
  [[nodiscard]] EFI_GET_MEMORY_MAP GetMemoryMap;
  [[nodiscard]] EFI_ALLOCATE_POOL AllocatePool;
  [[nodiscard]] EFI_FREE_POOL FreePool;

  [[nodiscard]] EFI_CREATE_EVENT CreateEvent;
  [[nodiscard]] EFI_SET_TIMER SetTimer;
  // Works only at TPL_APPLICATION. Index receives the position of the event that ended the wait,
  // and that event is cleared again.
  [[nodiscard]] EFI_WAIT_FOR_EVENT WaitForEvent;
  [[nodiscard]] EFI_SIGNAL_EVENT SignalEvent;
  [[nodiscard]] EFI_CLOSE_EVENT CloseEvent;
  [[nodiscard]] EFI_CHECK_EVENT CheckEvent;

  // A *Handle of NULL makes a new handle and writes it back; otherwise the protocol is added to
  // the given one.
  [[nodiscard]] EFI_INSTALL_PROTOCOL_INTERFACE InstallProtocolInterface;
  [[nodiscard]] EFI_REINSTALL_PROTOCOL_INTERFACE ReinstallProtocolInterface;
  [[nodiscard]] EFI_UNINSTALL_PROTOCOL_INTERFACE UninstallProtocolInterface;
  [[nodiscard]] EFI_HANDLE_PROTOCOL HandleProtocol;
  // Holds a slot so that RegisterProtocolNotify lands at 168; removing it would shift every later
  // service by 8 bytes.
  VOID *Reserved;
  [[nodiscard]] EFI_REGISTER_PROTOCOL_NOTIFY RegisterProtocolNotify;
  // BufferSize is in bytes, and the caller supplies the buffer. LocateHandleBuffer instead
  // allocates the buffer and returns a count of handles.
  [[nodiscard]] EFI_LOCATE_HANDLE LocateHandle;
  [[nodiscard]] EFI_LOCATE_DEVICE_PATH LocateDevicePath;
  [[nodiscard]] EFI_INSTALL_CONFIGURATION_TABLE InstallConfigurationTable;

  [[nodiscard]] EFI_IMAGE_LOAD LoadImage;
  [[nodiscard]] EFI_IMAGE_START StartImage;
  [[nodiscard]] EFI_EXIT Exit;
  [[nodiscard]] EFI_IMAGE_UNLOAD UnloadImage;
  // Needs the MapKey of the current memory map. Anything that changes the map, such as an
  // allocation after GetMemoryMap, makes the key stale; the call then fails and the map must be
  // fetched again. After success no boot service may be called.
  [[nodiscard]] EFI_EXIT_BOOT_SERVICES ExitBootServices;

  [[nodiscard]] EFI_GET_NEXT_MONOTONIC_COUNT GetNextMonotonicCount;
  // Time units differ across the table: microseconds here, seconds for SetWatchdogTimer, 100 ns
  // for SetTimer. A watchdog timeout of 0 switches the watchdog off.
  [[nodiscard]] EFI_STALL Stall;
  [[nodiscard]] EFI_SET_WATCHDOG_TIMER SetWatchdogTimer;

  [[nodiscard]] EFI_CONNECT_CONTROLLER ConnectController;
  [[nodiscard]] EFI_DISCONNECT_CONTROLLER DisconnectController;

  [[nodiscard]] EFI_OPEN_PROTOCOL OpenProtocol;
  [[nodiscard]] EFI_CLOSE_PROTOCOL CloseProtocol;
  [[nodiscard]] EFI_OPEN_PROTOCOL_INFORMATION OpenProtocolInformation;

  // The caller frees the returned array, but not the GUIDs its entries point to.
  [[nodiscard]] EFI_PROTOCOLS_PER_HANDLE ProtocolsPerHandle;
  [[nodiscard]] EFI_LOCATE_HANDLE_BUFFER LocateHandleBuffer;
  [[nodiscard]] EFI_LOCATE_PROTOCOL LocateProtocol;
  // The variable arguments are not type-checked, so each pair must really be two pointers and the
  // terminator a null pointer; a plain 0 is passed as an int. If one installation fails, those
  // already made by the call are undone.
  [[nodiscard]] EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES InstallMultipleProtocolInterfaces;
  [[nodiscard]] EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES UninstallMultipleProtocolInterfaces;

  [[nodiscard]] EFI_CALCULATE_CRC32 CalculateCrc32;

  // Source and destination may overlap.
  EFI_COPY_MEM CopyMem;
  // Takes the size before the value, the reverse of the C library's memset; swapped arguments can
  // compile unnoticed.
  EFI_SET_MEM SetMem;
  [[nodiscard]] EFI_CREATE_EVENT_EX CreateEventEx;
};
// The header's 24 bytes plus 44 slots, Reserved included, make 376. A size check alone misses two
// swapped members, so the offsets below pin positions between groups: AllocatePages, for instance,
// is at 24 + 2 * 8 = 40.
static_assert(sizeof(EFI_BOOT_SERVICES) == 24 + 44 * 8);
static_assert(offsetof(EFI_BOOT_SERVICES, RaiseTPL) == 24);
static_assert(offsetof(EFI_BOOT_SERVICES, AllocatePages) == 40);
static_assert(offsetof(EFI_BOOT_SERVICES, AllocatePool) == 64);
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEvent) == 80);
static_assert(offsetof(EFI_BOOT_SERVICES, CheckEvent) == 120);
static_assert(offsetof(EFI_BOOT_SERVICES, InstallProtocolInterface) == 128);
static_assert(offsetof(EFI_BOOT_SERVICES, HandleProtocol) == 152);
static_assert(offsetof(EFI_BOOT_SERVICES, Reserved) == 160);
static_assert(offsetof(EFI_BOOT_SERVICES, RegisterProtocolNotify) == 168);
static_assert(offsetof(EFI_BOOT_SERVICES, InstallConfigurationTable) == 192);
static_assert(offsetof(EFI_BOOT_SERVICES, LoadImage) == 200);
static_assert(offsetof(EFI_BOOT_SERVICES, ExitBootServices) == 232);
static_assert(offsetof(EFI_BOOT_SERVICES, Stall) == 248);
static_assert(offsetof(EFI_BOOT_SERVICES, ConnectController) == 264);
static_assert(offsetof(EFI_BOOT_SERVICES, OpenProtocol) == 280);
static_assert(offsetof(EFI_BOOT_SERVICES, OpenProtocolInformation) == 296);
static_assert(offsetof(EFI_BOOT_SERVICES, ProtocolsPerHandle) == 304);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 320);
static_assert(offsetof(EFI_BOOT_SERVICES, CalculateCrc32) == 344);
static_assert(offsetof(EFI_BOOT_SERVICES, CopyMem) == 352);
// The last slot: 368 + 8 equals the full size of 376, so nothing follows it.
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEventEx) == 368);
