// Logins and one command against the scripted target (iscsi_script_target.py) for what tgt
// will not do: split answers, redirects, out-of-range and unknown keys, sequence gaps, a huge
// claimed data segment, and sense data that claims more than it brings.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "network/iscsi/IScsiCommand.h"
#include "network/iscsi/IScsiLogin.h"
#include "tests/network/iscsi/IScsiLoginMachine.h"
#include "tests/network/iscsi/TgtTarget.h"

namespace {

using kest::test::IScsiLoginMachine;
using kest::test::TgtTarget;

// The script, run for one scenario; its port once it listens.
class ScriptedTarget {
 public:
  explicit ScriptedTarget(const std::string &Scenario) {
    PortFile_ = std::filesystem::temp_directory_path() /
                ("kest-iscsi-script-" + std::to_string(getpid()) + "-" + Scenario);
    std::filesystem::remove(PortFile_);
    Pid_ = fork();
    if (Pid_ == 0) {
      // A test that dies (a failed assertion, a sanitizer) takes its target with it.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      execlp("python3", "python3", KEST_ISCSI_SCRIPT_TARGET, Scenario.c_str(), PortFile_.c_str(),
             static_cast<char *>(nullptr));
      _exit(127);
    }
    auto Limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(PortFile_)) {
      if (std::chrono::steady_clock::now() > Limit || waitpid(Pid_, nullptr, WNOHANG) == Pid_) {
        return;
      }
      usleep(1000);
    }
    std::ifstream(PortFile_) >> Port_;
  }
  ~ScriptedTarget() {
    kill(Pid_, SIGTERM);
    waitpid(Pid_, nullptr, 0);
    std::filesystem::remove(PortFile_);
  }
  unsigned short Port() const { return Port_; }

 private:
  std::filesystem::path PortFile_;
  pid_t Pid_ = -1;
  unsigned short Port_ = 0;
};

TEST(IScsiScripted, LoginAnswers) {
  struct Case {
    const char *Scenario;
    EFI_STATUS Status;
  } const Cases[] = {
      {"plain", EFI_SUCCESS},
      {"split", EFI_SUCCESS},
      {"t2w-0", EFI_SUCCESS},
      {"erl-2", EFI_SUCCESS},
      {"t2w-4000", EFI_PROTOCOL_ERROR},
      {"vendor-key", EFI_PROTOCOL_ERROR},
      // The target's receive limit sizes every data PDU: 0 would never end a Data-Out loop.
      {"mrdsl-0", EFI_PROTOCOL_ERROR},
      {"mrdsl-huge", EFI_PROTOCOL_ERROR},
      // Refused before anything is allocated for it.
      {"huge-segment", EFI_PROTOCOL_ERROR},
      {"statsn-low", EFI_NOT_READY},
      {"statsn-high", EFI_PROTOCOL_ERROR},
  };
  for (const auto &Each : Cases) {
    ScriptedTarget Target(Each.Scenario);
    ASSERT_NE(Target.Port(), 0) << Each.Scenario << ": the script does not listen";
    IScsiLoginMachine Machine;
    Machine.Aim(Target.Port(), "iqn.2026-12.org.kest:script", ISCSI_AUTH_TYPE_NONE);
    EXPECT_EQ(Machine.Login(), Each.Status) << Each.Scenario;
    if (Each.Status != EFI_SUCCESS) {
      continue;
    }
    EXPECT_EQ(Machine.Session.Tsih, 1) << Each.Scenario;
    EXPECT_EQ(Machine.Session.ErrorRecoveryLevel, 0) << Each.Scenario;
    EXPECT_TRUE(Machine.Session.InitialR2T) << Each.Scenario;
    EXPECT_EQ(Machine.Session.DefaultTime2Wait, std::strcmp(Each.Scenario, "t2w-0") == 0 ? 0u : 2u);
    auto *Conn = reinterpret_cast<ISCSI_CONNECTION_RECORD *>(
        reinterpret_cast<UINT8 *>(Machine.Session.Conns.ForwardLink) -
        offsetof(ISCSI_CONNECTION_RECORD, Link));
    EXPECT_EQ(Conn->MaxRecvDataSegmentLength, 8192u) << Each.Scenario;
  }
}

TEST(IScsiScripted, RedirectMovesTheAttempt) {
  for (auto [Scenario, Port] : {std::pair{"redirect", 3260}, std::pair{"redirect-port", 3261}}) {
    ScriptedTarget Target(Scenario);
    ASSERT_NE(Target.Port(), 0);
    IScsiLoginMachine Machine;
    Machine.Aim(Target.Port(), "iqn.2026-12.org.kest:script", ISCSI_AUTH_TYPE_NONE);
    EXPECT_EQ(Machine.Login(), EFI_MEDIA_CHANGED) << Scenario;
    EXPECT_TRUE(Machine.Attempt.RedirectFlag);
    EXPECT_EQ(std::memcmp(Machine.Attempt.TargetIp.v4.Addr, "\x0A\x00\x00\x05", 4), 0);
    EXPECT_EQ(+Machine.Attempt.TargetPort, Port) << Scenario;
    EXPECT_EQ(+Machine.Attempt.SavedTargetPort, Target.Port());
    EXPECT_EQ(std::memcmp(Machine.Attempt.SavedTargetIp.v4.Addr, "\x7F\x00\x00\x01", 4), 0);
  }
  // An address with a portal group tag is not usable: nothing is taken.
  ScriptedTarget Target("redirect-tagged");
  ASSERT_NE(Target.Port(), 0);
  IScsiLoginMachine Machine;
  Machine.Aim(Target.Port(), "iqn.2026-12.org.kest:script", ISCSI_AUTH_TYPE_NONE);
  EXPECT_EQ(Machine.Login(), EFI_NOT_FOUND);
  EXPECT_FALSE(Machine.Attempt.RedirectFlag);
  EXPECT_EQ(+Machine.Attempt.TargetPort, Target.Port());
}

// A redirection to a host name: the next login looks it up through the NIC's DNS (the host's
// resolver behind the user-mode gateway) and reaches tgt there.
TEST(IScsiScripted, RedirectToAHostNameIsLookedUp) {
  TgtTarget Tgt;
  ASSERT_TRUE(Tgt.Ready()) << "tgtd did not start (scripts/setup installs tgt)";
  ScriptedTarget Target("redirect-name-" + std::to_string(Tgt.Port()));
  ASSERT_NE(Target.Port(), 0);
  IScsiLoginMachine Machine;
  Machine.Aim(Target.Port(), TgtTarget::kTargetName, ISCSI_AUTH_TYPE_NONE);
  ASSERT_EQ(Machine.Login(), EFI_MEDIA_CHANGED);
  EXPECT_TRUE(Machine.Attempt.DnsMode);
  EXPECT_STREQ(Machine.Attempt.TargetUrl, "localhost");
  EXPECT_EQ(+Machine.Attempt.TargetPort, Tgt.Port());
  ASSERT_EQ(Machine.Login(), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(Machine.Attempt.TargetIp.v4.Addr, "\x7F\x00\x00\x01", 4), 0);
}

TEST(IScsiScripted, SenseLengthBoundedByWhatCame) {
  ScriptedTarget Target("sense-long");
  ASSERT_NE(Target.Port(), 0);
  IScsiLoginMachine Machine;
  Machine.Aim(Target.Port(), "iqn.2026-12.org.kest:script", ISCSI_AUTH_TYPE_NONE);
  ASSERT_EQ(Machine.Login(), EFI_SUCCESS);
  UINT8 Cdb[6] = {};
  UINT8 Sense[64];
  std::memset(Sense, 0xEE, sizeof(Sense));
  EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET Packet = {};
  Packet.Cdb = Cdb;
  Packet.CdbLength = sizeof(Cdb);
  Packet.SenseData = Sense;
  Packet.SenseDataLength = sizeof(Sense);
  UINT8 Lun[8] = {};
  ASSERT_EQ(IScsiExecuteCommand(&Machine.Session, Lun, &Packet), EFI_SUCCESS);
  EXPECT_EQ(Packet.TargetStatus, 2);
  // The response says 200 bytes of sense and brings 14.
  EXPECT_EQ(Packet.SenseDataLength, 14);
  EXPECT_EQ(Sense[2], 0x05);
  EXPECT_EQ(Sense[14], 0xEE);
}

}  // namespace
