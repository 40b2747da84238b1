// Microcode patches: the search of a patch region for the newest patch that fits a processor,
// and its load through the update-trigger register.
#pragma once

#include "Base.h"
#include "support/base/cpu/SpinLock.h"

inline constexpr UINT32 MSR_IA32_PLATFORM_ID = 0x17;
inline constexpr UINT32 MSR_IA32_BIOS_UPDT_TRIG = 0x79;
inline constexpr UINT32 MSR_IA32_BIOS_SIGN_ID = 0x8B;

struct CPU_MICROCODE_HEADER {
  UINT32 HeaderVersion;
  UINT32 UpdateRevision;
  UINT32 Date;
  UINT32 ProcessorSignature;
  UINT32 Checksum;
  UINT32 LoaderRevision;
  UINT32 ProcessorFlags;
  UINT32 DataSize;
  UINT32 TotalSize;
  UINT8 Reserved[12];
};
static_assert(sizeof(CPU_MICROCODE_HEADER) == 48);
static_assert(offsetof(CPU_MICROCODE_HEADER, ProcessorSignature) == 12);
static_assert(offsetof(CPU_MICROCODE_HEADER, ProcessorFlags) == 24);
static_assert(offsetof(CPU_MICROCODE_HEADER, TotalSize) == 32);

struct CPU_MICROCODE_EXTENDED_TABLE_HEADER {
  UINT32 ExtendedSignatureCount;
  UINT32 ExtendedChecksum;
  UINT8 Reserved[12];
};
static_assert(sizeof(CPU_MICROCODE_EXTENDED_TABLE_HEADER) == 20);

struct CPU_MICROCODE_EXTENDED_TABLE {
  UINT32 ProcessorSignature;
  UINT32 ProcessorFlag;
  UINT32 Checksum;
};
static_assert(sizeof(CPU_MICROCODE_EXTENDED_TABLE) == 12);

// What one processor needs of the MP data: its identity and the patch it chose (0: none).
struct MICROCODE_CPU {
  UINT32 ProcessorSignature;
  UINT8 PlatformId;
  UINTN MicrocodePatch;
};

// The revision the processor runs.
UINT32 ReadMicrocodeRevision();

// The newest valid patch in [Base, Base + Size) for the signature and platform; 0 when none.
// *LatestRevision: its revision.
UINTN FindMicrocodePatch(UINTN Base, UINTN Size, UINT32 Signature, UINT32 PlatformMask,
                         UINT32 *LatestRevision);

// Chooses (or takes the BSP's choice, Bsp non-null on an AP) and loads the patch on the calling
// processor; MpLock keeps the processors' mismatch messages apart.
VOID LoadMicrocodeOnCpu(UINTN Base, UINTN Size, MICROCODE_CPU *Cpu, const MICROCODE_CPU *Bsp,
                        SPIN_LOCK_WORD *MpLock);
