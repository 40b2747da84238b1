// File lists and wildcard search over a host directory as FS0:.
#include <gtest/gtest.h>

#include <algorithm>

#include "shell/core/FileLists.h"
#include "support/base/list/List.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/shell/ShellHarness.h"

namespace kest::shell::test {
namespace {

// Checks the shell protocol's file-list calls against a real host directory mapped as FS0:. The
// constructor writes a small tree, a test fills a linked list by pattern, by path or from an open
// directory, and Names turns that list into plain strings and frees it. Find wraps the whole trip
// for one pattern and sorts the outcome. A list pointer starts out null for a search, while
// OpenFileList needs a list head that the caller has already set up.
class FileListsTest : public testing::Test {
 protected:
  FileListsTest() {
    for (const char *File : {"a.txt", "B.TXT", "c.log", "docs/readme.txt", "docs/guide.md",
                             "efi/boot/x.efi", "efi/tools/y.efi", "emptydir/.keep", "efile"}) {
      // Every file holds one byte, which is the FileSize of 1 that a later test expects.
      WriteHostFile(Harness.HostPath(File), "x");
    }
    // The file was needed only to have its directory made. With it gone, emptydir holds nothing
    // but its "." and ".." entries.
    std::filesystem::remove(Harness.HostPath("emptydir/.keep"));
  }

  // The full names of a list, in order; the list is freed.
  static std::vector<std::u16string> Names(EFI_SHELL_FILE_INFO *List) {
    std::vector<std::u16string> Result;
    // A refused or fruitless search leaves the pointer null, and that counts as no names rather
    // than as a failure.
    if (List == nullptr) {
      return Result;
    }
    // The pointer is the list's head, not an entry, so the walk starts at the node after it and
    // stops on coming back round to it.
    for (LIST_LINK *Link = GetFirstNode(&List->Link); !IsListHeadNode(&List->Link, Link);
         Link = GetNodeAfter(&List->Link, Link)) {
      Result.push_back(reinterpret_cast<EFI_SHELL_FILE_INFO *>(Link)->FullName);
    }
    // This frees through the local copy of the pointer. The caller's own pointer keeps the old
    // address and must not be followed afterwards.
    EXPECT_EQ(EfiShellFreeFileList(&List), EFI_SUCCESS);
    return Result;
  }
  std::vector<std::u16string> Find(const char16_t *Pattern, EFI_STATUS Expected = EFI_SUCCESS) {
    EFI_SHELL_FILE_INFO *List = nullptr;
    EXPECT_EQ(Shell->FindFiles(Pattern, &List), Expected) << Narrow(Pattern);
    std::vector<std::u16string> Result = Names(List);
    // Directory order is not something to rely on, so the names are sorted. The order is by code
    // unit, which puts capitals first: "B.TXT" comes before "a.txt" in the expected rows.
    std::sort(Result.begin(), Result.end());
    return Result;
  }

  ShellHarness Harness;
  EFI_SHELL_PROTOCOL *Shell = Harness.Shell();
};

TEST_F(FileListsTest, PatternsAgainstTheDirectory) {
  struct Row {
    const char16_t *Pattern;
    std::vector<std::u16string> Names;
  };
  const Row Cases[] = {
      {u"FS0:", {u"FS0:\\"}},
      {u"FS0:\\", {u"FS0:\\"}},
      {u"FS0:\\*.txt", {u"FS0:\\B.TXT", u"FS0:\\a.txt"}},
      // Names below the root come from the root's own map name.
      {u"fs0:\\?.LOG", {u"FS0:\\c.log"}},
      {u"FS0:\\docs\\", {u"FS0:\\docs"}},
      // "." and ".." normalise to the directory and its parent.
      {u"FS0:\\docs\\*",
       {u"FS0:\\", u"FS0:\\docs\\", u"FS0:\\docs\\guide.md", u"FS0:\\docs\\readme.txt"}},
      {u"FS0:\\efi\\*\\*.efi", {u"FS0:\\efi\\boot\\x.efi", u"FS0:\\efi\\tools\\y.efi"}},
      // "efile" (a plain file) and "emptydir" (nothing inside) match "e*" first and must not hide
      // "efi".
      {u"FS0:\\e*\\boot\\x.efi", {u"FS0:\\efi\\boot\\x.efi"}},
      {u"FS0:\\[ab].*", {u"FS0:\\B.TXT", u"FS0:\\a.txt"}},
  };
  for (const Row &Case : Cases) {
    EXPECT_EQ(Find(Case.Pattern), Case.Names) << Narrow(Case.Pattern);
  }
  EXPECT_EQ(Find(u"FS0:\\*.none", EFI_NOT_FOUND), std::vector<std::u16string>());
  // An empty directory still yields its normalised "." and "..", the same kind of pair that opens
  // the docs row. That makes two names, so the search succeeds.
  EXPECT_EQ(Find(u"FS0:\\emptydir\\*", EFI_SUCCESS).size(), 2u);
  // FindFiles wants a map name in the pattern. Relative paths are the business of OpenFileList,
  // tested below.
  EXPECT_EQ(Find(u"*.txt", EFI_INVALID_PARAMETER), std::vector<std::u16string>());
  EFI_SHELL_FILE_INFO *List = nullptr;
  EXPECT_EQ(Shell->FindFiles(nullptr, &List), EFI_INVALID_PARAMETER);
  // List is still null here, so this covers a pointer to no list, and the next line covers no
  // pointer at all.
  EXPECT_EQ(Shell->FreeFileList(&List), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Shell->FreeFileList(nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(FileListsTest, EntriesCarryTheirNamesAndInformation) {
  EFI_SHELL_FILE_INFO *List = nullptr;
  ASSERT_EQ(Shell->FindFiles(u"FS0:\\docs\\readme.txt", &List), EFI_SUCCESS);
  auto *Entry = reinterpret_cast<EFI_SHELL_FILE_INFO *>(GetFirstNode(&List->Link));
  EXPECT_EQ(Text(Entry->FileName), u"readme.txt");
  EXPECT_EQ(Text(Entry->FullName), u"FS0:\\docs\\readme.txt");
  ASSERT_NE(Entry->Info, nullptr);
  EXPECT_EQ(Entry->Info->FileSize, 1u);
  // A search describes files without opening them, so the handle stays null. OpenFileList is the
  // call that fills it.
  EXPECT_EQ(Entry->Handle, nullptr);
  EXPECT_EQ(Entry->Status, EFI_SUCCESS);
  EXPECT_EQ(Shell->FreeFileList(&List), EFI_SUCCESS);
  // Freeing through the protocol clears the caller's pointer, which lets the next search start a
  // new list with it.
  EXPECT_EQ(List, nullptr);

  ASSERT_EQ(Shell->FindFiles(u"FS0:\\", &List), EFI_SUCCESS);
  Entry = reinterpret_cast<EFI_SHELL_FILE_INFO *>(GetFirstNode(&List->Link));
  // The root has no last path component, so its file name is the separator itself.
  EXPECT_EQ(Text(Entry->FileName), u"\\");
  EXPECT_EQ(Entry->Handle, nullptr);
  EXPECT_EQ(Shell->FreeFileList(&List), EFI_SUCCESS);
}

TEST_F(FileListsTest, OpenFileListWorksFromTheCurrentDirectoryAndOpensEveryMatch) {
  // Made here and not in the constructor, because another entry under docs would change what the
  // other tests find there.
  WriteHostFile(Harness.HostPath("docs/sub/x.txt"), "x");
  ASSERT_EQ(Shell->SetCurDir(nullptr, u"FS0:\\docs\\sub"), EFI_SUCCESS);
  struct Row {
    const char16_t *Path;
    std::vector<std::u16string> Names;
  };
  // The rows climb from docs\sub to its parent, go to the root of the current map, stay in the
  // directory, and give a full path that ignores it.
  const Row Cases[] = {
      {u"..\\*.txt", {u"FS0:\\docs\\readme.txt"}},
      {u"\\*.log", {u"FS0:\\c.log"}},
      {u".\\x.txt", {u"FS0:\\docs\\sub\\x.txt"}},
      {u"FS0:\\a.txt", {u"FS0:\\a.txt"}},
  };
  for (const Row &Case : Cases) {
    EFI_SHELL_FILE_INFO *List = nullptr;
    // With a null list the call is refused: the caller has to bring the head.
    EXPECT_EQ(Shell->OpenFileList(const_cast<CHAR16 *>(std::u16string(Case.Path).c_str()),
                                  EFI_FILE_MODE_READ, &List),
              EFI_INVALID_PARAMETER);
    std::u16string Path = Case.Path;
    // The caller's list head comes from pool memory, as FreeFileList frees it there.
    ASSERT_EQ(gBS->AllocatePool(EfiBootServicesData, sizeof(EFI_SHELL_FILE_INFO),
                                reinterpret_cast<VOID **>(&List)),
              EFI_SUCCESS);
    *List = {};
    // An empty list is a head linked to itself. The entries are added behind it.
    InitListHead(&List->Link);
    ASSERT_EQ(Shell->OpenFileList(Path.data(), EFI_FILE_MODE_READ, &List), EFI_SUCCESS)
        << Narrow(Case.Path);
    for (LIST_LINK *Link = GetFirstNode(&List->Link); !IsListHeadNode(&List->Link, Link);
         Link = GetNodeAfter(&List->Link, Link)) {
      auto *Entry = reinterpret_cast<EFI_SHELL_FILE_INFO *>(Link);
      EXPECT_EQ(Entry->Status, EFI_SUCCESS) << Narrow(Entry->FullName);
      EXPECT_NE(Entry->Handle, nullptr) << Narrow(Entry->FullName);
    }
    EXPECT_EQ(Names(List), Case.Names) << Narrow(Case.Path);
  }
}

TEST_F(FileListsTest, RemoveDuplicatesLeavesOneOfEachNameSorted) {
  EFI_SHELL_FILE_INFO *List = nullptr;
  ASSERT_EQ(Shell->FindFiles(u"FS0:\\*.txt", &List), EFI_SUCCESS);
  // Repeated searches add to the same list. The pattern gave two entries, and this one finds a.txt
  // again under another spelling.
  ASSERT_EQ(Shell->FindFiles(u"fs0:\\A.TXT", &List), EFI_SUCCESS);
  ASSERT_EQ(Shell->FindFiles(u"FS0:\\c.log", &List), EFI_SUCCESS);
  ASSERT_EQ(Shell->RemoveDupInFileList(&List), EFI_SUCCESS);
  std::vector<std::u16string> Left = Names(List);
  ASSERT_EQ(Left.size(), 3u);
  // The names are not sorted by the test, so this is the call's own order. It ignores case: by
  // code unit "B.TXT" would come before "a.txt".
  EXPECT_EQ(Left[1], u"FS0:\\B.TXT");
  EXPECT_EQ(Left[2], u"FS0:\\c.log");
  // Either spelling may be the one that survives, as both name the same file.
  EXPECT_TRUE(Left[0] == u"FS0:\\a.txt" || Left[0] == u"fs0:\\A.TXT") << Narrow(Left[0]);
  EFI_SHELL_FILE_INFO *None = nullptr;
  EXPECT_EQ(Shell->RemoveDupInFileList(&None), EFI_INVALID_PARAMETER);
}

// On a host that tells case apart, a.txt and A.txt are two files: neither is a duplicate of the
// other, while a file found twice, once by a pattern and once by another case, is one.
TEST_F(FileListsTest, RemoveDuplicatesKeepsNamesDifferingOnlyInCase) {
  WriteHostFile(Harness.HostPath("A.txt"), "upper");
  EFI_SHELL_FILE_INFO *List = nullptr;
  ASSERT_EQ(Shell->FindFiles(u"FS0:\\?.txt", &List), EFI_SUCCESS);
  ASSERT_EQ(Shell->FindFiles(u"FS0:\\a.txt", &List), EFI_SUCCESS);
  // No file is spelled this way, so the search has to reach B.TXT, which the pattern has already
  // put in the list.
  ASSERT_EQ(Shell->FindFiles(u"FS0:\\B.txt", &List), EFI_SUCCESS);
  ASSERT_EQ(Shell->RemoveDupInFileList(&List), EFI_SUCCESS);
  std::vector<std::u16string> Left = Names(List);
  std::sort(Left.begin(), Left.end());
  EXPECT_EQ(Left, (std::vector<std::u16string>{u"FS0:\\A.txt", u"FS0:\\B.TXT", u"FS0:\\a.txt"}));
}

TEST_F(FileListsTest, FindFilesInDirListsAnOpenDirectory) {
  SHELL_FILE_HANDLE Docs = nullptr;
  ASSERT_EQ(Shell->OpenFileByName(u"FS0:\\docs", &Docs, EFI_FILE_MODE_READ), EFI_SUCCESS);
  EFI_SHELL_FILE_INFO *List = nullptr;
  ASSERT_EQ(Shell->FindFilesInDir(Docs, &List), EFI_SUCCESS);
  std::vector<std::u16string> Found = Names(List);
  std::sort(Found.begin(), Found.end());
  // Opened by name, not as a root: the names carry no map.
  EXPECT_EQ(Found, (std::vector<std::u16string>{u"\\", u"\\docs\\", u"\\docs\\guide.md",
                                                u"\\docs\\readme.txt"}));
  // Listing a directory leaves its handle open, and the caller still has to close it.
  EXPECT_EQ(Shell->CloseFile(Docs), EFI_SUCCESS);

  SHELL_FILE_HANDLE File = nullptr;
  ASSERT_EQ(Shell->OpenFileByName(u"FS0:\\a.txt", &File, EFI_FILE_MODE_READ), EFI_SUCCESS);
  // List still holds the address that Names freed, so the null checked next has to be written by
  // this call, even though it fails.
  EXPECT_EQ(Shell->FindFilesInDir(File, &List), EFI_NOT_FOUND);
  EXPECT_EQ(List, nullptr);
  EXPECT_EQ(Shell->CloseFile(File), EFI_SUCCESS);
}

}  // namespace
}  // namespace kest::shell::test
