// Installation of the exception gates, with the former handlers kept for chaining.
#include "pei/cpu/exception/ExceptionHandler.h"
#include "pei/lib/MemoryAllocationLib.h"
#include "support/base/cpu/DescriptorTables.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"

namespace {

// Replaces the IDT's exception gates with stubs that lead to the common dispatcher, while the
// per-vector records decide what happens to each former handler. The hand-off list fills those
// records first, then the gate loop reads them, saving an old offset before overwriting it. Gate 0
// is redirected last, because its copied stub must come from the offset the loop left there.
UINTN GateOffset(const IA32_IDT_GATE_DESCRIPTOR *Gate) {
  return (UINTN)Gate->OffsetLow | ((UINTN)Gate->OffsetHigh << 16) |
         ((UINTN)Gate->OffsetUpper << 32);
}

// Inverse of GateOffset: 0x112345678 is stored as low 0x5678, high 0x1234, upper 0x1.
VOID SetGateOffset(IA32_IDT_GATE_DESCRIPTOR *Gate, UINTN Offset) {
  Gate->OffsetLow = (UINT16)Offset;
  Gate->OffsetHigh = (UINT16)(Offset >> 16);
  Gate->OffsetUpper = (UINT32)(Offset >> 32);
}

}  // namespace

[[nodiscard]] EFI_STATUS InstallExceptionHandlers(const EFI_VECTOR_HANDOFF_INFO *VectorInfo) {
  auto *Reserved =
      (RESERVED_VECTORS_DATA *)PeiAllocatePool(sizeof(RESERVED_VECTORS_DATA) * CPU_EXCEPTION_NUM);
  ASSERT(Reserved != nullptr);
  auto *Data = (EXCEPTION_HANDLER_DATA *)PeiAllocatePool(sizeof(EXCEPTION_HANDLER_DATA));
  ASSERT(Data != nullptr);
  if (Reserved == nullptr || Data == nullptr) return EFI_OUT_OF_RESOURCES;
  // The all-ones attribute equals none of the values tested below, so a vector missing from the
  // list is hooked without saving its former handler.
  SetMem(Reserved, sizeof(RESERVED_VECTORS_DATA) * CPU_EXCEPTION_NUM, 0xFF);
  SpinLockInit(&Data->DisplayMessageSpinLock);
  Data->ReservedVectors = Reserved;
  Data->ExternalInterruptHandler = nullptr;

  if (VectorInfo != nullptr) {
    for (; VectorInfo->Attribute != EFI_VECTOR_HANDOFF_LAST_ENTRY; VectorInfo++) {
      // This check runs before any gate is written, so a rejected list leaves the IDT unchanged.
      if (VectorInfo->Attribute > EFI_VECTOR_HANDOFF_HOOK_AFTER) return EFI_INVALID_PARAMETER;
      if (VectorInfo->VectorNumber < CPU_EXCEPTION_NUM) {
        Reserved[VectorInfo->VectorNumber].Attribute = VectorInfo->Attribute;
      }
    }
  }

  DESCRIPTOR_TABLE_REGISTER Idtr;
  ReadIdtr(&Idtr);
  // Limit is the offset of the last valid byte, hence the + 1: 0xFFF gives 4096 / 16 = 256 gates,
  // then clamped.
  UINTN Count = ((UINTN)Idtr.Limit + 1) / sizeof(IA32_IDT_GATE_DESCRIPTOR);
  if (Count > CPU_EXCEPTION_NUM) Count = CPU_EXCEPTION_NUM;
  Data->IdtEntryCount = Count;
  EXCEPTION_HANDLER_TEMPLATE_MAP Map;
  GetExceptionTemplateMap(&Map);
  ASSERT(Map.ExceptionStubHeaderSize <= 16);

  UINT16 Selector = ReadCodeSegment();
  auto *Gates = (IA32_IDT_GATE_DESCRIPTOR *)Idtr.Base;
  for (UINTN Vector = 0; Vector < Count; Vector++) {
    IA32_IDT_GATE_DESCRIPTOR *Gate = &Gates[Vector];
    RESERVED_VECTORS_DATA *Record = &Reserved[Vector];
    Gate->Selector = Selector;
    if (Record->Attribute == EFI_VECTOR_HANDOFF_DO_NOT_HOOK) continue;
    if (Record->Attribute == EFI_VECTOR_HANDOFF_HOOK_AFTER) {
      SpinLockInit(&Record->SpinLock);
      CopyMem(Record->HookAfterStubHeaderCode, (const VOID *)Map.HookAfterStubHeaderStart,
              Map.ExceptionStubHeaderSize);
      // The template carries vector 0, so each record needs its own patched copy.
      Record->HookAfterStubHeaderCode[EXCEPTION_STUB_VECTOR_OFFSET] = (UINT8)Vector;
    }
    if (Record->Attribute == EFI_VECTOR_HANDOFF_HOOK_BEFORE ||
        Record->Attribute == EFI_VECTOR_HANDOFF_HOOK_AFTER) {
      Record->ExceptonHandler = GateOffset(Gate);
    }
    SetGateOffset(Gate, Map.ExceptionStart + Vector * Map.ExceptionStubHeaderSize);
    Gate->GateType = IA32_IDT_GATE_TYPE_INTERRUPT_64;
  }

  if (Count == 0) return EFI_SUCCESS;
  // Gate 0's code is copied into a block that also carries the handler data, so the dispatcher
  // finds its data from the IDT alone.
  auto *Stub0 = (UINT8 *)PeiAllocatePool(24);
  ASSERT(Stub0 != nullptr);
  if (Stub0 == nullptr) return EFI_OUT_OF_RESOURCES;
  // The stub jumps through an absolute address, so it still works when copied elsewhere.
  CopyMem(Stub0, (const VOID *)GateOffset(&Gates[0]), 16);
  *(UINTN *)(Stub0 + 16) = (UINTN)Data;
  SetGateOffset(&Gates[0], (UINTN)Stub0);
  return EFI_SUCCESS;
}
