// The port I/O exit: IN, OUT and the string forms, which go through the shared buffer in runs.
#include "pei/cpu/vc/VcHandler.h"
#include "support/base/memory/Memory.h"

namespace {

// Emulates port instructions by encoding them as I/O-intercept information and passing that to the
// hypervisor. VcIoio has IoioExitInfo build the encoding, then either moves a single value through
// the GHCB's RAX field or lets StringIo move elements through the shared buffer. The operand size
// and direction are read back from the encoding, so both paths agree with what the hypervisor is
// told.
constexpr UINT64 kAddressMask32 = 0xFFFFFFFF;

// The I/O-intercept information of the instruction; FALSE when it is no port instruction.
BOOLEAN IoioExitInfo(EFI_SYSTEM_CONTEXT_X64 *Context, VC_DECODED_INSTRUCTION *Instruction,
                     UINT64 *ExitInfo) {
  UINT8 OpCode = *Instruction->OpCodes;
  UINT64 Port = (UINT16)Context->Rdx;
  UINT64 Info;
  switch (OpCode) {
    case 0x6C:
    case 0x6D:
      Info = IOIO_TYPE_IN | IOIO_TYPE_STR;
      break;
    case 0x6E:
    case 0x6F:
      Info = IOIO_TYPE_STR | IOIO_SEG_DS;
      break;
    case 0xE4:
    case 0xE5:
    case 0xE6:
    case 0xE7:
      // These forms carry the port as a byte right after the opcode, where End points. Moving End
      // past it makes RIP skip the full two bytes.
      Port = *Instruction->End;
      Instruction->End++;
      Info = OpCode <= 0xE5 ? IOIO_TYPE_IN : 0;
      break;
    case 0xEC:
    case 0xED:
      Info = IOIO_TYPE_IN;
      break;
    case 0xEE:
    case 0xEF:
      Info = 0;
      break;
    default:
      return FALSE;
  }
  // The port fills bits 16 to 31. IN AL, DX with port 0x3F8 and 64-bit addressing gives 0x03F80000
  // + 0x200 + 0x10 + 1 = 0x03F80211.
  Info |= Port << 16;
  // An even opcode is the byte form. A 64-bit data size falls to 32 bits, as port I/O has no wider
  // operand.
  Info |= (OpCode & 1) == 0                     ? IOIO_DATA_8
          : Instruction->DataSize == Size16Bits ? IOIO_DATA_16
                                                : IOIO_DATA_32;
  Info |= Instruction->AddressSize == Size16Bits   ? IOIO_ADDR_16
          : Instruction->AddressSize == Size32Bits ? IOIO_ADDR_32
                                                   : IOIO_ADDR_64;
  if (Instruction->RepeatMode != RepNone) Info |= IOIO_REP;
  *ExitInfo = Info;
  return TRUE;
}

// RSI, RDI and RCX as the address size names them: a 32-bit update clears the upper half.
UINT64 AddressBits(const VC_DECODED_INSTRUCTION *Instruction, UINT64 Value) {
  return Instruction->AddressSize == Size32Bits ? Value & kAddressMask32 : Value;
}

UINT64 StringIo(GHCB *Ghcb, EFI_SYSTEM_CONTEXT_X64 *Context, VC_DECODED_INSTRUCTION *Instruction,
                UINT64 ExitInfo) {
  // The three size flags sit at bits 4 to 6, so shifted down they read directly as 1, 2 or 4
  // bytes.
  UINTN Size = (ExitInfo >> 4) & 7;
  BOOLEAN Input = (ExitInfo & IOIO_TYPE_IN) != 0;
  BOOLEAN Repeat = (ExitInfo & IOIO_REP) != 0;
  // The direction flag walks the string downwards, element by element.
  UINT64 Step = (Context->Rflags & RFLAGS_DF) != 0 ? (UINT64)0 - Size : Size;
  // The buffer's 0x7F0 bytes hold 508 four-byte elements, so REP OUTSD with RCX = 1000 takes two
  // exits, of 508 and 492.
  UINTN MaxCount = GHCB_SHARED_BUFFER_SIZE / Size;
  UINT64 Count = Repeat ? AddressBits(Instruction, Context->Rcx) : 1;
  // A repeat count of 0 makes no exit and succeeds, so the instruction is simply passed over.
  while (Count != 0) {
    UINTN Run = Count < MaxCount ? (UINTN)Count : MaxCount;
    if (!Input) {
      for (UINTN Element = 0; Element < Run; Element++) {
        CopyMem(Ghcb->SharedBuffer + Element * Size, (VOID *)(UINTN)Context->Rsi, Size);
        Context->Rsi = AddressBits(Instruction, Context->Rsi + Step);
      }
    }
    // PrepareGhcb cleared this field, so the hypervisor must be given the buffer's address before
    // the exit. Run travels as ExitInfo2, the element count.
    Ghcb->SwScratch = (UINT64)(UINTN)Ghcb->SharedBuffer;
    GhcbSetValid(Ghcb, offsetof(GHCB, SwScratch));
    UINT64 Event = RequestVmgExit(Ghcb, SVM_EXIT_IOIO_PROT, ExitInfo, Run);
    if (Event != 0) return Event;
    if (Input) {
      for (UINTN Element = 0; Element < Run; Element++) {
        CopyMem((VOID *)(UINTN)Context->Rdi, Ghcb->SharedBuffer + Element * Size, Size);
        Context->Rdi = AddressBits(Instruction, Context->Rdi + Step);
      }
    }
    // RCX is written back after each run, so at the end of a repeated instruction it is 0, as on
    // the processor.
    if (Repeat) Context->Rcx = AddressBits(Instruction, Context->Rcx - Run);
    Count -= Run;
  }
  return 0;
}

}  // namespace

UINT64 VcIoio(GHCB *Ghcb, EFI_SYSTEM_CONTEXT_X64 *Context, VC_DECODED_INSTRUCTION *Instruction) {
  UINT64 ExitInfo;
  if (!IoioExitInfo(Context, Instruction, &ExitInfo)) {
    return VcUnsupported(Ghcb, Context, Instruction);
  }
  if ((ExitInfo & IOIO_TYPE_STR) != 0) return StringIo(Ghcb, Context, Instruction, ExitInfo);

  UINTN Size = (ExitInfo >> 4) & 7;
  UINT64 SizeMask = Size == 4 ? 0xFFFFFFFFull : Size == 2 ? 0xFFFFull : 0xFFull;
  BOOLEAN Input = (ExitInfo & IOIO_TYPE_IN) != 0;
  // Only the operand's own bytes of RAX are handed out: OUT DX, AL with RAX = 0x1234 passes 0x34.
  // An input passes 0.
  Ghcb->Rax = Input ? 0 : Context->Rax & SizeMask;
  GhcbSetValid(Ghcb, offsetof(GHCB, Rax));
  UINT64 Event = RequestVmgExit(Ghcb, SVM_EXIT_IOIO_PROT, ExitInfo, 0);
  // An OUT is finished here whatever the answer; only a successful IN goes on to change RAX.
  if (Event != 0 || !Input) return Event;
  if (!GhcbIsValid(Ghcb, offsetof(GHCB, Rax))) return VcUnsupported(Ghcb, Context, Instruction);
  // A 32-bit result clears the upper half, as any 32-bit register write does.
  Context->Rax =
      Size == 4 ? Ghcb->Rax & SizeMask : (Context->Rax & ~SizeMask) | (Ghcb->Rax & SizeMask);
  return 0;
}
