// A growable buffer of form opcodes (IFR), reached through an opaque handle.
#pragma once

#include "Uefi/Ifr.h"

// The record behind an opcode handle.
struct HII_OPCODE_BUFFER {
  UINT8 *Buffer;
  UINTN BufferSize;  // bytes allocated
  UINTN UsedSize;    // bytes filled
};

inline constexpr UINTN HII_LIB_OPCODE_ALLOCATION_SIZE = 512;

// A new empty buffer with room for 512 bytes, or NULL.
VOID *HiiNewOpCodeHandle();
VOID HiiDeleteOpCodeHandle(VOID *OpCodeHandle);

// Takes Size more bytes at the end and returns their address, or NULL when the buffer cannot
// grow. Growing moves the bytes: addresses returned earlier are stale afterwards.
UINT8 *HiiReserveOpCodeSpace(VOID *OpCodeHandle, UINTN Size);
// Appends every used byte of RawOpCodeHandle's buffer; the address of the copy, or NULL.
UINT8 *HiiAppendRawOpCodes(VOID *OpCodeHandle, VOID *RawOpCodeHandle);

// Writes the header (OpCode; length OpCodeSize + ExtensionSize, with the scope bit when Scope is
// set) into OpCodeTemplate, then appends the first OpCodeSize bytes of the template and leaves
// ExtensionSize bytes behind them to the caller. The address of the new opcode, or NULL.
UINT8 *HiiEmitOpCodeEx(VOID *OpCodeHandle, VOID *OpCodeTemplate, UINT8 OpCode, UINTN OpCodeSize,
                       UINTN ExtensionSize, UINT8 Scope);
// The same without extension and scope.
UINT8 *HiiEmitOpCode(VOID *OpCodeHandle, VOID *OpCodeTemplate, UINT8 OpCode, UINTN OpCodeSize);
