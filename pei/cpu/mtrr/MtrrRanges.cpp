// Typed ranges over the address space: setting a type, applying variable MTRRs, counting types.
#include "pei/cpu/mtrr/MtrrRanges.h"

#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"

namespace {

// Keeps the address space as a sorted array of typed ranges without gaps and answers questions
// about it. VariableMtrrsToRanges decodes register pairs into ranges, and ApplyVariableMtrrRanges
// lays them over the array through SetRangeType, which does the splitting and merging. The caller
// owns the arrays and must first fill the list with a range covering the whole space, because
// SetRangeType only changes addresses that the list already covers. GetRangeTypes, HighestType and
// AppendVariableMtrr are small helpers for choosing types and collecting MTRRs.
UINT64 RangeEnd(CONST MTRR_MEMORY_RANGE &Range) { return Range.BaseAddress + Range.Length; }

}  // namespace

// Finds the entries holding the first and the last byte, widens the new range over same-typed
// neighbours, and replaces everything between with up to three entries: the rest of the first, the
// new range, the rest of the last. Length must not be 0, since the end is looked up through the
// last byte.
[[nodiscard]] RETURN_STATUS SetRangeType(MTRR_MEMORY_RANGE *Ranges, UINTN Capacity, UINTN *Count,
                                         UINT64 BaseAddress, UINT64 Length,
                                         MTRR_MEMORY_CACHE_TYPE Type) {
  UINT64 Limit = BaseAddress + Length;
  // The value of *Count stands for not found.
  UINTN StartIndex = *Count;
  UINTN EndIndex = *Count;
  for (UINTN Index = 0; Index < *Count; Index++) {
    if (StartIndex == *Count && Ranges[Index].BaseAddress <= BaseAddress &&
        BaseAddress < RangeEnd(Ranges[Index])) {
      StartIndex = Index;
    }
    if (EndIndex == *Count && Ranges[Index].BaseAddress <= Limit - 1 &&
        Limit - 1 < RangeEnd(Ranges[Index])) {
      EndIndex = Index;
      break;
    }
  }
  ASSERT(StartIndex != *Count && EndIndex != *Count);
  if (StartIndex == *Count || EndIndex == *Count) {
    return RETURN_INVALID_PARAMETER;
  }
  if (StartIndex == EndIndex && Ranges[StartIndex].Type == Type) {
    return RETURN_ALREADY_STARTED;
  }

  // Ranges of the same type that the new one touches or partly covers become part of it, so
  // the list never holds two neighbours of one type.
  if (Ranges[StartIndex].Type == Type) {
    BaseAddress = Ranges[StartIndex].BaseAddress;
  } else if (Ranges[StartIndex].BaseAddress == BaseAddress && StartIndex > 0 &&
             Ranges[StartIndex - 1].Type == Type) {
    // With 0-1 MB UC and 1 MB-4 GB WB, setting 1-2 MB to UC steps back to the first entry. Both
    // entries are then replaced by 0-2 MB UC and 2 MB-4 GB WB.
    StartIndex--;
    BaseAddress = Ranges[StartIndex].BaseAddress;
  }
  if (Ranges[EndIndex].Type == Type) {
    Limit = RangeEnd(Ranges[EndIndex]);
  } else if (RangeEnd(Ranges[EndIndex]) == Limit && EndIndex + 1 < *Count &&
             Ranges[EndIndex + 1].Type == Type) {
    EndIndex++;
    Limit = RangeEnd(Ranges[EndIndex]);
  }

  // Copies, because the move and the writes below may overwrite both entries before their
  // remainders are stored.
  MTRR_MEMORY_RANGE Head = Ranges[StartIndex];
  MTRR_MEMORY_RANGE Tail = Ranges[EndIndex];
  BOOLEAN HasHead = Head.BaseAddress < BaseAddress;
  BOOLEAN HasTail = RangeEnd(Tail) > Limit;
  UINTN Replaced = EndIndex - StartIndex + 1;
  UINTN NewCount = *Count - Replaced + 1 + (HasHead ? 1 : 0) + (HasTail ? 1 : 0);
  // Checked before the first write, so a full list is left as it was.
  if (NewCount > Capacity) {
    return RETURN_OUT_OF_RESOURCES;
  }

  UINTN Inserted = NewCount - (*Count - Replaced);
  // The entries behind the replaced ones move first, to make or close room. Source and destination
  // can overlap, in either direction.
  CopyMem(&Ranges[StartIndex + Inserted], &Ranges[EndIndex + 1],
          (*Count - EndIndex - 1) * sizeof(MTRR_MEMORY_RANGE));
  UINTN Index = StartIndex;
  if (HasHead) {
    Ranges[Index++] = {Head.BaseAddress, BaseAddress - Head.BaseAddress, Head.Type};
  }
  Ranges[Index++] = {BaseAddress, Limit - BaseAddress, Type};
  if (HasTail) {
    Ranges[Index++] = {Limit, RangeEnd(Tail) - Limit, Tail.Type};
  }
  *Count = NewCount;
  return RETURN_SUCCESS;
}

VOID VariableMtrrsToRanges(CONST MTRR_VARIABLE_SETTINGS *VariableSettings, UINT32 Count,
                           UINT64 ValidBitsMask, UINT64 ValidAddressMask,
                           MTRR_MEMORY_RANGE *VariableMtrr) {
  for (UINT32 Index = 0; Index < Count; Index++) {
    CONST MTRR_VARIABLE_SETTING &Pair = VariableSettings->Mtrr[Index];
    if ((Pair.Mask & MTRR_PHYSMASK_VALID) == 0) {
      // Length 0 marks an unused register; ApplyVariableMtrrRanges skips such entries.
      VariableMtrr[Index] = {0, 0, CacheUncacheable};
      continue;
    }
    VariableMtrr[Index].BaseAddress = Pair.Base & ValidAddressMask;
    // Inverts the mask to get the size: with 36 address bits, 0xFC0000000 gives 0x3FFFFFFF + 1,
    // which is 1 GB. This holds for masks whose set bits are contiguous from the top.
    VariableMtrr[Index].Length = ((~(Pair.Mask & ValidAddressMask)) & ValidBitsMask) + 1;
    VariableMtrr[Index].Type = MTRR_MEMORY_CACHE_TYPE(Pair.Base & 0xFF);
  }
}

[[nodiscard]] RETURN_STATUS ApplyVariableMtrrRanges(CONST MTRR_MEMORY_RANGE *VariableMtrr,
                                                    UINTN VariableMtrrCount,
                                                    MTRR_MEMORY_RANGE *Ranges, UINTN Capacity,
                                                    UINTN *Count) {
  // Three passes give the processor's precedence: WB first, then the other types but UC, UC last.
  enum class Pass { WriteBack, Others, Uncacheable };
  // Each pass overwrites the earlier ones, so the order of this array is the precedence. Within a
  // pass the higher register index wins.
  constexpr Pass kPasses[] = {Pass::WriteBack, Pass::Others, Pass::Uncacheable};
  for (Pass Current : kPasses) {
    for (UINTN Index = 0; Index < VariableMtrrCount; Index++) {
      CONST MTRR_MEMORY_RANGE &Mtrr = VariableMtrr[Index];
      if (Mtrr.Length == 0) {
        continue;
      }
      BOOLEAN Selected = Current == Pass::WriteBack ? Mtrr.Type == CacheWriteBack
                         : Current == Pass::Uncacheable
                             ? Mtrr.Type == CacheUncacheable
                             : Mtrr.Type != CacheWriteBack && Mtrr.Type != CacheUncacheable;
      if (!Selected) {
        continue;
      }
      RETURN_STATUS Status =
          SetRangeType(Ranges, Capacity, Count, Mtrr.BaseAddress, Mtrr.Length, Mtrr.Type);
      // RETURN_ALREADY_STARTED is not a failure here: an overlapping MTRR may have set the same
      // type already.
      if (Status == RETURN_OUT_OF_RESOURCES) {
        return Status;
      }
    }
  }
  return RETURN_SUCCESS;
}

UINT8 GetRangeTypes(CONST MTRR_MEMORY_RANGE *Ranges, UINTN Count, UINT64 BaseAddress, UINT64 Length,
                    UINT8 *TypeBits) {
  UINT8 Bits = 0;
  UINT64 Limit = BaseAddress + Length;
  for (UINTN Index = 0; Index < Count; Index++) {
    // Strict comparisons, so a range that merely touches either end does not count.
    if (Ranges[Index].BaseAddress < Limit && BaseAddress < RangeEnd(Ranges[Index]) &&
        Ranges[Index].Length != 0) {
      // One bit per type encoding: UC and WB together give 0x41, and the function returns 2.
      Bits |= UINT8(1u << Ranges[Index].Type);
    }
  }
  if (TypeBits != nullptr) {
    *TypeBits = Bits;
  }
  return UINT8(__builtin_popcount(Bits));
}

// Picks the largest encoding, not the strongest type: 0x41 gives write-back (6). TypeBits must
// have a bit set.
MTRR_MEMORY_CACHE_TYPE HighestType(UINT8 TypeBits) {
  ASSERT(TypeBits != 0);
  INTN Type = 7;
  while (Type > 0 && (TypeBits & (1u << Type)) == 0) {
    Type--;
  }
  return MTRR_MEMORY_CACHE_TYPE(Type);
}

[[nodiscard]] RETURN_STATUS AppendVariableMtrr(MTRR_MEMORY_RANGE *Mtrrs, UINT32 Capacity,
                                               UINT32 *Count, UINT64 BaseAddress, UINT64 Length,
                                               MTRR_MEMORY_CACHE_TYPE Type) {
  // A full array leaves Count and the entries unchanged.
  if (*Count == Capacity) {
    return RETURN_OUT_OF_RESOURCES;
  }
  Mtrrs[(*Count)++] = {BaseAddress, Length, Type};
  return RETURN_SUCCESS;
}
