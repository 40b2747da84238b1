// mkdir: creates directories with every missing directory above them.
#include "Protocol/SimpleFileSystem.h"
#include "UefiShellLevel2CommandsLibStrings.h"
#include "shell/UefiShellLevel2CommandsLib/Level2Command.h"
#include "shell/UefiShellLevel2CommandsLib/UefiShellLevel2CommandsLib.h"
#include "shell/lib/ShellLib.h"
#include "shell/lib/ShellPath.h"
#include "shell/lib/ShellPrint.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

// Creates each named directory together with its missing parents. CmdMkdir first checks that the
// name is not taken, then walks a normalized copy from the top down and lets EnsureDirectory open
// or create each level before the next. A name already in use is reported and the following names
// are still tried, whereas a failed creation or lack of memory ends the command.
constexpr OPTION_TABLE_ENTRY kNoOptions[] = {{nullptr, OptionEnd}};

// Opens Path read-only as a directory, or creates it; FALSE when it could not be created.
BOOLEAN EnsureDirectory(const CHAR16 *Path) {
  SHELL_FILE_HANDLE Handle = nullptr;
  // Only existence matters, so the handle is closed at once; asking for read access alone lets a
  // parent that cannot be written pass.
  if (!EFI_ERROR(ShellFileOpenByName(Path, &Handle, EFI_FILE_MODE_READ, EFI_FILE_DIRECTORY))) {
    (VOID) ShellFileClose(&Handle);
    return TRUE;
  }
  if (EFI_ERROR(ShellFileCreateDirectory(Path, &Handle))) {
    return FALSE;
  }
  (VOID) ShellFileClose(&Handle);
  return TRUE;
}

}  // namespace

SHELL_STATUS EFIAPI CmdMkdir(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  PARSED_OPTION_LIST *Package = nullptr;
  SHELL_STATUS Result = Level2CommandStart(u"mkdir", kNoOptions, FALSE, &Package);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  if (ShellOptionPositional(Package, 1) == nullptr) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_TOO_FEW, gShellLevel2HiiHandle, u"mkdir");
    ShellOptionListFree(Package);
    return SHELL_INVALID_PARAMETER;
  }
  for (UINTN Position = 1;; Position++) {
    const CHAR16 *Name = ShellOptionPositional(Package, Position);
    if (Name == nullptr) {
      break;
    }
    SHELL_FILE_HANDLE Handle = nullptr;
    if (!EFI_ERROR(ShellFileOpenByName(Name, &Handle, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE,
                                       EFI_FILE_DIRECTORY))) {
      // A file of that name is not a directory that exists: say which it is.
      EFI_FILE_INFO *Info = ShellFileGetInfo(Handle);
      // If the information cannot be read, the entry is reported as an existing directory.
      BOOLEAN IsFile = Info != nullptr && (Info->Attribute & EFI_FILE_DIRECTORY) == 0;
      if (Info != nullptr) {
        FreePool(Info);
      }
      (VOID) ShellFileClose(&Handle);
      if (IsFile) {
        (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_DEST_EXIST_FILE, gShellLevel2HiiHandle,
                                  u"mkdir", Name);
      } else {
        (VOID) ShellPrintStringId(-1, -1, nullptr, STR_MKDIR_ALREADY, gShellLevel2HiiHandle, Name);
      }
      // This result stays even when later names are created.
      Result = SHELL_INVALID_PARAMETER;
      continue;
    }
    // Normalizing and cutting change the text, so they work on a copy and messages keep the name
    // as typed.
    auto *Copy = (CHAR16 *)AllocatePoolCopy(StrSize(Name), Name);
    if (Copy == nullptr) {
      Result = SHELL_OUT_OF_RESOURCES;
      break;
    }
    PathNormalize(Copy);
    BOOLEAN Created = TRUE;
    // Each prefix that ends just after a '\', from the top down, then the whole path.
    for (UINTN Index = 1; Copy[Index] != u'\0' && Created; Index++) {
      if (Copy[Index - 1] == u'\\' && Index > 1 && Copy[Index - 2] != u':') {
        CHAR16 Saved = Copy[Index];
        Copy[Index] = u'\0';
        Created = EnsureDirectory(Copy);
        // Restored even after a failure, so the next prefix and the final call see the full path.
        Copy[Index] = Saved;
      }
    }
    Created = Created && EnsureDirectory(Copy);
    FreePool(Copy);
    if (!Created) {
      (VOID) ShellPrintStringId(-1, -1, nullptr, STR_MKDIR_CREATEFAIL, gShellLevel2HiiHandle, Name);
      Result = SHELL_ACCESS_DENIED;
      // Directories made before the failure are left in place, and the remaining names are not
      // tried.
      break;
    }
  }
  ShellOptionListFree(Package);
  return Result;
}
