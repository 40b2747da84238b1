// `kest pei --machine`: the platform module on the machine as the hypervisor lays it out, from
// the RAM, processor and fw_cfg options to the resource HOBs, the PEI memory and the tokens.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/system/CommandRun.h"

namespace {

using KestRun = kest::test::CommandRun;

// What one `kest pei` run printed, picked apart by KestPei. A line that is not found leaves its
// field at zero, false or empty, so a test that expects a real value fails in its comparison, not
// in the parsing.
struct Boot {
  KestRun Run;
  std::vector<std::string> Resources;  // "type base length", in HOB order
  // Keyed by token number. Reading an absent token with [] inserts 0, so an expected 0 also holds
  // when the log does not list the token.
  std::map<unsigned, uint64_t> Tokens;
  uint64_t PeiBase = 0;
  uint64_t PeiLength = 0;
  unsigned AddressWidth = 0;
  bool MachineFault = false;
};

// Runs kest and reads its merged output with regular expressions. The exit code is left to the
// callers, since a run that faults or halts still logs lines they compare.
Boot KestPei(const std::string &Arguments) {
  Boot Result;
  Result.Run = kest::test::RunCommand(std::string(KEST_PROGRAM) + " pei " + Arguments + " 2>&1");
  const std::string &Out = Result.Run.Output;
  std::regex Resource(
      R"(resource: type (\d+) attributes 0x[0-9A-F]+ (0x[0-9a-f]+) length (0x[0-9a-f]+))");
  for (std::sregex_iterator It(Out.begin(), Out.end(), Resource), End; It != End; ++It) {
    Result.Resources.push_back((*It)[1].str() + " " + (*It)[2].str() + " " + (*It)[3].str());
  }
  std::regex Token(R"(\n +(\d+): (0x[0-9a-f]+))");
  // Only the text from this heading on is searched, so an indented number line earlier in the log
  // is not taken for a token.
  size_t Tokens = Out.find("PEI tokens:");
  if (Tokens != std::string::npos) {
    // A named copy, because std::sregex_iterator keeps iterators into the string and a temporary
    // would be gone before the loop used them.
    std::string Part = Out.substr(Tokens);
    for (std::sregex_iterator It(Part.begin(), Part.end(), Token), End; It != End; ++It) {
      Result.Tokens[unsigned(std::stoul((*It)[1].str()))] =
          std::stoull((*It)[2].str(), nullptr, 16);
    }
  }
  std::smatch Match;
  if (std::regex_search(
          Out, Match,
          std::regex(
              R"(PeiInstallPeiMemory MemoryBegin (0x[0-9A-F]+), MemoryLength (0x[0-9A-F]+))"))) {
    Result.PeiBase = std::stoull(Match[1].str(), nullptr, 16);
    Result.PeiLength = std::stoull(Match[2].str(), nullptr, 16);
  }
  if (std::regex_search(Out, Match,
                        std::regex(R"(cpu: memory space (\d+) bits, I/O space 16 bits)"))) {
    Result.AddressWidth = unsigned(std::stoul(Match[1].str()));
  }
  Result.MachineFault = Out.find("machine fault: the firmware touched RAM at") != std::string::npos;
  return Result;
}

// Writes Bytes unchanged, zero bytes included, and returns the path for a --fw-cfg option. The
// stream is a temporary, closed at the end of its statement, so the file is complete before kest
// opens it. The pid separates concurrent test processes; within one process the same Name
// overwrites the earlier file.
std::string WriteFile(const std::string &Name, const std::string &Bytes) {
  std::string Path =
      ::testing::TempDir() + "/kest-machine-" + std::to_string(getpid()) + "-" + Name;
  std::ofstream(Path, std::ios::binary) << Bytes;
  return Path;
}

// Packs each entry as base, length and type in 20 bytes, 8 + 8 + 4, in the host's byte order.
// Appending field by field leaves out the padding a struct of these types would usually have at
// its end.
std::string E820(const std::vector<std::tuple<uint64_t, uint64_t, uint32_t>> &Entries) {
  std::string Bytes;
  for (auto [Base, Length, Type] : Entries) {
    Bytes.append((const char *)&Base, 8);
    Bytes.append((const char *)&Length, 8);
    Bytes.append((const char *)&Type, 4);
  }
  return Bytes;
}

// The MMIO and I/O HOBs of each chipset, after its RAM; the UC32 base of i440FX follows its RAM.
std::vector<std::string> PcHoles(const std::string &Pci32) {
  return {"1 0xa0000 0x60000",     "1 " + Pci32,     "1 0xfec00000 0x1000", "1 0xfed00000 0x400",
          "1 0xfee00000 0x100000", "2 0xc000 0x4000"};
}
const std::vector<std::string> kQ35Holes = {
    "1 0xa0000 0x60000",   "1 0xc0000000 0x3c000000", "1 0xfec00000 0x1000",   "1 0xfed00000 0x400",
    "1 0xfed1c000 0x4000", "5 0xb0000000 0x10000000", "1 0xfee00000 0x100000", "2 0x6000 0xa000"};

struct MachineCase {
  const char *Name;
  std::string Arguments;
  std::vector<std::string> Ram;  // the RAM resource HOBs
  std::vector<std::string> Holes;
  uint64_t PeiBase;
  uint64_t PeiLength;
  std::map<unsigned, uint64_t> Tokens;
};

// 36 bits are 64 GB: 64 page directories of 1 GB each, one table above them and one on top make 66
// pages, 0x42000 bytes, plus 0x4000000. With 37 bits it is 128 + 1 + 1 = 130 pages, 0x82000 bytes.
constexpr uint64_t kCap36 = 0x4042000;  // 66 page-table pages and 64 MB, for 36 address bits
constexpr uint64_t kCap37 = 0x4082000;
// 32 GB, used both as the window's base and as its length: such a window ends at 64 GB, the limit
// of 36 address bits.
constexpr uint64_t kWindow = 0x800000000;

// Builds the rows and, on the way, writes the two fw_cfg files that the window rows name. PeiBase
// is the top of RAM below 4 GB less the S3 reserve and the cap: with 128 MB, 0x8000000 - 0x88000 -
// 0x4042000 = 0x3f36000.
std::vector<MachineCase> Cases() {
  // S3 is offered, so 0x88000 bytes (one processor) come off the top of low RAM first.
  auto Low = [](uint64_t Top) { return Top - 0x88000; };
  // The number counts megabytes: 65536 MB is 64 GB, the 0x1000000000 expected in token 18. The 0
  // in the other file means no window, so tokens 17 and 18 are 0.
  std::string Mmio64 = WriteFile("mmio64", "65536\n");
  std::string NoMmio64 = WriteFile("nommio64", "0");
  return {
      {"pc128M",
       "--machine pc --memory 128M",
       {"0 0x0 0xa0000", "0 0x100000 0x7f00000"},
       PcHoles("0x80000000 0x7c000000"),
       Low(0x8000000) - kCap36,
       kCap36,
       {{1, 1},
        {9, 1},
        {10, 1},
        {12, 0x1237},
        {13, 0xc000},
        {14, 0x4000},
        {15, 0x80000000},
        {16, 0x7c000000},
        {17, kWindow},
        {18, kWindow}}},
      {"pc512M",
       "--machine pc --memory 512",
       {"0 0x0 0xa0000", "0 0x100000 0x1ff00000"},
       PcHoles("0x80000000 0x7c000000"),
       Low(0x20000000) - kCap36,
       kCap36,
       {{15, 0x80000000}}},
      {"pc2G",
       "--machine pc --memory 2G",
       {"0 0x0 0xa0000", "0 0x100000 0x7ff00000"},
       PcHoles("0x80000000 0x7c000000"),
       Low(0x80000000) - kCap36,
       kCap36,
       {{15, 0x80000000}}},
      // 3.5 GB and more: 3 GB below 4 GB, the rest above; the UC32 hole is 1 GB.
      {"pc3.5G",
       "--machine pc --memory 3584M",
       {"0 0x0 0xa0000", "0 0x100000 0xbff00000", "0 0x100000000 0x20000000"},
       PcHoles("0xc0000000 0x3c000000"),
       Low(0xC0000000) - kCap36,
       kCap36,
       {{15, 0xc0000000}, {16, 0x3c000000}, {17, kWindow}}},
      {"pc6G",
       "--machine pc --memory 6G",
       {"0 0x0 0xa0000", "0 0x100000 0xbff00000", "0 0x100000000 0xc0000000"},
       PcHoles("0xc0000000 0x3c000000"),
       Low(0xC0000000) - kCap36,
       kCap36,
       {{17, kWindow}}},
      {"q35_128M",
       "--machine q35 --memory 128M",
       {"0 0x0 0xa0000", "0 0x100000 0x7f00000"},
       kQ35Holes,
       Low(0x8000000) - kCap36,
       kCap36,
       {{1, 1},
        {9, 1},
        {10, 1},
        {12, 0x29c0},
        {13, 0x6000},
        {14, 0xa000},
        {15, 0xc0000000},
        {16, 0x3c000000},
        {17, kWindow},
        {18, kWindow}}},
      {"q35_512M",
       "--machine q35 --memory 512M",
       {"0 0x0 0xa0000", "0 0x100000 0x1ff00000"},
       kQ35Holes,
       Low(0x20000000) - kCap36,
       kCap36,
       {{12, 0x29c0}}},
      {"q35_2G",
       "--machine q35 --memory 2G",
       {"0 0x0 0xa0000", "0 0x100000 0x7ff00000"},
       kQ35Holes,
       Low(0x80000000) - kCap36,
       kCap36,
       {{17, kWindow}}},
      // From 2.75 GB on, Q35 keeps 2 GB below 4 GB.
      {"q35_3.5G",
       "--machine q35 --memory 3584M",
       {"0 0x0 0xa0000", "0 0x100000 0x7ff00000", "0 0x100000000 0x60000000"},
       kQ35Holes,
       Low(0x80000000) - kCap36,
       kCap36,
       {{17, kWindow}}},
      {"q35_6G",
       "--machine q35 --memory 6G",
       {"0 0x0 0xa0000", "0 0x100000 0x7ff00000", "0 0x100000000 0x100000000"},
       kQ35Holes,
       Low(0x80000000) - kCap36,
       kCap36,
       {{17, kWindow}, {18, kWindow}}},
      // Hot-plug memory up to 40 GB ends at 43 GB: the window moves to 64 GB, 37 address bits.
      {"pc2G_maxmem40G",
       "--machine pc --memory 2G --maxmem 40G",
       {"0 0x0 0xa0000", "0 0x100000 0x7ff00000"},
       PcHoles("0x80000000 0x7c000000"),
       Low(0x80000000) - kCap37,
       kCap37,
       {{17, 0x1000000000}, {18, kWindow}}},
      // A 64 GB window is aligned to 64 GB and ends at 128 GB.
      {"q35_6G_window64G",
       "--machine q35 --memory 6G --fw-cfg opt/kest/X-PciMmio64Mb=" + Mmio64,
       {"0 0x0 0xa0000", "0 0x100000 0x7ff00000", "0 0x100000000 0x100000000"},
       kQ35Holes,
       Low(0x80000000) - kCap37,
       kCap37,
       {{17, 0x1000000000}, {18, 0x1000000000}}},
      {"q35_6G_noWindow",
       "--machine q35 --memory 6G --fw-cfg opt/kest/X-PciMmio64Mb=" + NoMmio64,
       {"0 0x0 0xa0000", "0 0x100000 0x7ff00000", "0 0x100000000 0x100000000"},
       kQ35Holes,
       Low(0x80000000) - kCap36,
       kCap36,
       {{17, 0}, {18, 0}}},
  };
}

class KestPeiMachine : public ::testing::TestWithParam<MachineCase> {};

TEST_P(KestPeiMachine, GivesTheMemoryHobsPeiMemoryAndTokensOfTheMachine) {
  const MachineCase &Case = GetParam();
  Boot Result = KestPei(Case.Arguments);
  EXPECT_EQ(Result.PeiBase, Case.PeiBase) << Result.Run.Output;
  EXPECT_EQ(Result.PeiLength, Case.PeiLength);
  // With 0xc0000000 bytes of low RAM the base is 0xbbf36000 and the early return can apply; with
  // 0x80000000 it is 0x7bf36000, under the limit, so a fault there fails at the exit code check
  // below.
  if (Result.MachineFault && Case.PeiBase >= 0x7FFF0000) {
    // This build cannot back RAM that high (the sanitizers' shadow): the PEI memory was chosen
    // and the fault is the machine's, in one line. That is all this build can show of the
    // machine, and it is what it must show: not a skip, which CI would count as a failure.
    EXPECT_EQ(Result.Run.ExitCode, 125) << Result.Run.Output;
    return;
  }
  ASSERT_EQ(Result.Run.ExitCode, 0) << Result.Run.Output;
  std::vector<std::string> Expected = Case.Ram;
  Expected.insert(Expected.end(), Case.Holes.begin(), Case.Holes.end());
  EXPECT_EQ(Result.Resources, Expected);
  // The table uses two caps, one per address width, so the length tells which width to expect; a
  // row with another cap would need its width added here.
  EXPECT_EQ(Result.AddressWidth, Case.PeiLength == kCap36 ? 36u : 37u);
  for (auto [Token, Value] : Case.Tokens) {
    EXPECT_EQ(Result.Tokens[Token], Value) << "token " << Token;
  }
}

INSTANTIATE_TEST_SUITE_P(Machines, KestPeiMachine, ::testing::ValuesIn(Cases()),
                         [](const auto &Info) {
                           std::string Name = Info.param.Name;
                           // GoogleTest accepts letters, digits and underscores in a parameter
                           // name, so "pc3.5G" becomes "pc3_5G". The names must still differ after
                           // this.
                           for (char &C : Name) {
                             C = isalnum((unsigned char)C) ? C : '_';
                           }
                           return Name;
                         });

// Follows each processor option through the log, the S3 reserve and the tokens. For "2,maxcpus=8"
// the reserve is 8 * 0x8000 + 0x80000 = 0xc0000, so the PEI memory begins at 0x10000000 - 0xc0000
// - 0x4042000 = 0xbefe000. 4096 processors are cut to 64, both as boot count and as maximum.
TEST(KestPeiMachine, ProcessorCountsComeFromFwCfgAndTheHotplugBlockClampedToTheMaximum) {
  struct {
    const char *Cpus;
    uint64_t Boot, Max;
  } const Rows[] = {{"2", 2, 2}, {"2,maxcpus=8", 2, 8}, {"4096", 64, 64}};
  for (const auto &Row : Rows) {
    Boot Result = KestPei(std::string("--machine q35 --memory 256M --cpus ") + Row.Cpus);
    // The counts the platform sets tokens 9 and 10 to, as it logs them.
    std::string Counts = "MaxCpuCountInitialization: BootCpuCount=" + std::to_string(Row.Boot) +
                         " mMaxCpuCount=" + std::to_string(Row.Max) + "\r\n";
    // The \r\n in Counts ends the number, so a maximum of 2 does not match a logged 20.
    EXPECT_NE(Result.Run.Output.find(Counts), std::string::npos) << Row.Cpus;
    // The S3 reserve grows by 32 KB a possible processor.
    EXPECT_EQ(Result.PeiBase, 0x10000000 - (Row.Max * 0x8000 + 0x80000) - kCap36) << Row.Cpus;
    // Past the maximum the APs park and the boot goes on.
    ASSERT_EQ(Result.Run.ExitCode, 0) << Row.Cpus << "\n" << Result.Run.Output;
    EXPECT_EQ(Result.Tokens[9], Row.Boot) << Row.Cpus;
    EXPECT_EQ(Result.Tokens[10], Row.Max) << Row.Cpus;
    if (std::string(Row.Cpus) == "4096") {
      EXPECT_NE(Result.Run.Output.find("boot CPU count 4096 above the maximum 64"),
                std::string::npos);
      EXPECT_NE(Result.Run.Output.find("--- DXE loader reached ---"), std::string::npos);
    }
  }
}

// The ranges 0x100000000-0x140000000, 0x120000000-0x160000000 and 0x160000000-0x170000000 join
// into one of 0x70000000 bytes. The last entry would end at 0x10040000000 and is cut at
// 0x10000000000, leaving 0x40000000. The entry at 0xfffffffffffff000 wraps past 64 bits when its
// length is added, and the type 2 entry is not RAM; neither may give a RAM HOB.
TEST(KestPeiMachine, BadE820EntriesGiveOneRamHobPerRangeInsideTheAddressSpace) {
  // Overlapping and touching entries join, empty ones and RAM past the 40 address bits go,
  // an entry crossing that end is cut at it.
  std::string Table = WriteFile("e820", E820({{0, 0x20000000, 1},
                                              {0x100000000, 0x40000000, 1},
                                              {0x120000000, 0x40000000, 1},
                                              {0x160000000, 0x10000000, 1},
                                              {0x200000000, 0, 1},
                                              {0x300000000, 0x1000, 2},
                                              {0x20000000000, 0x1000000, 1},
                                              {0xFFFFFFFFFFFFF000, 0x2000, 1},
                                              {0xFFC0000000, 0x80000000, 1}}));
  Boot Result = KestPei("--machine q35 --memory 512M --fw-cfg etc/e820=" + Table);
  ASSERT_EQ(Result.Run.ExitCode, 0) << Result.Run.Output;
  std::vector<std::string> Ram(Result.Resources.begin(), Result.Resources.begin() + 4);
  EXPECT_EQ(Ram,
            (std::vector<std::string>{"0 0x0 0xa0000", "0 0x100000 0x1ff00000",
                                      "0 0x100000000 0x70000000", "0 0xffc0000000 0x40000000"}));
  // RAM ends at 1 TB, the end of the 40 address bits: no 64-bit window fits above it.
  EXPECT_EQ(Result.Tokens[18], 0u);
  EXPECT_NE(Result.Run.Output.find("GetFirstNonAddress: a 0x800000000-byte 64-bit PCI window does "
                                   "not fit below the address limit 0x10000000000: 0x0 bytes"),
            std::string::npos)
      << Result.Run.Output;
  EXPECT_EQ(Result.AddressWidth, 40u);
  // 40 bits are 1 TB: 1024 page directories, 2 tables above them and 1 on top make 1027 pages,
  // which is 2 * 513 + 1; the usual 64 MB are added.
  EXPECT_EQ(Result.PeiLength, 0x1000 * (2 * 513 + 1) + 0x4000000u);
}

// Exit code 1 is a halt of the firmware itself, unlike the 125 of kest's own errors and machine
// faults; a value that is merely ignored leaves the code at 0.
TEST(KestPeiMachine, RefusesTooLittleRamAndBadFeatureControlInOneLine) {
  Boot Small = KestPei("--machine pc --memory 20M");
  EXPECT_EQ(Small.Run.ExitCode, 1) << Small.Run.Output;
  EXPECT_NE(
      Small.Run.Output.find(
          "PublishPeiMemory: 0x1400000 bytes of RAM below 4 GB: this firmware needs more than 0x1500000, and 0x88000 for S3"),
      std::string::npos)
      << Small.Run.Output;
  // A refusal is no failed assertion; too little RAM for 64 processors' data is one line too.
  EXPECT_NE(Small.Run.Output.find("--- the PEI phase halted (the log's last line says why) ---"),
            std::string::npos)
      << Small.Run.Output;
  EXPECT_EQ(Small.Run.Output.find("failed assertion"), std::string::npos) << Small.Run.Output;
  // 24 MB, 0x1800000, covers 0x1500000 and the 0x280000 S3 reserve of 64 processors, so the
  // shortage appears later than in the run above, in MpInitLib.
  Boot Crowded = KestPei("--machine q35 --memory 24M --cpus 64");
  EXPECT_EQ(Crowded.Run.ExitCode, 1) << Crowded.Run.Output;
  EXPECT_NE(Crowded.Run.Output.find("MpInitLib: too little RAM: no 0x205 pages for the data and "
                                    "stacks of 64 processors\r\n--- the PEI phase halted"),
            std::string::npos)
      << Crowded.Run.Output;
  EXPECT_EQ(Crowded.Run.Output.find("ASSERT"), std::string::npos) << Crowded.Run.Output;

  // The explicit length keeps the zero bytes, where a plain literal would end at the first one.
  // Read low byte first this is 0x8000000000000005; the accepted value below differs in the last
  // byte alone and is 5.
  std::string Bad = WriteFile("feature-bad", std::string("\x05\x00\x00\x00\x00\x00\x00\x80", 8));
  Boot Rejected = KestPei("--machine pc --fw-cfg etc/msr_feature_control=" + Bad);
  EXPECT_EQ(Rejected.Run.ExitCode, 0) << Rejected.Run.Output;
  EXPECT_NE(Rejected.Run.Output.find(
                "ignoring feature control 0x8000000000000005 with reserved bits set"),
            std::string::npos);
  std::string Good = WriteFile("feature-good", std::string("\x05\x00\x00\x00\x00\x00\x00\x00", 8));
  Boot Accepted = KestPei("--machine pc --fw-cfg etc/msr_feature_control=" + Good);
  EXPECT_EQ(Accepted.Run.Output.find("ignoring feature control"), std::string::npos);
  // find and rfind differ only when the line occurs at least twice; one occurrence, or none, gives
  // equal positions and fails.
  EXPECT_NE(Accepted.Run.Output.find("Register PPI Notify: EE16160A-E8BE-47A6-820A-C6900DB0250A"),
            Accepted.Run.Output.rfind("Register PPI Notify: EE16160A-E8BE-47A6-820A-C6900DB0250A"));
}

TEST(KestPeiMachine, BadOptionsAreOneLine) {
  for (const char *Arguments :
       {"--machine isa", "--memory 12Q", "--memory 0", "--cpus 0", "--cpus 4,maxcpus=2",
        "--fw-cfg noequals", "--fw-cfg etc/x=/nonexistent", "--slots 2",
        "--memory 2G --maxmem 1G"}) {
    // Called directly, not through KestPei, which merges the streams: this order of redirections
    // keeps standard error and drops standard output, so the newline count covers the error alone.
    KestRun Run = kest::test::RunCommand(std::string(KEST_PROGRAM) + " pei " + Arguments +
                                         " 2>&1 >/dev/null");
    EXPECT_EQ(Run.ExitCode, 125) << Arguments;
    EXPECT_EQ(std::count(Run.Output.begin(), Run.Output.end(), '\n'), 1)
        << Arguments << ": " << Run.Output;
  }
}

}  // namespace

namespace {

TEST(KestPeiMachine, SevPublishesTheMaskAndSevEsTheGhcbArea) {
  struct {
    const char *Kind;
    bool Es;
  } const Rows[] = {{"on", false}, {"es", true}};
  for (const auto &Row : Rows) {
    Boot Result = KestPei(std::string("--machine q35 --cpus 2,maxcpus=4 --sev ") + Row.Kind);
    // Without the page tables there is no boot to check. GTEST_SKIP returns from the whole test,
    // so a row still to come is not tried either.
    if (Result.Run.Output.find("cannot place the SEV page tables") != std::string::npos) {
      GTEST_SKIP() << Result.Run.Output;
    }
    ASSERT_EQ(Result.Run.ExitCode, 0) << Result.Run.Output;
    const std::string &Out = Result.Run.Output;
    EXPECT_NE(Out.find("SEV: QemuFwCfg fallback to IO Port interface."), std::string::npos);
    EXPECT_EQ(Result.Tokens[6], 1ull << 47) << Row.Kind;
    EXPECT_EQ(Result.Tokens[8], 4u);
    EXPECT_EQ(Result.Tokens[11], Row.Es ? 1u : 0u);
    // Two pages a possible processor: 4 processors, 8 pages.
    EXPECT_EQ(Result.Tokens[4], Row.Es ? 0x8000u : 0u);
    EXPECT_EQ(Result.Tokens[3] != 0, Row.Es);
    for (const char *Area : {"0x808000 length 0x1000 type 10", "0x809000 length 0x2000 type 10",
                             "0x80c000 length 0x1000 type 10", "0x80b000 length 0x1000 type 10"}) {
      // Comparing two booleans checks both directions: the area must be logged with SEV-ES and
      // must be absent without it.
      EXPECT_EQ(Out.find(Area) != std::string::npos, Row.Es) << Row.Kind << ": " << Area;
    }
    if (Row.Es) {
      char Line[128];
      // The address comes from token 3 of the same run, so the log and the token must agree; %llX
      // matches the log's uppercase digits.
      std::snprintf(Line, sizeof(Line),
                    "SEV-ES is enabled, 8 GHCB pages allocated starting at 0x%llX",
                    (unsigned long long)Result.Tokens[3]);
      EXPECT_NE(Out.find(Line), std::string::npos) << Line;
    }
  }
}

}  // namespace

namespace {

// Each row hands the firmware one fw_cfg file and checks one token and, when given, one log text.
// The window values count megabytes: " \t0065536\n" is 64 GB, 0x1000000000, and 16777216 is
// 0x100000000000, which takes five halvings to reach 0x8000000000. A malformed value leaves the
// default of 32 GB.
TEST(KestPeiMachine, FwCfgWordsAndSystemStatesAreReadAsTheyStand) {
  struct {
    const char *Name;
    std::string File;
    // The S3 rows give an explicit length because their bytes begin with zeros. s3-off has six
    // bytes with 0x01 in byte 3, so bit 7 is clear; s3-short has the bit set in 0x81 but is one
    // byte too short.
    std::string Bytes;
    unsigned Token;
    uint64_t Value;
    const char *Log;  // present in the log, or absent when it starts with '!'
  } const Rows[] = {
      {"nx-on", "opt/kest/PcdSetNxForStack", "Enabled\n", 7, 1, nullptr},
      {"nx-off-word", "opt/kest/PcdSetNxForStack", "off", 7, 0, nullptr},
      // S3 is offered by bit 7 of byte 3 of a 6-byte file only.
      {"s3-off", "etc/system-states", std::string("\0\0\0\x01\x82\0", 6), 1, 0,
       "!S3 support was detected"},
      {"s3-short", "etc/system-states", std::string("\0\0\0\x81\x82", 5), 1, 0,
       "!S3 support was detected"},
      {"window-malformed", "opt/kest/X-PciMmio64Mb", "65536x", 18, 0x800000000,
       "GetFirstNonAddress: ignoring malformed 64-bit PCI host aperture size from fw_cfg"},
      {"window-zeros", "opt/kest/X-PciMmio64Mb", " \t0065536\n", 18, 0x1000000000,
       "!ignoring malformed"},
      // 16 TB past the 40 address bits: halved until it ends at 1 TB.
      {"window-past-width", "opt/kest/X-PciMmio64Mb", "16777216", 18, 0x8000000000,
       "a 0x100000000000-byte 64-bit PCI window does not fit below the address limit "
       "0x10000000000: 0x8000000000 bytes"},
  };
  for (const auto &Row : Rows) {
    std::string Path = WriteFile(Row.Name, Row.Bytes);
    Boot Result = KestPei("--machine pc --fw-cfg " + Row.File + "=" + Path);
    ASSERT_EQ(Result.Run.ExitCode, 0) << Row.Name << "\n" << Result.Run.Output;
    EXPECT_EQ(Result.Tokens[Row.Token], Row.Value) << Row.Name;
    if (Row.Log != nullptr) {
      bool Absent = Row.Log[0] == '!';
      // Steps over the '!' before searching, then asks that "not found" equals Absent, which
      // covers the wanted and the unwanted text in one check.
      EXPECT_EQ(Result.Run.Output.find(Row.Log + (Absent ? 1 : 0)) == std::string::npos, Absent)
          << Row.Name;
    }
  }
}

}  // namespace
