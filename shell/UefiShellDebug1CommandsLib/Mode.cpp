// mode: lists the text modes of the console output, or sets the one with the given columns and
// rows.
#include "Protocol/SimpleTextOut.h"
#include "UefiShellDebug1CommandsLibStrings.h"
#include "shell/UefiShellDebug1CommandsLib/Debug1Command.h"
#include "shell/lib/ShellNumberText.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Shows or changes the text mode of the console behind gST->ConOut. CmdMode parses the command
// line and picks the work by the number of words: none lists the modes, two set one, and a single
// word is refused. ListModes and SetMode both walk the mode numbers below MaxMode and ask the
// console for the size of each.
constexpr const CHAR16 *kCommand = u"mode";

SHELL_STATUS ListModes() {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  Debug1Say(STR_MODE_LIST_HEAD);
  for (INT32 Mode = 0; Mode < Out->Mode->MaxMode; Mode++) {
    UINTN Columns = 0;
    UINTN Rows = 0;
    // A number below MaxMode need not be a supported mode; one whose query fails is left out of
    // the list.
    if (EFI_ERROR(Out->QueryMode(Out, (UINTN)Mode, &Columns, &Rows))) {
      continue;
    }
    Debug1Say(STR_MODE_LIST_ITEM, (int)Columns, (int)Rows,
              (int)(Mode == Out->Mode->Mode ? u'*' : u' '));
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS SetMode(const CHAR16 *ColumnsWord, const CHAR16 *RowsWord) {
  BOOLEAN Valid = TRUE;
  const CHAR16 *Words[] = {ColumnsWord, RowsWord};
  for (const CHAR16 *Word : Words) {
    // The loop goes on after a bad word, so two bad words give two messages.
    if (!ShellTextIsNumber(Word, FALSE)) {
      Debug1Say(STR_GEN_PARAM_INV, kCommand, Word);
      Valid = FALSE;
    }
  }
  if (Valid) {
    UINTN Columns = ShellTextToUintn(ColumnsWord);
    UINTN Rows = ShellTextToUintn(RowsWord);
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
    for (INT32 Mode = 0; Mode < Out->Mode->MaxMode; Mode++) {
      UINTN ModeColumns = 0;
      UINTN ModeRows = 0;
      // Columns and rows must both match: 80 by 50 does not select a mode of 80 by 25.
      if (EFI_ERROR(Out->QueryMode(Out, (UINTN)Mode, &ModeColumns, &ModeRows)) ||
          ModeColumns != Columns || ModeRows != Rows) {
        continue;
      }
      if (!EFI_ERROR(Out->SetMode(Out, (UINTN)Mode))) {
        return SHELL_SUCCESS;
      }
      Debug1Say(STR_MODE_SET_FAIL, kCommand);
      // A refused mode ends the search; a later mode of the same size is not tried.
      break;
    }
  }
  Debug1Say(STR_MODE_NO_MATCH, kCommand);
  return SHELL_INVALID_PARAMETER;
}

}  // namespace

SHELL_STATUS EFIAPI CmdMode(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  PARSED_OPTION_LIST *Package = nullptr;
  SHELL_STATUS Result = Debug1CommandStart(kCommand, gDebug1NoOptions, TRUE, &Package);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  Result = Debug1CheckWordCount(Package, kCommand, 0, 2);
  if (Result == SHELL_SUCCESS) {
    if (ShellOptionPositional(Package, 1) == nullptr) {
      Result = ListModes();
    } else if (ShellOptionPositional(Package, 2) == nullptr) {
      Debug1Say(STR_GEN_TOO_FEW, kCommand);
      Result = SHELL_INVALID_PARAMETER;
    } else {
      Result = SetMode(ShellOptionPositional(Package, 1), ShellOptionPositional(Package, 2));
    }
  }
  ShellOptionListFree(Package);
  return Result;
}
