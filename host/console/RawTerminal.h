// The controlling terminal in raw mode: no echo, no line editing, no signals from keys, no
// flow control (Ctrl-S and Ctrl-Q reach the firmware). Output processing stays on: the console
// places its cursor itself, and the host's own messages on the same terminal keep their line
// starts. The old settings come back however kest ends: at exit, on every signal that ends a
// process (a fault included), and when a sanitizer ends it after its report.
#pragma once

#include <string>

#include "Uefi/BaseType.h"

namespace kest::console {

class RawTerminal {
 public:
  // Puts the terminal on Fd in raw mode; FALSE when Fd is no terminal (input then comes as it
  // is, from a pipe or file). Restore is registered to run at exit.
  static bool Enter(int Fd, int OutputFd);
  // Puts the terminal back: default colours, no scroll region, the cursor shown on the line
  // below the last output. Safe in a signal handler.
  static void Restore();
  // Where the screen's output ends: its lowest row with output (-1 for none) and the cursor.
  static void NoteOutputEnd(INTN LowestRow, UINTN CursorColumn, UINTN CursorRow);
  // Appends what can be read from Fd without waiting, up to about Limit bytes; FALSE at the end
  // of the input.
  static bool ReadAvailable(int Fd, std::string *Bytes, size_t Limit);
};

}  // namespace kest::console
