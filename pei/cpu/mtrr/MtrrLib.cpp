// MTRR access on the calling processor: capability, address masks, reading and writing all
// registers, and giving a range a cache type.
#include "pei/cpu/mtrr/MtrrLib.h"

#include "pei/cpu/mtrr/MtrrRanges.h"
#include "support/base/cpu/Cache.h"
#include "support/base/cpu/ControlRegisters.h"
#include "support/base/cpu/Interrupts.h"
#include "support/base/cpu/Processor.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Bits.h"
#include "support/base/memory/Memory.h"

namespace {

// Reads and writes the memory type range registers of the calling processor and gives an address
// range a cache type. MtrrSetRangeAttribute plans first: SetVariableMtrrs works out the variable
// registers for the part above 1 MB and ProgramFixedMtrr collects byte masks for the part below.
// Registers are written only once both plans have succeeded. The writes sit between MtrrPreChange,
// which turns off interrupts, caches and the MTRRs, and MtrrPostChange, which brings them back;
// WriteAllMtrrs uses the same pair to load a snapshot. The state shared by all of this is the
// registers themselves, and IsMtrrSupported decides whether they may be touched.
constexpr UINT32 CPUID_VERSION_INFO = 1;
constexpr UINT32 CPUID_VERSION_INFO_EDX_MTRR = 1u << 12;
constexpr UINT32 CPUID_EXTENDED_FUNCTION = 0x80000000;
constexpr UINT32 CPUID_VIR_PHY_ADDRESS_SIZE = 0x80000008;
constexpr UINT32 DEFAULT_PHYSICAL_ADDRESS_BITS = 36;
constexpr UINTN CR4_PAGE_GLOBAL_ENABLE = 1u << 7;
constexpr UINT64 BASE_1MB = 0x100000;
constexpr UINT64 MTRR_DEF_TYPE_TYPE_MASK = 0x7;

// Indexed by the type encoding, so the order is fixed; the encodings 2, 3 and 7 have no usable
// type and print as R*.
constexpr const CHAR8 *mMtrrMemoryCacheTypeShortName[] = {"UC", "WC", "R*", "R*",
                                                          "WT", "WP", "WB", "R*"};

MSR_IA32_MTRRCAP_REGISTER ReadMtrrCap() {
  MSR_IA32_MTRRCAP_REGISTER MtrrCap;
  MtrrCap.Uint64 = ReadMsr64(MSR_IA32_MTRRCAP);
  return MtrrCap;
}

// Write-protected is a valid register encoding but is refused as a request, as are CacheInvalid
// and values outside the enum.
BOOLEAN IsValidRequestType(MTRR_MEMORY_CACHE_TYPE Type) {
  return Type == CacheUncacheable || Type == CacheWriteCombining || Type == CacheWriteThrough ||
         Type == CacheWriteBack;
}

// The fixed-range registers to change: bytes to clear and the type bytes to set in them.
struct FixedChange {
  // A zero mask means that the register is not touched; the write loop in MtrrSetRangeAttribute
  // relies on this to skip it.
  UINT64 ClearMasks[MTRR_NUMBER_OF_FIXED_MTRR];
  // Has bits only inside the matching clear mask, so it can be ORed in after the clear.
  UINT64 OrMasks[MTRR_NUMBER_OF_FIXED_MTRR];
};

// Plans the part of the range that falls into one fixed register, then moves Base and Length past
// it, so the caller repeats the call until Length is 0 or Base reaches 1 MB. Only Change is
// updated, never a register. Both ends must fall on sub-range borders of the register, otherwise
// RETURN_UNSUPPORTED.
[[nodiscard]] RETURN_STATUS ProgramFixedMtrr(MTRR_MEMORY_CACHE_TYPE Type, UINT64 *Base,
                                             UINT64 *Length, FixedChange &Change) {
  UINTN MsrIndex = 0;
  for (; MsrIndex < MTRR_NUMBER_OF_FIXED_MTRR; MsrIndex++) {
    CONST FIXED_MTRR &Fixed = mMtrrLibFixedMtrrTable[MsrIndex];
    if (*Base >= Fixed.BaseAddress && *Base < Fixed.BaseAddress + 8 * UINT64(Fixed.Length)) {
      break;
    }
  }
  // clang-format off
  ASSERT(MsrIndex != (sizeof (mMtrrLibFixedMtrrTable) / sizeof ((mMtrrLibFixedMtrrTable)[0])));
  // clang-format on
  if (MsrIndex == MTRR_NUMBER_OF_FIXED_MTRR) {
    return RETURN_UNSUPPORTED;
  }
  CONST FIXED_MTRR &Fixed = mMtrrLibFixedMtrrTable[MsrIndex];
  if ((*Base - Fixed.BaseAddress) % Fixed.Length != 0) {
    return RETURN_UNSUPPORTED;
  }
  // Byte 0 of the register covers the lowest addresses, so the bytes skipped at the start are the
  // low ones. For 0xC2000 in the register at 0xC0000 with 0x1000 per byte this is 2.
  UINT32 LeftByteShift = UINT32((*Base - Fixed.BaseAddress) / Fixed.Length);
  ASSERT(LeftByteShift < 8);
  UINT64 SubLength = UINT64(Fixed.Length) * (8 - LeftByteShift);
  UINT32 RightByteShift = 0;
  // A range that ends inside this register leaves its high bytes alone; a longer one takes
  // everything up to the register's end and continues in the next. With Base 0xC2000 and Length
  // 0x3000, 0x6000 bytes remain in the register, so RightByteShift is 8 - 2 - 3 = 3.
  if (*Length < SubLength) {
    if (*Length % Fixed.Length != 0) {
      return RETURN_UNSUPPORTED;
    }
    SubLength = *Length;
    RightByteShift = 8 - LeftByteShift - UINT32(*Length / Fixed.Length);
  }
  // Continuing with shifts 2 and 3, the mask becomes 0x000000FFFFFF0000, which is bytes 2 to 4.
  // The multiplication copies the type into all eight bytes, so write-through (4) gives the OR
  // mask 0x0000000404040000.
  UINT64 ClearMask = MAX_UINT64;
  ClearMask = (ClearMask << (LeftByteShift * 8));
  ClearMask &= MAX_UINT64 >> (RightByteShift * 8);
  UINT64 OrMask = (0x0101010101010101ULL * Type) & ClearMask;
  Change.ClearMasks[MsrIndex] |= ClearMask;
  Change.OrMasks[MsrIndex] = (Change.OrMasks[MsrIndex] & ~ClearMask) | OrMask;
  *Base += SubLength;
  *Length -= SubLength;
  return RETURN_SUCCESS;
}

// The effective ranges of a snapshot, for the log.
VOID MtrrDebugPrintAllMtrrs(CONST MTRR_SNAPSHOT &Settings, UINT32 VariableMtrrCount,
                            UINT64 ValidBitsMask, UINT64 ValidAddressMask) {
  // Leaves before the range arrays are worked out, so the calculation costs nothing when MTRR
  // logging is off.
  if ((DEBUG_LEVEL_MTRR & DEBUG_LEVEL_ENABLED_MASK) == 0) {
    return;
  }
  DEBUG((DEBUG_LEVEL_MTRR, "MTRR Settings:\n"));
  DEBUG((DEBUG_LEVEL_MTRR, "=============\n"));
  DEBUG((DEBUG_LEVEL_MTRR, "MTRR Default Type: %016lx\n", Settings.MtrrDefType));
  for (UINTN Index = 0; Index < MTRR_NUMBER_OF_FIXED_MTRR; Index++) {
    DEBUG((DEBUG_LEVEL_MTRR, "Fixed MTRR[%02d]   : %016lx\n", (UINT32)Index,
           Settings.Fixed.Mtrr[Index]));
  }
  BOOLEAN Any = FALSE;
  for (UINT32 Index = 0; Index < VariableMtrrCount; Index++) {
    if ((Settings.Variables.Mtrr[Index].Mask & MTRR_PHYSMASK_VALID) == 0) {
      continue;
    }
    Any = TRUE;
    DEBUG((DEBUG_LEVEL_MTRR, "Variable MTRR[%02d]: Base=%016lx Mask=%016lx\n", Index,
           Settings.Variables.Mtrr[Index].Base, Settings.Variables.Mtrr[Index].Mask));
  }
  if (!Any) {
    DEBUG((DEBUG_LEVEL_MTRR, "Variable MTRR    : None.\n"));
  }

  MTRR_MEMORY_RANGE VariableRanges[MTRR_NUMBER_OF_VARIABLE_MTRR];
  VariableMtrrsToRanges(&Settings.Variables, VariableMtrrCount, ValidBitsMask, ValidAddressMask,
                        VariableRanges);
  // Each variable MTRR adds at most two ranges to the first one, so 32 of them give at most 65.
  // The 88 fixed sub-ranges lie end to end from address 0 and add at most one border each, which
  // fits in 66 + 88 = 154.
  constexpr UINTN Capacity = MTRR_WORKING_RANGE_CAPACITY + 8 * MTRR_NUMBER_OF_FIXED_MTRR;
  MTRR_MEMORY_RANGE Ranges[Capacity];
  UINTN Count = 1;
  Ranges[0] = {0, ValidBitsMask + 1,
               MTRR_MEMORY_CACHE_TYPE(Settings.MtrrDefType & MTRR_DEF_TYPE_TYPE_MASK)};
  if (RETURN_ERROR(
          ApplyVariableMtrrRanges(VariableRanges, VariableMtrrCount, Ranges, Capacity, &Count))) {
    return;
  }
  // Fixed types go on after the variable ones because they override them below 1 MB.
  for (UINTN Index = 0; Index < MTRR_NUMBER_OF_FIXED_MTRR; Index++) {
    CONST FIXED_MTRR &Fixed = mMtrrLibFixedMtrrTable[Index];
    for (UINTN Byte = 0; Byte < 8; Byte++) {
      // The three low bits keep the type within the eight entries of the name table.
      auto Type = MTRR_MEMORY_CACHE_TYPE((Settings.Fixed.Mtrr[Index] >> (Byte * 8)) & 0x7);
      (VOID) SetRangeType(Ranges, Capacity, &Count, Fixed.BaseAddress + Byte * Fixed.Length,
                          Fixed.Length, Type);
    }
  }
  DEBUG((DEBUG_LEVEL_MTRR, "Memory Ranges:\n"));
  DEBUG((DEBUG_LEVEL_MTRR, "====================================\n"));
  for (UINTN Index = 0; Index < Count; Index++) {
    DEBUG((DEBUG_LEVEL_MTRR, "%a:%016lx-%016lx\n",
           mMtrrMemoryCacheTypeShortName[Ranges[Index].Type], Ranges[Index].BaseAddress,
           Ranges[Index].BaseAddress + Ranges[Index].Length - 1));
  }
}

// The variable MTRRs that give [BaseAddress, BaseAddress + Length) above 1 MB its type, merged
// into the current ones: Modified marks the slots to write.
[[nodiscard]] RETURN_STATUS SetVariableMtrrs(UINT64 BaseAddress, UINT64 Length,
                                             MTRR_MEMORY_CACHE_TYPE Type, UINT64 ValidBitsMask,
                                             UINT64 ValidAddressMask,
                                             UINT32 OriginalVariableMtrrCount,
                                             MTRR_MEMORY_RANGE *OriginalVariableMtrr,
                                             BOOLEAN *Modified) {
  MTRR_VARIABLE_SETTINGS VariableSettings;
  ReadVariableMtrrs(OriginalVariableMtrrCount, &VariableSettings);
  VariableMtrrsToRanges(&VariableSettings, OriginalVariableMtrrCount, ValidBitsMask,
                        ValidAddressMask, OriginalVariableMtrr);
  auto DefaultType =
      MTRR_MEMORY_CACHE_TYPE(ReadMsr64(MSR_IA32_MTRR_DEF_TYPE) & MTRR_DEF_TYPE_TYPE_MASK);

  // The reserve is a number of registers, not particular ones: any slots that end up free count.
  // The check before the subtraction keeps the unsigned result from wrapping when the processor
  // has fewer registers than the reserve.
  ASSERT(OriginalVariableMtrrCount >= _gPcd_FixedAtBuild_PcdCpuNumberOfReservedVariableMtrrs);
  UINT32 FirmwareVariableMtrrCount =
      OriginalVariableMtrrCount >= _gPcd_FixedAtBuild_PcdCpuNumberOfReservedVariableMtrrs
          ? OriginalVariableMtrrCount - _gPcd_FixedAtBuild_PcdCpuNumberOfReservedVariableMtrrs
          : 0;

  MTRR_MEMORY_RANGE WorkingRanges[MTRR_WORKING_RANGE_CAPACITY];
  UINTN WorkingRangeCount = 1;
  // Start with the whole address space in the default type, then lay the current MTRRs over it to
  // get the types in effect now.
  WorkingRanges[0] = {0, ValidBitsMask + 1, DefaultType};
  RETURN_STATUS Status =
      ApplyVariableMtrrRanges(OriginalVariableMtrr, OriginalVariableMtrrCount, WorkingRanges,
                              MTRR_WORKING_RANGE_CAPACITY, &WorkingRangeCount);
  ASSERT_RETURN_ERROR(Status);
  ASSERT(WorkingRangeCount <= 2 * FirmwareVariableMtrrCount + 1);

  // Below 1 MB the fixed MTRRs decide; UC there lets the variable set ignore it.
  Status = SetRangeType(WorkingRanges, MTRR_WORKING_RANGE_CAPACITY, &WorkingRangeCount, 0, BASE_1MB,
                        CacheUncacheable);
  // RETURN_ALREADY_STARTED is normal here, for instance when the default type is uncacheable and
  // nothing covers the first megabyte.
  ASSERT(Status != RETURN_OUT_OF_RESOURCES);
  // The caller comes here only if the range ends above 1 MB, so Length stays above zero after the
  // cut.
  if (BaseAddress < BASE_1MB) {
    Length -= BASE_1MB - BaseAddress;
    BaseAddress = BASE_1MB;
  }
  Status = SetRangeType(WorkingRanges, MTRR_WORKING_RANGE_CAPACITY, &WorkingRangeCount, BaseAddress,
                        Length, Type);
  // Already started means that the current registers give the range its type; Modified is still
  // untouched, so the caller writes no variable register.
  if (Status == RETURN_ALREADY_STARTED || Status == RETURN_OUT_OF_RESOURCES) {
    return Status;
  }
  ASSERT_RETURN_ERROR(Status);
  if (RETURN_ERROR(Status)) {
    return Status;
  }

  alignas(8) UINT8 Scratch[MTRR_SCRATCH_SIZE];
  MTRR_MEMORY_RANGE WorkingVariableMtrr[MTRR_NUMBER_OF_VARIABLE_MTRR];
  UINT32 WorkingVariableMtrrCount = 0;
  // With 36 address bits the highest set bit of the mask is bit 35, so A0 is 0x800000000, half the
  // address space.
  UINT64 A0 = 1ULL << HighestSetBit64(ValidBitsMask);
  // The capacity is one more than the firmware may use (with a reserve of 2, the count minus 1),
  // because the set may hold an entry for the first megabyte that is dropped below.
  Status = BuildVariableMtrrSet(DefaultType, A0, WorkingRanges, WorkingRangeCount, Scratch,
                                WorkingVariableMtrr, OriginalVariableMtrrCount - 1,
                                &WorkingVariableMtrrCount);
  if (RETURN_ERROR(Status)) {
    return Status;
  }

  // The fixed registers already decide the first megabyte, so an entry covering exactly that area
  // needs no variable register. It must go before the count is held against the firmware's share.
  for (UINT32 Index = 0; Index < WorkingVariableMtrrCount; Index++) {
    if (WorkingVariableMtrr[Index].BaseAddress == 0 &&
        WorkingVariableMtrr[Index].Length == BASE_1MB) {
      ASSERT(WorkingVariableMtrr[Index].Type == CacheUncacheable);
      WorkingVariableMtrrCount--;
      CopyMem(&WorkingVariableMtrr[Index], &WorkingVariableMtrr[Index + 1],
              (WorkingVariableMtrrCount - Index) * sizeof(WorkingVariableMtrr[0]));
      break;
    }
  }
  if (WorkingVariableMtrrCount > FirmwareVariableMtrrCount) {
    return RETURN_OUT_OF_RESOURCES;
  }

  // Keep the MTRRs that stay, clear the others, and put the new ones into free slots.
  UINT32 SrcMtrrCount = WorkingVariableMtrrCount;
  UINT32 DstMtrrCount = OriginalVariableMtrrCount;
  ASSERT(SrcMtrrCount <= DstMtrrCount);
  // TRUE while an entry of the new set has no register holding it yet.
  BOOLEAN Needed[MTRR_NUMBER_OF_VARIABLE_MTRR];
  for (UINT32 Src = 0; Src < SrcMtrrCount; Src++) {
    Needed[Src] = TRUE;
  }
  for (UINT32 Dst = 0; Dst < DstMtrrCount; Dst++) {
    MTRR_MEMORY_RANGE &Current = OriginalVariableMtrr[Dst];
    if (Current.Length == 0) {
      continue;
    }
    UINT32 Src = 0;
    // Entries match on base, length and type, and each can be claimed once, so a register that
    // repeats an already claimed one is cleared.
    while (Src < SrcMtrrCount &&
           !(Needed[Src] && WorkingVariableMtrr[Src].BaseAddress == Current.BaseAddress &&
             WorkingVariableMtrr[Src].Length == Current.Length &&
             WorkingVariableMtrr[Src].Type == Current.Type)) {
      Src++;
    }
    if (Src < SrcMtrrCount) {
      Needed[Src] = FALSE;
    } else {
      // Length 0 marks the slot as free for the loop below; if it stays free, the caller writes a
      // zero pair into it.
      Current.Length = 0;
      Modified[Dst] = TRUE;
    }
  }
  UINT32 DstIndex = 0;
  for (UINT32 Src = 0; Src < SrcMtrrCount; Src++) {
    if (!Needed[Src]) {
      continue;
    }
    // Occupied slots now all hold claimed entries, and the new set is no larger than the register
    // count, so a free slot exists for every entry left. A slot just filled has a non-zero length
    // and is passed over next time.
    while (DstIndex < DstMtrrCount && OriginalVariableMtrr[DstIndex].Length != 0) {
      DstIndex++;
    }
    ASSERT(DstIndex < DstMtrrCount);
    if (DstIndex == DstMtrrCount) {
      return RETURN_OUT_OF_RESOURCES;
    }
    OriginalVariableMtrr[DstIndex] = WorkingVariableMtrr[Src];
    Modified[DstIndex] = TRUE;
  }
  return RETURN_SUCCESS;
}

}  // namespace

// CPUID is asked first because reading the capability MSR faults on a processor without MTRRs.
// Both variable and fixed registers are required, since the code above and below 1 MB uses one
// kind each.
BOOLEAN IsMtrrSupported() {
  UINT32 Edx = 0;
  ReadCpuid(CPUID_VERSION_INFO, nullptr, nullptr, nullptr, &Edx);
  if ((Edx & CPUID_VERSION_INFO_EDX_MTRR) == 0) {
    return FALSE;
  }
  MSR_IA32_MTRRCAP_REGISTER MtrrCap = ReadMtrrCap();
  return MtrrCap.Bits.VCNT != 0 && MtrrCap.Bits.FIX != 0;
}

// Call it only when IsMtrrSupported holds. VCNT can reach 255, so the result is capped at 32, the
// size of the register arrays that callers index with it.
UINT32 GetVariableMtrrCount() {
  MSR_IA32_MTRRCAP_REGISTER MtrrCap = ReadMtrrCap();
  // clang-format off
  ASSERT(MtrrCap.Bits.VCNT <= (sizeof (((MTRR_VARIABLE_SETTINGS *) 0)->Mtrr) / sizeof ((((MTRR_VARIABLE_SETTINGS *) 0)->Mtrr)[0])));
  // clang-format on
  return MtrrCap.Bits.VCNT <= MTRR_NUMBER_OF_VARIABLE_MTRR ? MtrrCap.Bits.VCNT
                                                           : UINT32(MTRR_NUMBER_OF_VARIABLE_MTRR);
}

// A processor without the address size leaf is taken to have 36 bits. That gives ValidBitsMask
// 0xFFFFFFFFF and ValidAddressMask 0xFFFFFF000, the latter without the 4 KB page offset.
VOID GetMtrrAddressMasks(UINT64 *ValidBitsMask, UINT64 *ValidAddressMask) {
  UINT32 MaxExtendedFunction = 0;
  ReadCpuid(CPUID_EXTENDED_FUNCTION, &MaxExtendedFunction, nullptr, nullptr, nullptr);
  UINT32 PhysBits = DEFAULT_PHYSICAL_ADDRESS_BITS;
  if (MaxExtendedFunction >= CPUID_VIR_PHY_ADDRESS_SIZE) {
    UINT32 Eax = 0;
    ReadCpuid(CPUID_VIR_PHY_ADDRESS_SIZE, &Eax, nullptr, nullptr, nullptr);
    PhysBits = Eax & 0xFF;
  }
  *ValidBitsMask = PhysBits >= 64 ? MAX_UINT64 : (1ULL << PhysBits) - 1;
  *ValidAddressMask = *ValidBitsMask & ~0xFFFULL;
}

VOID ReadVariableMtrrs(UINT32 VariableMtrrCount, MTRR_VARIABLE_SETTINGS *VariableSettings) {
  // clang-format off
  ASSERT(VariableMtrrCount <= (sizeof (VariableSettings->Mtrr) / sizeof ((VariableSettings->Mtrr)[0])));
  // clang-format on
  if (VariableMtrrCount > MTRR_NUMBER_OF_VARIABLE_MTRR) {
    VariableMtrrCount = MTRR_NUMBER_OF_VARIABLE_MTRR;
  }
  for (UINT32 Index = 0; Index < VariableMtrrCount; Index++) {
    // Base and mask registers alternate, hence the step of 2: pair 3 is 0x206 and 0x207.
    VariableSettings->Mtrr[Index].Base = ReadMsr64(MSR_IA32_MTRR_PHYSBASE0 + 2 * Index);
    VariableSettings->Mtrr[Index].Mask = ReadMsr64(MSR_IA32_MTRR_PHYSMASK0 + 2 * Index);
  }
}

MTRR_SNAPSHOT *ReadAllMtrrs(MTRR_SNAPSHOT *Settings) {
  // Zeroing first gives unsupported processors an empty snapshot, and slots beyond the register
  // count have a clear valid bit.
  ZeroMem(Settings, sizeof(*Settings));
  if (!IsMtrrSupported()) {
    return Settings;
  }
  for (UINTN Index = 0; Index < MTRR_NUMBER_OF_FIXED_MTRR; Index++) {
    Settings->Fixed.Mtrr[Index] = ReadMsr64(mMtrrLibFixedMtrrTable[Index].Msr);
  }
  ReadVariableMtrrs(GetVariableMtrrCount(), &Settings->Variables);
  Settings->MtrrDefType = ReadMsr64(MSR_IA32_MTRR_DEF_TYPE);
  return Settings;
}

VOID WriteAllMtrrs(CONST MTRR_SNAPSHOT *Settings) {
  if (!IsMtrrSupported()) {
    return;
  }
  MTRR_CONTEXT Context;
  MtrrPreChange(&Context);
  for (UINTN Index = 0; Index < MTRR_NUMBER_OF_FIXED_MTRR; Index++) {
    WriteMsr64(mMtrrLibFixedMtrrTable[Index].Msr, Settings->Fixed.Mtrr[Index]);
  }
  UINT32 VariableMtrrCount = GetVariableMtrrCount();
  for (UINT32 Index = 0; Index < VariableMtrrCount; Index++) {
    WriteMsr64(MSR_IA32_MTRR_PHYSBASE0 + 2 * Index, Settings->Variables.Mtrr[Index].Base);
    WriteMsr64(MSR_IA32_MTRR_PHYSMASK0 + 2 * Index, Settings->Variables.Mtrr[Index].Mask);
  }
  // Written last, because it carries the enable bits: the MTRRs stay off until every pair is
  // complete.
  WriteMsr64(MSR_IA32_MTRR_DEF_TYPE, Settings->MtrrDefType);
  // FALSE, since the snapshot's own default type register has already set the enables as they were
  // saved.
  MtrrPostChange(&Context, FALSE);
}

// The order matters: interrupts go off first so that no handler runs with caches and MTRRs
// disabled. Context must reach the matching MtrrPostChange unchanged.
VOID MtrrPreChange(MTRR_CONTEXT *Context) {
  Context->InterruptState = DisableInterruptsAndSave();
  DisableCaches();
  Context->Cr4 = ReadCr4();
  // Global translations survive a CR3 reload while this bit is set, so it is cleared before the
  // flush.
  WriteCr4(Context->Cr4 & ~CR4_PAGE_GLOBAL_ENABLE);
  FlushTlb();
  WriteMsr64(MSR_IA32_MTRR_DEF_TYPE, ReadMsr64(MSR_IA32_MTRR_DEF_TYPE) & ~MTRR_DEF_TYPE_ENABLE);
}

VOID MtrrPostChange(CONST MTRR_CONTEXT *Context, BOOLEAN EnableMtrrs) {
  if (EnableMtrrs) {
    WriteMsr64(MSR_IA32_MTRR_DEF_TYPE, ReadMsr64(MSR_IA32_MTRR_DEF_TYPE) |
                                           MTRR_DEF_TYPE_FIXED_ENABLE | MTRR_DEF_TYPE_ENABLE);
  }
  // Translations cached during the change are dropped before caching resumes; CR4 then brings
  // global pages back, and interrupts return last, if they were on.
  FlushTlb();
  EnableCaches();
  WriteCr4(Context->Cr4);
  RestoreInterruptState(Context->InterruptState);
}

[[nodiscard]] RETURN_STATUS MtrrSetRangeAttribute(MTRR_SNAPSHOT *Settings, UINT64 BaseAddress,
                                                  UINT64 Length, MTRR_MEMORY_CACHE_TYPE Type) {
  ASSERT(Settings == nullptr);
  DEBUG((DEBUG_LEVEL_MTRR, "Mtrr: Set Mem Attribute to %a, ScratchSize = %x%a", "Hardware",
         (UINT32)MTRR_SCRATCH_SIZE, ","));
  DEBUG((DEBUG_LEVEL_MTRR, " %a: [%016lx, %016lx)\n",
         mMtrrMemoryCacheTypeShortName[Type & MTRR_DEF_TYPE_TYPE_MASK], BaseAddress,
         BaseAddress + Length));

  // Declared ahead of the checks because C++ does not allow a goto to jump past an initialised
  // variable.
  RETURN_STATUS Status = RETURN_SUCCESS;
  UINT64 ValidBitsMask = 0;
  UINT64 ValidAddressMask = 0;
  UINT32 VariableMtrrCount = 0;
  BOOLEAN Modified[MTRR_NUMBER_OF_VARIABLE_MTRR] = {};
  MTRR_MEMORY_RANGE VariableMtrr[MTRR_NUMBER_OF_VARIABLE_MTRR];
  FixedChange Fixed = {};
  BOOLEAN Changing = FALSE;
  MTRR_CONTEXT Context;

  if (!IsMtrrSupported()) {
    Status = RETURN_UNSUPPORTED;
    goto Done;
  }
  if (Length == 0) {
    Status = RETURN_INVALID_PARAMETER;
    goto Done;
  }
  GetMtrrAddressMasks(&ValidBitsMask, &ValidAddressMask);
  // Both ends must be 4 KB aligned and within the physical address width. The exact end of the
  // address space is the one exception: with 36 bits, 0x1000000000 lies outside the mask but is a
  // valid end.
  if ((BaseAddress & ~ValidAddressMask) != 0 ||
      (((BaseAddress + Length) & ~ValidAddressMask) != 0 &&
       BaseAddress + Length != ValidBitsMask + 1)) {
    Status = RETURN_UNSUPPORTED;
    goto Done;
  }
  if (!IsValidRequestType(Type)) {
    Status = RETURN_INVALID_PARAMETER;
    goto Done;
  }

  VariableMtrrCount = GetVariableMtrrCount();
  // Must come before the fixed loop, which advances BaseAddress and Length. For base 0xC0000 and
  // length 0x140000 this call handles 0x100000 to 0x200000; the loop then plans eight fixed
  // registers and stops at 1 MB with 0x100000 left.
  if (BaseAddress + Length > BASE_1MB) {
    Status = SetVariableMtrrs(BaseAddress, Length, Type, ValidBitsMask, ValidAddressMask,
                              VariableMtrrCount, VariableMtrr, Modified);
    if (Status == RETURN_ALREADY_STARTED) {
      Status = RETURN_SUCCESS;
    } else if (RETURN_ERROR(Status)) {
      goto Done;
    }
  }

  while (BaseAddress < BASE_1MB && Length != 0) {
    Status = ProgramFixedMtrr(Type, &BaseAddress, &Length, Fixed);
    if (RETURN_ERROR(Status)) {
      goto Done;
    }
  }

  for (UINTN Index = 0; Index < MTRR_NUMBER_OF_FIXED_MTRR; Index++) {
    if (Fixed.ClearMasks[Index] == 0) {
      continue;
    }
    // The costly cache shutdown happens only once, and only if some register is to be written; the
    // variable loop shares the flag.
    if (!Changing) {
      MtrrPreChange(&Context);
      Changing = TRUE;
    }
    UINT32 Msr = mMtrrLibFixedMtrrTable[Index].Msr;
    WriteMsr64(Msr, (ReadMsr64(Msr) & ~Fixed.ClearMasks[Index]) | Fixed.OrMasks[Index]);
  }
  for (UINT32 Index = 0; Index < VariableMtrrCount; Index++) {
    if (!Modified[Index]) {
      continue;
    }
    if (!Changing) {
      MtrrPreChange(&Context);
      Changing = TRUE;
    }
    // A freed slot gets zero in both registers, which clears its valid bit.
    UINT64 Base = 0;
    UINT64 Mask = 0;
    if (VariableMtrr[Index].Length != 0) {
      Base = (VariableMtrr[Index].BaseAddress & ValidAddressMask) | VariableMtrr[Index].Type;
      // The two's complement of a power-of-two length is its address mask. For 1 GB and 36 address
      // bits, 0x40000000 becomes 0xFC0000000, or 0xFC0000800 with the valid bit.
      Mask = ((~VariableMtrr[Index].Length + 1) & ValidAddressMask) | MTRR_PHYSMASK_VALID;
    }
    WriteMsr64(MSR_IA32_MTRR_PHYSBASE0 + 2 * Index, Base);
    WriteMsr64(MSR_IA32_MTRR_PHYSMASK0 + 2 * Index, Mask);
  }
  if (Changing) {
    // TRUE turns on both the fixed and the variable MTRRs, even if they were off before the call.
    MtrrPostChange(&Context, TRUE);
  }

Done:
  DEBUG((DEBUG_LEVEL_MTRR, "  Result = %r\n", Status));
  // The log shows what the registers hold after the change, read back, not what was planned.
  if (!RETURN_ERROR(Status)) {
    MTRR_SNAPSHOT Snapshot;
    MtrrDebugPrintAllMtrrs(*ReadAllMtrrs(&Snapshot), VariableMtrrCount, ValidBitsMask,
                           ValidAddressMask);
  }
  return Status;
}
