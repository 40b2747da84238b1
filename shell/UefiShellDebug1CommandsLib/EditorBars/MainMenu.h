// The editors' command table: function key Fn runs the table's n-th command, Ctrl+letter runs the
// command of the letter's control slot. Also the test both editors make of a key's modifiers.
#pragma once

#include "Protocol/SimpleTextInEx.h"

// An editor command: works on the editor's own state, asks through the input bar.
using EDITOR_COMMAND = EFI_STATUS (*)();

// One entry of an editor's command table; a table ends with the first entry without Action.
// The name and key label are ids of the debug1 package; only the order and the actions count.
struct MAIN_MENU_ITEM {
  UINT16 NameId;
  UINT16 FunctionKeyId;
  [[nodiscard]] EDITOR_COMMAND Action;
};

// Slot n runs on Ctrl + the n-th letter; slot 0 (the NUL character) stays empty.
inline constexpr UINTN kControlKeySlots = 27;
struct CONTROL_KEY_ACTIONS {
  EDITOR_COMMAND Slot[kControlKeySlots];
};

// Takes a copy of Items (up to and with the terminating entry) and the control slots.
[[nodiscard]] EFI_STATUS MainMenuCreate(const MAIN_MENU_ITEM *Items,
                                        const CONTROL_KEY_ACTIONS *ControlKeyActions);
VOID MainMenuDestroy();

// For F1 to F12: runs the entry at the key's place and gives its status; past the table, the
// status text "Unknown Command" and EFI_SUCCESS.
[[nodiscard]] EFI_STATUS MainMenuRunFunctionKey(UINT16 ScanCode);
// Runs the control slot of the key, if it has one (*ActionRan then TRUE), and gives its status;
// else EFI_NOT_FOUND with *ActionRan FALSE.
[[nodiscard]] EFI_STATUS MainMenuRunControlKey(CHAR16 Character, UINT32 KeyShiftState,
                                               BOOLEAN *ActionRan);

// TRUE when the key carries a modifier that makes it no plain key: alt, logo, menu, system
// request or control. Shift counts only on keys that are no printable character, so a console
// that reports the shift of a capital letter or ':' still lets it be typed.
BOOLEAN EditorKeyHasModifiers(const EFI_KEY_DATA *Key);
