// The Internet checksum of a block against a plain loop adding 32-bit words into a 64-bit
// accumulator, at 64 B, 1,500 B and 64 KiB.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "support/net/NetChecksum.h"

namespace {

// Adds the block's words into 64 bits, then folds the carries back in until 16 bits remain; as
// 65536 leaves 1 modulo 65535, a 32-bit word counts as the sum of its two halves. Each benchmark
// hands its function to SumBlock, which compares it with this sum once and then times it alone.
// The result is not complemented.
[[gnu::noinline]] uint16_t PlainOnesSum(const uint8_t *Bytes, size_t Size) {
  uint64_t Sum = 0;
  size_t Index = 0;
  for (; Index + 4 <= Size; Index += 4) {
    uint32_t Word;
    std::memcpy(&Word, Bytes + Index, 4);
    Sum += Word;
  }
  for (; Index + 2 <= Size; Index += 2) {
    uint16_t Word;
    std::memcpy(&Word, Bytes + Index, 2);
    Sum += Word;
  }
  if (Index < Size) {
    Sum += Bytes[Index];
  }
  // One fold can carry again: 0x1FFFF gives 0xFFFF + 1 = 0x10000, and the next fold gives 1.
  while (Sum >> 16) {
    Sum = (Sum & 0xFFFF) + (Sum >> 16);
  }
  return (uint16_t)Sum;
}

template <class Sum>
void SumBlock(benchmark::State &State, Sum SumFunction) {
  size_t Size = (size_t)State.range(0);
  std::vector<uint8_t> Block(Size);
  for (size_t Index = 0; Index < Size; Index++) {
    Block[Index] = (uint8_t)(Index * 7 + 3);
  }
  // Checked before timing; after SkipWithError the loop below makes no rounds.
  if (SumFunction(Block.data(), Size) != PlainOnesSum(Block.data(), Size)) {
    State.SkipWithError("the sums differ");
  }
  for (auto _ : State) {
    benchmark::DoNotOptimize(Block.data());
    benchmark::DoNotOptimize(SumFunction(Block.data(), Size));
  }
  State.SetBytesProcessed((int64_t)(State.iterations() * Size));
}

void BM_NetBlockOnesSum(benchmark::State &State) {
  SumBlock(State, [](const uint8_t *Bytes, size_t Size) { return NetBlockOnesSum(Bytes, Size); });
}

void BM_NetBlockOnesSum_Reference(benchmark::State &State) { SumBlock(State, PlainOnesSum); }

void Sizes(benchmark::internal::Benchmark *Benchmark) { Benchmark->Arg(64)->Arg(1500)->Arg(65536); }

}  // namespace

BENCHMARK(BM_NetBlockOnesSum)->Apply(Sizes);
BENCHMARK(BM_NetBlockOnesSum_Reference)->Apply(Sizes);

BENCHMARK_MAIN();
