// The shell library over the shell's own protocol with a host directory as FS0:: opening,
// creating, listing and deleting by shell paths, and printing into redirected UCS-2 and 8-bit
// files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Protocol/SimpleFileSystem.h"
#include "host/console/Consoles.h"
#include "shell/core/FileObjects.h"
#include "shell/lib/ShellLib.h"
#include "shell/lib/ShellPath.h"
#include "shell/lib/ShellPrint.h"
#include "support/uefi/MemoryAllocation.h"
#include "tests/shell/ShellHarness.h"

namespace {

using kest::shell::test::ReadHostFile;
using kest::shell::test::ShellHarness;
using kest::shell::test::WriteHostFile;

// UEFI accepts create mode only together with read and write, so the three bits go together.
constexpr UINT64 kReadWriteCreate = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;

// Binds the library to a real shell from the harness, not to a fake. The tests redirect output by
// changing StdOut in Parameters and check results directly in the host directory.
class ShellLibOverShellTest : public testing::Test {
 protected:
  ShellLibOverShellTest() {
    EXPECT_EQ(kest::console::InstallConsole(Harness.Host(), Console.Output(), Console.Input(),
                                            &ConsoleHandle),
              EFI_SUCCESS);
    // Output goes to the console until a test puts a file here.
    Parameters.StdOut = &FileInterfaceStdOut;
    EFI_HANDLE Image = Harness.Image();
    // Must come before the library's start below, which looks for the parameters on this image
    // handle.
    EXPECT_EQ(Harness.Host().Handles.InstallProtocolInterface(
                  &Image, &gEfiShellParametersProtocolGuid, EFI_NATIVE_INTERFACE, &Parameters),
              EFI_SUCCESS);
    ShellLibConstructor();
    EXPECT_EQ(ShellLibraryInit(), EFI_SUCCESS);
  }
  // A destructor's body runs before the members are destroyed, so the harness and the parameters
  // still exist while the library lets go of them.
  ~ShellLibOverShellTest() override { (VOID) ShellLibraryRelease(Harness.Image()); }

  // Has to be declared before Console, which is built from its host. Members are destroyed in
  // reverse, so the harness also outlives the console.
  ShellHarness Harness;
  kest::console::ScriptedConsole Console{Harness.Host()};
  EFI_HANDLE ConsoleHandle = nullptr;
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters = {};
};

TEST_F(ShellLibOverShellTest, CreatesTheImmediateParentOnlyAndDeletesByName) {
  SHELL_FILE_HANDLE Handle = nullptr;
  // The directory a does not exist yet and is created on the way to the file.
  ASSERT_EQ(ShellFileOpenByName(u"fs0:\\a\\b.txt", &Handle, kReadWriteCreate, 0), EFI_SUCCESS);
  // Counts bytes without the terminator, so the host file holds exactly the four characters.
  UINTN Size = 4;
  ASSERT_EQ(ShellFileWrite(Handle, &Size, (VOID *)"hey!"), EFI_SUCCESS);
  ASSERT_EQ(ShellFileClose(&Handle), EFI_SUCCESS);
  EXPECT_TRUE(std::filesystem::is_directory(Harness.HostPath("a")));
  EXPECT_EQ(ReadHostFile(Harness.HostPath("a/b.txt")), "hey!");

  // Two levels are missing. Only x\y is tried as a parent, which fails because x is not there, and
  // nothing is left behind on the host.
  EXPECT_TRUE(EFI_ERROR(ShellFileOpenByName(u"fs0:\\x\\y\\z", &Handle, kReadWriteCreate, 0)));
  EXPECT_FALSE(std::filesystem::exists(Harness.HostPath("x")));

  EXPECT_EQ(ShellPathIsDirectory(u"fs0:\\a"), EFI_SUCCESS);
  EXPECT_EQ(ShellPathIsDirectory(u"FS0:"), EFI_SUCCESS);
  EXPECT_EQ(ShellPathIsFile(u"fs0:\\a\\b.txt"), EFI_SUCCESS);

  EFI_SHELL_FILE_INFO *List = nullptr;
  ASSERT_EQ(ShellFileListOpen(u"fs0:\\a\\*.txt", EFI_FILE_MODE_READ, &List), EFI_SUCCESS);
  ASSERT_NE(List, nullptr);
  // List is the head, so the first file is the node behind it. When that node links back to the
  // head, it was the only match.
  auto *First = (EFI_SHELL_FILE_INFO *)List->Link.ForwardLink;
  EXPECT_EQ(std::u16string(First->FileName), u"b.txt");
  EXPECT_EQ(First->Link.ForwardLink, &List->Link);
  ASSERT_EQ(ShellFileListFree(&List), EFI_SUCCESS);
  // List was freed just before and is null again, so this call starts a new list; with no match it
  // stays null.
  EXPECT_EQ(ShellFileListOpen(u"fs0:\\a\\*.none", EFI_FILE_MODE_READ, &List), EFI_NOT_FOUND);
  EXPECT_EQ(List, nullptr);

  ASSERT_EQ(ShellFileDeleteIfPresent(u"fs0:\\a\\b.txt"), EFI_SUCCESS);
  EXPECT_FALSE(std::filesystem::exists(Harness.HostPath("a/b.txt")));
  EXPECT_EQ(ShellFileIsPresent(u"fs0:\\a\\b.txt"), EFI_NOT_FOUND);
  Harness.EndCommandLine();
}

TEST_F(ShellLibOverShellTest, PathsResolveAgainstTheCurrentDirectoryAndThePathVariable) {
  // The dir and .. parts cancel each other in the text, so no directory of that name has to exist.
  // The mapping of the current directory is put in front, and the caller frees the result.
  CHAR16 *Full = ShellFullPath(u"dir\\..\\x.txt");
  ASSERT_NE(Full, nullptr);
  EXPECT_EQ(std::u16string(Full), u"FS0:\\x.txt");
  FreePool(Full);

  WriteHostFile(Harness.HostPath("startup.nsh"), "echo\r\n");
  WriteHostFile(Harness.HostPath("startup.efi"), "MZ");
  // Both files fit the bare name and the script is found first. The extension comes back in
  // capitals although the file on disk has it in lower case, so it is taken from the search list
  // and not from the directory.
  CHAR16 *Found = ShellFileFindWithExtensions(u"startup");
  ASSERT_NE(Found, nullptr);
  EXPECT_EQ(std::u16string(Found), u"startup.NSH");
  FreePool(Found);
  Harness.EndCommandLine();
}

TEST_F(ShellLibOverShellTest, PrintsIntoRedirectedUcs2AndEightBitFiles) {
  SHELL_FILE_HANDLE Wide = nullptr;
  ASSERT_EQ(ShellFileOpenByName(u"fs0:\\wide.txt", &Wide, kReadWriteCreate, 0), EFI_SUCCESS);
  // The print below looks up StdOut when it runs, so changing the field is enough to redirect it.
  Parameters.StdOut = Wide;
  // The -1 pair leaves the cursor position alone. %H and %N change only the display attribute and
  // put nothing in the file, while ^% keeps the percent sign and the N after it as plain text,
  // caret included.
  ASSERT_EQ(ShellPrintFormatted(-1, -1, u"%Hab%N 100^%N %d\r\n", 7), EFI_SUCCESS);
  ASSERT_EQ(ShellFileClose(&Wide), EFI_SUCCESS);
  std::u16string Expected = u"ab 100^%N 7\r\n";
  // Compares raw bytes: 13 characters of two bytes make 26, with no byte order mark in front.
  EXPECT_EQ(ReadHostFile(Harness.HostPath("wide.txt")),
            std::string((const char *)Expected.data(), Expected.size() * sizeof(CHAR16)));

  SHELL_FILE_HANDLE Inner = nullptr;
  ASSERT_EQ(ShellFileOpenByName(u"fs0:\\narrow.txt", &Inner, kReadWriteCreate, 0), EFI_SUCCESS);
  // The wrapper turns the same text into one byte per character, so this file ends up with 13
  // bytes instead of 26.
  EFI_FILE_PROTOCOL *Narrow = AsciiFileWrap((EFI_FILE_PROTOCOL *)Inner);
  ASSERT_NE(Narrow, nullptr);
  Parameters.StdOut = Narrow;
  ASSERT_EQ(ShellPrintFormatted(-1, -1, u"%Hab%N 100^%N %d\r\n", 7), EFI_SUCCESS);
  // Closes through the wrapper; the inner handle gets no close of its own.
  ASSERT_EQ(ShellFileClose((SHELL_FILE_HANDLE *)&Narrow), EFI_SUCCESS);
  EXPECT_EQ(ReadHostFile(Harness.HostPath("narrow.txt")), "ab 100^%N 7\r\n");

  // The console got nothing of it.
  EXPECT_EQ(Console.Row(0).find_first_not_of(u' '), std::u16string::npos);
  Harness.EndCommandLine();
}

TEST_F(ShellLibOverShellTest, LinesAreReadThroughTheShellFromBothEncodings) {
  // The literal is split because a following "a" would count as another hex digit of \xFE. The
  // length is given since the text contains zero bytes: 2 for the mark and 5 * 2 for the
  // characters make 12.
  WriteHostFile(Harness.HostPath("u.txt"), std::string("\xFF\xFE"
                                                       "a\0b\0\r\0\n\0c\0",
                                                       12));
  WriteHostFile(Harness.HostPath("a.txt"), "ab\r\n\r\nc");
  for (const char16_t *Name : {u"fs0:\\u.txt", u"fs0:\\a.txt"}) {
    SHELL_FILE_HANDLE Handle = nullptr;
    ASSERT_EQ(ShellFileOpenByName(Name, &Handle, EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
    std::vector<std::u16string> Lines;
    BOOLEAN Ascii = FALSE;
    // The limit of ten keeps the test from looping forever if the end is not detected.
    while (!ShellFileAtEnd(Handle) && Lines.size() < 10) {
      // Each line is a new pool allocation without its line ending, and the caller frees it. The
      // same call reports the encoding through Ascii.
      CHAR16 *Line = ShellFileReadLineAlloc(Handle, &Ascii);
      ASSERT_NE(Line, nullptr);
      Lines.push_back(Line);
      FreePool(Line);
    }
    // At the end of the file there is no further line, which null tells apart from an empty one.
    EXPECT_EQ(ShellFileReadLineAlloc(Handle, &Ascii), nullptr);
    // Index 5 is the first character after fs0:\, so it is u or a.
    if (Name[5] == u'u') {
      EXPECT_EQ(Lines, (std::vector<std::u16string>{u"ab", u"c"}));
      EXPECT_FALSE(Ascii);
    } else {
      // The empty line between the two line endings is kept, and the last line counts although no
      // line ending follows it.
      EXPECT_EQ(Lines, (std::vector<std::u16string>{u"ab", u"", u"c"}));
      EXPECT_TRUE(Ascii);
    }
    ASSERT_EQ(ShellFileClose(&Handle), EFI_SUCCESS);
  }
  Harness.EndCommandLine();
}

}  // namespace
