// The debug1 commands through `kest shell` in a pipe: pci with --pci host lists this machine's
// functions as lspci does and dumps their configuration space as the sysfs files hold it; the
// simulated machine's own functions by default; eficompress and efidecompress on host files;
// edit with its keys from the pipe, Ctrl-S among them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/shell/UefiShellDebug1CommandsLib/RomImage.h"
#include "tests/system/CommandRun.h"

namespace {

namespace fs = std::filesystem;
using kest::test::CommandRun;
using kest::test::RunCommand;

class KestShellDebug1 : public testing::Test {
 protected:
  void SetUp() override {
    Root_ = fs::temp_directory_path() / ("kest-debug1-test-" + std::to_string(getpid()));
    fs::create_directories(Root_ / "volume");
  }
  void TearDown() override { fs::remove_all(Root_); }

  CommandRun Shell(const std::string &Keys, const std::string &Options = "") {
    std::ofstream(Root_ / "keys", std::ios::binary) << Keys;
    return RunCommand(std::string(KEST_PROGRAM) + " shell " + Options + " --volume '" +
                      (Root_ / "volume").string() + "' -- -noversion -nomap < '" +
                      (Root_ / "keys").string() + "' 2>&1");
  }

  fs::path Root_;
};

struct Function {
  unsigned Domain, Bus, Device, Number;
  fs::path Folder;
};

std::vector<Function> HostFunctions() {
  std::vector<Function> Found;
  std::error_code Error;
  for (const auto &Entry : fs::directory_iterator("/sys/bus/pci/devices", Error)) {
    Function F{0, 0, 0, 0, Entry.path()};
    if (std::sscanf(Entry.path().filename().c_str(), "%x:%x:%x.%x", &F.Domain, &F.Bus, &F.Device,
                    &F.Number) == 4) {
      Found.push_back(F);
    }
  }
  return Found;
}

std::string Hex(unsigned Value, int Digits) {
  char Text[16];
  std::snprintf(Text, sizeof(Text), "%0*X", Digits, Value);
  return Text;
}

TEST_F(KestShellDebug1, PciHostListsWhatLspciLists) {
  std::vector<Function> Functions = HostFunctions();
  ASSERT_FALSE(Functions.empty()) << "no /sys/bus/pci/devices on this machine";
  CommandRun Run = Shell("pci\n", "--pci host");
  EXPECT_EQ(Run.ExitCode, 0) << Run.Output;
  // lspci -n: "bus:dev.fn class: vendor:device"; every function it names is listed by pci with
  // the same ids (functions behind a single-function device's function 0 excepted).
  CommandRun Peer = RunCommand("lspci -n -D 2>/dev/null");
  ASSERT_EQ(Peer.ExitCode, 0);
  std::istringstream Lines(Peer.Output);
  std::string Line;
  size_t Checked = 0;
  std::regex Form(
      "([0-9a-f]{4}):([0-9a-f]{2}):([0-9a-f]{2})\\.([0-7]) [0-9a-f]{4}: ([0-9a-f]{4}):([0-9a-f]{4})");
  while (std::getline(Lines, Line)) {
    std::smatch M;
    if (!std::regex_search(Line, M, Form)) {
      continue;
    }
    auto Up = [](std::string Text) {
      for (char &Char : Text) Char = char(std::toupper((unsigned char)Char));
      return Text;
    };
    std::string Row = "    " + Up(M[1].str()).substr(2) + "   " + Up(M[2].str()) + "   " +
                      Up(M[3].str()) + "    0" + M[4].str() + " ==> ";
    size_t At = Run.Output.find(Row);
    ASSERT_NE(At, std::string::npos) << Row << "\n" << Run.Output;
    std::string Ids = "Vendor " + Up(M[5].str()) + " Device " + Up(M[6].str());
    EXPECT_EQ(Run.Output.find(Ids, At), Run.Output.find("\n", At) + 14) << Ids << "\n"
                                                                        << Run.Output;
    Checked++;
  }
  EXPECT_GT(Checked, 0u);
}

TEST_F(KestShellDebug1, PciHostDumpsTheSysfsBytes) {
  std::vector<Function> Functions = HostFunctions();
  ASSERT_FALSE(Functions.empty());
  std::string Keys;
  for (const Function &F : Functions) {
    Keys += "pci " + Hex(F.Bus, 2) + " " + Hex(F.Device, 2) + " " + Hex(F.Number, 1) + " -s " +
            Hex(F.Domain, 1) + "\n";
  }
  CommandRun Run = Shell(Keys, "--pci host");
  EXPECT_EQ(Run.ExitCode, 0);
  for (const Function &F : Functions) {
    std::string Head = "PCI Segment " + Hex(F.Domain, 2) + " Bus " + Hex(F.Bus, 2) + " Device " +
                       Hex(F.Device, 2) + " Func " + Hex(F.Number, 2);
    size_t At = Run.Output.find(Head);
    ASSERT_NE(At, std::string::npos) << Head << "\n" << Run.Output;
    // xxd of the sysfs file, row by row, as the dump shows it (bytes the kernel does not let
    // this process read are all ones in both).
    CommandRun Peer =
        RunCommand("xxd -u -g 1 -c 16 -l 256 '" + (F.Folder / "config").string() + "'");
    ASSERT_EQ(Peer.ExitCode, 0);
    std::istringstream Rows(Peer.Output);
    std::string Row;
    while (std::getline(Rows, Row)) {
      std::string Offset = Row.substr(0, 8);
      for (char &Char : Offset) Char = char(std::toupper((unsigned char)Char));
      std::string Bytes = Row.substr(10, 47);
      Bytes[23] = '-';
      std::string Expected = "  " + Offset + ": " + Bytes;
      EXPECT_NE(Run.Output.find(Expected, At), std::string::npos) << Expected;
    }
  }
}

TEST_F(KestShellDebug1, PciHostExplainsTheHeaderAsLspciDoes) {
  std::vector<Function> Functions = HostFunctions();
  ASSERT_FALSE(Functions.empty());
  std::string Keys;
  for (const Function &F : Functions) {
    Keys += "pci " + Hex(F.Bus, 2) + " " + Hex(F.Device, 2) + " " + Hex(F.Number, 1) + " -s " +
            Hex(F.Domain, 1) + " -i\n";
  }
  CommandRun Run = Shell(Keys, "--pci host");
  size_t Checked = 0;
  for (const Function &F : Functions) {
    char Slot[20];
    std::snprintf(Slot, sizeof(Slot), "%04x:%02x:%02x.%x", F.Domain, F.Bus, F.Device, F.Number);
    CommandRun Peer = RunCommand(std::string("lspci -vv -s ") + Slot + " 2>/dev/null");
    ASSERT_EQ(Peer.ExitCode, 0);
    size_t At = Run.Output.find("PCI Segment " + Hex(F.Domain, 2) + " Bus " + Hex(F.Bus, 2) +
                                " Device " + Hex(F.Device, 2) + " Func " + Hex(F.Number, 2));
    ASSERT_NE(At, std::string::npos);
    // Each of lspci's flags against our bit line of the same register bit.
    const struct {
      const char *Flag;
      const char *Line;
    } Bits[] = {{"I/O", "(00)I/O space access enabled:       "},
                {"Mem", "(01)Memory space access enabled:    "},
                {"BusMaster", "(02)Behave as bus master:           "},
                {"Cap", "(04)New Capabilities linked list:   "},
                {"66MHz", "(05)66MHz Capable:                  "},
                {">TAbort", "(11)Signaled Target Abort:          "},
                {"<MAbort", "(13)Received Master Abort:          "}};
    for (const auto &Bit : Bits) {
      std::smatch Match;
      std::string Flag = std::regex_replace(Bit.Flag, std::regex("[/<>]"), "\\$&");
      if (!std::regex_search(Peer.Output, Match, std::regex("[ \\t]" + Flag + "([+-])"))) {
        continue;  // lspci shows no such flag for this header type
      }
      std::string Expected = std::string(Bit.Line) + (Match[1].str() == "+" ? "1" : "0");
      size_t Found = Run.Output.find(Expected, At);
      EXPECT_NE(Found, std::string::npos) << Slot << " " << Expected << "\n" << Peer.Output;
      Checked++;
    }
  }
  EXPECT_GE(Checked, 5 * Functions.size());
}

TEST_F(KestShellDebug1, TheSimulatedMachineHasItsHostBridgeAndDevicePathFunctions) {
  CommandRun Run = Shell("pci\npci 0 1f 2 -i\nsermode\nexit\n", "--net user");
  EXPECT_EQ(Run.ExitCode, 0) << Run.Output;
  EXPECT_NE(Run.Output.find("    00   00   00    00 ==> Bridge Device - Host/PCI bridge\n"),
            std::string::npos)
      << Run.Output;
  EXPECT_NE(
      Run.Output.find("    00   00   03    00 ==> Network Controller - Ethernet controller\n"),
      std::string::npos);
  EXPECT_NE(Run.Output.find("Class: Mass Storage Controller - Serial ATA controller - AHCI\n"),
            std::string::npos);
  EXPECT_NE(Run.Output.find(") - (115200, N, 8, 1)\n"), std::string::npos);
  EXPECT_EQ(Shell("exit\n", "--pci guest").Output, "kest: --pci takes 'host', not 'guest'\n");
}

TEST_F(KestShellDebug1, MmInAScriptPrintsTheValueAlone) {
  std::ofstream(Root_ / "volume" / "read.nsh") << "mm 402 -io\nmm 402 -io -w 2\n";
  CommandRun Run = Shell("fs0:\nread.nsh\nexit\n");
  // The script echoes its lines; mm prints no type name and no address.
  EXPECT_NE(Run.Output.find("> mm 402 -io\n0xE9\n"), std::string::npos) << Run.Output;
  EXPECT_NE(Run.Output.find("> mm 402 -io -w 2\n0x00E9\n"), std::string::npos) << Run.Output;
}

TEST_F(KestShellDebug1, LoadpciromStartsADriverThatEficompressPacked) {
  fs::copy_file(KEST_DRIVER_MODEL_TEST_DRIVER, Root_ / "volume" / "driver.so");
  CommandRun Packed = Shell("fs0:\neficompress driver.so driver.z\nexit\n");
  ASSERT_EQ(Packed.ExitCode, 0) << Packed.Output;
  std::ifstream In(Root_ / "volume" / "driver.z", std::ios::binary);
  std::string Compressed((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  ASSERT_GT(Compressed.size(), 16u);
  // A legacy image first; then the driver, compressed, as the ROM's last image.
  auto Units = uint16_t((0x40 + Compressed.size() + 511) / 512);
  std::string Driver = kest::shell::test::RomImage(3, Units, true, Compressed);
  Driver[0x0C] = 1;
  std::ofstream(Root_ / "volume" / "rom.bin", std::ios::binary)
      << kest::shell::test::RomImage(0, 1, false, "") + Driver;
  CommandRun Run = Shell("fs0:\nloadpcirom rom.bin\ndh -p DriverBinding\nexit\n");
  EXPECT_EQ(Run.ExitCode, 0) << Run.Output;
  EXPECT_NE(Run.Output.find("> loadpcirom rom.bin\nImage 'rom.bin' load result: Success\n"),
            std::string::npos)
      << Run.Output;
  // Its image is named after the file and the image's index.
  EXPECT_NE(Run.Output.find("rom.bin[1]"), std::string::npos) << Run.Output;
}

TEST_F(KestShellDebug1, CompressionRoundTripsHostFiles) {
  std::string Data;
  for (int Line = 0; Line < 5000; Line++)
    Data += "row " + std::to_string(Line * 7919 % 1000) + "\n";
  std::ofstream(Root_ / "volume" / "in.txt", std::ios::binary) << Data;
  CommandRun Run = Shell("fs0:\neficompress in.txt in.z\nefidecompress in.z out.txt\nexit\n");
  EXPECT_EQ(Run.ExitCode, 0) << Run.Output;
  std::ifstream Back(Root_ / "volume" / "out.txt", std::ios::binary);
  std::string Restored((std::istreambuf_iterator<char>(Back)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(Restored == Data);
  EXPECT_LT(fs::file_size(Root_ / "volume" / "in.z"), Data.size() / 3);
}

TEST_F(KestShellDebug1, EditTakesItsKeysFromAPipe) {
  std::ofstream(Root_ / "volume" / "a.txt", std::ios::binary) << "one\r\ntwo\n";
  // Typing, then Ctrl-Q and Y to save and leave; then the prompt again.
  CommandRun Run = Shell(
      "fs0:\nedit a.txt\nHi \x11y"
      "echo after edit\n");
  EXPECT_EQ(Run.ExitCode, 0) << Run.Output;
  std::ifstream Saved(Root_ / "volume" / "a.txt", std::ios::binary);
  std::string Bytes((std::istreambuf_iterator<char>(Saved)), std::istreambuf_iterator<char>());
  EXPECT_EQ(Bytes, "Hi one\r\ntwo\n");
  EXPECT_NE(Run.Output.find("3 Lines Read"), std::string::npos) << Run.Output;
  EXPECT_NE(Run.Output.find("after edit"), std::string::npos) << Run.Output;
}

// Keys from a pipe that reaches the shell once it runs: a Ctrl-S among them is the editor's
// save key, and the shell's output halt takes no key typed before the editor reads.
TEST_F(KestShellDebug1, EditSavesWithCtrlSTypedThroughAPipe) {
  std::ofstream(Root_ / "volume" / "a.txt", std::ios::binary) << "one\r\ntwo\n";
  CommandRun Run = kest::test::RunCommandTypedLater(
      std::string(KEST_PROGRAM) + " shell --volume '" + (Root_ / "volume").string() +
          "' -- -noversion -nomap",
      "echo shell is up\n", "shell is up\n",
      // Ctrl-S asks for the file's name; Enter keeps it. Ctrl-Q leaves the saved file.
      "fs0:\nedit a.txt\nHi \x13\n\x11"
      "echo after edit\nexit\n");
  EXPECT_EQ(Run.ExitCode, 0) << Run.Output;
  std::ifstream Saved(Root_ / "volume" / "a.txt", std::ios::binary);
  std::string Bytes((std::istreambuf_iterator<char>(Saved)), std::istreambuf_iterator<char>());
  EXPECT_EQ(Bytes, "Hi one\r\ntwo\n") << Run.Output;
  EXPECT_NE(Run.Output.find("FS0:> edit a.txt"), std::string::npos) << Run.Output;
  EXPECT_NE(Run.Output.find("after edit"), std::string::npos) << Run.Output;
}

}  // namespace
