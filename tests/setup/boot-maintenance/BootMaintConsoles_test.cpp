// The console pages of the boot maintenance pages as a user works them through the form
// browser: the devices and serial terminals of a console selected, a COM port's attributes and
// the console output mode changed; the console variables they write are read back byte for
// byte, their UART and terminal-type nodes included.
#include "host/devices/PtySerial.h"
#include "tests/setup/boot-maintenance/BootMaintSession.h"

namespace kest::hii::test {
namespace {

using Bytes = std::vector<UINT8>;

// Main page: Boot Options, Driver Options, Console Options.
const std::string kToConsoles = kToBootMaint + Downs(2) + "\r";
// Console Options: back, input, output, error, mode, COM.
const std::string kToOutputDevices = Downs(2) + "\r";
const std::string kToModes = Downs(4) + "\r";
const std::string kToComPorts = Downs(5) + "\r";

constexpr EFI_GUID kVt100 = {
    0xDFA66065, 0xB419, 0x11D3, {0x9A, 0x2D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
constexpr EFI_GUID kVtUtf8 = {
    0xAD15A0D6, 0x8BEC, 0x4ACF, {0xA0, 0x73, 0xD0, 0x1D, 0xE7, 0x7E, 0x2D, 0x88}};
constexpr EFI_GUID kPcAnsi = {
    0xE0C14753, 0xF9BE, 0x11D2, {0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

Bytes Nodes(const Bytes &Path) { return Bytes(Path.begin(), Path.end() - 4); }

// A device path of several instances.
Bytes Instances(const std::vector<Bytes> &Paths) {
  Bytes Joined;
  for (size_t Index = 0; Index < Paths.size(); Index++) {
    Bytes Each = Nodes(Paths[Index]);
    Joined.insert(Joined.end(), Each.begin(), Each.end());
    Joined.insert(Joined.end(), {END_DEVICE_PATH_TYPE,
                                 Index + 1 == Paths.size() ? END_ENTIRE_DEVICE_PATH_SUBTYPE
                                                           : END_INSTANCE_DEVICE_PATH_SUBTYPE,
                                 4, 0});
  }
  return Joined;
}

Bytes VendorMessagingNode(const EFI_GUID &Guid) {
  Bytes Node = {MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, 20, 0};
  const auto *Raw = reinterpret_cast<const UINT8 *>(&Guid);
  Node.insert(Node.end(), Raw, Raw + sizeof(Guid));
  return Node;
}

// A UART node as the serial I/O protocol's values go in it.
Bytes UartNode(UINT64 Baud, UINT8 DataBits, UINT8 Parity, UINT8 StopBits) {
  Bytes Node = {MESSAGING_DEVICE_PATH, MSG_UART_DP, 19, 0, 0, 0, 0, 0};
  for (int Byte = 0; Byte < 8; Byte++) Node.push_back(UINT8(Baud >> (8 * Byte)));
  Node.insert(Node.end(), {DataBits, Parity, StopBits});
  return Node;
}

// A COM port of the machine, on the ISA bridge as the platform puts it.
struct Port {
  Port(dxe::Platform &Host, UINT32 Uid) : Serial(Host), Uid(Uid) {
    std::string Error;
    EXPECT_TRUE(Serial.Open(Uid, &Error)) << Error;
  }
  // Its path up to the UART node, which follows.
  Bytes Base() const {
    Bytes Acpi = {ACPI_DEVICE_PATH, ACPI_DP, 12, 0, 0xD0, 0x41, 0x01, 0x05};
    for (int Byte = 0; Byte < 4; Byte++) Acpi.push_back(UINT8(Uid >> (8 * Byte)));
    Bytes Root = {ACPI_DEVICE_PATH, ACPI_DP, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0};
    Bytes Path = Root;
    for (const Bytes &Node : {PciNode(0x1F), Acpi})
      Path.insert(Path.end(), Node.begin(), Node.end());
    return Path;
  }
  // The terminal console path on the port with these line settings.
  Bytes Terminal(const Bytes &Uart, const EFI_GUID &Type) const {
    return PathOf({Base(), Uart, VendorMessagingNode(Type)});
  }

  devices::PtySerial Serial;
  UINT32 Uid;
};

const Bytes kUart9600 = UartNode(9600, 8, NoParity, OneStopBit);
const Bytes kUartDefault = UartNode(115200, 8, NoParity, OneStopBit);

class BootMaintConsoles : public BootMaintSession {
 protected:
  BootMaintConsoles() : BootMaintSession({{80, 25}, {80, 50}, {100, 31}}) {}

  // Two displays, COM4 and COM2 (installed in that order), COM2 a VT-UTF8 terminal at 9600
  // baud on ConOut: in ConOutDev too, as the console splitter lists every output it drives.
  void TwoDisplaysAndTwoPorts() {
    for (const Bytes *Path : {&kDisplay2, &kDisplay3, &kCom2Terminal}) Device(*Path);
    SetGlobal(u"ConOutDev", Instances({kDisplay2, kDisplay3, kCom2Terminal}));
    SetGlobal(u"ConOut", Instances({kDisplay2, kCom2Terminal}));
  }

  // A handle with the path, so that the consoles naming it connect: a console instance no
  // device answers is dropped when the application connects everything.
  void Device(const Bytes &Path) {
    Machine_->Paths.push_back(Path);
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(Host().Handles.InstallMultipleProtocolInterfaces(
                  &Handle, {{&gEfiDevicePathProtocolGuid, Machine_->Paths.back().data()}}),
              EFI_SUCCESS);
  }

  static constexpr size_t kConOutOffset = 626;
  static constexpr size_t kConOutModeOffset = 2660;
  static constexpr size_t kComBaudRateOffset = 2028;
  static constexpr size_t kComTerminalTypeOffset = 2428;
  const Bytes kDisplay2 = PathOf({PciNode(2)});
  const Bytes kDisplay3 = PathOf({PciNode(3)});
  Port Com4{Host(), 3};
  Port Com2{Host(), 1};
  // COM2 as a terminal driver would publish it.
  const Bytes kCom2Terminal = Com2.Terminal(kUart9600, kVtUtf8);
};

Step Leave(const std::string &Back) {
  return {"the front page again", Showing(u"Select Language"), Back + kContinue};
}

// Each console's check boxes show what its variable holds; changed and committed, the variable
// holds the new choice, the terminals behind the devices with their UART nodes and terminal
// types, or is deleted when nothing is chosen.
TEST_F(BootMaintConsoles, EachConsolesDevicesAndTerminalsAreChosenAndWritten) {
  TwoDisplaysAndTwoPorts();
  for (const char16_t *Name : {u"ConIn", u"ErrOut"}) {
    SetGlobal((std::u16string(Name) + u"Dev").c_str(),
              Instances({kDisplay2, kDisplay3, kCom2Terminal}));
    SetGlobal(Name, Instances({kDisplay2, kCom2Terminal}));
  }
  // Display 2 and COM2 chosen; the terminal in the device variable is no device of its own.
  auto Chosen = [](std::u16string Title) {
    return [Title](const Screen &S) {
      return Shows(S, Title) && Shows(S, u"[X]") && Shows(S, u"Pci(0x3,0x0)") &&
             Shows(S, u"Serial(0x3)");
    };
  };
  // Display 3 on, COM2 off, COM4 on; then Commit Changes and Exit.
  const std::string kChange = std::string(kDown) + " " + kDown + " " + kDown + " " + kDown + "\r";
  ASSERT_EQ(
      Walk({{"the front page", Showing(u"Boot Maintenance Manager"), kToConsoles},
            {"console options", Showing(u"Console Input Device Select"), kDown + std::string("\r")},
            {"the input devices", Chosen(u"Console Input Device Select"), kChange},
            {"input committed", Showing(u"COM Attribute Setup Page"), kDown + std::string("\r")},
            {"the output devices", Chosen(u"Console Output Device Select"), kChange},
            {"output committed", Showing(u"COM Attribute Setup Page"), kDown + std::string("\r")},
            // Display 2 and COM2 off: nothing left.
            {"the error devices", Chosen(u"Console Standard Error Device Select"),
             std::string(" ") + kDown + kDown + " " + kDown + kDown + "\r"},
            {"error committed", Showing(u"COM Attribute Setup Page"), kEscape},
            {"the main page", Showing(u"Boot From File"), kEscape},
            Leave(std::string(kUp) + kUp + kUp)}),
      EFI_SUCCESS);
  const Bytes Expected = Instances({kDisplay2, kDisplay3, Com4.Terminal(kUartDefault, kPcAnsi)});
  EXPECT_EQ(Global(u"ConIn"), Expected);
  EXPECT_EQ(Global(u"ConOut"), Expected);
  EXPECT_EQ(Global(u"ErrOut"), std::nullopt);
}

// The COM list shows the ports by UID; a port's page starts from the settings ConOut gives its
// terminal; changed and committed, every console that has the terminal gets the new UART node
// and terminal type.
TEST_F(BootMaintConsoles, AComPortsAttributesAreWrittenIntoItsConsoles) {
  TwoDisplaysAndTwoPorts();
  SetGlobal(u"ErrOut", kCom2Terminal);
  ASSERT_EQ(Walk({{"the front page", Showing(u"Boot Maintenance Manager"), kToConsoles},
                  {"console options", Showing(u"COM Attribute Setup Page"), kToComPorts},
                  {"the ports", Showing(u"Serial(0x3)"), "\r"},
                  // From 9600 (ConOut's) one up to 19200; parity Even; type two up to VT_100.
                  {"COM2", Showing(u"<9600>"), "\r"},
                  {"the rates", Showing(u"115200"), std::string(kUp) + "\r"},
                  {"19200", Showing(u"<19200>"), Downs(2) + "\r"},
                  {"the parities", Showing(u"Space"), std::string(kDown) + "\r"},
                  {"even", Showing(u"<Even>"), Downs(2) + "\r"},
                  {"the types", Showing(u"TTY_TERM"), std::string(kUp) + kUp + "\r"},
                  {"VT_100", Showing(u"<VT_100>"), Downs(2) + "\r"},
                  {"committed", Showing(u"Serial(0x3)"), kEscape},
                  {"console options", Showing(u"COM Attribute Setup Page"), kEscape},
                  {"the main page", Showing(u"Boot From File"), kEscape},
                  Leave(std::string(kUp) + kUp + kUp)}),
            EFI_SUCCESS);
  const Bytes Terminal = Com2.Terminal(UartNode(19200, 8, EvenParity, OneStopBit), kVt100);
  EXPECT_EQ(Global(u"ConOut"), Instances({kDisplay2, Terminal}));
  EXPECT_EQ(Global(u"ErrOut"), Terminal);
  EXPECT_EQ(Global(u"ConIn"), std::nullopt);
}

// A check box changed and then discarded is not written by a later commit of another page.
TEST_F(BootMaintConsoles, ADiscardedChoiceIsNotWrittenLater) {
  TwoDisplaysAndTwoPorts();
  ASSERT_EQ(Walk({{"the front page", Showing(u"Boot Maintenance Manager"), kToConsoles},
                  {"console options", Showing(u"Console Output Device Select"), kToOutputDevices},
                  // Display 3 on, then Discard Changes and Exit, the last entry.
                  {"the output devices", Showing(u"Pci(0x3,0x0)"),
                   std::string(kDown) + " " + kUp + kUp + "\r"},
                  {"discarded", Showing(u"COM Attribute Setup Page"), Downs(3) + "\r"},
                  {"the ports", Showing(u"Serial(0x3)"), "\r"},
                  // COM2 at 19200, committed.
                  {"COM2", Showing(u"<9600>"), "\r"},
                  {"the rates", Showing(u"115200"), std::string(kUp) + "\r"},
                  {"19200", Showing(u"<19200>"), Downs(6) + "\r"},
                  {"committed", Showing(u"Serial(0x3)"), kEscape},
                  {"console options again", Showing(u"COM Attribute Setup Page"), kEscape},
                  {"the main page", Showing(u"Boot From File"), kEscape},
                  Leave(std::string(kUp) + kUp + kUp)}),
            EFI_SUCCESS);
  EXPECT_EQ(
      Global(u"ConOut"),
      Instances({kDisplay2, Com2.Terminal(UartNode(19200, 8, NoParity, OneStopBit), kVtUtf8)}));
}

// The console output's text modes, mode 1 refusing its query, as a console whose mode needs a
// larger screen would.
EFI_TEXT_QUERY_MODE gQueryMode = nullptr;
[[nodiscard]] EFI_STATUS EFIAPI QueryAllButModeOne(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                                   UINTN Mode, UINTN *Columns, UINTN *Rows) {
  return Mode == 1 ? EFI_UNSUPPORTED : gQueryMode(This, Mode, Columns, Rows);
}

// The console output's modes that answer, each as columns x rows with its mode number as the
// value; the one chosen is the setup's text mode from the next start on, which takes a reset.
TEST_F(BootMaintConsoles, TheOutputModeChosenIsKeptAndTakesAReset) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = Host().SystemTable()->ConOut;
  gQueryMode = Out->QueryMode;
  Out->QueryMode = QueryAllButModeOne;
  std::u16string Header;
  EFI_STATUS Status = Walk(
      {{"the front page", Showing(u"Boot Maintenance Manager"), kToConsoles},
       {"console options", Showing(u"Console Output Mode Select"), kToModes},
       // The scripted console's modes: 80 x 25 (the setup's), 80 x 50 (refused) and 100 x 31.
       {"the mode page", Showing(u"<80 x 25>"), "\r"},
       {"the modes", [](const Screen &S) { return Shows(S, u"100 x 31") && !Shows(S, u"80 x 50"); },
        std::string(kDown) + "\r"},
       {"100 x 31", Showing(u"<100 x 31>"), std::string(kDown) + "\r"},
       {"committed",
        [&](const Screen &S) {
          if (!Shows(S, u"COM Attribute Setup Page")) return false;
          EXPECT_EQ(FormMap(&Header)[kConOutModeOffset], 2);
          return true;
        },
        // Back on its goto.
        "\r"},
       // Opened again, the page starts from the mode chosen.
       {"the mode page again", Showing(u"<100 x 31>"), kEscape},
       {"console options again", Showing(u"COM Attribute Setup Page"), kEscape},
       {"the main page", Showing(u"Boot From File"), kEscape},
       Leave(std::string(kUp) + kUp + kUp),
       {"the reminder",
        [](const Screen &S) {
          return DialogLine(S, u"Configuration changed. Reset to apply it Now.");
        },
        "\r"}});
  Out->QueryMode = gQueryMode;
  ASSERT_EQ(Status, EFI_SUCCESS);
  EXPECT_EQ(Resets(), std::vector<EFI_RESET_TYPE>{EfiResetCold});
}

// More than 100 devices and terminals of one console: those beyond the 100th are neither shown
// nor stored in the form map, and a commit writes them as ConOut had them.
TEST_F(BootMaintConsoles, ConsolesBeyondTheHundredthAreKeptButNotShown) {
  // 99 displays, then COM2 at position 99 and COM4 at 100, all on ConOut.
  std::vector<Bytes> Displays;
  for (UINT8 Index = 0; Index < 99; Index++) {
    Displays.push_back(PathOf({{1, 1, 6, 0, UINT8(Index / 32), UINT8(Index % 32)}}));
  }
  const Bytes Com4Terminal = Com4.Terminal(kUartDefault, kPcAnsi);
  std::vector<Bytes> Chosen = Displays;
  Chosen.insert(Chosen.end(), {kCom2Terminal, Com4Terminal});
  for (const Bytes &Path : Chosen) Device(Path);
  SetGlobal(u"ConOutDev", Instances(Displays));
  SetGlobal(u"ConOut", Instances(Chosen));
  ASSERT_EQ(Walk({{"the front page", Showing(u"Boot Maintenance Manager"), kToConsoles},
                  {"console options", Showing(u"Console Output Device Select"), kToOutputDevices},
                  {"the output devices",
                   [&](const Screen &S) {
                     if (!Shows(S, u"Pci(0x0,0x0)")) return false;
                     std::u16string Header;
                     std::vector<UINT8> Map = FormMap(&Header);
                     for (size_t Index = 0; Index < 100; Index++) {
                       EXPECT_EQ(Map[kConOutOffset + Index], 1) << Index;
                     }
                     // Nothing past the array (standard error's follows it).
                     EXPECT_EQ(Map[kConOutOffset + 100], 0);
                     // The first display taken out.
                     Map[kConOutOffset] = 0;
                     EXPECT_EQ(Submit(Header, Map), EFI_SUCCESS);
                     return true;
                   },
                   kEscape},
                  {"console options again", Showing(u"Console Output Device Select"), kEscape},
                  {"the main page", Showing(u"Boot From File"), kEscape},
                  {"the question on leaving", Showing(u"Save Changes and exit?"), "n"},
                  Leave(std::string(kUp) + kUp + kUp)}),
            EFI_SUCCESS);
  Chosen.erase(Chosen.begin());
  EXPECT_EQ(Global(u"ConOut"), Instances(Chosen));
}

// A console variable that cannot be written keeps what it held: it is written over, never
// deleted first. A submitted COM setting past its table is refused as it is.
TEST_F(BootMaintConsoles, ACommitThatCannotBeDoneLeavesTheConsolesAsTheyWere) {
  TwoDisplaysAndTwoPorts();
  gPlatformSetVariable = Host().RuntimeServices()->SetVariable;
  Host().RuntimeServices()->SetVariable = FailingSetVariable;
  EFI_STATUS Status = Walk({{"the front page", Showing(u"Boot Maintenance Manager"), kToConsoles},
                            {"console options",
                             [&](const Screen &S) {
                               if (!Shows(S, u"Console Output Device Select")) return false;
                               std::u16string Header;
                               std::vector<UINT8> Map = FormMap(&Header);
                               Map[kConOutOffset + 1] = 1;
                               gFailingPrefix = u"ConOut";
                               EXPECT_EQ(Submit(Header, Map), EFI_NOT_FOUND);
                               gFailingPrefix.clear();
                               for (size_t Offset : {kComBaudRateOffset, kComTerminalTypeOffset}) {
                                 std::vector<UINT8> Bad = FormMap(&Header);
                                 Bad[Offset] = 19;
                                 EXPECT_EQ(Submit(Header, Bad), EFI_NOT_FOUND) << Offset;
                               }
                               return true;
                             },
                             kEscape},
                            // Nothing was changed through the browser: no question on leaving.
                            {"the main page", Showing(u"Boot From File"), kEscape},
                            Leave(std::string(kUp) + kUp + kUp)});
  Host().RuntimeServices()->SetVariable = gPlatformSetVariable;
  ASSERT_EQ(Status, EFI_SUCCESS);
  EXPECT_EQ(Global(u"ConOut"), Instances({kDisplay2, kCom2Terminal}));
}

}  // namespace
}  // namespace kest::hii::test
