// `kest shell --net user`: the build's Ipv4StackDriver is started on the NIC before the shell,
// with no other option, so the NIC's handle carries the IPv4 service binding and configuration
// protocol, and the driver is listed by name.
#include <gtest/gtest.h>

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

TEST(KestShellNetwork, WithoutANicTheStackIsNotStarted) {
  CommandRun Run = RunCommand("printf 'dh\\n' | " + std::string(KEST_PROGRAM) +
                              " shell -- -noversion -nomap 2>/dev/null");
  ASSERT_EQ(Run.ExitCode, 0) << Run.Output;
  EXPECT_EQ(Run.Output.find("Ipv4StackDriver"), std::string::npos) << Run.Output;
}

}  // namespace
