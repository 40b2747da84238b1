// `kest shell --net user` with an attempt stored in the variable file: IscsiInitiatorDriver logs
// in to tgt on loopback when kest connects it, the host's SCSI disk driver makes the LUN a block
// device, and the FAT volume on it is mapped, typed and copied to through the shell; the copy
// lands in tgt's backing file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/dxe/Platform.h"
#include "network/iscsi/IScsiAttempt.h"
#include "network/iscsi/IScsiMisc.h"
#include "tests/network/iscsi/StoredAttempt.h"
#include "tests/network/iscsi/TgtTarget.h"
#include "tests/system/CommandRun.h"

namespace {

using kest::test::CommandRun;
using kest::test::RunCommand;
using kest::test::StoreFirstAttempt;
using kest::test::TgtTarget;

constexpr const char *kUser = "kest-initiator";
constexpr const char *kSecret = "initiator-pw12";

class KestIScsi : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Target.Ready()) << "tgtd did not start (scripts/setup installs tgt)";
    std::string Disk = Target.Disk().string();
    ASSERT_EQ(std::system(("mkfs.vfat -n KESTLUN '" + Disk + "' >/dev/null").c_str()), 0);
    std::filesystem::path Hello = Scratch("hello.txt");
    std::ofstream(Hello) << "hello over iSCSI\n";
    ASSERT_EQ(std::system(("mcopy -i '" + Disk + "' '" + Hello.string() + "' ::HELLO.TXT").c_str()),
              0);
    std::filesystem::remove(Hello);
  }
  void TearDown() override { std::filesystem::remove(Variables); }

  static std::filesystem::path Scratch(const std::string &Name) {
    return std::filesystem::temp_directory_path() /
           ("kest-iscsi-" + std::to_string(getpid()) + "-" + Name);
  }

  // The variables a configured attempt 1 leaves in the store.
  void StoreAttempt(UINT8 AuthType) {
    StoreFirstAttempt(Variables, IP_MODE_IP4, [&](ISCSI_ATTEMPT_RECORD *Attempt) {
      Attempt->TargetIp.v4 = {{127, 0, 0, 1}};
      Attempt->TargetPort = Target.Port();
      std::strcpy(Attempt->TargetName, TgtTarget::kTargetName);
      EXPECT_EQ(IScsiStringToLun("1", Attempt->BootLun), EFI_SUCCESS);
      Attempt->AuthenticationType = AuthType;
      std::strcpy(Attempt->AuthConfig.CHAPName, kUser);
      std::strcpy(Attempt->AuthConfig.CHAPSecret, kSecret);
    });
  }

  CommandRun Shell(const std::string &Lines) {
    return RunCommand("printf '" + Lines + "' | " + std::string(KEST_PROGRAM) +
                      " shell --net user --variables '" + Variables.string() +
                      "' -- -noversion -nomap 2>&1");
  }

  TgtTarget Target;
  std::filesystem::path Variables = Scratch("variables");
};

TEST_F(KestIScsi, TheLunIsAFileSystemOfTheShell) {
  ASSERT_TRUE(Target.RequireChap(kUser, kSecret));
  StoreAttempt(ISCSI_AUTH_TYPE_CHAP);
  CommandRun Run = Shell(
      "map -r\\ntype fs1:\\\\hello.txt\\ncp fs1:\\\\hello.txt fs1:\\\\copy.txt\\n"
      "ls fs1:\\\\\\n");
  ASSERT_EQ(Run.ExitCode, 0) << Run.Output;
  // The mapping's path runs through the NIC, the TCP connection and the iSCSI node, named with
  // its target, portal group 1, LUN 1 and one-way CHAP.
  size_t Map = Run.Output.find("FS1:");
  ASSERT_NE(Map, std::string::npos) << Run.Output;
  EXPECT_NE(
      Run.Output.find("/MAC(525400123456,0x1)/IPv4(127.0.0.1:" + std::to_string(Target.Port()) +
                          ")/iSCSI(" + TgtTarget::kTargetName +
                          ",0x1,0x0001000000000000,None,None,CHAP_UNI,TCP)",
                      Map),
      std::string::npos)
      << Run.Output;
  EXPECT_NE(Run.Output.find("hello over iSCSI"), std::string::npos) << Run.Output;
  EXPECT_NE(Run.Output.find("copy.txt"), std::string::npos) << Run.Output;
  // The copy is in tgt's backing file, as mtools reads it.
  CommandRun Copy = RunCommand("mtype -i '" + Target.Disk().string() + "' ::COPY.TXT");
  EXPECT_EQ(Copy.Output, "hello over iSCSI\n");
}

TEST_F(KestIScsi, AWrongSecretLeavesNoVolume) {
  ASSERT_TRUE(Target.RequireChap(kUser, "another-secret9"));
  StoreAttempt(ISCSI_AUTH_TYPE_CHAP);
  CommandRun Run = Shell("map -r\\n");
  ASSERT_EQ(Run.ExitCode, 0) << Run.Output;
  EXPECT_EQ(Run.Output.find("FS1:"), std::string::npos) << Run.Output;
  // The secret is nowhere in what kest writes.
  EXPECT_EQ(Run.Output.find(kSecret), std::string::npos) << Run.Output;
}

}  // namespace
