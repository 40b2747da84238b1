// The debug1 library's package: found under its GUID with a help page per command whose title
// line names the command, and gone again at the end.
#include <gtest/gtest.h>

#include <string>

#include "shell/UefiShellDebug1CommandsLib/UefiShellDebug1CommandsLib.h"
#include "shell/lib/ShellCommandLib.h"
#include "support/uefi/HiiPackageList.h"
#include "support/uefi/HiiStringById.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/shell/ShellHarness.h"

namespace kest::shell::test {
namespace {

// Follows one load of the library from constructor to destructor on a bare harness. It finds the
// package list by GUID, reads each help page through the library's handle, then looks up the
// registered commands and checks that they point back to the same pages and handle. The destructor
// is called by hand at the end, so the test can see the handle and the list disappear while the
// harness still runs.
TEST(Debug1Registration, PublishesItsHelpPagesUnderItsGuid) {
  ShellHarness Harness{0};
  ASSERT_EQ(ShellDebug1CommandsLibConstructor(Harness.Image(), gST), EFI_SUCCESS);
  EFI_HII_HANDLE *Lists = HiiGetAllHandles(&gShellDebug1HiiGuid);
  ASSERT_NE(Lists, nullptr);
  // The array ends with a null handle, so these two checks together mean that exactly one list is
  // published under the GUID, and that it is the one the library keeps in its global.
  EXPECT_EQ(Lists[0], gShellDebug1HiiHandle);
  EXPECT_EQ(Lists[1], nullptr);
  FreePool(Lists);
  EXPECT_EQ(std::u16string(Debug1ManFileName()), u"Debug1Commands");

  const struct {
    EFI_STRING_ID Id;
    const char16_t *Title;
  } Pages[] = {
      {781, u".TH comp 0 \"Compare 2 files\"\r\n"},
      {782, u".TH setsize 0 \"Set file size\"\r\n"},
      {783, u".TH mode 0 \"Shows or changes ConOut mode.\"\r\n"},
      {784, u".TH memmap 0 \"Displays the memory map.\"\r\n"},
      {785, u".TH eficompress 0 \"compresses a file.\"\r\n"},
      {786, u".TH efidecompress 0 \"Decompresses a file.\"\r\n"},
      {787, u".TH dmem 0 \"Displays memory.\"\r\n"},
      {788, u".TH mm 0 \"Displays or modifies address space memory.\"\r\n"},
      {789, u".TH loadpcirom 0 \"Loads a PCI option ROM file.\"\r\n"},
      {790, u".TH setvar 0 \"Displays or modifies a UEFI variable.\"\r\n"},
      {791, u".TH sermode 0 \"configure serial port\"\r\n"},
      {792, u".TH pci 0 \"Displays PCI device information.\"\r\n"},
      {793, u".TH smbiosview 0 \"Displays SMBIOS information.\"\r\n"},
      {794, u".TH dmpstore 0 \"Manages all UEFI variables.\"\r\n"},
      {795, u".TH dblk 0 \"Displays one or more blocks from a block device.\"\r\n"},
      {796, u".TH edit 0 \"Provides a full screen text editor for ASCII or UCS-2 files.\"\r\n"},
      {797,
       u".TH hexedit 0 \"Provides a full screen hex editor for files, block devices, or memory.\"\r\n"},
  };
  for (const auto &Page : Pages) {
    CHAR16 *Text = HiiGetStringById(gShellDebug1HiiHandle, Page.Id);
    ASSERT_NE(Text, nullptr) << Page.Id;
    std::u16string Title = Page.Title;
    // Only the start of the page is compared. A page shorter than the title gives a shorter
    // substring and fails the check without reading past its end.
    EXPECT_EQ(std::u16string(Text).substr(0, Title.size()), Title) << Page.Id;
    EXPECT_NE(std::u16string(Text).find(u".SH SYNOPSIS\r\n"), std::u16string::npos) << Page.Id;
    // Each lookup returns a string of its own from the pool, which the caller has to free.
    FreePool(Text);
  }

  // The commands of the table with the library's profile and help pages, and dmem as "mem".
  const struct {
    const char16_t *Name;
    EFI_STRING_ID Help;
  } Commands[] = {
      {u"setsize", 782},     {u"comp", 781},          {u"mode", 783},    {u"memmap", 784},
      {u"eficompress", 785}, {u"efidecompress", 786}, {u"dmem", 787},    {u"loadpcirom", 789},
      {u"mm", 788},          {u"setvar", 790},        {u"sermode", 791}, {u"pci", 792},
      {u"smbiosview", 793},  {u"dmpstore", 794},      {u"dblk", 795},    {u"edit", 796}};
  for (const auto &Command : Commands) {
    COMMAND_REGISTRATION *Found = ShellCommandFindRegistration(Command.Name);
    ASSERT_NE(Found, nullptr) << Narrow(Command.Name);
    EXPECT_EQ(Found->ManFormatHelp, Command.Help) << Narrow(Command.Name);
    EXPECT_EQ(Found->HiiHandle, gShellDebug1HiiHandle) << Narrow(Command.Name);
    // The flag marks a command whose exit status may change the shell's lasterror variable.
    EXPECT_TRUE(Found->LastError) << Narrow(Command.Name);
  }
  EXPECT_TRUE(ShellCommandIsAlias(u"mem"));

  ShellDebug1CommandsLibDestructor(Harness.Image(), gST);
  EXPECT_EQ(gShellDebug1HiiHandle, nullptr);
  // With no list left under the GUID the lookup gives null rather than an empty array, so there is
  // nothing to free here.
  EXPECT_EQ(HiiGetAllHandles(&gShellDebug1HiiGuid), nullptr);
}

}  // namespace
}  // namespace kest::shell::test
