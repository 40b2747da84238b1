// The processor exception handlers of the PEI phase: installation of the 32 gates, the
// dispatcher with its COM1 dump, chaining to a former handler, and the image of a fault address.
#pragma once

#include "Base.h"
#include "Protocol/DebugSupport.h"
#include "support/base/cpu/SpinLock.h"

using EFI_EXCEPTION_TYPE = INTN;

inline constexpr UINT32 CPU_EXCEPTION_NUM = 32;
inline constexpr UINT32 CPU_EXCEPTION_ERROR_CODE_MASK = 0x20227D00;
inline constexpr EFI_EXCEPTION_TYPE EXCEPT_X64_PAGE_FAULT = 14;
inline constexpr EFI_EXCEPTION_TYPE EXCEPT_X64_VC = 29;

// Vector hand-off attributes (PI 1.8, vector hand-off information PPI).
inline constexpr UINT32 EFI_VECTOR_HANDOFF_DO_NOT_HOOK = 0;
inline constexpr UINT32 EFI_VECTOR_HANDOFF_HOOK_BEFORE = 1;
inline constexpr UINT32 EFI_VECTOR_HANDOFF_HOOK_AFTER = 2;
inline constexpr UINT32 EFI_VECTOR_HANDOFF_LAST_ENTRY = 0x80000000;
inline constexpr UINT32 EFI_VECTOR_HANDOFF_OURS_ONLY = 0xFFFFFFFF;

struct EFI_VECTOR_HANDOFF_INFO {
  UINT32 VectorNumber;
  UINT32 Attribute;
  EFI_GUID Owner;
};
static_assert(sizeof(EFI_VECTOR_HANDOFF_INFO) == 24);

struct IA32_IDT_GATE_DESCRIPTOR {
  UINT16 OffsetLow;
  UINT16 Selector;
  UINT8 Reserved0;
  UINT8 GateType;
  UINT16 OffsetHigh;
  UINT32 OffsetUpper;
  UINT32 Reserved1;
};
static_assert(sizeof(IA32_IDT_GATE_DESCRIPTOR) == 16);
inline constexpr UINT8 IA32_IDT_GATE_TYPE_INTERRUPT_64 = 0x8E;

// Where the stubs are: 32 of StubHeaderSize bytes from ExceptionStart, and the template that
// re-enters after a former handler.
struct EXCEPTION_HANDLER_TEMPLATE_MAP {
  UINTN ExceptionStart;
  UINTN ExceptionStubHeaderSize;
  UINTN HookAfterStubHeaderStart;
};
inline constexpr UINTN EXCEPTION_STUB_SIZE = 15;
inline constexpr UINTN EXCEPTION_STUB_ADDRESS_OFFSET = 5;
inline constexpr UINTN EXCEPTION_STUB_VECTOR_OFFSET = 1;

struct RESERVED_VECTORS_DATA {
  SPIN_LOCK_WORD SpinLock;
  UINTN ApicId;
  UINT32 Attribute;
  UINT32 Reserved;
  UINTN ExceptonHandler;
  UINTN OldSs;
  UINTN OldSp;
  UINTN OldFlags;
  UINTN OldCs;
  UINTN OldIp;
  UINTN ExceptionData;
  UINT8 HookAfterStubHeaderCode[16];
};

struct EXCEPTION_HANDLER_DATA {
  UINTN IdtEntryCount;
  SPIN_LOCK_WORD DisplayMessageSpinLock;
  RESERVED_VECTORS_DATA *ReservedVectors;
  VOID *ExternalInterruptHandler;
};

// What the common entry hands the dispatcher: the context, then the two chaining words.
struct EXCEPTION_FRAME {
  EFI_SYSTEM_CONTEXT_X64 Context;
  UINTN ExceptionDataFlag;
  UINTN OldIdtHandler;
};
static_assert(offsetof(EXCEPTION_FRAME, ExceptionDataFlag) == sizeof(EFI_SYSTEM_CONTEXT_X64));

// Per build: the stubs and the chaining template, their address fields pointed at the entries.
VOID GetExceptionTemplateMap(EXCEPTION_HANDLER_TEMPLATE_MAP *Map);
// Per build: the code segment selector the processor runs with.
UINT16 ReadCodeSegment();

[[nodiscard]] EFI_STATUS InstallExceptionHandlers(const EFI_VECTOR_HANDOFF_INFO *VectorInfo);
VOID EFIAPI ExceptionDispatcher(EFI_EXCEPTION_TYPE ExceptionType, EFI_SYSTEM_CONTEXT SystemContext);
// Formats into a 256-byte buffer and writes it to COM1.
VOID EFIAPI PrintExceptionMessage(const CHAR8 *Format, ...);
VOID DumpImageOfAddress(UINTN Address);
// The farthest below a fault address that its image's header is looked for.
inline constexpr UINTN IMAGE_SEARCH_LIMIT = 16u << 20;

// The name of a vector in the dump.
const CHAR8 *GetExceptionNameStr(EFI_EXCEPTION_TYPE ExceptionType);
