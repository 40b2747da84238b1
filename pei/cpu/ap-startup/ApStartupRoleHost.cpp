// The exchange of the BSP role in the host build.
#include "host/vm/MachineLink.h"
#include "pei/cpu/ap-startup/ApStartup.h"
#include "support/base/cpu/ControlRegisters.h"
#include "support/base/cpu/DescriptorTables.h"
#include "support/base/cpu/Interrupts.h"
#include "support/base/cpu/Processor.h"

// The two processors' threads keep their own stacks and code and exchange the processors they
// run on instead: what the real code does by swapping stacks between processors, without one
// host thread ever running on another's stack. The context that travels with the code (CR0,
// CR4, the descriptor tables, the interrupt flag) is taken along into the new processor. The
// record's stack pointer carries the machine's number of the processor, and the one of the two
// with the lower record makes the exchange.
extern "C" VOID EFIAPI ExchangeProcessorRole(CPU_EXCHANGE_ROLE_INFO *MyInfo,
                                             CPU_EXCHANGE_ROLE_INFO *OtherInfo) {
  UINTN Cr0 = ReadCr0();
  UINTN Cr4 = ReadCr4();
  BOOLEAN Interrupts = GetInterruptState();
  ReadGdtr(&MyInfo->Gdtr);
  ReadIdtr(&MyInfo->Idtr);
  MyInfo->StackPointer = KestVmProcessorNumber();
  __atomic_store_n(&MyInfo->State, CPU_ROLE_STATE_STORED, __ATOMIC_SEQ_CST);
  while (__atomic_load_n(&OtherInfo->State, __ATOMIC_SEQ_CST) == CPU_ROLE_STATE_IDLE) {
    CpuPause();
  }
  BOOLEAN Exchanger = (UINTN)MyInfo < (UINTN)OtherInfo;
  if (Exchanger) {
    KestVmExchangeProcessors((UINT32)MyInfo->StackPointer, (UINT32)OtherInfo->StackPointer);
    __atomic_store_n(&OtherInfo->State, CPU_ROLE_STATE_LOADED, __ATOMIC_SEQ_CST);
  } else {
    while (__atomic_load_n(&MyInfo->State, __ATOMIC_SEQ_CST) != CPU_ROLE_STATE_LOADED) {
      CpuPause();
    }
  }
  WriteCr0(Cr0);
  WriteCr4(Cr4);
  WriteGdtr(&MyInfo->Gdtr);
  WriteIdtr(&MyInfo->Idtr);
  RestoreInterruptState(Interrupts);
  if (Exchanger) {
    while (__atomic_load_n(&MyInfo->State, __ATOMIC_SEQ_CST) != CPU_ROLE_STATE_LOADED) {
      CpuPause();
    }
  } else {
    __atomic_store_n(&OtherInfo->State, CPU_ROLE_STATE_LOADED, __ATOMIC_SEQ_CST);
  }
}
