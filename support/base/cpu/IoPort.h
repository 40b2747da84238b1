// I/O port access: single transfers and FIFO blocks, with the string-I/O rule for SEV guests.
#pragma once

#include "Base.h"

UINT8 ReadIoPort8(UINT16 Port);
UINT8 WriteIoPort8(UINT16 Port, UINT8 Value);
UINT16 ReadIoPort16(UINT16 Port);
UINT16 WriteIoPort16(UINT16 Port, UINT16 Value);
UINT32 ReadIoPort32(UINT16 Port);
UINT32 WriteIoPort32(UINT16 Port, UINT32 Value);

// TRUE when SEV is active without SEV-ES: string port instructions then trap, so FIFO
// transfers are unrolled into single IN/OUT instructions.
BOOLEAN IsStringIoUnrolled();

VOID ReadIoPortBlock8(UINT16 Port, UINTN Count, VOID *Buffer);
VOID ReadIoPortBlock16(UINT16 Port, UINTN Count, VOID *Buffer);
VOID ReadIoPortBlock32(UINT16 Port, UINTN Count, VOID *Buffer);
VOID WriteIoPortBlock8(UINT16 Port, UINTN Count, const VOID *Buffer);
VOID WriteIoPortBlock16(UINT16 Port, UINTN Count, const VOID *Buffer);
VOID WriteIoPortBlock32(UINT16 Port, UINTN Count, const VOID *Buffer);
