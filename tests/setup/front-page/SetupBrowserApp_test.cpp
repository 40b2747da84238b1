// SetupBrowserApp on the host platform, driven through the form browser and FormDisplayDriver
// by a scripted user: the front page's banner from SMBIOS, its language list, Continue and
// Reset, and the device manager's list of driver pages.
#include "Protocol/GraphicsOutput.h"
#include "host/devices/GraphicsOutput.h"
#include "tests/setup/SetupSession.h"

namespace kest::hii::test {
namespace {

// The banner test writes this token in each of its cases; the case that sets it to true expects
// the test key warning.
constexpr UINTN kTestKeyToken = 33;

// Adds nothing to SetupTest: TEST_F takes the suite's name from its fixture class, so the tests
// below need a class of this name.
class SetupBrowserApp : public SetupTest {};

TEST_F(SetupBrowserApp, TheBannerShowsTheDefaultMachineAndContinueLeaves) {
  Smbios();
  // The highlight starts on the language list: Device Manager, then Continue.
  ASSERT_EQ(Run({{"the front page",
                  AllOf({u"Kest virtual machine", u"Kest CPU", u"2.00 GHz", u"1024 MB RAM",
                         u"Select Language", u"Device Manager", u"Continue", u"Reset"}),
                  kContinue}}),
            EFI_SUCCESS);
  // Line 3: the firmware version on the left, the memory on the right.
  EXPECT_TRUE(SawOnFirstScreen(u" 1.0                                                1024 MB RAM"));
  // Continue must leave without a reset. The reset tests below compare the same list with a single
  // cold reset.
  EXPECT_TRUE(Resets().empty());
}

// Type 0: version string number, type 1: product name number, type 4 records (status, speed),
// type 19 records.
struct BannerCase {
  const char *Name;
  std::vector<SmbiosStructure> Records;
  bool TestKey;
  // Each text in Shown must be on the first screen and none in Absent may be. Absent catches a
  // banner that reads a record it should pass over.
  std::vector<std::u16string> Shown;
  std::vector<std::u16string> Absent;
};

SmbiosStructure Firmware(bool WithVersion) {
  SmbiosStructure Bios{.Type = 0, .Handle = 0};
  Bios.String("Vendor").String(WithVersion ? "2.7" : "").Word(0xE800).String("01/01/2026");
  // The calls append the type 0 fields in their SMBIOS order, so one left out or added shifts all
  // that follow. After the date come the ROM size, the characteristics, their two extension bytes,
  // the firmware release 1.0 and an embedded controller release given as absent.
  Bios.Byte(0).Qword(0).Byte(0).Byte(0).Byte(1).Byte(0).Byte(0xFF).Byte(0xFF);
  return Bios;
}
// Strings: the maker, then the product; ProductNumber names the product's string.
SmbiosStructure System(uint8_t ProductNumber) {
  SmbiosStructure Record{.Type = 1, .Handle = 1};
  Record.String("Maker").Byte(ProductNumber);
  // Pushed without a number byte of its own, because ProductNumber already fills that field. The
  // product is string 2, so System(2) finds "Model T", while System(7) points past the last string
  // and the banner must show "Missing String".
  Record.Strings.push_back("Model T");
  return Record;
}
// A processor record of its full length, or cut after its first Length bytes.
SmbiosStructure Processor(uint16_t Handle, const char *Version, uint8_t Status, uint16_t Mhz,
                          size_t Length = 0x2A) {
  SmbiosStructure Cpu{.Type = 4, .Handle = Handle};
  Cpu.String("CPU").Byte(3).Byte(0xFE).String("Maker").Qword(0).String(Version);
  // Mhz fills both the maximum and the current speed, so these cases do not tell which of the two
  // the banner uses. In Status, bit 6 marks a populated socket and the low bits the processor's
  // state: 0x41 is populated and enabled, 0x01 is an empty socket.
  Cpu.Byte(0).Word(0).Word(Mhz).Word(Mhz).Byte(Status).Byte(1);
  Cpu.Word(0xFFFF).Word(0xFFFF).Word(0xFFFF).Byte(0).Byte(0).Byte(0).Byte(1).Byte(1).Byte(1);
  Cpu.Word(4).Word(0xB3);
  // Length counts the four header bytes, which Formatted does not hold, so it must be at least 4.
  // The status byte lies at offset 0x18: a record cut to 0x18 bytes still has its version and both
  // speeds but ends just before the status.
  Cpu.Formatted.resize(Length - 4);
  return Cpu;
}
SmbiosStructure Mapped(uint16_t Handle, uint32_t Start, uint32_t End, uint64_t ExtendedStart = 0,
                       uint64_t ExtendedEnd = 0) {
  // Start and End are in KB and inclusive; an extended range is in bytes and counts when Start is
  // 0xFFFFFFFF. In the first banner case, 0 to 0x1FFFFF KB is 2048 MB and 0x100000000 to
  // 0x17FFFFFFF is another 2048 MB, which gives the 4096 MB shown. In the second, 0 to 0x3FF KB is
  // 1 MB.
  SmbiosStructure Record{.Type = 19, .Handle = Handle};
  Record.Dword(Start).Dword(End).Word(16).Byte(1).Qword(ExtendedStart).Qword(ExtendedEnd);
  return Record;
}
SmbiosStructure TableEnd() { return SmbiosStructure{.Type = 127, .Handle = 0xFEFF}; }

// The second case puts two unusable processor records before the good one, so a banner that took
// the first type 4 record would show 1.00 GHz instead of 2.00 GHz. The third has no type 19 record
// at all and expects 0 MB rather than a missing figure.
TEST_F(SetupBrowserApp, TheBannerFiguresComeFromTheSmbiosRecords) {
  const BannerCase Cases[] = {
      {"speed and memory in both address forms",
       {Firmware(true), System(2), Processor(4, "Fast CPU", 0x41, 3593), Mapped(19, 0, 0x1FFFFF),
        Mapped(20, 0xFFFFFFFF, 0xFFFFFFFF, 0x100000000, 0x17FFFFFFF), TableEnd()},
       false,
       {u"Model T", u"Fast CPU", u"3.59 GHz", u"4096 MB RAM", u" 2.7 "},
       {}},
      {"an empty socket, a cut record, then the processor; strings missing",
       {Firmware(false), System(7), Processor(4, "Empty", 0x01, 1000),
        Processor(5, "Cut", 0x41, 1500, 0x18), Processor(6, "Second", 0x41, 2000),
        Mapped(19, 0, 0x3FF), TableEnd()},
       false,
       {u"Missing String", u"Second", u"2.00 GHz", u"1 MB RAM"},
       {u"Empty", u"Cut", u"1.50 GHz", u"1.00 GHz"}},
      {"a test key",
       {System(2), TableEnd()},
       true,
       {u"Model T", u"WARNING: Test key detected.", u"0 MB RAM"},
       {}},
  };
  for (const BannerCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // All cases run in one test body, so the fixture's SetUp does not run between them. The
    // restart comes before the token and the records, which belong to the new run.
    Restart();
    // Written in every case, not just when true, so that no case depends on what an earlier one
    // left.
    gTokens[kTestKeyToken] = Case.TestKey;
    Smbios(Case.Records);
    ASSERT_EQ(Run({{"the front page", Showing(u"Select Language"), kContinue}}), EFI_SUCCESS);
    for (const auto &Text : Case.Shown) {
      EXPECT_TRUE(SawOnFirstScreen(Text)) << std::string(Text.begin(), Text.end());
    }
    for (const auto &Text : Case.Absent) {
      EXPECT_FALSE(SawOnFirstScreen(Text)) << std::string(Text.begin(), Text.end());
    }
  }
}

// "en" and "fr" take the names of "en-US" and "fr-FR", which the package holds.
TEST_F(SetupBrowserApp, TheLanguageListNamesEachCodeAndAChoiceIsStored) {
  Smbios();
  // Three steps down from the current entry reach the code checked below. The last step waits for
  // French texts on the front page, so the choice must take effect while setup is still running.
  ASSERT_EQ(
      Run({{"the front page", Showing(u"<English>"), "\r"},
           {"the list", Showing(u"Français"), std::string(kDown) + kDown + kDown + "\r"},
           {"in French", AllOf({u"Continuer", u"Choisir la Langue", u"<Français>"}), kContinue}}),
      EFI_SUCCESS);
  // The length 6 takes in the terminating null, which is stored with the variable. A plain "fr-FR"
  // literal would make a string of five characters and never match.
  EXPECT_EQ(Variable(u"PlatformLang"), std::string("fr-FR", 6));
}

TEST_F(SetupBrowserApp, ResetOnTheFrontPageResetsColdAtOnce) {
  Smbios();
  // The highlight starts on the language list at the top, so one step up comes round to Reset, the
  // last entry.
  ASSERT_EQ(Run({{"the front page", Showing(u"Reset"), std::string(kUp) + "\r"},
                 // The platform's reset returns here; Continue is right above Reset.
                 {"after the reset", [this](const Screen &) { return !Resets().empty(); },
                  std::string(kUp) + "\r"}}),
            EFI_SUCCESS);
  EXPECT_EQ(Resets(), std::vector<EFI_RESET_TYPE>{EfiResetCold});
}

// A driver page without storage: Progress is set back to the start of the request, which says that
// no part of it was handled. The results pointer is left unset.
[[nodiscard]] EFI_STATUS EFIAPI NoStore(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *,
                                        CONST CHAR16 *Request, EFI_STRING *Progress, EFI_STRING *) {
  *Progress = const_cast<EFI_STRING>(Request);
  return EFI_NOT_FOUND;
}
[[nodiscard]] EFI_STATUS EFIAPI NoRoute(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *,
                                        CONST CHAR16 *Configuration, EFI_STRING *Progress) {
  *Progress = const_cast<EFI_STRING>(Configuration);
  return EFI_NOT_FOUND;
}
// The page's action asks for a reset.
[[nodiscard]] EFI_STATUS EFIAPI AskReset(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *,
                                         EFI_BROWSER_ACTION Action, EFI_QUESTION_ID, UINT8,
                                         EFI_IFR_TYPE_VALUE *,
                                         EFI_BROWSER_ACTION_REQUEST *Request) {
  // The browser also calls back for actions other than a changed value; these are turned down, so
  // that only the user's Enter on the action asks for the reset.
  if (Action != EFI_BROWSER_ACTION_CHANGED) return EFI_UNSUPPORTED;
  *Request = EFI_BROWSER_ACTION_REQUEST_RESET;
  return EFI_SUCCESS;
}

// AskReset only returns a request. The reset itself must come from the reminder, which appears
// once the browser has closed, so the script needs no Continue step.
TEST_F(SetupBrowserApp, APageThatAsksForAResetGetsTheReminderAfterTheBrowser) {
  Smbios();
  // The page is given a pointer to this local, so it has to live until Run returns.
  EFI_HII_CONFIG_ACCESS_PROTOCOL Access = {NoStore, NoRoute, AskReset};
  AddDriverPage({0x5EA1, 0, 0, {1, 2, 3, 4, 5, 6, 7, 0}}, PathOf({PciNode(2)}), {u"Disk Settings"},
                &Access);
  ASSERT_EQ(Run({{"the front page", Showing(u"Device Manager"), std::string(kDown) + "\r"},
                 {"the device manager", Showing(u"Disk Settings"), "\r"},
                 {"the page", Showing(u"Disk Settings help"), std::string(kDown) + "\r"},
                 {"the reminder",
                  [](const Screen &S) {
                    return DialogLine(S, u"Configuration changed. Reset to apply it Now.") &&
                           DialogLine(S, u"Press ENTER to reset");
                  },
                  " \r"}}),
            EFI_SUCCESS);
  // The reminder waits for Enter: the blank before it changed nothing.
  EXPECT_EQ(Resets(), std::vector<EFI_RESET_TYPE>{EfiResetCold});
}

TEST_F(SetupBrowserApp, TheDeviceManagerGathersNetworkPagesByMacAddress) {
  Smbios();
  // This path has no MAC node, so the page stays directly in the device manager's list, above the
  // network entry.
  AddDriverPage({0x5EA1, 0, 0, {1, 0, 0, 0, 0, 0, 0, 0}}, PathOf({PciNode(2)}), {u"Disk Settings"});
  // Two drivers' pages of one card.
  AddDriverPage({0x5EA1, 0, 0, {2, 0, 0, 0, 0, 0, 0, 0}},
                PathOf({PciNode(3), MacNode({0x52, 0x54, 0, 0x12, 0x34, 0x56})}),
                {u"IPv4 Configuration"});
  // The extra IPv4 node after the same MAC address must not make a second card: both pages are
  // expected under one entry.
  AddDriverPage({0x5EA1, 0, 0, {4, 0, 0, 0, 0, 0, 0, 0}},
                PathOf({PciNode(3), MacNode({0x52, 0x54, 0, 0x12, 0x34, 0x56}), Ipv4Node()}),
                {u"iSCSI Configuration"});
  // The last address byte differs, which makes a second card. Its VLAN id 10 appears after the
  // address as four hexadecimal digits, "\000A".
  AddDriverPage({0x5EA1, 0, 0, {3, 0, 0, 0, 0, 0, 0, 0}},
                PathOf({PciNode(4), MacNode({0x52, 0x54, 0, 0x12, 0x34, 0x57}), VlanNode(10)}),
                {u"VLAN Configuration"});
  ASSERT_EQ(Run({{"the front page", Showing(u"Device Manager"), std::string(kDown) + "\r"},
                 {"the device manager",
                  [](const Screen &S) {
                    return Shows(S, u"Disk Settings") && Shows(S, u"Network Device List") &&
                           !Shows(S, u"IPv4 Configuration");
                  },
                  std::string(kDown) + "\r"},
                 {"the network device list",
                  AllOf({u"MAC:52:54:00:12:34:56", u"MAC:52:54:00:12:34:57\\000A"}), "\r"},
                 {"the first card",
                  [](const Screen &S) {
                    return Shows(S, u"Network Device MAC:52:54:00:12:34:56") &&
                           Shows(S, u"IPv4 Configuration") && Shows(S, u"iSCSI Configuration") &&
                           !Shows(S, u"VLAN Configuration");
                  },
                  kEscape},
                 {"the list again", Showing(u"MAC:52:54:00:12:34:57"), std::string(kDown) + "\r"},
                 {"the second card",
                  [](const Screen &S) {
                    // Three Escapes then lead back from this card through the device list and the
                    // device manager to the front page.
                    return Shows(S, u"VLAN Configuration") && !Shows(S, u"IPv4 Configuration");
                  },
                  std::string(kEscape) + kEscape + kEscape},
                 // Back on Device Manager, right below the language list.
                 {"the front page again", Showing(u"Select Language"), kUp + kContinue}}),
            EFI_SUCCESS);
}

// A graphics output on the console: setup switches it to the setup resolution (tokens 29 and
// 30) and tells the consoles through tokens 34 and 35, and back to the boot resolution at the
// end; one already at the setup resolution is left alone.
TEST_F(SetupBrowserApp, TheConsoleRunsAtTheSetupResolutionWhileSetupRuns) {
  struct ModeCase {
    const char *Name;
    UINT32 StartMode;
    // The width and height from tokens 34 and 35; nullopt means that token 34 was not set at all,
    // as expected when setup has no mode to change.
    std::optional<std::pair<UINT32, UINT32>> DuringSetup, AtTheEnd;
  };
  const ModeCase Cases[] = {
      {"from 640x480", 0, std::pair<UINT32, UINT32>{800, 600}, std::pair<UINT32, UINT32>{640, 480}},
      {"already 800x600", 1, std::nullopt, std::nullopt},
  };
  for (const ModeCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // The first case leaves tokens 34 and 35 set and the second expects them absent, so they must
    // be gone after this restart.
    Restart();
    Smbios();
    // StartMode is an index into this list: 0 is 640x480, 1 is 800x600.
    devices::GraphicsOutput Display(Host(), {{640, 480}, {800, 600}});
    ASSERT_EQ(Display.Protocol()->SetMode(Display.Protocol(), Case.StartMode), EFI_SUCCESS);
    EFI_HANDLE Console = Host().SystemTable()->ConsoleOutHandle;
    ASSERT_EQ(Host().Handles.InstallMultipleProtocolInterfaces(
                  &Console, {{&gEfiGraphicsOutputProtocolGuid, Display.Protocol()}}),
              EFI_SUCCESS);
    auto Tokens = []() -> std::optional<std::pair<UINT32, UINT32>> {
      // Looking up a missing token with [] would create it as 0, so its presence is tested first.
      // Token 35 is taken to be set whenever 34 is.
      if (!gTokens.count(34)) return std::nullopt;
      return std::pair<UINT32, UINT32>{gTokens[34], gTokens[35]};
    };
    std::optional<std::pair<UINT32, UINT32>> During;
    ASSERT_EQ(Run({{"the front page",
                    [&](const Screen &S) {
                      // Read inside the ready check because that runs while setup is on the
                      // screen; once Run returns, the tokens already hold the final values.
                      During = Tokens();
                      return Shows(S, u"Select Language");
                    },
                    kContinue}}),
              EFI_SUCCESS);
    EXPECT_EQ(During, Case.DuringSetup);
    EXPECT_EQ(Tokens(), Case.AtTheEnd);
    // Both cases must end in the mode they started in, whether or not setup switched it.
    EXPECT_EQ(Display.Protocol()->Mode->Mode, Case.StartMode);
    // Display ends with this pass of the loop, so its protocol must leave the console handle
    // before that.
    ASSERT_EQ(Host().Handles.UninstallMultipleProtocolInterfaces(
                  Console, {{&gEfiGraphicsOutputProtocolGuid, Display.Protocol()}}),
              EFI_SUCCESS);
  }
}

}  // namespace
}  // namespace kest::hii::test
