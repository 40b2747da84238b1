// The start-up code an application processor runs after a SIPI, the record the BSP fills for
// it in the wake-up buffer, the return to real mode under SEV-ES, and the exchange of the BSP
// role between two processors.
#pragma once

#include "Base.h"
#include "support/base/cpu/DescriptorTables.h"

// Wake-up buffer layout: the start-up code and the return-to-real-mode code are copied to the
// buffer start together with the exchange record, so every offset here is fixed.
inline constexpr UINTN AP_STARTUP_ENTRY16_OFFSET = 0x000;
inline constexpr UINTN AP_STARTUP_ENTRY32_OFFSET = 0x041;
inline constexpr UINTN AP_STARTUP_ENTRY64_OFFSET = 0x0A7;
inline constexpr UINTN AP_STARTUP_CODE_SIZE = 0x266;
inline constexpr UINTN AP_REAL_MODE_RETURN_OFFSET = 0x266;  // its 64-bit part
inline constexpr UINTN AP_REAL_MODE_RETURN32_OFFSET = 0x2B9;
inline constexpr UINTN AP_REAL_MODE_RETURN16_OFFSET = 0x2DF;
inline constexpr UINTN AP_REAL_MODE_RETURN16_SIZE = 0x01F;
inline constexpr UINTN AP_REAL_MODE_RETURN_SIZE = 0x098;
inline constexpr UINTN AP_EXCHANGE_INFO_OFFSET = 0x2FE;
inline constexpr UINTN AP_EXCHANGE_INFO_SIZE = 0x0AA;
// SEV-ES: one reset stack per processor follows the record.
inline constexpr UINTN AP_RESET_STACKS_OFFSET = 0x3A8;
inline constexpr UINTN AP_RESET_STACK_SIZE = 128;
// Size of a routine that the map reports and nothing here calls.
inline constexpr UINTN AP_UNUSED_ROUTINE_SIZE = 0x11D;

static_assert(AP_STARTUP_CODE_SIZE == AP_REAL_MODE_RETURN_OFFSET);
static_assert(AP_REAL_MODE_RETURN_OFFSET + AP_REAL_MODE_RETURN_SIZE == AP_EXCHANGE_INFO_OFFSET);
static_assert(AP_REAL_MODE_RETURN16_OFFSET + AP_REAL_MODE_RETURN16_SIZE == AP_EXCHANGE_INFO_OFFSET);
static_assert(AP_EXCHANGE_INFO_OFFSET + AP_EXCHANGE_INFO_SIZE == AP_RESET_STACKS_OFFSET);

// Values of InitFlag the start-up code tells apart: 1 is the counting wake-up.
inline constexpr UINTN AP_INIT_FLAG_COUNTING = 1;
// Bytes of the stack per processor, and the GHCB pages of one processor under SEV-ES.
inline constexpr UINTN AP_STACK_SIZE = 0x8000;
inline constexpr UINTN AP_GHCB_STRIDE = 0x2000;

// One processor's entry in the table the start-up code searches by initial APIC ID: the
// offsets and size the code relies on (the record itself belongs to MP initialisation).
inline constexpr UINTN AP_CPU_INFO_ENTRY_SIZE = 20;
inline constexpr UINTN AP_CPU_INFO_INITIAL_APIC_ID = 0;
inline constexpr UINTN AP_CPU_INFO_TOP_OF_STACK = 12;
// The processor count in the MP data record, which bounds that search.
inline constexpr UINTN AP_MP_DATA_CPU_COUNT = 8;

// Filled by the BSP before every INIT-SIPI-SIPI; read by the start-up code at buffer + 0x2FE.
struct __attribute__((packed)) AP_EXCHANGE_INFO {
  // The number of processors StackBase has stacks for, or 0 for no bound: an AP the counting
  // wake-up numbers at or past it (the machine has more processors than the platform takes)
  // takes no stack, leaves the count of APs in the code and halts.
  UINT64 Reserved;
  UINT64 StackBase;
  UINT64 StackSize;
  UINT64 EntryFunction;
  DESCRIPTOR_TABLE_REGISTER GdtrImage;
  DESCRIPTOR_TABLE_REGISTER IdtrImage;
  UINT64 BufferBase;
  UINT64 LongModeEntryOffset;
  UINT64 NextApIndex;
  UINT64 CodeSelector;
  UINT64 DataSelector;
  UINT64 NxEnable;
  UINT64 PageTableBase;
  UINT64 InitFlag;
  UINT64 CpuInfoTable;
  UINT64 ApsInStartupCode;
  UINT64 CpuMpData;
  UINT64 FpuInitRoutine;
  // Far pointers (32-bit offset, 16-bit selector) the code jumps through.
  UINT32 ProtectedModeEntry;
  UINT16 ProtectedModeSelector;
  UINT32 LongModeEntry;
  UINT16 LongModeSelector;
  UINT8 FiveLevelPaging;
  UINT8 SevEsActive;
  UINT64 GhcbBase;
};
static_assert(sizeof(AP_EXCHANGE_INFO) == AP_EXCHANGE_INFO_SIZE);
static_assert(offsetof(AP_EXCHANGE_INFO, StackBase) == 0x08);
static_assert(offsetof(AP_EXCHANGE_INFO, StackSize) == 0x10);
static_assert(offsetof(AP_EXCHANGE_INFO, EntryFunction) == 0x18);
static_assert(offsetof(AP_EXCHANGE_INFO, GdtrImage) == 0x20);
static_assert(offsetof(AP_EXCHANGE_INFO, IdtrImage) == 0x2A);
static_assert(offsetof(AP_EXCHANGE_INFO, BufferBase) == 0x34);
static_assert(offsetof(AP_EXCHANGE_INFO, LongModeEntryOffset) == 0x3C);
static_assert(offsetof(AP_EXCHANGE_INFO, NextApIndex) == 0x44);
static_assert(offsetof(AP_EXCHANGE_INFO, CodeSelector) == 0x4C);
static_assert(offsetof(AP_EXCHANGE_INFO, DataSelector) == 0x54);
static_assert(offsetof(AP_EXCHANGE_INFO, NxEnable) == 0x5C);
static_assert(offsetof(AP_EXCHANGE_INFO, PageTableBase) == 0x64);
static_assert(offsetof(AP_EXCHANGE_INFO, InitFlag) == 0x6C);
static_assert(offsetof(AP_EXCHANGE_INFO, CpuInfoTable) == 0x74);
static_assert(offsetof(AP_EXCHANGE_INFO, ApsInStartupCode) == 0x7C);
static_assert(offsetof(AP_EXCHANGE_INFO, CpuMpData) == 0x84);
static_assert(offsetof(AP_EXCHANGE_INFO, FpuInitRoutine) == 0x8C);
static_assert(offsetof(AP_EXCHANGE_INFO, ProtectedModeEntry) == 0x94);
static_assert(offsetof(AP_EXCHANGE_INFO, ProtectedModeSelector) == 0x98);
static_assert(offsetof(AP_EXCHANGE_INFO, LongModeEntry) == 0x9A);
static_assert(offsetof(AP_EXCHANGE_INFO, LongModeSelector) == 0x9E);
static_assert(offsetof(AP_EXCHANGE_INFO, FiveLevelPaging) == 0xA0);
static_assert(offsetof(AP_EXCHANGE_INFO, SevEsActive) == 0xA1);
static_assert(offsetof(AP_EXCHANGE_INFO, GhcbBase) == 0xA2);

// What the start-up code calls on every AP: the record and the AP's index (the BSP is 0).
using AP_ENTRY_FUNCTION = VOID(EFIAPI *)(AP_EXCHANGE_INFO *ExchangeInfo, UINTN ApIndex);

// Where the start-up code and its pieces are, in this order.
struct AP_STARTUP_CODE_MAP {
  UINTN StartupCode;
  UINTN LongModeEntryOffset;
  UINTN StartupCodeSize;
  UINTN UnusedRoutine;
  UINTN UnusedRoutineSize;
  UINTN ProtectedModeEntryOffset;
  UINTN RealModeReturnSize;
  UINTN RealModeReturnOffset;
  // The same code, counted from the 32-bit entry.
  UINTN RealModeReturnFromEntry32;
  UINTN RealModeReturn16Offset;
  UINTN RealModeReturn16Size;
};
static_assert(sizeof(AP_STARTUP_CODE_MAP) == 11 * sizeof(UINTN));

// One side of a BSP role exchange.
inline constexpr UINT8 CPU_ROLE_STATE_IDLE = 0;
inline constexpr UINT8 CPU_ROLE_STATE_STORED = 1;
inline constexpr UINT8 CPU_ROLE_STATE_LOADED = 2;

struct CPU_EXCHANGE_ROLE_INFO {
  volatile UINT8 State;
  UINT8 Reserved[7];
  UINT64 StackPointer;
  DESCRIPTOR_TABLE_REGISTER Gdtr;
  DESCRIPTOR_TABLE_REGISTER Idtr;
};
static_assert(offsetof(CPU_EXCHANGE_ROLE_INFO, State) == 0);
static_assert(offsetof(CPU_EXCHANGE_ROLE_INFO, StackPointer) == 8);
static_assert(offsetof(CPU_EXCHANGE_ROLE_INFO, Gdtr) == 16);
static_assert(offsetof(CPU_EXCHANGE_ROLE_INFO, Idtr) == 26);

// Fills the eleven values of the map; MP initialisation asks for it before its first wake-up.
VOID GetStartupCodeMap(AP_STARTUP_CODE_MAP *Map);
// Per build, from GetStartupCodeMap: the host build hands the machine its native start-up,
// which the APs run in place of the copied code.
VOID PrepareStartupCode();
// Per build: FWAIT, FNINIT, x87 control word 0x037F, CR4.OSFXSR, MXCSR 0x1F80.
extern "C" VOID EFIAPI FpuInitRoutine();
// Under SEV-ES, from the AP reset hold: back to real mode at BufferBase:0, where the start-up
// code begins again as after a SIPI. Never returns.
extern "C" [[noreturn]] VOID EFIAPI ReturnToRealMode(UINTN BufferBase, UINT16 Selector16,
                                                     UINT16 Selector32, UINTN Stack);
// Stores this processor's context in MyInfo, takes the other's from OtherInfo, and returns into
// the other processor's caller; run by exactly two processors at once.
extern "C" VOID EFIAPI ExchangeProcessorRole(CPU_EXCHANGE_ROLE_INFO *MyInfo,
                                             CPU_EXCHANGE_ROLE_INFO *OtherInfo);
