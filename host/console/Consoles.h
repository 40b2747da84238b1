// The two consoles of the host platform, each a text output and a text input (ex): the
// terminal the program runs on, and a scripted console for tests (keys queued in, the screen
// grid read back). Either is installed as ConIn, ConOut and StdErr of a platform.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/console/AnsiScreen.h"
#include "host/console/TextInput.h"
#include "host/console/TextOutput.h"
#include "host/console/VtKeys.h"
#include "host/dxe/Platform.h"

namespace kest::console {

class TerminalConsole {
 public:
  // Input from InputFd (raw mode when it is a terminal, else its bytes as keys typed as the
  // firmware waits for them, and its end the end of the console's input), output to OutputFd: ANSI
  // for a terminal, or with PlainOutput the screen's rows as plain UTF-8 lines (for a pipe or a
  // file).
  TerminalConsole(dxe::Platform &Platform, int InputFd = 0, int OutputFd = 1,
                  bool PlainOutput = false);
  ~TerminalConsole();

  TextOutput &Output() { return Output_; }
  TextInput &Input() { return Input_; }

  // The modes of a terminal of Columns x Rows: 80 x 25, 80 x 50 when it fits, and the whole
  // terminal when it is larger than both.
  static std::vector<ModeSize> ModesFor(UINTN Columns, UINTN Rows);
  // The mode of the terminal's own size among Modes, which the console starts in; else 0.
  static UINTN StartModeFor(const std::vector<ModeSize> &Modes, UINTN Columns, UINTN Rows);
  // Why the terminal on OutputFd cannot hold the console (smaller than 80 x 25: mode 0 would
  // not fit), or nothing.
  static std::optional<std::string> Unusable(int OutputFd);

 private:
  void ReadKeys(std::vector<EFI_KEY_DATA> *Keys);

  dxe::Platform &Platform_;
  int InputFd_;
  bool FromTerminal_;
  bool InputOpen_ = true;
  // On a terminal, the ANSI screen; Screen_ stands in front of it and notes where the output
  // ends, for the terminal's restore. For plain output Screen_ draws itself.
  std::unique_ptr<ScreenSink> Drawing_;
  std::unique_ptr<ScreenSink> Screen_;
  VtKeyDecoder Decoder_;
  TextOutput Output_;
  TextInput Input_;
};

class ScriptedConsole {
 public:
  explicit ScriptedConsole(dxe::Platform &Platform,
                           std::vector<ModeSize> Modes = {{80, 25}, {80, 50}, {100, 31}});

  TextOutput &Output() { return Output_; }
  TextInput &Input() { return Input_; }

  void QueueKey(UINT16 ScanCode, CHAR16 Char, UINT32 ShiftState = 0);
  // Each character as a key of its own.
  void QueueText(std::u16string_view Text);
  // Bytes as a terminal would send them; an unfinished sequence at the end is let go at once.
  void QueueBytes(std::string_view Bytes);

  // The screen's rows, trailing blanks kept.
  std::u16string Row(UINTN Row) const { return Output_.RowText(Row); }

 private:
  dxe::Platform &Platform_;
  VtKeyDecoder Decoder_;
  TextOutput Output_;
  TextInput Input_;
};

// Installs the console's three protocols on a new handle and makes it the system table's
// console input, console output and standard error.
[[nodiscard]] EFI_STATUS InstallConsole(dxe::Platform &Platform, TextOutput &Output,
                                        TextInput &Input, EFI_HANDLE *Handle);

}  // namespace kest::console
