// The UEFI runtime services table and the types of its members (UEFI 2.10, 4.5 and 8).
#pragma once

#include "Uefi/SystemTable.h"

// Describes the table through which code calls the firmware's runtime services: a common table
// header, then fourteen function pointers at fixed offsets. The constants and small structs are
// the arguments of those calls: variable attributes for the variable services, clock capabilities
// for GetTime, reset types and capsule headers for the rest. Firmware and callers are built
// separately and agree only on this layout, so the order and size of the members must not change.
inline constexpr UINT64 EFI_RUNTIME_SERVICES_SIGNATURE =
    SIGNATURE_64('R', 'U', 'N', 'T', 'S', 'E', 'R', 'V');
inline constexpr UINT32 EFI_RUNTIME_SERVICES_REVISION = EFI_SPECIFICATION_VERSION;

// Variable attributes (UEFI 2.10, 8.2).
inline constexpr UINT32 EFI_VARIABLE_NON_VOLATILE = 0x00000001;
inline constexpr UINT32 EFI_VARIABLE_BOOTSERVICE_ACCESS = 0x00000002;
// Runtime access must be asked for together with boot service access. A persistent variable
// visible in both phases thus has 0x1 | 0x2 | 0x4 = 0x7.
inline constexpr UINT32 EFI_VARIABLE_RUNTIME_ACCESS = 0x00000004;
inline constexpr UINT32 EFI_VARIABLE_HARDWARE_ERROR_RECORD = 0x00000008;
inline constexpr UINT32 EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS = 0x00000010;
inline constexpr UINT32 EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS = 0x00000020;
// This is an instruction to SetVariable to add to the existing data, not a property kept with the
// variable, so GetVariable doesn't report it.
inline constexpr UINT32 EFI_VARIABLE_APPEND_WRITE = 0x00000040;
inline constexpr UINT32 EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS = 0x00000080;

// Time services (UEFI 2.10, 8.3).
struct EFI_TIME_CAPABILITIES {
  // Resolution is in counts per second, so a clock that ticks once a second reports 1. Accuracy is
  // in millionths of a part per million: 50 ppm is 50000000.
  UINT32 Resolution;
  UINT32 Accuracy;
  BOOLEAN SetsToZero;
};
// Nothing is packed here: the flag ends at byte 9 and three bytes of padding round the size up to
// 12.
static_assert(sizeof(EFI_TIME_CAPABILITIES) == 12);
static_assert(offsetof(EFI_TIME_CAPABILITIES, Accuracy) == 4);
static_assert(offsetof(EFI_TIME_CAPABILITIES, SetsToZero) == 8);

// Both are bits of EFI_TIME's Daylight field and can be set together.
inline constexpr UINT8 EFI_TIME_ADJUST_DAYLIGHT = 0x01;
inline constexpr UINT8 EFI_TIME_IN_DAYLIGHT = 0x02;

// Reset (UEFI 2.10, 8.5.1).
enum EFI_RESET_TYPE : UINT32 {
  // The numbers run from 0 in this order and go to the firmware as they are, so a new entry can't
  // be put between them.
  EfiResetCold,
  EfiResetWarm,
  EfiResetShutdown,
  EfiResetPlatformSpecific,
};

// Capsules (UEFI 2.10, 8.5.3): only the header that the two capsule members take.
struct EFI_CAPSULE_HEADER {
  EFI_GUID CapsuleGuid;
  // The payload starts HeaderSize bytes in, which may be more than 28, and CapsuleImageSize
  // includes the header: sizes of 32 and 1032 leave 1000 bytes of payload.
  UINT32 HeaderSize;
  UINT32 Flags;
  UINT32 CapsuleImageSize;
};
static_assert(sizeof(EFI_CAPSULE_HEADER) == 28);
static_assert(offsetof(EFI_CAPSULE_HEADER, HeaderSize) == 16);
static_assert(offsetof(EFI_CAPSULE_HEADER, CapsuleImageSize) == 24);

// The table only passes a pointer to it, so a declaration is enough here.
struct EFI_MEMORY_DESCRIPTOR;

// As in the boot services table, pointers that a service only reads are const.
using EFI_GET_TIME = EFI_STATUS(EFIAPI *)(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities);
using EFI_SET_TIME = EFI_STATUS(EFIAPI *)(CONST EFI_TIME *Time);
using EFI_GET_WAKEUP_TIME = EFI_STATUS(EFIAPI *)(BOOLEAN *Enabled, BOOLEAN *Pending,
                                                 EFI_TIME *Time);
using EFI_SET_WAKEUP_TIME = EFI_STATUS(EFIAPI *)(BOOLEAN Enable, CONST EFI_TIME *Time);

using EFI_SET_VIRTUAL_ADDRESS_MAP = EFI_STATUS(EFIAPI *)(UINTN MemoryMapSize, UINTN DescriptorSize,
                                                         UINT32 DescriptorVersion,
                                                         EFI_MEMORY_DESCRIPTOR *VirtualMap);
using EFI_CONVERT_POINTER = EFI_STATUS(EFIAPI *)(UINTN DebugDisposition, VOID **Address);

using EFI_GET_VARIABLE = EFI_STATUS(EFIAPI *)(CONST CHAR16 *VariableName,
                                              CONST EFI_GUID *VendorGuid, UINT32 *Attributes,
                                              UINTN *DataSize, VOID *Data);
using EFI_GET_NEXT_VARIABLE_NAME = EFI_STATUS(EFIAPI *)(UINTN *VariableNameSize,
                                                        CHAR16 *VariableName, EFI_GUID *VendorGuid);
using EFI_SET_VARIABLE = EFI_STATUS(EFIAPI *)(CONST CHAR16 *VariableName,
                                              CONST EFI_GUID *VendorGuid, UINT32 Attributes,
                                              UINTN DataSize, CONST VOID *Data);

using EFI_GET_NEXT_HIGH_MONO_COUNT = EFI_STATUS(EFIAPI *)(UINT32 *HighCount);
using EFI_RESET_SYSTEM = VOID(EFIAPI *)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus,
                                        UINTN DataSize, CONST VOID *ResetData);

using EFI_UPDATE_CAPSULE = EFI_STATUS(EFIAPI *)(EFI_CAPSULE_HEADER **CapsuleHeaderArray,
                                                UINTN CapsuleCount,
                                                EFI_PHYSICAL_ADDRESS ScatterGatherList);
using EFI_QUERY_CAPSULE_CAPABILITIES = EFI_STATUS(EFIAPI *)(EFI_CAPSULE_HEADER **CapsuleHeaderArray,
                                                            UINTN CapsuleCount,
                                                            UINT64 *MaximumCapsuleSize,
                                                            EFI_RESET_TYPE *ResetType);
using EFI_QUERY_VARIABLE_INFO = EFI_STATUS(EFIAPI *)(UINT32 Attributes,
                                                     UINT64 *MaximumVariableStorageSize,
                                                     UINT64 *RemainingVariableStorageSize,
                                                     UINT64 *MaximumVariableSize);

struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;

  [[nodiscard]] EFI_GET_TIME GetTime;
  [[nodiscard]] EFI_SET_TIME SetTime;
  [[nodiscard]] EFI_GET_WAKEUP_TIME GetWakeupTime;
  [[nodiscard]] EFI_SET_WAKEUP_TIME SetWakeupTime;

  // SetVirtualAddressMap may be called only after boot services have ended, and ConvertPointer
  // only while that call is in progress.
  [[nodiscard]] EFI_SET_VIRTUAL_ADDRESS_MAP SetVirtualAddressMap;
  [[nodiscard]] EFI_CONVERT_POINTER ConvertPointer;

  // DataSize is in bytes and goes both ways: the buffer's size on entry, the data's size on
  // return, also when the buffer is too small.
  [[nodiscard]] EFI_GET_VARIABLE GetVariable;
  // To list variables, start with an empty name and pass each returned name and GUID back in for
  // the next one.
  [[nodiscard]] EFI_GET_NEXT_VARIABLE_NAME GetNextVariableName;
  // A DataSize of 0 without the append attribute deletes the variable, so an empty value can't be
  // stored.
  [[nodiscard]] EFI_SET_VARIABLE SetVariable;

  [[nodiscard]] EFI_GET_NEXT_HIGH_MONO_COUNT GetNextHighMonotonicCount;
  // A reset that works doesn't return, and there is no status to test.
  EFI_RESET_SYSTEM ResetSystem;

  [[nodiscard]] EFI_UPDATE_CAPSULE UpdateCapsule;
  [[nodiscard]] EFI_QUERY_CAPSULE_CAPABILITIES QueryCapsuleCapabilities;

  [[nodiscard]] EFI_QUERY_VARIABLE_INFO QueryVariableInfo;
};
// That is 24 + 112 = 136 bytes.
static_assert(sizeof(EFI_RUNTIME_SERVICES) == 24 + 14 * 8);
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetTime) == 24);
static_assert(offsetof(EFI_RUNTIME_SERVICES, SetVirtualAddressMap) == 56);
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetVariable) == 72);
static_assert(offsetof(EFI_RUNTIME_SERVICES, SetVariable) == 88);
static_assert(offsetof(EFI_RUNTIME_SERVICES, ResetSystem) == 104);
// The last pointer sits at 128 and ends at 136, the full size, so no padding follows it.
static_assert(offsetof(EFI_RUNTIME_SERVICES, QueryVariableInfo) == 128);
