// The AP start-up in the host build. The simulated machine starts an AP's thread after SIPI in
// ApStartupNative with the wake-up buffer's address: from the exchange record the BSP filled
// it does natively what the code in the buffer does once in long mode (index or APIC-ID search,
// stack, BIST, FPU set-up, entry function). Mode switches have nothing to simulate.
#include "host/vm/MachineLink.h"
#include "pei/cpu/ap-startup/ApStartup.h"
#include "pei/cpu/ap-startup/ApStartupNative.h"
#include "pei/cpu/vc/VmgExit.h"
#include "support/base/cpu/ControlRegisters.h"
#include "support/base/cpu/Interrupts.h"
#include "support/base/cpu/Processor.h"
#include "support/base/cpu/SwitchStack.h"
#include "support/base/memory/Unaligned.h"

#if defined(__SANITIZE_ADDRESS__) || __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#else
#define ASAN_UNPOISON_MEMORY_REGION(Address, Size) ((void)(Address), (void)(Size))
#endif

namespace {

constexpr UINTN CR4_OSFXSR = 1u << 9;
constexpr UINT16 FPU_CONTROL_WORD = 0x037F;
constexpr UINT32 MXCSR_DEFAULT = 0x1F80;

// The GHCB MSR protocol's CPUID request: the register asked for in bits 30-31, the leaf in the
// high half; the answer comes back in the high half.
constexpr UINT64 GHCB_MSR_CPUID_REQUEST = 0x004;
enum : UINT64 { GhcbCpuidEax = 0, GhcbCpuidEbx = 1, GhcbCpuidEdx = 3 };

UINT32 GhcbMsrCpuid(UINT32 Leaf, UINT64 Register) {
  WriteMsr64(MSR_SEV_ES_GHCB, ((UINT64)Leaf << 32) | (Register << 30) | GHCB_MSR_CPUID_REQUEST);
  ExecuteVmgExit();
  return (UINT32)(ReadMsr64(MSR_SEV_ES_GHCB) >> 32);
}

UINT32 InitialApicIdThroughGhcb() {
  UINT64 Saved = ReadMsr64(MSR_SEV_ES_GHCB);
  UINT32 Id;
  if (GhcbMsrCpuid(0, GhcbCpuidEax) >= 0xB && (GhcbMsrCpuid(0xB, GhcbCpuidEbx) & 0xFFFF) != 0) {
    Id = GhcbMsrCpuid(0xB, GhcbCpuidEdx);
  } else {
    Id = GhcbMsrCpuid(1, GhcbCpuidEbx) >> 24;
  }
  WriteMsr64(MSR_SEV_ES_GHCB, Saved);
  return Id;
}

UINT32 InitialApicIdThroughCpuid() {
  UINT32 MaxLeaf, Ebx, Edx;
  ReadCpuid(0, &MaxLeaf, nullptr, nullptr, nullptr);
  if (MaxLeaf >= 0xB) {
    ReadCpuidEx(0xB, 0, nullptr, &Ebx, nullptr, &Edx);
    if ((Ebx & 0xFFFF) != 0) {
      return Edx;
    }
  }
  ReadCpuid(1, nullptr, &Ebx, nullptr, nullptr);
  return Ebx >> 24;
}

[[noreturn]] VOID StayHalted() {
  DisableInterrupts();
  for (;;) {
    HaltCpu();
  }
}

// On the AP's own stack, as the code does after the two pushes.
VOID EFIAPI ApCallEntry(VOID *Context1, VOID *Context2) {
  auto *Info = (AP_EXCHANGE_INFO *)Context1;
  ((VOID(EFIAPI *)())(UINTN)Info->FpuInitRoutine)();
  ((AP_ENTRY_FUNCTION)(UINTN)Info->EntryFunction)(Info, (UINTN)Context2);
  for (;;) {
    HaltCpu();
  }
}

}  // namespace

// What MP initialisation copies into the buffer; the bytes never run here, ApStartupNative does
// their work.
extern "C" UINT8 KestApStartupCode[AP_EXCHANGE_INFO_OFFSET] = {};
extern "C" UINT8 KestApUnusedRoutine[AP_UNUSED_ROUTINE_SIZE] = {};

BOOLEAN FindOwnCpuInfoEntry(const AP_EXCHANGE_INFO *Info, UINT32 InitialApicId, UINTN *Index,
                            UINT64 *TopOfStack) {
  const UINT8 *Table = (const UINT8 *)(UINTN)Info->CpuInfoTable;
  UINT32 Count = UnalignedRead32((const UINT8 *)(UINTN)Info->CpuMpData + AP_MP_DATA_CPU_COUNT);
  for (UINTN Entry = 0; Entry < Count; Entry++) {
    const UINT8 *Record = Table + Entry * AP_CPU_INFO_ENTRY_SIZE;
    if (UnalignedRead32(Record + AP_CPU_INFO_INITIAL_APIC_ID) == InitialApicId) {
      *Index = Entry;
      *TopOfStack = UnalignedRead64(Record + AP_CPU_INFO_TOP_OF_STACK);
      return TRUE;
    }
  }
  return FALSE;
}

UINT32 ApInitialApicId(const AP_EXCHANGE_INFO *Info) {
  return Info->SevEsActive == 1 ? InitialApicIdThroughGhcb() : InitialApicIdThroughCpuid();
}

extern "C" VOID EFIAPI ApStartupNative(UINTN Buffer, UINT32 Bist) {
  auto *Info = (AP_EXCHANGE_INFO *)(Buffer + AP_EXCHANGE_INFO_OFFSET);
  UINTN Index;
  UINT64 TopOfStack;
  if (Info->InitFlag == AP_INIT_FLAG_COUNTING) {
    // The two counters are not naturally aligned in the record: the locked instructions
    // themselves, as the real code has them.
    UINT8 *Record = (UINT8 *)Info;
    __asm__ volatile("lock incl %0"
                     : "+m"(*(UINT32 *)(Record + offsetof(AP_EXCHANGE_INFO, ApsInStartupCode)))
                     :
                     : "memory");
    UINT64 Next = 1;
    __asm__ volatile("lock xaddq %0, %1"
                     : "+r"(Next),
                       "+m"(*(UINT64 *)(Record + offsetof(AP_EXCHANGE_INFO, NextApIndex)))
                     :
                     : "memory");
    Index = (UINTN)Next + 1;
    if (Info->Reserved != 0 && Index >= Info->Reserved) {
      __asm__ volatile("lock decl %0"
                       : "+m"(*(UINT32 *)(Record + offsetof(AP_EXCHANGE_INFO, ApsInStartupCode)))
                       :
                       : "memory");
      StayHalted();
    }
    TopOfStack = Info->StackBase + (Index + 1) * Info->StackSize;
    if (Info->SevEsActive == 1) {
      WriteMsr64(MSR_SEV_ES_GHCB, Info->GhcbBase + Index * AP_GHCB_STRIDE);
    }
  } else if (!FindOwnCpuInfoEntry(Info, ApInitialApicId(Info), &Index, &TopOfStack)) {
    // Not in the table: stay halted rather than take some other processor's stack.
    StayHalted();
  }
  UINT64 *Top = (UINT64 *)(UINTN)TopOfStack;
  // Frames left behind on this stack by an earlier wake-up never returned: forget their guards.
  ASAN_UNPOISON_MEMORY_REGION((UINT8 *)Top - Info->StackSize, Info->StackSize);
  Top[-1] = Bist;
  Top[-2] = 0;
  SwitchStack(ApCallEntry, Info, (VOID *)Index, Top - 2);
}

// The x87 and SSE state are the AP thread's own; CR4 is the simulated processor's.
extern "C" VOID EFIAPI FpuInitRoutine() {
  UINT16 ControlWord = FPU_CONTROL_WORD;
  UINT32 Mxcsr = MXCSR_DEFAULT;
  __asm__ volatile("fwait\n\tfninit\n\tfldcw %0" : : "m"(ControlWord));
  WriteCr4(ReadCr4() | CR4_OSFXSR);
  __asm__ volatile("ldmxcsr %0" : : "m"(Mxcsr));
}

// The AP reset hold ends here under SEV-ES: what the real code reaches through real mode and a
// new start at the buffer is, natively, a new start with BIST 0.
extern "C" VOID EFIAPI ReturnToRealMode(UINTN BufferBase, UINT16 Selector16, UINT16 Selector32,
                                        UINTN Stack) {
  ApStartupNative(BufferBase, 0);
  for (;;) {
    HaltCpu();
  }
}

VOID PrepareStartupCode() { KestVmSetApStartup(ApStartupNative); }
