// Drawing the hex area: offsets, bytes with the selection, their characters, the pointer cell
// and the cursor. Each pass of the key loop draws only what changed since its snapshot.
#pragma once

#include "Uefi/BaseType.h"
#include "shell/UefiShellDebug1CommandsLib/HexEdit/HexBufferImage.h"

VOID BufferImageTakeSnapshot();
VOID BufferImageDraw();
VOID BufferImageDrawLine(const HEX_LINE *Line, UINTN ScreenRow, UINTN BufferRow, UINTN Normal,
                         UINTN Highlight);
VOID BufferImageDrawMouse();
VOID BufferImagePlaceCursor();
BOOLEAN BufferImageIsSelected(UINTN ScreenRow, UINTN ScreenColumn);

// The console attribute of the hex area and of highlighted cells.
UINTN HexNormalAttribute();
UINTN HexHighlightAttribute();
