// The command table of the running editor and the dispatch of function and control keys.
#include "shell/UefiShellDebug1CommandsLib/EditorBars/MainMenu.h"

#include "shell/UefiShellDebug1CommandsLib/Debug1Pool.h"
#include "shell/UefiShellDebug1CommandsLib/EditorBars/StatusBar.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

// Keeps the running editor's commands and turns key presses into calls of them. MainMenuCreate
// counts the entries, copies the table and stores the control slots; the two run functions then
// make an index from a scan code or a character and call the action found there. An action's own
// status goes back to the caller unchanged. One record serves the whole image, so creating a menu
// drops the table set before it.
struct MAIN_MENU {
  UINTN ItemCount;
  MAIN_MENU_ITEM *Items;
  const CONTROL_KEY_ACTIONS *ControlKeyActions;
};

constinit MAIN_MENU MainMenu = {};

constexpr UINT16 kScanF1 = 0x0B;
constexpr UINT32 kControlPressed = EFI_LEFT_CONTROL_PRESSED | EFI_RIGHT_CONTROL_PRESSED;
constexpr UINT32 kShiftPressed = EFI_LEFT_SHIFT_PRESSED | EFI_RIGHT_SHIFT_PRESSED;

BOOLEAN HasModifierBits(UINT32 KeyShiftState) {
  return (KeyShiftState & EFI_SHIFT_STATE_VALID) != 0 && KeyShiftState != EFI_SHIFT_STATE_VALID;
}

}  // namespace

EFI_STATUS MainMenuCreate(const MAIN_MENU_ITEM *Items,
                          const CONTROL_KEY_ACTIONS *ControlKeyActions) {
  UINTN Count = 0;
  while (Items[Count].Action != nullptr) {
    Count++;
  }
  MainMenuDestroy();
  // Only the pointer is kept, so the caller's slots must outlive their use here, while Items may
  // go once the copy is made.
  MainMenu.ControlKeyActions = ControlKeyActions;
  MainMenu.Items = (MAIN_MENU_ITEM *)AllocatePoolCopy((Count + 1) * sizeof(MAIN_MENU_ITEM), Items);
  if (MainMenu.Items == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  MainMenu.ItemCount = Count;
  return EFI_SUCCESS;
}

VOID MainMenuDestroy() {
  Debug1FreePool(MainMenu.Items);
  MainMenu.Items = nullptr;
  MainMenu.ItemCount = 0;
}

EFI_STATUS MainMenuRunFunctionKey(UINT16 ScanCode) {
  UINTN Index = (UINTN)(ScanCode - kScanF1);
  // Below F1 the subtraction wraps to a huge index, so the scan code is tested too. F3 (0x0D)
  // gives index 2. ItemCount leaves out the terminating entry, whose Action is NULL.
  if (ScanCode >= kScanF1 && Index < MainMenu.ItemCount) {
    return MainMenu.Items[Index].Action();
  }
  (VOID) StatusBarSetText(u"Unknown Command");
  return EFI_SUCCESS;
}

EFI_STATUS MainMenuRunControlKey(CHAR16 Character, UINT32 KeyShiftState, BOOLEAN *ActionRan) {
  *ActionRan = FALSE;
  UINTN Slot = 0;
  if (HasModifierBits(KeyShiftState)) {
    // Ctrl+letter from a console that reports the control key: the letter itself.
    if ((KeyShiftState & kControlPressed) == 0 ||
        (KeyShiftState & ~(EFI_SHIFT_STATE_VALID | kControlPressed)) != 0) {
      return EFI_NOT_FOUND;
    }
    if (Character >= u'A' && Character <= u'Z') {
      Slot = (UINTN)(Character - u'A') + 1;
    } else if (Character >= u'a' && Character <= u'z') {
      // Ctrl+s gives 19, the same slot that control character 0x13 picks in the branch below.
      Slot = (UINTN)(Character - u'a') + 1;
    } else {
      return EFI_NOT_FOUND;
    }
  } else if (Character < kControlKeySlots) {
    // Ctrl+letter as the control character the console made of it.
    Slot = Character;
  } else {
    return EFI_NOT_FOUND;
  }
  if (MainMenu.ControlKeyActions == nullptr || MainMenu.ControlKeyActions->Slot[Slot] == nullptr) {
    return EFI_NOT_FOUND;
  }
  *ActionRan = TRUE;
  return MainMenu.ControlKeyActions->Slot[Slot]();
}

BOOLEAN EditorKeyHasModifiers(const EFI_KEY_DATA *Key) {
  UINT32 State = Key->KeyState.KeyShiftState;
  if (!HasModifierBits(State)) {
    return FALSE;
  }
  BOOLEAN Printable =
      Key->Key.ScanCode == 0 && Key->Key.UnicodeChar >= 0x20 && Key->Key.UnicodeChar <= 0x7F;
  // Shift alone leaves 'A' a plain key, but makes F1 a modified one.
  if (Printable && (State & ~(EFI_SHIFT_STATE_VALID | kShiftPressed)) == 0) {
    return FALSE;
  }
  return TRUE;
}
