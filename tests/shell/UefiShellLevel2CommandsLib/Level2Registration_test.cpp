// The level-2 library's place in the shell: its package under its GUID with a help page per
// command, its commands with their handlers and last-error flags, its aliases, and the package
// gone again at the end.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "shell/UefiShellLevel2CommandsLib/UefiShellLevel2CommandsLib.h"
#include "shell/lib/ShellCommandLib.h"
#include "support/uefi/HiiPackageList.h"
#include "support/uefi/HiiStringById.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/shell/ShellHarness.h"

namespace kest::shell::test {
namespace {

// Walks the library through one whole life on a bare harness: register, inspect, unregister,
// inspect again. It calls the constructor and destructor itself rather than using the fixture, so
// that the state after unregistering can still be checked. The help pages are read through the
// library's HII handle, and the commands through the shell's global list.
TEST(Level2Registration, PackageCommandsAndAliases) {
  ShellHarness Harness{0};
  ASSERT_EQ(ShellLevel2CommandsLibConstructor(Harness.Image(), gST), EFI_SUCCESS);
  EFI_HII_HANDLE *Lists = HiiGetAllHandles(&gShellLevel2HiiGuid);
  ASSERT_NE(Lists, nullptr);
  // The returned array ends with a null handle, so a null second element proves that exactly one
  // package list carries this GUID.
  EXPECT_EQ(Lists[0], gShellLevel2HiiHandle);
  EXPECT_EQ(Lists[1], nullptr);
  FreePool(Lists);
  EXPECT_EQ(std::u16string(Level2ManFileName()), u"ShellCommands");

  // Each string id is paired with the opening line of its page, so a renumbered or reordered
  // string shows up as a wrong title.
  const struct {
    EFI_STRING_ID Id;
    const char16_t *Title;
  } Pages[] = {
      {135, u".TH attrib 0 \"Displays or modifies the attributes of files or directories.\"\r\n"},
      {136, u".TH cd 0 \"Displays or changes the current directory.\"\r\n"},
      {137, u".TH cp 0 \"Copies files or directories.\"\r\n"},
      {138, u".TH map 0 \"Displays or defines file system mappings\"\r\n"},
      {139, u".TH mkdir 0 \"Creates directories.\"\r\n"},
      {140, u".TH mv 0 \"Moves files.\"\r\n"},
      {141, u".TH parse 0 \"Parses standard format output files.\"\r\n"},
      {142, u".TH reset 0 \"Reset the system.\"\r\n"},
      {143, u".TH rm 0 \"Deletes one or more files or directories.\"\r\n"},
      {144, u".TH set 0 \"Displays or modifies UEFI Shell environment variables.\"\r\n"},
      {145, u".TH date 0 \"Displays and sets the current date for the system.\"\r\n"},
      {146, u".TH time 0 \"Displays or sets the time for the system.\"\r\n"},
      {147, u".TH timezone 0 \"Displays or sets time zone information.\"\r\n"},
      {148, u".TH ls 0 \"Lists the contents of a directory or file information.\"\r\n"},
      {149, u".TH load 0 \"Loads a UEFI driver into memory.\"\r\n"},
      {150, u".TH vol 0 \"Displays or modifies information about a disk volume.\"\r\n"},
  };
  for (const auto &Page : Pages) {
    CHAR16 *Text = HiiGetStringById(gShellLevel2HiiHandle, Page.Id);
    ASSERT_NE(Text, nullptr) << Page.Id;
    std::u16string Title = Page.Title;
    // substr stops at the end of a shorter text, so a truncated page fails the comparison instead
    // of reading past its end.
    EXPECT_EQ(std::u16string(Text).substr(0, Title.size()), Title) << Page.Id;
    // Sections may stand anywhere in the page; their order is not checked.
    for (const char16_t *Section : {u".SH NAME\r\n", u".SH SYNOPSIS\r\n", u".SH OPTIONS\r\n",
                                    u".SH DESCRIPTION\r\n", u".SH EXAMPLES\r\n"}) {
      EXPECT_NE(std::u16string(Text).find(Section), std::u16string::npos) << Page.Id;
    }
    FreePool(Text);
  }

  std::map<std::u16string, const COMMAND_REGISTRATION *> Commands;
  // The list is circular and its head carries no command, so the walk ends on coming back to the
  // head.
  for (LIST_LINK *Node = gShellCommandList.ForwardLink; Node != &gShellCommandList;
       Node = Node->ForwardLink) {
    // The cast relies on the link being the first member of COMMAND_REGISTRATION.
    auto *Command = (const COMMAND_REGISTRATION *)Node;
    Commands[Command->CommandString] = Command;
  }
  // Checked first because operator[] would insert a null pointer for a missing name, and the next
  // lines dereference it.
  ASSERT_EQ(Commands.count(u"ls"), 1u);
  EXPECT_EQ(Commands[u"ls"]->CommandHandler, CmdLs);
  // The same id as the ls page in the table above, which ties the command to its help text.
  EXPECT_EQ(Commands[u"ls"]->ManFormatHelp, 148);
  EXPECT_TRUE(Commands[u"ls"]->LastError);
  ASSERT_EQ(Commands.count(u"parse"), 1u);
  EXPECT_EQ(Commands[u"parse"]->CommandHandler, CmdParse);
  EXPECT_EQ(Commands[u"parse"]->ManFormatHelp, 141);
  EXPECT_TRUE(ShellCommandIsAlias(u"dir"));

  // The map holds borrowed pointers into the shell's list, so nothing reads it after this call.
  ShellLevel2CommandsLibDestructor(Harness.Image(), gST);
  EXPECT_EQ(gShellLevel2HiiHandle, nullptr);
  // A cleared handle alone would not show that the package list was removed, so the database is
  // asked by GUID too; it gives null when nothing matches.
  EXPECT_EQ(HiiGetAllHandles(&gShellLevel2HiiGuid), nullptr);
}

}  // namespace
}  // namespace kest::shell::test
