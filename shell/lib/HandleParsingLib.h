// The handle-parsing library: protocol names from GUIDs and back (with names added at run
// time), the text dump of a protocol on a handle, stable display numbers for handles, driver
// names, memory-type names, and how drivers, controllers and children relate.
#pragma once

#include "Uefi/BootServices.h"
#include "Uefi/HiiPackages.h"

// The package list of the names and dump formats.
inline constexpr EFI_GUID gHandleParsingHiiGuid = {
    0xB8969637, 0x81DE, 0x43AF, {0xBC, 0x9A, 0x24, 0xD9, 0x89, 0x13, 0xF2, 0xF6}};

// NULL until HandleParsingInit added the package.
extern EFI_HII_HANDLE mHandleParsingHiiHandle;

// The text of a protocol instance: a new pool string the caller frees, or NULL.
using DUMP_PROTOCOL_INFO = CHAR16 *(*)(EFI_HANDLE TheHandle, BOOLEAN Verbose);

struct GUID_NAME_ENTRY {
  EFI_STRING_ID StringId;  // the name in the handle-parsing package
  const EFI_GUID *Guid;
  DUMP_PROTOCOL_INFO DumpFunction;
};

// Roles of a handle relative to a driver and/or a controller (ClassifyHandles).
inline constexpr UINTN RoleImage = 0x2;
inline constexpr UINTN RoleDriverBinding = 0x4;
inline constexpr UINTN RoleDeviceDriver = 0x8;
inline constexpr UINTN RoleBusDriver = 0x10;
inline constexpr UINTN RoleDriverConfiguration = 0x20;
inline constexpr UINTN RoleDriverDiagnostics = 0x40;
inline constexpr UINTN RoleComponentName = 0x80;
inline constexpr UINTN RoleDevice = 0x100;
inline constexpr UINTN RoleParent = 0x200;
inline constexpr UINTN RoleController = 0x400;
inline constexpr UINTN RoleChild = 0x800;
using HANDLE_ROLE = UINTN;

// Names: the built-in table has 278 entries, the extra table 3.
inline constexpr UINTN kBuiltInGuidNameCount = 278;
inline constexpr UINTN kExtraGuidNameCount = 3;

// Adds the package once per image.
VOID HandleParsingInit();
// At image exit: frees the registered names and the handle numbers, and removes the package.
VOID HandleParsingLibDestructor();

// Registered names first, then the extra table, then the built-in table.
const GUID_NAME_ENTRY *FindGuidNameEntry(const EFI_GUID *Guid);
// A pool copy of the name in Language (NULL: the best one), or NULL.
CHAR16 *ProtocolNameFromGuid(const EFI_GUID *Guid, const CHAR8 *Lang);
// The name compared without regard to case; *Guid points into the library's tables.
[[nodiscard]] EFI_STATUS GuidFromProtocolName(const CHAR16 *Name, const CHAR8 *Lang,
                                              EFI_GUID **Guid);
// The shell protocol's RegisterGuidName: EFI_ACCESS_DENIED when the GUID has a name already.
[[nodiscard]] EFI_STATUS EFIAPI RegisterGuidName(const EFI_GUID *Guid, const CHAR16 *TheName);
// The extra, built-in and registered GUIDs in that order; EFI_BUFFER_TOO_SMALL with the count
// needed when *Count is smaller.
[[nodiscard]] EFI_STATUS CopyKnownProtocolGuids(EFI_GUID *Guids, UINTN *Count);
CHAR16 *DumpProtocolOnHandle(EFI_HANDLE TheHandle, const EFI_GUID *Guid, BOOLEAN Verbose);

// The driver's own name for itself (owned by the driver), or NULL.
const CHAR16 *DriverNameFromHandle(EFI_HANDLE TheHandle, const CHAR8 *Language);
// A pool copy of the language to ask a driver in: Language, else "PlatformLang", else the
// first of SupportedLanguages that fits.
CHAR8 *BestDriverLanguage(const CHAR8 *SupportedLanguages, const CHAR8 *Language);

// Display numbers: 1, 2, 3 ... in database order at first use, new handles after them; a
// number is never given twice. 0 for NULL or a handle that no longer exists.
UINTN HandleToIndex(EFI_HANDLE TheHandle);
EFI_HANDLE IndexToHandle(UINTN TheIndex);
[[nodiscard]] EFI_STATUS HandleIndexListInit();

// Every handle with its role towards the driver and/or controller (at least one is given);
// the caller frees both arrays.
[[nodiscard]] EFI_STATUS ClassifyHandles(EFI_HANDLE DriverBindingHandle,
                                         EFI_HANDLE ControllerHandle, UINTN *HandleCount,
                                         EFI_HANDLE **HandleBuffer, HANDLE_ROLE **HandleType);
// The handles whose role holds every bit of Mask (0: all), in database order, in a pool array
// closed by NULL when HandleBuffer is given. EFI_NOT_FOUND when there is none.
[[nodiscard]] EFI_STATUS FindRelatedHandles(EFI_HANDLE DriverBindingHandle,
                                            EFI_HANDLE ControllerHandle, UINTN Mask,
                                            UINTN *MatchingHandleCount,
                                            EFI_HANDLE **MatchingHandleBuffer);
// The children of a controller made by any of its drivers, without duplicates; the array is
// not closed by NULL and is NULL when there are none.
[[nodiscard]] EFI_STATUS FindChildHandles(EFI_HANDLE ControllerHandle, UINTN *ChildCount,
                                          EFI_HANDLE **ChildBuffer);

// While a command lists relations without changing the database: the database is read once at
// the first Begin and every relation search answers from that snapshot until the last End.
VOID HandleRelationsCacheBegin();
VOID HandleRelationsCacheEnd();

// The handles with the protocol (NULL: every handle) in a pool array closed by NULL, or NULL.
EFI_HANDLE *LocateHandleList(const EFI_GUID *ProtocolGuid);
// The handles with any of the protocols of a list closed by NULL, each once, in a pool array
// closed by NULL, or NULL.
EFI_HANDLE *LocateHandlesForProtocols(const EFI_GUID *const *ProtocolGuids);

// A pool copy of the memory type's name, or NULL.
CHAR16 *MemoryTypeName(EFI_MEMORY_TYPE Memory);
