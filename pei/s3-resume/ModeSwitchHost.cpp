// The resume's mode changes in the host build: the machine model records them.
#include "host/vm/WakingVectorLink.h"
#include "pei/s3-resume/ModeSwitch.h"
#include "pei/s3-resume/SleepResume.h"
#include "support/base/cpu/DescriptorTables.h"
#include "support/base/cpu/Interrupts.h"

namespace {

// Both entries end here and differ in width, code selector and paging; control does not come back.
[[noreturn]] VOID Enter(UINT32 Bits, UINT64 Vector, UINT16 CodeSelector, UINT64 StackTop,
                        BOOLEAN Paging) {
  DisableInterrupts();
  DESCRIPTOR_TABLE_REGISTER Gdtr;
  ReadGdtr(&Gdtr);
  // The interrupt state is read after the disable and the GDT is read back from its register, so
  // the model gets what is in force.
  KestVmEnterWakingVector(Bits, Vector, CodeSelector, S3_DATA32_SELECTOR, StackTop, Paging,
                          GetInterruptState(), Gdtr.Limit, Gdtr.Base);
  __builtin_unreachable();
}

}  // namespace

VOID LoadDataSegments(UINT16 Selector) { KestVmLoadDataSegments(Selector); }

VOID EnterWakingVector64(UINT64 Vector, UINT64 StackTop) {
  Enter(64, Vector, S3_CODE64_SELECTOR, StackTop, TRUE);
}

VOID EnterWakingVector32(UINT32 Vector, UINT64 StackTop) {
  Enter(32, Vector, S3_CODE32_SELECTOR, StackTop, FALSE);
}
