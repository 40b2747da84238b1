// The explorer's menus (the entries of one view) and its string helpers: copies, lower case and
// the joining of path names.
#include "setup/file-explorer/FileExplorerPrivate.h"
#include "support/base/debug/Debug.h"
#include "support/base/list/List.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"

constinit FE_MENU mFsOptionMenu = {FE_MENU_SIGNATURE, {}, 0};

FE_MENU_ENTRY *FileExplorerCreateMenuEntry() {
  auto *MenuEntry = (FE_MENU_ENTRY *)AllocateZeroedPool(sizeof(FE_MENU_ENTRY));
  if (MenuEntry == nullptr) {
    return nullptr;
  }
  MenuEntry->FileContext = (FE_FILE_CONTEXT *)AllocateZeroedPool(sizeof(FE_FILE_CONTEXT));
  if (MenuEntry->FileContext == nullptr) {
    FreePool(MenuEntry);
    return nullptr;
  }
  MenuEntry->Signature = FE_MENU_ENTRY_SIGNATURE;
  return MenuEntry;
}

VOID FileExplorerDestroyMenuEntry(FE_MENU_ENTRY *MenuEntry) {
  FE_FILE_CONTEXT *FileContext = MenuEntry->FileContext;
  if (FileContext != nullptr) {
    // A volume root owns its open root directory; the entries of a directory share the handle
    // of the directory that lists them, which the view closes.
    if (FileContext->IsVolumeRoot) {
      if (FileContext->OpenFile != nullptr) {
        (VOID) FileContext->OpenFile->Close(FileContext->OpenFile);
      }
    }
    if (FileContext->DevicePath != nullptr) {
      FreePool(FileContext->DevicePath);
    }
    if (FileContext->FileName != nullptr) {
      FreePool(FileContext->FileName);
    }
    FreePool(FileContext);
  }
  if (MenuEntry->DisplayString != nullptr) {
    FreePool(MenuEntry->DisplayString);
  }
  if (MenuEntry->HelpString != nullptr) {
    FreePool(MenuEntry->HelpString);
  }
  FreePool(MenuEntry);
}

VOID FileExplorerFreeMenu(FE_MENU *Menu) {
  while (!IsListEmpty(&Menu->Head)) {
    FE_MENU_ENTRY *MenuEntry =
        CR(GetFirstNode(&Menu->Head), FE_MENU_ENTRY, Link, FE_MENU_ENTRY_SIGNATURE);
    RemoveListNode(&MenuEntry->Link);
    FileExplorerDestroyMenuEntry(MenuEntry);
  }
  Menu->MenuNumber = 0;
}

FE_MENU_ENTRY *FileExplorerMenuEntryAt(FE_MENU *MenuOption, UINTN MenuNumber) {
  // clang-format off
  ASSERT(MenuNumber < MenuOption->MenuNumber);
  // clang-format on
  UINTN Index = 0;
  for (LIST_LINK *Link = GetFirstNode(&MenuOption->Head); !IsListHeadNode(&MenuOption->Head, Link);
       Link = GetNodeAfter(&MenuOption->Head, Link), Index++) {
    if (Index == MenuNumber) {
      return CR(Link, FE_MENU_ENTRY, Link, FE_MENU_ENTRY_SIGNATURE);
    }
  }
  return nullptr;
}

CHAR16 *FileExplorerStrDup(const CHAR16 *Src) {
  CHAR16 *Dest = (CHAR16 *)AllocatePoolCopy(StrSize(Src), Src);
  // clang-format off
  ASSERT(Dest != ((void *) 0));
  // clang-format on
  return Dest;
}

VOID FileExplorerStrLower(CHAR16 *Str) {
  for (; *Str != 0; Str++) {
    if (*Str >= u'A' && *Str <= u'Z') {
      *Str = (CHAR16)(*Str - u'A' + u'a');
    }
  }
}

CHAR16 *FileExplorerAppendPath(const CHAR16 *Str1, const CHAR16 *Str2) {
  UINTN Size1 = StrSize(Str1);
  UINTN Size2 = StrSize(Str2);
  if (Size1 + Size2 < Size1 || Size1 + Size2 + sizeof(CHAR16) < Size1 + Size2) {
    return nullptr;
  }
  UINTN MaxLen = (Size1 + Size2 + sizeof(CHAR16)) / sizeof(CHAR16);
  CHAR16 *Str = (CHAR16 *)AllocateZeroedPool(MaxLen * sizeof(CHAR16));
  // clang-format off
  ASSERT(Str != ((void *) 0));
  // clang-format on
  if (Str == nullptr) {
    return nullptr;
  }
  UINTN Length = StrLen(Str1);
  CopyMem(Str, Str1, Length * sizeof(CHAR16));
  if (!(Length == 1 && Str1[0] == u'\\')) {
    Str[Length++] = u'\\';
  }
  CopyMem(Str + Length, Str2, Size2);

  // Rewritten in place: Out never passes In.
  UINTN Out = 0;
  for (UINTN In = 0; Str[In] != 0;) {
    if (Str[In] == u'\\' && Str[In + 1] == u'.' && Str[In + 2] == u'.' && Str[In + 3] == u'\\') {
      // "\..\" takes the component written last; at the root there is none to take.
      while (Out > 0 && Str[Out - 1] != u'\\') {
        Out--;
      }
      if (Out > 0) {
        Out--;
      }
      In += 3;
    } else if (Str[In] == u'\\' && Str[In + 1] == u'.' && Str[In + 2] == u'\\') {
      In += 2;
    } else {
      Str[Out++] = Str[In++];
    }
  }
  Str[Out] = 0;
  return Str;
}
