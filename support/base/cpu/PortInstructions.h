// The single port instructions, one file per build: inline assembly or the machine model.
#pragma once

#include "Base.h"

UINT32 InternalPortIn(UINT16 Port, UINT8 Width);
VOID InternalPortOut(UINT16 Port, UINT8 Width, UINT32 Value);
VOID InternalPortInString(UINT16 Port, UINT8 Width, UINTN Count, VOID *Buffer);
VOID InternalPortOutString(UINT16 Port, UINT8 Width, UINTN Count, const VOID *Buffer);
