// attrib: shows or changes the archive, system, hidden and read-only attributes.
#include "Guid/FileInfo.h"
#include "Protocol/SimpleFileSystem.h"
#include "UefiShellLevel2CommandsLibStrings.h"
#include "shell/UefiShellLevel2CommandsLib/Level2Command.h"
#include "shell/UefiShellLevel2CommandsLib/UefiShellLevel2CommandsLib.h"
#include "shell/lib/ShellLib.h"
#include "shell/lib/ShellPrint.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

// Lists or changes file attributes, depending on whether a + or - option was given. CmdAttrib
// folds the options into two bit masks, Add and Remove, and passes each pattern to ShowAttributes
// when both are empty, otherwise to ChangeAttributes. Both open the pattern as a file list, walk
// its entries and close it again. A failure on one entry or pattern is reported and remembered
// while the work goes on with the next, so the returned status can be an error although other
// entries were changed.
constexpr OPTION_TABLE_ENTRY kAttribOptions[] = {
    {u"-a", OptionFlag}, {u"+a", OptionFlag}, {u"-s", OptionFlag},
    {u"+s", OptionFlag}, {u"-h", OptionFlag}, {u"+h", OptionFlag},
    {u"-r", OptionFlag}, {u"+r", OptionFlag}, {nullptr, OptionEnd},
};

// One row ties both spellings of an option to its attribute bit, so a new letter needs a row here,
// its two words in kAttribOptions and a column in ShowAttributes.
struct ATTRIBUTE_LETTER {
  const CHAR16 *Add;
  const CHAR16 *Remove;
  UINT64 Bit;
};

constexpr ATTRIBUTE_LETTER kLetters[] = {
    {u"+a", u"-a", EFI_FILE_ARCHIVE},
    {u"+s", u"-s", EFI_FILE_SYSTEM},
    {u"+h", u"-h", EFI_FILE_HIDDEN},
    {u"+r", u"-r", EFI_FILE_READ_ONLY},
};

SHELL_STATUS ShowAttributes(const CHAR16 *Pattern) {
  EFI_SHELL_FILE_INFO *List = nullptr;
  if (EFI_ERROR(ShellFileListOpen(Pattern, EFI_FILE_MODE_READ, &List)) || List == nullptr) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_FILE_OPEN_FAIL, gShellLevel2HiiHandle,
                              u"attrib", Pattern);
    return SHELL_NOT_FOUND;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  for (LIST_LINK *Link = GetFirstNode(&List->Link); !IsListHeadNode(&List->Link, Link);
       Link = GetNodeAfter(&List->Link, Link)) {
    auto *Entry = (EFI_SHELL_FILE_INFO *)Link;
    // An entry without information is still listed, with every attribute column blank.
    UINT64 Bits = Entry->Info == nullptr ? 0 : Entry->Info->Attribute;
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_ATTRIB_OUTPUT_LINE, gShellLevel2HiiHandle,
                              (Bits & EFI_FILE_DIRECTORY) != 0 ? u'D' : u' ',
                              (Bits & EFI_FILE_ARCHIVE) != 0 ? u'A' : u' ',
                              (Bits & EFI_FILE_SYSTEM) != 0 ? u'S' : u' ',
                              (Bits & EFI_FILE_HIDDEN) != 0 ? u'H' : u' ',
                              (Bits & EFI_FILE_READ_ONLY) != 0 ? u'R' : u' ', Entry->FileName);
    if (ShellBreakRequested()) {
      Result = SHELL_ABORTED;
      break;
    }
  }
  // The list is closed after a break as well. A failed close replaces the earlier result, even
  // SHELL_ABORTED.
  if (EFI_ERROR(ShellFileListFree(&List))) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_FILE_CLOSE_FAIL, gShellLevel2HiiHandle,
                              u"attrib", Pattern);
    Result = SHELL_NOT_FOUND;
  }
  return Result;
}

SHELL_STATUS ChangeAttributes(const CHAR16 *Pattern, UINT64 Add, UINT64 Remove) {
  EFI_SHELL_FILE_INFO *List = nullptr;
  if (EFI_ERROR(ShellFileListOpen(Pattern, EFI_FILE_MODE_READ, &List)) || List == nullptr) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_FILE_OPEN_FAIL, gShellLevel2HiiHandle,
                              u"attrib", Pattern);
    return SHELL_NOT_FOUND;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  for (LIST_LINK *Link = GetFirstNode(&List->Link); !IsListHeadNode(&List->Link, Link);
       Link = GetNodeAfter(&List->Link, Link)) {
    auto *Entry = (EFI_SHELL_FILE_INFO *)Link;
    // "." and ".." stand for the directory itself and its parent, which a pattern such as * is not
    // meant to change.
    if (IsDotEntry(Entry->FileName)) {
      continue;
    }
    // Without the entry's information nothing is written for it.
    EFI_FILE_INFO *Info = gEfiShellProtocol->GetFileInfo(Entry->Handle);
    // There is nothing to free on this path, so the loop can go on at once.
    if (Info == nullptr) {
      (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_FILE_AD, gShellLevel2HiiHandle, u"attrib",
                                Pattern);
      Result = SHELL_ACCESS_DENIED;
      continue;
    }
    // A read-only entry takes no other change until that bit is cleared.
    if ((Remove & EFI_FILE_READ_ONLY) != 0) {
      // This first write clears the read-only bit alone and leaves the others as they were. If it
      // fails, the error is kept and the full change below is still tried.
      Info->Attribute &= ~EFI_FILE_READ_ONLY;
      if (EFI_ERROR(gEfiShellProtocol->SetFileInfo(Entry->Handle, Info))) {
        (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_FILE_AD, gShellLevel2HiiHandle,
                                  u"attrib", Pattern);
        Result = SHELL_ACCESS_DENIED;
      }
    }
    // Bits in neither mask keep their value. Attribute 0x21 (archive, read-only) with Remove 0x01
    // and Add 0x02 becomes 0x22 (archive, hidden). CmdAttrib rejects overlapping masks, so the
    // order of the two operations does not matter.
    Info->Attribute = (Info->Attribute & ~Remove) | Add;
    if (EFI_ERROR(gEfiShellProtocol->SetFileInfo(Entry->Handle, Info))) {
      (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_FILE_AD, gShellLevel2HiiHandle, u"attrib",
                                Pattern);
      Result = SHELL_ACCESS_DENIED;
    }
    // GetFileInfo hands over a pool buffer that the caller frees, once for each entry.
    FreePool(Info);
  }
  if (EFI_ERROR(ShellFileListFree(&List))) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_FILE_CLOSE_FAIL, gShellLevel2HiiHandle,
                              u"attrib", Pattern);
    Result = SHELL_NOT_FOUND;
  }
  return Result;
}

}  // namespace

SHELL_STATUS EFIAPI CmdAttrib(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  PARSED_OPTION_LIST *Package = nullptr;
  SHELL_STATUS Result = Level2CommandStart(u"attrib", kAttribOptions, FALSE, &Package);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  UINT64 Add = 0;
  UINT64 Remove = 0;
  // For "+h -r" this leaves Add with the hidden bit and Remove with the read-only bit.
  for (const ATTRIBUTE_LETTER &Letter : kLetters) {
    Add |= ShellOptionIsPresent(Package, Letter.Add) ? Letter.Bit : 0;
    Remove |= ShellOptionIsPresent(Package, Letter.Remove) ? Letter.Bit : 0;
  }
  if (Add == 0 && Remove == 0) {
    const CHAR16 *First = ShellOptionPositional(Package, 1);
    // Without a pattern the loop runs once with "*" and ends at Position 2. With patterns it ends
    // at the first missing one, and a break in one listing keeps the rest from being shown.
    for (UINTN Position = 1; Result != SHELL_ABORTED; Position++) {
      const CHAR16 *Pattern = First == nullptr ? u"*" : ShellOptionPositional(Package, Position);
      if (Pattern == nullptr || (First == nullptr && Position > 1)) {
        break;
      }
      SHELL_STATUS Status = ShowAttributes(Pattern);
      // A later success does not hide an earlier failure; of several failures the last is
      // returned.
      Result = Status != SHELL_SUCCESS ? Status : Result;
    }
  } else if ((Add & Remove) != 0) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_PARAM_CON, gShellLevel2HiiHandle, u"attrib");
    // The same letter with both signs, as in "+r -r", is refused before any file is opened.
    Result = SHELL_INVALID_PARAMETER;
  } else if (ShellOptionPositional(Package, 1) == nullptr) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_TOO_FEW, gShellLevel2HiiHandle, u"attrib");
    // A change needs a named target: unlike the listing, it does not fall back to "*".
    Result = SHELL_INVALID_PARAMETER;
  } else {
    for (UINTN Position = 1;; Position++) {
      const CHAR16 *Pattern = ShellOptionPositional(Package, Position);
      if (Pattern == nullptr) {
        break;
      }
      SHELL_STATUS Status = ChangeAttributes(Pattern, Add, Remove);
      Result = Status != SHELL_SUCCESS ? Status : Result;
    }
  }
  ShellOptionListFree(Package);
  return Result;
}
