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

// Passes every change on to the screen and tells the raw terminal where the output ends: the
// lowest row written since the screen was last cleared, and the cursor.
class OutputEndNotes : public ScreenSink {
 public:
  explicit OutputEndNotes(ScreenSink *Screen) : Screen_(Screen) {}

  void Resize(UINTN Columns, UINTN Rows, UINT8 Attribute) override {
    Screen_->Resize(Columns, Rows, Attribute);
    Lowest_ = -1;
  }
  void Clear(UINT8 Attribute) override {
    Screen_->Clear(Attribute);
    Lowest_ = -1;
  }
  void Put(UINTN Column, UINTN Row, CHAR16 Char, UINT8 Attribute, bool Wide) override {
    Screen_->Put(Column, Row, Char, Attribute, Wide);
    Lowest_ = static_cast<INTN>(Row) > Lowest_ ? static_cast<INTN>(Row) : Lowest_;
  }
  void ScrollUp(UINT8 Attribute) override {
    Screen_->ScrollUp(Attribute);
    Lowest_ = Lowest_ >= 0 ? Lowest_ - 1 : -1;
  }
  void LineFeed(UINTN Row) override { Screen_->LineFeed(Row); }
  void Cursor(UINTN Column, UINTN Row, bool Visible) override {
    Screen_->Cursor(Column, Row, Visible);
    RawTerminal::NoteOutputEnd(Lowest_, Column, Row);
  }
  void Flush() override { Screen_->Flush(); }

 private:
  ScreenSink *Screen_;
  INTN Lowest_ = -1;
};

struct TerminalModes {
  std::vector<ModeSize> Modes;
  UINTN Start;
};

TerminalModes ModesOfTerminal(int Fd) {
  auto [Columns, Rows] = TerminalSize(Fd);
  std::vector<ModeSize> Modes = TerminalConsole::ModesFor(Columns, Rows);
  UINTN Start = TerminalConsole::StartModeFor(Modes, Columns, Rows);
  return {std::move(Modes), Start};
}

std::unique_ptr<ScreenSink> DrawingFor(int OutputFd, bool PlainOutput) {
  auto Write = [OutputFd](std::string_view Bytes) { WriteAll(OutputFd, Bytes); };
  if (PlainOutput) {
    return std::make_unique<PlainScreen>(Write);
  }
  return std::make_unique<AnsiScreen>(Write);
}

}  // namespace

UINTN TerminalConsole::StartModeFor(const std::vector<ModeSize> &Modes, UINTN Columns, UINTN Rows) {
  for (UINTN Mode = 0; Mode < Modes.size(); Mode++) {
    if (Modes[Mode].Columns == Columns && Modes[Mode].Rows == Rows) {
      return Mode;
    }
  }
  return 0;
}

std::optional<std::string> TerminalConsole::Unusable(int OutputFd) {
  auto [Columns, Rows] = TerminalSize(OutputFd);
  if (Columns >= 80 && Rows >= 25) {
    return std::nullopt;
  }
  // Short enough for the one line of the terminal it is about.
  return "the terminal is " + std::to_string(Columns) + "x" + std::to_string(Rows) +
         "; the console needs 80x25 or more";
}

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
      FromTerminal_(::isatty(InputFd) != 0),
      Drawing_(PlainOutput ? nullptr : DrawingFor(OutputFd, false)),
      Screen_(PlainOutput ? DrawingFor(OutputFd, true)
                          : std::make_unique<OutputEndNotes>(Drawing_.get())),
      // The console starts in the mode of the terminal's size: the shell has the whole screen.
      Decoder_(FromTerminal_),
      Output_(ModesOfTerminal(OutputFd).Modes, Screen_.get(), ModesOfTerminal(OutputFd).Start),
      Input_(
          Platform.Events, [this](std::vector<EFI_KEY_DATA> *Keys) { ReadKeys(Keys); },
          kTerminalPollPeriod,
          FromTerminal_ ? TextInput::Typing::AsArrived : TextInput::Typing::WhenWaitedFor) {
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
