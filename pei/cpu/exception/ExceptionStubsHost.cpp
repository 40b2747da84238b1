// The exception stubs in the host build: the same bytes as the real ones, as data only (a host
// process takes no processor exceptions through them), so that installation can be tested.
#include "pei/cpu/exception/ExceptionHandler.h"
#include "support/base/memory/Unaligned.h"

namespace {

constexpr UINT8 kStubTemplate[EXCEPTION_STUB_SIZE] = {
    0x6A, 0x00,                          // push vector
    0x50,                                // push rax
    0x48, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0,  // mov rax, entry
    0xFF, 0xE0,                          // jmp rax
};

UINT8 mStubs[CPU_EXCEPTION_NUM][EXCEPTION_STUB_SIZE];
UINT8 mHookAfterStub[EXCEPTION_STUB_SIZE];

// Entries that are never jumped to in this build; their addresses fill the stubs.
VOID CommonEntry() {}
VOID HookAfterEntry() {}

VOID FillStub(UINT8 *Stub, UINT8 Vector, VOID (*Entry)()) {
  for (UINTN Index = 0; Index < EXCEPTION_STUB_SIZE; Index++) Stub[Index] = kStubTemplate[Index];
  Stub[EXCEPTION_STUB_VECTOR_OFFSET] = Vector;
  UnalignedWrite64(Stub + EXCEPTION_STUB_ADDRESS_OFFSET, (UINT64)(UINTN)Entry);
}

}  // namespace

VOID GetExceptionTemplateMap(EXCEPTION_HANDLER_TEMPLATE_MAP *Map) {
  for (UINT8 Vector = 0; Vector < CPU_EXCEPTION_NUM; Vector++) {
    FillStub(mStubs[Vector], Vector, CommonEntry);
  }
  FillStub(mHookAfterStub, 0, HookAfterEntry);
  Map->ExceptionStart = (UINTN)mStubs;
  Map->ExceptionStubHeaderSize = EXCEPTION_STUB_SIZE;
  Map->HookAfterStubHeaderStart = (UINTN)mHookAfterStub;
}

// The code selector of the long-mode GDT the earlier boot stage loads.
UINT16 ReadCodeSegment() { return 0x38; }
