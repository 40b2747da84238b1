// Pool memory of the image: boot-services data in DXE and applications, from the boot
// services; NULL on every failure.
#pragma once

#include "Uefi/BootServices.h"

VOID *AllocateTypedPool(EFI_MEMORY_TYPE PoolType, UINTN AllocationSize);
VOID *AllocatePool(UINTN AllocationSize);
VOID *AllocateZeroedPool(UINTN AllocationSize);
// A new buffer holding a copy of AllocationSize bytes of Buffer.
VOID *AllocatePoolCopy(UINTN AllocationSize, const VOID *Buffer);
// A new zeroed buffer of NewSize holding the first MIN (OldSize, NewSize) bytes of OldBuffer,
// which is then freed. On failure OldBuffer stays valid and the caller's.
VOID *ResizePool(UINTN OldSize, UINTN NewSize, VOID *OldBuffer);
VOID FreePool(VOID *Buffer);
VOID FreePages(VOID *Buffer, UINTN Pages);
