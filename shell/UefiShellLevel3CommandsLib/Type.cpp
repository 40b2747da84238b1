// type: writes files to standard output as 8-bit or UCS-2 text, control characters as '.',
// line ends as CR LF.
#include "Guid/FileInfo.h"
#include "Protocol/SimpleFileSystem.h"
#include "UefiShellLevel3CommandsLibStrings.h"
#include "shell/UefiShellLevel3CommandsLib/Level3Command.h"
#include "shell/UefiShellLevel3CommandsLib/TypeFile.h"
#include "shell/UefiShellLevel3CommandsLib/UefiShellLevel3CommandsLib.h"
#include "shell/lib/ShellLib.h"
#include "shell/lib/ShellPrint.h"

namespace {

// Prints named files as text, with the character form forced by an option or left to
// TypeFileByHandle to decide. Type checks the options and passes the two flags through
// Level3ForEachFile as the context of TypeEntry. TypeEntry turns the outcome for one file into at
// most one message and a status. A break travels separately through Aborted and overrides the
// collected status at the end.
constexpr OPTION_TABLE_ENTRY kTypeOptions[] = {
    {u"-a", OptionFlag}, {u"-u", OptionFlag}, {nullptr, OptionEnd}};

// At most one flag is set once Type has checked them. With both clear, the file's byte-order mark
// decides the form.
struct TYPE_FORMS {
  BOOLEAN Ascii;
  BOOLEAN Ucs2;
};

SHELL_STATUS TypeEntry(EFI_SHELL_FILE_INFO *Entry, VOID *Context, BOOLEAN *Aborted) {
  const auto *Forms = static_cast<const TYPE_FORMS *>(Context);
  EFI_STRING_ID Message = 0;
  SHELL_STATUS Result = SHELL_SUCCESS;
  // The open status comes first because the handle is worth using only if the open succeeded.
  // Directories are turned away before any read.
  if (EFI_ERROR(Entry->Status)) {
    Message = STR_GEN_FILE_OPEN_FAIL;
    Result = SHELL_NOT_FOUND;
  } else if (Entry->Info != nullptr && (Entry->Info->Attribute & EFI_FILE_DIRECTORY) != 0) {
    Message = STR_GEN_DIR;
    Result = SHELL_NOT_FOUND;
  } else if (EFI_ERROR(TypeFileByHandle(Entry->Handle, Forms->Ascii, Forms->Ucs2, Aborted)) &&
             !Level3BreakSeen(Aborted)) {
    // A write that failed because the pager's Q asked for a break is that break, not an error.
    Message = STR_GEN_ERR_FILE;
    Result = SHELL_INVALID_PARAMETER;
  }
  // Zero means there is nothing to report, either because the file was printed or because a break
  // stopped it.
  if (Message != 0) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, Message, gShellLevel3HiiHandle, u"type",
                              Entry->FileName);
  }
  return Result;
}

SHELL_STATUS Type(const PARSED_OPTION_LIST *Package) {
  TYPE_FORMS Forms = {ShellOptionIsPresent(Package, u"-a"), ShellOptionIsPresent(Package, u"-u")};
  // Tested before the missing-file check, so -a and -u together are reported as a conflict even
  // when no file is named.
  if (Forms.Ascii && Forms.Ucs2) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_PARAM_INV, gShellLevel3HiiHandle, u"type",
                              u"-a & -u");
    return SHELL_INVALID_PARAMETER;
  }
  if (ShellOptionPositional(Package, 1) == nullptr) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_TOO_FEW, gShellLevel3HiiHandle, u"type");
    return SHELL_INVALID_PARAMETER;
  }
  BOOLEAN Aborted = FALSE;
  SHELL_STATUS Result = Level3ForEachFile(Package, u"type", EFI_FILE_MODE_READ,
                                          STR_GEN_FILE_OPEN_FAIL, TypeEntry, &Forms, &Aborted);
  return Aborted ? SHELL_ABORTED : Result;
}

}  // namespace

SHELL_STATUS EFIAPI CmdType(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return Level3CommandRun(u"type", kTypeOptions, FALSE, Type);
}
