// Command-line expansion and splitting: tables of lines and what they become.
#include "shell/core/CommandLineExpand.h"

#include "shell/core/Environment.h"
#include "shell/core/ShellInfo.h"
#include "shell/lib/ShellCommandLib.h"
#include "support/uefi/MemoryAllocation.h"
#include "tests/shell/core/ShellRunFixture.h"

namespace kest::shell::test {
namespace {

// Checks how the shell rewrites a command line and how it cuts one into words. SetUp seeds
// variables, aliases and a help command, and the expansion tests see their effect through Expand;
// the splitting, walker and scanner tests call their functions directly and use none of that
// state. A table runs inside one fixture instance, so its rows share what SetUp stored. Expansion
// works on a pool buffer that the caller frees, while splitting hands back an array that goes to
// ShellFreeArguments.
class ExpandTest : public ShellRun {
 protected:
  void SetUp() override {
    ShellRun::SetUp();
    ASSERT_EQ(ShellEnvSetInternal(u"a", u"x", TRUE), EFI_SUCCESS);
    // The value refers to a, so expanding b shows what becomes of a reference that arrives inside
    // a value.
    ASSERT_EQ(ShellEnvSetInternal(u"b", u"%a%y", TRUE), EFI_SUCCESS);
    ASSERT_EQ(ShellEnvSetInternal(u"Up", u"UP", TRUE), EFI_SUCCESS);
    ASSERT_EQ(Harness().Shell()->SetAlias(u"ls", u"dir", TRUE, TRUE), EFI_SUCCESS);
    ASSERT_EQ(Harness().Shell()->SetAlias(u"probe", u"probe", TRUE, TRUE), EFI_SUCCESS);
    // The text behind long starts with another alias, dir; a second lookup would give "ls -x"
    // instead of "dir -x".
    ASSERT_EQ(Harness().Shell()->SetAlias(u"dir -x", u"long", TRUE, TRUE), EFI_SUCCESS);
    // Help requests need a help command.
    if (!ShellCommandIsKnown(u"help")) {
      ASSERT_EQ(ShellCommandRegister(u"help", Help, nullptr, 0, u"", FALSE, nullptr, 0),
                EFI_SUCCESS);
    }
  }
  static SHELL_STATUS EFIAPI Help(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return SHELL_SUCCESS; }

  std::u16string Expand(const std::u16string &Line) {
    // The size is in bytes, two per character with the terminator counted, so "dirt" takes 10.
    // Copy goes in by address and is read again afterwards, because the line can grow, as when "ls
    // -?" becomes "help ls -?".
    auto *Copy = static_cast<CHAR16 *>(AllocatePoolCopy((Line.size() + 1) * 2, Line.c_str()));
    // A fatal ASSERT cannot be used in a function that returns a value, so a failure is recorded
    // and the text is still compared.
    EXPECT_EQ(ShellExpandCommandLine(&Copy), EFI_SUCCESS) << Narrow(Line);
    std::u16string Result = Text(Copy);
    FreePool(Copy);
    Harness().EndCommandLine();
    return Result;
  }
};

struct ExpandCase {
  const char *Name;
  const char16_t *Line;
  const char16_t *Expected;
};

// Results are compared exactly, blanks included. In "echo %up% %Up%" the unknown name leaves
// nothing between two blanks and both stay, whereas the blank left at the end of "echo %nosuch%"
// is trimmed. One caret before a reference goes away with the expansion it stops, but two carets
// stay as written.
constexpr ExpandCase kExpandCases[] = {
    {"Variable", u"echo %a%", u"echo x"},
    {"EscapedReferenceKeptWithoutCaret", u"echo ^%a%", u"echo %a%"},
    // a's pass came first, so the reference that b's value brings is an unknown one by then.
    {"ValueHoldingAnEarlierReference", u"echo %b%", u"echo y"},
    {"NamesAreCaseSensitive", u"echo %up% %Up%", u"echo  UP"},
    {"UnknownVanishes", u"echo %nosuch%", u"echo"},
    {"NameMayNotStartWithADigit", u"echo %1x%", u"echo %1x%"},
    {"InsideQuotesKept", u"echo \"%nosuch%\" %gone%", u"echo \"%nosuch%\""},
    {"QuotesClosedBeforeStayOutside", u"echo \"q\" %gone%z", u"echo \"q\" z"},
    {"UnclosedQuoteProtectsNothing", u"echo \"%gone%", u"echo \""},
    {"PercentSignsAlone", u"echo 100% sure 5%", u"echo 100% sure 5%"},
    {"ACaretBeforeTheSignEscapesIt", u"echo ^^%a%", u"echo ^^%a%"},
    {"Blanks", u"  \techo   x \t ", u"echo   x"},
    {"Alias", u"dir a b", u"ls a b"},
    {"AliasOfAWholeWordOnly", u"dirt", u"dirt"},
    {"RegisteredCommandNotAliased", u"probe x", u"probe x"},
    {"AliasNotLookedUpAgain", u"long", u"dir -x"},
    {"HelpRequest", u"ls -?", u"help ls -?"},
    {"HelpRequestAnywhere", u"probe x -?y", u"help probe x -?y"},
    {"QuestionMarkInsideAWord", u"ls a?b", u"ls a?b"},
    {"QuotedHelpIsAWord", u"probe \"-?\"", u"probe \"-?\""},
};

TEST_F(ExpandTest, Table) {
  for (const ExpandCase &Case : kExpandCases) {
    EXPECT_EQ(Expand(Case.Line), Case.Expected) << Case.Name;
  }
}

// A substitution needs no closing percent sign and matches at the start of a longer word, so %ix
// becomes v1x.
TEST_F(ExpandTest, ScriptSubstitutionsApplyAnywhereAndCaretsProtectThem) {
  auto *Record = static_cast<SCRIPT_RECORD *>(AllocateZeroedPool(sizeof(SCRIPT_RECORD)));
  InitListHead(&Record->CommandList);
  InitListHead(&Record->SubstList);
  auto *Entry = static_cast<ALIAS_REGISTRATION *>(AllocateZeroedPool(sizeof(ALIAS_REGISTRATION)));
  // Six bytes are two characters and the terminator.
  Entry->Alias = static_cast<CHAR16 *>(AllocatePoolCopy(6, u"%i"));
  Entry->CommandString = static_cast<CHAR16 *>(AllocatePoolCopy(6, u"v1"));
  InsertNodeAtTail(&Record->SubstList, &Entry->Link);
  ASSERT_EQ(ShellCommandSwitchScript(Record), Record);
  EXPECT_EQ(Expand(u"echo %i %ix ^%i"), u"echo v1 v1x %i");
  EXPECT_EQ(ShellCommandSwitchScript(nullptr), nullptr);
  // With no script current, %i is plain text again, and a single percent sign does not make a
  // variable reference.
  EXPECT_EQ(Expand(u"echo %i"), u"echo %i");
}

// Words is checked even when Status is an error, since words found before the fault are still
// returned.
struct SplitCase {
  const char *Name;
  const char16_t *Line;
  bool StripQuotes;
  EFI_STATUS Status;
  std::vector<std::u16string> Words;
};

TEST_F(ExpandTest, SplittingTable) {
  const SplitCase Cases[] = {
      {"Plain", u"a b  c", true, EFI_SUCCESS, {u"a", u"b", u"c"}},
      {"CaretBlank", u"a^ b", true, EFI_SUCCESS, {u"a b"}},
      {"QuotedStripped", u"\"a b\" \"c\"d", true, EFI_SUCCESS, {u"a b", u"cd"}},
      {"QuotedKept", u"\"a b\" \"c\"d", false, EFI_SUCCESS, {u"\"a b\"", u"\"c\"d"}},
      {"TwoCaretsGiveOne", u"a^^b", true, EFI_SUCCESS, {u"a^b"}},
      {"EscapedQuoteStays", u"a^\"b", true, EFI_SUCCESS, {u"a\"b"}},
      {"EscapedQuoteInsideQuotes", u"\"a^\" b\"", true, EFI_SUCCESS, {u"a\" b"}},
      {"TrailingBlanks", u"  a   ", true, EFI_SUCCESS, {u"a"}},
      {"Empty", u"", true, EFI_SUCCESS, {}},
      {"UnclosedQuoteKeepsWordsBefore", u"a b \"c d", true, EFI_INVALID_PARAMETER, {u"a", u"b"}},
      {"UnclosedQuoteFirst", u"\"a", true, EFI_INVALID_PARAMETER, {}},
  };
  for (const SplitCase &Case : Cases) {
    CHAR16 **Argv = nullptr;
    // A count that no row expects, so a split that left it unwritten would not pass for an empty
    // result.
    UINTN Argc = 99;
    EXPECT_EQ(ShellSplitArguments(Case.Line, Case.StripQuotes, &Argv, &Argc), Case.Status)
        << Case.Name;
    std::vector<std::u16string> Words;
    for (UINTN Index = 0; Index < Argc; Index++) {
      Words.push_back(Argv[Index]);
    }
    EXPECT_EQ(Words, Case.Words) << Case.Name;
    if (Case.Words.empty()) {
      EXPECT_EQ(Argv, nullptr) << Case.Name;
    }
    // Runs for failed splits too: "a b \"c d" reports an error yet returns two words to free.
    ShellFreeArguments(Argv, Argc);
  }
}

// The size passed is in bytes: 8 here, room for three characters and the terminator.
TEST_F(ExpandTest, NextArgumentStopsAtItsBufferAndMovesTheWalker) {
  const CHAR16 *Line = u"abcdef ghi \"jk";
  const CHAR16 *Walker = Line;
  CHAR16 Word[4];
  ASSERT_EQ(ShellNextArgument(&Walker, Word, sizeof(Word), TRUE), EFI_SUCCESS);
  EXPECT_EQ(Text(Word), u"abc");
  // The word is cut to "abc", but the walker passes all six of its characters, so the next call
  // starts at "ghi" and not at "def".
  EXPECT_EQ(Walker, Line + 6);
  ASSERT_EQ(ShellNextArgument(&Walker, Word, sizeof(Word), TRUE), EFI_SUCCESS);
  EXPECT_EQ(Text(Word), u"ghi");
  // An unclosed quote and a line of blanks give different errors, but both set the walker to null.
  EXPECT_EQ(ShellNextArgument(&Walker, Word, sizeof(Word), TRUE), EFI_NOT_FOUND);
  EXPECT_EQ(Walker, nullptr);
  const CHAR16 *Blank = u"   ";
  EXPECT_EQ(ShellNextArgument(&Blank, Word, sizeof(Word), TRUE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Blank, nullptr);
}

TEST_F(ExpandTest, Scanners) {
  const CHAR16 *Text = u"a^|b|c";
  EXPECT_EQ(FindFirstOf(Text, u"|", u'^'), Text + 4);
  // Without a match FindFirstOf returns the terminator, index 6 here, and not null. The bar at
  // index 2 is skipped above because a caret precedes it.
  EXPECT_EQ(FindFirstOf(Text, u"z", u'^'), Text + 6);
  EXPECT_EQ(FindUnescaped(Text, u"|"), Text + 4);
  // A match on the first character has no character before it to check for a caret.
  EXPECT_EQ(FindUnescaped(u"|x", u"|") != nullptr, true);
  EXPECT_EQ(FindUnescaped(nullptr, u"|"), nullptr);
}

}  // namespace
}  // namespace kest::shell::test
