// The PDUs of a 1 MiB WRITE to tgt as tshark sees them on loopback: the capture runs from
// before the login, so the limits tgt declares are read from its own login response, and the
// count is checked against what those limits allow (with tgt's defaults: one SCSI command
// carrying 8192 immediate bytes, then 127 Data-Out PDUs of 8192 bytes).
//
// tshark dissects iSCSI only on port 3260 unless told otherwise: the target's port is given
// with -d. Its "Capturing on" line comes before packets are really seen (a login right after
// it went unseen), so the capture also takes a probe port of the test's, and the test sends
// datagrams to it until tshark shows one. -l makes tshark write each packet's line as it is
// dissected, so the test waits for the lines it needs, never for a time.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/network/iscsi/TgtPassThru.h"

namespace {

using kest::test::TgtPassThru;

// One PDU of the capture.
struct Pdu {
  unsigned Opcode;
  unsigned Length;
  unsigned Tag;
};

// tshark on lo for one TCP port and the probe's UDP port, one line per packet: each PDU's
// opcode, data segment length and initiator task tag, the login keys, a probe's port.
class Capture {
 public:
  Capture(unsigned short Port, const std::filesystem::path &Scratch)
      : Output_(Scratch / "pdus"), Errors_(Scratch / "tshark") {
    Probe_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    Loopback_.sin_family = AF_INET;
    Loopback_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Length = sizeof(Loopback_);
    if (Probe_ < 0 || bind(Probe_, reinterpret_cast<sockaddr *>(&Loopback_), Length) != 0 ||
        getsockname(Probe_, reinterpret_cast<sockaddr *>(&Loopback_), &Length) != 0) {
      return;
    }
    ProbePort_ = std::to_string(ntohs(Loopback_.sin_port));
    std::string Filter = "tcp port " + std::to_string(Port) + " or udp port " + ProbePort_;
    std::string DecodeAs = "tcp.port==" + std::to_string(Port) + ",iscsi";
    Pid_ = fork();
    if (Pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (freopen(Output_.c_str(), "w", stdout) == nullptr ||
          freopen(Errors_.c_str(), "w", stderr) == nullptr) {
        _exit(127);
      }
      execlp("tshark", "tshark", "-l", "-n", "-i", "lo", "-f", Filter.c_str(), "-d",
             DecodeAs.c_str(), "-T", "fields", "-E", "separator=/t", "-E", "aggregator=|", "-e",
             "iscsi.opcode", "-e", "iscsi.datasegmentlength", "-e", "iscsi.initiatortasktag", "-e",
             "iscsi.keyvalue", "-e", "udp.dstport", static_cast<char *>(nullptr));
      _exit(127);
    }
  }
  ~Capture() {
    Stop();
    if (Probe_ >= 0) {
      close(Probe_);
    }
  }

  // Waits until tshark shows a probe datagram: packets sent from then on are seen.
  bool Started() {
    return Pid_ > 0 && WaitUntil([&] {
             (void)sendto(Probe_, "probe", 5, 0, reinterpret_cast<sockaddr *>(&Loopback_),
                          sizeof(Loopback_));
             return Read(Output_).find("\t" + ProbePort_ + "\n") != std::string::npos;
           });
  }
  // Waits until the lines so far satisfy Done.
  bool WaitFor(const std::function<bool(const std::vector<Pdu> &)> &Done) {
    return WaitUntil([&] { return Done(Pdus()); });
  }
  void Stop() {
    if (Pid_ > 0) {
      kill(Pid_, SIGINT);
      waitpid(Pid_, nullptr, 0);
      Pid_ = -1;
    }
  }

  std::vector<Pdu> Pdus() const {
    std::vector<Pdu> Out;
    std::istringstream Lines(Read(Output_));
    std::string Line;
    while (std::getline(Lines, Line)) {
      std::vector<std::string> Fields = Split(Line, '\t');
      Fields.resize(5);
      std::vector<std::string> Opcodes = Split(Fields[0], '|'), Lengths = Split(Fields[1], '|'),
                               Tags = Split(Fields[2], '|');
      for (size_t Index = 0; Index < Opcodes.size(); Index++) {
        Out.push_back({Number(Opcodes[Index]), Index < Lengths.size() ? Number(Lengths[Index]) : 0,
                       Index < Tags.size() ? Number(Tags[Index]) : 0});
      }
    }
    return Out;
  }
  // Every key=value tshark read in the target's login responses (opcode 0x23).
  std::map<std::string, std::string> TargetKeys() const {
    std::map<std::string, std::string> Keys;
    std::istringstream Lines(Read(Output_));
    std::string Line;
    while (std::getline(Lines, Line)) {
      std::vector<std::string> Fields = Split(Line, '\t');
      if (Fields.size() < 4 || Fields[0] != "0x23") {
        continue;
      }
      for (const std::string &Pair : Split(Fields[3], '|')) {
        size_t Equals = Pair.find('=');
        if (Equals != std::string::npos) {
          Keys[Pair.substr(0, Equals)] = Pair.substr(Equals + 1);
        }
      }
    }
    return Keys;
  }
  std::string Errors() const { return Read(Errors_); }

 private:
  static bool WaitUntil(const std::function<bool()> &Done) {
    auto Limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!Done()) {
      if (std::chrono::steady_clock::now() > Limit) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  static std::string Read(const std::filesystem::path &File) {
    std::ifstream In(File);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
  }
  static std::vector<std::string> Split(const std::string &Text, char Separator) {
    std::vector<std::string> Parts;
    std::istringstream In(Text);
    std::string Part;
    while (std::getline(In, Part, Separator)) {
      Parts.push_back(Part);
    }
    return Parts;
  }
  static unsigned Number(const std::string &Text) {
    return Text.empty() ? 0 : static_cast<unsigned>(std::stoul(Text, nullptr, 0));
  }

  std::filesystem::path Output_, Errors_;
  pid_t Pid_ = -1;
  int Probe_ = -1;
  sockaddr_in Loopback_ = {};
  std::string ProbePort_;
};

// Named after the process; gone with the test, whatever its outcome.
struct ScratchFolder {
  std::filesystem::path Path =
      std::filesystem::temp_directory_path() / ("kest-iscsi-pdus-" + std::to_string(getpid()));
  ScratchFolder() { std::filesystem::create_directories(Path); }
  ~ScratchFolder() {
    std::error_code Ignored;
    std::filesystem::remove_all(Path, Ignored);
  }
};

constexpr unsigned kDataOut = 0x05, kCommand = 0x01, kResponse = 0x21;

TEST(IScsiPduCount, OneMebibyteWriteToTgt) {
  ScratchFolder Scratch;
  TgtPassThru Disk;
  ASSERT_TRUE(Disk.Target.Ready()) << "tgtd did not start (scripts/setup installs tgt)";
  Capture Tshark(Disk.Target.Port(), Scratch.Path);
  ASSERT_TRUE(Tshark.Started()) << Tshark.Errors();
  ASSERT_TRUE(Disk.Start());

  std::vector<UINT8> Data(1u << 20, 0x5A);
  unsigned WriteTag = Disk.Machine.Session.InitiatorTaskTag;
  ASSERT_TRUE(Disk.ReadWrite10(0x2A, 100, static_cast<UINT16>(Data.size() / TgtPassThru::kBlock),
                               Data.data()));
  ASSERT_TRUE(Tshark.WaitFor([&](const std::vector<Pdu> &Seen) {
    for (const Pdu &Each : Seen) {
      if (Each.Opcode == kResponse && Each.Tag == WriteTag) {
        return true;
      }
    }
    return false;
  })) << "tshark never showed the write's response\n"
      << Tshark.Errors();
  Tshark.Stop();

  // What tgt declared in its login response, and what that allows: the immediate data, any
  // unsolicited burst, then R2T windows, every Data-Out at most the target's segment limit.
  std::map<std::string, std::string> Keys = Tshark.TargetKeys();
  ASSERT_TRUE(Keys.count("FirstBurstLength") && Keys.count("ImmediateData"))
      << "the login response tshark read lacks tgt's limits";
  // A target that does not declare its receive limit takes the protocol's default.
  unsigned Segment =
      Keys.count("MaxRecvDataSegmentLength") ? std::stoul(Keys["MaxRecvDataSegmentLength"]) : 8192;
  unsigned FirstBurst = std::stoul(Keys["FirstBurstLength"]);
  unsigned Total = static_cast<unsigned>(Data.size());
  unsigned Immediate = Keys["ImmediateData"] == "Yes" ? std::min({Total, Segment, FirstBurst}) : 0;
  EXPECT_EQ(Segment, 8192u) << "tgt's default";
  EXPECT_EQ(Disk.Machine.Session.FirstBurstLength, FirstBurst) << "what tgt answered";
  EXPECT_EQ(Immediate, 8192u) << "tgt's default";

  std::vector<Pdu> Write;
  for (const Pdu &Each : Tshark.Pdus()) {
    if (Each.Tag == WriteTag && (Each.Opcode == kCommand || Each.Opcode == kDataOut)) {
      Write.push_back(Each);
    }
  }
  ASSERT_FALSE(Write.empty()) << "no PDU of the write was seen\n" << Tshark.Errors();
  EXPECT_EQ(Write[0].Opcode, kCommand);
  EXPECT_EQ(Write[0].Length, Immediate) << "the command's immediate data";
  unsigned DataOuts = 0, Sent = Write[0].Length;
  for (size_t Index = 1; Index < Write.size(); Index++) {
    EXPECT_EQ(Write[Index].Opcode, kDataOut) << "PDU " << Index;
    EXPECT_LE(Write[Index].Length, Segment) << "PDU " << Index;
    Sent += Write[Index].Length;
    DataOuts++;
  }
  EXPECT_EQ(Sent, Total);
  EXPECT_EQ(DataOuts, (Total - Immediate + Segment - 1) / Segment);
  EXPECT_EQ(DataOuts, 127u) << "with tgt's defaults";
}

}  // namespace
