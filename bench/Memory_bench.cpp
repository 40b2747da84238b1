// The memory routines against glibc's memcpy, memset and memcmp, and StrLen against a plain
// char16_t loop, at 64 B, 4 KiB and 1 MiB (sizes in bytes, the string's NUL included).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "support/base/memory/Memory.h"
#include "support/base/string/String.h"

namespace {

// AlignedBlock passes this one value to both the aligned new and the aligned delete, which must
// agree.
constexpr size_t kAlignment = 64;

// Cache-line aligned bytes, so both sides see the same alignment.
struct AlignedBlock {
  // A failed allocation throws, so Bytes is never null here. The fill writes the whole block, so
  // its pages are touched before a timed loop starts.
  explicit AlignedBlock(size_t Size, uint8_t Fill)
      : Bytes((uint8_t *)::operator new(Size, std::align_val_t(kAlignment))) {
    std::memset(Bytes, Fill, Size);
  }
  ~AlignedBlock() { ::operator delete(Bytes, std::align_val_t(kAlignment)); }
  // The destructor frees Bytes, so a copy would free the same block twice.
  AlignedBlock(const AlignedBlock &) = delete;
  AlignedBlock &operator=(const AlignedBlock &) = delete;

  uint8_t *Bytes;
};

// Each argument becomes one run, which reads it back as State.range(0); the last is 1,048,576
// bytes.
void Sizes(benchmark::internal::Benchmark *Benchmark) {
  Benchmark->Arg(64)->Arg(4096)->Arg(1 << 20);
}

// The callable is a template parameter, so a lambda can be inlined into the loop and both sides
// pay the same wrapper cost.
template <class Copy>
void CopyBlocks(benchmark::State &State, Copy CopyFunction) {
  size_t Size = (size_t)State.range(0);
  AlignedBlock Source(Size, 0x11);
  AlignedBlock Destination(Size, 0x22);
  for (auto _ : State) {
    // Keeping the returned pointer alone would not keep the copy: ClobberMemory makes the compiler
    // assume the destination is read, so the stores of each pass must happen.
    benchmark::DoNotOptimize(CopyFunction(Destination.Bytes, Source.Bytes, Size));
    benchmark::ClobberMemory();
  }
  // Each copied byte counts once, not once for the read and again for the write.
  State.SetBytesProcessed((int64_t)(State.iterations() * Size));
}

void BM_CopyMem(benchmark::State &State) {
  CopyBlocks(State,
             [](void *To, const void *From, size_t Size) { return CopyMem(To, From, Size); });
}

void BM_CopyMem_Reference(benchmark::State &State) {
  CopyBlocks(State,
             [](void *To, const void *From, size_t Size) { return std::memcpy(To, From, Size); });
}

template <class Set>
void SetBlock(benchmark::State &State, Set SetFunction) {
  size_t Size = (size_t)State.range(0);
  AlignedBlock Block(Size, 0);
  for (auto _ : State) {
    benchmark::DoNotOptimize(SetFunction(Block.Bytes, Size));
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed((int64_t)(State.iterations() * Size));
}

void BM_SetMem(benchmark::State &State) {
  SetBlock(State, [](void *Block, size_t Size) { return SetMem(Block, Size, 0x5A); });
}

void BM_SetMem_Reference(benchmark::State &State) {
  SetBlock(State, [](void *Block, size_t Size) { return std::memset(Block, 0x5A, Size); });
}

// Equal blocks, so the whole length is compared.
template <class Compare>
void CompareBlocks(benchmark::State &State, Compare CompareFunction) {
  size_t Size = (size_t)State.range(0);
  AlignedBlock First(Size, 0x33);
  AlignedBlock Second(Size, 0x33);
  for (auto _ : State) {
    benchmark::DoNotOptimize(CompareFunction(First.Bytes, Second.Bytes, Size));
  }
  // The rate counts the length of one block, though two are read.
  State.SetBytesProcessed((int64_t)(State.iterations() * Size));
}

void BM_CompareMem(benchmark::State &State) {
  CompareBlocks(State, [](const void *First, const void *Second, size_t Size) {
    return CompareMem(First, Second, Size);
  });
}

void BM_CompareMem_Reference(benchmark::State &State) {
  CompareBlocks(State, [](const void *First, const void *Second, size_t Size) {
    return (INTN)std::memcmp(First, Second, Size);
  });
}

// The plain loop that StrLen is measured against.
[[gnu::noinline]] size_t PlainLength(const char16_t *String) {
  // Counts the units before the NUL, 0 for an empty string. There is no bound, so the caller must
  // have terminated the string.
  size_t Length = 0;
  while (String[Length] != u'\0') {
    Length++;
  }
  return Length;
}

template <class Length>
void MeasureString(benchmark::State &State, Length LengthFunction) {
  size_t Size = (size_t)State.range(0);
  AlignedBlock Block(Size, 0);
  char16_t *String = (char16_t *)Block.Bytes;
  // One unit is kept for the NUL: 64 bytes give 64 / 2 - 1 = 31 characters, with the NUL in bytes
  // 62 and 63. A Size below 2 would wrap around.
  size_t Characters = Size / sizeof(char16_t) - 1;
  for (size_t Index = 0; Index < Characters; Index++) {
    // The letters run from a to z and start over at index 26, so no unit before the last is zero
    // and the scan covers the whole block.
    String[Index] = u'a' + (char16_t)(Index % 26);
  }
  String[Characters] = u'\0';
  for (auto _ : State) {
    // Hides the pointer's value from the compiler, so the length is not worked out once and reused
    // for later passes.
    benchmark::DoNotOptimize(String);
    benchmark::DoNotOptimize(LengthFunction(String));
  }
  State.SetBytesProcessed((int64_t)(State.iterations() * Size));
}

void BM_StrLen(benchmark::State &State) {
  MeasureString(State, [](const char16_t *String) { return StrLen(String); });
}

void BM_StrLen_Reference(benchmark::State &State) { MeasureString(State, PlainLength); }

}  // namespace

BENCHMARK(BM_CopyMem)->Apply(Sizes);
BENCHMARK(BM_CopyMem_Reference)->Apply(Sizes);
BENCHMARK(BM_SetMem)->Apply(Sizes);
BENCHMARK(BM_SetMem_Reference)->Apply(Sizes);
BENCHMARK(BM_CompareMem)->Apply(Sizes);
BENCHMARK(BM_CompareMem_Reference)->Apply(Sizes);
BENCHMARK(BM_StrLen)->Apply(Sizes);
BENCHMARK(BM_StrLen_Reference)->Apply(Sizes);

BENCHMARK_MAIN();
