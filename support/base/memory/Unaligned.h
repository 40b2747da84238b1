// Little-endian values at any byte address.
#pragma once

#include "Base.h"

UINT16 UnalignedRead16(const VOID *Buffer);
UINT16 UnalignedWrite16(VOID *Buffer, UINT16 Value);
// The three bytes as the low 24 bits.
UINT32 UnalignedRead24(const VOID *Buffer);
UINT32 UnalignedRead32(const VOID *Buffer);
UINT32 UnalignedWrite32(VOID *Buffer, UINT32 Value);
UINT64 UnalignedRead64(const VOID *Buffer);
UINT64 UnalignedWrite64(VOID *Buffer, UINT64 Value);
