// The hex editor's commands, key loop and refresh, and the state they share beside the buffer
// image: the exit request and the pointer's selection gesture.
#pragma once

#include "Protocol/SimplePointer.h"
#include "Protocol/SimpleTextInEx.h"
#include "shell/UefiShellDebug1CommandsLib/EditorBars/MainMenu.h"
#include "shell/UefiShellDebug1CommandsLib/HexEdit/HexMainEditor.h"

// Set by Exit: the key loop ends after the pass.
extern BOOLEAN HexExitRequested;

// The command table and control keys of the hex editor.
extern const MAIN_MENU_ITEM kHexMenuItems[];
extern const CONTROL_KEY_ACTIONS kHexControlKeys;

[[nodiscard]] EFI_STATUS HexGoToOffset();
[[nodiscard]] EFI_STATUS HexSaveBuffer();
[[nodiscard]] EFI_STATUS HexExit();
[[nodiscard]] EFI_STATUS HexSelectStart();
[[nodiscard]] EFI_STATUS HexSelectEnd();
[[nodiscard]] EFI_STATUS HexCut();
[[nodiscard]] EFI_STATUS HexPaste();
[[nodiscard]] EFI_STATUS HexOpenFile();
[[nodiscard]] EFI_STATUS HexOpenDisk();
[[nodiscard]] EFI_STATUS HexOpenMemory();
[[nodiscard]] EFI_STATUS HexHelp();

// Draws the title bar as the refresh does when something it shows changed.
VOID HexDrawTitleBar();
VOID MainHexEditorRefresh();

// The pass's key (not a control-key command): moves, edits and the hex digits.
[[nodiscard]] EFI_STATUS HexHandleKey(const EFI_KEY_DATA *Key);
// The pass's pointer state: cursor placement and the selection gesture.
VOID HexHandlePointer(const EFI_SIMPLE_POINTER_STATE *State);
// The gesture starts idle at each start of the editor.
VOID HexResetPointerGesture();
