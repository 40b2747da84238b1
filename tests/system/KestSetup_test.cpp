// `kest setup` through pipes as a user types at it: the front page and the device manager on
// plain lines, the banner's figures as dmidecode reads the same SMBIOS dump, and kest's own
// errors as one line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/devices/SmbiosBuilder.h"
#include "tests/system/CommandRun.h"

namespace {

using kest::devices::SmbiosStructure;
using kest::test::CommandRun;
using kest::test::RunCommand;

// Keys as a terminal sends them.
const std::string kUp = "\x1b[A", kDown = "\x1b[B";
// Continue sits above Reset, the front page's last entry, and the list wraps.
const std::string kContinue = kUp + kUp + "\r";

// Text stands on a line of its own words: a blank before it, a blank or the line's end after.
bool ShowsWord(const std::string &Output, const std::string &Text) {
  for (size_t At = Output.find(" " + Text); At != std::string::npos;
       At = Output.find(" " + Text, At + 1)) {
    size_t After = At + 1 + Text.size();
    if (After == Output.size() || Output[After] == ' ' || Output[After] == '\n') return true;
  }
  return false;
}

class KestSetup : public testing::Test {
 protected:
  KestSetup() { std::filesystem::create_directories(Directory); }
  ~KestSetup() override { std::filesystem::remove_all(Directory); }

  CommandRun RunSetup(const std::string &Keys, const std::string &Options = "") {
    std::ofstream(Directory / "keys", std::ios::binary) << Keys;
    return RunCommand(std::string(KEST_PROGRAM) + " setup " + Options + " < " +
                      (Directory / "keys").string() + " 2>/dev/null");
  }

  // One value of dmidecode over the dump.
  std::string Dmidecode(const std::string &Arguments) {
    CommandRun Run = RunCommand("dmidecode --from-dump " + (Directory / "dump").string() + " " +
                                Arguments + " 2>&1");
    EXPECT_EQ(Run.ExitCode, 0) << Run.Output;
    while (!Run.Output.empty() && Run.Output.back() == '\n') Run.Output.pop_back();
    return Run.Output;
  }

  std::filesystem::path Directory =
      std::filesystem::temp_directory_path() / ("kest-setup-system-" + std::to_string(getpid()));
};

TEST_F(KestSetup, TheFrontPageAndTheDeviceManagerComeOutThroughAPipe) {
  // Device Manager, back, then Continue.
  CommandRun Run = RunSetup(kDown + "\r\x1b" + kUp + kContinue);
  ASSERT_EQ(Run.ExitCode, 0) << Run.Output;
  for (const char *Text : {"Kest virtual machine", "Select Language", "Device Manager", "Continue",
                           "Devices List", "KEST Platform Configuration"}) {
    EXPECT_NE(Run.Output.find(Text), std::string::npos) << Text << "\n" << Run.Output;
  }
}

// Every key of a pipe reaches the page it was meant for, in order. ESC and the key after it
// are two keys, not that key with Alt; the answer to the save question is not taken for a
// stray key typed before it.
TEST_F(KestSetup, KeysFromAPipeReachTheirPagesInOrder) {
  struct Case {
    const char *Name;
    std::string Keys;
    const char *Shown;
  };
  const Case Cases[] = {
      {"Device Manager, back, Device Manager again, back, Continue",
       kDown + "\r\x1b\r\x1b" + kUp + kContinue, "Devices List"},
      {"the RAM disk's memory type changed, ESC, Y to save, back, Continue",
       kDown + "\r" + kDown + "\r\r" + kDown + "\r\x1by\x1b" + kUp + kContinue,
       "Changes have not saved. Save Changes and exit?"},
  };
  for (const Case &C : Cases) {
    CommandRun Run = RunSetup(C.Keys);
    EXPECT_EQ(Run.ExitCode, 0) << C.Name << "\n" << Run.Output;
    EXPECT_NE(Run.Output.find(C.Shown), std::string::npos) << C.Name << "\n" << Run.Output;
  }
}

// The console pages of the boot maintenance pages, each left by "Discard Changes and Exit"
// (their last entry): the devices of each console, the output modes, COM1 and its attributes.
TEST_F(KestSetup, TheConsolePagesComeOutThroughAPipe) {
  const std::string kEscape = "\x1b", kDiscard = kUp + "\r";
  std::string Keys = kDown + kDown + kDown + "\r" + kDown + kDown + "\r";
  for (int Page = 0; Page < 4; Page++) Keys += kDown + "\r" + kDiscard;
  // The COM list, COM1's page, back to the console options.
  Keys += kDown + "\r" + "\r" + kDiscard + kDiscard;
  // Out to the front page (every change was discarded: no question on leaving); Continue.
  Keys += kEscape + kEscape + kUp + kUp + kUp + kContinue;
  CommandRun Run = RunSetup(Keys);
  ASSERT_EQ(Run.ExitCode, 0) << Run.Output;
  for (const char *Text : {"Console Input Device Select", "Console Output Device Select",
                           "Console Standard Error Device Select", "PciRoot(0x0)/Pci(0x1F,0x0) [ ]",
                           "Set Console Output Mode", "<80 x 25>",
                           "PciRoot(0x0)/Pci(0x1F,0x0)/Serial(0x0)/Uart(115200,8",
                           "Set COM Baud Rate", "<115200>", "Set COM Data Bits", "Set COM Parity",
                           "Set COM Stop Bits", "<PC_ANSI>", "Set COM Flow Control"}) {
    EXPECT_NE(Run.Output.find(Text), std::string::npos) << Text << "\n" << Run.Output;
  }
}

// Each page opened and left with ESC, nothing changed: the browser neither reports the
// configuration changed nor asks to save on the way out, also where a page adds its questions
// to its form as it opens (the boot maintenance pages) or reads them when shown.
TEST_F(KestSetup, APageLeftUnchangedAsksNothing) {
  struct Case {
    const char *Name;
    std::string Keys;  // from the front page to the page
    int Escapes;       // from the page back to the front page
    std::string Back;  // from where the front page is left to Continue
    const char *Shown;
  };
  const std::string kBootMaint = kDown + kDown + kDown + "\r", kDevices = kDown + "\r";
  const std::string kFromBootMaint = kUp + kUp + kUp + kContinue, kFromDevices = kUp + kContinue;
  const std::string kNic = kDevices + kDown + kDown + kDown + kDown + "\r\r";
  const Case Cases[] = {
      {"Boot Maintenance Manager", kBootMaint, 1, kFromBootMaint, "Auto Boot Time-out"},
      {"boot options", kBootMaint + "\r", 2, kFromBootMaint, "Add Boot Option"},
      {"driver options", kBootMaint + kDown + "\r", 2, kFromBootMaint, "Add Driver Option"},
      {"console options", kBootMaint + kDown + kDown + "\r", 2, kFromBootMaint,
       "Console Input Device Select"},
      {"platform settings", kDevices + "\r", 2, kFromDevices, "Preferred Resolution at"},
      {"RAM disk", kDevices + kDown + "\r", 2, kFromDevices, "Create from file"},
      {"driver health", kDevices + kDown + kDown + "\r", 2, kFromDevices, "List all the Driver"},
      {"iSCSI", kDevices + kDown + kDown + kDown + "\r", 2, kFromDevices, "Add an Attempt"},
      {"IPv4", kNic + "\r", 4, kFromDevices, "Configured"},
      {"VLAN", kNic + kDown + "\r", 4, kFromDevices, "Enter Configuration Menu"},
  };
  for (const Case &C : Cases) {
    CommandRun Run =
        RunSetup(C.Keys + std::string(size_t(C.Escapes), '\x1b') + C.Back, "--net user");
    EXPECT_EQ(Run.ExitCode, 0) << C.Name << "\n" << Run.Output;
    EXPECT_NE(Run.Output.find(C.Shown), std::string::npos) << C.Name << "\n" << Run.Output;
    for (const char *Text : {"Configuration changed", "Save Changes and exit?"}) {
      EXPECT_EQ(Run.Output.find(Text), std::string::npos) << C.Name << ": " << Text;
    }
  }
}

// The processor and memory records of a machine that differs from kest's own, read by both.
TEST_F(KestSetup, TheBannerAgreesWithDmidecodeOnTheSameDump) {
  std::vector<SmbiosStructure> Structures = kest::devices::SmbiosDefaultStructures();
  for (SmbiosStructure &Structure : Structures) {
    if (Structure.Type == 4) {
      // Current speed: 3593 MHz.
      Structure.Formatted[0x16 - 4] = 3593 & 0xFF;
      Structure.Formatted[0x17 - 4] = 3593 >> 8;
    }
    if (Structure.Type == 19) {
      // 0 to 0x3FFFFF kilobytes: 4096 MB.
      Structure.Formatted[0x08 - 4 + 2] = 0x3F;
    }
  }
  std::vector<uint8_t> Table = kest::devices::SmbiosTableBytes(Structures);
  std::vector<uint8_t> Dump =
      kest::devices::SmbiosEntryPoint3(3, 2, 0x20, static_cast<uint32_t>(Table.size()));
  Dump.resize(0x20);
  Dump.insert(Dump.end(), Table.begin(), Table.end());
  std::ofstream(Directory / "dump", std::ios::binary)
      .write(reinterpret_cast<const char *>(Dump.data()),
             static_cast<std::streamsize>(Dump.size()));

  CommandRun Run = RunSetup(kContinue, "--smbios " + (Directory / "dump").string());
  ASSERT_EQ(Run.ExitCode, 0) << Run.Output;
  std::string Mhz = Dmidecode("-s processor-frequency");
  ASSERT_EQ(Mhz, "3593 MHz");
  std::string Range = Dmidecode("-t 19");
  ASSERT_NE(Range.find("Range Size: 4 GB"), std::string::npos) << Range;
  for (const std::string &Text :
       {Dmidecode("-s system-product-name"), Dmidecode("-s processor-version"),
        Dmidecode("-s bios-version"), std::string("3.59 GHz"), std::string("4096 MB RAM")}) {
    EXPECT_TRUE(ShowsWord(Run.Output, Text)) << Text << "\n" << Run.Output;
  }
}

TEST_F(KestSetup, KestsOwnErrorsAreOneLineWithTheReason) {
  struct Case {
    std::string Options;
    std::string Message;
  };
  const Case Cases[] = {
      {"--bogus",
       "kest: setup: unknown argument '--bogus' (kest setup --help lists the options)\n"},
      {"--smbios " + Directory.string(),
       "kest: --smbios " + Directory.string() + ": is a directory, not a dump file\n"},
      {"--variables", "kest: --variables needs a FILE\n"},
  };
  for (const Case &Row : Cases) {
    CommandRun Run = RunCommand(std::string(KEST_PROGRAM) + " setup " + Row.Options +
                                " </dev/null 2>&1 >/dev/null");
    EXPECT_EQ(Run.ExitCode, 125) << Row.Options;
    EXPECT_EQ(Run.Output, Row.Message) << Row.Options;
  }
}

}  // namespace
