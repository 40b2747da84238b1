// The hex editor's messages go to the status bar both editors share.
#include "shell/UefiShellDebug1CommandsLib/HexEdit/HexStatus.h"

// FIXME: until the shared bars are merged, their status-bar setter is only declared here.
[[nodiscard]] EFI_STATUS StatusBarSetText(const CHAR16 *Text);

EFI_STATUS HexStatusText(const CHAR16 *Text) { return StatusBarSetText(Text); }
