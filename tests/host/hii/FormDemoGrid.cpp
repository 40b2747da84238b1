// Runs the form demo session in process on the console a terminal of COLUMNS x ROWS would get,
// and prints, as JSON, the screen grid each step found: the reference that the terminal test
// compares kest's real terminal output with, cell by cell.
// Usage: FormDemoGrid COLUMNS ROWS [WAIT KEYS]...   (a step waits until the screen shows WAIT)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/console/Consoles.h"
#include "host/vm/Machine.h"
#include "tests/host/hii/BrowserSession.h"

int main(int Argc, char **Argv) {
  using namespace kest;
  if (Argc < 3 || Argc % 2 != 1) {
    std::fprintf(stderr, "usage: FormDemoGrid COLUMNS ROWS [WAIT KEYS]...\n");
    return 2;
  }
  // The images call into the machine's port bus (KestVm*): this links its object in.
  (void)&vm::TheMachine();
  UINTN Columns = std::strtoul(Argv[1], nullptr, 10);
  UINTN Rows = std::strtoul(Argv[2], nullptr, 10);
  hii::test::BrowserSession Session(console::TerminalConsole::ModesFor(Columns, Rows));
  std::vector<hii::test::BrowserSession::Step> Steps;
  for (int Index = 3; Index + 1 < Argc; Index += 2) {
    std::string Wait = Argv[Index];
    std::u16string Text(Wait.begin(), Wait.end());
    Steps.push_back({Wait, [Text](const auto &Screen) { return hii::test::Shows(Screen, Text); },
                     Argv[Index + 1]});
  }
  EFI_STATUS Status = Session.Run(Steps);
  if (Status != EFI_SUCCESS) {
    std::fprintf(stderr, "the session ended with 0x%llx\n", (unsigned long long)Status);
    return 1;
  }
  std::printf("[");
  for (size_t Step = 0; Step < Session.SeenCells.size(); Step++) {
    UINTN Width = Session.SeenCells[Step].size() / Session.Seen[Step].size();
    std::printf("%s{\"columns\": %zu, \"rows\": %zu, \"cells\": [", Step == 0 ? "" : ", ",
                size_t(Width), Session.Seen[Step].size());
    const auto &Cells = Session.SeenCells[Step];
    for (size_t Cell = 0; Cell < Cells.size(); Cell++) {
      std::printf("%s[%u, %u, %d]", Cell == 0 ? "" : ", ", unsigned(Cells[Cell].Char),
                  unsigned(Cells[Cell].Attribute), Cells[Cell].WideTail ? 1 : 0);
    }
    std::printf("]}");
  }
  std::printf("]\n");
  return 0;
}
