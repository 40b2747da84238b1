// The configuration 2 protocol over a live service: the parameter rules of its members, what
// each item does to the default interface and routes, the refusals that must leave the old
// setting in place, and the DHCP policy leasing the address of --net user's gateway.
#include <gtest/gtest.h>

#include "network/ipv4/Ip4Records.h"
#include "tests/network/ipv4/CableStack.h"

namespace kest::test {
namespace {

using Config2 = CableStack;

// The tests drive one live service through its configuration protocol and judge it from outside:
// what GetData gives back, which routes the interface lists, and whether frames on the cable are
// answered. RouteTexts first asks with size 0 to learn the length, then reads the record and turns
// each route into a string that outlives the buffer. Its size check expects 12 bytes for each
// route after a 128-byte structure, so two routes make 152. Steps within a test share the service,
// so a setting accepted early is still in force for the later lines.
std::vector<std::string> RouteTexts(Ip4Machine &Machine, EFI_HANDLE Nic) {
  EFI_IP4_CONFIG2_PROTOCOL *Config = Machine.Config2(Nic);
  UINTN Size = 0;
  EXPECT_EQ(Config->GetData(Config, Ip4Config2DataTypeInterfaceInfo, &Size, nullptr),
            EFI_BUFFER_TOO_SMALL);
  std::vector<uint8_t> Info(Size);
  EXPECT_EQ(Config->GetData(Config, Ip4Config2DataTypeInterfaceInfo, &Size, Info.data()),
            EFI_SUCCESS);
  auto *IfInfo = reinterpret_cast<EFI_IP4_CONFIG2_INTERFACE_INFO *>(Info.data());
  EXPECT_EQ(Size, 128 + 12 * IfInfo->RouteTableSize);
  std::vector<std::string> Routes;
  for (UINT32 Index = 0; Index < IfInfo->RouteTableSize; Index++) {
    const EFI_IP4_ROUTE_TABLE &Route = IfInfo->RouteTable[Index];
    Routes.push_back(IpText(Route.SubnetAddress.Addr) + "/" + IpText(Route.SubnetMask.Addr) +
                     " via " + IpText(Route.GatewayAddress.Addr));
  }
  return Routes;
}

// The order matters: the table needs the static policy, and the switch to DHCP comes last because
// it locks the address and the gateway against writing.
TEST_F(Config2, TheMembersCheckTheirParameters) {
  EFI_IP4_CONFIG2_PROTOCOL *Config = Machine.Config2(Nic);
  UINT32 Policy = Ip4Config2PolicyStatic;
  // Static is 0 and DHCP is 1, so 2 is the first value that names no policy.
  UINT32 BadPolicy = 2;
  EFI_IP4_CONFIG2_MANUAL_ADDRESS Multicast = {ParseIp("224.1.1.1"), ParseIp("255.255.255.0")};
  EFI_IP4_CONFIG2_MANUAL_ADDRESS Broadcast = {ParseIp("192.168.7.255"), ParseIp("255.255.255.0")};
  EFI_IP4_CONFIG2_MANUAL_ADDRESS Gap = {ParseIp("192.168.7.9"), ParseIp("255.0.255.0")};
  EFI_IPv4_ADDRESS Twice[] = {ParseIp("192.168.7.1"), ParseIp("192.168.7.1")};
  EFI_IPv4_ADDRESS OffNet[] = {ParseIp("10.1.1.1")};
  EFI_IPv4_ADDRESS Zero[] = {ParseIp("0.0.0.0")};
  EFI_IPv4_ADDRESS AllOnes[] = {ParseIp("255.255.255.255")};
  // Serves as input for the rows refused by type or size, and further down as the output buffer of
  // GetData.
  UINT8 Any[16] = {};
  // Size and Data must be given together: a row with just one of them expects
  // EFI_INVALID_PARAMETER. Size 0 with a null pointer is a different request, which clears the
  // item, and is used in the manual address test.
  struct Case {
    const char *Name;
    EFI_IP4_CONFIG2_DATA_TYPE Type;
    UINTN Size;
    VOID *Data;
    EFI_STATUS Expected;
  } Cases[] = {
      {"a type past the last", Ip4Config2DataTypeMaximum, 4, &Policy, EFI_UNSUPPORTED},
      {"data without a size", Ip4Config2DataTypePolicy, 0, &Policy, EFI_INVALID_PARAMETER},
      {"a size without data", Ip4Config2DataTypePolicy, 4, nullptr, EFI_INVALID_PARAMETER},
      {"the interface information", Ip4Config2DataTypeInterfaceInfo, 16, Any, EFI_WRITE_PROTECTED},
      {"a policy of 3 bytes", Ip4Config2DataTypePolicy, 3, &Policy, EFI_BAD_BUFFER_SIZE},
      {"an unknown policy", Ip4Config2DataTypePolicy, 4, &BadPolicy, EFI_INVALID_PARAMETER},
      {"the same static policy", Ip4Config2DataTypePolicy, 4, &Policy, EFI_SUCCESS},
      {"an address of 7 bytes", Ip4Config2DataTypeManualAddress, 7, Any, EFI_BAD_BUFFER_SIZE},
      {"a multicast address", Ip4Config2DataTypeManualAddress, 8, &Multicast,
       EFI_INVALID_PARAMETER},
      {"the subnet's broadcast", Ip4Config2DataTypeManualAddress, 8, &Broadcast,
       EFI_INVALID_PARAMETER},
      {"a mask with a gap", Ip4Config2DataTypeManualAddress, 8, &Gap, EFI_INVALID_PARAMETER},
      {"a gateway of 3 bytes", Ip4Config2DataTypeGateway, 3, Any, EFI_BAD_BUFFER_SIZE},
      {"one gateway twice", Ip4Config2DataTypeGateway, 8, Twice, EFI_INVALID_PARAMETER},
      {"a DNS server 0.0.0.0", Ip4Config2DataTypeDnsServer, 4, Zero, EFI_INVALID_PARAMETER},
      {"a DNS server 255.255.255.255", Ip4Config2DataTypeDnsServer, 4, AllOnes,
       EFI_INVALID_PARAMETER},
      {"a DNS list of 5 bytes", Ip4Config2DataTypeDnsServer, 5, Any, EFI_BAD_BUFFER_SIZE},
      {"a gateway off the subnet", Ip4Config2DataTypeGateway, 4, OffNet, EFI_SUCCESS},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the trace names
    // the row that failed.
    EXPECT_EQ(Config->SetData(Config, C.Type, C.Size, C.Data), C.Expected);
  }
  UINTN Size = 4;
  // Reading a type past the last gives EFI_NOT_FOUND, where writing it gave EFI_UNSUPPORTED.
  EXPECT_EQ(Config->GetData(Config, Ip4Config2DataTypeMaximum, &Size, Any), EFI_NOT_FOUND);
  // No DNS server is held at this point, which also shows that none of the refused DNS rows above
  // left data behind.
  EXPECT_EQ(Config->GetData(Config, Ip4Config2DataTypeDnsServer, &Size, Any), EFI_NOT_FOUND);
  EXPECT_EQ(Config->GetData(Config, Ip4Config2DataTypePolicy, nullptr, Any), EFI_INVALID_PARAMETER);
  // Two bytes are offered for a four-byte policy; the call must fail and write the needed 4 into
  // Size.
  Size = 2;
  EXPECT_EQ(Config->GetData(Config, Ip4Config2DataTypePolicy, &Size, Any), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 4u);
  EFI_EVENT Event = nullptr;
  // An event of type 0 has no notify function, so the test can poll it with CheckEvent.
  ASSERT_EQ(Machine.Host.Events.CreateEvent(0, 0, nullptr, nullptr, nullptr, &Event), EFI_SUCCESS);
  EXPECT_EQ(Config->RegisterDataNotify(Config, Ip4Config2DataTypeMaximum, Event), EFI_UNSUPPORTED);
  EXPECT_EQ(Config->RegisterDataNotify(Config, Ip4Config2DataTypeGateway, Event), EFI_SUCCESS);
  // The same event can be registered for one data type only once.
  EXPECT_EQ(Config->RegisterDataNotify(Config, Ip4Config2DataTypeGateway, Event),
            EFI_ACCESS_DENIED);
  EFI_IPv4_ADDRESS Router = ParseIp("192.168.7.1");
  // A gateway write that succeeds must signal the event registered above, and CheckEvent returns
  // EFI_SUCCESS only for a signalled event.
  ASSERT_EQ(Config->SetData(Config, Ip4Config2DataTypeGateway, sizeof(Router), &Router),
            EFI_SUCCESS);
  EXPECT_EQ(Machine.Host.Events.CheckEvent(Event), EFI_SUCCESS) << "the notify was not signalled";
  EXPECT_EQ(Config->UnregisterDataNotify(Config, Ip4Config2DataTypeMaximum, Event), EFI_NOT_FOUND);
  EXPECT_EQ(Config->UnregisterDataNotify(Config, Ip4Config2DataTypeGateway, Event), EFI_SUCCESS);
  // The registration went with the call before, so a second removal finds nothing. Both removals
  // come before the event is closed, leaving the service no registration for a dead event.
  EXPECT_EQ(Config->UnregisterDataNotify(Config, Ip4Config2DataTypeGateway, Event), EFI_NOT_FOUND);
  (void)Machine.Host.Events.CloseEvent(Event);

  UINT32 Dhcp = Ip4Config2PolicyDhcp;
  ASSERT_EQ(Config->SetData(Config, Ip4Config2DataTypePolicy, 4, &Dhcp), EFI_SUCCESS);
  // This address and the router are valid under the static policy, so the policy alone accounts
  // for the two refusals.
  EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual = {ParseIp("192.168.7.2"), ParseIp("255.255.255.0")};
  EXPECT_EQ(Config->SetData(Config, Ip4Config2DataTypeManualAddress, 8, &Manual),
            EFI_WRITE_PROTECTED);
  EXPECT_EQ(Config->SetData(Config, Ip4Config2DataTypeGateway, 4, &Router), EFI_WRITE_PROTECTED);
}

TEST_F(Config2, ARefusedGatewayListKeepsTheRoutesThatWereThere) {
  EXPECT_EQ(RouteTexts(Machine, Nic),
            (std::vector<std::string>{"192.168.7.0/255.255.255.0 via 0.0.0.0",
                                      "0.0.0.0/0.0.0.0 via 192.168.7.1"}));
  EFI_IP4_CONFIG2_PROTOCOL *Config = Machine.Config2(Nic);
  EFI_IPv4_ADDRESS Twice[] = {ParseIp("192.168.7.3"), ParseIp("192.168.7.3")};
  EXPECT_EQ(Config->SetData(Config, Ip4Config2DataTypeGateway, sizeof(Twice), Twice),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(RouteTexts(Machine, Nic),
            (std::vector<std::string>{"192.168.7.0/255.255.255.0 via 0.0.0.0",
                                      "0.0.0.0/0.0.0.0 via 192.168.7.1"}));
  // There is room for two addresses, so a list wrongly stored from Twice would show up as Size 8
  // instead of 4.
  EFI_IPv4_ADDRESS Held[2] = {};
  UINTN Size = sizeof(Held);
  ASSERT_EQ(Config->GetData(Config, Ip4Config2DataTypeGateway, &Size, Held), EFI_SUCCESS);
  EXPECT_EQ(Size, 4u);
  EXPECT_EQ(IpText(Held[0].Addr), "192.168.7.1");
  // And an off-subnet host is still reached through the gateway.
  Ip4Consumer Ping(Machine, Nic);
  EFI_IP4_CONFIG_DATA Setting = Ip4Consumer::DefaultConfig(1);
  ASSERT_EQ(Ping.Configure(&Setting), EFI_SUCCESS);
  AnswerEcho = false;
  EXPECT_EQ(Ping.Send("8.8.8.8", EchoRequest(1, 1, 8)), EFI_SUCCESS);
  ASSERT_FALSE(Sent.empty());
  EXPECT_TRUE(std::equal(kPeerMac.begin(), kPeerMac.end(), Sent.back().begin()));
}

TEST_F(Config2, AManualAddressMovesTheInterfaceAndItsRoute) {
  EXPECT_EQ(Machine.Address(Nic), "192.168.7.2");
  Machine.SetStatic(Nic, "192.168.7.20", "255.255.255.128");
  EXPECT_EQ(Machine.Address(Nic), "192.168.7.20");
  EXPECT_EQ(RouteTexts(Machine, Nic),
            (std::vector<std::string>{"192.168.7.0/255.255.255.128 via 0.0.0.0"}));
  SendDatagram(Datagram(Header(kPeerIp, {192, 168, 7, 20}, 1, 50), EchoRequest(50, 1, 8)));
  EXPECT_TRUE(AwaitEchoReply(50).has_value());
  // Clearing it leaves the interface with no address.
  EFI_IP4_CONFIG2_PROTOCOL *Config = Machine.Config2(Nic);
  // Size 0 with null data removes the stored address and is not treated as a parameter error.
  ASSERT_EQ(Config->SetData(Config, Ip4Config2DataTypeManualAddress, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Machine.Address(Nic), "0.0.0.0");
  // An all-zero address with an all-zero mask is accepted, unlike the malformed pairs in the
  // parameter test.
  EFI_IP4_CONFIG2_MANUAL_ADDRESS Unset = {ParseIp("0.0.0.0"), ParseIp("0.0.0.0")};
  EXPECT_EQ(Config->SetData(Config, Ip4Config2DataTypeManualAddress, 8, &Unset), EFI_SUCCESS);
}

TEST_F(Config2, APolicyChangeThatCannotRebuildKeepsTheInterface) {
  EFI_IP4_CONFIG2_PROTOCOL *Config = Machine.Config2(Nic);
  // Two rounds with limits 0 and 1 make the policy change fail at different points, and both must
  // leave the static setting usable.
  for (long Allowed = 0; Allowed < 2; Allowed++) {
    SCOPED_TRACE(Allowed);
    UINT32 Dhcp = Ip4Config2PolicyDhcp;
    {
      // The inner scope ends the fault before the reads and the new address below, which must work
      // normally.
      PoolFault Limit(Machine.Host, Allowed, false);
      EXPECT_EQ(Config->SetData(Config, Ip4Config2DataTypePolicy, 4, &Dhcp), EFI_OUT_OF_RESOURCES);
    }
    // 9 is no policy, so a GetData that reported success without writing would fail the
    // comparison.
    UINT32 Policy = 9;
    UINTN Size = sizeof(Policy);
    ASSERT_EQ(Config->GetData(Config, Ip4Config2DataTypePolicy, &Size, &Policy), EFI_SUCCESS);
    EXPECT_EQ(Policy, Ip4Config2PolicyStatic);
    // The service still has its interface: an address can be set and pings are answered.
    Machine.SetStatic(Nic, "192.168.7.2", "255.255.255.0");
    // The rounds use identifiers 60 and 61, so a late reply from the first cannot pass for one
    // from the second.
    uint16_t Id = static_cast<uint16_t>(60 + Allowed);
    SendDatagram(Datagram(Header(kPeerIp, kOurIp, 1, Id), EchoRequest(Id, 1, 8)));
    EXPECT_TRUE(AwaitEchoReply(Id).has_value());
  }
}

// This test builds its own machine with a "user" NIC instead of using the cable fixture.
TEST(Config2Dhcp, TheDhcpPolicyLeasesTheUserGatewaysAddress) {
  Ip4Machine Machine;
  EFI_HANDLE Nic = Machine.AddNic("user");
  EFI_IP4_CONFIG2_PROTOCOL *Config = Machine.Config2(Nic);
  UINT32 Dhcp = Ip4Config2PolicyDhcp;
  ASSERT_EQ(Config->SetData(Config, Ip4Config2DataTypePolicy, 4, &Dhcp), EFI_SUCCESS);
  // SetData only starts the change; the lease needs an exchange of packets, so the machine is run
  // until the address appears. On failure the message shows the address it had instead.
  EXPECT_TRUE(Machine.RunUntil([&] { return Machine.Address(Nic) == "10.0.2.15"; }))
      << Machine.Address(Nic);
  // The lease's router is the default route; the gateway answers our ping through it.
  Ip4Consumer Ping(Machine, Nic);
  EFI_IP4_CONFIG_DATA Setting = Ip4Consumer::DefaultConfig(1);
  ASSERT_EQ(Ping.Configure(&Setting), EFI_SUCCESS);
  ASSERT_EQ(Ping.Send("10.0.2.2", EchoRequest(3, 1, 40)), EFI_SUCCESS);
  std::optional<Ip4Consumer::Datagram> Reply = Ping.Receive();
  ASSERT_TRUE(Reply.has_value());
  // The first ICMP byte is the type: 0 is an echo reply, while the request carried 8.
  EXPECT_EQ(Reply->Payload[0], 0);
}

}  // namespace
}  // namespace kest::test
