// Redirection: every token to files (UCS-2 and 8-bit, with and without append) and variables,
// input read back, the conflicts and refusals, and the undo.
#include "shell/core/Redirection.h"

#include "shell/core/Environment.h"
#include "shell/core/FileObjects.h"
#include "shell/core/ShellInfo.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/shell/core/ShellRunFixture.h"

namespace kest::shell::test {
namespace {

using RedirectionTest = ShellRun;

// One row is a command, the token put after it and what the file should hold. Unicode picks the
// expected encoding, and Append decides whether a second run adds to the file or replaces it.
struct FileTokenCase {
  const char16_t *Command;  // writes "hi" and a line end to the stream the token takes
  const char16_t *Token;
  bool Unicode;
  bool Append;
};

constexpr FileTokenCase kFileTokens[] = {
    {u"probe hi", u">", true, false},    {u"probe hi", u"1>", true, false},
    {u"probe hi", u">a", false, false},  {u"probe hi", u"1>a", false, false},
    {u"probe hi", u">>", true, true},    {u"probe hi", u"1>>", true, true},
    {u"probe hi", u">>a", false, true},  {u"probe hi", u"1>>a", false, true},
    {u"errout hi", u"2>", true, false},  {u"errout hi", u"2>a", false, false},
    {u"errout hi", u"2>>", true, true},  {u"conout hi", u">", true, false},
    {u"conout hi", u">>a", false, true},
};

TEST_F(RedirectionTest, EveryFileTokenWritesItsEncodingAndAppendsOrStartsAgain) {
  int Index = 0;
  for (const FileTokenCase &Case : kFileTokens) {
    // Each row gets a file of its own, out0.txt, out1.txt and so on. Sharing one would let an
    // append row find text from an earlier row, possibly in the other encoding, which is refused.
    std::string Name = "out" + std::to_string(Index++) + ".txt";
    std::u16string Line = std::u16string(Case.Command) + u" " + Case.Token + u" " + Wide(Name);
    ASSERT_EQ(Run(Line), EFI_SUCCESS) << Narrow(Line);
    // The second run is what tells the tokens apart, since after one run a replaced file and an
    // appended one look the same. For ">>" the UCS-2 file must then hold both lines behind a
    // single mark.
    ASSERT_EQ(Run(Line), EFI_SUCCESS) << Narrow(Line);
    std::string Once = Case.Unicode ? Ucs2File(u"hi\r\n") : "hi\r\n";
    std::string Twice = Case.Unicode ? Ucs2File(u"hi\r\nhi\r\n") : "hi\r\nhi\r\n";
    EXPECT_EQ(File(Name), Case.Append ? Twice : Once) << Narrow(Line);
    // Nothing may reach the console as well: the text goes to the file instead of being copied
    // there.
    EXPECT_EQ(Output(), u"") << Narrow(Line);
  }
  // The consoles and handles are back: the next line prints to standard output again.
  ASSERT_EQ(Run(u"probe back"), EFI_SUCCESS);
  EXPECT_EQ(Output(), u"back\r\n");
}

struct VariableTokenCase {
  const char16_t *Command;
  const char16_t *Token;
  bool Append;
};

constexpr VariableTokenCase kVariableTokens[] = {
    {u"probe hi", u">v", false},  {u"probe hi", u"1>v", false},  {u"probe hi", u">>v", true},
    {u"probe hi", u"1>>v", true}, {u"errout hi", u"2>v", false}, {u"errout hi", u"2>>v", true},
};

TEST_F(RedirectionTest, VariableTokensWriteTheValueWithoutItsLastLineEnd) {
  int Index = 0;
  for (const VariableTokenCase &Case : kVariableTokens) {
    std::u16string Name = u"rv" + Wide(std::to_string(Index++));
    std::u16string Line = std::u16string(Case.Command) + u" " + Case.Token + u" " + Name;
    ASSERT_EQ(Run(Line), EFI_SUCCESS) << Narrow(Line);
    ASSERT_EQ(Run(Line), EFI_SUCCESS) << Narrow(Line);
    // Each run writes "hi" and a line end. The end is dropped on every write, not just when the
    // value is read, so two appends give "hihi" with no break in the middle.
    EXPECT_EQ(Variable(Name), Case.Append ? u"hihi" : u"hi") << Narrow(Line);
    // The cache answers what storage holds.
    EXPECT_EQ(Text(Harness().Shell()->GetEnv(Name.c_str())), Case.Append ? u"hihi" : u"hi");
  }
  // A name in percent signs (escaped, so that expansion leaves it) names the variable.
  ASSERT_EQ(Run(u"probe pc >v ^%rvp^%"), EFI_SUCCESS);
  EXPECT_EQ(Variable(u"rvp"), u"pc");
}

TEST_F(RedirectionTest, InputFromUnicodeAndAsciiFiles) {
  // A file that is already UCS-2 reaches the command byte for byte, mark included.
  Write("in16.txt", Ucs2File(u"wide\r\n"));
  ASSERT_EQ(Run(u"slurp < in16.txt"), EFI_SUCCESS);
  EXPECT_EQ(Log().Input, Ucs2File(u"wide\r\n"));

  Write("in8.txt", "narrow\r\n");
  ASSERT_EQ(Run(u"slurp <a in8.txt"), EFI_SUCCESS);
  // The 8-bit file reads as UCS-2 text, with the mark first.
  EXPECT_EQ(Log().Input.substr(0, 2), "\xFF\xFE");
  // The length 12 is needed because the text holds NULs: built from the pointer alone, the string
  // would stop after "n". Six letters, each followed by a zero byte, are "narrow" in little-endian
  // UCS-2.
  EXPECT_NE(Log().Input.find(std::string("n\0a\0r\0r\0o\0w\0", 12)), std::string::npos);
  // Once the line is done, standard input is the NUL file object and no longer the input file.
  EXPECT_EQ(ShellInfoObject.NewShellParametersProtocol->StdIn, &FileInterfaceNulFile);
}

TEST_F(RedirectionTest, InputFromAVariableReadsItsValue) {
  ASSERT_EQ(ShellEnvSetInternal(u"src", u"value", TRUE), EFI_SUCCESS);
  ASSERT_EQ(Run(u"slurp <v src"), EFI_SUCCESS);
  // The variable's value arrives with the mark in front but without an added line end.
  EXPECT_EQ(Log().Input, Ucs2File(u"value"));
  EXPECT_EQ(ShellInfoObject.NewShellParametersProtocol->StdIn, &FileInterfaceNulFile);
}

struct RefusedCase {
  const char *Name;
  const char16_t *Line;
  EFI_STATUS Status;
  const char16_t *Message;
};

TEST_F(RedirectionTest, ConflictsAndRefusalsRunNothing) {
  Write("ascii.txt", "8-bit\r\n");
  Write("wide.txt", Ucs2File(u"wide\r\n"));
  std::filesystem::create_directory(Harness().HostPath("emptydir"));
  // FALSE makes this variable non-volatile, which is what the NonVolatileVariable row needs; the
  // input variable in the test above is set with TRUE. Redirection may write volatile variables
  // only.
  ASSERT_EQ(ShellEnvSetInternal(u"kept", u"stored", FALSE), EFI_SUCCESS);
  // The status and message depend on what clashes. "> f1 > f2" repeats one token and is redundant,
  // while "> f1 >> f2" uses two different tokens for one stream and is an invalid parameter. "f1"
  // and "F1" count as one file, so names are compared without regard to case. The "connect -r" row
  // is refused although the command is probe, so the words on the line decide it.
  const RefusedCase Cases[] = {
      {"SameTokenTwice", u"probe a > f1 > f2", EFI_NOT_FOUND,
       u"Redundant redirection specified.\r\n"},
      {"TwoOutputFiles", u"probe a > f1 >> f2", EFI_INVALID_PARAMETER,
       u"Unable to redirect file.\r\n"},
      {"OneFileForTwoStreams", u"probe a > f1 2> F1", EFI_INVALID_PARAMETER,
       u"Unable to redirect file.\r\n"},
      {"FileAndVariableForOneStream", u"probe a > f1 >v x", EFI_INVALID_PARAMETER,
       u"Unable to redirect file.\r\n"},
      {"UnicodeAppendToAnAsciiFile", u"probe a >> ascii.txt", EFI_INVALID_PARAMETER,
       u"Unable to redirect file.\r\n"},
      {"AsciiAppendToAUnicodeFile", u"probe a >>a wide.txt", EFI_INVALID_PARAMETER,
       u"Unable to redirect file.\r\n"},
      {"NonVolatileVariable", u"probe a >v kept", EFI_INVALID_PARAMETER,
       u"Unable to redirect file.\r\n"},
      {"ReadOnlyVariable", u"probe a >v lasterror", EFI_INVALID_PARAMETER,
       u"Unable to redirect file.\r\n"},
      {"MissingInputVariable", u"slurp <v nosuchvar", EFI_INVALID_PARAMETER,
       u"Unable to redirect file.\r\n"},
      // Only a repeated token is "redundant"; a file that cannot be opened is not.
      {"MissingInputFile", u"slurp < nosuch.txt", EFI_NOT_FOUND, u"Unable to redirect file.\r\n"},
      {"EmptyName", u"probe a > \"\"", EFI_INVALID_PARAMETER, u"Unable to redirect file.\r\n"},
      {"ConnectRecursive", u"probe connect -r > f1", EFI_INVALID_PARAMETER,
       u"Unable to redirect file.\r\n"},
      // A directory is no target: an empty one was deleted to make room for the file.
      {"EmptyDirectory", u"probe a > emptydir", EFI_ACCESS_DENIED, u"Unable to redirect file.\r\n"},
      {"EmptyDirectoryAppended", u"probe a >>a emptydir", EFI_ACCESS_DENIED,
       u"Unable to redirect file.\r\n"},
      {"DirectoryAsError", u"errout a 2> emptydir", EFI_ACCESS_DENIED,
       u"Unable to redirect file.\r\n"},
  };
  for (const RefusedCase &Case : Cases) {
    Log() = {};
    EXPECT_EQ(Run(Case.Line), Case.Status) << Case.Name;
    std::u16string Printed = Output();
    // Only the start is compared, because the report with the command's status follows the message
    // in the same output.
    EXPECT_EQ(Printed.substr(0, std::u16string(Case.Message).size()), Case.Message) << Case.Name;
    EXPECT_NE(Printed.find(u"Command Error Status"), std::u16string::npos) << Case.Name;
    // An empty log shows that the refusal came before the command was started, not after it had
    // run with the wrong streams.
    EXPECT_TRUE(Log().Words.empty()) << Case.Name;
  }
  // The mismatched appends must leave their targets as they were: no bytes in the other encoding,
  // no truncation.
  EXPECT_EQ(File("ascii.txt"), "8-bit\r\n");
  EXPECT_EQ(File("wide.txt"), Ucs2File(u"wide\r\n"));
  EXPECT_EQ(Variable(u"kept"), u"stored");
  EXPECT_TRUE(std::filesystem::is_directory(Harness().HostPath("emptydir")));
  // Refused lines also have to give the console back, or later output would go to a target that is
  // no longer wanted.
  EXPECT_EQ(gST->ConOut, Console().Output().Protocol());
}

TEST_F(RedirectionTest, WhatTheCommandSees) {
  struct SeenCase {
    const char16_t *Line;
    std::vector<std::u16string> Words;
    const char *File;
    std::string Content;
  };
  // A token counts only as a word of its own, outside quotes: ">a.txt" with no space is passed on
  // as an argument. The words from the token onward are kept from the command, so "b" after "> f"
  // disappears. A null File means that the row has no file to check.
  const SeenCase Cases[] = {
      {u"probe a > f b", {u"probe", u"a"}, "f", Ucs2File(u"a\r\n")},
      {u"probe \"x > y\"", {u"probe", u"x > y"}, nullptr, ""},
      {u"probe >a.txt", {u"probe", u">a.txt"}, nullptr, ""},
      {u"probe x > \"a b.txt\"", {u"probe", u"x"}, "a b.txt", Ucs2File(u"x\r\n")},
      {u"probe x >>v v1 1>>v v2", {u"probe", u"x", u">>v", u"v1"}, nullptr, ""},
      {u"probe n > NUL", {u"probe", u"n"}, nullptr, ""},
  };
  for (const SeenCase &Case : Cases) {
    Log() = {};
    ASSERT_EQ(Run(Case.Line), EFI_SUCCESS) << Narrow(Case.Line);
    ASSERT_EQ(Log().Words.size(), 1u) << Narrow(Case.Line);
    EXPECT_EQ(Log().Words[0], Case.Words) << Narrow(Case.Line);
    if (Case.File != nullptr) {
      EXPECT_EQ(File(Case.File), Case.Content) << Narrow(Case.Line);
    }
    Output();
  }
  // Here "1>>v v2" is taken as the redirection and the earlier ">>v v1" stays ordinary text, so
  // probe prints "x >>v v1" and that becomes the value of v2.
  EXPECT_EQ(Variable(u"v2"), u"x >>v v1");
  // NUL names the null device, so no file of that name may appear on the volume.
  EXPECT_FALSE(std::filesystem::exists(Harness().HostPath("NUL")));
}

TEST_F(RedirectionTest, ErrorAppendCreatesWithTheMarkThenAppendsAtTheEnd) {
  ASSERT_EQ(Run(u"errout one 2>> e.txt"), EFI_SUCCESS);
  EXPECT_EQ(File("e.txt"), Ucs2File(u"one\r\n"));
  // The file now exists, so this append has to go to its end without writing a second mark between
  // the two lines.
  ASSERT_EQ(Run(u"errout two 2>> e.txt"), EFI_SUCCESS);
  EXPECT_EQ(File("e.txt"), Ucs2File(u"one\r\ntwo\r\n"));
}

TEST_F(RedirectionTest, TargetNames) {
  struct NameCase {
    const char16_t *Text;
    bool Variable;
    const char16_t *Name;
  };
  const NameCase Cases[] = {
      {u"  file rest", false, u"file"}, {u"\"a b\" rest", false, u"a b"}, {u"   ", false, nullptr},
      {u"%var% x", true, u"var"},       {u"var x", true, u"var"},         {u"\"\"", false, nullptr},
  };
  for (const NameCase &Case : Cases) {
    // Both functions take a writable pointer, so every row works on its own copy of the literal.
    // Name is read while that copy is still alive.
    std::u16string Buffer = Case.Text;
    CHAR16 *Name = Case.Variable ? RedirectionVariableName(Buffer.data())
                                 : RedirectionTargetName(Buffer.data());
    // A blank name and an empty pair of quotes both give null, which is turned into "(null)"
    // because a string cannot be built from a null pointer.
    EXPECT_EQ(Name == nullptr ? std::u16string(u"(null)") : std::u16string(Name),
              Case.Name == nullptr ? u"(null)" : Case.Name)
        << Narrow(Case.Text);
  }
}

}  // namespace
}  // namespace kest::shell::test
