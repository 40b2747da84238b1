// The form demo on an 80 x 25 terminal: what a Down key costs, through the browser,
// FormDisplayDriver, the console and its ANSI output, against a full repaint of the same screen.
// Counters: the bytes the terminal gets per Down key, and per full repaint.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "host/console/AnsiScreen.h"
#include "host/vm/Machine.h"
#include "tests/host/hii/BrowserSession.h"

namespace {

using namespace kest;
using Clock = std::chrono::steady_clock;

// Down walks the main form's eleven selectable statements again and again, wrapping at the end.
constexpr int kKeys = 220;

// The images call into the machine's port bus (KestVm*): its object is linked in through this.
void LinkMachine() { benchmark::DoNotOptimize(&vm::TheMachine()); }

struct Counted {
  size_t Bytes = 0;
  console::AnsiScreen Screen{[this](std::string_view Written) { Bytes += Written.size(); }};
};

void BM_FormBrowser_DownKey(benchmark::State &State) {
  LinkMachine();
  size_t Bytes = 0;
  size_t Keys = 0;
  for (auto _ : State) {
    Counted Terminal;
    hii::test::BrowserSession Session({{80, 25}}, 0, &Terminal.Screen);
    Clock::time_point Start, End;
    size_t Before = 0;
    Session.OnStep = [&](size_t Step) {
      (Step == 0 ? Start : End) = Clock::now();
      if (Step == 0)
        Before = Terminal.Bytes;
      else
        Bytes += Terminal.Bytes - Before;
    };
    std::string Downs;
    for (int Key = 0; Key < kKeys; Key++) Downs += "\x1b[B";
    EFI_STATUS Status = Session.Run({
        {"the main form", [](auto &S) { return hii::test::Shows(S, u"Kest Form Demo"); }, Downs},
        {"every key read", [](auto &) { return true; }, "\x1b"},
    });
    if (Status != EFI_SUCCESS) {
      State.SkipWithError("the session failed");
      return;
    }
    State.SetIterationTime(std::chrono::duration<double>(End - Start).count() / kKeys);
    Keys += kKeys;
  }
  State.counters["bytes_per_key"] = double(Bytes) / double(Keys);
}

// A full repaint: every cell of the same screen drawn on a terminal that shows nothing yet.
void BM_FormBrowser_DownKey_Reference(benchmark::State &State) {
  Counted Terminal;
  hii::test::BrowserSession Session({{80, 25}}, 0, &Terminal.Screen);
  if (Session.Run({{"the main form", [](auto &S) { return hii::test::Shows(S, u"Kest Form Demo"); },
                    "\x1b"}}) != EFI_SUCCESS) {
    State.SkipWithError("the session failed");
    return;
  }
  const console::TextOutput &Grid = Session.Output();
  size_t Bytes = 0;
  size_t Repaints = 0;
  for (auto _ : State) {
    // As many repaints as the other side has keys, so both times are over the same count.
    Clock::time_point Start = Clock::now();
    for (int Repaint = 0; Repaint < kKeys; Repaint++) {
      Counted Fresh;
      Fresh.Screen.Resize(Grid.Columns(), Grid.Rows(), 0);
      for (UINTN Row = 0; Row < Grid.Rows(); Row++) {
        for (UINTN Column = 0; Column < Grid.Columns(); Column++) {
          const console::Cell &Cell = Grid.At(Column, Row);
          if (!Cell.WideTail) {
            Fresh.Screen.Put(Column, Row, Cell.Char, Cell.Attribute,
                             Column + 1 < Grid.Columns() && Grid.At(Column + 1, Row).WideTail);
          }
        }
      }
      Fresh.Screen.Cursor(0, 0, false);
      Bytes += Fresh.Bytes;
      Repaints++;
    }
    State.SetIterationTime(std::chrono::duration<double>(Clock::now() - Start).count() / kKeys);
  }
  State.counters["bytes_per_key"] = double(Bytes) / double(Repaints);
}

}  // namespace

BENCHMARK(BM_FormBrowser_DownKey)->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FormBrowser_DownKey_Reference)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
