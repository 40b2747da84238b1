// Segment, task and debug registers in the host build: the machine model has a flat 64-bit
// code and data segment, no task loaded, and no debug registers in use.
#include "pei/cpu/mp/MpInitCpu.h"

namespace {
constexpr UINT16 kFlatCodeSelector = 0x38;
constexpr UINT16 kFlatDataSelector = 0x30;
}  // namespace

UINT16 MpReadCodeSelector() { return kFlatCodeSelector; }
UINT16 MpReadDataSelector() { return kFlatDataSelector; }
UINT16 MpReadTaskRegister() { return 0; }
UINTN MpReadDebugRegister(UINT8) { return 0; }
VOID MpWriteDebugRegister(UINT8, UINTN) {}
