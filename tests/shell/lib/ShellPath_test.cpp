// Path normal form, the last component, absolute paths, path tests, the search along "path",
// the growing string and the file-list sort.
#include "shell/lib/ShellPath.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/lib/ShellFileListSort.h"
#include "shell/lib/StrAppendGrow.h"
#include "support/base/list/List.h"
#include "support/uefi/MemoryAllocation.h"
#include "tests/shell/lib/FakeShell.h"

namespace {

using kest::test::ShellLibTest;

// A path and its normal form. None of the expected forms is longer than its input, which is what
// lets the function work in the caller's buffer.
struct PathCase {
  const char16_t *Path;
  const char16_t *Expected;
};

// A slash becomes a backslash, runs of them shrink to one, "." goes, and ".." takes the component
// before it: "a\b\..\..\c" loses b, then a, and leaves "c". At a root there is nothing left to
// take, so "fs0:\a\b\..\..\.." stops at "fs0:\". Only a whole component counts, so "..x" is an
// ordinary name. A final "\." leaves its backslash, but a lone "." stays.
constexpr PathCase kNormalizeCases[] = {
    {u"fs0:/a//b/./c", u"fs0:\\a\\b\\c"},
    {u"fs0:\\a\\b\\..\\c", u"fs0:\\a\\c"},
    {u"fs0:\\a\\..", u"fs0:\\"},
    {u"fs0:\\a\\..x\\b", u"fs0:\\a\\..x\\b"},
    {u"\\..\\a", u"\\a"},
    {u"d\\..\\a.txt", u"a.txt"},
    {u"a\\b\\..\\..\\c", u"c"},
    {u"a\\b\\.", u"a\\b\\"},
    {u"fs0:\\a\\b\\..\\..\\c", u"fs0:\\c"},
    {u"fs0:\\a\\.\\.\\b", u"fs0:\\a\\b"},
    {u"fs0:\\\\\\\\a", u"fs0:\\a"},
    {u"fs0:\\a\\b\\..\\..\\..", u"fs0:\\"},
    {u".", u"."},
    {u"\\.", u"\\"},
    {u"", u""},
};

TEST_F(ShellLibTest, PathsNormalizeInPlace) {
  for (const PathCase &Case : kNormalizeCases) {
    // The function rewrites its argument, so each row is copied out of the constant table first.
    std::u16string Path = Case.Path;
    SCOPED_TRACE(std::string(Path.begin(), Path.end()));
    EXPECT_EQ(PathNormalize(Path.data()), Path.data());
    // Read again up to the NUL: the string object keeps its old length when the text inside gets
    // shorter, and comparing it directly would include the leftover tail.
    EXPECT_EQ(std::u16string(Path.c_str()), Case.Expected);
  }
  EXPECT_EQ(PathNormalize(nullptr), nullptr);
}

// Dropped is the function's answer; Expected is the buffer afterwards, which equals Path when
// nothing was dropped.
struct DropCase {
  const char16_t *Path;
  bool Dropped;
  const char16_t *Expected;
};

// The cut falls behind the last '\' or ':' that has something after it. A closing backslash
// belongs to the item before it, so "a\b\" becomes "a\". A bare map, a root and a single name
// without a separator have nothing to drop and stay as they are.
constexpr DropCase kDropCases[] = {
    {u"FS0:\\a\\b", true, u"FS0:\\a\\"}, {u"FS0:\\a", true, u"FS0:\\"}, {u"FS0:a", true, u"FS0:"},
    {u"a\\b\\", true, u"a\\"},           {u"FS0:\\", false, u"FS0:\\"}, {u"abc", false, u"abc"},
    {u"FS0:", false, u"FS0:"},           {u"\\", false, u"\\"},
};

TEST_F(ShellLibTest, LastItemsDropInPlace) {
  for (const DropCase &Case : kDropCases) {
    std::u16string Path = Case.Path;
    SCOPED_TRACE(std::string(Path.begin(), Path.end()));
    EXPECT_EQ(PathDropLastItem(Path.data()), Case.Dropped);
    EXPECT_EQ(std::u16string(Path.c_str()), Case.Expected);
  }
  EXPECT_FALSE(PathDropLastItem(nullptr));
}

TEST_F(ShellLibTest, FullPathsComeFromCwdOrTheMapsDirectory) {
  // Two starting points: "cwd" serves paths without a map, while the directory kept for FS1 serves
  // relative paths that name that map.
  Shell->Environment[u"cwd"] = u"FS0:\\dir";
  Shell->CurrentDirectories[u"FS1:"] = u"FS1:\\work";
  struct Case {
    const char16_t *Path;
    const char16_t *Expected;
  };
  constexpr Case kCases[] = {
      {u"x.txt", u"FS0:\\dir\\x.txt"}, {u"\\y", u"FS0:\\y"},        {u"/y/./z", u"FS0:\\y\\z"},
      {u"FS1:z", u"FS1:\\work\\z"},    {u"fs1:\\q", u"FS1:\\q"},    {u"..\\up", u"FS0:\\up"},
      {u"FS9:\\none", u"FS9:\\none"},  {u"FS9:a\\..\\b", u"FS9:b"},
  };
  for (const Case &Row : kCases) {
    std::u16string Path = Row.Path;
    SCOPED_TRACE(std::string(Path.begin(), Path.end()));
    CHAR16 *Full = ShellFullPath(Row.Path);
    ASSERT_NE(Full, nullptr);
    EXPECT_EQ(std::u16string(Full), Row.Expected);
    // The full path is a pool block of its own, which the caller frees.
    FreePool(Full);
  }
  // Without cwd there is nothing to join, so the relative path comes back merely normalized.
  Shell->Environment.erase(u"cwd");
  CHAR16 *Full = ShellFullPath(u"a/b");
  EXPECT_EQ(std::u16string(Full), u"a\\b");
  FreePool(Full);
}

TEST_F(ShellLibTest, PathTestsTellFilesDirectoriesAndBareMaps) {
  Shell->AddDirectory(u"FS0:\\");
  Shell->AddDirectory(u"FS0:\\dir");
  Shell->AddFile(u"FS0:\\dir\\f.txt", {1, 2});
  // FS1 is a map whose root cannot be opened.
  Shell->MapNames.insert(u"FS1:");

  // The path tests return a status, not a truth value. EFI_SUCCESS is 0, so using the result
  // directly as a condition would read it backwards.
  EXPECT_EQ(ShellPathIsDirectory(u"FS0:\\dir"), EFI_SUCCESS);
  EXPECT_EQ(ShellPathIsDirectory(u"FS0:\\dir\\f.txt"), EFI_NOT_FOUND);
  EXPECT_EQ(ShellPathIsDirectory(u"FS0:\\none"), EFI_NOT_FOUND);
  // A known map name passes as a directory with or without the backslash, even though its root
  // does not open. Anything below it does not, nor does FS2, which is not a map.
  EXPECT_EQ(ShellPathIsDirectory(u"FS1:"), EFI_SUCCESS);
  EXPECT_EQ(ShellPathIsDirectory(u"FS1:\\"), EFI_SUCCESS);
  EXPECT_EQ(ShellPathIsDirectory(u"FS1:\\x"), EFI_NOT_FOUND);
  EXPECT_EQ(ShellPathIsDirectory(u"FS2:"), EFI_NOT_FOUND);

  EXPECT_EQ(ShellPathIsFile(u"FS0:\\dir\\f.txt"), EFI_SUCCESS);
  EXPECT_EQ(ShellPathIsFile(u"FS0:\\dir"), EFI_NOT_FOUND);
  EXPECT_EQ(ShellPathIsFile(u"FS0:\\dir\\g.txt"), EFI_NOT_FOUND);
}

TEST_F(ShellLibTest, FilesAreFoundAlongThePathButNeverAsDirectories) {
  Shell->AddDirectory(u"FS0:\\");
  Shell->AddDirectory(u"FS0:\\efi");
  Shell->AddDirectory(u"FS0:\\efi\\tools");
  Shell->AddDirectory(u"FS0:\\efi\\boot");
  // A directory with the name being searched for, placed in the first path element. The search
  // must pass over it and go on to the file in the second.
  Shell->AddDirectory(u"FS0:\\efi\\tools\\x.efi");
  Shell->AddFile(u"FS0:\\efi\\boot\\x.efi", {});
  Shell->Environment[u"path"] = u"FS0:\\efi\\tools\\;FS0:\\efi\\boot\\";

  CHAR16 *Found = ShellFileFindInPath(u"x.efi");
  ASSERT_NE(Found, nullptr);
  EXPECT_EQ(std::u16string(Found), u"FS0:\\efi\\boot\\x.efi");
  FreePool(Found);
  // The order of the attempts matters: the name as given first, then each element of "path" from
  // left to right. No cwd is set yet, so no attempt is made there.
  std::vector<std::u16string> Tried(Shell->OpenRequests.begin(), Shell->OpenRequests.end());
  EXPECT_EQ(Tried, (std::vector<std::u16string>{u"x.efi", u"FS0:\\efi\\tools\\x.efi",
                                                u"FS0:\\efi\\boot\\x.efi"}));

  // A leading '\' of the name goes; an element without a trailing '\' gets one; a ';' at the end
  // adds nothing; an empty element is tried as '\' and the name.
  Shell->OpenRequests.clear();
  Shell->Environment[u"path"] = u";FS0:\\efi;";
  Shell->Environment[u"cwd"] = u"FS0:\\";
  EXPECT_EQ(ShellFileFindInPath(u"\\nothing"), nullptr);
  // With cwd set, the second attempt joins "FS0:\", a backslash and "\nothing", hence three
  // backslashes in a row. The third comes from the empty first element and the fourth from
  // "FS0:\efi".
  EXPECT_EQ(Shell->OpenRequests,
            (std::vector<std::u16string>{u"\\nothing", u"FS0:\\\\\\nothing", u"\\nothing",
                                         u"FS0:\\efi\\nothing"}));

  Shell->AddFile(u"FS0:\\startup.nsh", {});
  Shell->AddFile(u"FS0:\\startup.efi", {});
  // Both files exist, and the script is found before the .efi file. The result is the path as it
  // was tried, with the extension in upper case and the doubled backslash from joining cwd, not
  // the name under which the file was added.
  Found = ShellFileFindWithExtensions(u"startup");
  ASSERT_NE(Found, nullptr);
  EXPECT_EQ(std::u16string(Found), u"FS0:\\\\startup.NSH");
  FreePool(Found);
}

TEST_F(ShellLibTest, AppendGrowsInStepsOfFourTimesTheCount) {
  UINTN PoolBefore = Host.Memory.PoolBytesInUse();
  CHAR16 *Text = nullptr;
  UINTN Size = 0;
  ASSERT_EQ(StrAppendGrow(&Text, &Size, u"abc", 0), Text);
  // Sizes are in bytes. "abc" needs 8 with its NUL and gets 4 * 3 = 12; adding "de" needs exactly
  // 12, so the block stays where it is. "fghi" brings the need to 20, and the size grows by 4 * 4
  // to 28.
  EXPECT_EQ(Size, 12u);
  CHAR16 *First = Text;
  ASSERT_NE(StrAppendGrow(&Text, &Size, u"de", 0), nullptr);
  EXPECT_EQ(Size, 12u);
  EXPECT_EQ(Text, First);
  ASSERT_NE(StrAppendGrow(&Text, &Size, u"fghi", 0), nullptr);
  EXPECT_EQ(Size, 28u);
  EXPECT_EQ(std::u16string(Text), u"abcdefghi");
  // A count takes that many characters; a NULL source changes nothing.
  ASSERT_NE(StrAppendGrow(&Text, &Size, u"jklmn", 2), nullptr);
  EXPECT_EQ(StrAppendGrow(&Text, &Size, nullptr, 0), Text);
  EXPECT_EQ(std::u16string(Text), u"abcdefghijk");
  FreePool(Text);

  // Without a size the buffer holds just the source.
  Text = nullptr;
  ASSERT_NE(StrAppendGrow(&Text, nullptr, u"xyz", 2), nullptr);
  EXPECT_EQ(std::u16string(Text), u"xy");
  FreePool(Text);

  // A size of 0 starts afresh whatever the place held.
  CHAR16 Stale[] = u"stale";
  // This array is not pool memory, so the call must neither free nor reallocate it. Size 0 is what
  // tells it to ignore the old pointer.
  Text = Stale;
  Size = 0;
  ASSERT_NE(StrAppendGrow(&Text, &Size, u"new", 0), nullptr);
  EXPECT_EQ(std::u16string(Text), u"new");
  FreePool(Text);
  EXPECT_EQ(Host.Memory.PoolBytesInUse(), PoolBefore);
}

// The head is a complete entry used only for its Link, which starts as an empty ring; it stands
// for no file.
EFI_SHELL_FILE_INFO *NewList() {
  auto *Head = (EFI_SHELL_FILE_INFO *)AllocateZeroedPool(sizeof(EFI_SHELL_FILE_INFO));
  InitListHead(&Head->Link);
  return Head;
}

// The entry borrows both names, here string literals, so freeing an entry must leave them alone.
// Adding at the tail keeps the order of the calls, which the stability checks depend on.
void Append(EFI_SHELL_FILE_INFO *Head, const char16_t *FullName, const char16_t *FileName) {
  auto *Entry = (EFI_SHELL_FILE_INFO *)AllocateZeroedPool(sizeof(EFI_SHELL_FILE_INFO));
  Entry->FullName = FullName;
  Entry->FileName = FileName;
  InsertNodeAtTail(&Head->Link, &Entry->Link);
}

std::vector<std::u16string> FullNames(EFI_SHELL_FILE_INFO *Head) {
  std::vector<std::u16string> Names;
  for (LIST_LINK *Node = Head->Link.ForwardLink; Node != &Head->Link; Node = Node->ForwardLink) {
    // The cast from link to entry holds only while Link is the first member of the structure.
    Names.push_back(((EFI_SHELL_FILE_INFO *)Node)->FullName);
  }
  return Names;
}

void FreeList(EFI_SHELL_FILE_INFO *Head) {
  if (Head == nullptr) {
    return;
  }
  while (!IsListEmpty(&Head->Link)) {
    // The node is unlinked before it is freed, so the ring stays intact for the next round. Its
    // address is also that of the pool block, again because Link comes first.
    LIST_LINK *Node = GetFirstNode(&Head->Link);
    RemoveListNode(Node);
    FreePool(Node);
  }
  FreePool(Head);
}

TEST_F(ShellLibTest, FileListsSortWithoutCaseAndKeepEqualNamesInOrder) {
  UINTN PoolBefore = Host.Memory.PoolBytesInUse();
  EFI_SHELL_FILE_INFO *List = NewList();
  Append(List, u"FS0:\\1\\b.txt", u"b.txt");
  Append(List, u"FS0:\\2\\A.txt", u"A.txt");
  Append(List, u"FS0:\\3\\a.TXT", u"a.TXT");
  EFI_SHELL_FILE_INFO *Duplicates = nullptr;
  // "A.txt" and "a.TXT" are equal without case. The one that came first stays in the sorted list,
  // and the other moves to a new list with its own head, so the two lists are freed separately.
  ASSERT_EQ(ShellFileListSort(&List, &Duplicates, ShellSortFileListByFileName), EFI_SUCCESS);
  EXPECT_EQ(FullNames(List), (std::vector<std::u16string>{u"FS0:\\2\\A.txt", u"FS0:\\1\\b.txt"}));
  ASSERT_NE(Duplicates, nullptr);
  EXPECT_EQ(FullNames(Duplicates), (std::vector<std::u16string>{u"FS0:\\3\\a.TXT"}));
  FreeList(Duplicates);
  FreeList(List);

  List = NewList();
  Append(List, u"FS0:\\1\\b.txt", u"b.txt");
  Append(List, u"FS0:\\2\\A.txt", u"A.txt");
  Append(List, u"FS0:\\3\\a.TXT", u"a.TXT");
  // Without a place for duplicates, equal names stay in the list, and entry 2 remains before entry
  // 3 as they were added.
  ASSERT_EQ(ShellFileListSort(&List, nullptr, ShellSortFileListByFileName), EFI_SUCCESS);
  EXPECT_EQ(FullNames(List),
            (std::vector<std::u16string>{u"FS0:\\2\\A.txt", u"FS0:\\3\\a.TXT", u"FS0:\\1\\b.txt"}));

  // By full name nothing repeats here, so no duplicates list is made.
  Duplicates = List;
  ASSERT_EQ(ShellFileListSort(&List, &Duplicates, ShellSortFileListByFullName), EFI_SUCCESS);
  EXPECT_EQ(Duplicates, nullptr);
  EXPECT_EQ(FullNames(List),
            (std::vector<std::u16string>{u"FS0:\\1\\b.txt", u"FS0:\\2\\A.txt", u"FS0:\\3\\a.TXT"}));
  FreeList(List);

  Duplicates = List;
  // No list at all is a success and still clears the duplicates pointer, whereas a valid pointer
  // to a NULL list is an invalid parameter.
  EXPECT_EQ(ShellFileListSort(nullptr, &Duplicates, 0), EFI_SUCCESS);
  EXPECT_EQ(Duplicates, nullptr);
  List = nullptr;
  EXPECT_EQ(ShellFileListSort(&List, nullptr, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Host.Memory.PoolBytesInUse(), PoolBefore);
}

}  // namespace
