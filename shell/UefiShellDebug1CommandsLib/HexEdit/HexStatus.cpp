// The hex editor's messages go to the status bar both editors share.
#include "shell/UefiShellDebug1CommandsLib/HexEdit/HexStatus.h"

#include "shell/UefiShellDebug1CommandsLib/EditorBars/StatusBar.h"

EFI_STATUS HexStatusText(const CHAR16 *Text) { return StatusBarSetText(Text); }
