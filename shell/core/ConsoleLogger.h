// The console logger: the shell's text output in place of the system console. It records
// screens of output with their colours for scrolling back, pages output when asked and holds
// it while the user has halted it with Ctrl-S.
#pragma once

#include "Protocol/SimpleTextOut.h"

inline constexpr UINTN CONSOLE_LOGGER_PRIVATE_DATA_SIGNATURE = SIGNATURE_32('c', 'o', 'P', 'D');

struct CONSOLE_LOGGER_PRIVATE_DATA {
  UINTN Signature;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL OurConOut;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *OldConOut;
  EFI_HANDLE OldConHandle;
  UINTN ScreenCount;
  // RowsPerScreen x ScreenCount rows of ColsPerScreen + 2 characters, the last two NUL.
  CHAR16 *Buffer;
  UINTN BufferSize;
  // History rows shown at the top of the screen: when not scrolled back, and now.
  INTN OriginalStartRow;
  INTN CurrentStartRow;
  UINTN RowsPerScreen;
  UINTN ColsPerScreen;
  // One attribute per character cell of the history.
  INT32 *Attributes;
  UINTN AttribSize;
  // CursorRow counts history rows from the top of the history.
  SIMPLE_TEXT_OUTPUT_MODE HistoryMode;
  // FALSE once the user quit the pager: output fails until the next command line.
  BOOLEAN Enabled;
  UINTN RowCounter;
  // The stored row that holds history row 0. The rows form a ring, so a new line on a full
  // history costs one row whatever the history's size.
  UINTN FirstRow;
};
static_assert(offsetof(CONSOLE_LOGGER_PRIVATE_DATA, OurConOut) == 8);

// Makes the record for ScreensToKeep screens, installs its text output on the shell's image
// handle and puts it in the system table in place of the console output. Nothing is left
// behind on failure.
[[nodiscard]] EFI_STATUS ConsoleLoggerInstall(UINTN ScreensToKeep,
                                              CONSOLE_LOGGER_PRIVATE_DATA **ConsoleInfo);
// Gives the system table its console output back, uninstalls ours and frees the record.
[[nodiscard]] EFI_STATUS ConsoleLoggerUninstall(CONSOLE_LOGGER_PRIVATE_DATA *ConsoleInfo);

// Rebuilds the history for the console's current mode (empty).
[[nodiscard]] EFI_STATUS LoggerResetBuffers(CONSOLE_LOGGER_PRIVATE_DATA *ConsoleInfo);
// Moves the view half a screen back or forward and redraws it.
[[nodiscard]] EFI_STATUS LoggerScroll(BOOLEAN Forward, CONSOLE_LOGGER_PRIVATE_DATA *ConsoleInfo);
// Draws the screen from the history at CurrentStartRow.
[[nodiscard]] EFI_STATUS LoggerRedraw(CONSOLE_LOGGER_PRIVATE_DATA *ConsoleInfo);
// The real console's OutputString, then the text into the history.
[[nodiscard]] EFI_STATUS LoggerOutputToConsoleAndHistory(const CHAR16 *String,
                                                         CONSOLE_LOGGER_PRIVATE_DATA *ConsoleInfo);
VOID LoggerAppendToHistory(const CHAR16 *String, CONSOLE_LOGGER_PRIVATE_DATA *ConsoleInfo);

// History row Row (0 is the oldest kept) as a NUL-terminated string, and its attributes.
const CHAR16 *LoggerHistoryRow(const CONSOLE_LOGGER_PRIVATE_DATA *ConsoleInfo, UINTN Row);
const INT32 *LoggerHistoryAttributes(const CONSOLE_LOGGER_PRIVATE_DATA *ConsoleInfo, UINTN Row);
