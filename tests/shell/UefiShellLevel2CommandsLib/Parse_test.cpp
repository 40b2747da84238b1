// parse over files of standard-format output: ls's own records read back, columns, instances,
// command instances, carets, empty lines and piped input.
#include <gtest/gtest.h>

#include <string>

#include "shell/core/FileObjects.h"
#include "shell/core/ShellInfo.h"
#include "tests/shell/UefiShellLevel2CommandsLib/Level2Fixture.h"

namespace kest::shell::test {
namespace {

class ParseTest : public Level2Test {};

TEST_F(ParseTest, ReadsBackWhatLsWrote) {
  MakeFile("a.txt", "1", 0);
  MakeFile("b.txt", "22", 0);
  MakeFile("c.txt", "333", 0);
  ASSERT_EQ(Run(u"ls -sfo"), SHELL_SUCCESS);
  std::u16string Records = TakeOutput();
  // As a redirection writes it: UCS-2 with its byte-order mark.
  std::u16string File = u"\uFEFF" + Records;
  WriteHostFile(Harness.HostPath("list.txt"),
                std::string((const char *)File.data(), File.size() * 2));

  EXPECT_EQ(Run(u"parse list.txt FileInfo 2"), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), u"FS0:\\a.txt\r\nFS0:\\b.txt\r\nFS0:\\c.txt\r\n");
  EXPECT_EQ(Run(u"parse list.txt FileInfo 3 -i 3"), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), u"3\r\n");
  EXPECT_EQ(Run(u"parse list.txt ShellCommand 2"), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), u"");
  EXPECT_EQ(Run(u"parse list.txt VolumeInfo 4"), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), u"FALSE\r\n");
}

TEST_F(ParseTest, ColumnsInstancesAndCommands) {
  WriteHostFile(Harness.HostPath("out.txt"),
                "ShellCommand,\"one\"\r\n"
                "Rec,\"a\",\"b\"\r\n"
                "Rec,\"c^\"d\",\"e^^f\"\r\n"
                "ShellCommand,\"two\"\r\n"
                "Rec,\"second\",\"x\"\r\n"
                "Other,\"o\"\r\n"
                "ShellCommand,\"three\"\r\n"
                "Rec,\"third\",\"y\"\r\n"
                "\r\n"
                "Rec,\"after an empty line\",\"z\"\r\n");
  const struct {
    const char16_t *Line;
    SHELL_STATUS Status;
    const char16_t *Output;
  } Cases[] = {
      {u"parse out.txt Rec 1", SHELL_SUCCESS, u"Rec\r\nRec\r\n"},
      {u"parse out.txt Rec 2", SHELL_SUCCESS, u"a\r\nc\"d\r\n"},
      {u"parse out.txt Rec 3 -i 2", SHELL_SUCCESS, u"e^f\r\n"},
      {u"parse out.txt Rec 3 -i 3", SHELL_SUCCESS, u""},
      // One past the last column is an error; two past is not there.
      {u"parse out.txt Rec 4", SHELL_INVALID_PARAMETER,
       u"parse: Missing argument for flag - 'Column Index'\r\nparse: Missing argument for flag - 'Column Index'\r\n"},
      {u"parse out.txt Rec 5", SHELL_SUCCESS, u""},
      // The search starts after the -s'th command and ends at the next one.
      {u"parse out.txt Rec 2 -s 2", SHELL_SUCCESS, u"second\r\n"},
      {u"parse out.txt Other 2 -s 2", SHELL_SUCCESS, u"o\r\n"},
      {u"parse out.txt Rec 2 -s 3", SHELL_SUCCESS, u"third\r\n"},
      {u"parse out.txt Rec 2 -s 4", SHELL_SUCCESS, u""},
      {u"parse out.txt Missing 2", SHELL_SUCCESS, u""},
      {u"parse out.txt Rec", SHELL_INVALID_PARAMETER, u"parse: Too few arguments.\r\n"},
      {u"parse out.txt Rec 2 3", SHELL_INVALID_PARAMETER, u"parse: Too many arguments.\r\n"},
      {u"parse none.txt Rec 2", SHELL_NOT_FOUND, u"parse: Cannot open file - 'none.txt'\r\n"},
      {u"parse fs0:\\ Rec 2", SHELL_NOT_FOUND, u"parse: 'fs0:\\' is not a file.\r\n"},
      {u"parse out.txt Rec 2 -z", SHELL_INVALID_PARAMETER, u"parse: Unknown flag - '-z'\r\n"},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(Run(Case.Line), Case.Status) << Narrow(Case.Line);
    EXPECT_EQ(TakeOutput(), Case.Output) << Narrow(Case.Line);
  }
}

TEST_F(ParseTest, PipedInputTakesTwoArguments) {
  EFI_FILE_PROTOCOL *Input = MemoryFileCreate(TRUE);
  // The memory file starts with its own byte-order mark.
  std::u16string Text = u"ShellCommand,\"x\"\r\nRec,\"piped\"\r\n";
  UINTN Size = Text.size() * 2;
  ASSERT_EQ(Input->Write(Input, &Size, Text.data()), EFI_SUCCESS);
  ASSERT_EQ(Input->SetPosition(Input, 0), EFI_SUCCESS);
  // ">i" is the shell's own standard input, which the dispatcher points at the pipe.
  SHELL_FILE_HANDLE Saved = ShellInfoObject.NewShellParametersProtocol->StdIn;
  ShellInfoObject.NewShellParametersProtocol->StdIn = Input;
  Parameters.StdIn = Input;
  EXPECT_EQ(Run(u"parse Rec 2"), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), u"piped\r\n");
  ASSERT_EQ(Input->SetPosition(Input, 0), EFI_SUCCESS);
  EXPECT_EQ(Run(u"parse file Rec 2"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(TakeOutput(), u"parse: Too many arguments.\r\n");
  Parameters.StdIn = &FileInterfaceNulFile;
  ShellInfoObject.NewShellParametersProtocol->StdIn = Saved;
  (VOID) Input->Close(Input);
}

}  // namespace
}  // namespace kest::shell::test
