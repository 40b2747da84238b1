// The exit request through the GHCB and the answer's check.
#include "pei/cpu/vc/VmgExit.h"

#include "support/base/cpu/Interrupts.h"
#include "support/base/memory/Memory.h"

VOID GhcbSetValid(GHCB *Ghcb, UINTN Offset) {
  UINTN Bit = GhcbValidBit(Offset);
  Ghcb->ValidBitmap[Bit / 8] |= (UINT8)(1u << (Bit % 8));
}

BOOLEAN GhcbIsValid(const GHCB *Ghcb, UINTN Offset) {
  UINTN Bit = GhcbValidBit(Offset);
  return (Ghcb->ValidBitmap[Bit / 8] & (1u << (Bit % 8))) != 0;
}

VOID PrepareGhcb(GHCB *Ghcb, BOOLEAN *InterruptState) {
  *InterruptState = DisableInterruptsAndSave();
  ZeroMem(Ghcb, offsetof(GHCB, SharedBuffer));
}

UINT64 RequestVmgExit(GHCB *Ghcb, UINT64 ExitCode, UINT64 ExitInfo1, UINT64 ExitInfo2) {
  Ghcb->SwExitCode = ExitCode;
  Ghcb->SwExitInfo1 = ExitInfo1;
  Ghcb->SwExitInfo2 = ExitInfo2;
  GhcbSetValid(Ghcb, offsetof(GHCB, SwExitCode));
  GhcbSetValid(Ghcb, offsetof(GHCB, SwExitInfo1));
  GhcbSetValid(Ghcb, offsetof(GHCB, SwExitInfo2));
  ExecuteVmgExit();

  UINT32 Verdict = (UINT32)Ghcb->SwExitInfo1;
  if (Verdict == 0) {
    return 0;
  }
  // Any verdict but "inject this event" is an answer we cannot act on: refuse the instruction
  // rather than hang the processor on the hypervisor's word.
  UINT64 Event = Ghcb->SwExitInfo2;
  if (Verdict == 1 && (Event & (VC_EVENT_VALID | VC_EVENT_TYPE_MASK)) ==
                          (VC_EVENT_VALID | VC_EVENT_TYPE_EXCEPTION)) {
    UINT8 Vector = (UINT8)Event;
    if (Vector == 6 || Vector == 13) {
      return Event;
    }
  }
  return GP_EXCEPTION;
}
