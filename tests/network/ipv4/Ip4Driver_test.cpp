// The driver binding: a second start refused, stop with children named destroying only those,
// stop of the whole service (reached through its managed network child, as the network below
// stops it) taking its protocols away, and a new start from the stored setting.
#include <gtest/gtest.h>

#include "network/ipv4/Ip4Driver.h"
#include "tests/network/ipv4/CableStack.h"

namespace kest::test {
namespace {

using Binding = CableStack;

TEST_F(Binding, StartStopAndStartAgain) {
  EXPECT_EQ(gIp4DriverBinding.Supported(&gIp4DriverBinding, Nic, nullptr), EFI_SUCCESS);
  EXPECT_EQ(gIp4DriverBinding.Start(&gIp4DriverBinding, Nic, nullptr), EFI_ALREADY_STARTED);

  auto *First = new Ip4Consumer(Machine, Nic);
  auto *Second = new Ip4Consumer(Machine, Nic);
  EFI_HANDLE Named = First->Child;
  ASSERT_EQ(Machine.Disconnect(Nic, Named), EFI_SUCCESS);
  VOID *Interface = nullptr;
  EXPECT_NE(Machine.Host.Handles.HandleProtocol(Named, &gEfiIp4ProtocolGuid, &Interface),
            EFI_SUCCESS);
  EXPECT_EQ(Machine.Host.Handles.HandleProtocol(Second->Child, &gEfiIp4ProtocolGuid, &Interface),
            EFI_SUCCESS);
  // The first child is gone already; its consumer only lets go of its event.
  First->Child = nullptr;
  EXPECT_EQ(Machine.ServiceBinding(Nic)->DestroyChild(Machine.ServiceBinding(Nic), Named),
            EFI_UNSUPPORTED);
  delete Second;
  delete First;

  // With no child left the whole service goes, and comes back with its stored address.
  ASSERT_EQ(Machine.Disconnect(Nic), EFI_SUCCESS);
  EXPECT_NE(
      Machine.Host.Handles.HandleProtocol(Nic, &gEfiIp4ServiceBindingProtocolGuid, &Interface),
      EFI_SUCCESS);
  EXPECT_NE(Machine.Host.Handles.HandleProtocol(Nic, &gEfiIp4Config2ProtocolGuid, &Interface),
            EFI_SUCCESS);
  ASSERT_EQ(Machine.Connect(Nic), EFI_SUCCESS);
  EXPECT_EQ(Machine.Address(Nic), "192.168.7.2");
  SendDatagram(Datagram(Header(kPeerIp, kOurIp, 1, 90), EchoRequest(90, 1, 8)));
  EXPECT_TRUE(AwaitEchoReply(90).has_value());
}

TEST_F(Binding, TheIdentificationSeedTakesOneGeneratorStep) {
  EFI_TIME Time = {};
  Time.Year = 2026;
  Time.Month = 12;
  Time.Day = 27;
  Time.Hour = 12;
  Time.Minute = 34;
  Time.Second = 56;
  Time.Nanosecond = 789;
  UINT32 Seed = ((2026u << 7) ^ 789u ^ (12u << 24 | 27u << 16 | 34u << 8 | 56u)) + 5u;
  EXPECT_EQ(Ip4IdentificationSeed(Time, 5), static_cast<UINT16>(Seed * 1103515245u + 12345u));
  // A step that gives 0xFFFFFFFF gives 0: its seed is (0xFFFFFFFF - 12345) / 1103515245 in
  // 32-bit arithmetic (the multiplier is odd, so it has an inverse; Newton's steps find it).
  UINT32 Inverse = 1103515245u;
  for (int Step = 0; Step < 5; Step++) {
    Inverse *= 2 - 1103515245u * Inverse;
  }
  UINT32 Seed0 = (0xFFFFFFFFu - 12345u) * Inverse;
  ASSERT_EQ(Seed0 * 1103515245u + 12345u, 0xFFFFFFFFu);
  EFI_TIME Zero = {};
  EXPECT_EQ(Ip4IdentificationSeed(Zero, Seed0), 0);
}

}  // namespace
}  // namespace kest::test
