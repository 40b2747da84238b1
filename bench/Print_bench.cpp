// AsciiBufferPrint against glibc's snprintf on the directives the debug log uses most, each into
// a 256-byte buffer as DebugLog formats. snprintf gets its nearest spelling of the same text.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>

#include "Base.h"
#include "support/base/print/Print.h"

namespace {

// Times formatted output in pairs: a benchmark that calls AsciiBufferPrint has a _Reference twin
// in which snprintf writes the equivalent text. Each overwrites one stack buffer on every pass,
// takes its varying arguments through Opaque, and hands the result to DoNotOptimize and the buffer
// to ClobberMemory, so that the compiler can neither format ahead of time nor drop a call. The
// twins share only constants, so their order does not matter.
constexpr size_t BufferSize = 256;

constexpr EFI_GUID Guid = {
    0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
const char *const Text = "PciHostBridge";

// Keeps the compiler from folding the arguments into the call.
template <class T>
T Opaque(T Value) {
  // Value is a local copy that the compiler must now assume has changed, so even a literal counts
  // as unknown afterwards. Taking T by value also turns a string literal into a plain const char
  // pointer.
  benchmark::DoNotOptimize(Value);
  return Value;
}

void BM_Print_Decimal(benchmark::State &State) {
  char Buffer[BufferSize];
  for (auto _ : State) {
    benchmark::DoNotOptimize(AsciiBufferPrint(Buffer, BufferSize, "%d", Opaque(-1234567)));
    benchmark::ClobberMemory();
  }
}

void BM_Print_Decimal_Reference(benchmark::State &State) {
  char Buffer[BufferSize];
  for (auto _ : State) {
    benchmark::DoNotOptimize(std::snprintf(Buffer, BufferSize, "%d", Opaque(-1234567)));
    benchmark::ClobberMemory();
  }
}

void BM_Print_Hex(benchmark::State &State) {
  char Buffer[BufferSize];
  for (auto _ : State) {
    // 0xBEEF has four digits in a field of eight, so half of the output is zero fill.
    benchmark::DoNotOptimize(AsciiBufferPrint(Buffer, BufferSize, "%08x", Opaque(0xBEEFu)));
    benchmark::ClobberMemory();
  }
}

void BM_Print_Hex_Reference(benchmark::State &State) {
  char Buffer[BufferSize];
  for (auto _ : State) {
    // Capital X, because the text to match is 0000BEEF; a small x would make snprintf write
    // 0000beef.
    benchmark::DoNotOptimize(std::snprintf(Buffer, BufferSize, "%08X", Opaque(0xBEEFu)));
    benchmark::ClobberMemory();
  }
}

void BM_Print_String(benchmark::State &State) {
  char Buffer[BufferSize];
  for (auto _ : State) {
    // In UEFI format strings %a takes 8-bit characters and %s takes 16-bit ones, hence the
    // different letter from snprintf's.
    benchmark::DoNotOptimize(AsciiBufferPrint(Buffer, BufferSize, "%a", Opaque(Text)));
    benchmark::ClobberMemory();
  }
}

void BM_Print_String_Reference(benchmark::State &State) {
  char Buffer[BufferSize];
  for (auto _ : State) {
    benchmark::DoNotOptimize(std::snprintf(Buffer, BufferSize, "%s", Opaque(Text)));
    benchmark::ClobberMemory();
  }
}

void BM_Print_Guid(benchmark::State &State) {
  char Buffer[BufferSize];
  for (auto _ : State) {
    benchmark::DoNotOptimize(AsciiBufferPrint(Buffer, BufferSize, "%g", Opaque(&Guid)));
    benchmark::ClobberMemory();
  }
}

void BM_Print_Guid_Reference(benchmark::State &State) {
  char Buffer[BufferSize];
  for (auto _ : State) {
    // The pointer is hidden once per pass, so the fields are loaded again each time. They come out
    // as 8BE4DF61-93CA-11D2-AA0D-00E098032B8C.
    const EFI_GUID *G = Opaque(&Guid);
    benchmark::DoNotOptimize(
        std::snprintf(Buffer, BufferSize, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                      G->Data1, G->Data2, G->Data3, G->Data4[0], G->Data4[1], G->Data4[2],
                      G->Data4[3], G->Data4[4], G->Data4[5], G->Data4[6], G->Data4[7]));
    benchmark::ClobberMemory();
  }
}

void BM_Print_Status(benchmark::State &State) {
  char Buffer[BufferSize];
  for (auto _ : State) {
    // This side is given the status code, so its time includes finding the name.
    benchmark::DoNotOptimize(AsciiBufferPrint(Buffer, BufferSize, "%r", Opaque(RETURN_NOT_FOUND)));
    benchmark::ClobberMemory();
  }
}

// snprintf has no status names; the nearest is the looked-up name printed as a string.
void BM_Print_Status_Reference(benchmark::State &State) {
  char Buffer[BufferSize];
  for (auto _ : State) {
    benchmark::DoNotOptimize(std::snprintf(Buffer, BufferSize, "%s", Opaque("Not Found")));
    benchmark::ClobberMemory();
  }
}

// A typical log line: text, a string, a 64-bit decimal, a status and a line end.
void BM_Print_LogLine(benchmark::State &State) {
  char Buffer[BufferSize];
  for (auto _ : State) {
    // The L in %Lx and %Lu announces a 64-bit argument, so the values must stay ULL even though
    // both would fit in 32 bits.
    benchmark::DoNotOptimize(AsciiBufferPrint(
        Buffer, BufferSize, "%a: start of image at 0x%Lx (%Lu bytes) - %r\n", Opaque(Text),
        Opaque(0x7F8A0000ULL), Opaque(123456ULL), Opaque(RETURN_SUCCESS)));
    benchmark::ClobberMemory();
  }
}

void BM_Print_LogLine_Reference(benchmark::State &State) {
  char Buffer[BufferSize];
  for (auto _ : State) {
    // Writes the 70 characters "PciHostBridge: start of image at 0x7F8A0000 (123456 bytes) -
    // Success" plus CR and LF; the \r is spelled out because snprintf does not add one to \n.
    benchmark::DoNotOptimize(
        std::snprintf(Buffer, BufferSize, "%s: start of image at 0x%llX (%llu bytes) - %s\r\n",
                      Opaque(Text), Opaque(0x7F8A0000ULL), Opaque(123456ULL), Opaque("Success")));
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_Print_Decimal);
BENCHMARK(BM_Print_Decimal_Reference);
BENCHMARK(BM_Print_Hex);
BENCHMARK(BM_Print_Hex_Reference);
BENCHMARK(BM_Print_String);
BENCHMARK(BM_Print_String_Reference);
BENCHMARK(BM_Print_Guid);
BENCHMARK(BM_Print_Guid_Reference);
BENCHMARK(BM_Print_Status);
BENCHMARK(BM_Print_Status_Reference);
BENCHMARK(BM_Print_LogLine);
BENCHMARK(BM_Print_LogLine_Reference);

}  // namespace

// Defines main, so it has to stay outside the unnamed namespace.
BENCHMARK_MAIN();
