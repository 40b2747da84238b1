// The opcode buffer: pool bytes that grow by the need plus 512 at a time.
#include "support/uefi/HiiOpCodeBuffer.h"

#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/uefi/MemoryAllocation.h"

// Keeps a pool-allocated record with a separate pool buffer behind an opaque handle, and appends
// opcodes at its used end. Emitting writes the opcode header into the caller's template, reserves
// room for the whole opcode and copies the template in. All growth goes through the reserve step,
// which may move the bytes. A handle must come from the creating function, and deleting it frees
// both allocations.
VOID *HiiNewOpCodeHandle() {
  auto *OpCodeBuffer = (HII_OPCODE_BUFFER *)AllocatePool(sizeof(HII_OPCODE_BUFFER));
  if (OpCodeBuffer == nullptr) {
    return nullptr;
  }
  OpCodeBuffer->Buffer = (UINT8 *)AllocatePool(HII_LIB_OPCODE_ALLOCATION_SIZE);
  if (OpCodeBuffer->Buffer == nullptr) {
    FreePool(OpCodeBuffer);
    return nullptr;
  }
  OpCodeBuffer->BufferSize = HII_LIB_OPCODE_ALLOCATION_SIZE;
  OpCodeBuffer->UsedSize = 0;
  return OpCodeBuffer;
}

VOID HiiDeleteOpCodeHandle(VOID *OpCodeHandle) {
  // clang-format off
  ASSERT(OpCodeHandle != ((void *) 0));
  // clang-format on
  if (OpCodeHandle == nullptr) {
    return;
  }
  auto *OpCodeBuffer = (HII_OPCODE_BUFFER *)OpCodeHandle;
  if (OpCodeBuffer->Buffer != nullptr) {
    FreePool(OpCodeBuffer->Buffer);
  }
  FreePool(OpCodeBuffer);
}

UINT8 *HiiReserveOpCodeSpace(VOID *OpCodeHandle, UINTN Size) {
  // clang-format off
  ASSERT(OpCodeHandle != ((void *) 0));
  // clang-format on
  if (OpCodeHandle == nullptr) {
    return nullptr;
  }
  auto *OpCodeBuffer = (HII_OPCODE_BUFFER *)OpCodeHandle;
  // An exact fit does not grow the buffer. With 512 allocated and 500 used, asking for 20 needs
  // 520, so the new size is 512 + 20 + 512 = 1044.
  if (OpCodeBuffer->BufferSize < OpCodeBuffer->UsedSize + Size) {
    UINTN NewSize = OpCodeBuffer->BufferSize + Size + HII_LIB_OPCODE_ALLOCATION_SIZE;
    auto *Buffer = (UINT8 *)AllocatePool(NewSize);
    // clang-format off
    ASSERT(Buffer != ((void *) 0));
    // clang-format on
    if (Buffer == nullptr) {
      // Nothing has been changed yet, so the handle keeps its old bytes and stays usable.
      return nullptr;
    }
    CopyMem(Buffer, OpCodeBuffer->Buffer, OpCodeBuffer->UsedSize);
    FreePool(OpCodeBuffer->Buffer);
    OpCodeBuffer->Buffer = Buffer;
    OpCodeBuffer->BufferSize = NewSize;
  }
  UINT8 *Reserved = OpCodeBuffer->Buffer + OpCodeBuffer->UsedSize;
  // The reserved bytes are not initialised, so the caller has to fill all of them.
  OpCodeBuffer->UsedSize += Size;
  return Reserved;
}

UINT8 *HiiAppendRawOpCodes(VOID *OpCodeHandle, VOID *RawOpCodeHandle) {
  // clang-format off
  ASSERT(RawOpCodeHandle != ((void *) 0));
  // clang-format on
  if (RawOpCodeHandle == nullptr) {
    return nullptr;
  }
  auto *RawOpCodeBuffer = (HII_OPCODE_BUFFER *)RawOpCodeHandle;
  UINT8 *RawBuffer = RawOpCodeBuffer->Buffer;
  // clang-format off
  ASSERT(RawBuffer != ((void *) 0));
  // clang-format on
  if (RawBuffer == nullptr) {
    return nullptr;
  }
  // Read before the reserve, which raises UsedSize: with both handles the same, a later read would
  // give twice the bytes to copy. An empty source still returns a non-NULL address.
  UINTN RawSize = RawOpCodeBuffer->UsedSize;
  UINT8 *Destination = HiiReserveOpCodeSpace(OpCodeHandle, RawSize);
  if (Destination == nullptr) {
    return nullptr;
  }
  // Appending a buffer to itself: reserving may have moved the bytes.
  CopyMem(Destination, RawOpCodeBuffer->Buffer, RawSize);
  return Destination;
}

UINT8 *HiiEmitOpCodeEx(VOID *OpCodeHandle, VOID *OpCodeTemplate, UINT8 OpCode, UINTN OpCodeSize,
                       UINTN ExtensionSize, UINT8 Scope) {
  ASSERT((OpCodeSize + ExtensionSize) <= 0x7F);
  // The length field has 7 bits; a larger sum would spill into the scope bit.
  if (OpCodeSize + ExtensionSize > EFI_IFR_MAX_OPCODE_LENGTH) {
    return nullptr;
  }
  auto *Header = (UINT8 *)OpCodeTemplate;
  Header[0] = OpCode;
  // A 17-byte opcode with scope gives 0x80 + 0x11 = 0x91. The extension counts in the length
  // although the template does not hold it.
  Header[1] = (UINT8)((Scope != 0 ? 0x80 : 0) + (OpCodeSize + ExtensionSize));
  UINT8 *OpCodeAddress = HiiReserveOpCodeSpace(OpCodeHandle, OpCodeSize + ExtensionSize);
  if (OpCodeAddress == nullptr) {
    return nullptr;
  }
  CopyMem(OpCodeAddress, OpCodeTemplate, OpCodeSize);
  return OpCodeAddress;
}

UINT8 *HiiEmitOpCode(VOID *OpCodeHandle, VOID *OpCodeTemplate, UINT8 OpCode, UINTN OpCodeSize) {
  return HiiEmitOpCodeEx(OpCodeHandle, OpCodeTemplate, OpCode, OpCodeSize, 0, 0);
}
