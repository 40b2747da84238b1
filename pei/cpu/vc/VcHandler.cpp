// The #VC entry: nesting and the GHCB backup, the dispatch by exit code, and the exits that move
// registers only.
#include "pei/cpu/vc/VcHandler.h"

#include "support/base/cpu/ControlRegisters.h"
#include "support/base/cpu/Interrupts.h"
#include "support/base/cpu/Processor.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"

namespace {

// Turns a #VC exception into either an emulated instruction or an event to raise. ResolveVcEvent
// finds the GHCB through its MSR, backs it up when one #VC interrupted another, clears it, decodes
// the prefixes and calls the handler chosen by exit code. A typical handler copies its inputs from
// the saved context into the GHCB, marks them valid, exits to the hypervisor, and copies results
// back only if no event was returned. The nesting depth and the cached DR7 live on the page after
// the GHCB, so neither the clearing nor the backup copy touches them.
constexpr UINTN kPageSize = 0x1000;
constexpr UINT64 kDr7Reset = 0x400;
constexpr UINTN kCr4OsXsave = 1u << 18;

constexpr UINTN kRax = offsetof(GHCB, Rax);
constexpr UINTN kRbx = offsetof(GHCB, Rbx);
constexpr UINTN kRcx = offsetof(GHCB, Rcx);
constexpr UINTN kRdx = offsetof(GHCB, Rdx);

// Stores a field and sets its valid bit together, because the bitmap tells the other side which
// fields carry data. Offset must name an 8-byte field; the one-byte Cpl is therefore written
// separately in VcVmmcall.
VOID SetGhcbField(GHCB *Ghcb, UINTN Offset, UINT64 Value) {
  *(UINT64 *)((UINT8 *)Ghcb + Offset) = Value;
  GhcbSetValid(Ghcb, Offset);
}

// TRUE when the hypervisor marked every one of the result fields valid.
template <UINTN... Offsets>
BOOLEAN ResultsValid(const GHCB *Ghcb) {
  return (GhcbIsValid(Ghcb, Offsets) && ...);
}

struct VcExit {
  UINT64 Code;
  VC_HANDLER Handler;
};

constexpr VcExit kVcExits[] = {
    {SVM_EXIT_DR7_READ, VcDr7Read}, {SVM_EXIT_DR7_WRITE, VcDr7Write},
    {SVM_EXIT_RDTSC, VcRdtsc},      {SVM_EXIT_RDPMC, VcRdpmc},
    {SVM_EXIT_CPUID, VcCpuid},      {SVM_EXIT_INVD, VcInvd},
    {SVM_EXIT_IOIO_PROT, VcIoio},   {SVM_EXIT_MSR, VcMsr},
    {SVM_EXIT_VMMCALL, VcVmmcall},  {SVM_EXIT_RDTSCP, VcRdtscp},
    {SVM_EXIT_WBINVD, VcWbinvd},    {SVM_EXIT_MONITOR, VcMonitor},
    {SVM_EXIT_MWAIT, VcMwait},      {SVM_EXIT_NPF, VcMmio},
};

// A code without a table entry yields VcUnsupported, so the result is never null and the caller
// can call it unchecked.
VC_HANDLER HandlerOf(UINT64 ExitCode) {
  for (const VcExit &Exit : kVcExits) {
    if (Exit.Code == ExitCode) return Exit.Handler;
  }
  return VcUnsupported;
}

GHCB_CPU_VARIABLES *VariablesOf(GHCB *Ghcb) {
  return (GHCB_CPU_VARIABLES *)((UINT8 *)Ghcb + kPageSize);
}

}  // namespace

UINT64 ResolveVcEvent(EFI_SYSTEM_CONTEXT_X64 *Context) {
  BOOLEAN InterruptsWereOn = DisableInterruptsAndSave();
  UINT64 Msr = ReadMsr64(MSR_SEV_ES_GHCB);
  ASSERT((Msr & GHCB_INFO_MASK) == 0);
  ASSERT(Msr != 0);
  // A GHCB address is page-aligned, so any of the low 12 bits being set means the MSR holds
  // something else: 0x5000 is accepted, 0x5001 is not. The test repeats the assertions so that it
  // also holds where they are compiled out.
  if ((Msr & GHCB_INFO_MASK) != 0 || Msr == 0) {
    RestoreInterruptState(InterruptsWereOn);
    return GP_EXCEPTION;
  }
  GHCB *Ghcb = (GHCB *)(UINTN)Msr;
  GHCB_CPU_VARIABLES *Variables = VariablesOf(Ghcb);

  // One nested level is handled, with the outer event's GHCB kept on the backup page.
  Variables->NestingDepth++;
  VOID *Backup = nullptr;
  if (Variables->NestingDepth > 2 ||
      (Variables->NestingDepth == 2 && Variables->BackupGhcbPages == 0)) {
    // With the depth back at 0, a #VC raised while the assertion is being reported counts as a
    // first-level one instead of landing here again.
    Variables->NestingDepth = 0;
    ASSERT(FALSE);
    SpinForever();
  }
  if (Variables->NestingDepth == 2) {
    // At depth 2 the offset is (2 - 2) * 0x1000 = 0, the first backup page.
    Backup =
        (VOID *)(UINTN)(Variables->BackupGhcbPages + (Variables->NestingDepth - 2) * kPageSize);
    // The whole page is saved, since the nested handler may overwrite the shared buffer as well as
    // the fields PrepareGhcb clears. This has to come before PrepareGhcb.
    CopyMem(Backup, Ghcb, kPageSize);
  }

  BOOLEAN GhcbInterrupts;
  PrepareGhcb(Ghcb, &GhcbInterrupts);
  // For a #VC the processor's error code is the exit code. It stays in ExceptionData until the
  // handler returns, which VcUnsupported relies on.
  VC_HANDLER Handler = HandlerOf(Context->ExceptionData);
  VC_DECODED_INSTRUCTION Instruction;
  DecodePrefixes(Context, &Instruction);
  UINT64 Event = Handler(Ghcb, Context, &Instruction);
  if (Event == 0) {
    // End minus Begin is the instruction's length, so a handler must move End past every operand
    // byte. When an event is raised, RIP stays on the instruction.
    Context->Rip += (UINT64)(Instruction.End - Instruction.Begin);
  } else {
    // The upper 32 bits of an event are its error code, used only if the error-valid bit is set.
    // GP_EXCEPTION has that bit clear, so it gives 0.
    Context->ExceptionData = (Event & VC_EVENT_ERROR_VALID) != 0 ? Event >> 32 : 0;
  }

  if (GhcbInterrupts) EnableInterrupts();
  // The interrupted handler continues with its own fields and buffer, so the copy back happens
  // before the depth drops and interrupts return to their earlier state.
  if (Backup != nullptr) CopyMem(Ghcb, Backup, kPageSize);
  Variables->NestingDepth--;
  RestoreInterruptState(InterruptsWereOn);
  return Event;
}

// Reports the original exit code to the hypervisor and never returns 0: if no event comes back,
// #GP is used, so RIP cannot step over an instruction that was not emulated.
UINT64 VcUnsupported(GHCB *Ghcb, EFI_SYSTEM_CONTEXT_X64 *Context, VC_DECODED_INSTRUCTION *) {
  UINT64 Event = RequestVmgExit(Ghcb, SVM_EXIT_UNSUPPORTED, Context->ExceptionData, 0);
  return Event != 0 ? Event : GP_EXCEPTION;
}

// Answers from the per-processor cache without an exit. Until a DR7 write has succeeded, the value
// is the register's reset value, 0x400.
UINT64 VcDr7Read(GHCB *Ghcb, EFI_SYSTEM_CONTEXT_X64 *Context, VC_DECODED_INSTRUCTION *Instruction) {
  ReadModRmOperands(Context, Instruction);
  const GHCB_CPU_VARIABLES *Variables = VariablesOf(Ghcb);
  *ContextRegister(Context, Instruction->Rm) =
      Variables->CachedDr7Valid == 1 ? Variables->CachedDr7 : kDr7Reset;
  return 0;
}

UINT64 VcDr7Write(GHCB *Ghcb, EFI_SYSTEM_CONTEXT_X64 *Context,
                  VC_DECODED_INSTRUCTION *Instruction) {
  ReadModRmOperands(Context, Instruction);
  UINT64 Value = *ContextRegister(Context, Instruction->Rm);
  SetGhcbField(Ghcb, kRax, Value);
  UINT64 Event = RequestVmgExit(Ghcb, SVM_EXIT_DR7_WRITE, 0, 0);
  // The cache is updated only once the exit went through, so a later read does not show a refused
  // value.
  if (Event == 0) {
    GHCB_CPU_VARIABLES *Variables = VariablesOf(Ghcb);
    Variables->CachedDr7Valid = 1;
    Variables->CachedDr7 = Value;
  }
  return Event;
}

// The exits that return EDX:EAX (RDTSC, RDPMC, RDMSR) after their inputs are set.
static UINT64 ExitForRaxRdx(GHCB *Ghcb, EFI_SYSTEM_CONTEXT_X64 *Context,
                            VC_DECODED_INSTRUCTION *Instruction, UINT64 ExitCode,
                            UINT64 ExitInfo1) {
  UINT64 Event = RequestVmgExit(Ghcb, ExitCode, ExitInfo1, 0);
  if (Event != 0) return Event;
  // Both halves must be marked valid before either register changes, so a partial answer leaves
  // RAX and RDX as they were.
  if (!ResultsValid<kRax, kRdx>(Ghcb)) return VcUnsupported(Ghcb, Context, Instruction);
  Context->Rax = Ghcb->Rax;
  Context->Rdx = Ghcb->Rdx;
  return 0;
}

UINT64 VcRdtsc(GHCB *Ghcb, EFI_SYSTEM_CONTEXT_X64 *Context, VC_DECODED_INSTRUCTION *Instruction) {
  return ExitForRaxRdx(Ghcb, Context, Instruction, SVM_EXIT_RDTSC, 0);
}

UINT64 VcRdpmc(GHCB *Ghcb, EFI_SYSTEM_CONTEXT_X64 *Context, VC_DECODED_INSTRUCTION *Instruction) {
  SetGhcbField(Ghcb, kRcx, Context->Rcx);
  return ExitForRaxRdx(Ghcb, Context, Instruction, SVM_EXIT_RDPMC, 0);
}

UINT64 VcMsr(GHCB *Ghcb, EFI_SYSTEM_CONTEXT_X64 *Context, VC_DECODED_INSTRUCTION *Instruction) {
  // The second opcode byte tells the two instructions apart: 0F 30 is WRMSR and 0F 32 is RDMSR.
  // ExitInfo1 carries the same choice, 1 for a write and 0 for a read.
  UINT8 Second = Instruction->OpCodes[1];
  if (Second != 0x30 && Second != 0x32) return VcUnsupported(Ghcb, Context, Instruction);
  SetGhcbField(Ghcb, kRcx, Context->Rcx);
  if (Second == 0x30) {
    SetGhcbField(Ghcb, kRax, Context->Rax);
    SetGhcbField(Ghcb, kRdx, Context->Rdx);
    return RequestVmgExit(Ghcb, SVM_EXIT_MSR, 1, 0);
  }
  return ExitForRaxRdx(Ghcb, Context, Instruction, SVM_EXIT_MSR, 0);
}

UINT64 VcCpuid(GHCB *Ghcb, EFI_SYSTEM_CONTEXT_X64 *Context, VC_DECODED_INSTRUCTION *Instruction) {
  SetGhcbField(Ghcb, kRax, Context->Rax);
  SetGhcbField(Ghcb, kRcx, Context->Rcx);
  // Leaf 0xD reports sizes that depend on the enabled state components, so XCR0 goes along. XGETBV
  // faults while CR4.OSXSAVE is clear; 1, the x87 bit alone, is the register's reset value.
  if ((UINT32)Context->Rax == 0xD) {
    SetGhcbField(Ghcb, offsetof(GHCB, XCr0), (ReadCr4() & kCr4OsXsave) != 0 ? ReadXcr(0) : 1);
  }
  UINT64 Event = RequestVmgExit(Ghcb, SVM_EXIT_CPUID, 0, 0);
  if (Event != 0) return Event;
  if (!ResultsValid<kRax, kRbx, kRcx, kRdx>(Ghcb)) {
    return VcUnsupported(Ghcb, Context, Instruction);
  }
  Context->Rax = Ghcb->Rax;
  Context->Rbx = Ghcb->Rbx;
  Context->Rcx = Ghcb->Rcx;
  Context->Rdx = Ghcb->Rdx;
  return 0;
}

UINT64 VcInvd(GHCB *Ghcb, EFI_SYSTEM_CONTEXT_X64 *, VC_DECODED_INSTRUCTION *) {
  return RequestVmgExit(Ghcb, SVM_EXIT_INVD, 0, 0);
}

UINT64 VcWbinvd(GHCB *Ghcb, EFI_SYSTEM_CONTEXT_X64 *, VC_DECODED_INSTRUCTION *) {
  return RequestVmgExit(Ghcb, SVM_EXIT_WBINVD, 0, 0);
}

UINT64 VcVmmcall(GHCB *Ghcb, EFI_SYSTEM_CONTEXT_X64 *Context, VC_DECODED_INSTRUCTION *Instruction) {
  // The third byte of 0F 01 D9 sits in the ModRM position and must be consumed for RIP to pass the
  // whole instruction.
  ReadModRmOperands(Context, Instruction);
  SetGhcbField(Ghcb, kRax, Context->Rax);
  // The low two bits of CS are the privilege level: a selector of 0x33 gives 3.
  Ghcb->Cpl = (UINT8)(Context->Cs & 3);
  GhcbSetValid(Ghcb, offsetof(GHCB, Cpl));
  UINT64 Event = RequestVmgExit(Ghcb, SVM_EXIT_VMMCALL, 0, 0);
  if (Event != 0) return Event;
  if (!ResultsValid<kRax>(Ghcb)) return VcUnsupported(Ghcb, Context, Instruction);
  Context->Rax = Ghcb->Rax;
  return 0;
}

UINT64 VcRdtscp(GHCB *Ghcb, EFI_SYSTEM_CONTEXT_X64 *Context, VC_DECODED_INSTRUCTION *Instruction) {
  ReadModRmOperands(Context, Instruction);
  UINT64 Event = RequestVmgExit(Ghcb, SVM_EXIT_RDTSCP, 0, 0);
  if (Event != 0) return Event;
  if (!ResultsValid<kRax, kRcx, kRdx>(Ghcb)) return VcUnsupported(Ghcb, Context, Instruction);
  Context->Rax = Ghcb->Rax;
  // RDTSCP returns the TSC_AUX value in RCX besides the time stamp in EDX:EAX, hence three result
  // fields.
  Context->Rcx = Ghcb->Rcx;
  Context->Rdx = Ghcb->Rdx;
  return 0;
}

UINT64 VcMonitor(GHCB *Ghcb, EFI_SYSTEM_CONTEXT_X64 *Context, VC_DECODED_INSTRUCTION *Instruction) {
  ReadModRmOperands(Context, Instruction);
  SetGhcbField(Ghcb, kRax, Context->Rax);
  SetGhcbField(Ghcb, kRcx, Context->Rcx);
  SetGhcbField(Ghcb, kRdx, Context->Rdx);
  return RequestVmgExit(Ghcb, SVM_EXIT_MONITOR, 0, 0);
}

UINT64 VcMwait(GHCB *Ghcb, EFI_SYSTEM_CONTEXT_X64 *Context, VC_DECODED_INSTRUCTION *Instruction) {
  ReadModRmOperands(Context, Instruction);
  SetGhcbField(Ghcb, kRax, Context->Rax);
  SetGhcbField(Ghcb, kRcx, Context->Rcx);
  return RequestVmgExit(Ghcb, SVM_EXIT_MWAIT, 0, 0);
}
