// The console protocols as images call them: output rules and Mode fields on the scripted
// screen, the shared key queue of both inputs, key notifications, and installation.
#include "host/console/Consoles.h"
#include "host/console/PlainScreen.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using kest::console::InstallConsole;
using kest::console::ScriptedConsole;
using kest::console::TerminalConsole;

class ConsoleTest : public testing::Test {
 protected:
  kest::dxe::Platform Host;
  ScriptedConsole Console{Host};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = Console.Output().Protocol();
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In = Console.Input().Protocol();
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *InEx = Console.Input().ProtocolEx();

  std::u16string Trimmed(UINTN Row) const {
    std::u16string Text = Console.Row(Row);
    Text.erase(Text.find_last_not_of(u' ') + 1);
    return Text;
  }
};

TEST_F(ConsoleTest, StartsInMode0ClearedWithTheCursorHome) {
  EXPECT_EQ(Out->Mode->MaxMode, 3);
  EXPECT_EQ(Out->Mode->Mode, 0);
  EXPECT_EQ(Out->Mode->Attribute, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));
  EXPECT_EQ(Out->Mode->CursorColumn, 0);
  EXPECT_EQ(Out->Mode->CursorRow, 0);
  EXPECT_TRUE(Out->Mode->CursorVisible);
  UINTN Columns = 0;
  UINTN Rows = 0;
  ASSERT_EQ(Out->QueryMode(Out, 0, &Columns, &Rows), EFI_SUCCESS);
  EXPECT_EQ(Columns, 80u);
  EXPECT_EQ(Rows, 25u);
  ASSERT_EQ(Out->QueryMode(Out, 2, &Columns, &Rows), EFI_SUCCESS);
  EXPECT_EQ(Columns, 100u);
  EXPECT_EQ(Rows, 31u);
  EXPECT_EQ(Out->QueryMode(Out, 3, &Columns, &Rows), EFI_UNSUPPORTED);
  EXPECT_EQ(Out->SetMode(Out, 3), EFI_UNSUPPORTED);
}

TEST_F(ConsoleTest, TextWrapsAtTheRightEdgeAndScrollsAtTheBottom) {
  ASSERT_EQ(Out->SetCursorPosition(Out, 78, 24), EFI_SUCCESS);
  ASSERT_EQ(Out->SetAttribute(Out, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE)), EFI_SUCCESS);
  ASSERT_EQ(Out->OutputString(Out, u"abc"), EFI_SUCCESS);
  // "ab" filled the last two cells of the bottom row; the wrap scrolled, so they are on row 23.
  EXPECT_EQ(Console.Row(23).substr(78), u"ab");
  EXPECT_EQ(Trimmed(24), u"c");
  EXPECT_EQ(Console.Output().At(0, 24).Attribute, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE));
  // The row that scrolled in is blank in the current attribute.
  EXPECT_EQ(Console.Output().At(1, 24).Attribute, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE));
  EXPECT_EQ(Out->Mode->CursorColumn, 1);
  EXPECT_EQ(Out->Mode->CursorRow, 24);
}

TEST_F(ConsoleTest, ControlCharactersMoveTheCursorAndUnknownOnesWarn) {
  ASSERT_EQ(Out->OutputString(Out, u"one\r\ntwo\bX\nthree"), EFI_SUCCESS);
  EXPECT_EQ(Trimmed(0), u"one");
  EXPECT_EQ(Trimmed(1), u"twX");
  // A line feed moves down without going back to column 0.
  EXPECT_EQ(Trimmed(2), u"   three");
  EXPECT_EQ(Out->OutputString(Out, u"\r\x01z"), EFI_WARN_UNKNOWN_GLYPH);
  EXPECT_EQ(Trimmed(2), u"z  three");
  EXPECT_EQ(Out->TestString(Out, u"box \u2500\u2502 ok\r\n"), EFI_SUCCESS);
  EXPECT_EQ(Out->TestString(Out, u"bad \x01"), EFI_UNSUPPORTED);
  EXPECT_EQ(Out->OutputString(Out, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(ConsoleTest, WideCharactersTakeTwoCellsAndWrapWhole) {
  ASSERT_EQ(Out->SetCursorPosition(Out, 76, 0), EFI_SUCCESS);
  ASSERT_EQ(Out->OutputString(Out,
                              u"a\xFFF1\u4E2D\u6587\xFFF0"
                              u"b"),
            EFI_SUCCESS);
  // 'a' at 76, the first wide character at 77-78; the second does not fit in 79 and wraps.
  EXPECT_EQ(Console.Output().At(77, 0).Char, u'\u4E2D');
  EXPECT_TRUE(Console.Output().At(78, 0).WideTail);
  EXPECT_EQ(Console.Output().At(79, 0).Char, u' ');
  EXPECT_EQ(Console.Output().At(0, 1).Char, u'\u6587');
  EXPECT_EQ(Console.Output().At(2, 1).Char, u'b');
  EXPECT_EQ(Out->Mode->CursorColumn, 3);
  // Writing over half of a wide character blanks its other half.
  ASSERT_EQ(Out->SetCursorPosition(Out, 1, 1), EFI_SUCCESS);
  ASSERT_EQ(Out->OutputString(Out, u"x"), EFI_SUCCESS);
  EXPECT_EQ(Trimmed(1), u" xb");
}

// The attribute's wide bit (0x80) makes what follows wide, as WIDE_CHAR does, until it is cleared
// or a NARROW_CHAR comes; the cells keep the colours without it.
TEST_F(ConsoleTest, TheWideAttributeWritesWideGlyphs) {
  ASSERT_EQ(Out->SetAttribute(Out, 0x80 | EFI_TEXT_ATTR(EFI_WHITE, EFI_BLUE)), EFI_SUCCESS);
  EXPECT_EQ(Out->Mode->Attribute, 0x80 | EFI_TEXT_ATTR(EFI_WHITE, EFI_BLUE));
  ASSERT_EQ(Out->OutputString(Out,
                              u"\u4E2D\xFFF0"
                              u"a"),
            EFI_SUCCESS);
  ASSERT_EQ(Out->SetAttribute(Out, EFI_TEXT_ATTR(EFI_WHITE, EFI_BLUE)), EFI_SUCCESS);
  ASSERT_EQ(Out->OutputString(Out, u"\u6587"), EFI_SUCCESS);
  EXPECT_EQ(Console.Output().At(0, 0).Char, u'\u4E2D');
  EXPECT_TRUE(Console.Output().At(1, 0).WideTail);
  EXPECT_EQ(Console.Output().At(0, 0).Attribute, EFI_TEXT_ATTR(EFI_WHITE, EFI_BLUE));
  EXPECT_EQ(Console.Output().At(2, 0).Char, u'a');
  EXPECT_EQ(Console.Output().At(3, 0).Char, u'\u6587');
  EXPECT_FALSE(Console.Output().At(4, 0).WideTail);
}

TEST_F(ConsoleTest, ModesAttributesAndCursorCheckTheirArguments) {
  EXPECT_EQ(Out->SetAttribute(Out, 0x100), EFI_UNSUPPORTED);
  EXPECT_EQ(Out->SetCursorPosition(Out, 80, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(Out->SetCursorPosition(Out, 0, 25), EFI_UNSUPPORTED);
  ASSERT_EQ(Out->SetAttribute(Out, EFI_TEXT_ATTR(EFI_WHITE, EFI_RED)), EFI_SUCCESS);
  ASSERT_EQ(Out->SetMode(Out, 1), EFI_SUCCESS);
  EXPECT_EQ(Out->Mode->Mode, 1);
  EXPECT_EQ(Console.Output().Rows(), 50u);
  ASSERT_EQ(Out->SetCursorPosition(Out, 79, 49), EFI_SUCCESS);
  ASSERT_EQ(Out->EnableCursor(Out, FALSE), EFI_SUCCESS);
  EXPECT_FALSE(Out->Mode->CursorVisible);
  ASSERT_EQ(Out->ClearScreen(Out), EFI_SUCCESS);
  EXPECT_EQ(Out->Mode->CursorColumn, 0);
  EXPECT_EQ(Out->Mode->CursorRow, 0);
  EXPECT_EQ(Console.Output().At(79, 49).Attribute, EFI_TEXT_ATTR(EFI_WHITE, EFI_RED));
  ASSERT_EQ(Out->Reset(Out, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Out->Mode->Mode, 0);
  EXPECT_EQ(Out->Mode->Attribute, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));
  EXPECT_TRUE(Out->Mode->CursorVisible);
}

TEST_F(ConsoleTest, BothInputsReadOneQueueAndCtrlLettersDifferOnlyInForm) {
  EFI_INPUT_KEY Key;
  EXPECT_EQ(In->ReadKeyStroke(In, &Key), EFI_NOT_READY);
  Console.QueueBytes(
      "\x03"
      "\x1b[A"
      "q");
  ASSERT_EQ(In->ReadKeyStroke(In, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.ScanCode, SCAN_NULL);
  EXPECT_EQ(Key.UnicodeChar, 0x03);
  EFI_KEY_DATA Data;
  ASSERT_EQ(InEx->ReadKeyStrokeEx(InEx, &Data), EFI_SUCCESS);
  EXPECT_EQ(Data.Key.ScanCode, SCAN_UP);
  Console.QueueBytes("\x13");
  ASSERT_EQ(In->ReadKeyStroke(In, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.UnicodeChar, u'q');
  ASSERT_EQ(InEx->ReadKeyStrokeEx(InEx, &Data), EFI_SUCCESS);
  EXPECT_EQ(Data.Key.UnicodeChar, u's');
  EXPECT_EQ(Data.KeyState.KeyShiftState, EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED);
  Console.QueueText(u"xy");
  ASSERT_EQ(InEx->Reset(InEx, FALSE), EFI_SUCCESS);
  EXPECT_EQ(InEx->ReadKeyStrokeEx(InEx, &Data), EFI_NOT_READY);
}

TEST_F(ConsoleTest, WaitForKeyIsSignalledWhileAKeyWaits) {
  EFI_BOOT_SERVICES *Bs = Host.BootServices();
  EXPECT_EQ(Bs->CheckEvent(In->WaitForKey), EFI_NOT_READY);
  Console.QueueKey(SCAN_F1, 0);
  UINTN Index = 9;
  EFI_EVENT Events[] = {InEx->WaitForKeyEx, In->WaitForKey};
  ASSERT_EQ(Bs->WaitForEvent(2, Events, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 0u);
  EXPECT_EQ(Bs->CheckEvent(In->WaitForKey), EFI_SUCCESS);
  EFI_INPUT_KEY Key;
  ASSERT_EQ(In->ReadKeyStroke(In, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.ScanCode, SCAN_F1);
  EXPECT_EQ(Bs->CheckEvent(In->WaitForKey), EFI_NOT_READY);
}

// After the input ended, a reader gets the queued keys, then device errors and a wait that
// returns; one that keeps reading regardless is reported once, as waiting for what never comes.
TEST_F(ConsoleTest, AReaderThatIgnoresTheEndOfInputIsReportedOnce) {
  int Starved = 0;
  Console.Input().OnStarved([&] { Starved++; });
  Console.QueueText(u"a");
  Console.Input().EndOfInput();
  EFI_INPUT_KEY Key;
  ASSERT_EQ(In->ReadKeyStroke(In, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.UnicodeChar, u'a');
  EXPECT_EQ(Host.BootServices()->CheckEvent(In->WaitForKey), EFI_SUCCESS);
  for (int Read = 0; Read < 16; Read++) {
    EXPECT_EQ(In->ReadKeyStroke(In, &Key), EFI_DEVICE_ERROR);
  }
  EXPECT_EQ(Starved, 0);
  for (int Read = 0; Read < 5000; Read++) {
    ASSERT_EQ(In->ReadKeyStroke(In, &Key), EFI_DEVICE_ERROR);
  }
  EXPECT_EQ(Starved, 1);
}

int gBreaks = 0;
int gHalts = 0;
[[nodiscard]] EFI_STATUS EFIAPI OnBreak(EFI_KEY_DATA *) {
  gBreaks++;
  return EFI_SUCCESS;
}
[[nodiscard]] EFI_STATUS EFIAPI OnHalt(EFI_KEY_DATA *) {
  gHalts++;
  return EFI_SUCCESS;
}

TEST_F(ConsoleTest, KeyNotificationsRunOnArrivalAndTheKeyStaysQueued) {
  gBreaks = 0;
  gHalts = 0;
  // The shell's registrations: the letter and the control character, each with both controls.
  VOID *Handles[8] = {};
  const CHAR16 Chars[] = {u'c', 0x03, u's', 0x13};
  const UINT32 Controls[] = {EFI_LEFT_CONTROL_PRESSED, EFI_RIGHT_CONTROL_PRESSED};
  int Slot = 0;
  for (CHAR16 Char : Chars) {
    for (UINT32 Control : Controls) {
      EFI_KEY_DATA Key{};
      Key.Key.UnicodeChar = Char;
      Key.KeyState.KeyShiftState = EFI_SHIFT_STATE_VALID | Control;
      ASSERT_EQ(InEx->RegisterKeyNotify(InEx, &Key, Char == u'c' || Char == 0x03 ? OnBreak : OnHalt,
                                        &Handles[Slot]),
                EFI_SUCCESS);
      Slot++;
    }
  }
  Console.QueueBytes(
      "\x03"
      "c"
      "\x13");
  EXPECT_EQ(gBreaks, 1);
  EXPECT_EQ(gHalts, 1);
  EXPECT_EQ(Console.Input().Queued(), 3u);
  ASSERT_EQ(InEx->UnregisterKeyNotify(InEx, Handles[0]), EFI_SUCCESS);
  EXPECT_EQ(InEx->UnregisterKeyNotify(InEx, Handles[0]), EFI_INVALID_PARAMETER);
  Console.QueueBytes("\x03");
  EXPECT_EQ(gBreaks, 1);

  // A registration with no shift state matches the key in any state.
  EFI_KEY_DATA Any{};
  Any.Key.UnicodeChar = u'c';
  VOID *AnyHandle = nullptr;
  ASSERT_EQ(InEx->RegisterKeyNotify(InEx, &Any, OnBreak, &AnyHandle), EFI_SUCCESS);
  Console.QueueBytes("c\x03");
  EXPECT_EQ(gBreaks, 3);
  EXPECT_EQ(InEx->RegisterKeyNotify(InEx, nullptr, OnBreak, &AnyHandle), EFI_INVALID_PARAMETER);
}

TEST_F(ConsoleTest, ToggleStateIsKeptOnlyWithItsValidBit) {
  EFI_KEY_TOGGLE_STATE State = EFI_NUM_LOCK_ACTIVE;
  EXPECT_EQ(InEx->SetState(InEx, &State), EFI_UNSUPPORTED);
  State = EFI_TOGGLE_STATE_VALID | EFI_CAPS_LOCK_ACTIVE;
  ASSERT_EQ(InEx->SetState(InEx, &State), EFI_SUCCESS);
  Console.QueueText(u"k");
  EFI_KEY_DATA Data;
  ASSERT_EQ(InEx->ReadKeyStrokeEx(InEx, &Data), EFI_SUCCESS);
  EXPECT_EQ(Data.KeyState.KeyToggleState, EFI_TOGGLE_STATE_VALID | EFI_CAPS_LOCK_ACTIVE);
}

TEST_F(ConsoleTest, InstallingMakesItTheSystemTablesConsoles) {
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(InstallConsole(Host, Console.Output(), Console.Input(), &Handle), EFI_SUCCESS);
  EFI_SYSTEM_TABLE *St = Host.SystemTable();
  EXPECT_EQ(St->ConOut, Out);
  EXPECT_EQ(St->StdErr, Out);
  EXPECT_EQ(St->ConIn, In);
  EXPECT_EQ(St->ConsoleInHandle, Handle);
  EXPECT_EQ(St->StandardErrorHandle, Handle);
  VOID *Found = nullptr;
  ASSERT_EQ(Host.BootServices()->HandleProtocol(St->ConsoleInHandle,
                                                &gEfiSimpleTextInputExProtocolGuid, &Found),
            EFI_SUCCESS);
  EXPECT_EQ(Found, InEx);
  ASSERT_EQ(St->ConOut->OutputString(St->ConOut, u"through the table"), EFI_SUCCESS);
  EXPECT_EQ(Trimmed(0), u"through the table");
}

TEST(TerminalConsole, ModesFollowTheTerminalsSize) {
  using kest::console::ModeSize;
  auto Equal = [](const std::vector<ModeSize> &Modes,
                  std::vector<std::pair<UINTN, UINTN>> Expected) {
    if (Modes.size() != Expected.size()) return false;
    for (size_t Index = 0; Index < Modes.size(); Index++) {
      if (Modes[Index].Columns != Expected[Index].first ||
          Modes[Index].Rows != Expected[Index].second)
        return false;
    }
    return true;
  };
  EXPECT_TRUE(Equal(TerminalConsole::ModesFor(80, 24), {{80, 25}, {0, 0}}));
  EXPECT_TRUE(Equal(TerminalConsole::ModesFor(80, 25), {{80, 25}, {0, 0}}));
  EXPECT_TRUE(Equal(TerminalConsole::ModesFor(80, 50), {{80, 25}, {80, 50}}));
  EXPECT_TRUE(Equal(TerminalConsole::ModesFor(132, 43), {{80, 25}, {0, 0}, {132, 43}}));
  EXPECT_TRUE(Equal(TerminalConsole::ModesFor(200, 60), {{80, 25}, {80, 50}, {200, 60}}));
  // The console starts in the mode of the terminal's own size.
  struct {
    UINTN Columns, Rows, Start;
  } const Starts[] = {{80, 25, 0}, {80, 50, 1}, {132, 43, 2}, {200, 60, 2}, {80, 30, 2}};
  for (const auto &Case : Starts) {
    EXPECT_EQ(TerminalConsole::StartModeFor(TerminalConsole::ModesFor(Case.Columns, Case.Rows),
                                            Case.Columns, Case.Rows),
              Case.Start)
        << Case.Columns << "x" << Case.Rows;
  }
}

// The console's own size is where it starts and where a reset brings it back.
TEST(TerminalConsole, AResetReturnsToTheStartMode) {
  kest::console::TextOutput Output({{80, 25}, {0, 0}, {120, 40}}, nullptr, 2);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = Output.Protocol();
  EXPECT_EQ(Out->Mode->Mode, 2);
  EXPECT_EQ(Output.Columns(), 120u);
  ASSERT_EQ(Out->SetMode(Out, 0), EFI_SUCCESS);
  EXPECT_EQ(Output.Rows(), 25u);
  ASSERT_EQ(Out->Reset(Out, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Out->Mode->Mode, 2);
  EXPECT_EQ(Output.Rows(), 40u);
}

// A key as the firmware takes one: a wait for the key event, then a read.
[[nodiscard]] EFI_STATUS WaitAndRead(kest::dxe::Platform &Host, EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In,
                                     EFI_INPUT_KEY *Key) {
  UINTN Index = 0;
  EFI_STATUS Status = Host.BootServices()->WaitForEvent(1, &In->WaitForKey, &Index);
  return EFI_ERROR(Status) ? Status : In->ReadKeyStroke(In, Key);
}

// The terminal console over pipes: bytes in become keys (a lone ESC once the time-out has
// passed on the platform's clock), calls out become ANSI bytes.
TEST(TerminalConsole, ReadsKeysFromItsInputAndWritesAnsiToItsOutput) {
  kest::dxe::Platform Host;
  int Input[2];
  int Output[2];
  ASSERT_EQ(pipe(Input), 0);
  ASSERT_EQ(pipe(Output), 0);
  ASSERT_EQ(fcntl(Output[0], F_SETFL, O_NONBLOCK), 0);
  {
    TerminalConsole Console(Host, Input[0], Output[1]);
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In = Console.Input().Protocol();
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = Console.Output().Protocol();
    ASSERT_EQ(write(Input[1], "\x1b[Ax\x1b", 5), 5);
    EFI_INPUT_KEY Key;
    ASSERT_EQ(WaitAndRead(Host, In, &Key), EFI_SUCCESS);
    EXPECT_EQ(Key.ScanCode, SCAN_UP);
    ASSERT_EQ(WaitAndRead(Host, In, &Key), EFI_SUCCESS);
    EXPECT_EQ(Key.UnicodeChar, u'x');
    EXPECT_EQ(In->ReadKeyStroke(In, &Key), EFI_NOT_READY);
    ASSERT_EQ(Host.BootServices()->Stall(kest::console::VtKeyDecoder::kEscapeTimeout / 10),
              EFI_SUCCESS);
    ASSERT_EQ(In->ReadKeyStroke(In, &Key), EFI_SUCCESS);
    EXPECT_EQ(Key.ScanCode, SCAN_ESC);

    // The mode's set-up reached the terminal when the keys were read.
    std::string Bytes(1 << 16, 0);
    ssize_t Got = read(Output[0], Bytes.data(), Bytes.size());
    ASSERT_GT(Got, 0);
    EXPECT_EQ(Bytes.substr(0, static_cast<size_t>(Got)).rfind("\x1b[1;25r", 0), 0u);
    ASSERT_EQ(Out->SetAttribute(Out, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE)), EFI_SUCCESS);
    ASSERT_EQ(Out->OutputString(Out, u"\u2500"), EFI_SUCCESS);
    // A drawing waits until the console looks for keys.
    EXPECT_LT(read(Output[0], Bytes.data(), Bytes.size()), 0) << "written before keys were read";
    EXPECT_EQ(In->ReadKeyStroke(In, &Key), EFI_NOT_READY);
    Got = read(Output[0], Bytes.data(), Bytes.size());
    ASSERT_GT(Got, 0);
    Bytes.resize(static_cast<size_t>(Got));
    EXPECT_NE(Bytes.find("\x1b[0;93;44m\xe2\x94\x80"), std::string::npos);
  }
  for (int Fd : {Input[0], Input[1], Output[0], Output[1]}) close(Fd);
}

// A reset ends kest with exit, past the console's destructor: what was drawn still reaches
// the terminal, before the terminal is put back.
TEST(TerminalConsole, DrawingHeldBackIsWrittenWhenTheProgramExits) {
  int Output[2];
  ASSERT_EQ(pipe(Output), 0);
  pid_t Child = fork();
  if (Child == 0) {
    close(Output[0]);
    kest::dxe::Platform Host;
    int Input = open("/dev/null", O_RDONLY);
    auto *Console = new TerminalConsole(Host, Input, Output[1]);
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = Console->Output().Protocol();
    (void)Out->OutputString(Out, u"last words");
    std::exit(7);
  }
  close(Output[1]);
  std::string Bytes;
  char Buffer[4096];
  for (ssize_t Got; (Got = read(Output[0], Buffer, sizeof(Buffer))) > 0;) {
    Bytes.append(Buffer, static_cast<size_t>(Got));
  }
  close(Output[0]);
  int Status = 0;
  ASSERT_EQ(waitpid(Child, &Status, 0), Child);
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 7);
  EXPECT_NE(Bytes.find("last"), std::string::npos) << Bytes;
  EXPECT_NE(Bytes.find("words"), std::string::npos) << Bytes;
}

// A pipe holding far more than one poll takes is read as its keys are taken: one poll reads a
// bounded amount, and the rest waits in the pipe.
TEST(TerminalConsole, OnePollReadsABoundedAmount) {
  kest::dxe::Platform Host;
  int Input[2];
  ASSERT_EQ(pipe(Input), 0);
  constexpr int kQueued = 1 << 20;
  ASSERT_GE(fcntl(Input[1], F_SETPIPE_SZ, kQueued), kQueued);
  ASSERT_EQ(fcntl(Input[1], F_SETFL, O_NONBLOCK), 0);
  std::string Bytes(kQueued, 'k');
  ASSERT_EQ(write(Input[1], Bytes.data(), Bytes.size()), static_cast<ssize_t>(Bytes.size()));
  int Null = open("/dev/null", O_WRONLY);
  ASSERT_GE(Null, 0);
  {
    TerminalConsole Console(Host, Input[0], Null);
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In = Console.Input().Protocol();
    EFI_INPUT_KEY Key;
    ASSERT_EQ(WaitAndRead(Host, In, &Key), EFI_SUCCESS);
    EXPECT_EQ(Key.UnicodeChar, u'k');
    int Left = 0;
    ASSERT_EQ(ioctl(Input[0], FIONREAD, &Left), 0);
    EXPECT_GE(Left, kQueued - 128 * 1024);
    // Every key still comes, in order, as the pipe is drained.
    int Read = 1;
    while (Read < kQueued && WaitAndRead(Host, In, &Key) == EFI_SUCCESS &&
           Key.UnicodeChar == u'k') {
      Read++;
    }
    EXPECT_EQ(Read, kQueued);
    EXPECT_EQ(In->ReadKeyStroke(In, &Key), EFI_NOT_READY);
  }
  for (int Fd : {Input[0], Input[1], Null}) close(Fd);
}

// A pipe holds every key at once; each is typed only once the firmware waits for it, so that
// a notification (the shell's Ctrl-S) or a read that drops a stray key (before a question)
// meets no key meant for later. Nothing is typed from the timer, nor by one read alone.
TEST(TerminalConsole, KeysFromAPipeAreTypedWhenTheFirmwareWaitsForThem) {
  kest::dxe::Platform Host;
  int Input[2];
  ASSERT_EQ(pipe(Input), 0);
  const std::string Keys =
      "a\x13"
      "b\x1b\r";
  ASSERT_EQ(write(Input[1], Keys.data(), Keys.size()), static_cast<ssize_t>(Keys.size()));
  // The input's end makes a wait return: a key missing fails the test rather than hanging it.
  close(Input[1]);
  int Null = open("/dev/null", O_WRONLY);
  ASSERT_GE(Null, 0);
  gHalts = 0;
  {
    TerminalConsole Console(Host, Input[0], Null);
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In = Console.Input().Protocol();
    EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *InEx = Console.Input().ProtocolEx();
    EFI_KEY_DATA Halt{};
    Halt.Key.UnicodeChar = u's';
    Halt.KeyState.KeyShiftState = EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED;
    VOID *Handle = nullptr;
    ASSERT_EQ(InEx->RegisterKeyNotify(InEx, &Halt, OnHalt, &Handle), EFI_SUCCESS);
    // The console's input timer runs several times over.
    ASSERT_EQ(Host.BootServices()->Stall(100000), EFI_SUCCESS);
    EFI_INPUT_KEY Key;
    EXPECT_EQ(In->ReadKeyStroke(In, &Key), EFI_NOT_READY);
    // A read again after one that found none waits for a key too.
    ASSERT_EQ(In->ReadKeyStroke(In, &Key), EFI_SUCCESS);
    EXPECT_EQ(Key.UnicodeChar, u'a');
    EXPECT_EQ(In->ReadKeyStroke(In, &Key), EFI_NOT_READY);
    EXPECT_EQ(gHalts, 0);
    UINTN Index = 0;
    ASSERT_EQ(Host.BootServices()->WaitForEvent(1, &In->WaitForKey, &Index), EFI_SUCCESS);
    EXPECT_EQ(gHalts, 1);
    ASSERT_EQ(In->ReadKeyStroke(In, &Key), EFI_SUCCESS);
    EXPECT_EQ(Key.UnicodeChar, 0x13);
    // ESC and Enter from a pipe are both keys, not Alt and Enter.
    const EFI_INPUT_KEY Rest[] = {
        {SCAN_NULL, u'b'}, {SCAN_ESC, 0}, {SCAN_NULL, CHAR_CARRIAGE_RETURN}};
    for (const EFI_INPUT_KEY &Expected : Rest) {
      EFI_KEY_DATA Data{};
      ASSERT_EQ(Host.BootServices()->WaitForEvent(1, &InEx->WaitForKeyEx, &Index), EFI_SUCCESS);
      ASSERT_EQ(InEx->ReadKeyStrokeEx(InEx, &Data), EFI_SUCCESS);
      EXPECT_EQ(Data.Key.ScanCode, Expected.ScanCode);
      EXPECT_EQ(Data.Key.UnicodeChar, Expected.UnicodeChar);
      EXPECT_EQ(Data.KeyState.KeyShiftState, 0u);
    }
    EXPECT_EQ(In->ReadKeyStroke(In, &Key), EFI_DEVICE_ERROR);
    EXPECT_EQ(gHalts, 1);
  }
  for (int Fd : {Input[0], Null}) close(Fd);
}

}  // namespace

// Plain output (a pipe or file) is the rows as lines, one for every line feed: those of one
// call too, and at the bottom row, where each scrolls. A row written to its last column and
// the row it wrapped onto are one line; a jump of the cursor is no line.
TEST(PlainScreen, EveryLineFeedIsALine) {
  struct Case {
    const char *Name;
    std::vector<std::u16string> Calls;  // a leading "@R" puts the cursor on row R first
    std::string Lines;
  };
  const std::u16string Long(80, u'x');
  const Case Cases[] = {
      {"blank lines in one call", {u"one\r\n\r\ntwo"}, "one\n\ntwo\n"},
      {"a separator between blank lines, then a line after a line feed",
       {u"\r\n---\r\n\r\n", u"\r\nname"},
       "\n---\n\n\nname\n"},
      {"at the bottom row", {u"@24", u"a\r\n\r\n\r\nb\r\n\r\n"}, "a\n\n\nb\n\n"},
      {"a row that wraps", {Long + u"y\r\nz"}, std::string(80, 'x') + "y\nz\n"},
      {"a jump down", {u"a", u"@5", u"b"}, "a\nb\n"},
  };
  for (const Case &C : Cases) {
    std::string Written;
    {
      kest::console::PlainScreen Screen([&](std::string_view Bytes) { Written += Bytes; });
      kest::console::TextOutput Output({{80, 25}}, &Screen);
      EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = Output.Protocol();
      for (const std::u16string &Call : C.Calls) {
        if (Call[0] == u'@') {
          ASSERT_EQ(
              Out->SetCursorPosition(Out, 0, std::stoul(std::string(Call.begin() + 1, Call.end()))),
              EFI_SUCCESS);
        } else {
          ASSERT_EQ(Out->OutputString(Out, Call.c_str()), EFI_SUCCESS);
        }
      }
      Screen.Finish();
    }
    EXPECT_EQ(Written, C.Lines) << C.Name;
  }
}

// The terminal gets only what changed: a character written again over itself costs nothing, so
// a page drawn again in full reaches the terminal as its differences.
TEST(AnsiScreen, WritesOnlyCellsThatChange) {
  std::string Written;
  kest::console::AnsiScreen Screen([&Written](std::string_view Bytes) { Written += Bytes; });
  Screen.Resize(80, 25, 0x07);
  Screen.Put(0, 0, u'a', 0x07, false);
  Screen.Put(1, 0, u'\u4E2D', 0x07, true);
  Screen.Cursor(3, 0, false);
  Screen.Flush();
  size_t First = Written.size();
  Screen.Put(0, 0, u'a', 0x07, false);
  Screen.Put(1, 0, u'\u4E2D', 0x07, true);
  Screen.Cursor(3, 0, false);
  Screen.Flush();
  EXPECT_EQ(Written.size(), First);
  // Another colour, another character, or a narrow one over a wide one's tail is written.
  struct Case {
    UINTN Column;
    CHAR16 Char;
    UINT8 Attribute;
  };
  for (Case Row : {Case{0, u'a', 0x1F}, Case{0, u'b', 0x1F}, Case{2, u'c', 0x07}}) {
    size_t Before = Written.size();
    Screen.Put(Row.Column, 0, Row.Char, Row.Attribute, false);
    Screen.Cursor(3, 0, false);
    Screen.Flush();
    EXPECT_GT(Written.size(), Before) << char(Row.Char);
  }
  // After a clear the terminal shows blanks: a blank costs nothing, the old letter again does.
  Screen.Clear(0x07);
  Screen.Cursor(0, 0, false);
  Screen.Flush();
  size_t Cleared = Written.size();
  Screen.Put(5, 5, u' ', 0x07, false);
  Screen.Cursor(0, 0, false);
  Screen.Flush();
  EXPECT_EQ(Written.size(), Cleared);
  Screen.Put(0, 0, u'a', 0x1F, false);
  Screen.Cursor(0, 0, false);
  Screen.Flush();
  EXPECT_GT(Written.size(), Cleared);
}

// What is drawn waits for a flush (the console's look for keys), so a page of lines is one
// write; a buffer's worth goes out on its own.
TEST(AnsiScreen, HoldsDrawingUntilFlushedOrABufferIsFull) {
  std::vector<size_t> Writes;
  kest::console::AnsiScreen Screen(
      [&Writes](std::string_view Bytes) { Writes.push_back(Bytes.size()); });
  Screen.Resize(80, 25, 0x07);
  Screen.Flush();
  Writes.clear();
  for (UINTN Row = 0; Row < 25; Row++) {
    Screen.Put(0, Row, u'x', 0x07, false);
    Screen.Cursor(1, Row, true);
  }
  EXPECT_TRUE(Writes.empty());
  Screen.Flush();
  ASSERT_EQ(Writes.size(), 1u);
  Screen.Flush();
  EXPECT_EQ(Writes.size(), 1u) << "nothing pending, nothing written";
  // Scrolling text: at most one write per 64 KiB drawn, and none of it lost.
  Writes.clear();
  for (int Line = 0; Line < 2000; Line++) {
    for (UINTN Column = 0; Column < 79; Column++) {
      Screen.Put(Column, 24, (Line + Column) % 2 ? u'a' : u'b', 0x07, false);
    }
    Screen.ScrollUp(0x07);
    Screen.Cursor(0, 24, true);
  }
  Screen.Flush();
  size_t Total = 0;
  for (size_t Size : Writes) {
    Total += Size;
  }
  EXPECT_GE(Total, 2000u * 79);
  EXPECT_LE(Writes.size(), Total / (64 * 1024) + 1);
}

// Past a cell or two that stay as they are, their text is written again where a cursor move
// would take more bytes; farther away, or in other colours, the cursor moves.
TEST(AnsiScreen, ShortGapsAreWrittenOverRatherThanMovedAcross) {
  std::string Written;
  kest::console::AnsiScreen Screen([&Written](std::string_view Bytes) { Written += Bytes; });
  Screen.Resize(80, 25, 0x07);
  Screen.Cursor(0, 0, false);
  Screen.Flush();
  struct Case {
    const char *Name;
    UINTN Gap;
    UINT8 Attribute;
    bool Moves;
  };
  const Case kCases[] = {
      {"two blanks", 2, 0x07, false},
      {"ten blanks", 10, 0x07, true},
      {"a blank in another colour", 1, 0x1F, true},
  };
  UINTN Row = 1;
  for (const Case &Each : kCases) {
    Screen.Put(0, Row, u'x', Each.Attribute, false);
    Screen.Cursor(1, Row, false);
    Screen.Flush();
    Written.clear();
    // The cells between stay blank in 0x07; the next letter comes in the case's colour.
    Screen.Put(1 + Each.Gap, Row, u'y', Each.Attribute, false);
    Screen.Cursor(2 + Each.Gap, Row, false);
    Screen.Flush();
    EXPECT_EQ(Written.find("\x1b[" + std::to_string(Row + 1) + ";" + std::to_string(2 + Each.Gap) +
                           "H") != std::string::npos,
              Each.Moves)
        << Each.Name << ": " << Written;
    Row++;
  }
}
