// One shell for a whole test program: the harness with HII, a scripted console, the core
// strings, the parameters record on the image and the shell library bound, standard output
// collected in a memory file, and a few test commands registered.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/console/Consoles.h"
#include "tests/shell/ShellHarness.h"

namespace kest::shell::test {

// What the test commands saw.
struct CommandLog {
  std::vector<std::vector<std::u16string>> Words;  // each run's Argv
  std::string Input;                               // the bytes "slurp" read from standard input
};
CommandLog &Log();

class ShellRun : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  ShellHarness &Harness();
  console::ScriptedConsole &Console();
  // Runs Line as the prompt does; the status of ShellRunCommandLine.
  [[nodiscard]] EFI_STATUS Run(const std::u16string &Line, EFI_STATUS *CommandStatus = nullptr);
  // Standard output since the last call, without the byte-order mark.
  std::u16string Output();
  std::u16string Variable(const std::u16string &Name);
  // A host file's bytes.
  std::string File(const std::string &Name) { return ReadHostFile(Harness().HostPath(Name)); }
  void Write(const std::string &Name, const std::string &Bytes) {
    WriteHostFile(Harness().HostPath(Name), Bytes);
  }
};

// UTF-16LE bytes with the byte-order mark, as a UCS-2 file holds them.
std::string Ucs2File(const std::u16string &Text);

}  // namespace kest::shell::test
