// The snapshot of the handle database that answers relation searches while a command lists
// without changing the database: each handle's protocols and open records read once, indexed by
// handle, by agent and by controller, so that one search touches only the records it needs.
#pragma once

#include "shell/lib/HandleParsingLib.h"

// The roles only open records give; a search for one of them needs only the records it touches.
inline constexpr HANDLE_ROLE kRelationRoles =
    RoleDeviceDriver | RoleBusDriver | RoleParent | RoleController | RoleChild;

BOOLEAN HandleRelationsCached();
// The number of handles of the snapshot.
UINTN CachedHandleCount();
// As ClassifyHandles and FindRelatedHandles (whose mask holds a relation role), from the snapshot.
[[nodiscard]] EFI_STATUS CachedClassifyHandles(EFI_HANDLE Driver, EFI_HANDLE Controller,
                                               UINTN *HandleCount, EFI_HANDLE **HandleBuffer,
                                               HANDLE_ROLE **HandleType);
[[nodiscard]] EFI_STATUS CachedFindRelatedHandles(EFI_HANDLE Driver, EFI_HANDLE Controller,
                                                  UINTN Mask, UINTN *MatchingHandleCount,
                                                  EFI_HANDLE **MatchingHandleBuffer);
// The display number a handle of the snapshot was given, 0 when none is known yet (or no
// snapshot is taken); CacheHandleIndex keeps one.
UINTN CachedHandleIndex(EFI_HANDLE Handle);
VOID CacheHandleIndex(EFI_HANDLE Handle, UINTN Index);
