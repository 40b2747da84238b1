// Binding the shell library and its file operations: open by name with the immediate parent,
// NUL, attributes, file lists, presence and the end test.
#include "shell/lib/ShellLib.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Protocol/SimpleFileSystem.h"
#include "host/vm/Machine.h"
#include "shell/lib/ShellCommandLib.h"
#include "shell/lib/ShellOptionParse.h"
#include "shell/lib/ShellPath.h"
#include "shell/lib/ShellPrint.h"
#include "shell/lib/StrAppendGrow.h"
#include "support/uefi/MemoryAllocation.h"
#include "tests/shell/lib/FakeShell.h"

namespace {

using kest::test::ShellLibTest;

constexpr UINT64 kReadWriteCreate = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;
// Makes 0x21, which leaves the directory bit clear, so a name created with it becomes a plain
// file.
constexpr UINT64 kReadOnlyArchive = 0x01 | 0x20;

// A failed assertion stops at a breakpoint that the simulated processor counts, so zero means that
// none fired.
unsigned Breakpoints() { return kest::vm::TheMachine().Cpu.Breakpoints(); }

// Each test gets the same small tree in a fake shell: a file of four bytes, an empty one and one
// with a space in its name for the quoting cases.
class ShellFileTest : public ShellLibTest {
 protected:
  ShellFileTest() {
    Shell->AddDirectory(u"FS0:\\");
    Shell->AddDirectory(u"FS0:\\dir");
    Shell->AddFile(u"FS0:\\dir\\one.txt", {1, 2, 3, 4});
    Shell->AddFile(u"FS0:\\dir\\two.txt", {});
    Shell->AddFile(u"FS0:\\dir\\a b.txt", {});
  }

  std::vector<std::u16string> Names(EFI_SHELL_FILE_INFO *List) {
    std::vector<std::u16string> Result;
    // Starts behind the head, which has no file name, and ends on coming back to it.
    for (LIST_LINK *Node = List->Link.ForwardLink; Node != &List->Link; Node = Node->ForwardLink) {
      Result.push_back(((EFI_SHELL_FILE_INFO *)Node)->FileName);
    }
    return Result;
  }
};

// Follows the library's global pointers through binding, release and binding again, first with the
// shell protocol on the image and later on another handle.
TEST_F(ShellFileTest, BindingTakesBothProtocolsAndTheFileOperations) {
  EXPECT_EQ(gEfiShellProtocol, &Shell->Protocol);
  EXPECT_EQ(gEfiShellParametersProtocol, &Shell->Parameters);
  EXPECT_EQ(FileFunctionMap.ReadFile, Shell->Protocol.ReadFile);
  EXPECT_EQ(FileFunctionMap.GetFileSize, Shell->Protocol.GetFileSize);
  Shell->Environment[u"cwd"] = u"FS0:\\dir";
  EXPECT_EQ(std::u16string(ShellEnvGet(u"cwd")), u"FS0:\\dir");
  EXPECT_EQ(ShellEnvGet(u"none"), nullptr);
  EXPECT_EQ(std::u16string(ShellCurDirGet(nullptr)), u"FS0:\\dir");

  ASSERT_EQ(ShellLibraryRelease(Image), EFI_SUCCESS);
  EXPECT_EQ(gEfiShellProtocol, nullptr);
  EXPECT_EQ(gEfiShellParametersProtocol, nullptr);
  // Takes away only the shell protocol; the parameters stay on the image.
  ASSERT_EQ(
      Host.Handles.UninstallProtocolInterface(Image, &gEfiShellProtocolGuid, &Shell->Protocol),
      EFI_SUCCESS);
  // Reports the missing shell protocol but still binds the parameters it did find, so a failed
  // bind can leave one of the two globals set.
  EXPECT_EQ(ShellLibraryBind(Image), EFI_NOT_FOUND);
  EXPECT_EQ(gEfiShellParametersProtocol, &Shell->Parameters);
  // Without a shell, a variable reads as absent, while the list calls below answer
  // EFI_UNSUPPORTED.
  EXPECT_EQ(ShellEnvGet(u"cwd"), nullptr);
  EFI_SHELL_FILE_INFO *List = nullptr;
  EXPECT_EQ(ShellFileListOpen(u"FS0:\\dir\\*", EFI_FILE_MODE_READ, &List), EFI_UNSUPPORTED);
  EXPECT_EQ(ShellFileListFree(&List), EFI_UNSUPPORTED);

  // Found anywhere when it is not on the image.
  EFI_HANDLE Elsewhere = nullptr;
  ASSERT_EQ(Host.Handles.InstallProtocolInterface(&Elsewhere, &gEfiShellProtocolGuid,
                                                  EFI_NATIVE_INTERFACE, &Shell->Protocol),
            EFI_SUCCESS);
  EXPECT_EQ(ShellLibraryBind(Image), EFI_SUCCESS);
  EXPECT_EQ(gEfiShellProtocol, &Shell->Protocol);
}

TEST_F(ShellFileTest, CreatingMakesOnlyTheImmediateParentAndSetsTheAttributes) {
  SHELL_FILE_HANDLE Handle = nullptr;
  ASSERT_EQ(ShellFileOpenByName(u"fs0:\\a\\b.txt", &Handle, kReadWriteCreate, kReadOnlyArchive),
            EFI_SUCCESS);
  ASSERT_NE(Shell->Find(u"FS0:\\a"), nullptr);
  EXPECT_TRUE(Shell->Find(u"FS0:\\a")->Directory);
  ASSERT_NE(Shell->Find(u"FS0:\\a\\b.txt"), nullptr);
  EXPECT_EQ(Shell->Find(u"FS0:\\a\\b.txt")->Attribute, kReadOnlyArchive);
  // The log shows the order: first the parent, with its closing backslash, then the file itself.
  EXPECT_EQ(Shell->OpenRequests, (std::vector<std::u16string>{u"fs0:\\a\\", u"fs0:\\a\\b.txt"}));

  Shell->OpenRequests.clear();
  // The failed parent is not followed by a try at x. The file is still requested afterwards, and
  // EFI_NOT_FOUND is the answer to the whole call.
  EXPECT_EQ(ShellFileOpenByName(u"fs0:\\x\\y\\z", &Handle, kReadWriteCreate, 0), EFI_NOT_FOUND);
  EXPECT_FALSE(Shell->Exists(u"FS0:\\x"));
  EXPECT_FALSE(Shell->Exists(u"FS0:\\x\\y"));
  EXPECT_EQ(Shell->OpenRequests, (std::vector<std::u16string>{u"fs0:\\x\\y\\", u"fs0:\\x\\y\\z"}));

  // The parent is found from the normal form of the name.
  Shell->OpenRequests.clear();
  ASSERT_EQ(ShellFileOpenByName(u"fs0:/dir//new.txt", &Handle, kReadWriteCreate, 0), EFI_SUCCESS);
  EXPECT_EQ(Shell->OpenRequests.front(), u"fs0:\\dir\\");
  EXPECT_TRUE(Shell->Exists(u"FS0:\\dir\\new.txt"));

  // A directory attribute creates the name itself as a directory.
  ASSERT_EQ(ShellFileOpenByName(u"fs0:\\dir\\sub", &Handle, kReadWriteCreate, EFI_FILE_DIRECTORY),
            EFI_SUCCESS);
  EXPECT_TRUE(Shell->Find(u"FS0:\\dir\\sub")->Directory);
  ASSERT_EQ(ShellFileCreateDirectory(u"fs0:\\dir\\sub2", &Handle), EFI_SUCCESS);
  EXPECT_TRUE(Shell->Find(u"FS0:\\dir\\sub2")->Directory);

  // Read mode creates nothing, neither the file nor a parent.
  EXPECT_EQ(ShellFileOpenByName(u"fs0:\\dir\\missing", &Handle, EFI_FILE_MODE_READ, 0),
            EFI_NOT_FOUND);
  EXPECT_EQ(Breakpoints(), 0u);
}

// The name is recognised in any of these spellings. The attributes passed here must be ignored,
// because setting them would first read the file's information.
TEST_F(ShellFileTest, NulOpensInCreateModeWithoutAttributeChanges) {
  for (const char16_t *Name : {u"NUL", u"nul", u"Null"}) {
    SHELL_FILE_HANDLE Handle = nullptr;
    EXPECT_EQ(ShellFileOpenByName(Name, &Handle, kReadWriteCreate, kReadOnlyArchive), EFI_SUCCESS);
    EXPECT_NE(Handle, nullptr);
  }
  // The fake's NUL has no information: reading it would have asserted.
  EXPECT_EQ(Breakpoints(), 0u);
}

TEST_F(ShellFileTest, FileListsOpenAppendAndReportNothingFound) {
  UINTN PoolBefore = Host.Memory.PoolBytesInUse();
  EFI_SHELL_FILE_INFO *List = nullptr;
  // A search without a match must give back the list it started and leave the caller's pointer
  // null.
  EXPECT_EQ(ShellFileListOpen(u"FS0:\\dir\\*.none", EFI_FILE_MODE_READ, &List), EFI_NOT_FOUND);
  EXPECT_EQ(List, nullptr);
  EXPECT_EQ(Host.Memory.PoolBytesInUse(), PoolBefore);

  ASSERT_EQ(ShellFileListOpen(u"FS0:\\dir\\one.*", EFI_FILE_MODE_READ, &List), EFI_SUCCESS);
  ASSERT_NE(List, nullptr);
  // The quotes go before the pattern is matched. Since List already holds one.txt, the new match
  // is added at its end and no new list is begun.
  ASSERT_EQ(ShellFileListOpen(u"\"FS0:\\dir\\a b.txt\"", EFI_FILE_MODE_READ, &List), EFI_SUCCESS);
  EXPECT_EQ(Names(List), (std::vector<std::u16string>{u"one.txt", u"a b.txt"}));
  EFI_SHELL_FILE_INFO *Kept = List;
  // With nothing found, a list that already has entries keeps both its head and its contents.
  EXPECT_EQ(ShellFileListOpen(u"FS0:\\dir\\*.none", EFI_FILE_MODE_READ, &List), EFI_NOT_FOUND);
  EXPECT_EQ(List, Kept);
  EXPECT_EQ(Names(List).size(), 2u);
  ASSERT_EQ(ShellFileListFree(&List), EFI_SUCCESS);
  EXPECT_EQ(List, nullptr);

  EXPECT_EQ(ShellFileIsPresent(u"FS0:\\dir\\t*.txt"), EFI_SUCCESS);
  EXPECT_EQ(ShellFileIsPresent(u"FS0:\\dir\\z*"), EFI_NOT_FOUND);
  EXPECT_EQ(ShellFileDeleteIfPresent(u"FS0:\\dir\\two.txt"), EFI_SUCCESS);
  EXPECT_FALSE(Shell->Exists(u"FS0:\\dir\\two.txt"));
  // The file is already gone, and for this call that counts as success.
  EXPECT_EQ(ShellFileDeleteIfPresent(u"FS0:\\dir\\two.txt"), EFI_SUCCESS);
  // The presence checks and deletions build nothing the caller could free, so the pool has to be
  // level again without further calls.
  EXPECT_EQ(Host.Memory.PoolBytesInUse(), PoolBefore);
}

TEST_F(ShellFileTest, EndTestLeavesThePositionAndOperationsGoThroughTheTable) {
  SHELL_FILE_HANDLE Handle = nullptr;
  ASSERT_EQ(ShellFileOpenByName(u"FS0:\\dir\\one.txt", &Handle, EFI_FILE_MODE_READ, 0),
            EFI_SUCCESS);
  UINT8 Bytes[2] = {};
  UINTN Size = sizeof(Bytes);
  ASSERT_EQ(ShellFileRead(Handle, &Size, Bytes), EFI_SUCCESS);
  // Two of four bytes are read, so this is not the end. Testing for it must not move the file,
  // which the position of 2 read straight from the protocol confirms.
  EXPECT_FALSE(ShellFileAtEnd(Handle));
  UINT64 Position = 0;
  ASSERT_EQ(Shell->Protocol.GetFilePosition(Handle, &Position), EFI_SUCCESS);
  EXPECT_EQ(Position, 2u);
  // Size is still 2 after the full first read, so this takes the remaining bytes and the position
  // reaches the size of 4.
  ASSERT_EQ(ShellFileRead(Handle, &Size, Bytes), EFI_SUCCESS);
  EXPECT_TRUE(ShellFileAtEnd(Handle));
  UINT64 FileSize = 0;
  ASSERT_EQ(ShellFileGetSize(Handle, &FileSize), EFI_SUCCESS);
  EXPECT_EQ(FileSize, 4u);
  ASSERT_EQ(ShellFileRewind(Handle), EFI_SUCCESS);
  EXPECT_FALSE(ShellFileAtEnd(Handle));
  // The information is a pool block that the caller has to free.
  EFI_FILE_INFO *Info = ShellFileGetInfo(Handle);
  ASSERT_NE(Info, nullptr);
  EXPECT_EQ(Info->FileSize, 4u);
  FreePool(Info);
  Size = 1;
  ASSERT_EQ(ShellFileWrite(Handle, &Size, Bytes), EFI_SUCCESS);
  EXPECT_EQ(ShellFileClose(&Handle), EFI_SUCCESS);
  // Closing takes the handle by address but does not clear it, so a non-null variable is no sign
  // that a file is open.
  EXPECT_NE(Handle, nullptr);
  ASSERT_EQ(ShellFileDelete(&Handle), EFI_SUCCESS);
  EXPECT_FALSE(Shell->Exists(u"FS0:\\dir\\one.txt"));
}

// After a quote is dropped, the character that moves into its place is kept even if it is a quote
// too. For four quotes the first and third go and two remain.
TEST_F(ShellFileTest, QuotesAreRemovedOneAtATime) {
  struct Case {
    const char16_t *Text;
    const char16_t *Expected;
  };
  constexpr Case kCases[] = {
      {u"\"a b\"", u"a b"}, {u"x\"\"y", u"x\"y"}, {u"end\"", u"end"},     {u"\"", u""},
      {u"\"\"", u"\""},     {u"plain", u"plain"}, {u"\"\"\"\"", u"\"\""},
  };
  for (const Case &Row : kCases) {
    std::u16string Text = Row.Text;
    // Names the failing row. Narrowing each character is fine because the cases are plain ASCII.
    SCOPED_TRACE(std::string(Text.begin(), Text.end()));
    // Starts as null and receives a new pool string on each pass, which the loop frees.
    CHAR16 *Copy = nullptr;
    ASSERT_EQ(StrCopyUnquoted(&Copy, Row.Text), EFI_SUCCESS);
    EXPECT_EQ(std::u16string(Copy), Row.Expected);
    FreePool(Copy);
  }
  CHAR16 *Copy = nullptr;
  EXPECT_EQ(StrCopyUnquoted(&Copy, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(ShellFileTest, MisuseAssertsWithItsTextAndIsRefused) {
  // Empties the log so that the search below sees only the assertions of this test.
  kest::vm::TheMachine().Debug.ClearOutput();
  SHELL_FILE_HANDLE Handle = nullptr;
  EFI_SHELL_FILE_INFO *List = nullptr;
  EXPECT_EQ(ShellFileOpenByName(nullptr, &Handle, EFI_FILE_MODE_READ, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellFileListOpen(nullptr, EFI_FILE_MODE_READ, &List), EFI_INVALID_PARAMETER);
  EXPECT_FALSE(ShellFileAtEnd(nullptr));
  EXPECT_EQ(StrAppendGrow(nullptr, nullptr, u"x", 0), nullptr);
  // An array that is not from the pool can be used here because both calls that get it are refused
  // before they would resize it.
  CHAR16 Existing[] = u"abc";
  CHAR16 *Destination = Existing;
  EXPECT_EQ(StrAppendGrow(&Destination, nullptr, u"x", 0), nullptr);
  // The text "abc" takes 8 bytes with its terminator, more than the 2 claimed here, so the stated
  // size contradicts the string.
  UINTN TooSmall = 2;
  EXPECT_EQ(StrAppendGrow(&Destination, &TooSmall, u"x", 0), nullptr);
  EXPECT_EQ(ShellFullPath(nullptr), nullptr);
  EXPECT_EQ(ShellPathIsFile(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellPathIsDirectory(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellFileFindWithExtensions(nullptr), nullptr);
  PARSED_OPTION_LIST *Options = nullptr;
  CHAR16 *Problem = nullptr;
  // Holds only the end row, which makes the table valid and leaves the null argument vector as the
  // mistake.
  constexpr OPTION_TABLE_ENTRY kNoOptions[] = {{nullptr, OptionEnd}};
  EXPECT_EQ(ShellOptionParseWorker(kNoOptions, &Options, &Problem, FALSE, nullptr, 0, FALSE),
            EFI_INVALID_PARAMETER);
  EXPECT_FALSE(ShellIsOptionWord(nullptr, FALSE, FALSE));
  EXPECT_FALSE(ShellCommandIsKnown(nullptr));
  EXPECT_FALSE(ShellCommandIsAlias(nullptr));
  // A null buffer is accepted only with a size of zero, as a question for the size needed. Four
  // bytes without a buffer break that rule.
  UINTN Size = 4;
  BOOLEAN Ascii = FALSE;
  EXPECT_EQ(ShellFileHandleReadLine(Shell->ConsoleHandle(), nullptr, &Size, FALSE, &Ascii),
            EFI_INVALID_PARAMETER);

  const std::string &Log = kest::vm::TheMachine().Debug.Output();
  // NULL is spelled out because the macro is expanded before the expression becomes text. Thirteen
  // texts stand for fifteen calls, so some calls share one.
  constexpr const char *kTexts[] = {
      "FileName != ((void *) 0)\r\n",
      "Arg != ((void *) 0)\r\n",
      "Handle != ((void *) 0)\r\n",
      "Destination != ((void *) 0)\r\n",
      "CurrentSize != 0\r\n",
      "DestinationStartSize <= *CurrentSize\r\n",
      "Path != ((void *) 0)\r\n",
      "Name != ((void *) 0)\r\n",
      "DirName != ((void *) 0)\r\n",
      "Argv != ((void *) 0)\r\n",
      "CommandString != ((void *) 0)\r\n",
      "Alias != ((void *) 0)\r\n",
      "*Size == 0\r\n",
  };
  for (const char *Text : kTexts) {
    // The leading "): " ties the text to the start of the expression. Without it, Name != would
    // also be found inside FileName != and DirName !=.
    EXPECT_NE(Log.find(std::string("): ") + Text), std::string::npos) << Text;
  }
  // One for each of the fifteen refused calls, so none passes silently and none asserts twice.
  EXPECT_EQ(Breakpoints(), 15u);
}

}  // namespace
