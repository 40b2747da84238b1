// A modal pop-up: a framed box of text lines in the middle of the console that waits for a key.
#pragma once

#include "Protocol/SimpleTextIn.h"

// The box is drawn in light grey on blue.
inline constexpr UINTN POPUP_BOX_ATTRIBUTE = 0x17;

// The lines are UCS-2 strings closed by NULL. Lines wider than the screen allows end in "...";
// lines beyond what the screen holds are left out. The key read is stored in *Key.
// Nothing is drawn and no key read when ConOut cannot tell its size (QueryMode's error), on a
// screen of fewer than 3 rows or 2 columns (EFI_UNSUPPORTED), or without lines
// (EFI_INVALID_PARAMETER, asserted).
[[nodiscard]] EFI_STATUS EFIAPI DisplayPopUpBox(EFI_INPUT_KEY *Key, ...);
// The same in the colours of Attribute; with Key NULL the box is drawn without waiting.
[[nodiscard]] EFI_STATUS EFIAPI DisplayPopUpBox(UINTN Attribute, EFI_INPUT_KEY *Key, ...);
