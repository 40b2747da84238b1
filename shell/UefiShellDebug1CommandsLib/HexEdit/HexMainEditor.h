// The hex editor as a whole: its buffer image, the console it draws on and reads from, the
// pointer device and the selection. One instance, reset at each start.
#pragma once

#include "Protocol/SimplePointer.h"
#include "Protocol/SimpleTextInEx.h"
#include "shell/UefiShellDebug1CommandsLib/HexEdit/HexBufferImage.h"

struct MAIN_HEX_EDITOR {
  HEX_BUFFER_IMAGE *BufferImage;
  // Foreground in the low four bits, background in the next four.
  UINTN ColorAttributes;
  UINTN ScreenRows;
  UINTN ScreenColumns;
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *TextInputEx;
  BOOLEAN MouseSupported;
  EFI_SIMPLE_POINTER_PROTOCOL *PointerDevice;
  INT32 MouseAccumulatorX;
  INT32 MouseAccumulatorY;
  // 1-based offsets of the first and last selected byte; 0 when not set.
  UINTN SelectStart;
  UINTN SelectEnd;
};

extern MAIN_HEX_EDITOR MainHexEditor;

// A selection exists only when both ends are set and in order.
inline BOOLEAN HexHasSelection() {
  return MainHexEditor.SelectStart != 0 && MainHexEditor.SelectEnd != 0 &&
         MainHexEditor.SelectStart <= MainHexEditor.SelectEnd;
}
