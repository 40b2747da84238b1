// One more line on a full console-logger history, at 3, 12 and 48 screens kept: its cost must
// not grow with the history. The reference writes the same line's cells into one row and
// blanks another, the least any history can do; a ratio that stays flat across the sizes shows
// the line costs the same however much is kept. The counter BytesChanged is the bytes of the
// history that one line changes, measured by comparing the buffers before and after it.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "shell/core/ConsoleLogger.h"

namespace {

constexpr UINTN kColumns = 80;
constexpr UINTN kRows = 25;
constexpr char16_t kLine[] =
    u"fs0:\\efi\\tools\\a-file-with-a-long-name.txt   12,345  2026-12-27 01:00\r\n";

// A logger record over plain buffers with its history full.
struct FullHistory {
  explicit FullHistory(UINTN Screens)
      : Chars(kRows * Screens * (kColumns + 2)), Attributes(kRows * Screens * kColumns) {
    // Every row different, so that moving rows would show in the bytes changed.
    for (size_t Index = 0; Index < Chars.size(); Index++) {
      Chars[Index] = static_cast<CHAR16>(u'A' + Index / (kColumns + 2) % 26);
    }
    for (size_t Index = 0; Index < Attributes.size(); Index++) {
      Attributes[Index] = static_cast<INT32>(Index / kColumns % 8);
    }
    Info.Signature = CONSOLE_LOGGER_PRIVATE_DATA_SIGNATURE;
    Info.ScreenCount = Screens;
    Info.RowsPerScreen = kRows;
    Info.ColsPerScreen = kColumns;
    Info.Buffer = Chars.data();
    Info.BufferSize = Chars.size() * sizeof(CHAR16);
    Info.Attributes = Attributes.data();
    Info.AttribSize = Attributes.size() * sizeof(INT32);
    Info.OriginalStartRow = static_cast<INTN>(kRows * (Screens - 1));
    Info.CurrentStartRow = Info.OriginalStartRow;
    Info.HistoryMode.Attribute = 7;
    Info.HistoryMode.CursorRow = static_cast<INT32>(kRows * Screens - 1);
    Info.Enabled = TRUE;
  }

  size_t ChangedByOneLine() {
    std::vector<CHAR16> CharsBefore = Chars;
    std::vector<INT32> AttributesBefore = Attributes;
    LoggerAppendToHistory(kLine, &Info);
    size_t Changed = 0;
    for (size_t Index = 0; Index < Chars.size(); Index++) {
      Changed += Chars[Index] != CharsBefore[Index] ? sizeof(CHAR16) : 0;
    }
    for (size_t Index = 0; Index < Attributes.size(); Index++) {
      Changed += Attributes[Index] != AttributesBefore[Index] ? sizeof(INT32) : 0;
    }
    return Changed;
  }

  std::vector<CHAR16> Chars;
  std::vector<INT32> Attributes;
  CONSOLE_LOGGER_PRIVATE_DATA Info = {};
};

void Screens(benchmark::internal::Benchmark *Benchmark) { Benchmark->Arg(3)->Arg(12)->Arg(48); }

void BM_LoggerLine(benchmark::State &State) {
  FullHistory History(static_cast<UINTN>(State.range(0)));
  State.counters["BytesChanged"] = static_cast<double>(History.ChangedByOneLine());
  for (auto _ : State) {
    LoggerAppendToHistory(kLine, &History.Info);
    benchmark::ClobberMemory();
  }
}

void BM_LoggerLine_Reference(benchmark::State &State) {
  FullHistory History(static_cast<UINTN>(State.range(0)));
  constexpr size_t Length = sizeof(kLine) / sizeof(CHAR16) - 3;
  size_t Row = 0;
  size_t Total = History.Attributes.size() / kColumns;
  for (auto _ : State) {
    CHAR16 *Chars = History.Chars.data() + Row * (kColumns + 2);
    INT32 *Attributes = History.Attributes.data() + Row * kColumns;
    for (size_t Column = 0; Column < Length; Column++) {
      Chars[Column] = kLine[Column];
      Attributes[Column] = 7;
    }
    Row = (Row + 1) % Total;
    CHAR16 *Next = History.Chars.data() + Row * (kColumns + 2);
    INT32 *NextAttributes = History.Attributes.data() + Row * kColumns;
    for (size_t Column = 0; Column < kColumns; Column++) {
      Next[Column] = u' ';
      NextAttributes[Column] = 7;
    }
    benchmark::ClobberMemory();
  }
}

}  // namespace

BENCHMARK(BM_LoggerLine)->Apply(Screens);
BENCHMARK(BM_LoggerLine_Reference)->Apply(Screens);
BENCHMARK_MAIN();
