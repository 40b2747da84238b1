// The MMIO exit: the MOV forms that reach a reserved page, and the check that the range is
// mapped unencrypted before the hypervisor sees it.
#include "pei/cpu/local-apic/LocalApic.h"
#include "pei/cpu/vc/VcHandler.h"
#include "support/base/cpu/ControlRegisters.h"
#include "support/base/memory/Memory.h"
#include "support/base/memory/Unaligned.h"

namespace {

// Emulates MOV instructions whose memory operand is device space. VcMmio classifies the opcode,
// decodes the operands, has CheckMmioRange walk the page tables over the target, and only then
// exchanges the data with the hypervisor through the shared buffer. The walk folds the encryption
// bit of each leaf entry into one state and accepts only a range that is plain throughout. The
// encryption mask is read once and kept in module variables for later walks.
constexpr UINT64 kPageAddressBits = 0x000FFFFFFFFFF000ull;
constexpr UINT64 kPresent = 1;
constexpr UINT64 kLargePage = 1u << 7;
constexpr UINT64 k4Kb = 0x1000;
constexpr UINT64 k2Mb = 0x200000;
constexpr UINT64 k1Gb = 0x40000000;

UINT64 mEncryptionMask;
BOOLEAN mEncryptionMaskRead;

UINT64 EncryptionMask() {
  // A separate flag records the read because 0 is a possible mask and could not also mean "not
  // read yet".
  if (!mEncryptionMaskRead) {
    mEncryptionMask = *(volatile UINT64 *)SEV_ENCRYPTION_MASK_ADDRESS & SEV_ENCRYPTION_MASK_BITS;
    mEncryptionMaskRead = TRUE;
  }
  return mEncryptionMask;
}

// Strips the flag bits and the encryption bit from an entry, leaving the physical address of the
// next table. It is used directly as a pointer, so the walk relies on page tables being
// identity-mapped.
const UINT64 *NextTable(UINT64 Entry, UINT64 Mask) {
  return (const UINT64 *)(UINTN)(Entry & kPageAddressBits & ~Mask);
}

enum class MmioOperation { WriteRegister, WriteImmediate, Read, ReadZeroExtend, ReadSignExtend };

// Bytes is the width of the memory access, which for the extending loads differs from the
// register's width: MOVZX EAX, byte has Bytes 1 but writes 4 bytes of register.
struct MmioForm {
  MmioOperation Operation;
  UINTN Bytes;
  UINTN ImmediateBytes;
};

UINTN OperandBytes(VC_INSTRUCTION_SIZE DataSize) {
  return DataSize == Size16Bits ? 2 : DataSize == Size32Bits ? 4 : 8;
}

// The MOV form of the opcode; FALSE for any instruction the exit does not emulate.
BOOLEAN MmioFormOf(const VC_DECODED_INSTRUCTION *Instruction, MmioForm *Form) {
  UINTN Width = OperandBytes(Instruction->DataSize);
  const UINT8 *OpCodes = Instruction->OpCodes;
  if (OpCodes[0] == 0x0F) {
    switch (OpCodes[1]) {
      case 0xB6:
        *Form = {MmioOperation::ReadZeroExtend, 1, 0};
        return TRUE;
      case 0xB7:
        *Form = {MmioOperation::ReadZeroExtend, 2, 0};
        return TRUE;
      case 0xBE:
        *Form = {MmioOperation::ReadSignExtend, 1, 0};
        return TRUE;
      case 0xBF:
        *Form = {MmioOperation::ReadSignExtend, 2, 0};
        return TRUE;
      default:
        return FALSE;
    }
  }
  switch (OpCodes[0]) {
    case 0x88:
      *Form = {MmioOperation::WriteRegister, 1, 0};
      return TRUE;
    case 0x89:
      *Form = {MmioOperation::WriteRegister, Width, 0};
      return TRUE;
    case 0x8A:
      *Form = {MmioOperation::Read, 1, 0};
      return TRUE;
    case 0x8B:
      *Form = {MmioOperation::Read, Width, 0};
      return TRUE;
    case 0xC6:
      *Form = {MmioOperation::WriteImmediate, 1, 1};
      return TRUE;
    // A 64-bit store takes a 32-bit immediate, sign-extended.
    case 0xC7:
      *Form = {MmioOperation::WriteImmediate, Width, Width == 2 ? 2u : 4u};
      return TRUE;
    default:
      return FALSE;
  }
}

// Writes Value into register Number over Width bytes: 4 clears the upper half, 2 and 1 keep it.
VOID WriteRegister(UINT64 *Register, UINT64 Value, UINTN Width) {
  if (Width == 8) {
    *Register = Value;
  } else if (Width == 4) {
    *Register = (UINT32)Value;
  } else {
    UINT64 Mask = Width == 2 ? 0xFFFF : 0xFF;
    *Register = (*Register & ~Mask) | (Value & Mask);
  }
}

}  // namespace

// Folds one more leaf entry into the state. Starting at 3, a plain entry gives 0 and an encrypted
// one after it gives 2, which no later entry can change.
UINT8 MergeEncryptionState(UINT8 State, UINT64 Entry, UINT64 Mask) {
  BOOLEAN Encrypted = (Entry & Mask) != 0;
  switch (State) {
    case 3:
      return Encrypted ? 1 : 0;
    case 1:
      return Encrypted ? 1 : 2;
    case 0:
      return Encrypted ? 2 : 0;
    default:
      return 2;
  }
}

UINT64 CheckMmioRange(UINTN Address, UINTN Length) {
  if ((Address & ~(k4Kb - 1)) == GetLocalApicBaseAddress()) return 0;
  UINT64 Mask = EncryptionMask();
  UINT64 Limit = (UINT64)Address + Length;
  // An end that wraps past the top of the address space would make the loop below stop at once, so
  // it is refused first.
  if (Limit < Address) return GP_EXCEPTION;
  const UINT64 *Pml4 = NextTable(ReadCr3(), Mask);
  UINT8 State = 3;
  UINT64 Page = Address & ~(k4Kb - 1);
  while (Page < Limit) {
    // Nine address bits index each of the four levels, from bit 39 down to bit 12. Upper entries
    // are tested for presence only; the encryption bit that counts is the one in the entry that
    // maps the page.
    UINT64 Entry = Pml4[(Page >> 39) & 0x1FF];
    if ((Entry & kPresent) == 0) return GP_EXCEPTION;
    Entry = NextTable(Entry, Mask)[(Page >> 30) & 0x1FF];
    if ((Entry & kPresent) == 0) return GP_EXCEPTION;
    UINT64 Next;
    if ((Entry & kLargePage) != 0) {
      Next = (Page & ~(k1Gb - 1)) + k1Gb;
    } else {
      Entry = NextTable(Entry, Mask)[(Page >> 21) & 0x1FF];
      if ((Entry & kPresent) == 0) return GP_EXCEPTION;
      if ((Entry & kLargePage) != 0) {
        // The step goes to the end of the large page, not a full 2 MiB from Page: 0x80345000 leads
        // to 0x80400000.
        Next = (Page & ~(k2Mb - 1)) + k2Mb;
      } else {
        Entry = NextTable(Entry, Mask)[(Page >> 12) & 0x1FF];
        if ((Entry & kPresent) == 0) return GP_EXCEPTION;
        Next = Page + k4Kb;
      }
    }
    State = MergeEncryptionState(State, Entry, Mask);
    if (Next <= Page) break;  // the top of the address space
    Page = Next;
  }
  // Encrypted, mixed and never-examined ranges all end in #GP.
  return State == 0 ? 0 : GP_EXCEPTION;
}

UINT64 VcMmio(GHCB *Ghcb, EFI_SYSTEM_CONTEXT_X64 *Context, VC_DECODED_INSTRUCTION *Instruction) {
  MmioForm Form;
  if (!MmioFormOf(Instruction, &Form)) return VcUnsupported(Ghcb, Context, Instruction);
  // The form has to be known first: a RIP-relative address counts from the end of the instruction,
  // which lies after the immediate.
  ReadModRmOperands(Context, Instruction, Form.ImmediateBytes);
  // Register operands never reach memory; C6 and C7 are MOV only with reg field 0.
  if (Instruction->Mod == 3 ||
      (Form.Operation == MmioOperation::WriteImmediate && (Instruction->ModRm & 0x38) != 0)) {
    return VcUnsupported(Ghcb, Context, Instruction);
  }

  UINT64 Value = 0;
  if (Form.Operation == MmioOperation::WriteImmediate) {
    const UINT8 *Immediate = Instruction->Immediate;
    // For a 64-bit store the immediate 0x80000000 becomes 0xFFFFFFFF80000000. Narrower stores use
    // just the low bytes, so the extension does no harm there.
    Value = Form.ImmediateBytes == 1   ? *Immediate
            : Form.ImmediateBytes == 2 ? UnalignedRead16(Immediate)
                                       : (UINT64)(INT64)(INT32)UnalignedRead32(Immediate);
    Instruction->End += Form.ImmediateBytes;
  } else if (Form.Operation == MmioOperation::WriteRegister) {
    // Byte operands go through the decoder's helper because register numbers 4 to 7 can mean AH to
    // BH; wider ones use the value already decoded.
    Value = Form.Bytes == 1 ? ReadByteRegister(Context, Instruction, Instruction->Reg)
                            : Instruction->RegValue;
  }

  UINT64 Address = Instruction->RmValue;
  // The range is checked before any data enters the shared buffer.
  UINT64 Event = CheckMmioRange((UINTN)Address, Form.Bytes);
  if (Event != 0) return Event;
  Ghcb->SwScratch = (UINT64)(UINTN)Ghcb->SharedBuffer;
  GhcbSetValid(Ghcb, offsetof(GHCB, SwScratch));
  if (Form.Operation == MmioOperation::WriteImmediate ||
      Form.Operation == MmioOperation::WriteRegister) {
    // On a little-endian processor the first Bytes bytes of Value are its low-order ones, which is
    // the part to store.
    CopyMem(Ghcb->SharedBuffer, &Value, Form.Bytes);
    return RequestVmgExit(Ghcb, SVM_EXIT_MMIO_WRITE, Address, Form.Bytes);
  }

  Event = RequestVmgExit(Ghcb, SVM_EXIT_MMIO_READ, Address, Form.Bytes);
  if (Event != 0) return Event;
  // Starting from 0 leaves the bytes above the loaded ones clear, so a zero-extending load needs
  // no further step.
  UINT64 Loaded = 0;
  CopyMem(&Loaded, Ghcb->SharedBuffer, Form.Bytes);
  UINT64 *Register = ContextRegister(Context, Instruction->Reg);
  switch (Form.Operation) {
    case MmioOperation::Read:
      if (Form.Bytes == 1) {
        WriteByteRegister(Context, Instruction, Instruction->Reg, (UINT8)Loaded);
      } else {
        WriteRegister(Register, Loaded, Form.Bytes);
      }
      break;
    case MmioOperation::ReadSignExtend:
      // A loaded byte of 0x80 becomes 0xFFFFFFFFFFFFFF80. WriteRegister then cuts it to the
      // destination: a 32-bit one receives 0xFFFFFF80 with the upper half cleared.
      Loaded = Form.Bytes == 1 ? (UINT64)(INT64)(INT8)Loaded : (UINT64)(INT64)(INT16)Loaded;
      WriteRegister(Register, Loaded, OperandBytes(Instruction->DataSize));
      break;
    // Only the zero-extending load arrives here, as both store forms have already returned.
    default:
      WriteRegister(Register, Loaded, OperandBytes(Instruction->DataSize));
      break;
  }
  return 0;
}
