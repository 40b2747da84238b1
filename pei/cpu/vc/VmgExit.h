// The guest-hypervisor communication block of an SEV-ES guest and the exit request through it.
#pragma once

#include "Base.h"

inline constexpr UINT32 MSR_SEV_ES_GHCB = 0xC0010130;
inline constexpr UINT64 GHCB_INFO_MASK = 0xFFF;
inline constexpr UINTN GHCB_SHARED_BUFFER_SIZE = 0x7F0;

// Event values in the AMD64 event-injection format; 0 means resolved.
inline constexpr UINT64 VC_EVENT_VALID = 0x80000000;
inline constexpr UINT64 VC_EVENT_TYPE_MASK = 0x700;
inline constexpr UINT64 VC_EVENT_TYPE_EXCEPTION = 0x300;
inline constexpr UINT64 VC_EVENT_ERROR_VALID = 0x800;
inline constexpr UINT64 GP_EXCEPTION = 0x8000030D;
inline constexpr UINT64 UD_EXCEPTION = 0x80000306;

// The fields this module uses, at their offsets in the 4 KiB page.
struct GHCB {
  UINT8 Reserved0[0xCB];
  UINT8 Cpl;
  UINT8 Reserved1[0x1F8 - 0xCC];
  UINT64 Rax;
  UINT8 Reserved2[0x308 - 0x200];
  UINT64 Rcx;
  UINT64 Rdx;
  UINT64 Rbx;
  UINT8 Reserved3[0x390 - 0x320];
  UINT64 SwExitCode;
  UINT64 SwExitInfo1;
  UINT64 SwExitInfo2;
  UINT64 SwScratch;
  UINT8 Reserved4[0x3E8 - 0x3B0];
  UINT64 XCr0;
  UINT8 ValidBitmap[16];
  UINT8 Reserved5[0x800 - 0x400];
  UINT8 SharedBuffer[GHCB_SHARED_BUFFER_SIZE];
  UINT8 Reserved6[0xA];
  UINT16 ProtocolVersion;
  UINT32 GhcbUsage;
};
static_assert(sizeof(GHCB) == 0x1000);
static_assert(offsetof(GHCB, Cpl) == 0xCB);
static_assert(offsetof(GHCB, Rax) == 0x1F8);
static_assert(offsetof(GHCB, Rcx) == 0x308);
static_assert(offsetof(GHCB, Rbx) == 0x318);
static_assert(offsetof(GHCB, SwExitCode) == 0x390);
static_assert(offsetof(GHCB, SwScratch) == 0x3A8);
static_assert(offsetof(GHCB, XCr0) == 0x3E8);
static_assert(offsetof(GHCB, ValidBitmap) == 0x3F0);
static_assert(offsetof(GHCB, SharedBuffer) == 0x800);

// The page after each processor's GHCB page.
struct GHCB_CPU_VARIABLES {
  UINT32 CachedDr7Valid;
  UINT32 Reserved;
  UINT64 CachedDr7;
  UINT64 NestingDepth;
  UINT64 BackupGhcbPages;
};
static_assert(offsetof(GHCB_CPU_VARIABLES, CachedDr7) == 8);
static_assert(offsetof(GHCB_CPU_VARIABLES, NestingDepth) == 16);
static_assert(offsetof(GHCB_CPU_VARIABLES, BackupGhcbPages) == 24);

// The valid bit of the 8-byte field at Offset is bit Offset / 8.
inline constexpr UINTN GhcbValidBit(UINTN Offset) { return Offset / 8; }
VOID GhcbSetValid(GHCB *Ghcb, UINTN Offset);
BOOLEAN GhcbIsValid(const GHCB *Ghcb, UINTN Offset);

// Records whether interrupts are on, turns them off and clears the save area.
VOID PrepareGhcb(GHCB *Ghcb, BOOLEAN *InterruptState);
// One exit to the hypervisor; the event it asks for (only #UD and #GP pass), or 0.
[[nodiscard]] UINT64 RequestVmgExit(GHCB *Ghcb, UINT64 ExitCode, UINT64 ExitInfo1,
                                    UINT64 ExitInfo2);
// The VMGEXIT instruction.
VOID ExecuteVmgExit();
