// set: listing, showing, defining (volatile or not) and deleting shell variables, and its errors.
#include <gtest/gtest.h>

#include <string>

#include "Guid/ShellVariable.h"
#include "Uefi/RuntimeServices.h"
#include "tests/shell/UefiShellLevel2CommandsLib/Level2Fixture.h"

namespace kest::shell::test {
namespace {

// Runs the set command and compares its status and text, and looks at the attributes of stored
// variables through the harness. One test takes a volatile and a non-volatile variable through
// definition, display, deletion and listing; its steps build on each other, as "keep" must still
// exist when the listing is taken at the end. The other test runs a table of refused command
// lines.
class SetTest : public Level2Test {};

TEST_F(SetTest, DefinesShowsAndDeletes) {
  ASSERT_EQ(Run(u"set -v color blue"), SHELL_SUCCESS);
  ASSERT_EQ(Run(u"set keep 42"), SHELL_SUCCESS);
  UINT32 Attributes = 0;
  std::u16string Value;
  ASSERT_TRUE(Harness.ReadVariable(u"keep", gShellVariableGuid, &Value, &Attributes));
  EXPECT_NE(Attributes & EFI_VARIABLE_NON_VOLATILE, 0u);
  // The volatile variable need not be visible to the harness, so its attributes are checked only
  // if it is found; its value is checked through the command below.
  if (Harness.ReadVariable(u"color", gShellVariableGuid, &Value, &Attributes)) {
    EXPECT_EQ(Attributes & EFI_VARIABLE_NON_VOLATILE, 0u);
  }
  // Discards output from the definitions, so the next comparison sees only what "set color"
  // prints.
  TakeOutput();

  EXPECT_EQ(Run(u"set color"), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), u"   color = blue\r\n");
  EXPECT_EQ(Run(u"set -d color"), SHELL_SUCCESS);
  EXPECT_EQ(Run(u"set color"), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), u"set: Environment Variable 'color' not defined.\r\n");

  // The listing holds every name, each padded to eight characters.
  EXPECT_EQ(Run(u"set"), SHELL_SUCCESS);
  std::u16string All = TakeOutput();
  // Searched for rather than compared whole, since the listing may hold other variables. "keep"
  // has four characters and so gets four blanks in front.
  EXPECT_NE(All.find(u"    keep = 42\r\n"), std::u16string::npos)
      << std::string(All.begin(), All.end());
  EXPECT_EQ(All.find(u"color"), std::u16string::npos);
}

TEST_F(SetTest, Errors) {
  const struct {
    const char16_t *Line;
    SHELL_STATUS Status;
    const char16_t *Output;
  } Cases[] = {
      {u"set -d", SHELL_INVALID_PARAMETER, u"set: Missing argument for flag - '-d'\r\n"},
      {u"set -d x y", SHELL_INVALID_PARAMETER, u"set: Too many arguments.\r\n"},
      {u"set a b c", SHELL_INVALID_PARAMETER, u"set: Too many arguments.\r\n"},
      {u"set -q", SHELL_INVALID_PARAMETER, u"set: Unknown flag - '-q'\r\n"},
      {u"set lasterror 5", SHELL_INVALID_PARAMETER, u"set: Unable to set lasterror\r\n"},
      {u"set -d lasterror", SHELL_DEVICE_ERROR,
       u"set: Environment Variable 'lasterror' could not be deleted.\r\n"},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(Run(Case.Line), Case.Status) << std::u16string(Case.Line).size();
    EXPECT_EQ(TakeOutput(), Case.Output);
  }
}

}  // namespace
}  // namespace kest::shell::test
