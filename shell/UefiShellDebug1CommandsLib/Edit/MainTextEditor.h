// The text editor of the command edit: the editor record, its start, the key loop that turns
// keys and pointer moves into edits and commands, the redraw and the end.
#pragma once

#include "Protocol/SimplePointer.h"
#include "Protocol/SimpleTextInEx.h"
#include "shell/UefiShellDebug1CommandsLib/Edit/FileBuffer.h"

struct MAIN_TEXT_EDITOR {
  FILE_BUFFER *FileBuffer;
  UINTN ColorAttributes;  // the console's attribute at the start
  UINTN ScreenRows;
  UINTN ScreenColumns;
  TEXT_LINE **ClipboardLine;
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *TextInputEx;
  BOOLEAN MouseSupported;
  EFI_SIMPLE_POINTER_PROTOCOL *PointerDevice;
  INT32 MouseAccumulatorX;
  INT32 MouseAccumulatorY;
};

extern MAIN_TEXT_EDITOR MainTextEditor;
// Set by the Exit command: the key loop ends after the pass.
extern BOOLEAN ExitRequested;

VOID MainTextEditorRefresh();

// The commands of the editor's table.
[[nodiscard]] EFI_STATUS EditGoToLine();
[[nodiscard]] EFI_STATUS EditSaveFile();
[[nodiscard]] EFI_STATUS EditExit();
[[nodiscard]] EFI_STATUS EditSearch();
[[nodiscard]] EFI_STATUS EditReplace();
[[nodiscard]] EFI_STATUS EditCutLine();
[[nodiscard]] EFI_STATUS EditPasteLine();
[[nodiscard]] EFI_STATUS EditOpenFile();
[[nodiscard]] EFI_STATUS EditFileType();
[[nodiscard]] EFI_STATUS EditHelp();
