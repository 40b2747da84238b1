// The variable-MTRR solver on fragmented maps of 8, 32 and 100 ranges below 64 GB, against the
// plain decomposition of every range into aligned power-of-two blocks (one MTRR each). The
// counters give the MTRRs of each answer: programming a map writes two MSRs per MTRR.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "pei/cpu/mtrr/MtrrLib.h"
#include "pei/cpu/mtrr/MtrrRanges.h"

namespace {

constexpr uint64_t kTop = 1ull << 36;

// Deterministic fragments as firmware maps are made: power-of-two sizes of 1 MB to 32 MB, the
// types cycling through WB, UC, WC and UC, the last range running to the top of the address
// space.
std::vector<MTRR_MEMORY_RANGE> FragmentedMap(size_t Count) {
  std::vector<MTRR_MEMORY_RANGE> Ranges;
  uint64_t Seed = 0x9E3779B97F4A7C15ull;
  uint64_t Base = 0;
  const MTRR_MEMORY_CACHE_TYPE Types[] = {CacheWriteBack, CacheUncacheable, CacheWriteCombining,
                                          CacheUncacheable};
  for (size_t Index = 0; Index < Count; Index++) {
    Seed = Seed * 6364136223846793005ull + 1442695040888963407ull;
    uint64_t Length = 0x100000ull << ((Seed >> 33) % 6);
    if (Index + 1 == Count) {
      Length = kTop - Base;
    }
    Ranges.push_back({Base, Length, Types[Index % 4]});
    Base += Length;
  }
  return Ranges;
}

uint64_t Alignment(uint64_t Address) { return Address == 0 ? kTop : Address & (0 - Address); }

uint32_t PlainDecomposition(const std::vector<MTRR_MEMORY_RANGE> &Ranges,
                            MTRR_MEMORY_RANGE *Mtrrs) {
  uint32_t Count = 0;
  for (const MTRR_MEMORY_RANGE &Range : Ranges) {
    uint64_t Base = Range.BaseAddress;
    uint64_t End = Base + Range.Length;
    while (Base < End) {
      uint64_t Size = Alignment(Base);
      while (Size > End - Base) {
        Size >>= 1;
      }
      if (Range.Type != CacheWriteBack) {
        Mtrrs[Count++] = {Base, Size, Range.Type};
      }
      Base += Size;
    }
  }
  return Count;
}

void BM_BuildVariableMtrrSet(benchmark::State &State) {
  std::vector<MTRR_MEMORY_RANGE> Map = FragmentedMap(size_t(State.range(0)));
  std::vector<uint8_t> Scratch(MTRR_SCRATCH_SIZE);
  std::vector<MTRR_MEMORY_RANGE> Mtrrs(4096);
  uint32_t Count = 0;
  RETURN_STATUS Status = RETURN_SUCCESS;
  for (auto _ : State) {
    std::vector<MTRR_MEMORY_RANGE> Ranges = Map;  // the solver cuts them
    Count = 0;
    Status = BuildVariableMtrrSet(CacheWriteBack, kTop, Ranges.data(), Ranges.size(),
                                  Scratch.data(), Mtrrs.data(), uint32_t(Mtrrs.size()), &Count);
    benchmark::DoNotOptimize(Mtrrs.data());
  }
  if (RETURN_ERROR(Status)) {
    State.SkipWithError("the solver refused the map");
  }
  State.counters["mtrrs"] = Count;
  State.counters["msr_writes"] = 2.0 * Count;
}

void BM_BuildVariableMtrrSet_Reference(benchmark::State &State) {
  std::vector<MTRR_MEMORY_RANGE> Map = FragmentedMap(size_t(State.range(0)));
  std::vector<MTRR_MEMORY_RANGE> Mtrrs(1 << 16);
  uint32_t Count = 0;
  for (auto _ : State) {
    Count = PlainDecomposition(Map, Mtrrs.data());
    benchmark::DoNotOptimize(Mtrrs.data());
  }
  State.counters["mtrrs"] = Count;
  State.counters["msr_writes"] = 2.0 * Count;
}

void Sizes(benchmark::internal::Benchmark *Benchmark) { Benchmark->Arg(8)->Arg(32)->Arg(100); }

BENCHMARK(BM_BuildVariableMtrrSet)->Apply(Sizes);
BENCHMARK(BM_BuildVariableMtrrSet_Reference)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
