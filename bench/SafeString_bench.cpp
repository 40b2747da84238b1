// StrCpyS against a plain char16_t copy loop, at a few string lengths (characters, NUL not
// counted); the destination always has room for the string and its NUL.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/base/string/SafeString.h"

namespace {

void Lengths(benchmark::internal::Benchmark *Benchmark) {
  Benchmark->Arg(8)->Arg(64)->Arg(512)->Arg(4096);
}

struct Strings {
  explicit Strings(size_t Length) : Source(Length + 1, u'k'), Destination(Length + 1, u'\0') {
    Source[Length] = u'\0';
  }
  std::vector<char16_t> Source;
  std::vector<char16_t> Destination;
};

void BM_StrCpyS(benchmark::State &State) {
  size_t Length = (size_t)State.range(0);
  Strings Text(Length);
  for (auto _ : State) {
    benchmark::DoNotOptimize(
        StrCpyS(Text.Destination.data(), Text.Destination.size(), Text.Source.data()));
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed((int64_t)(State.iterations() * (Length + 1) * sizeof(char16_t)));
}

// What a caller would write without the checks: copy up to and including the NUL.
void BM_StrCpyS_Reference(benchmark::State &State) {
  size_t Length = (size_t)State.range(0);
  Strings Text(Length);
  for (auto _ : State) {
    char16_t *To = Text.Destination.data();
    const char16_t *From = Text.Source.data();
    benchmark::DoNotOptimize(From);
    while ((*To++ = *From++) != u'\0') {
    }
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed((int64_t)(State.iterations() * (Length + 1) * sizeof(char16_t)));
}

BENCHMARK(BM_StrCpyS)->Apply(Lengths);
BENCHMARK(BM_StrCpyS_Reference)->Apply(Lengths);

}  // namespace

BENCHMARK_MAIN();
