// The controlling terminal in raw mode: no echo, no line editing, no signals from keys, no
// flow control (Ctrl-S and Ctrl-Q reach the firmware). Output processing stays on: the console
// places its cursor itself, and the host's own messages on the same terminal keep their line
// starts. The old settings come back at exit and on the usual termination signals.
#pragma once

#include <string>

namespace kest::console {

class RawTerminal {
 public:
  // Puts the terminal on Fd in raw mode; FALSE when Fd is no terminal (input then comes as it
  // is, from a pipe or file). Restore is registered to run at exit.
  static bool Enter(int Fd, int OutputFd);
  // Puts the terminal back and writes the output reset; safe in a signal handler.
  static void Restore();
  // Appends what can be read from Fd without waiting, up to about Limit bytes; FALSE at the end
  // of the input.
  static bool ReadAvailable(int Fd, std::string *Bytes, size_t Limit);
};

}  // namespace kest::console
