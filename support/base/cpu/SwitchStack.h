// Leaving the current stack for good: the S3 resume path and the PEI foundation's migration.
#pragma once

#include "Base.h"

using SWITCH_STACK_ENTRY_POINT = VOID(EFIAPI *)(VOID *Context1, VOID *Context2);

// Calls EntryPoint (Context1, Context2) with the stack pointer at NewStack - 32 (the register
// home area of the x64 convention). EntryPoint does not return.
VOID SwitchStack(SWITCH_STACK_ENTRY_POINT EntryPoint, VOID *Context1, VOID *Context2,
                 VOID *NewStack);
// Entering 64-bit mode from 32-bit code; this firmware already runs in 64-bit mode, so the
// call is a programming error.
VOID EnablePaging64(UINT16 Cs, UINT64 EntryPoint, UINT64 Context1, UINT64 Context2,
                    UINT64 NewStack);

// The switch itself, one file per build.
VOID SwitchStackWorker(SWITCH_STACK_ENTRY_POINT EntryPoint, VOID *Context1, VOID *Context2,
                       VOID *NewStack);
