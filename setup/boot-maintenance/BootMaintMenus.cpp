// The boot maintenance menus: boot and driver options read from their variables in order, the
// order arrays of the form map filled from them, and free option numbers.
#include "Guid/GlobalVariable.h"
#include "setup/boot-maintenance/BootMaint.h"
#include "setup/boot-manager-lib/LoadOption.h"
#include "setup/boot-manager-page/BootManager.h"
#include "support/base/debug/Debug.h"
#include "support/base/list/List.h"
#include "support/base/memory/Memory.h"
#include "support/base/print/Print.h"
#include "support/base/string/String.h"
#include "support/uefi/DevicePathNode.h"
#include "support/uefi/DevicePathText.h"
#include "support/uefi/DevicePathUtilities.h"
#include "support/uefi/HiiStringById.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"
#include "support/uefi/VariableAlloc.h"

// Keeps boot and driver options as linked menus of entries and turns them into what the pages
// need. ReadOptions empties a menu, walks the order variable and appends one entry per option it
// accepts; the fill functions then copy option numbers into the form map's arrays. An entry owns
// its strings and a context whose type follows its kind, and BmmMenuDestroyEntry relies on that
// kind to free the right buffers. The heads start with null links, so they must pass through
// InitListHead, which BmmMenuFree does when needed.
constinit BMM_MENU BootOptionMenu = {BMM_MENU_SIGNATURE, {nullptr, nullptr}, 0};
constinit BMM_MENU DriverOptionMenu = {BMM_MENU_SIGNATURE, {nullptr, nullptr}, 0};

namespace {

// Valid only for entries created with BMM_CONTEXT_KIND::Load, since Context is an untyped pointer.
BMM_LOAD_CONTEXT *LoadContext(BMM_MENU_ENTRY *Entry) { return (BMM_LOAD_CONTEXT *)Entry->Context; }

// A menu entry for a load option, its strings registered in the pages' package.
BMM_MENU_ENTRY *EntryOfOption(const BM_LOAD_OPTION &Option) {
  BMM_MENU_ENTRY *Entry = BmmMenuCreateEntry(BMM_CONTEXT_KIND::Load);
  // clang-format off
  ASSERT(((void *) 0) != Entry);
  // clang-format on
  if (Entry == nullptr) {
    return nullptr;
  }
  BMM_LOAD_CONTEXT *Context = LoadContext(Entry);
  Entry->OptionNumber = Option.OptionNumber;
  Context->Attributes = Option.Attributes;
  // Only the path's first node is examined: a BBS node there marks a legacy option.
  Context->IsLegacyBoot = DevicePathType(Option.FilePath) == BBS_DEVICE_PATH &&
                          DevicePathSubType(Option.FilePath) == BBS_BBS_DP;
  Context->FilePathLength = (UINT16)GetDevicePathSize(Option.FilePath);
  // Copied because ReadOptions frees the option right after this call, while the entry lives on.
  Context->Description =
      (CHAR16 *)AllocatePoolCopy(StrSize(Option.Description), Option.Description);
  // clang-format off
  ASSERT(Context->Description != ((void *) 0));
  // clang-format on
  Context->FilePathList = DuplicateDevicePath(Option.FilePath);
  // clang-format off
  ASSERT(Context->FilePathList != ((void *) 0));
  // clang-format on
  if (Option.OptionalDataSize != 0) {
    Context->OptionalData = (UINT8 *)AllocatePoolCopy(Option.OptionalDataSize, Option.OptionalData);
    // clang-format off
    ASSERT(Context->OptionalData != ((void *) 0));
    // clang-format on
  }
  // A second copy of the same text, not a shared pointer: BmmMenuDestroyEntry frees DisplayString
  // and Description separately, so sharing would free one buffer twice.
  Entry->DisplayString =
      (CHAR16 *)AllocatePoolCopy(StrSize(Option.Description), Option.Description);
  Entry->HelpString = BmmPathText(Option.FilePath);
  EFI_HII_HANDLE Handle = mBmmCallbackInfo->BmmHiiHandle;
  // String id 0 asks for a new string, and the id returned is kept as the token.
  Entry->DisplayStringToken =
      Entry->DisplayString != nullptr ? HiiSetStringById(Handle, 0, Entry->DisplayString) : 0;
  // Without path text the help shows the description again.
  Entry->HelpStringToken = Entry->HelpString != nullptr
                               ? HiiSetStringById(Handle, 0, Entry->HelpString)
                               : Entry->DisplayStringToken;
  return Entry;
}

// The options of the kind's order variable, in order, as entries of Menu; boot options only
// when active and not hidden.
[[nodiscard]] EFI_STATUS ReadOptions(BMM_MENU *Menu, LoadOptionType Kind) {
  // Emptied before anything can fail, so an unreadable order leaves an empty menu instead of old
  // entries. Entry pointers obtained earlier are invalid from here on.
  BmmMenuFree(Menu);
  UINT16 *Order = nullptr;
  UINTN Count = 0;
  EFI_STATUS Status = BmReadOrder(Kind, &Order, &Count);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT16 BootNext = 0;
  BOOLEAN HasBootNext = FALSE;
  if (Kind == LoadOptionTypeBoot) {
    UINTN Size = sizeof(BootNext);
    UINT32 Attributes = 0;
    // BootNext counts only when the read succeeds with exactly two bytes; the separate flag is
    // needed because 0 is itself a valid option number.
    HasBootNext =
        !EFI_ERROR(gRT->GetVariable((CHAR16 *)u"BootNext", (EFI_GUID *)&gEfiGlobalVariableGuid,
                                    &Attributes, &Size, &BootNext)) &&
        Size == sizeof(BootNext);
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    CHAR16 Name[BM_OPTION_NAME_LENGTH];
    BmLoadOptionVariableName(Name, Kind, Order[Index]);
    BM_LOAD_OPTION Option;
    // An order number whose variable cannot be read is passed over, and so are boot options not
    // shown. Menu positions can therefore differ from order positions: for the order 3, 1, 7 with
    // option 1 hidden, option 7 is at menu index 1.
    if (EFI_ERROR(BootManagerVariableToLoadOption(Name, &gEfiGlobalVariableGuid, &Option))) {
      continue;
    }
    BOOLEAN Shown = Kind != LoadOptionTypeBoot || ((Option.Attributes & LOAD_OPTION_ACTIVE) != 0 &&
                                                   (Option.Attributes & LOAD_OPTION_HIDDEN) == 0);
    if (Shown) {
      BMM_MENU_ENTRY *Entry = EntryOfOption(Option);
      if (Entry == nullptr) {
        (VOID) BootManagerFreeLoadOption(&Option);
        // Entries appended so far stay in the menu; the loop ends and the error is returned after
        // Order is freed.
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      LoadContext(Entry)->IsNextBoot = HasBootNext && BootNext == Order[Index];
      InsertNodeAtTail(&Menu->Head, &Entry->Link);
      Menu->MenuNumber++;
    }
    (VOID) BootManagerFreeLoadOption(&Option);
  }
  FreePool(Order);
  return Status;
}

}  // namespace

// Returns an entry that is in no menu yet; the caller links it and raises MenuNumber. Both
// allocations are zeroed, so destroying a partly filled entry skips the pointers never set. If the
// context cannot be allocated the entry is freed too and the result is null.
BMM_MENU_ENTRY *BmmMenuCreateEntry(BMM_CONTEXT_KIND Kind) {
  auto *Entry = (BMM_MENU_ENTRY *)AllocateZeroedPool(sizeof(BMM_MENU_ENTRY));
  if (Entry == nullptr) {
    return nullptr;
  }
  // A kind that is neither Load nor Console gets a terminal context, the same split
  // BmmMenuDestroyEntry uses.
  UINTN ContextSize = Kind == BMM_CONTEXT_KIND::Load      ? sizeof(BMM_LOAD_CONTEXT)
                      : Kind == BMM_CONTEXT_KIND::Console ? sizeof(BMM_CONSOLE_CONTEXT)
                                                          : sizeof(BMM_TERMINAL_CONTEXT);
  Entry->Context = AllocateZeroedPool(ContextSize);
  if (Entry->Context == nullptr) {
    FreePool(Entry);
    return nullptr;
  }
  Entry->Signature = BMM_ENTRY_SIGNATURE;
  Entry->ContextKind = Kind;
  return Entry;
}

// Expects an entry already unlinked from its menu, since its link is freed with it.
VOID BmmMenuDestroyEntry(BMM_MENU_ENTRY *Entry) {
  // Slots not named here start as null, so a kind with fewer buffers leaves gaps that the loop
  // skips.
  VOID *Owned[5] = {Entry->DisplayString, Entry->HelpString};
  if (Entry->ContextKind == BMM_CONTEXT_KIND::Load) {
    BMM_LOAD_CONTEXT *Context = LoadContext(Entry);
    Owned[2] = Context->Description;
    Owned[3] = Context->FilePathList;
    Owned[4] = Context->OptionalData;
  } else if (Entry->ContextKind == BMM_CONTEXT_KIND::Console) {
    Owned[2] = ((BMM_CONSOLE_CONTEXT *)Entry->Context)->DevicePath;
  } else {
    Owned[2] = ((BMM_TERMINAL_CONTEXT *)Entry->Context)->DevicePath;
  }
  for (VOID *Buffer : Owned) {
    if (Buffer != nullptr) {
      FreePool(Buffer);
    }
  }
  // Freed after the loop, when the pointers kept inside it have been collected and released.
  FreePool(Entry->Context);
  FreePool(Entry);
}

// Walks from the first node, so index 2 takes two steps and the cost grows with the index. Index
// must be below MenuNumber, which an empty menu can never satisfy.
BMM_MENU_ENTRY *BmmMenuEntryAt(BMM_MENU *Menu, UINTN Index) {
  // clang-format off
  ASSERT(Index < Menu->MenuNumber);
  // clang-format on
  LIST_LINK *Link = GetFirstNode(&Menu->Head);
  for (UINTN Step = 0; Step < Index; Step++) {
    Link = GetNodeAfter(&Menu->Head, Link);
  }
  return CR(Link, BMM_MENU_ENTRY, Link, BMM_ENTRY_SIGNATURE);
}

VOID BmmMenuFree(BMM_MENU *Menu) {
  // A head that was never initialised has null links, on which the emptiness test would not work.
  if (Menu->Head.ForwardLink == nullptr) {
    InitListHead(&Menu->Head);
  }
  while (!IsListEmpty(&Menu->Head)) {
    BMM_MENU_ENTRY *Entry =
        CR(GetFirstNode(&Menu->Head), BMM_MENU_ENTRY, Link, BMM_ENTRY_SIGNATURE);
    // The link lies inside the entry, so it must leave the list before the entry's memory is
    // freed.
    RemoveListNode(&Entry->Link);
    BmmMenuDestroyEntry(Entry);
  }
  Menu->MenuNumber = 0;
}

EFI_STATUS BmmReadBootOptions(BMM_PRIVATE *Private) {
  return ReadOptions(&BootOptionMenu, LoadOptionTypeBoot);
}

EFI_STATUS BmmReadDriverOptions(BMM_PRIVATE *Private) {
  return ReadOptions(&DriverOptionMenu, LoadOptionTypeDriver);
}

VOID BmmFillBootOrder(BMM_PRIVATE *Private) {
  BMM_FAKE_NV_DATA &Map = Private->BmmFakeNvData;
  ZeroMem(Map.BootOptionOrder, sizeof(Map.BootOptionOrder));
  BOOLEAN LegacySeen = FALSE;
  UINTN LastGroup = 0;
  UINTN Stored = 0;
  // Bounded by Stored as well as by the menu, because skipped legacy entries take no slot in the
  // array.
  for (UINTN Index = 0; Index < BootOptionMenu.MenuNumber && Stored < MAX_MENU_NUMBER; Index++) {
    BMM_MENU_ENTRY *Entry = BmmMenuEntryAt(&BootOptionMenu, Index);
    BMM_LOAD_CONTEXT *Context = LoadContext(Entry);
    UINTN Group = 0;
    // A run of legacy options of one device type shows once.
    if (Context->IsLegacyBoot && BootManagerLegacyGroup(Context->FilePathList, &Group)) {
      // LastGroup changes only at a legacy option, so others in between do not end a run: group A,
      // a non-legacy option, group A stores the first A and the non-legacy option. Groups A, B, A
      // store all three.
      if (LegacySeen && Group == LastGroup) {
        continue;
      }
      LegacySeen = TRUE;
      LastGroup = Group;
    }
    // Numbers are stored plus one so that 0 can mark the end of the list: option 0 becomes 1 and
    // option 3 becomes 4. BmmBuildOrderPage compares with the same shift.
    Map.BootOptionOrder[Stored++] = (UINT32)(Entry->OptionNumber + 1);
  }
}

VOID BmmFillDriverOrder(BMM_PRIVATE *Private) {
  BMM_FAKE_NV_DATA &Map = Private->BmmFakeNvData;
  ZeroMem(Map.DriverOptionOrder, sizeof(Map.DriverOptionOrder));
  // Nothing is skipped here, so array position and menu index agree.
  for (UINTN Index = 0; Index < DriverOptionMenu.MenuNumber && Index < MAX_MENU_NUMBER; Index++) {
    Map.DriverOptionOrder[Index] =
        (UINT32)(BmmMenuEntryAt(&DriverOptionMenu, Index)->OptionNumber + 1);
  }
}

// Finds the lowest number that is neither listed in the order variable nor used by an existing
// option variable. With 0 and 1 listed and an unlisted variable for 2 present, the result is 3. It
// reserves nothing, so a second call before the option is written gives the same number.
UINT16 BmmFreeOptionNumber(const CHAR16 *KindWord) {
  CHAR16 OrderName[32];
  UnicodeBufferPrint(OrderName, sizeof(OrderName), u"%sOrder", KindWord);
  UINT16 *Order = nullptr;
  UINTN Size = 0;
  (VOID) GetGlobalVariableAlloc(OrderName, (VOID **)&Order, &Size);
  UINTN Count = Size / sizeof(UINT16);
  UINT16 Number = 0;
  for (;; Number++) {
    BOOLEAN Listed = FALSE;
    for (UINTN Index = 0; Index < Count && !Listed; Index++) {
      Listed = Order[Index] == Number;
    }
    if (Listed) {
      continue;
    }
    CHAR16 Name[BM_OPTION_NAME_LENGTH];
    UnicodeBufferPrint(Name, sizeof(Name), u"%s%04x", KindWord, (UINT32)Number);
    DEBUG((DEBUG_LEVEL_ERROR, "Option = %s\n", Name));
    VOID *Existing = nullptr;
    (VOID) GetGlobalVariableAlloc(Name, &Existing, nullptr);
    // Existence is all that matters here; an unlisted variable would otherwise be overwritten by
    // the new option.
    if (Existing == nullptr) {
      break;
    }
    FreePool(Existing);
  }
  if (Order != nullptr) {
    FreePool(Order);
  }
  return Number;
}

// The text belongs to the caller: BmmFileNameOfPath frees it, while EntryOfOption keeps it as the
// entry's HelpString.
CHAR16 *BmmPathText(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  CHAR16 *Text = ConvertDevicePathToText(Path, FALSE, TRUE);
  // clang-format off
  ASSERT(Text != ((void *) 0));
  // clang-format on
  return Text;
}

// Returns what follows the last backslash, as a copy the caller frees: \EFI\BOOT\BOOTX64.EFI gives
// BOOTX64.EFI. A path ending in a backslash gives an empty string, not null.
CHAR16 *BmmFileNameOfPath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == nullptr) {
    return nullptr;
  }
  CHAR16 *Text = BmmPathText(Path);
  if (Text == nullptr) {
    return nullptr;
  }
  const CHAR16 *Name = Text;
  for (const CHAR16 *At = Text; *At != 0; At++) {
    if (*At == u'\\') {
      Name = At + 1;
    }
  }
  // A path without a backslash has no file part.
  CHAR16 *Copy = Name == Text ? nullptr : (CHAR16 *)AllocatePoolCopy(StrSize(Name), Name);
  // Name points into Text, so the copy has to be made before this.
  FreePool(Text);
  return Copy;
}
