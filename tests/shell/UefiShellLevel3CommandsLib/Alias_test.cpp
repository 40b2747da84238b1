// alias: listing, defining and deleting, volatile and non-volatile, and the refusals.
#include <gtest/gtest.h>

#include <string>

#include "Guid/ShellAlias.h"
#include "Uefi/RuntimeServices.h"
#include "shell/core/Environment.h"
#include "tests/shell/UefiShellLevel3CommandsLib/Level3Fixture.h"

namespace kest::shell::test {
namespace {

// Runs the alias command and checks its text together with the variables it leaves under the shell
// alias GUID. The constructor publishes "cat" for "type" first, because the listing and the
// refusals both need a built-in alias; AliasSetInternal takes the command before the alias. Stored
// then reads an alias back through the harness, giving its command and whether it is volatile.
class AliasTest : public Level3Test {
 protected:
  // The built-in aliases as the shell's start-up publishes them.
  AliasTest() { EXPECT_EQ(AliasSetInternal(u"type", u"cat", TRUE), EFI_SUCCESS); }

  // Returns false when there is no such alias. Volatile is then left as it was, so callers look at
  // it only after a true result.
  bool Stored(const std::u16string &Name, std::u16string *Command, bool *Volatile) {
    UINT32 Attributes = 0;
    if (!Harness.ReadVariable(Name, gShellAliasGuid, Command, &Attributes)) {
      return false;
    }
    // A stored value may end in a null, which would make it differ from a literal. The empty test
    // comes first because back() needs at least one character.
    if (!Command->empty() && Command->back() == u'\0') {
      Command->pop_back();
    }
    *Volatile = (Attributes & EFI_VARIABLE_NON_VOLATILE) == 0;
    return true;
  }
};

TEST_F(AliasTest, DefinesListsAndDeletes) {
  // The quotes are part of the word handed over, yet the stored command below is expected without
  // them.
  EXPECT_EQ(RunWords({u"alias", u"du", u"\"ls -a\""}), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), u"");
  std::u16string Command;
  bool Volatile = true;
  ASSERT_TRUE(Stored(u"du", &Command, &Volatile));
  EXPECT_EQ(Command, u"ls -a");
  EXPECT_FALSE(Volatile);

  EXPECT_EQ(Run(u"alias -v tmp echo"), SHELL_SUCCESS);
  ASSERT_TRUE(Stored(u"tmp", &Command, &Volatile));
  EXPECT_EQ(Command, u"echo");
  EXPECT_TRUE(Volatile);

  // Volatile ones carry a '*'; a built-in one does not, though it is volatile too.
  EXPECT_EQ(Run(u"alias"), SHELL_SUCCESS);
  std::u16string Listing = TakeOutput();
  // Names are right-aligned in twelve columns: nine blanks and "cat", or ten and "du". The '*'
  // takes the first column, leaving eight blanks before "tmp".
  EXPECT_NE(Listing.find(u"         cat:type\r\n"), std::u16string::npos) << Narrow(Listing);
  EXPECT_NE(Listing.find(u"          du:ls -a\r\n"), std::u16string::npos) << Narrow(Listing);
  EXPECT_NE(Listing.find(u"*        tmp:echo\r\n"), std::u16string::npos) << Narrow(Listing);
  EXPECT_EQ(Run(u"alias du"), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), u"          du:ls -a\r\n");

  EXPECT_EQ(Run(u"alias -d du"), SHELL_SUCCESS);
  EXPECT_FALSE(Stored(u"du", &Command, &Volatile));
}

TEST_F(AliasTest, Refusals) {
  const struct {
    const char16_t *Line;
    SHELL_STATUS Status;
    const char16_t *Output;
  } Cases[] = {
      {u"alias -d missing", SHELL_NOT_FOUND, u"alias: 'missing' does not exist.\r\n"},
      {u"alias -d cat", SHELL_ACCESS_DENIED, u"alias: Access denied.\r\n"},
      {u"alias cat ls", SHELL_ACCESS_DENIED, u"alias: Access denied.\r\n"},
      // The command may not itself be an alias.
      {u"alias kitty cat", SHELL_ACCESS_DENIED, u"alias: Access denied.\r\n"},
      {u"alias nothing", SHELL_INVALID_PARAMETER, u"alias: Invalid argument - 'nothing'\r\n"},
      {u"alias a b c", SHELL_INVALID_PARAMETER, u"alias: Too many arguments\r\n"},
      {u"alias -v a", SHELL_INVALID_PARAMETER, u"alias: Too few arguments\r\n"},
      {u"alias -v a b c", SHELL_INVALID_PARAMETER, u"alias: Too many arguments\r\n"},
      {u"alias -d x -v", SHELL_INVALID_PARAMETER, u"alias: Too many arguments\r\n"},
      {u"alias -d x y", SHELL_INVALID_PARAMETER, u"alias: Too many arguments\r\n"},
      {u"alias -d", SHELL_INVALID_PARAMETER, u"alias: Too few arguments\r\n"},
      {u"alias -q", SHELL_INVALID_PARAMETER, u"alias: Unknown flag - '-q'\r\n"},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(Run(Case.Line), Case.Status) << Narrow(Case.Line);
    EXPECT_EQ(TakeOutput(), Case.Output) << Narrow(Case.Line);
  }
  std::u16string Command;
  bool Volatile = false;
  // The refused rows must have no effect: "kitty" was not created, and "cat" still stands for
  // "type" although one row tried to make it "ls".
  EXPECT_FALSE(Stored(u"kitty", &Command, &Volatile));
  ASSERT_TRUE(Stored(u"cat", &Command, &Volatile));
  EXPECT_EQ(Command, u"type");
}

}  // namespace
}  // namespace kest::shell::test
