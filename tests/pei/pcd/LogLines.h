// The debug log as the configuration-database tests read it: its text with the line ends the
// messages wrote, and the failed assertions alone.
#pragma once

#include <string>
#include <vector>

#include "host/vm/Machine.h"
#include "tests/support/AssertRecords.h"

namespace kest::test {

inline std::string Log() {
  std::string Text = kest::vm::TheMachine().Debug.Output();
  std::erase(Text, '\r');
  return Text;
}

inline std::vector<AssertRecord> Asserts() {
  std::vector<AssertRecord> Records;
  for (const AssertRecord &Record : AssertRecords()) {
    if (!Record.File.empty()) {
      Records.push_back(Record);
    }
  }
  return Records;
}

}  // namespace kest::test
