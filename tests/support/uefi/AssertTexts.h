// The conditions of the failed assertions in the debug output, in order, for exact comparison.
#pragma once

#include <string>
#include <vector>

#include "host/vm/Machine.h"

namespace kest::test {

// From each "ASSERT file(line): text\r\n" line, the text.
inline std::vector<std::string> AssertTexts() {
  std::vector<std::string> Texts;
  const std::string &Output = kest::vm::TheMachine().Debug.Output();
  for (size_t At = Output.find("ASSERT "); At != std::string::npos;
       At = Output.find("ASSERT ", At + 1)) {
    if (Output.compare(At, 17, "ASSERT_EFI_ERROR ") == 0) {
      continue;
    }
    size_t Text = Output.find("): ", At);
    size_t End = Output.find("\r\n", Text);
    Texts.push_back(Output.substr(Text + 3, End - Text - 3));
  }
  return Texts;
}

}  // namespace kest::test
