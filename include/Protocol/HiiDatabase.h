// The HII database protocol: registered package lists, their packages, and notifications when
// packages come and go (UEFI 2.10, 34.8).
#pragma once

#include "Uefi/HiiPackages.h"

// Gives access to the store where drivers register package lists of strings, fonts and forms.
// NewPackageList returns a handle, and that handle names the list in later calls that update,
// export or remove it. Other code finds lists through ListPackageLists, or follows changes by
// registering a function for a package type and a kind of event. The keyboard layout calls work by
// GUID instead of by handle.
inline constexpr EFI_GUID gEfiHiiDatabaseProtocolGuid = {
    0xEF9FC172, 0xA1B2, 0x4693, {0xB3, 0x27, 0x6D, 0x32, 0xFC, 0x41, 0x60, 0x42}};

using EFI_HII_DATABASE_NOTIFY_TYPE = UINTN;
// Reports a package that came in with a new list; a package added to an existing list by an update
// is reported as ADD_PACK instead.
inline constexpr EFI_HII_DATABASE_NOTIFY_TYPE EFI_HII_DATABASE_NOTIFY_NEW_PACK = 0x00000001;
// An update also reports this for the packages it replaces, before the new ones are added.
inline constexpr EFI_HII_DATABASE_NOTIFY_TYPE EFI_HII_DATABASE_NOTIFY_REMOVE_PACK = 0x00000002;
// Reports that a package is being exported; the database itself does not change.
inline constexpr EFI_HII_DATABASE_NOTIFY_TYPE EFI_HII_DATABASE_NOTIFY_EXPORT_PACK = 0x00000004;
inline constexpr EFI_HII_DATABASE_NOTIFY_TYPE EFI_HII_DATABASE_NOTIFY_ADD_PACK = 0x00000008;

// A keyboard layout package's layout; reached through pointers only.
struct EFI_HII_KEYBOARD_LAYOUT;

// Declared ahead so that the function types can name the table in their This parameter.
struct EFI_HII_DATABASE_PROTOCOL;

// PackageGuid is given only for packages of EFI_HII_PACKAGE_TYPE_GUID.
using EFI_HII_DATABASE_NOTIFY = EFI_STATUS(EFIAPI *)(UINT8 PackageType, CONST EFI_GUID *PackageGuid,
                                                     CONST EFI_HII_PACKAGE_HEADER *Package,
                                                     EFI_HII_HANDLE Handle,
                                                     EFI_HII_DATABASE_NOTIFY_TYPE NotifyType);

using EFI_HII_DATABASE_NEW_PACK = EFI_STATUS(EFIAPI *)(
    CONST EFI_HII_DATABASE_PROTOCOL *This, CONST EFI_HII_PACKAGE_LIST_HEADER *PackageList,
    EFI_HANDLE DriverHandle, EFI_HII_HANDLE *Handle);
using EFI_HII_DATABASE_REMOVE_PACK = EFI_STATUS(EFIAPI *)(CONST EFI_HII_DATABASE_PROTOCOL *This,
                                                          EFI_HII_HANDLE Handle);
// Replaces, type by type, the packages of the list with those of PackageList.
using EFI_HII_DATABASE_UPDATE_PACK =
    EFI_STATUS(EFIAPI *)(CONST EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle,
                         CONST EFI_HII_PACKAGE_LIST_HEADER *PackageList);
// *HandleBufferLength is in bytes; EFI_BUFFER_TOO_SMALL gives the size needed.
using EFI_HII_DATABASE_LIST_PACKS = EFI_STATUS(EFIAPI *)(CONST EFI_HII_DATABASE_PROTOCOL *This,
                                                         UINT8 PackageType,
                                                         CONST EFI_GUID *PackageGuid,
                                                         UINTN *HandleBufferLength,
                                                         EFI_HII_HANDLE *Handle);
// Handle NULL exports every list, one after another.
using EFI_HII_DATABASE_EXPORT_PACKS = EFI_STATUS(EFIAPI *)(CONST EFI_HII_DATABASE_PROTOCOL *This,
                                                           EFI_HII_HANDLE Handle, UINTN *BufferSize,
                                                           EFI_HII_PACKAGE_LIST_HEADER *Buffer);
using EFI_HII_DATABASE_REGISTER_NOTIFY =
    EFI_STATUS(EFIAPI *)(CONST EFI_HII_DATABASE_PROTOCOL *This, UINT8 PackageType,
                         CONST EFI_GUID *PackageGuid, EFI_HII_DATABASE_NOTIFY PackageNotifyFn,
                         EFI_HII_DATABASE_NOTIFY_TYPE NotifyType, EFI_HANDLE *NotifyHandle);
using EFI_HII_DATABASE_UNREGISTER_NOTIFY =
    EFI_STATUS(EFIAPI *)(CONST EFI_HII_DATABASE_PROTOCOL *This, EFI_HANDLE NotificationHandle);
using EFI_HII_FIND_KEYBOARD_LAYOUTS = EFI_STATUS(EFIAPI *)(CONST EFI_HII_DATABASE_PROTOCOL *This,
                                                           UINT16 *KeyGuidBufferLength,
                                                           EFI_GUID *KeyGuidBuffer);
using EFI_HII_GET_KEYBOARD_LAYOUT = EFI_STATUS(EFIAPI *)(CONST EFI_HII_DATABASE_PROTOCOL *This,
                                                         CONST EFI_GUID *KeyGuid,
                                                         UINT16 *KeyboardLayoutLength,
                                                         EFI_HII_KEYBOARD_LAYOUT *KeyboardLayout);
using EFI_HII_SET_KEYBOARD_LAYOUT = EFI_STATUS(EFIAPI *)(CONST EFI_HII_DATABASE_PROTOCOL *This,
                                                         CONST EFI_GUID *KeyGuid);
using EFI_HII_DATABASE_GET_PACK_HANDLE = EFI_STATUS(EFIAPI *)(CONST EFI_HII_DATABASE_PROTOCOL *This,
                                                              EFI_HII_HANDLE PackageListHandle,
                                                              EFI_HANDLE *DriverHandle);

// Eleven function pointers in an order fixed by the binary interface. Adding or moving one would
// make callers built against the old order call the wrong function.
struct EFI_HII_DATABASE_PROTOCOL {
  // Handle is an output and must be kept, since the list is updated and removed through it.
  // DriverHandle ties the list to a driver and can be read back with GetPackageListHandle.
  [[nodiscard]] EFI_HII_DATABASE_NEW_PACK NewPackageList;
  // The handle is no longer valid after success, and the list's strings, fonts and forms go with
  // it.
  [[nodiscard]] EFI_HII_DATABASE_REMOVE_PACK RemovePackageList;
  // The list keeps its handle, so holders of it need not look it up again.
  [[nodiscard]] EFI_HII_DATABASE_UPDATE_PACK UpdatePackageList;
  // Usually called twice, first to learn the size and then to fill the buffer. The length counts
  // bytes: 24 means three handles of 8 bytes.
  [[nodiscard]] EFI_HII_DATABASE_LIST_PACKS ListPackageLists;
  // Uses the same two-step sizing. When several lists come back, the PackageLength in a list's
  // header gives the step to the next one.
  [[nodiscard]] EFI_HII_DATABASE_EXPORT_PACKS ExportPackageLists;
  // Keep *NotifyHandle, because UnregisterPackageNotify accepts nothing else to end the
  // registration. A driver must unregister before it unloads, or the database would call into
  // freed code.
  [[nodiscard]] EFI_HII_DATABASE_REGISTER_NOTIFY RegisterPackageNotify;
  [[nodiscard]] EFI_HII_DATABASE_UNREGISTER_NOTIFY UnregisterPackageNotify;
  // The length is a UINT16 in bytes, not a count: 64 bytes hold four GUIDs of 16 bytes.
  [[nodiscard]] EFI_HII_FIND_KEYBOARD_LAYOUTS FindKeyboardLayouts;
  [[nodiscard]] EFI_HII_GET_KEYBOARD_LAYOUT GetKeyboardLayout;
  [[nodiscard]] EFI_HII_SET_KEYBOARD_LAYOUT SetKeyboardLayout;
  // Goes the opposite way from NewPackageList, from a package list to the driver handle given at
  // its registration.
  [[nodiscard]] EFI_HII_DATABASE_GET_PACK_HANDLE GetPackageListHandle;
};
// 11 pointers * 8 bytes = 88. The offsets below check single members the same way:
// GetPackageListHandle has ten before it and so sits at 80.
static_assert(sizeof(EFI_HII_DATABASE_PROTOCOL) == 88);
static_assert(offsetof(EFI_HII_DATABASE_PROTOCOL, UpdatePackageList) == 16);
static_assert(offsetof(EFI_HII_DATABASE_PROTOCOL, ExportPackageLists) == 32);
static_assert(offsetof(EFI_HII_DATABASE_PROTOCOL, UnregisterPackageNotify) == 48);
static_assert(offsetof(EFI_HII_DATABASE_PROTOCOL, GetPackageListHandle) == 80);
