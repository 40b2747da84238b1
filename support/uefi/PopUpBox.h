// A modal pop-up: a framed box of text lines in the middle of the console that waits for a key.
#pragma once

#include "Protocol/SimpleTextIn.h"

// The box is drawn in light grey on blue.
inline constexpr UINTN POPUP_BOX_ATTRIBUTE = 0x17;

// The lines are UCS-2 strings closed by NULL. Lines wider than the screen allows end in "...";
// lines beyond what the screen holds are left out. The key read is stored in *Key.
VOID EFIAPI DisplayPopUpBox(EFI_INPUT_KEY *Key, ...);
// The same in the colours of Attribute; with Key NULL the box is drawn without waiting.
VOID EFIAPI DisplayPopUpBox(UINTN Attribute, EFI_INPUT_KEY *Key, ...);
