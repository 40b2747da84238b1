// The exception dispatcher: #VC resolution, chaining to a former handler, the register dump on
// COM1, and the stop.
#include "pei/cpu/exception/ExceptionHandler.h"
#include "pei/cpu/local-apic/LocalApic.h"
#include "pei/cpu/vc/VcHandler.h"
#include "support/base/cpu/DescriptorTables.h"
#include "support/base/cpu/IoPort.h"
#include "support/base/cpu/Processor.h"
#include "support/base/debug/Debug.h"
#include "support/base/print/Print.h"

namespace {

// Turns a processor exception into a resumed program, a hand-over to a former handler, or a
// register dump on COM1 and a stop. The dispatcher first lets #VC be resolved, then finds the
// vector's record through the IDT, and the record's attribute picks the path. Hooked vectors work
// through the saved context and the two words behind it, which the dispatcher changes before it
// returns. The dump writes straight to the serial port by polling, and one display lock, shared
// through the handler data, keeps the dumps of several processors apart.
constexpr UINT16 kCom1 = 0x3F8;
constexpr UINT16 kCom1LineControl = 0x3FB;
constexpr UINT16 kCom1LineStatus = 0x3FD;
constexpr UINT8 kLineStatusTransmitEmpty = 0x20;
constexpr UINTN kMessageSize = 256;
constexpr UINT64 kRflagsInterrupt = 0x200;

constexpr const CHAR8 *kExceptionNames[] = {
    "#DE - Divide Error",
    "#DB - Debug",
    "NMI Interrupt",
    "#BP - Breakpoint",
    "#OF - Overflow",
    "#BR - BOUND Range Exceeded",
    "#UD - Invalid Opcode",
    "#NM - Device Not Available",
    "#DF - Double Fault",
    "Coprocessor Segment Overrun",
    "#TS - Invalid TSS",
    "#NP - Segment Not Present",
    "#SS - Stack Fault Fault",
    "#GP - General Protection",
    "#PF - Page-Fault",
    "Reserved",
    "#MF - x87 FPU Floating-Point Error",
    "#AC - Alignment Check",
    "#MC - Machine-Check",
    "#XM - SIMD floating-point",
    "#VE - Virtualization",
    "#CP - Control Protection",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "#VC - VMM Communication",
};

// Bit n of the mask stands for vector n: 8, 10 to 14, 17, 21 and 29 push an error code. The range
// test comes first, since a shift by a negative count or by 32 and more is undefined.
BOOLEAN HasErrorCode(EFI_EXCEPTION_TYPE Vector) {
  return Vector >= 0 && Vector < 32 && (CPU_EXCEPTION_ERROR_CODE_MASK & (1u << Vector)) != 0;
}

// No global holds the data; it is found from the IDT in use. Gate 0's split offset is joined, and
// the pointer lies 16 bytes past that address: low 0x5678, high 0x1234 and upper 0 give
// 0x12345678, so it is read at 0x12345688. Gate 0 must therefore keep leading to code with this
// pointer behind it.
EXCEPTION_HANDLER_DATA *HandlerData() {
  DESCRIPTOR_TABLE_REGISTER Idtr;
  ReadIdtr(&Idtr);
  const auto *Gate0 = (const IA32_IDT_GATE_DESCRIPTOR *)Idtr.Base;
  UINTN Stub0 = (UINTN)Gate0->OffsetLow | ((UINTN)Gate0->OffsetHigh << 16) |
                ((UINTN)Gate0->OffsetUpper << 32);
  return *(EXCEPTION_HANDLER_DATA **)(Stub0 + 16);
}

VOID AcquireWithPause(SPIN_LOCK_WORD *Lock) {
  while (!SpinLockTryAcquire(Lock)) CpuPause();
}

// Bit 7 of the line control register maps the divisor onto the first two ports, so the divisor
// (high byte 0, low byte 1) goes in between the two control writes. The last write clears the bit,
// and the base port takes data again.
VOID InitializeCom1() {
  WriteIoPort8(kCom1LineControl, 0x87);
  WriteIoPort8(kCom1 + 1, 0);
  WriteIoPort8(kCom1, 1);
  WriteIoPort8(kCom1LineControl, 7);
}

VOID DumpContext(EFI_EXCEPTION_TYPE Vector, const EFI_SYSTEM_CONTEXT_X64 *C) {
  PrintExceptionMessage("!!!! X64 Exception Type - %02x(%a)  CPU Apic ID - %08x !!!!\n",
                        (UINT64)Vector, GetExceptionNameStr(Vector), (UINT64)GetApicId());
  if (HasErrorCode(Vector)) {
    PrintExceptionMessage("ExceptionData - %016lx", C->ExceptionData);
    if (Vector == EXCEPT_X64_PAGE_FAULT) {
      // The letters are single bits of the page-fault error code: 0x15 prints I:1 U:1 P:1 and 0
      // for the rest, an instruction fetch from user mode that hit a present page.
      UINT64 E = C->ExceptionData;
      PrintExceptionMessage("  I:%x R:%x U:%x W:%x P:%x PK:%x SS:%x SGX:%x", (E >> 4) & 1,
                            (E >> 3) & 1, (E >> 2) & 1, (E >> 1) & 1, E & 1, (E >> 5) & 1,
                            (E >> 6) & 1, (E >> 15) & 1);
    }
    PrintExceptionMessage("\n");
  }
  PrintExceptionMessage("RIP  - %016lx, CS  - %016lx, RFLAGS - %016lx\n", C->Rip, C->Cs, C->Rflags);
  PrintExceptionMessage("RAX  - %016lx, RCX - %016lx, RDX - %016lx\n", C->Rax, C->Rcx, C->Rdx);
  PrintExceptionMessage("RBX  - %016lx, RSP - %016lx, RBP - %016lx\n", C->Rbx, C->Rsp, C->Rbp);
  PrintExceptionMessage("RSI  - %016lx, RDI - %016lx\n", C->Rsi, C->Rdi);
  PrintExceptionMessage("R8   - %016lx, R9  - %016lx, R10 - %016lx\n", C->R8, C->R9, C->R10);
  PrintExceptionMessage("R11  - %016lx, R12 - %016lx, R13 - %016lx\n", C->R11, C->R12, C->R13);
  PrintExceptionMessage("R14  - %016lx, R15 - %016lx\n", C->R14, C->R15);
  PrintExceptionMessage("DS   - %016lx, ES  - %016lx, FS  - %016lx\n", C->Ds, C->Es, C->Fs);
  PrintExceptionMessage("GS   - %016lx, SS  - %016lx\n", C->Gs, C->Ss);
  PrintExceptionMessage("CR0  - %016lx, CR2 - %016lx, CR3 - %016lx\n", C->Cr0, C->Cr2, C->Cr3);
  PrintExceptionMessage("CR4  - %016lx, CR8 - %016lx\n", C->Cr4, C->Cr8);
  PrintExceptionMessage("DR0  - %016lx, DR1 - %016lx, DR2 - %016lx\n", C->Dr0, C->Dr1, C->Dr2);
  PrintExceptionMessage("DR3  - %016lx, DR6 - %016lx, DR7 - %016lx\n", C->Dr3, C->Dr6, C->Dr7);
  PrintExceptionMessage("GDTR - %016lx %016lx, LDTR - %016lx\n", C->Gdtr[0], C->Gdtr[1], C->Ldtr);
  PrintExceptionMessage("IDTR - %016lx %016lx,   TR - %016lx\n", C->Idtr[0], C->Idtr[1], C->Tr);
  // Prints the address of the saved area, not its contents.
  PrintExceptionMessage("FXSAVE_STATE - %016lx\n", (UINT64)(UINTN)&C->FxSaveState);
}

}  // namespace

// The table ends at vector 29, so 30, 31 and anything out of range, negative values included, get
// the fallback name.
const CHAR8 *GetExceptionNameStr(EFI_EXCEPTION_TYPE ExceptionType) {
  if (ExceptionType >= 0 && (UINTN)ExceptionType < ARRAY_SIZE(kExceptionNames)) {
    return kExceptionNames[ExceptionType];
  }
  return "Reserved";
}

VOID EFIAPI PrintExceptionMessage(const CHAR8 *Format, ...) {
  CHAR8 Buffer[kMessageSize];
  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN Length = PrintFormatEngine(Buffer, sizeof(Buffer), 0, Format, Marker);
  VA_END(Marker);
  for (UINTN Index = 0; Index < Length; Index++) {
    // Waits for room before each character, without a time limit.
    while ((ReadIoPort8(kCom1LineStatus) & kLineStatusTransmitEmpty) == 0) {
    }
    WriteIoPort8(kCom1, (UINT8)Buffer[Index]);
  }
}

VOID EFIAPI ExceptionDispatcher(EFI_EXCEPTION_TYPE ExceptionType,
                                EFI_SYSTEM_CONTEXT SystemContext) {
  EFI_SYSTEM_CONTEXT_X64 *Context = SystemContext.SystemContextX64;
  // The context is the frame's first member, so the same pointer reaches the chaining words after
  // it. This holds only for a context that lies inside an EXCEPTION_FRAME.
  auto *Frame = (EXCEPTION_FRAME *)Context;
  if (ExceptionType == EXCEPT_X64_VC) {
    UINT64 Event = ResolveVcEvent(Context);
    // Zero means resolved: the interrupted code goes on with the context as the resolver left it.
    // Otherwise the low byte becomes the vector, so an event ending in 0x0D continues as 13, #GP,
    // with that vector's record.
    if (Event == 0) return;
    // An event the handler could not resolve is handled as the vector it reports.
    ExceptionType = (UINT8)Event;
  }
  // Only the 32 processor vectors have records; any other vector is not ours to dump.
  if (ExceptionType < 0 || ExceptionType >= (EFI_EXCEPTION_TYPE)CPU_EXCEPTION_NUM) return;

  EXCEPTION_HANDLER_DATA *Data = HandlerData();
  RESERVED_VECTORS_DATA *Record = &Data->ReservedVectors[ExceptionType];
  switch (Record->Attribute) {
    // Only fills in the former handler and whether an error code belongs to the vector; the dump
    // below still runs, and the return after it lets the chaining happen.
    case EFI_VECTOR_HANDOFF_HOOK_BEFORE:
      Frame->ExceptionDataFlag = HasErrorCode(ExceptionType) ? 1 : 0;
      Frame->OldIdtHandler = Record->ExceptonHandler;
      break;
    // This path is entered twice per exception. The record's lock is taken on the first entry and
    // stays held while the former handler runs; the second entry, known by the lock being held
    // under the same APIC ID, releases it. Other processors with the same vector wait in the loop
    // meanwhile.
    case EFI_VECTOR_HANDOFF_HOOK_AFTER:
      for (;;) {
        if (SpinLockTryAcquire(&Record->SpinLock)) {
          // First entry: run the former handler, which comes back through the record's template.
          Record->ApicId = GetApicId();
          Record->OldSs = Context->Ss;
          Record->OldSp = Context->Rsp;
          Record->OldFlags = Context->Rflags;
          Record->OldCs = Context->Cs;
          Record->OldIp = Context->Rip;
          Record->ExceptionData = Context->ExceptionData;
          // The former handler's return now lands in the template instead of the interrupted code.
          // Interrupts are masked in the flags it returns with, so a maskable one can't come in
          // before the template re-enters.
          Context->Rip = (UINT64)(UINTN)Record->HookAfterStubHeaderCode;
          Context->Rflags &= ~kRflagsInterrupt;
          Frame->ExceptionDataFlag = HasErrorCode(ExceptionType) ? 1 : 0;
          Frame->OldIdtHandler = Record->ExceptonHandler;
          return;
        }
        if (Record->ApicId == GetApicId()) {
          // Puts back the state saved on the first entry, so that the dump shows the original
          // fault and not the template. The restore must precede the release, after which another
          // processor may overwrite the record.
          Context->Ss = Record->OldSs;
          Context->Rsp = Record->OldSp;
          Context->Rflags = Record->OldFlags;
          Context->Cs = Record->OldCs;
          Context->Rip = Record->OldIp;
          Context->ExceptionData = Record->ExceptionData;
          SpinLockRelease(&Record->SpinLock);
          break;
        }
        CpuPause();
      }
      break;
    case EFI_VECTOR_HANDOFF_OURS_ONLY:
      break;
    // Any other attribute, do-not-hook included, stops here without a dump.
    default:
      SpinForever();
      return;
  }

  AcquireWithPause(&Data->DisplayMessageSpinLock);
  InitializeCom1();
  DumpContext(ExceptionType, Context);
  // An instruction fetch that faulted: the caller's return address names the image.
  UINTN Address = (UINTN)Context->Rip;
  if (ExceptionType == EXCEPT_X64_PAGE_FAULT && (Context->ExceptionData & 0x10) != 0) {
    Address = *(const UINTN *)(UINTN)Context->Rsp;
  }
  DumpImageOfAddress(Address);
  // Released before the stop, or a second faulting processor could never print its own dump.
  SpinLockRelease(&Data->DisplayMessageSpinLock);
  if (Record->Attribute == EFI_VECTOR_HANDOFF_HOOK_BEFORE) return;
  SpinForever();
}
