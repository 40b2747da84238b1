// Shell environment variables and aliases as UEFI variables, and the cached variable list.
#include "shell/core/Environment.h"

#include "shell/core/ShellInfo.h"
#include "shell/lib/ShellCommandLib.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Guid.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

// Keeps shell variables and aliases in UEFI storage, under a GUID of their own for each, and
// caches the variables in this list, which starts as an empty ring pointing at itself. A lookup
// tries the cache first and falls back to storage, reloading the cache when storage knows a name
// that the cache lacks. Setting or deleting a variable changes both, with steps that undo the
// cache when storage refuses. Whole environments are built as separate lists and written by
// StoreList, which touches storage only, so EnvVarCacheReload has to follow before the cache
// agrees. Aliases are not cached.
constinit LIST_LINK gShellEnvVarList = {&gShellEnvVarList, &gShellEnvVarList};

namespace {

// Both starting sizes are in bytes, so 128 holds a name of 63 characters and its NUL. The buffers
// grow when a name or value needs more.
constexpr UINTN kFirstNameSize = 128;
constexpr UINTN kFirstValueSize = 1024;

EFI_GUID gEnvGuid = gShellVariableGuid;
// Since aliases have their own GUID, an alias and a variable may share a name without touching
// each other.
EFI_GUID gAliasGuid = gShellAliasGuid;

UINT32 AttributesFor(BOOLEAN Volatile) {
  return Volatile ? ENV_VOLATILE_ATTRIBUTES : ENV_NON_VOLATILE_ATTRIBUTES;
}

// A Size of 0 deletes the variable, which is how the callers here remove one. The casts are needed
// because the firmware's prototype takes pointers to non-const data.
[[nodiscard]] EFI_STATUS SetShellVariable(const CHAR16 *Name, UINT32 Attributes, UINTN Size,
                                          const VOID *Data) {
  return gRT->SetVariable(const_cast<CHAR16 *>(Name), &gEnvGuid, Attributes, Size,
                          const_cast<VOID *>(Data));
}

// The next variable name of the store into *Name (a pool buffer of *Size bytes, grown to the
// larger of the size asked for and twice the old one, the current name kept).
[[nodiscard]] EFI_STATUS NextVariableName(CHAR16 **Name, UINTN *Size, EFI_GUID *Guid) {
  for (;;) {
    // The firmware overwrites the size it is given, so it gets a copy and *Size stays the buffer's
    // true capacity. From 128 bytes, a request for 130 grows the buffer to 256 and a request for
    // 300 to 300.
    UINTN Asked = *Size;
    EFI_STATUS Status = gRT->GetNextVariableName(&Asked, *Name, Guid);
    if (Status != EFI_BUFFER_TOO_SMALL) {
      return Status;
    }
    UINTN NewSize = Asked > *Size * 2 ? Asked : *Size * 2;
    auto *Grown = static_cast<CHAR16 *>(ResizePool(*Size, NewSize, *Name));
    // The current name must survive the move, because the firmware finds the next name from it. On
    // failure *Name is left as it was, and the callers free it.
    if (Grown == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    *Name = Grown;
    *Size = NewSize;
  }
}

// A pool copy of the variable's value with a terminating NUL; its attributes when asked.
CHAR16 *ReadVariable(const CHAR16 *Name, EFI_GUID *Guid, UINT32 *Attributes, EFI_STATUS *Result) {
  UINTN Size = 0;
  EFI_STATUS Status =
      gRT->GetVariable(const_cast<CHAR16 *>(Name), Guid, Attributes, &Size, nullptr);
  // The call has no buffer, so EFI_BUFFER_TOO_SMALL is the one answer that says there is a value
  // to fetch. Any success is turned into EFI_NOT_FOUND, so a null result always comes with an
  // error.
  if (Status != EFI_BUFFER_TOO_SMALL) {
    *Result = EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
    return nullptr;
  }
  // Shell variables are stored without a NUL; the extra zeroed character supplies it.
  auto *Value = static_cast<CHAR16 *>(AllocateZeroedPool(Size + sizeof(CHAR16)));
  if (Value == nullptr) {
    *Result = EFI_OUT_OF_RESOURCES;
    return nullptr;
  }
  Status = gRT->GetVariable(const_cast<CHAR16 *>(Name), Guid, Attributes, &Size, Value);
  if (EFI_ERROR(Status)) {
    FreePool(Value);
    *Result = Status;
    return nullptr;
  }
  *Result = EFI_SUCCESS;
  return Value;
}

CHAR16 *PoolStringCopy(const CHAR16 *Text) {
  return static_cast<CHAR16 *>(AllocatePoolCopy(StrSize(Text), Text));
}

ENV_VAR_NODE *FindNode(LIST_LINK *List, const CHAR16 *Key) {
  for (LIST_LINK *Link = GetFirstNode(List); !IsListHeadNode(List, Link);
       Link = GetNodeAfter(List, Link)) {
    // The cast from link to node needs Link to be the first member of ENV_VAR_NODE.
    auto *Node = reinterpret_cast<ENV_VAR_NODE *>(Link);
    // Every command line looks up "cwd"; most keys differ from it at once.
    if (Node->Key[0] == Key[0] && StrCompare(Node->Key, Key) == 0) {
      return Node;
    }
  }
  return nullptr;
}

// The node must be linked in a list, since it is unlinked before its memory goes. Key and Val are
// owned by the node and freed with it.
VOID FreeNode(ENV_VAR_NODE *Node) {
  RemoveListNode(&Node->Link);
  FreePool(Node->Key);
  FreePool(Node->Val);
  FreePool(Node);
}

// Key is copied, but Val is taken over as it is and must be a pool buffer. On failure Val still
// belongs to the caller, who has to free it.
ENV_VAR_NODE *NewNode(const CHAR16 *Key, CHAR16 *Val, UINT32 Atts) {
  auto *Node = static_cast<ENV_VAR_NODE *>(AllocateZeroedPool(sizeof(ENV_VAR_NODE)));
  if (Node == nullptr) {
    return nullptr;
  }
  Node->Key = PoolStringCopy(Key);
  if (Node->Key == nullptr) {
    FreePool(Node);
    return nullptr;
  }
  Node->Val = Val;
  Node->Atts = Atts;
  return Node;
}

// Only the non-volatile bit decides; whatever else Atts holds is not written back.
UINT32 StoredAttributes(const ENV_VAR_NODE *Node) {
  return (Node->Atts & EFI_VARIABLE_NON_VOLATILE) != 0 ? ENV_NON_VOLATILE_ATTRIBUTES
                                                       : ENV_VOLATILE_ATTRIBUTES;
}

// Writes one saved node back. A non-volatile variable is overwritten in place, never deleted,
// so that no crash in between can lose it.
[[nodiscard]] EFI_STATUS StoreNode(const ENV_VAR_NODE *Node) {
  return SetShellVariable(Node->Key, StoredAttributes(Node), StrSize(Node->Val) - sizeof(CHAR16),
                          Node->Val);
}

// Deletes the volatile shell variables of UEFI storage; the non-volatile ones stay.
[[nodiscard]] EFI_STATUS DeleteVolatileVariables() {
  // The names are gathered in a list of their own before anything is deleted, because the firmware
  // continues its enumeration from the previous name, which must still exist.
  LIST_LINK Current;
  InitListHead(&Current);
  EFI_STATUS Status = EnvVarListLoad(&Current);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (LIST_LINK *Link = GetFirstNode(&Current); !IsListHeadNode(&Current, Link);
       Link = GetNodeAfter(&Current, Link)) {
    auto *Node = reinterpret_cast<ENV_VAR_NODE *>(Link);
    if ((Node->Atts & EFI_VARIABLE_NON_VOLATILE) == 0) {
      Status = SetShellVariable(Node->Key, 0, 0, nullptr);
      if (EFI_ERROR(Status)) {
        break;
      }
    }
  }
  // A failed deletion leaves the loop by break, so the temporary list is freed on that path too.
  EnvVarListFree(&Current);
  return Status;
}

// Puts every node of List into UEFI storage over what is there, then frees List.
[[nodiscard]] EFI_STATUS StoreList(LIST_LINK *List) {
  // Volatile variables that List doesn't name have to disappear, so all of them are deleted first.
  // Non-volatile ones that List doesn't name are kept.
  EFI_STATUS Status = DeleteVolatileVariables();
  for (LIST_LINK *Link = GetFirstNode(List); !EFI_ERROR(Status) && !IsListHeadNode(List, Link);
       Link = GetNodeAfter(List, Link)) {
    auto *Node = reinterpret_cast<ENV_VAR_NODE *>(Link);
    // A variable stored with the other volatility must go before it can be written.
    UINT32 Present = 0;
    UINTN Size = 0;
    // UEFI refuses to write an existing variable with different attributes. A node that is
    // volatile while storage has the name as non-volatile therefore needs the deletion before
    // StoreNode.
    if (gRT->GetVariable(Node->Key, &gEnvGuid, &Present, &Size, nullptr) == EFI_BUFFER_TOO_SMALL &&
        Present != StoredAttributes(Node)) {
      Status = SetShellVariable(Node->Key, 0, 0, nullptr);
    }
    if (!EFI_ERROR(Status)) {
      Status = StoreNode(Node);
    }
  }
  // List is used up whether or not the writes succeeded, so callers must not free its nodes again.
  EnvVarListFree(List);
  return Status;
}

}  // namespace

// Only EfiShellSetEnv asks this. ShellEnvSetInternal does not, so code that calls it directly can
// still update names such as "cwd" and "lasterror".
BOOLEAN ShellEnvIsReadOnly(const CHAR16 *Name) {
  static constexpr const CHAR16 *kReadOnly[] = {
      u"cwd", u"lasterror", u"profiles", u"uefishellsupport", u"uefishellversion", u"uefiversion"};
  for (const CHAR16 *ReadOnly : kReadOnly) {
    if (StrCompare(Name, ReadOnly) == 0) {
      return TRUE;
    }
  }
  // "nonesting" is protected only while the SHELL_INIT_NO_NEST bit is clear.
  return (ShellInfoObject.ShellInitSettings.Bits & SHELL_INIT_NO_NEST) == 0 &&
         StrCompare(Name, u"nonesting") == 0;
}

const CHAR16 *EFIAPI EfiShellGetEnv(const CHAR16 *Name) { return EfiShellGetEnvEx(Name, nullptr); }

const CHAR16 *EFIAPI EfiShellGetEnvEx(const CHAR16 *Name, UINT32 *Attributes) {
  if (Name == nullptr) {
    // The names are returned one after another, each with its NUL, and an empty name ends them.
    // The 4 bytes are two spare NULs: "cwd" and "path" need 8 and 10 bytes, so Size becomes 22.
    // The block is zeroed, so the end needs no write of its own.
    UINTN Size = 4;
    for (LIST_LINK *Link = GetFirstNode(&gShellEnvVarList);
         !IsListHeadNode(&gShellEnvVarList, Link); Link = GetNodeAfter(&gShellEnvVarList, Link)) {
      Size += StrSize(reinterpret_cast<ENV_VAR_NODE *>(Link)->Key);
    }
    auto *Names = static_cast<CHAR16 *>(AllocateZeroedPool(Size));
    if (Names == nullptr) {
      return nullptr;
    }
    CHAR16 *Next = Names;
    for (LIST_LINK *Link = GetFirstNode(&gShellEnvVarList);
         !IsListHeadNode(&gShellEnvVarList, Link); Link = GetNodeAfter(&gShellEnvVarList, Link)) {
      const CHAR16 *Key = reinterpret_cast<ENV_VAR_NODE *>(Link)->Key;
      CopyMem(Next, Key, StrSize(Key));
      Next += StrLen(Key) + 1;
    }
    return static_cast<CHAR16 *>(ShellFreeLater(Names));
  }

  if (ENV_VAR_NODE *Node = FindNode(&gShellEnvVarList, Name); Node != nullptr) {
    // The caller gets a copy, because EnvVarListSet frees the node's value when the variable is
    // set again.
    CHAR16 *Value = PoolStringCopy(Node->Val);
    if (Value == nullptr) {
      return nullptr;
    }
    if (Attributes != nullptr) {
      *Attributes = Node->Atts;
    }
    return static_cast<CHAR16 *>(ShellFreeLater(Value));
  }

  EFI_STATUS Status;
  // The cache doesn't know the name, but storage may, for instance after a program has called
  // SetVariable itself.
  CHAR16 *Value = ReadVariable(Name, &gEnvGuid, Attributes, &Status);
  if (Value == nullptr) {
    return nullptr;
  }
  // EnvVarListLoad appends, so the old nodes must go first or every variable would be listed
  // twice. Value is a separate copy and outlives them.
  EnvVarListFree(&gShellEnvVarList);
  Status = EnvVarListLoad(&gShellEnvVarList);
  ASSERT(Status == 0);
  return static_cast<CHAR16 *>(ShellFreeLater(Value));
}

// The entry point for callers outside the shell: it refuses empty and read-only names before
// handing over to ShellEnvSetInternal.
EFI_STATUS EFIAPI EfiShellSetEnv(const CHAR16 *Name, const CHAR16 *Value, BOOLEAN Volatile) {
  if (Name == nullptr || *Name == u'\0' || ShellEnvIsReadOnly(Name)) {
    return EFI_INVALID_PARAMETER;
  }
  return ShellEnvSetInternal(Name, Value, Volatile);
}

[[nodiscard]] EFI_STATUS ShellEnvSetInternal(const CHAR16 *Name, const CHAR16 *Value,
                                             BOOLEAN Volatile) {
  // An empty value means deletion. The cache entry goes only once storage has let go of the
  // variable, so a failed deletion leaves both unchanged.
  if (Value == nullptr || *Value == u'\0') {
    EFI_STATUS Status = SetShellVariable(Name, 0, 0, nullptr);
    if (!EFI_ERROR(Status)) {
      (VOID) EnvVarListRemove(Name);
    }
    return Status;
  }

  // The old value stays in storage until the new one is written: it is overwritten in place,
  // and only a change of volatility deletes it first, with the old value put back when the
  // new one cannot be written.
  UINT32 Attributes = AttributesFor(Volatile);
  EFI_STATUS Status;
  UINT32 OldAttributes = 0;
  CHAR16 *OldValue = ReadVariable(Name, &gEnvGuid, &OldAttributes, &Status);
  // EFI_NOT_FOUND just means that the variable is new. Any other failure ends the call before
  // cache or storage is touched, as there would be no old value to put back.
  if (OldValue == nullptr && Status != EFI_NOT_FOUND) {
    return Status;
  }
  BOOLEAN Moved = OldValue != nullptr && OldAttributes != Attributes;
  // The cache comes first because this step allocates memory: if that fails, storage hasn't been
  // changed yet.
  Status = EnvVarListSet(Name, Value, StrSize(Value), Attributes);
  if (!EFI_ERROR(Status) && Moved) {
    Status = SetShellVariable(Name, 0, 0, nullptr);
  }
  if (!EFI_ERROR(Status)) {
    Status = SetShellVariable(Name, Attributes, StrSize(Value) - sizeof(CHAR16), Value);
    // Without a move the old value is still in storage, so dropping the cache entry is enough and
    // the next lookup reloads it. After a move the old variable is already deleted and has to be
    // written back to both.
    if (EFI_ERROR(Status)) {
      (VOID) EnvVarListRemove(Name);
      if (Moved) {
        (VOID) SetShellVariable(Name, OldAttributes, StrSize(OldValue) - sizeof(CHAR16), OldValue);
        (VOID) EnvVarListSet(Name, OldValue, StrSize(OldValue), OldAttributes);
      }
    }
  } else {
    // The cache entry was made but the old variable could not be moved: the cache says what
    // storage holds again.
    if (OldValue != nullptr) {
      (VOID) EnvVarListSet(Name, OldValue, StrSize(OldValue), OldAttributes);
    } else {
      (VOID) EnvVarListRemove(Name);
    }
  }
  if (OldValue != nullptr) {
    FreePool(OldValue);
  }
  return Status;
}

const CHAR16 *EFIAPI EfiShellGetAlias(const CHAR16 *Alias, BOOLEAN *Volatile) {
  if (Alias == nullptr) {
    UINTN NameSize = kFirstNameSize;
    auto *Name = static_cast<CHAR16 *>(AllocateZeroedPool(NameSize));
    if (Name == nullptr) {
      return nullptr;
    }
    CHAR16 *List = nullptr;
    UINTN ListSize = 0;
    EFI_STATUS Status;
    for (;;) {
      EFI_GUID Guid;
      Status = NextVariableName(&Name, &NameSize, &Guid);
      if (EFI_ERROR(Status)) {
        break;
      }
      // The enumeration runs over the variables of all GUIDs, so those that are not aliases are
      // passed over.
      if (!CompareGuid(&Guid, &gAliasGuid)) {
        continue;
      }
      // Add counts the name and its semicolon, and one more character holds the NUL. "cls" gives
      // Used 0, Add 4 and 10 bytes; "ls" after it gives Used 4, Add 3 and 16 bytes, and the list
      // reads "cls;ls;".
      UINTN Add = StrLen(Name) + 1;
      UINTN Used = List == nullptr ? 0 : StrLen(List);
      UINTN NewSize = (Used + Add + 1) * sizeof(CHAR16);
      auto *Grown = static_cast<CHAR16 *>(ResizePool(ListSize, NewSize, List));
      if (Grown == nullptr) {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      List = Grown;
      ListSize = NewSize;
      CopyMem(List + Used, Name, StrLen(Name) * sizeof(CHAR16));
      List[Used + Add - 1] = u';';
      List[Used + Add] = u'\0';
    }
    FreePool(Name);
    // EFI_NOT_FOUND is the normal end of the enumeration. After any other status the list may be
    // incomplete, so it is dropped and nothing is returned.
    if (Status != EFI_NOT_FOUND) {
      if (List != nullptr) {
        FreePool(List);
      }
      return nullptr;
    }
    return static_cast<CHAR16 *>(ShellFreeLater(List));
  }

  CHAR16 *Lower = PoolStringCopy(Alias);
  if (Lower == nullptr) {
    return nullptr;
  }
  // AliasSetInternal stores names in lower case, so lowering the name here makes the lookup
  // independent of case.
  StrLowerInPlace(Lower);
  EFI_STATUS Status;
  UINT32 Attributes = 0;
  CHAR16 *Command = ReadVariable(Lower, &gAliasGuid, &Attributes, &Status);
  FreePool(Lower);
  if (Command == nullptr) {
    return nullptr;
  }
  if (Volatile != nullptr) {
    *Volatile = (Attributes & EFI_VARIABLE_NON_VOLATILE) == 0;
  }
  return static_cast<CHAR16 *>(ShellFreeLater(Command));
}

EFI_STATUS EFIAPI EfiShellSetAlias(const CHAR16 *Command, const CHAR16 *Alias, BOOLEAN Replace,
                                   BOOLEAN Volatile) {
  // Without an Alias, Command is itself the alias name, the one to be deleted. A name that
  // ShellCommandIsAlias accepts can be neither set nor deleted.
  const CHAR16 *Name = Alias != nullptr ? Alias : Command;
  if (Name != nullptr && ShellCommandIsAlias(Name)) {
    return EFI_ACCESS_DENIED;
  }
  if (Command == nullptr || *Command == u'\0') {
    return EFI_INVALID_PARAMETER;
  }
  if (!Replace && EfiShellGetAlias(Command, nullptr) != nullptr) {
    return EFI_ACCESS_DENIED;
  }
  return AliasSetInternal(Command, Alias, Volatile);
}

// A null Alias deletes the alias called Command; otherwise Alias becomes the variable's name and
// Command its value.
[[nodiscard]] EFI_STATUS AliasSetInternal(const CHAR16 *Command, const CHAR16 *Alias,
                                          BOOLEAN Volatile) {
  CHAR16 *Name = PoolStringCopy(Alias != nullptr ? Alias : Command);
  if (Name == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  StrLowerInPlace(Name);
  EFI_STATUS Status;
  if (Alias == nullptr) {
    Status = gRT->SetVariable(Name, &gAliasGuid, 0, 0, nullptr);
  } else {
    // The NUL is stored with the command, unlike the values of shell variables: "dir" takes 8
    // bytes.
    Status = gRT->SetVariable(Name, &gAliasGuid, AttributesFor(Volatile), StrSize(Command),
                              const_cast<CHAR16 *>(Command));
  }
  FreePool(Name);
  return Status;
}

// Appends a node for each shell variable in storage to List, which must be initialised. On failure
// the whole list is freed, including nodes it held before the call, and is left empty.
[[nodiscard]] EFI_STATUS EnvVarListLoad(LIST_LINK *List) {
  UINTN NameSize = kFirstNameSize;
  auto *Name = static_cast<CHAR16 *>(AllocateZeroedPool(NameSize));
  UINTN ValueSize = kFirstValueSize + sizeof(CHAR16);
  auto *Value = static_cast<CHAR16 *>(AllocateZeroedPool(ValueSize));
  EFI_STATUS Status = Name == nullptr || Value == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  while (!EFI_ERROR(Status)) {
    EFI_GUID Guid;
    Status = NextVariableName(&Name, &NameSize, &Guid);
    // On an error, continue leads to the loop condition, which ends the loop; with another GUID it
    // moves on to the next name.
    if (EFI_ERROR(Status) || !CompareGuid(&Guid, &gEnvGuid)) {
      continue;
    }
    UINT32 Atts = 0;
    for (;;) {
      // Two bytes are held back for the NUL, so the first buffer of 1026 bytes offers 1024.
      UINTN Size = ValueSize - sizeof(CHAR16);
      Status = gRT->GetVariable(Name, &gEnvGuid, &Atts, &Size, Value);
      if (Status != EFI_BUFFER_TOO_SMALL) {
        if (!EFI_ERROR(Status)) {
          Value[Size / sizeof(CHAR16)] = u'\0';
        }
        break;
      }
      // The buffer at least doubles, which keeps the retries few. A value of 3000 bytes needs
      // 3002, more than twice 1026, so the buffer grows to 3002 and the retry offers exactly 3000.
      UINTN NewSize = Size + sizeof(CHAR16) > ValueSize * 2 ? Size + sizeof(CHAR16) : ValueSize * 2;
      auto *Grown = static_cast<CHAR16 *>(ResizePool(ValueSize, NewSize, Value));
      if (Grown == nullptr) {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      Value = Grown;
      ValueSize = NewSize;
    }
    if (EFI_ERROR(Status)) {
      break;
    }
    // The scratch buffer is reused for the next variable, so the node gets a copy of its own.
    // Until NewNode succeeds, that copy has to be freed here.
    CHAR16 *Val = PoolStringCopy(Value);
    ENV_VAR_NODE *Node = Val == nullptr ? nullptr : NewNode(Name, Val, Atts);
    if (Node == nullptr) {
      if (Val != nullptr) {
        FreePool(Val);
      }
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    InsertNodeAtTail(List, &Node->Link);
  }
  if (Name != nullptr) {
    FreePool(Name);
  }
  if (Value != nullptr) {
    FreePool(Value);
  }
  // Running out of names is the normal way for the loop to end.
  if (Status == EFI_NOT_FOUND) {
    return EFI_SUCCESS;
  }
  EnvVarListFree(List);
  return Status;
}

// Frees List on success and on failure, as StoreList does. The cache is not reloaded.
[[nodiscard]] EFI_STATUS EnvVarListStore(LIST_LINK *List) {
  EFI_STATUS Status = StoreList(List);
  ASSERT_EFI_ERROR(Status);
  return Status;
}

// Takes an array of "name=value" strings ended by a null pointer. The full list is built before
// storage is touched, so a malformed entry or a lack of memory leaves the environment as it was.
[[nodiscard]] EFI_STATUS EnvVarReplaceAll(CHAR16 **Environment) {
  LIST_LINK List;
  InitListHead(&List);
  for (UINTN Index = 0; Environment[Index] != nullptr; Index++) {
    const CHAR16 *Text = Environment[Index];
    const CHAR16 *Equals = Text;
    // The first equals sign separates the two parts, so a value may contain more of them: "a=b=c"
    // sets "a" to "b=c".
    while (*Equals != u'\0' && *Equals != u'=') {
      Equals++;
    }
    ASSERT(*Equals == u'=');
    if (*Equals != u'=') {
      EnvVarListFree(&List);
      return EFI_INVALID_PARAMETER;
    }
    UINTN KeyLength = static_cast<UINTN>(Equals - Text);
    auto *Key = static_cast<CHAR16 *>(AllocateZeroedPool((KeyLength + 1) * sizeof(CHAR16)));
    CHAR16 *Val = PoolStringCopy(Equals + 1);
    ENV_VAR_NODE *Node = nullptr;
    if (Key != nullptr && Val != nullptr) {
      CopyMem(Key, Text, KeyLength * sizeof(CHAR16));
      Node = NewNode(Key, Val, ENV_VOLATILE_ATTRIBUTES);
    }
    // NewNode made its own copy of the key, so this one is freed in either case, while Val now
    // belongs to the node if there is one.
    if (Key != nullptr) {
      FreePool(Key);
    }
    if (Node == nullptr) {
      if (Val != nullptr) {
        FreePool(Val);
      }
      EnvVarListFree(&List);
      return EFI_OUT_OF_RESOURCES;
    }
    // A name that is stored non-volatile keeps that: it is overwritten for the command and
    // put back afterwards, never deleted.
    UINT32 Present = 0;
    UINTN Size = 0;
    if (gRT->GetVariable(Node->Key, &gEnvGuid, &Present, &Size, nullptr) == EFI_BUFFER_TOO_SMALL &&
        (Present & EFI_VARIABLE_NON_VOLATILE) != 0) {
      Node->Atts = ENV_NON_VOLATILE_ATTRIBUTES;
    }
    InsertNodeAtTail(&List, &Node->Link);
  }
  // StoreList frees the nodes, so List needs no clean-up here.
  EFI_STATUS Status = StoreList(&List);
  ASSERT_EFI_ERROR(Status);
  return Status;
}

[[nodiscard]] EFI_STATUS EnvVarCacheReload() {
  EnvVarListFree(&gShellEnvVarList);
  return EnvVarListLoad(&gShellEnvVarList);
}

VOID EnvVarListFree(LIST_LINK *List) {
  // clang-format off
  ASSERT(List != ((void *) 0));
  // clang-format on
  if (List == nullptr) {
    return;
  }
  // FreeNode unlinks the first node each time, so the loop moves forward and leaves a valid empty
  // head that can be filled again.
  while (!IsListEmpty(List)) {
    FreeNode(reinterpret_cast<ENV_VAR_NODE *>(GetFirstNode(List)));
  }
}

// Changes the cache only; the callers write storage themselves. Size is in bytes and must include
// the NUL, since exactly that many bytes are copied and later read as a string.
[[nodiscard]] EFI_STATUS EnvVarListSet(const CHAR16 *Key, const CHAR16 *Value, UINTN Size,
                                       UINT32 Atts) {
  if (Key == nullptr || Value == nullptr || Size == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // The copy is made before the list is touched, so running out of memory leaves the old value in
  // place.
  auto *Copy = static_cast<CHAR16 *>(AllocatePoolCopy(Size, Value));
  if (Copy == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (ENV_VAR_NODE *Node = FindNode(&gShellEnvVarList, Key); Node != nullptr) {
    FreePool(Node->Val);
    Node->Val = Copy;
    Node->Atts = Atts;
    return EFI_SUCCESS;
  }
  ENV_VAR_NODE *Node = NewNode(Key, Copy, Atts);
  if (Node == nullptr) {
    FreePool(Copy);
    return EFI_OUT_OF_RESOURCES;
  }
  InsertNodeAtTail(&gShellEnvVarList, &Node->Link);
  return EFI_SUCCESS;
}

// Removes the cache entry only. A name that isn't cached gives EFI_NOT_FOUND, which callers that
// just want it gone discard.
[[nodiscard]] EFI_STATUS EnvVarListRemove(const CHAR16 *Key) {
  if (Key == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ENV_VAR_NODE *Node = FindNode(&gShellEnvVarList, Key);
  if (Node == nullptr) {
    return EFI_NOT_FOUND;
  }
  FreeNode(Node);
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS EnvVarIsVolatile(const CHAR16 *Name, BOOLEAN *Volatile) {
  UINT32 Attributes = 0;
  UINTN Size = 0;
  EFI_STATUS Status =
      gRT->GetVariable(const_cast<CHAR16 *>(Name), &gEnvGuid, &Attributes, &Size, nullptr);
  // A missing variable counts as volatile, so creating it through EnvVarFileCreate doesn't make it
  // permanent.
  if (Status == EFI_NOT_FOUND) {
    *Volatile = TRUE;
    return EFI_SUCCESS;
  }
  if (Status == EFI_BUFFER_TOO_SMALL) {
    // The value is read into a scratch buffer and thrown away; the call is made for the attributes
    // that come with a successful read.
    VOID *Scratch = AllocatePool(Size);
    if (Scratch == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    Status = gRT->GetVariable(const_cast<CHAR16 *>(Name), &gEnvGuid, &Attributes, &Size, Scratch);
    FreePool(Scratch);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Volatile = (Attributes & EFI_VARIABLE_NON_VOLATILE) == 0;
  return EFI_SUCCESS;
}
