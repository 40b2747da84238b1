// Memory type range registers of the calling processor: read, write, and give a range a cache
// type with the fewest variable registers.
#pragma once

#include "Base.h"

enum MTRR_MEMORY_CACHE_TYPE : UINT32 {
  CacheUncacheable = 0,
  CacheWriteCombining = 1,
  CacheWriteThrough = 4,
  CacheWriteProtected = 5,
  CacheWriteBack = 6,
  CacheInvalid = 7
};

inline constexpr UINT32 MSR_IA32_MTRRCAP = 0xFE;
inline constexpr UINT32 MSR_IA32_MTRR_DEF_TYPE = 0x2FF;
inline constexpr UINT32 MSR_IA32_MTRR_PHYSBASE0 = 0x200;
inline constexpr UINT32 MSR_IA32_MTRR_PHYSMASK0 = 0x201;
inline constexpr UINT64 MTRR_DEF_TYPE_FIXED_ENABLE = 1ULL << 10;
inline constexpr UINT64 MTRR_DEF_TYPE_ENABLE = 1ULL << 11;
inline constexpr UINT64 MTRR_PHYSMASK_VALID = 1ULL << 11;

inline constexpr UINTN MTRR_NUMBER_OF_FIXED_MTRR = 11;
inline constexpr UINTN MTRR_NUMBER_OF_VARIABLE_MTRR = 32;
// Variable MTRRs left for the operating system.
inline constexpr UINT32 _gPcd_FixedAtBuild_PcdCpuNumberOfReservedVariableMtrrs = 2;

union MSR_IA32_MTRRCAP_REGISTER {
  struct {
    UINT32 VCNT : 8;
    UINT32 FIX : 1;
    UINT32 Reserved1 : 1;
    UINT32 WC : 1;
    UINT32 SMRR : 1;
    UINT32 Reserved2 : 20;
    UINT32 Reserved3 : 32;
  } Bits;
  UINT64 Uint64;
};
static_assert(sizeof(MSR_IA32_MTRRCAP_REGISTER) == 8);

struct MTRR_FIXED_SETTINGS {
  UINT64 Mtrr[MTRR_NUMBER_OF_FIXED_MTRR];
};

struct MTRR_VARIABLE_SETTING {
  UINT64 Base;
  UINT64 Mask;
};

struct MTRR_VARIABLE_SETTINGS {
  MTRR_VARIABLE_SETTING Mtrr[MTRR_NUMBER_OF_VARIABLE_MTRR];
};

struct MTRR_SNAPSHOT {
  MTRR_FIXED_SETTINGS Fixed;
  MTRR_VARIABLE_SETTINGS Variables;
  UINT64 MtrrDefType;
};
static_assert(sizeof(MTRR_SNAPSHOT) == 11 * 8 + 32 * 16 + 8);
static_assert(offsetof(MTRR_SNAPSHOT, Variables) == 88);
static_assert(offsetof(MTRR_SNAPSHOT, MtrrDefType) == 600);

struct MTRR_MEMORY_RANGE {
  UINT64 BaseAddress;
  UINT64 Length;
  MTRR_MEMORY_CACHE_TYPE Type;
};

// What a register change saves and puts back: CR4 and the interrupt flag.
struct MTRR_CONTEXT {
  UINTN Cr4;
  BOOLEAN InterruptState;
};

// One fixed-range register: 8 type bytes from BaseAddress, Length bytes each.
struct FIXED_MTRR {
  UINT32 Msr;
  UINT32 BaseAddress;
  UINT32 Length;
};

inline constexpr FIXED_MTRR mMtrrLibFixedMtrrTable[MTRR_NUMBER_OF_FIXED_MTRR] = {
    {0x250, 0x00000, 0x10000}, {0x258, 0x80000, 0x4000}, {0x259, 0xA0000, 0x4000},
    {0x268, 0xC0000, 0x1000},  {0x269, 0xC8000, 0x1000}, {0x26A, 0xD0000, 0x1000},
    {0x26B, 0xD8000, 0x1000},  {0x26C, 0xE0000, 0x1000}, {0x26D, 0xE8000, 0x1000},
    {0x26E, 0xF0000, 0x1000},  {0x26F, 0xF8000, 0x1000}};

BOOLEAN IsMtrrSupported();
UINT32 GetVariableMtrrCount();
VOID GetMtrrAddressMasks(UINT64 *ValidBitsMask, UINT64 *ValidAddressMask);
VOID ReadVariableMtrrs(UINT32 VariableMtrrCount, MTRR_VARIABLE_SETTINGS *VariableSettings);
MTRR_SNAPSHOT *ReadAllMtrrs(MTRR_SNAPSHOT *Settings);
VOID WriteAllMtrrs(CONST MTRR_SNAPSHOT *Settings);
VOID MtrrPreChange(MTRR_CONTEXT *Context);
// Undoes MtrrPreChange; EnableMtrrs also sets the fixed and variable enables of the default type.
VOID MtrrPostChange(CONST MTRR_CONTEXT *Context, BOOLEAN EnableMtrrs);
// Settings must be NULL: the calling processor's registers are read and written.
[[nodiscard]] RETURN_STATUS MtrrSetRangeAttribute(MTRR_SNAPSHOT *Settings, UINT64 BaseAddress,
                                                  UINT64 Length, MTRR_MEMORY_CACHE_TYPE Type);
