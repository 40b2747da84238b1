// The registry of built-in commands, the alias list and the profile list, and the collation
// protocol every name comparison of the command library uses.
#include "Guid/GlobalVariable.h"
#include "shell/lib/ShellCommandLib.h"
#include "shell/lib/ShellCommandLibState.h"
#include "shell/lib/StrAppendGrow.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/String.h"
#include "support/uefi/BestLanguage.h"
#include "support/uefi/DevicePathNode.h"
#include "support/uefi/DevicePathText.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"
#include "support/uefi/VariableAlloc.h"

// Keeps built-in commands and aliases in two lists sorted by name, and answers whether a word is a
// built-in, a dynamic command or an alias. Registration copies its texts into pool records and
// links a record only once it is complete; lookups hand out pointers that stay owned by the lists.
// Ordering and matching both go through ShellCommandCompareNames, which locates a collation
// protocol on first need and uses StrCompare while there is none. Dynamic commands are not stored
// here: each lookup asks the boot services for them. Both list heads start linked to themselves,
// which is an empty ring.
constinit LIST_LINK gShellCommandList = {&gShellCommandList, &gShellCommandList};
constinit LIST_LINK gShellAliasList = {&gShellAliasList, &gShellAliasList};
// Profile names, each closed by a semicolon, after a leading one: adding A and then B to an empty
// list gives ;A;B; in the end.
constinit CHAR16 *mProfileList = nullptr;
// Goes with mProfileList into every StrAppendGrow call, so the two must be reset together, as the
// destructor does.
constinit UINTN mProfileListSize = 0;
// NULL means not located yet. The interface belongs to its driver, so it is cleared at the end but
// not freed.
constinit EFI_UNICODE_COLLATION_PROTOCOL *gUnicodeCollation = nullptr;

namespace {

// StrSize counts the terminator, so the copy is a complete string. The caller owns it and must
// check for NULL.
CHAR16 *CopyText(const CHAR16 *Text) { return (CHAR16 *)AllocatePoolCopy(StrSize(Text), Text); }

// Links New into the sorted List after every smaller name and before the first equal or
// greater one, comparing the field Name.
template <class Record, CHAR16 *Record::*Name>
VOID InsertSorted(LIST_LINK *List, Record *New) {
  // In an empty list this is the head itself; the loop then does not run and New becomes the only
  // node.
  LIST_LINK *Before = GetFirstNode(List);
  // The cast from node to record holds only while Link is the first field of Record. Stopping at
  // an equal name puts a newer duplicate ahead of the older one.
  while (!IsListHeadNode(List, Before) &&
         ShellCommandCompareNames(New->*Name, ((Record *)Before)->*Name) > 0) {
    Before = GetNodeAfter(List, Before);
  }
  // At the tail of the ring seen from Before is just before it.
  InsertNodeAtTail(Before, &New->Link);
}

// Adds Profile to mProfileList unless its text already occurs there.
VOID AddProfile(const CHAR16 *ProfileName) {
  // The leading semicolon is written once, when the first profile arrives, so that every name ends
  // up between two separators.
  if (mProfileList == nullptr) {
    // clang-format off
    ASSERT((mProfileList == ((void *) 0) && mProfileListSize == 0) || (mProfileList != ((void *) 0)));
    // clang-format on
    if (StrAppendGrow(&mProfileList, &mProfileListSize, u";", 0) == nullptr) {
      return;
    }
  }
  if (StrStr(mProfileList, ProfileName) != nullptr) {
    return;
  }
  if (StrAppendGrow(&mProfileList, &mProfileListSize, ProfileName, 0) != nullptr) {
    (VOID) StrAppendGrow(&mProfileList, &mProfileListSize, u";", 0);
  }
}

}  // namespace

EFI_UNICODE_COLLATION_PROTOCOL *ShellCommandUnicodeCollation() {
  // A failed search is not remembered, so each call tries again until a collation protocol turns
  // up.
  if (gUnicodeCollation == nullptr) {
    (VOID) ShellCommandLocateCollation();
  }
  return gUnicodeCollation;
}

INTN ShellCommandCompareNames(const CHAR16 *First, const CHAR16 *Second) {
  EFI_UNICODE_COLLATION_PROTOCOL *Collation = ShellCommandUnicodeCollation();
  if (Collation == nullptr) {
    return StrCompare(First, Second);
  }
  return Collation->StriColl(Collation, (CHAR16 *)First, (CHAR16 *)Second);
}

namespace {

// The bytes of DevicePath with its end node; 0 for a node too short to walk past.
UINTN WholeDevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  // Adds up node lengths from the first node through the end node. A length below the header size,
  // such as 0, would keep the walk from moving on, so it gives up there.
  UINTN Size = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath;; Node = GetNextDevicePathNode(Node)) {
    UINTN Length = GetDevicePathNodeLength(Node);
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return 0;
    }
    Size += Length;
    if (IsDevicePathEnd(Node)) {
      return Size;
    }
  }
}

}  // namespace

INTN EFIAPI ShellCommandCompareDevicePaths(const VOID *Buffer1, const VOID *Buffer2) {
  // Paths of the same bytes have the same text: the two conversions, paid on every command line
  // by the map lookup of the current directory, are spared.
  auto *DevicePath1 = *(const EFI_DEVICE_PATH_PROTOCOL *const *)Buffer1;
  // Both arguments point to a path pointer, not to the path, as a comparison function for an array
  // of pointers gets them.
  auto *DevicePath2 = *(const EFI_DEVICE_PATH_PROTOCOL *const *)Buffer2;
  if (DevicePath1 != nullptr && DevicePath2 != nullptr) {
    // The sizes must agree before the bytes are compared, or CompareMem could run past the shorter
    // path. Size 0 marks a malformed path and leaves the answer to the text comparison.
    UINTN Size = WholeDevicePathSize(DevicePath1);
    if (Size != 0 && Size == WholeDevicePathSize(DevicePath2) &&
        CompareMem(DevicePath1, DevicePath2, Size) == 0) {
      return 0;
    }
  }
  return CompareDevicePathsByTextWith(ShellCommandUnicodeCollation(), Buffer1, Buffer2);
}

[[nodiscard]] EFI_STATUS ShellCommandLocateCollation() {
  // The first choice is kept until the destructor clears it, so a later change of PlatformLang has
  // no effect on it.
  if (gUnicodeCollation != nullptr) {
    return EFI_SUCCESS;
  }
  CHAR8 *PlatformLang = nullptr;
  // The language is optional: without it the loop below settles for the first interface it can
  // open.
  if (EFI_ERROR(GetGlobalVariableAlloc(u"PlatformLang", (VOID **)&PlatformLang, nullptr))) {
    PlatformLang = nullptr;
  }
  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiUnicodeCollation2ProtocolGuid, nullptr,
                                        &HandleCount, &Handles))) {
    Handles = nullptr;
    HandleCount = 0;
  }
  for (UINTN Index = 0; Index < HandleCount; Index++) {
    VOID *Interface = nullptr;
    // An open with GET_PROTOCOL needs no matching CloseProtocol, so the interfaces passed over are
    // simply dropped.
    if (EFI_ERROR(gBS->OpenProtocol(Handles[Index], &gEfiUnicodeCollation2ProtocolGuid, &Interface,
                                    gImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
      continue;
    }
    auto *Collation = (EFI_UNICODE_COLLATION_PROTOCOL *)Interface;
    // The first usable interface is the fallback. If PlatformLang is fr and only the second handle
    // supports it, the second replaces the first; if none does, the first stays.
    if (gUnicodeCollation == nullptr) {
      gUnicodeCollation = Collation;
    }
    if (PlatformLang == nullptr) {
      break;
    }
    // Only whether a language was found matters here; the returned string is pool memory and is
    // freed at once.
    CHAR8 *Best = SelectBestLanguage(Collation->SupportedLanguages, FALSE, PlatformLang, nullptr);
    if (Best != nullptr) {
      FreePool(Best);
      gUnicodeCollation = Collation;
      break;
    }
  }
  if (Handles != nullptr) {
    FreePool(Handles);
  }
  if (PlatformLang != nullptr) {
    FreePool(PlatformLang);
  }
  return gUnicodeCollation == nullptr ? EFI_UNSUPPORTED : EFI_SUCCESS;
}

// Asks for the handles anew on each call, so a command installed or removed in between is seen.
// The first matching name wins, and the result belongs to its producer and must not be freed.
EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *ShellCommandLookupDynamic(const CHAR16 *CommandString) {
  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiShellDynamicCommandProtocolGuid, nullptr,
                                        &HandleCount, &Handles))) {
    return nullptr;
  }
  EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *Found = nullptr;
  for (UINTN Index = 0; Index < HandleCount && Found == nullptr; Index++) {
    VOID *Interface = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiShellDynamicCommandProtocolGuid,
                                      &Interface))) {
      continue;
    }
    auto *Command = (EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *)Interface;
    if (ShellCommandCompareNames(CommandString, Command->CommandName) == 0) {
      Found = Command;
    }
  }
  FreePool(Handles);
  return Found;
}

// A cheap filter before the costly collation call: FALSE rules a match out, TRUE settles nothing.
// L and l fold to the same letter and pass, l and c do not. A first character from 0x80 up always
// passes, since its case rules are left to the collation.
BOOLEAN ShellCommandNamesMayMatch(const CHAR16 *First, const CHAR16 *Second) {
  auto Fold = [](CHAR16 Char) -> CHAR16 {
    return Char >= u'A' && Char <= u'Z' ? (CHAR16)(Char - u'A' + u'a') : Char;
  };
  return First[0] >= 0x80 || Second[0] >= 0x80 || Fold(First[0]) == Fold(Second[0]);
}

COMMAND_REGISTRATION *ShellCommandFindRegistration(const CHAR16 *CommandString) {
  // Each line's first word is looked for twice, along a hundred names: the links are followed
  // as they are, without a call per step.
  for (LIST_LINK *Node = gShellCommandList.ForwardLink; Node != &gShellCommandList;
       Node = Node->ForwardLink) {
    // The cast needs Link to stay the first field of COMMAND_REGISTRATION.
    const CHAR16 *Name = ((COMMAND_REGISTRATION *)Node)->CommandString;
    if (ShellCommandNamesMayMatch(CommandString, Name) &&
        ShellCommandCompareNames(CommandString, Name) == 0) {
      return (COMMAND_REGISTRATION *)Node;
    }
  }
  return nullptr;
}

BOOLEAN ShellCommandIsKnown(const CHAR16 *CommandString) {
  // clang-format off
  ASSERT(CommandString != ((void *) 0));
  // clang-format on
  if (CommandString == nullptr) {
    return FALSE;
  }
  // The registry is searched first, because the dynamic lookup goes through the boot services and
  // runs only when the registry has no match.
  return ShellCommandFindRegistration(CommandString) != nullptr ||
         ShellCommandLookupDynamic(CommandString) != nullptr;
}

[[nodiscard]] EFI_STATUS ShellCommandRegister(
    const CHAR16 *CommandString, SHELL_RUN_COMMAND CommandHandler,
    SHELL_GET_MAN_FILENAME GetManFileName, UINT32 ShellMinSupportLevel, const CHAR16 *ProfileName,
    BOOLEAN CanAffectLE, EFI_HII_HANDLE HiiHandle, EFI_STRING_ID ManFormatHelp) {
  // Built-in and dynamic names share one name space; a taken name is refused before anything is
  // allocated.
  if (ShellCommandIsKnown(CommandString)) {
    return EFI_ALREADY_STARTED;
  }
  auto *Registration = (COMMAND_REGISTRATION *)AllocateZeroedPool(sizeof(COMMAND_REGISTRATION));
  if (Registration == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Registration->CommandString = CopyText(CommandString);
  if (Registration->CommandString == nullptr) {
    FreePool(Registration);
    return EFI_OUT_OF_RESOURCES;
  }
  Registration->GetManFileName = GetManFileName;
  Registration->CommandHandler = CommandHandler;
  Registration->LastError = CanAffectLE;
  Registration->HiiHandle = HiiHandle;
  Registration->ManFormatHelp = ManFormatHelp;

  // Running out of memory for the profile text does not stop the registration: AddProfile reports
  // nothing back.
  if (ProfileName != nullptr && ProfileName[0] != u'\0') {
    AddProfile(ProfileName);
  }
  // Linking comes last, after every allocation that can fail the call, so the list holds no
  // half-filled record.
  InsertSorted<COMMAND_REGISTRATION, &COMMAND_REGISTRATION::CommandString>(&gShellCommandList,
                                                                           Registration);
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS ShellCommandAddAlias(const CHAR16 *Command, const CHAR16 *Alias) {
  auto *Registration = (ALIAS_REGISTRATION *)AllocateZeroedPool(sizeof(ALIAS_REGISTRATION));
  if (Registration == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Registration->CommandString = CopyText(Command);
  Registration->Alias = CopyText(Alias);
  // Both copies are tried before either is checked. The cleanup frees whichever one succeeded and
  // then the record.
  if (Registration->CommandString == nullptr || Registration->Alias == nullptr) {
    if (Registration->CommandString != nullptr) {
      FreePool(Registration->CommandString);
    }
    if (Registration->Alias != nullptr) {
      FreePool(Registration->Alias);
    }
    FreePool(Registration);
    return EFI_OUT_OF_RESOURCES;
  }
  // Sorted by the alias, not by the command it stands for. Duplicates are not refused here.
  InsertSorted<ALIAS_REGISTRATION, &ALIAS_REGISTRATION::Alias>(&gShellAliasList, Registration);
  return EFI_SUCCESS;
}

BOOLEAN ShellCommandIsAlias(const CHAR16 *Alias) {
  // clang-format off
  ASSERT(Alias != ((void *) 0));
  // clang-format on
  if (Alias == nullptr) {
    return FALSE;
  }
  for (LIST_LINK *Node = GetFirstNode(&gShellAliasList); !IsListHeadNode(&gShellAliasList, Node);
       Node = GetNodeAfter(&gShellAliasList, Node)) {
    const auto *Registration = (const ALIAS_REGISTRATION *)Node;
    // Either side of an entry counts: with command ls and alias dir, both ls and dir give TRUE.
    if (ShellCommandCompareNames(Alias, Registration->CommandString) == 0 ||
        ShellCommandCompareNames(Alias, Registration->Alias) == 0) {
      return TRUE;
    }
  }
  return FALSE;
}
