// `kest shell --net user`: the build's Ipv4StackDriver is started on the NIC before the shell,
// with no other option, so the NIC's handle carries the IPv4 service binding and configuration
// protocol, and the driver is listed by name.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/system/CommandRun.h"

namespace {

using kest::test::CommandRun;
using kest::test::RunCommand;

TEST(KestShellNetwork, TheNicHasIpv4WithNoOtherOption) {
  CommandRun Run = RunCommand("printf 'dh\\ndrivers\\n' | " + std::string(KEST_PROGRAM) +
                              " shell --net user -- -noversion -nomap 2>/dev/null");
  ASSERT_EQ(Run.ExitCode, 0) << Run.Output;
  size_t Nic = Run.Output.find("/MAC(525400123456,0x1)) SimpleNetwork");
  ASSERT_NE(Nic, std::string::npos) << Run.Output;
  std::string Line = Run.Output.substr(Nic, Run.Output.find('\n', Nic) - Nic);
  EXPECT_NE(Line.find(" IPv4ServiceBinding IPv4Config2"), std::string::npos) << Line;
  EXPECT_NE(Run.Output.find("IP4 Network Service Driver"), std::string::npos) << Run.Output;
  EXPECT_NE(Run.Output.find("LoadedImage(Ipv4StackDriver.so)"), std::string::npos) << Run.Output;
}

// The stack's driver starts with every other driver of the build, and finds nothing to bind.
TEST(KestShellNetwork, WithoutANicTheStackBindsToNothing) {
  CommandRun Run = RunCommand("printf 'dh\\n' | " + std::string(KEST_PROGRAM) +
                              " shell -- -noversion -nomap 2>/dev/null");
  ASSERT_EQ(Run.ExitCode, 0) << Run.Output;
  EXPECT_NE(Run.Output.find("LoadedImage(Ipv4StackDriver.so)"), std::string::npos) << Run.Output;
  EXPECT_EQ(Run.Output.find("IPv4ServiceBinding"), std::string::npos) << Run.Output;
}

// The static setting ifconfig makes is the driver's stored variable: a second run over the same
// variable file starts with it.
TEST(KestShellNetwork, TheStoredSettingSurvivesAStartOfKest) {
  std::filesystem::path Variables =
      std::filesystem::temp_directory_path() / ("kest-ipv4-variables-" + std::to_string(getpid()));
  std::filesystem::remove(Variables);
  std::string Kest = std::string(KEST_PROGRAM) + " shell --net user --variables '" +
                     Variables.string() + "' -- -noversion -nomap 2>/dev/null";
  CommandRun First =
      RunCommand("printf 'ifconfig -s eth0 static 10.0.2.20 255.255.255.0 10.0.2.2\n' | " + Kest);
  ASSERT_EQ(First.ExitCode, 0) << First.Output;
  CommandRun Second = RunCommand("printf 'ifconfig -l eth0\n' | " + Kest);
  ASSERT_EQ(Second.ExitCode, 0) << Second.Output;
  EXPECT_NE(Second.Output.find("10.0.2.20"), std::string::npos) << Second.Output;
  std::filesystem::remove(Variables);
}

}  // namespace
