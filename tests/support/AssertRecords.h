// The failed assertions that reached the debug console, read back from its output.
#pragma once

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "host/vm/Machine.h"

namespace kest::test {

// One "ASSERT file(line): text\r\n" line; a line of another shape is kept whole in Text, with
// an empty File, so that a comparison shows it.
struct AssertRecord {
  std::string File;
  std::string Text;

  bool operator==(const AssertRecord &) const = default;
};

inline void PrintTo(const AssertRecord &Record, std::ostream *Stream) {
  *Stream << Record.File << ": \"" << Record.Text << "\"";
}

inline std::vector<AssertRecord> AssertRecords() {
  std::vector<AssertRecord> Records;
  std::istringstream Lines(kest::vm::TheMachine().Debug.Output());
  std::string Line;
  while (std::getline(Lines, Line)) {
    size_t Open = Line.find('(');
    size_t Close = Line.find("): ");
    if (Line.rfind("ASSERT ", 0) != 0 || Open == std::string::npos || Close == std::string::npos ||
        Line.back() != '\r') {
      Records.push_back({"", Line});
      continue;
    }
    std::string Path = Line.substr(7, Open - 7);
    Records.push_back(
        {Path.substr(Path.find_last_of('/') + 1), Line.substr(Close + 3, Line.size() - Close - 4)});
  }
  return Records;
}

inline unsigned Breakpoints() { return kest::vm::TheMachine().Cpu.Breakpoints(); }

}  // namespace kest::test
