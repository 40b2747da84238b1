// The shell core's programming-error checks: each prints its text and, as the shell's
// assertions do, returns, after which the routine refuses the call.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "shell/core/Environment.h"
#include "shell/core/ShellInfo.h"
#include "shell/core/ShellProtocol.h"
#include "shell/lib/ConsistMapping.h"
#include "tests/shell/ShellAssertions.h"
#include "tests/shell/ShellHarness.h"

namespace kest::shell::test {
namespace {

// Passes a null where the shell core and the mapping library do not take one, and checks both the
// assertion's text and the refusal. Each row pairs the expected text with a call, and
// ExpectShellAssertion gets both; the checks inside a call see its result because the assertion
// returns instead of ending the program.
TEST(ShellCoreAsserts, TextsAndRefusals) {
  ShellHarness Harness;
  EFI_DEVICE_PATH_PROTOCOL *Table[] = {nullptr};
  struct Row {
    const char *Text;
    std::function<void()> Call;
  };
  // The texts are the failed conditions with NULL already expanded, hence ((void *) 0).
  const Row Cases[] = {
      {"List != ((void *) 0)", [] { EnvVarListFree(nullptr); }},
      {"Table != ((void *) 0)",
       [] { EXPECT_EQ(ConsistMappingTableFree(nullptr), EFI_INVALID_PARAMETER); }},
      {"DevicePath != ((void *) 0)",
       [&] { EXPECT_EQ(ConsistMappingName(nullptr, Table), nullptr); }},
      {"DevicePathCopy != ((void *) 0)",
       [&] { EXPECT_EQ(Harness.Shell()->GetFilePathFromDevicePath(nullptr), nullptr); }},
      {"*FileHandle != ((void *) 0)",
       [&] {
         // With no standard input to hand out, opening ">i" ends with a null handle. This changes
         // shared shell state, so the row stands last.
         ShellInfoObject.NewShellParametersProtocol->StdIn = nullptr;
         SHELL_FILE_HANDLE Handle = nullptr;
         (VOID) Harness.Shell()->OpenFileByName(u">i", &Handle, EFI_FILE_MODE_READ);
       }},
  };
  for (const Row &Case : Cases) {
    ExpectShellAssertion(Case.Text, Case.Call);
  }
}

}  // namespace
}  // namespace kest::shell::test
