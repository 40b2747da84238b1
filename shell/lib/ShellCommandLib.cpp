// The command library's state: its start, the exit request, the echo state, the script
// stack and the paths remembered for open file handles.
#include "shell/lib/ShellCommandLib.h"
#include "shell/lib/BufferList.h"
#include "shell/lib/ShellCommandLibState.h"
#include "support/base/debug/Debug.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"

// Holds the library's shared state in file-level variables and lists. The constructor sets all of
// it to its starting values and must run before anything is stored. Running scripts form a stack
// whose head is the current one, and open file handles are kept in a list with their paths. Both
// lists use BUFFER_LIST_ENTRY nodes whose Buffer points to a separately allocated record, so
// releasing an entry means freeing the record's contents, the record and the node.
constinit LIST_LINK mScriptList = {&mScriptList, &mScriptList};
constinit LIST_LINK mFileHandleList = {&mFileHandleList, &mFileHandleList};

namespace {

// The Buffer of each node in mFileHandleList; it owns Path but only notes the handle's value.
struct SHELL_COMMAND_FILE_HANDLE {
  SHELL_FILE_HANDLE FileHandle;
  CHAR16 *Path;
};

constinit BOOLEAN mExitRequested = FALSE;
// Has meaning only while mExitRequested is TRUE: TRUE ends the script, FALSE ends the shell.
constinit BOOLEAN mExitScript = FALSE;
constinit UINT64 mExitCode = 0;
constinit BOOLEAN mEchoState = TRUE;
constinit BOOLEAN mOutputHaltKey = TRUE;

BUFFER_LIST_ENTRY *FindFileHandle(SHELL_FILE_HANDLE Handle) {
  for (LIST_LINK *Node = GetFirstNode(&mFileHandleList); !IsListHeadNode(&mFileHandleList, Node);
       Node = GetNodeAfter(&mFileHandleList, Node)) {
    auto *Entry = (BUFFER_LIST_ENTRY *)Node;
    if (((SHELL_COMMAND_FILE_HANDLE *)Entry->Buffer)->FileHandle == Handle) {
      return Entry;
    }
  }
  return nullptr;
}

// Frees from the inside out, because Path is reached through the record and the record through the
// node.
VOID FreeFileHandleEntry(BUFFER_LIST_ENTRY *Entry) {
  RemoveListNode(&Entry->Link);
  auto *Record = (SHELL_COMMAND_FILE_HANDLE *)Entry->Buffer;
  FreePool(Record->Path);
  FreePool(Record);
  FreePool(Entry);
}

}  // namespace

// Empties the list but leaves its head usable. It also serves a script's SubstList, which holds
// the same record type.
VOID ShellCommandFreeAliasList(LIST_LINK *List) {
  while (!IsListEmpty(List)) {
    auto *Registration = (ALIAS_REGISTRATION *)GetFirstNode(List);
    RemoveListNode(&Registration->Link);
    FreePool(Registration->CommandString);
    FreePool(Registration->Alias);
    FreePool(Registration);
  }
}

// Resets the list heads without freeing anything, so it is meant for a time when the lists hold no
// entries.
VOID ShellCommandLibConstructor() {
  InitListHead(&gShellCommandList);
  InitListHead(&gShellAliasList);
  InitListHead(&mScriptList);
  InitListHead(&mFileHandleList);
  mProfileList = nullptr;
  mProfileListSize = 0;
  mExitRequested = FALSE;
  mExitScript = FALSE;
  mExitCode = 0;
  mEchoState = TRUE;
  mOutputHaltKey = TRUE;
  // Every name comparison depends on it.
  EFI_STATUS Status = ShellCommandLocateCollation();
  ASSERT_EFI_ERROR(Status);
}

// A request never withdraws one that is pending (an "exit" inside a file run with "-exit" must
// not keep the shell going); a request to leave the shell outranks one to leave a script.
// The first request's code stays: the shell's own -exit after a script's "exit 4" must not turn
// it into 0.
VOID ShellCommandRequestExit(BOOLEAN ScriptOnly, UINT64 ErrorCode) {
  if (!mExitRequested) {
    mExitCode = ErrorCode;
  }
  // A pending script exit (TRUE) followed by a shell exit (FALSE) becomes FALSE. A pending shell
  // exit stays FALSE whatever follows.
  mExitScript = mExitRequested ? (mExitScript && ScriptOnly) : ScriptOnly;
  mExitRequested = TRUE;
}

VOID ShellCommandCancelExit() {
  mExitRequested = FALSE;
  mExitScript = FALSE;
  mExitCode = 0;
}

BOOLEAN ShellCommandGetExit() { return mExitRequested; }

BOOLEAN ShellCommandGetScriptExit() { return mExitScript; }

UINT64 ShellCommandGetExitCode() { return mExitCode; }

BOOLEAN ShellCommandGetEchoState() { return mEchoState; }

VOID ShellCommandSetEchoState(BOOLEAN State) { mEchoState = State; }

BOOLEAN ShellCommandGetOutputHaltKey() { return mOutputHaltKey; }

VOID ShellCommandSetOutputHaltKey(BOOLEAN Enabled) { mOutputHaltKey = Enabled; }

SCRIPT_RECORD *ShellCommandCurrentScript() {
  if (IsListEmpty(&mScriptList)) {
    return nullptr;
  }
  return (SCRIPT_RECORD *)((BUFFER_LIST_ENTRY *)GetFirstNode(&mScriptList))->Buffer;
}

// A NULL result depends on the argument: after a push it means no memory, and the record is still
// the caller's; after a pop it means no script is left running. A pushed record belongs to the
// stack, which frees it when popped.
SCRIPT_RECORD *ShellCommandSwitchScript(SCRIPT_RECORD *Script) {
  if (Script != nullptr) {
    auto *Node = (BUFFER_LIST_ENTRY *)AllocateZeroedPool(sizeof(BUFFER_LIST_ENTRY));
    if (Node == nullptr) {
      return nullptr;
    }
    Node->Buffer = Script;
    // Inserted at the head, where ShellCommandCurrentScript looks.
    InsertNodeAtHead(&mScriptList, &Node->Link);
    return Script;
  }
  if (IsListEmpty(&mScriptList)) {
    return nullptr;
  }
  auto *Node = (BUFFER_LIST_ENTRY *)GetFirstNode(&mScriptList);
  RemoveListNode(&Node->Link);
  ShellCommandFreeScript((SCRIPT_RECORD *)Node->Buffer);
  FreePool(Node);
  return ShellCommandCurrentScript();
}

VOID ShellCommandFreeScript(SCRIPT_RECORD *Script) {
  if (Script == nullptr) {
    return;
  }
  if (Script->Argv != nullptr) {
    // Argv slots may be NULL, so a partly filled record can be freed too.
    for (UINTN Index = 0; Index < Script->Argc; Index++) {
      if (Script->Argv[Index] != nullptr) {
        FreePool(Script->Argv[Index]);
      }
    }
    FreePool(Script->Argv);
  }
  // CommandList must have been initialised, even for a script without lines, or this test would
  // follow stray pointers.
  while (!IsListEmpty(&Script->CommandList)) {
    auto *Line = (SCRIPT_LINE *)GetFirstNode(&Script->CommandList);
    RemoveListNode(&Line->Link);
    if (Line->Cl != nullptr) {
      FreePool(Line->Cl);
    }
    if (Line->Data != nullptr) {
      FreePool(Line->Data);
    }
    FreePool(Line);
  }
  // Loop variables still set when a script ends early would otherwise be lost.
  ShellCommandFreeAliasList(&Script->SubstList);
  if (Script->ScriptName != nullptr) {
    FreePool(Script->ScriptName);
  }
  FreePool(Script);
}

SHELL_FILE_HANDLE ShellCommandAddFileHandle(SHELL_FILE_HANDLE Handle, const CHAR16 *Path) {
  auto *Record = (SHELL_COMMAND_FILE_HANDLE *)AllocateZeroedPool(sizeof(SHELL_COMMAND_FILE_HANDLE));
  auto *Node = (BUFFER_LIST_ENTRY *)AllocateZeroedPool(sizeof(BUFFER_LIST_ENTRY));
  CHAR16 *PathCopy = (CHAR16 *)AllocatePoolCopy(StrSize(Path), Path);
  // All three allocations are tried before this one check, so any that succeeded are released here
  // and the list is left untouched.
  if (Record == nullptr || Node == nullptr || PathCopy == nullptr) {
    if (Record != nullptr) {
      FreePool(Record);
    }
    if (Node != nullptr) {
      FreePool(Node);
    }
    if (PathCopy != nullptr) {
      FreePool(PathCopy);
    }
    return nullptr;
  }
  Record->FileHandle = Handle;
  Record->Path = PathCopy;
  Node->Buffer = Record;
  // If a handle is recorded twice, FindFileHandle meets the newer record first.
  InsertNodeAtHead(&mFileHandleList, &Node->Link);
  return Handle;
}

// The returned text still belongs to the record, so it is valid only until the handle is forgotten
// or the list is freed.
const CHAR16 *ShellCommandFilePath(SHELL_FILE_HANDLE Handle) {
  BUFFER_LIST_ENTRY *Entry = FindFileHandle(Handle);
  return Entry == nullptr ? nullptr : ((SHELL_COMMAND_FILE_HANDLE *)Entry->Buffer)->Path;
}

BOOLEAN ShellCommandForgetFileHandle(SHELL_FILE_HANDLE Handle) {
  BUFFER_LIST_ENTRY *Entry = FindFileHandle(Handle);
  if (Entry == nullptr) {
    return FALSE;
  }
  FreeFileHandleEntry(Entry);
  return TRUE;
}

// Needed in place of ShellCommandFreeBufferList for this list, because that one frees only Buffer
// and would lose each record's Path.
VOID ShellCommandFreeFileHandleList() {
  while (!IsListEmpty(&mFileHandleList)) {
    FreeFileHandleEntry((BUFFER_LIST_ENTRY *)GetFirstNode(&mFileHandleList));
  }
}

// Suits only buffers that are a single pool block, as nothing they point to is freed.
VOID ShellCommandFreeBufferList(LIST_LINK *List) {
  while (!IsListEmpty(List)) {
    auto *Entry = (BUFFER_LIST_ENTRY *)GetFirstNode(List);
    RemoveListNode(&Entry->Link);
    if (Entry->Buffer != nullptr) {
      FreePool(Entry->Buffer);
    }
    FreePool(Entry);
  }
}
