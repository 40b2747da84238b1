// Environment variables and aliases as UEFI variables: read-only names, deletion, volatility,
// the cache, listing, alias case and the built-in aliases, and save/restore of the whole set.
#include <gtest/gtest.h>

#include "Guid/ShellAlias.h"
#include "Guid/ShellVariable.h"
#include "shell/core/Environment.h"
#include "shell/core/ShellInfo.h"
#include "shell/lib/ShellCommandLib.h"
#include "tests/shell/ShellHarness.h"

namespace kest::shell::test {
namespace {

// Checks that the shell's view of its variables and aliases agrees with what is stored beneath it.
// Tests change things through the shell protocol or the internal setters, then read them back both
// through the protocol and through the harness, which bypasses the shell's getters. Each test gets
// a fresh harness, whose start-up already defines some variables. Several tests depend on order: a
// value is set before it is deleted, moved to another volatility, or saved and restored.
class EnvironmentTest : public testing::Test {
 protected:
  // Must stay above Shell, whose initializer calls it; members are initialized in the order they
  // are declared.
  ShellHarness Harness;
  EFI_SHELL_PROTOCOL *Shell = Harness.Shell();

  // Reads through the harness and not GetEnv, so a cached value cannot hide a write that never
  // reached the store. The marker "(none)" keeps a missing variable apart from one with an empty
  // value.
  std::u16string Stored(const std::u16string &Name, UINT32 *Attributes = nullptr) {
    std::u16string Value;
    return Harness.ReadVariable(Name, gShellVariableGuid, &Value, Attributes) ? Value : u"(none)";
  }
};

// Matching covers the whole name with its case, so "CWD" and "cwd2" are ordinary variables. Only
// "nonesting" depends on a setting: it can be written while the no-nest bit is set.
TEST_F(EnvironmentTest, ReadOnlyNamesAreExactAndCaseSensitive) {
  struct Row {
    const char16_t *Name;
    bool NoNest;
    EFI_STATUS Status;
  };
  const Row Cases[] = {
      {u"cwd", false, EFI_INVALID_PARAMETER},
      {u"lasterror", false, EFI_INVALID_PARAMETER},
      {u"profiles", false, EFI_INVALID_PARAMETER},
      {u"uefishellsupport", false, EFI_INVALID_PARAMETER},
      {u"uefishellversion", false, EFI_INVALID_PARAMETER},
      {u"uefiversion", false, EFI_INVALID_PARAMETER},
      {u"nonesting", false, EFI_INVALID_PARAMETER},
      {u"nonesting", true, EFI_SUCCESS},
      {u"CWD", false, EFI_SUCCESS},
      {u"cwd2", false, EFI_SUCCESS},
      {u"", false, EFI_INVALID_PARAMETER},
  };
  for (const Row &Case : Cases) {
    // Rewritten for every row, so the bit set for one row does not carry over to the next.
    ShellInfoObject.ShellInitSettings.Bits = Case.NoNest ? SHELL_INIT_NO_NEST : 0;
    EXPECT_EQ(Shell->SetEnv(Case.Name, u"True", TRUE), Case.Status) << Narrow(Case.Name);
  }
  EXPECT_EQ(Shell->SetEnv(nullptr, u"x", TRUE), EFI_INVALID_PARAMETER);
  // The internal setter skips the read-only check, which lets the shell itself update names that
  // SetEnv refuses.
  EXPECT_EQ(ShellEnvSetInternal(u"lasterror", u"0x0", TRUE), EFI_SUCCESS);
  EXPECT_EQ(Text(Shell->GetEnv(u"lasterror")), u"0x0");
}

TEST_F(EnvironmentTest, EmptyValueDeletesAndASecondDeleteFindsNothing) {
  ASSERT_EQ(Shell->SetEnv(u"gone", u"x", TRUE), EFI_SUCCESS);
  EXPECT_EQ(Shell->SetEnv(u"gone", u"", TRUE), EFI_SUCCESS);
  EXPECT_EQ(Shell->GetEnv(u"gone"), nullptr);
  EXPECT_EQ(Stored(u"gone"), u"(none)");
  // A null value asks for deletion just as an empty one does; with nothing left to delete the
  // answer is EFI_NOT_FOUND.
  EXPECT_EQ(Shell->SetEnv(u"gone", nullptr, TRUE), EFI_NOT_FOUND);
}

TEST_F(EnvironmentTest, ValuesAreStoredWithoutNulAndVolatilityCanChange) {
  ASSERT_EQ(Shell->SetEnv(u"v", u"abc", TRUE), EFI_SUCCESS);
  UINT32 Attributes = 0;
  EXPECT_EQ(Stored(u"v", &Attributes), u"abc");
  // 2 is boot-service access alone; the non-volatile bit adds 1, giving the 3 expected below.
  EXPECT_EQ(Attributes, 2u);
  // UEFI refuses to overwrite a variable with different attributes, so changing volatility means
  // deleting the old variable before writing the new one.
  ASSERT_EQ(Shell->SetEnv(u"v", u"def", FALSE), EFI_SUCCESS);
  EXPECT_EQ(Stored(u"v", &Attributes), u"def");
  EXPECT_EQ(Attributes, 3u);
  UINT32 Cached = 0;
  // The cache has to take over the new attributes along with the value, or later volatility checks
  // would go by the old ones.
  EXPECT_EQ(Text(Shell->GetEnvEx(u"v", &Cached)), u"def");
  EXPECT_EQ(Cached, 3u);
}

TEST_F(EnvironmentTest, AFailedWriteKeepsTheOldValue) {
  // Larger than the platform takes for one variable.
  std::u16string Huge(40000, u'x');
  ASSERT_EQ(Shell->SetEnv(u"keep", u"old", FALSE), EFI_SUCCESS);
  EXPECT_TRUE(EFI_ERROR(Shell->SetEnv(u"keep", Huge.c_str(), FALSE)));
  UINT32 Attributes = 0;
  EXPECT_EQ(Stored(u"keep", &Attributes), u"old");
  EXPECT_EQ(Attributes, 3u);
  EXPECT_EQ(Text(Shell->GetEnv(u"keep")), u"old");

  // Also when the write would have moved it to the other volatility.
  EXPECT_TRUE(EFI_ERROR(Shell->SetEnv(u"keep", Huge.c_str(), TRUE)));
  EXPECT_EQ(Stored(u"keep", &Attributes), u"old");
  EXPECT_EQ(Attributes, 3u);
  EXPECT_EQ(Text(Shell->GetEnv(u"keep")), u"old");
}

TEST_F(EnvironmentTest, AllNamesInCacheOrderEndWithTwoNuls) {
  ASSERT_EQ(Shell->SetEnv(u"first", u"1", TRUE), EFI_SUCCESS);
  ASSERT_EQ(Shell->SetEnv(u"second", u"2", TRUE), EFI_SUCCESS);
  const CHAR16 *Names = Shell->GetEnv(nullptr);
  ASSERT_NE(Names, nullptr);
  // "path" and "cwd" come from the harness's start-up.
  std::vector<std::u16string> Seen;
  // Names lie one after another, each with its own NUL, and an empty name ends the list. The step
  // is the length plus one: 6 for "first".
  for (const CHAR16 *Next = Names; *Next != u'\0'; Next += std::u16string(Next).size() + 1) {
    Seen.push_back(Next);
  }
  // Keeps the unsigned index Size() - 2 below from wrapping when the list is too short.
  ASSERT_GE(Seen.size(), 2u);
  // Counting from the end leaves the start-up names out of the comparison.
  EXPECT_EQ(Seen[Seen.size() - 2], u"first");
  EXPECT_EQ(Seen[Seen.size() - 1], u"second");
}

TEST_F(EnvironmentTest, AnUncachedVariableIsReadAndReloadsTheCache) {
  // Written past the shell, so the cache knows nothing of it until GetEnv misses and goes to the
  // store.
  ASSERT_EQ(Harness.WriteVariable(u"outside", gShellVariableGuid, 2, u"set elsewhere"),
            EFI_SUCCESS);
  EXPECT_EQ(Text(Shell->GetEnv(u"outside")), u"set elsewhere");
  std::u16string Names;
  for (const CHAR16 *Next = Shell->GetEnv(nullptr); *Next != u'\0';
       Next += std::u16string(Next).size() + 1) {
    Names += std::u16string(Next) + u",";
  }
  // The comma closes the name, so a longer one such as "outside2" would not match.
  EXPECT_NE(Names.find(u"outside,"), std::u16string::npos) << Narrow(Names);
  EXPECT_EQ(Shell->GetEnv(u"nowhere"), nullptr);
}

// SetAlias takes the command first and the alias second; the third argument allows replacing, the
// fourth makes it volatile.
TEST_F(EnvironmentTest, AliasesAreLowerCaseVariablesWithTheirNul) {
  ASSERT_EQ(Shell->SetAlias(u"echo hi", u"SayHi", FALSE, TRUE), EFI_SUCCESS);
  std::u16string Value;
  UINT32 Attributes = 0;
  ASSERT_TRUE(Harness.ReadVariable(u"sayhi", gShellAliasGuid, &Value, &Attributes));
  // The length of 8 is given because the stored value includes its NUL; built from the pointer
  // alone, the string would stop after 7 characters.
  EXPECT_EQ(Value, std::u16string(u"echo hi\0", 8));
  EXPECT_EQ(Attributes, 2u);
  BOOLEAN Volatile = FALSE;
  EXPECT_EQ(Text(Shell->GetAlias(u"SAYHI", &Volatile)), u"echo hi");
  EXPECT_TRUE(Volatile);

  ASSERT_EQ(Shell->SetAlias(u"ls -b", u"lb", FALSE, FALSE), EFI_SUCCESS);
  // In the order the variable store enumerates them.
  EXPECT_EQ(Text(Shell->GetAlias(nullptr, nullptr)), u"sayhi;lb;");
  EXPECT_EQ(Shell->GetAlias(u"none", &Volatile), nullptr);
}

TEST_F(EnvironmentTest, BuiltInAliasesAndReplaceRules) {
  ASSERT_EQ(ShellCommandAddAlias(u"ls", u"dir"), EFI_SUCCESS);
  // With a null alias, the first argument names the alias to delete. Both sides of the built-in
  // pair are refused, dir here and ls below, whatever the case.
  EXPECT_EQ(Shell->SetAlias(u"dir", nullptr, TRUE, TRUE), EFI_ACCESS_DENIED);
  EXPECT_EQ(Shell->SetAlias(u"x", u"LS", TRUE, TRUE), EFI_ACCESS_DENIED);
  EXPECT_EQ(Shell->SetAlias(u"", u"new", TRUE, TRUE), EFI_INVALID_PARAMETER);

  ASSERT_EQ(Shell->SetAlias(u"mine", u"target", FALSE, TRUE), EFI_SUCCESS);
  // Now "mine" is both the command behind "target" and an alias for "cmd"; the deletions below
  // concern the second role.
  ASSERT_EQ(AliasSetInternal(u"cmd", u"mine", TRUE), EFI_SUCCESS);
  // Command names an alias: without Replace it stays; with Replace it is deleted.
  EXPECT_EQ(Shell->SetAlias(u"mine", nullptr, FALSE, TRUE), EFI_ACCESS_DENIED);
  EXPECT_EQ(Shell->SetAlias(u"mine", nullptr, TRUE, TRUE), EFI_SUCCESS);
  EXPECT_EQ(Shell->GetAlias(u"mine", nullptr), nullptr);
}

TEST_F(EnvironmentTest, ReplaceAllAndStoreRoundTripWithVolatility) {
  ASSERT_EQ(Shell->SetEnv(u"nv", u"n", FALSE), EFI_SUCCESS);
  ASSERT_EQ(Shell->SetEnv(u"vol", u"v", TRUE), EFI_SUCCESS);
  // The list head must be initialized before the load can add to it.
  LIST_LINK Saved;
  InitListHead(&Saved);
  ASSERT_EQ(EnvVarListLoad(&Saved), EFI_SUCCESS);
  // Only the first equals sign separates name from value, so a becomes "1=2". The strings are not
  // const because the array holds plain CHAR16 pointers into them.
  std::u16string A = u"a=1=2";
  std::u16string Nv = u"nv=for now";
  CHAR16 *Environment[] = {A.data(), Nv.data(), nullptr};
  ASSERT_EQ(EnvVarReplaceAll(Environment), EFI_SUCCESS);
  UINT32 Attributes = 0;
  EXPECT_EQ(Stored(u"a", &Attributes), u"1=2");
  EXPECT_EQ(Attributes, 2u);
  // Replacing removes variables missing from the array. A new name becomes volatile, while "nv"
  // keeps the volatility it had, as the array has no way to state one.
  EXPECT_EQ(Stored(u"vol"), u"(none)");
  EXPECT_EQ(Stored(u"nv", &Attributes), u"for now");
  EXPECT_EQ(Attributes, 3u);

  // Storing also deletes "a", which the saved set lacks, and empties the list, so a saved set can
  // be put back once.
  ASSERT_EQ(EnvVarListStore(&Saved), EFI_SUCCESS);
  EXPECT_TRUE(IsListEmpty(&Saved));
  EXPECT_EQ(Stored(u"a"), u"(none)");
  EXPECT_EQ(Stored(u"vol", &Attributes), u"v");
  EXPECT_EQ(Attributes, 2u);
  EXPECT_EQ(Stored(u"nv", &Attributes), u"n");
  EXPECT_EQ(Attributes, 3u);
}

TEST_F(EnvironmentTest, CacheListOperations) {
  EXPECT_EQ(EnvVarListSet(nullptr, u"x", 4, 2), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EnvVarListSet(u"k", u"x", 0, 2), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EnvVarListRemove(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EnvVarListRemove(u"never"), EFI_NOT_FOUND);
  BOOLEAN Volatile = FALSE;
  // An unknown name is no error here and counts as volatile.
  EXPECT_EQ(EnvVarIsVolatile(u"never", &Volatile), EFI_SUCCESS);
  EXPECT_TRUE(Volatile);
  ASSERT_EQ(Shell->SetEnv(u"nv", u"n", FALSE), EFI_SUCCESS);
  EXPECT_EQ(EnvVarIsVolatile(u"nv", &Volatile), EFI_SUCCESS);
  EXPECT_FALSE(Volatile);
}

TEST_F(EnvironmentTest, GetterTextsLiveUntilTheCommandLineEnds) {
  ASSERT_EQ(Shell->SetEnv(u"v", u"1", TRUE), EFI_SUCCESS);
  const CHAR16 *Outer = Shell->GetEnv(u"v");
  // A nested command line keeps the outer line's texts until the outer line ends.
  LIST_LINK Saved = ShellInfoObject.BufferToFreeList;
  // The inner GetEnv then records its text on an empty list, apart from the outer line's. Without
  // the head saved above, the outer texts would be lost at this point.
  InitListHead(&ShellInfoObject.BufferToFreeList);
  ASSERT_NE(Shell->GetEnv(u"v"), nullptr);
  ShellRestoreBufferList(&Saved);
  EXPECT_EQ(Text(Outer), u"1");
  EXPECT_FALSE(IsListEmpty(&ShellInfoObject.BufferToFreeList));
  // Null passes straight through, so a caller can hand over a failed allocation unchecked.
  EXPECT_EQ(ShellFreeLater(nullptr), nullptr);

  // An array and not a literal pointer, because the text is changed in place. Only A to Z are
  // lowered: "[" directly follows Z in the character set, and the accented letter lies outside
  // ASCII, so both stay.
  CHAR16 Mixed[] = u"AbC-Z[\u00C4]";
  EXPECT_EQ(std::u16string(StrLowerInPlace(Mixed)), u"abc-z[\u00C4]");
}

}  // namespace
}  // namespace kest::shell::test
