// The fewest variable MTRRs for a list of typed ranges: each span that one power-of-two MTRR
// could cover becomes a graph of aligned pieces whose shortest path, weighted by the MTRRs each
// step needs (a plain MTRR, or one MTRR with others subtracted from it), is the MTRR set.
#include "pei/cpu/mtrr/MtrrRanges.h"

#include "support/base/debug/Debug.h"
#include "support/base/memory/Bits.h"

namespace {

struct MTRR_LIB_ADDRESS {
  UINT64 Address;
  UINT64 Alignment;
  UINT64 Length;
  UINT8 Type : 7;
  UINT8 Visited : 1;
  UINT8 Weight;
  UINT16 Previous;
};
static_assert(sizeof(MTRR_LIB_ADDRESS) == 32);

inline constexpr UINTN MAX_STORED_VERTICES = MTRR_SCRATCH_SIZE / sizeof(MTRR_LIB_ADDRESS);
inline constexpr UINT8 UNREACHABLE_WEIGHT = 0xFF;

// The vertices of one span and their weights. For x < y, M(x, y) is the number of MTRRs that
// [Vx, Vy) needs; O(x, y) the one it needs more when the range must differ from the default.
struct Graph {
  MTRR_LIB_ADDRESS *Vertices;
  UINT8 *Weight;
  UINTN VertexCount;

  UINT8 &M(UINTN X, UINTN Y) const { return Weight[X * VertexCount + Y]; }
  UINT8 &O(UINTN X, UINTN Y) const { return Weight[Y * VertexCount + X]; }
};

struct Calculation {
  MTRR_MEMORY_CACHE_TYPE DefaultType;
  MTRR_MEMORY_RANGE *Ranges;
  UINTN RangeCount;
  MTRR_MEMORY_RANGE *Mtrrs;  // NULL: only the weights are computed
  UINT32 Capacity;
  UINT32 *MtrrCount;
};

// The largest alignment of Address: its lowest set bit, A0 for 0.
UINT64 BiggestAlignment(UINT64 Address, UINT64 A0) {
  return Address == 0 ? A0 : Address & (~Address + 1);
}

BOOLEAN IsPowerOfTwo(UINT64 Value) { return Value != 0 && (Value & (Value - 1)) == 0; }

// Dijkstra over the forward edges of [Start, Stop]; each vertex ends with its least weight from
// Start and the vertex before it on that path.
VOID FindLeastMtrrPath(CONST Graph &G, UINT16 Start, UINT16 Stop, BOOLEAN IncludeOptional) {
  MTRR_LIB_ADDRESS *Vertices = G.Vertices;
  for (UINTN Index = Start; Index <= Stop; Index++) {
    Vertices[Index].Visited = FALSE;
    Vertices[Index].Previous = Start;
    if (Index == Start) {
      Vertices[Index].Weight = 0;
      continue;
    }
    UINT8 Mandatory = G.M(Start, Index);
    Vertices[Index].Weight = Mandatory;
    if (IncludeOptional && Mandatory != UNREACHABLE_WEIGHT) {
      UINT8 Optional = G.O(Start, Index);
      Vertices[Index].Weight = UINT8(Mandatory + Optional);
      ASSERT(Vertices[Index].Weight >= Optional);
    }
  }

  UINTN MinI = Start;
  UINTN MinWeight = 0;
  while (!Vertices[Stop].Visited) {
    for (UINTN Index = MinI + 1; Index <= Stop; Index++) {
      if (Vertices[Index].Visited || G.M(MinI, Index) == UNREACHABLE_WEIGHT) {
        continue;
      }
      UINTN Weight = MinWeight + G.M(MinI, Index) + (IncludeOptional ? G.O(MinI, Index) : 0);
      if (Weight <= Vertices[Index].Weight) {
        Vertices[Index].Weight = UINT8(Weight);
        Vertices[Index].Previous = UINT16(MinI);
      }
    }
    MinI = Stop;
    MinWeight = UNREACHABLE_WEIGHT + 1;
    for (UINTN Index = Start + 1; Index <= Stop; Index++) {
      if (!Vertices[Index].Visited && Vertices[Index].Weight < MinWeight) {
        MinI = Index;
        MinWeight = Vertices[Index].Weight;
      }
    }
    Vertices[MinI].Visited = TRUE;
    MinWeight = Vertices[MinI].Weight;
  }
}

UINT16 VertexAt(CONST Graph &G, UINT16 From, UINT16 To, UINT64 Address) {
  UINT16 Index = From;
  while (Index < To && G.Vertices[Index].Address != Address) {
    Index++;
  }
  return Index;
}

// One MTRR of the span's highest type over [V[Start], V[Stop]), with the runs of its other types
// described by MTRRs of their own. Without Calc.Mtrrs only M and O of the span are set.
[[nodiscard]] RETURN_STATUS AddSubtractiveMtrrs(CONST Calculation &Calc, CONST Graph &G,
                                                UINT16 Start, UINT16 Stop, UINT8 Types,
                                                UINT8 TypeCount) {
  MTRR_LIB_ADDRESS *Vertices = G.Vertices;
  MTRR_MEMORY_CACHE_TYPE Type = HighestType(Types);
  UINT8 Rest = UINT8(Types & ~(1u << Type));
  MTRR_MEMORY_CACHE_TYPE Type2 = HighestType(Rest);
  BOOLEAN WeightOnly = Calc.Mtrrs == nullptr;
  if (WeightOnly) {
    G.M(Start, Stop) = Type == Calc.DefaultType ? 0 : 1;
    G.O(Start, Stop) = Type == Calc.DefaultType ? 1 : 0;
  }

  UINT64 SpanBase = Vertices[Start].Address;
  UINT64 SpanLimit = Vertices[Stop].Address;
  UINT64 HBase = MAX_UINT64;
  UINT64 HLength = 0;
  for (UINTN Index = 0; Index < Calc.RangeCount; Index++) {
    CONST MTRR_MEMORY_RANGE &Range = Calc.Ranges[Index];
    UINT64 Base = Range.BaseAddress > SpanBase ? Range.BaseAddress : SpanBase;
    UINT64 Limit =
        Range.BaseAddress + Range.Length < SpanLimit ? Range.BaseAddress + Range.Length : SpanLimit;
    if (Base >= Limit) {
      continue;
    }
    BOOLEAN InRun = (Rest & (1u << Range.Type)) != 0;
    if (InRun) {
      if (HBase == MAX_UINT64) {
        HBase = Base;
      }
      HLength += Limit - Base;
    }
    // A run ends at a range of the covering type or at the end of the span.
    if (HBase == MAX_UINT64 || (InRun && Limit != SpanLimit)) {
      continue;
    }

    UINT16 SubStart = VertexAt(G, Start, Stop, HBase);
    UINT16 SubStop = VertexAt(G, SubStart, Stop, HBase + HLength);
    ASSERT(Vertices[SubStart].Address == HBase);
    ASSERT(Vertices[SubStop].Address == HBase + HLength);
    HBase = MAX_UINT64;
    HLength = 0;

    if (TypeCount == 2 || SubStop == SubStart + 1) {
      if (WeightOnly) {
        G.M(Start, Stop) = UINT8(G.M(Start, Stop) + (SubStop - SubStart));
        continue;
      }
      for (UINT16 Vertex = SubStart; Vertex < SubStop; Vertex++) {
        RETURN_STATUS Status = AppendVariableMtrr(Calc.Mtrrs, Calc.Capacity, Calc.MtrrCount,
                                                  Vertices[Vertex].Address, Vertices[Vertex].Length,
                                                  MTRR_MEMORY_CACHE_TYPE(Vertices[Vertex].Type));
        if (RETURN_ERROR(Status)) {
          return Status;
        }
      }
      continue;
    }

    ASSERT(TypeCount == 3);
    FindLeastMtrrPath(G, SubStart, SubStop, TRUE);
    if (WeightOnly) {
      G.M(Start, Stop) = UINT8(G.M(Start, Stop) + Vertices[SubStop].Weight);
      continue;
    }
    UINT16 Cur = SubStop;
    UINT16 Pre = Vertices[Cur].Previous;
    while (Cur != SubStart) {
      UINT16 Next = Vertices[Pre].Previous;
      if (G.M(Pre, Cur) + G.O(Pre, Cur) != 0) {
        MTRR_MEMORY_CACHE_TYPE PieceType =
            Pre == Cur - 1 ? MTRR_MEMORY_CACHE_TYPE(Vertices[Pre].Type) : Type2;
        RETURN_STATUS Status =
            AppendVariableMtrr(Calc.Mtrrs, Calc.Capacity, Calc.MtrrCount, Vertices[Pre].Address,
                               Vertices[Cur].Address - Vertices[Pre].Address, PieceType);
        if (RETURN_ERROR(Status)) {
          return Status;
        }
        if (Pre != Cur - 1) {
          UINT8 SubTypes;
          UINT8 SubCount = GetRangeTypes(Calc.Ranges, Calc.RangeCount, Vertices[Pre].Address,
                                         Vertices[Cur].Address - Vertices[Pre].Address, &SubTypes);
          Status = AddSubtractiveMtrrs(Calc, G, Pre, Cur, SubTypes, SubCount);
          if (RETURN_ERROR(Status)) {
            return Status;
          }
        }
      }
      Cur = Pre;
      Pre = Next;
    }
  }
  return RETURN_SUCCESS;
}

// Weights of every step of the span, then the MTRRs along its least path.
[[nodiscard]] RETURN_STATUS CalculateSpan(CONST Calculation &Calc, Graph &G) {
  MTRR_LIB_ADDRESS *Vertices = G.Vertices;
  UINTN Count = G.VertexCount;
  for (UINTN X = 0; X < Count; X++) {
    for (UINTN Y = X; Y < Count; Y++) {
      G.M(X, Y) = X == Y ? 0 : UNREACHABLE_WEIGHT;
      G.O(X, Y) = 0;
    }
  }
  for (UINTN Vertex = 0; Vertex + 1 < Count; Vertex++) {
    BOOLEAN IsDefault = Vertices[Vertex].Type == Calc.DefaultType;
    G.M(Vertex, Vertex + 1) = IsDefault ? 0 : 1;
    G.O(Vertex, Vertex + 1) = IsDefault ? 1 : 0;
  }

  Calculation Weights = Calc;
  Weights.Mtrrs = nullptr;
  for (UINT8 Pass = 2; Pass <= 3; Pass++) {
    for (UINT16 Start = 0; Start < Count; Start++) {
      for (UINT16 Stop = UINT16(Start + 2); Stop < Count; Stop++) {
        ASSERT(Vertices[Stop].Address > Vertices[Start].Address);
        UINT64 Length = Vertices[Stop].Address - Vertices[Start].Address;
        if (Length > Vertices[Start].Alignment) {
          break;
        }
        if (G.M(Start, Stop) != UNREACHABLE_WEIGHT || !IsPowerOfTwo(Length)) {
          continue;
        }
        UINT8 Types;
        UINT8 TypeCount =
            GetRangeTypes(Calc.Ranges, Calc.RangeCount, Vertices[Start].Address, Length, &Types);
        if (TypeCount == Pass) {
          RETURN_STATUS Status = AddSubtractiveMtrrs(Weights, G, Start, Stop, Types, TypeCount);
          if (RETURN_ERROR(Status)) {
            return Status;
          }
        } else if (Pass == 2) {
          break;
        }
      }
    }
  }

  FindLeastMtrrPath(G, 0, UINT16(Count - 1), FALSE);
  // A subtractive step finds its own paths inside the step, which rewrites the links of the
  // vertices there: each link is read before the step below it is worked out.
  UINT16 Stop = UINT16(Count - 1);
  UINT16 Start = Vertices[Stop].Previous;
  while (Stop != 0) {
    UINT16 Next = Vertices[Start].Previous;
    UINT64 Length = Vertices[Stop].Address - Vertices[Start].Address;
    UINT8 Types = 0;
    UINT8 TypeCount = 0;
    if (Start != Stop - 1) {
      TypeCount =
          GetRangeTypes(Calc.Ranges, Calc.RangeCount, Vertices[Start].Address, Length, &Types);
    } else {
      Types = UINT8(1u << Vertices[Start].Type);
      TypeCount = 1;
    }
    if (G.M(Start, Stop) != 0) {
      RETURN_STATUS Status =
          AppendVariableMtrr(Calc.Mtrrs, Calc.Capacity, Calc.MtrrCount, Vertices[Start].Address,
                             Length, HighestType(Types));
      if (RETURN_ERROR(Status)) {
        return Status;
      }
    }
    if (Start != Stop - 1) {
      RETURN_STATUS Status = AddSubtractiveMtrrs(Calc, G, Start, Stop, Types, TypeCount);
      if (RETURN_ERROR(Status)) {
        return Status;
      }
    }
    Stop = Start;
    Start = Next;
  }
  return RETURN_SUCCESS;
}

}  // namespace

[[nodiscard]] RETURN_STATUS BuildVariableMtrrSet(MTRR_MEMORY_CACHE_TYPE DefaultType, UINT64 A0,
                                                 MTRR_MEMORY_RANGE *Ranges, UINTN RangeCount,
                                                 VOID *Scratch, MTRR_MEMORY_RANGE *Mtrrs,
                                                 UINT32 Capacity, UINT32 *MtrrCount) {
  Calculation Calc = {DefaultType, Ranges, RangeCount, Mtrrs, Capacity, MtrrCount};
  auto *Vertices = static_cast<MTRR_LIB_ADDRESS *>(Scratch);
  UINTN BiggestScratch = 0;
  *MtrrCount = 0;

  UINTN Index = 0;
  while (Index < RangeCount) {
    // Whole aligned steps: each is one MTRR (none where the type is the default).
    UINT64 Base0 = Ranges[Index].BaseAddress;
    while (Index < RangeCount) {
      ASSERT(Ranges[Index].BaseAddress == Base0);
      UINT64 Alignment = BiggestAlignment(Base0, A0);
      while (Base0 + Alignment <= Ranges[Index].BaseAddress + Ranges[Index].Length) {
        if (BiggestScratch <= MTRR_SCRATCH_SIZE && Ranges[Index].Type != DefaultType) {
          RETURN_STATUS Status =
              AppendVariableMtrr(Mtrrs, Capacity, MtrrCount, Base0, Alignment, Ranges[Index].Type);
          if (RETURN_ERROR(Status)) {
            return Status;
          }
        }
        Base0 += Alignment;
        Alignment = BiggestAlignment(Base0, A0);
      }
      Ranges[Index].Length -= Base0 - Ranges[Index].BaseAddress;
      Ranges[Index].BaseAddress = Base0;
      if (Ranges[Index].Length != 0) {
        break;
      }
      Index++;
    }
    if (Index == RangeCount) {
      break;
    }

    // The ranges from Index on whose types one MTRR can hold with the others subtracted.
    UINTN First = Index;
    while (First < RangeCount && Ranges[First].Type == CacheUncacheable) {
      First++;
    }
    UINT8 Compatible = 1u << CacheUncacheable;
    if (First < RangeCount) {
      MTRR_MEMORY_CACHE_TYPE Deciding = Ranges[First].Type;
      Compatible =
          Deciding == CacheWriteBack || Deciding == CacheWriteThrough
              ? UINT8((1u << CacheUncacheable) | (1u << CacheWriteThrough) | (1u << CacheWriteBack))
              : UINT8((1u << Deciding) | (1u << CacheUncacheable));
    }
    UINTN End = Index;
    while (End + 1 < RangeCount && (Compatible & (1u << Ranges[End + 1].Type)) != 0) {
      End++;
    }

    UINT64 SpanLimit = Ranges[End].BaseAddress + Ranges[End].Length;
    UINT64 Alignment = BiggestAlignment(Base0, A0);
    UINT64 Reach = GetPowerOfTwo64(SpanLimit - Base0);
    UINT64 Base1 = Base0 + (Alignment < Reach ? Alignment : Reach);
    End = Index;
    while (Ranges[End].BaseAddress + Ranges[End].Length < Base1) {
      End++;
    }
    UINT64 EndLength = Ranges[End].Length;
    Ranges[End].Length = Base1 - Ranges[End].BaseAddress;
    ASSERT((Base0 & ~(Base1 - Base0 - 1)) == Base0);

    // Vertices: the aligned pieces of each range of the span, then Base1.
    UINTN VertexCount = 0;
    for (UINTN Range = Index; Range <= End; Range++) {
      UINT64 Address = Ranges[Range].BaseAddress;
      UINT64 Rest = Ranges[Range].Length;
      while (Rest != 0) {
        UINT64 PieceAlignment = BiggestAlignment(Address, A0);
        UINT64 Piece = GetPowerOfTwo64(Rest);
        Piece = PieceAlignment < Piece ? PieceAlignment : Piece;
        if (VertexCount < MAX_STORED_VERTICES) {
          Vertices[VertexCount] = {Address, PieceAlignment, Piece, UINT8(Ranges[Range].Type), 0, 0,
                                   0};
        }
        VertexCount++;
        Address += Piece;
        Rest -= Piece;
      }
    }
    if (VertexCount < MAX_STORED_VERTICES) {
      Vertices[VertexCount] = {Base1, BiggestAlignment(Base1, A0), 0, UINT8(CacheInvalid), 0, 0, 0};
    }
    VertexCount++;
    DEBUG((DEBUG_LEVEL_MTRR, "  Count of vertices (%016llx - %016llx) = %d\n", Base0, Base1,
           (UINT32)VertexCount));
    ASSERT(VertexCount < ((UINT16)0xFFFF));

    UINTN Required = VertexCount * sizeof(MTRR_LIB_ADDRESS) + VertexCount * VertexCount;
    if (Required <= MTRR_SCRATCH_SIZE) {
      Graph G = {Vertices, static_cast<UINT8 *>(Scratch) + VertexCount * sizeof(MTRR_LIB_ADDRESS),
                 VertexCount};
      Calculation Span = Calc;
      Span.Ranges = &Ranges[Index];
      Span.RangeCount = End - Index + 1;
      RETURN_STATUS Status = CalculateSpan(Span, G);
      if (RETURN_ERROR(Status)) {
        return Status;
      }
    }
    if (Required > BiggestScratch) {
      BiggestScratch = Required;
    }

    // The last range goes on from Base1.
    UINT64 EndLimit = Ranges[End].BaseAddress + EndLength;
    Ranges[End].BaseAddress = Base1;
    Ranges[End].Length = EndLimit - Base1;
    Index = End;
  }
  return BiggestScratch > MTRR_SCRATCH_SIZE ? RETURN_BUFFER_TOO_SMALL : RETURN_SUCCESS;
}
