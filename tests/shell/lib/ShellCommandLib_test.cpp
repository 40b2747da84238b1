// The command registry, aliases and profiles, the collation choice, the exit request, the
// script stack, handle paths and the library's end.
#include "shell/lib/ShellCommandLib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Guid/GlobalVariable.h"
#include "host/text/UnicodeCollation.h"
#include "shell/core/FileLists.h"
#include "shell/core/ShellInfo.h"
#include "shell/lib/ShellCommandLibState.h"
#include "shell/lib/ShellFileListSort.h"
#include "shell/lib/ShellOptionParse.h"
#include "support/uefi/MemoryAllocation.h"
#include "tests/shell/lib/FakeShell.h"

namespace {

using kest::test::ShellLibTest;

// Stands in for a command's entry point. The tests compare its address with the stored
// CommandHandler and do not run it.
SHELL_STATUS EFIAPI Handler(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return SHELL_SUCCESS; }
const CHAR16 *EFIAPI ManFile() { return u"ShellCommands"; }

// Each test runs between one library start and one library end. A test that ends the library
// itself must start it again before it returns, because the destructor here ends it once more.
class CommandLibTest : public ShellLibTest {
 protected:
  CommandLibTest() {
    ShellCommandLibConstructor();
    // Measured after the start, so later pool checks against it count only what the test itself
    // allocated through the library.
    PoolAfterStart = Host.Memory.PoolBytesInUse();
  }
  ~CommandLibTest() override { ShellCommandLibDestructor(); }

  // Fixes the arguments the tests do not vary. The TRUE becomes the registration's LastError,
  // which the first test reads back. An empty profile means the command belongs to none.
  EFI_STATUS Register(const CHAR16 *Name, const CHAR16 *Profile = u"") {
    return ShellCommandRegister(Name, Handler, ManFile, 0, Profile, TRUE, nullptr, 0);
  }

  static std::vector<std::u16string> Commands() {
    std::vector<std::u16string> Names;
    // The list is circular and its head carries no command, so the walk starts behind the head and
    // stops on reaching it again. An empty list yields an empty vector.
    for (LIST_LINK *Node = gShellCommandList.ForwardLink; Node != &gShellCommandList;
         Node = Node->ForwardLink) {
      // The cast from link to record holds only while the link is the first member of
      // COMMAND_REGISTRATION.
      Names.push_back(((COMMAND_REGISTRATION *)Node)->CommandString);
    }
    return Names;
  }

  // Joins both sides as alias=command in list order, so one vector comparison checks the sorting
  // and the pairing together.
  static std::vector<std::u16string> Aliases() {
    std::vector<std::u16string> Names;
    for (LIST_LINK *Node = gShellAliasList.ForwardLink; Node != &gShellAliasList;
         Node = Node->ForwardLink) {
      auto *Alias = (ALIAS_REGISTRATION *)Node;
      Names.push_back(std::u16string(Alias->Alias) + u"=" + Alias->CommandString);
    }
    return Names;
  }

  // The copy must come from the pool because the library frees it along with its script. The added
  // one is for the terminator: "arg" takes (3 + 1) * 2 = 8 bytes.
  static CHAR16 *Copy(const std::u16string &Text) {
    return (CHAR16 *)AllocatePoolCopy((Text.size() + 1) * sizeof(CHAR16), Text.c_str());
  }

  // A script record as the script engine builds it: argument copies, lines, a substitution.
  static SCRIPT_RECORD *NewScript(const std::u16string &Name, std::vector<std::u16string> Lines,
                                  bool ArgvGap = false) {
    auto *Script = (SCRIPT_RECORD *)AllocateZeroedPool(sizeof(SCRIPT_RECORD));
    Script->ScriptName = Copy(Name);
    Script->Argc = 3;
    // Zeroed slots matter here: the count is 3 but only two copies are stored, so one slot stays
    // null and the code that frees the vector has to accept that.
    Script->Argv = (CHAR16 **)AllocateZeroedPool(Script->Argc * sizeof(CHAR16 *));
    Script->Argv[0] = Copy(Name);
    // Without the gap the vector is name, arg, null. With it the vector is name, null, arg, which
    // puts a live copy behind an empty slot.
    Script->Argv[ArgvGap ? 2 : 1] = Copy(u"arg");
    InitListHead(&Script->CommandList);
    InitListHead(&Script->SubstList);
    UINTN Number = 0;
    for (const std::u16string &Text : Lines) {
      auto *Line = (SCRIPT_LINE *)AllocateZeroedPool(sizeof(SCRIPT_LINE));
      Line->Line = ++Number;
      Line->Cl = Copy(Text);
      // Only the first line gets a data block, so freeing the lines meets both a present and a
      // null Data.
      Line->Data = Number == 1 ? AllocateZeroedPool(24) : nullptr;
      InsertNodeAtTail(&Script->CommandList, &Line->Link);
    }
    // A substitution uses the same record type as a shell alias, with the variable in Alias and
    // its value in CommandString. Both strings are pool copies that go with the script.
    auto *Variable = (ALIAS_REGISTRATION *)AllocateZeroedPool(sizeof(ALIAS_REGISTRATION));
    Variable->Alias = Copy(u"%a");
    Variable->CommandString = Copy(u"value");
    InsertNodeAtTail(&Script->SubstList, &Variable->Link);
    // Points at a node the command list already holds. It is not a separate allocation, so freeing
    // the list covers it.
    Script->CurrentCommand = (SCRIPT_LINE *)GetFirstNode(&Script->CommandList);
    return Script;
  }

  UINTN PoolAfterStart = 0;
};

// Registers out of order and expects A, a2, b, c, ls. In plain code order a2 would still follow A,
// but a capital placed among the lower-case names shows the order if it changes.
TEST_F(CommandLibTest, CommandsStaySortedWithoutCaseAndNamesAreUnique) {
  ASSERT_EQ(Register(u"b"), EFI_SUCCESS);
  ASSERT_EQ(Register(u"A"), EFI_SUCCESS);
  ASSERT_EQ(Register(u"c"), EFI_SUCCESS);
  ASSERT_EQ(Register(u"ls"), EFI_SUCCESS);
  ASSERT_EQ(Register(u"a2"), EFI_SUCCESS);
  EXPECT_EQ(Commands(), (std::vector<std::u16string>{u"A", u"a2", u"b", u"c", u"ls"}));
  // Differs from the registered ls only in case, so it is refused, and the count below shows that
  // no second entry was added.
  EXPECT_EQ(Register(u"LS"), EFI_ALREADY_STARTED);
  EXPECT_EQ(Commands().size(), 5u);
  EXPECT_TRUE(ShellCommandIsKnown(u"Ls"));
  // The whole name has to match; a prefix of ls is not enough.
  EXPECT_FALSE(ShellCommandIsKnown(u"l"));
  // Names are told apart at their first characters only where those are ASCII; the collation
  // decides the others, case aside.
  ASSERT_EQ(Register(u"\u00E9t\u00E9"), EFI_SUCCESS);
  EXPECT_TRUE(ShellCommandIsKnown(u"\u00C9T\u00C9"));
  // A plain e and an accented one are different letters to the collation, so ignoring case does
  // not make these names equal.
  EXPECT_FALSE(ShellCommandIsKnown(u"et\u00E9"));
  EXPECT_EQ(Register(u"\u00C9t\u00E9"), EFI_ALREADY_STARTED);

  // The first node is the command A, so its fields show what the helper passed to the
  // registration.
  auto *First = (COMMAND_REGISTRATION *)gShellCommandList.ForwardLink;
  EXPECT_EQ(First->CommandHandler, Handler);
  EXPECT_EQ(First->GetManFileName, ManFile);
  EXPECT_TRUE(First->LastError);
}

// A dynamic command is a protocol on some handle, not an entry in the command list. Lookup
// compares its name without case, and a name found that way also blocks a static registration.
TEST_F(CommandLibTest, DynamicCommandsCountAsKnown) {
  EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL Dynamic = {u"dyn", nullptr, nullptr};
  EFI_HANDLE Handle = nullptr;
  // A null handle asks the handle database to create a new one for this protocol.
  ASSERT_EQ(Host.Handles.InstallProtocolInterface(&Handle, &gEfiShellDynamicCommandProtocolGuid,
                                                  EFI_NATIVE_INTERFACE, &Dynamic),
            EFI_SUCCESS);
  // Lookups may need temporary memory to gather handles. The equal figure at the end shows that a
  // hit, a miss and a refused registration all give it back.
  UINTN PoolBefore = Host.Memory.PoolBytesInUse();
  EXPECT_EQ(ShellCommandLookupDynamic(u"DYN"), &Dynamic);
  EXPECT_EQ(ShellCommandLookupDynamic(u"dy"), nullptr);
  EXPECT_TRUE(ShellCommandIsKnown(u"Dyn"));
  EXPECT_EQ(Register(u"dyn"), EFI_ALREADY_STARTED);
  EXPECT_EQ(Host.Memory.PoolBytesInUse(), PoolBefore);
}

// The profile list is one string with a semicolon on both sides of each name. It stays null until
// a command brings a profile that is not empty.
TEST_F(CommandLibTest, ProfilesAreListedOnceEach) {
  EXPECT_EQ(mProfileList, nullptr);
  ASSERT_EQ(Register(u"one", u""), EFI_SUCCESS);
  EXPECT_EQ(mProfileList, nullptr);
  ASSERT_EQ(Register(u"two", u"Driver1"), EFI_SUCCESS);
  ASSERT_EQ(Register(u"three", u"Debug1"), EFI_SUCCESS);
  ASSERT_EQ(Register(u"four", u"Driver1"), EFI_SUCCESS);
  // A plain substring search: a name inside a registered one is not added.
  ASSERT_EQ(Register(u"five", u"Debug"), EFI_SUCCESS);
  ASSERT_NE(mProfileList, nullptr);
  EXPECT_EQ(std::u16string(mProfileList), u";Driver1;Debug1;");
  // The size is in bytes and has to cover the terminator: 16 characters and the NUL make 17 * 2 =
  // 34.
  EXPECT_GE(mProfileListSize, sizeof(u";Driver1;Debug1;"));
}

// The command comes first and the alias second, so the first call reads back as dir=ls. A command
// may have several aliases, as mv does here, and the list is ordered by the alias, not by the
// command.
TEST_F(CommandLibTest, AliasesSortByAliasAndMatchEitherSide) {
  ASSERT_EQ(ShellCommandAddAlias(u"ls", u"dir"), EFI_SUCCESS);
  ASSERT_EQ(ShellCommandAddAlias(u"mv", u"ren"), EFI_SUCCESS);
  ASSERT_EQ(ShellCommandAddAlias(u"mv", u"move"), EFI_SUCCESS);
  ASSERT_EQ(ShellCommandAddAlias(u"cd ..", u"cd.."), EFI_SUCCESS);
  ASSERT_EQ(ShellCommandAddAlias(u"rm", u"del"), EFI_SUCCESS);
  // The same alias in another case is accepted, unlike a repeated command name. The expected list
  // has this later DEL ahead of the earlier del.
  ASSERT_EQ(ShellCommandAddAlias(u"erase", u"DEL"), EFI_SUCCESS);
  EXPECT_EQ(Aliases(), (std::vector<std::u16string>{u"cd..=cd ..", u"DEL=erase", u"del=rm",
                                                    u"dir=ls", u"move=mv", u"ren=mv"}));
  EXPECT_TRUE(ShellCommandIsAlias(u"DIR"));
  EXPECT_TRUE(ShellCommandIsAlias(u"ls"));
  // Matches the command side of the entry cd..=cd .., again without case.
  EXPECT_TRUE(ShellCommandIsAlias(u"CD .."));
  EXPECT_FALSE(ShellCommandIsAlias(u"cat"));
}

TEST_F(CommandLibTest, ASecondExitRequestKeepsThePendingOne) {
  EXPECT_FALSE(ShellCommandGetExit());
  // The first argument asks to leave only the script and the second is the exit code.
  ShellCommandRequestExit(TRUE, 5);
  EXPECT_TRUE(ShellCommandGetExit());
  EXPECT_TRUE(ShellCommandGetScriptExit());
  EXPECT_EQ(ShellCommandGetExitCode(), 5u);
  // The pending request's code stays.
  ShellCommandRequestExit(TRUE, 7);
  EXPECT_TRUE(ShellCommandGetExit());
  EXPECT_TRUE(ShellCommandGetScriptExit());
  EXPECT_EQ(ShellCommandGetExitCode(), 5u);
  // Leaving the shell outranks leaving a script, whichever came first.
  ShellCommandRequestExit(FALSE, 0x1234567890ULL);
  EXPECT_TRUE(ShellCommandGetExit());
  EXPECT_FALSE(ShellCommandGetScriptExit());
  EXPECT_EQ(ShellCommandGetExitCode(), 5u);
  ShellCommandCancelExit();
  // With nothing pending the new code is taken. It needs more than 32 bits, so it would come back
  // changed if it were cut on the way.
  ShellCommandRequestExit(FALSE, 0x1234567890ULL);
  EXPECT_EQ(ShellCommandGetExitCode(), 0x1234567890ULL);
  // A script exit cannot narrow a pending shell exit.
  ShellCommandRequestExit(TRUE, 1);
  EXPECT_TRUE(ShellCommandGetExit());
  EXPECT_FALSE(ShellCommandGetScriptExit());
  // Clears the request and its scope together, so the next request starts afresh.
  ShellCommandCancelExit();
  EXPECT_FALSE(ShellCommandGetExit());
  EXPECT_FALSE(ShellCommandGetScriptExit());

  // Echo is on after the library's start.
  EXPECT_TRUE(ShellCommandGetEchoState());
  ShellCommandSetEchoState(FALSE);
  EXPECT_FALSE(ShellCommandGetEchoState());
}

// Passing a script pushes it and returns it. Passing null pops and frees the top one and returns
// the script below, or null when none is left.
TEST_F(CommandLibTest, ScriptsStackAndPoppingFreesThem) {
  EXPECT_EQ(ShellCommandCurrentScript(), nullptr);
  // Popping an empty stack is allowed and changes nothing.
  EXPECT_EQ(ShellCommandSwitchScript(nullptr), nullptr);
  SCRIPT_RECORD *A = NewScript(u"FS0:\\a.nsh", {u"echo a", u"echo b"});
  EXPECT_EQ(ShellCommandSwitchScript(A), A);
  // The level with only A on the stack. Popping B must return to exactly this figure, so any piece
  // of B left behind shows up.
  UINTN PoolWithA = Host.Memory.PoolBytesInUse();
  // Its argument vector holds fewer copies than its count says.
  SCRIPT_RECORD *B = NewScript(u"FS0:\\b.nsh", {u"echo c"}, true);
  EXPECT_EQ(ShellCommandSwitchScript(B), B);
  EXPECT_EQ(ShellCommandCurrentScript(), B);
  EXPECT_EQ(ShellCommandSwitchScript(nullptr), A);
  EXPECT_EQ(ShellCommandCurrentScript(), A);
  EXPECT_EQ(Host.Memory.PoolBytesInUse(), PoolWithA);
  EXPECT_EQ(ShellCommandSwitchScript(nullptr), nullptr);
  EXPECT_EQ(ShellCommandCurrentScript(), nullptr);
  EXPECT_EQ(Host.Memory.PoolBytesInUse(), PoolAfterStart);
  // Null is accepted and there is nothing to free.
  ShellCommandFreeScript(nullptr);
}

// The handles are addresses of local integers, which works because the library uses them only as
// keys to look up a path.
TEST_F(CommandLibTest, HandlePathsAreRememberedAndForgotten) {
  int First = 0;
  int Second = 0;
  EXPECT_EQ(ShellCommandAddFileHandle(&First, u"FS0:\\one"), &First);
  EXPECT_EQ(ShellCommandAddFileHandle(&Second, u"FS0:\\two"), &Second);
  EXPECT_EQ(std::u16string(ShellCommandFilePath(&First)), u"FS0:\\one");
  EXPECT_EQ(std::u16string(ShellCommandFilePath(&Second)), u"FS0:\\two");
  EXPECT_TRUE(ShellCommandForgetFileHandle(&First));
  // The entry is already gone, so a second attempt reports FALSE.
  EXPECT_FALSE(ShellCommandForgetFileHandle(&First));
  EXPECT_EQ(ShellCommandFilePath(&First), nullptr);
  EXPECT_EQ(std::u16string(ShellCommandFilePath(&Second)), u"FS0:\\two");

  LIST_LINK Buffers;
  InitListHead(&Buffers);
  for (int Index = 0; Index < 3; Index++) {
    auto *Entry = (BUFFER_LIST_ENTRY *)AllocateZeroedPool(sizeof(BUFFER_LIST_ENTRY));
    // The middle entry has no buffer, so the free has to cope with null between two real ones.
    Entry->Buffer = Index == 1 ? nullptr : AllocateZeroedPool(10);
    InsertNodeAtTail(&Buffers, &Entry->Link);
  }
  // Frees the entries and their buffers but not the head, which lives on the stack here and must
  // still be a valid empty list afterwards.
  ShellCommandFreeBufferList(&Buffers);
  EXPECT_TRUE(IsListEmpty(&Buffers));
}

// Gives the library one of everything it keeps: a command with a profile, an alias, a script and a
// handle path. The end must then release all of them.
TEST_F(CommandLibTest, EndingTheLibraryFreesEverything) {
  ASSERT_EQ(Register(u"ls", u"Driver1"), EFI_SUCCESS);
  ASSERT_EQ(ShellCommandAddAlias(u"ls", u"dir"), EFI_SUCCESS);
  ASSERT_NE(ShellCommandSwitchScript(NewScript(u"FS0:\\s.nsh", {u"x"})), nullptr);
  int Handle = 0;
  ASSERT_NE(ShellCommandAddFileHandle(&Handle, u"FS0:\\h"), nullptr);
  ShellCommandLibDestructor();
  EXPECT_TRUE(IsListEmpty(&gShellCommandList));
  EXPECT_TRUE(IsListEmpty(&gShellAliasList));
  EXPECT_EQ(ShellCommandCurrentScript(), nullptr);
  EXPECT_EQ(ShellCommandFilePath(&Handle), nullptr);
  EXPECT_EQ(mProfileList, nullptr);
  // The baseline was measured with the library running, so matching it after the end also relies
  // on the start holding no pool memory of its own.
  EXPECT_EQ(Host.Memory.PoolBytesInUse(), PoolAfterStart);
  // Restores the started state that the fixture's destructor expects.
  ShellCommandLibConstructor();
}

TEST_F(CommandLibTest, TheCollationSpeakingPlatformLangIsChosen) {
  kest::text::UnicodeCollation French("fr");
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Host.Handles.InstallProtocolInterface(&Handle, &gEfiUnicodeCollation2ProtocolGuid,
                                                  EFI_NATIVE_INTERFACE, French.Protocol()),
            EFI_SUCCESS);
  // The collation is picked while the library starts, so a newly installed protocol is considered
  // only after an end and another start.
  ShellCommandLibDestructor();
  // Without "PlatformLang" the first handle's protocol is taken: the English one installed first.
  ShellCommandLibConstructor();
  EFI_UNICODE_COLLATION_PROTOCOL *English = nullptr;
  ASSERT_EQ(Host.BootServices()->LocateProtocol(&gEfiUnicodeCollation2ProtocolGuid, nullptr,
                                                (VOID **)&English),
            EFI_SUCCESS);
  // Makes sure the two protocols are distinct; otherwise the next check could not tell which one
  // was chosen.
  ASSERT_NE(English, French.Protocol());
  EXPECT_EQ(gUnicodeCollation, English);
  ASSERT_EQ(Register(u"probe"), EFI_SUCCESS);
  ShellCommandLibDestructor();

  // The variable names a region while the collation was built for plain "fr", so the match must
  // accept the more specific tag. The size passed below includes the terminator.
  CHAR8 Language[] = "fr-FR";
  ASSERT_EQ(Host.RuntimeServices()->SetVariable(
                (CHAR16 *)u"PlatformLang", (EFI_GUID *)&gEfiGlobalVariableGuid,
                EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof(Language), Language),
            EFI_SUCCESS);
  // Choosing by language has to read the variable and go through the handles. Equal figures around
  // the start show that its working buffers are freed.
  UINTN PoolBefore = Host.Memory.PoolBytesInUse();
  ShellCommandLibConstructor();
  EXPECT_EQ(Host.Memory.PoolBytesInUse(), PoolBefore);
  EXPECT_EQ(gUnicodeCollation, French.Protocol());
  ShellCommandLibDestructor();
  ShellCommandLibConstructor();
  EXPECT_EQ(ShellCommandLocateCollation(), EFI_SUCCESS);
  ShellCommandLibDestructor();
  // The protocol belongs to a local object, so it must leave the handle database before that
  // object goes away.
  ASSERT_EQ(Host.Handles.UninstallProtocolInterface(Handle, &gEfiUnicodeCollation2ProtocolGuid,
                                                    French.Protocol()),
            EFI_SUCCESS);
  ShellCommandLibConstructor();
}

// Counts the comparisons of the collation it stands in for.
EFI_UNICODE_COLLATION_PROTOCOL *gCounted = nullptr;
// Set back to zero before each group of comparisons, so that one group's calls cannot satisfy the
// check of another.
int gCountedCalls = 0;
// Ignores the protocol it is called with, which is the copy, and passes the original instead. The
// original's own StriColl was not replaced, so the forwarded call does not come back here.
INTN EFIAPI CountingStriColl(EFI_UNICODE_COLLATION_PROTOCOL *, CHAR16 *First, CHAR16 *Second) {
  gCountedCalls++;
  return gCounted->StriColl(gCounted, First, Second);
}

// Option names, sorted file names and device path texts all compare through the protocol
// chosen by "PlatformLang", not the first one found.
TEST_F(CommandLibTest, EveryNameComparisonUsesTheChosenCollation) {
  kest::text::UnicodeCollation French("fr");
  gCounted = French.Protocol();
  // Only this copy gets the counting function. The other members still point at the French
  // functions.
  EFI_UNICODE_COLLATION_PROTOCOL Counting = *French.Protocol();
  Counting.StriColl = CountingStriColl;
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Host.Handles.InstallProtocolInterface(&Handle, &gEfiUnicodeCollation2ProtocolGuid,
                                                  EFI_NATIVE_INTERFACE, &Counting),
            EFI_SUCCESS);
  CHAR8 Language[] = "fr-FR";
  ASSERT_EQ(Host.RuntimeServices()->SetVariable(
                (CHAR16 *)u"PlatformLang", (EFI_GUID *)&gEfiGlobalVariableGuid,
                EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof(Language), Language),
            EFI_SUCCESS);
  // The protocol and the variable have to be in place before this restart, since the start makes
  // the choice.
  ShellCommandLibDestructor();
  ShellCommandLibConstructor();
  ASSERT_EQ(ShellCommandUnicodeCollation(), &Counting);

  gCountedCalls = 0;
  static constexpr OPTION_TABLE_ENTRY kTable[] = {{u"-a", OptionFlag}, {nullptr, OptionEnd}};
  // The option is given in the other case, so finding it takes a comparison that ignores case.
  CHAR16 *const Argv[] = {(CHAR16 *)u"cmd", (CHAR16 *)u"-A"};
  PARSED_OPTION_LIST *Package = nullptr;
  ASSERT_EQ(ShellOptionParseWorker(kTable, &Package, nullptr, FALSE, Argv, 2, FALSE), EFI_SUCCESS);
  EXPECT_TRUE(ShellOptionIsPresent(Package, u"-a"));
  ShellOptionListFree(Package);
  EXPECT_GT(gCountedCalls, 0) << "option names";

  gCountedCalls = 0;
  EFI_SHELL_FILE_INFO *List = ShellFileInfoCreate(nullptr, nullptr, u"b", u"FS0:\\");
  // A separate zeroed record serves as list head; the two file entries hang behind it and the head
  // itself has no name.
  EFI_SHELL_FILE_INFO *Head =
      (EFI_SHELL_FILE_INFO *)AllocateZeroedPool(sizeof(EFI_SHELL_FILE_INFO));
  InitListHead(&Head->Link);
  InsertNodeAtTail(&Head->Link, &List->Link);
  InsertNodeAtTail(&Head->Link, &ShellFileInfoCreate(nullptr, nullptr, u"A", u"FS0:\\")->Link);
  ASSERT_EQ(ShellFileListSort(&Head, nullptr, ShellSortFileListByFileName), EFI_SUCCESS);
  // A plain comparison by character code would also put A before b, so the order alone proves
  // little. The counter in the next check shows who compared.
  EXPECT_EQ(std::u16string(((EFI_SHELL_FILE_INFO *)GetFirstNode(&Head->Link))->FileName), u"A");
  EXPECT_GT(gCountedCalls, 0) << "file names";
  ASSERT_EQ(EfiShellFreeFileList(&Head), EFI_SUCCESS);

  gCountedCalls = 0;
  // Pci(0x0,0x1) and Pci(0x0,0x2), each with the end node.
  static constexpr UINT8 kFirst[] = {1, 1, 6, 0, 1, 0, 0x7F, 0xFF, 4, 0};
  static constexpr UINT8 kSecond[] = {1, 1, 6, 0, 2, 0, 0x7F, 0xFF, 4, 0};
  const VOID *Paths[2] = {kFirst, kSecond};
  // The comparison takes addresses of array elements, as a sort would pass them, so each argument
  // is a pointer to a path pointer. The paths differ in a single byte, 1 against 2, which makes
  // the first text the lower one.
  EXPECT_LT(ShellCommandCompareDevicePaths(&Paths[0], &Paths[1]), 0);
  EXPECT_GT(gCountedCalls, 0) << "device paths";

  // The library ends while its collation is still installed. Then the variable goes, since a size
  // of zero deletes it, and then the local protocol, so the last start finds neither.
  ShellCommandLibDestructor();
  ASSERT_EQ(Host.RuntimeServices()->SetVariable((CHAR16 *)u"PlatformLang",
                                                (EFI_GUID *)&gEfiGlobalVariableGuid, 0, 0, nullptr),
            EFI_SUCCESS);
  ASSERT_EQ(Host.Handles.UninstallProtocolInterface(Handle, &gEfiUnicodeCollation2ProtocolGuid,
                                                    &Counting),
            EFI_SUCCESS);
  ShellCommandLibConstructor();
}

}  // namespace
