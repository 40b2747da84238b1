// parse: one column of one record type out of standard-format output, read from a file or from
// standard input.
#include "Guid/FileInfo.h"
#include "Protocol/SimpleFileSystem.h"
#include "UefiShellLevel2CommandsLibStrings.h"
#include "shell/UefiShellLevel2CommandsLib/Level2Command.h"
#include "shell/UefiShellLevel2CommandsLib/UefiShellLevel2CommandsLib.h"
#include "shell/lib/ShellLib.h"
#include "shell/lib/ShellNumberText.h"
#include "shell/lib/ShellPrint.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

// Both options take a value and both count from 1: -i picks one matching record within a section,
// -s picks the section, meaning the output of one command.
constexpr OPTION_TABLE_ENTRY kParseOptions[] = {
    {u"-i", OptionValue},
    {u"-s", OptionValue},
    {nullptr, OptionEnd},
};

constexpr CHAR16 kCommandRecord[] = u"ShellCommand,";

BOOLEAN StartsWith(const CHAR16 *Line, const CHAR16 *Prefix) {
  return StrnCompare(Line, Prefix, StrLen(Prefix)) == 0;
}

// The next field separator: a comma directly followed by a double quote.
CHAR16 *NextSeparator(CHAR16 *Walk) {
  // Commas inside a value, as in "1,024", do not split it, because the character after them is not
  // a quote. Looking at Walk[1] reaches the terminator at most, since Walk[0] is not the end.
  for (; *Walk != u'\0'; Walk++) {
    if (Walk[0] == u',' && Walk[1] == u'"') {
      return Walk;
    }
  }
  return nullptr;
}

// Standard input carries data when it can be read and put back: the console cannot.
BOOLEAN StandardInputHasData() {
  SHELL_FILE_HANDLE Input = nullptr;
  if (EFI_ERROR(gEfiShellProtocol->OpenFileByName(u">i", &Input, EFI_FILE_MODE_READ))) {
    return FALSE;
  }
  UINT64 Position = 0;
  if (EFI_ERROR(gEfiShellProtocol->GetFilePosition(Input, &Position))) {
    return FALSE;
  }
  CHAR16 Char = 0;
  UINTN Size = sizeof(Char);
  // A short read counts as no data, so an empty input makes the command expect a file name
  // instead.
  if (EFI_ERROR(gEfiShellProtocol->ReadFile(Input, &Size, &Char)) || Size != sizeof(Char)) {
    return FALSE;
  }
  // Without this rewind ParseFile would start one character into the first line.
  return !EFI_ERROR(gEfiShellProtocol->SetFilePosition(Input, Position));
}

// Prints the wanted column of Line; FALSE when the line ended right where that column should
// have begun.
BOOLEAN PrintColumn(CHAR16 *Line, UINTN Column) {
  CHAR16 *Field = Line;
  for (UINTN Step = 1; Step < Column; Step++) {
    CHAR16 *Separator = NextSeparator(Field);
    // With two fields on the line, the search fails at Step 2: column 3 gives FALSE and an error,
    // column 4 gives TRUE and prints nothing.
    if (Separator == nullptr) {
      // One column past the last is an error; further ones are simply not there.
      return Step + 1 != Column;
    }
    // Only the comma is skipped; the opening quote stays so that it can be stripped below.
    Field = Separator + 1;
  }
  CHAR16 *End = NextSeparator(Field);
  if (End != nullptr) {
    *End = u'\0';
  }
  while (*Field == u' ') {
    Field++;
  }
  if (*Field == u'"') {
    Field++;
  }
  UINTN Length = StrLen(Field);
  // The closing quote goes before the carets are resolved, so a value ending in an escaped quote
  // loses only its delimiter.
  if (Length > 0 && Field[Length - 1] == u'"') {
    Field[--Length] = u'\0';
  }
  // Writers do not escape; a reader takes "^^" as '^' and "^\"" as '"'.
  CHAR16 *Out = Field;
  // The text shrinks in place: Out never gets ahead of In, so no second buffer is needed.
  for (CHAR16 *In = Field; *In != u'\0'; In++) {
    if (In[0] == u'^' && (In[1] == u'^' || In[1] == u'"')) {
      In++;
    }
    *Out++ = *In;
  }
  *Out = u'\0';
  (VOID) ShellPrintFormatted(-1, -1, u"%s\r\n", Field);
  return TRUE;
}

SHELL_STATUS ParseFile(SHELL_FILE_HANDLE File, BOOLEAN FromInput, const CHAR16 *TableName,
                       UINTN Column, UINTN Instance, UINTN CommandInstance) {
  // One flag serves both loops, as they read the same file in sequence.
  BOOLEAN Ascii = FALSE;
  // Skips to just after the ShellCommand record that opens the wanted section. With 1 that is the
  // first such record; with 0 nothing is skipped and reading starts at the first line.
  for (UINTN Passed = 0; Passed < CommandInstance;) {
    CHAR16 *Line = ShellFileReadLineAlloc(File, &Ascii);
    if (Line == nullptr) {
      return SHELL_SUCCESS;
    }
    // Noted now because Line is freed before the test. A blank line ends standard input, while in
    // a file it is passed over on the way to the section.
    BOOLEAN Empty = Line[0] == u'\0';
    if (StartsWith(Line, kCommandRecord)) {
      Passed++;
    }
    FreePool(Line);
    if (Empty && FromInput) {
      return SHELL_SUCCESS;
    }
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  UINTN Seen = 0;
  for (;;) {
    CHAR16 *Line = ShellFileReadLineAlloc(File, &Ascii);
    if (Line == nullptr) {
      break;
    }
    // The section ends at a blank line or at the next command's record, whichever comes first.
    if (Line[0] == u'\0' || StartsWith(Line, kCommandRecord)) {
      FreePool(Line);
      break;
    }
    if (StartsWith(Line, TableName)) {
      Seen++;
      // Instance 0 prints every match. A missing column sets the error result, but later records
      // are still handled.
      if ((Instance == 0 || Seen == Instance) && !PrintColumn(Line, Column)) {
        (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_NO_VALUE, gShellLevel2HiiHandle,
                                  u"parse", u"Column Index");
        Result = SHELL_INVALID_PARAMETER;
      }
    }
    FreePool(Line);
  }
  return Result;
}

}  // namespace

SHELL_STATUS EFIAPI CmdParse(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  PARSED_OPTION_LIST *Package = nullptr;
  SHELL_STATUS Result = Level2CommandStart(u"parse", kParseOptions, FALSE, &Package);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  BOOLEAN FromInput = StandardInputHasData();
  // Positional 0 is not an argument of parse, so the count is one more than the arguments: table
  // and column, preceded by a file name unless input is piped.
  UINTN Wanted = FromInput ? 3 : 4;
  UINTN Count = ShellOptionPositionalCount(Package);
  if (Count != Wanted) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, Count < Wanted ? STR_GEN_TOO_FEW : STR_GEN_TOO_MANY,
                              gShellLevel2HiiHandle, u"parse");
    ShellOptionListFree(Package);
    return SHELL_INVALID_PARAMETER;
  }
  UINTN First = FromInput ? 1 : 2;
  const CHAR16 *FileName = FromInput ? u">i" : ShellOptionPositional(Package, 1);
  const CHAR16 *TableName = ShellOptionPositional(Package, First);
  UINTN Column = ShellTextToUintn(ShellOptionPositional(Package, First + 1));
  const CHAR16 *InstanceText = ShellOptionValue(Package, u"-i");
  const CHAR16 *CommandText = ShellOptionValue(Package, u"-s");
  // Leaving out -i selects all matching records, while leaving out -s selects only the first
  // section.
  UINTN Instance = InstanceText == nullptr ? 0 : ShellTextToUintn(InstanceText);
  UINTN CommandInstance = CommandText == nullptr ? 1 : ShellTextToUintn(CommandText);

  SHELL_FILE_HANDLE File = nullptr;
  if (EFI_ERROR(ShellFileOpenByName(FileName, &File, EFI_FILE_MODE_READ, 0))) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_FILE_OPEN_FAIL, gShellLevel2HiiHandle,
                              u"parse", FileName);
    ShellOptionListFree(Package);
    return SHELL_NOT_FOUND;
  }
  // File information is asked for only when a named file was opened; a null result is treated as
  // not being a directory.
  EFI_FILE_INFO *Info = FromInput ? nullptr : ShellFileGetInfo(File);
  BOOLEAN Directory = Info != nullptr && (Info->Attribute & EFI_FILE_DIRECTORY) != 0;
  if (Info != nullptr) {
    FreePool(Info);
  }
  if (Directory) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_NOT_FILE, gShellLevel2HiiHandle, u"parse",
                              FileName);
    Result = SHELL_NOT_FOUND;
  } else {
    Result = ParseFile(File, FromInput, TableName, Column, Instance, CommandInstance);
  }
  if (!FromInput) {
    (VOID) ShellFileClose(&File);
  }
  // Freed last, since the file and table names taken from the list are used up to this point.
  ShellOptionListFree(Package);
  return Result;
}
