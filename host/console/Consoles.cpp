// The terminal and scripted consoles and their installation on a platform.
#include "host/console/Consoles.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "host/console/PlainScreen.h"
#include "host/console/RawTerminal.h"

namespace kest::console {

namespace {

// How often the terminal is read while no one waits for a key: 20 ms.
constexpr uint64_t kTerminalPollPeriod = 200000;
// One poll reads at most this much: a large pipe is read as the shell takes its keys, never
// all at once.
constexpr size_t kTerminalReadLimit = 64 * 1024;

// The screen of the terminal console alive, drawn out when the program exits without its
// destructor (a reset ends kest with exit): registered after the terminal's restore, so it
// runs before it.
ScreenSink *gLiveScreen = nullptr;

void FlushLiveScreen() {
  if (gLiveScreen != nullptr) {
    gLiveScreen->Flush();
  }
}

void WriteAll(int Fd, std::string_view Bytes) {
  while (!Bytes.empty()) {
    ssize_t Written = ::write(Fd, Bytes.data(), Bytes.size());
    if (Written < 0 && errno == EINTR) {
      continue;
    }
    if (Written <= 0) {
      return;
    }
    Bytes.remove_prefix(static_cast<size_t>(Written));
  }
}

std::pair<UINTN, UINTN> TerminalSize(int Fd) {
  struct winsize Size = {};
  if (::ioctl(Fd, TIOCGWINSZ, &Size) != 0 || Size.ws_col == 0 || Size.ws_row == 0) {
    return {80, 25};
  }
  return {Size.ws_col, Size.ws_row};
}

}  // namespace

std::vector<ModeSize> TerminalConsole::ModesFor(UINTN Columns, UINTN Rows) {
  std::vector<ModeSize> Modes = {{80, 25}, {0, 0}};
  if (Columns >= 80 && Rows >= 50) {
    Modes[1] = {80, 50};
  }
  bool LargerThanBoth =
      Columns >= 80 && Rows >= 25 && !(Columns == 80 && (Rows == 25 || Rows == 50));
  if (LargerThanBoth) {
    Modes.push_back({Columns, Rows});
  }
  return Modes;
}

TerminalConsole::TerminalConsole(dxe::Platform &Platform, int InputFd, int OutputFd,
                                 bool PlainOutput)
    : Platform_(Platform),
      InputFd_(InputFd),
      Screen_(!PlainOutput ? std::unique_ptr<ScreenSink>(std::make_unique<AnsiScreen>(
                                 [OutputFd](std::string_view Bytes) { WriteAll(OutputFd, Bytes); }))
                           : std::make_unique<PlainScreen>([OutputFd](std::string_view Bytes) {
                               WriteAll(OutputFd, Bytes);
                             })),
      Output_(ModesFor(TerminalSize(OutputFd).first, TerminalSize(OutputFd).second), Screen_.get()),
      Input_(
          Platform.Events, [this](std::vector<EFI_KEY_DATA> *Keys) { ReadKeys(Keys); },
          kTerminalPollPeriod) {
  RawTerminal::Enter(InputFd, OutputFd);
  static bool Registered = false;
  if (!Registered) {
    std::atexit(FlushLiveScreen);
    Registered = true;
  }
  gLiveScreen = Screen_.get();
}

TerminalConsole::~TerminalConsole() {
  Screen_->Flush();
  if (gLiveScreen == Screen_.get()) {
    gLiveScreen = nullptr;
  }
  RawTerminal::Restore();
}

void TerminalConsole::ReadKeys(std::vector<EFI_KEY_DATA> *Keys) {
  // Whoever looks for keys has drawn what the user is to see by now.
  Screen_->Flush();
  uint64_t Now = Platform_.Time.Now();
  if (InputOpen_) {
    std::string Bytes;
    InputOpen_ = RawTerminal::ReadAvailable(InputFd_, &Bytes, kTerminalReadLimit);
    if (!Bytes.empty()) {
      Decoder_.Feed(Bytes, Now, Keys);
    }
  }
  // Nothing more will come: what is unfinished is let go at once.
  Decoder_.Expire(InputOpen_ ? Now : UINT64_MAX, Keys);
  if (!InputOpen_) {
    Input_.EndOfInput();
  }
}

ScriptedConsole::ScriptedConsole(dxe::Platform &Platform, std::vector<ModeSize> Modes)
    : Platform_(Platform), Output_(std::move(Modes), nullptr), Input_(Platform.Events, nullptr) {}

void ScriptedConsole::QueueKey(UINT16 ScanCode, CHAR16 Char, UINT32 ShiftState) {
  EFI_KEY_DATA Key{};
  Key.Key.ScanCode = ScanCode;
  Key.Key.UnicodeChar = Char;
  Key.KeyState.KeyShiftState = ShiftState == 0 ? 0 : (EFI_SHIFT_STATE_VALID | ShiftState);
  Input_.Deliver(Key);
}

void ScriptedConsole::QueueText(std::u16string_view Text) {
  for (CHAR16 Char : Text) {
    QueueKey(SCAN_NULL, Char);
  }
}

void ScriptedConsole::QueueBytes(std::string_view Bytes) {
  std::vector<EFI_KEY_DATA> Keys;
  uint64_t Now = Platform_.Time.Now();
  Decoder_.Feed(Bytes, Now, &Keys);
  Decoder_.Expire(Now + VtKeyDecoder::kEscapeTimeout, &Keys);
  for (const EFI_KEY_DATA &Key : Keys) {
    Input_.Deliver(Key);
  }
}

EFI_STATUS InstallConsole(dxe::Platform &Platform, TextOutput &Output, TextInput &Input,
                          EFI_HANDLE *Handle) {
  EFI_HANDLE Console = nullptr;
  EFI_STATUS Status = Platform.Handles.InstallMultipleProtocolInterfaces(
      &Console, {{&gEfiSimpleTextInProtocolGuid, Input.Protocol()},
                 {&gEfiSimpleTextInputExProtocolGuid, Input.ProtocolEx()},
                 {&gEfiSimpleTextOutProtocolGuid, Output.Protocol()}});
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_SYSTEM_TABLE *Table = Platform.SystemTable();
  Table->ConsoleInHandle = Console;
  Table->ConIn = Input.Protocol();
  Table->ConsoleOutHandle = Console;
  Table->ConOut = Output.Protocol();
  Table->StandardErrorHandle = Console;
  Table->StdErr = Output.Protocol();
  Platform.UpdateTableChecksums();
  if (Handle != nullptr) {
    *Handle = Console;
  }
  return EFI_SUCCESS;
}

}  // namespace kest::console
