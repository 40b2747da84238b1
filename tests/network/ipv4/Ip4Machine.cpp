// The test platform of Ipv4StackDriver.
#include "tests/network/ipv4/Ip4Machine.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "network/ipv4/Ip4Driver.h"
#include "network/ipv4/Ip4Records.h"

namespace kest::test {

namespace {

// An interface installed under this GUID gives the driver's image a handle of its own: Image
// starts out null, and installing on a null handle creates a new one.
constexpr EFI_GUID kImageMarkGuid = {
    0x1B2C3D4E, 0x5F60, 0x4172, {0x83, 0x94, 0xA5, 0xB6, 0xC7, 0xD8, 0xE9, 0x0A}};
int gImageMark;

// An event of type EVT_NOTIFY_SIGNAL can't be created without a notify function. This one has
// nothing to do, since Receive watches the token's status and not the event.
VOID EFIAPI NoNotify(EFI_EVENT, VOID *) {}

// Requests still to be granted: a positive count runs down, 0 refuses and a negative value sets no
// limit. It is a global because the boot services entry is a plain function pointer with no
// context to carry it.
long gPoolLeft = -1;
bool gPoolOnce = false;
EFI_ALLOCATE_POOL gPlatformPool = nullptr;

// With 2 allowed and Once set, two requests pass (2, 1, 0), the third is refused and sets the
// count to -1, and the fourth passes again. Without Once the count stays at 0 and the refusals go
// on.
[[nodiscard]] EFI_STATUS EFIAPI FaultyPool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  if (gPoolLeft == 0) {
    gPoolLeft = gPoolOnce ? -1 : 0;
    return EFI_OUT_OF_RESOURCES;
  }
  if (gPoolLeft > 0) {
    gPoolLeft--;
  }
  return gPlatformPool(Type, Size, Buffer);
}

}  // namespace

// The count and the platform's function are in place before the table points at FaultyPool, which
// needs both. Only one PoolFault may live at a time: a second would save FaultyPool as the
// platform's function, and it would then call itself.
PoolFault::PoolFault(dxe::Platform &Host, long Allowed, bool Once)
    : Table_(Host.BootServices()), Saved_(Table_->AllocatePool) {
  gPoolLeft = Allowed;
  gPoolOnce = Once;
  gPlatformPool = Saved_;
  Table_->AllocatePool = FaultyPool;
}

PoolFault::~PoolFault() { Table_->AllocatePool = Saved_; }

// The bytes come out in network order. Text that isn't an address fails the test but doesn't end
// it.
EFI_IPv4_ADDRESS ParseIp(const char *Text) {
  EFI_IPv4_ADDRESS Address = {};
  EXPECT_EQ(inet_pton(AF_INET, Text, Address.Addr), 1) << Text;
  return Address;
}

std::string IpText(const uint8_t *Address) {
  char Text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, Address, Text, sizeof(Text));
  return Text;
}

// The driver's entry point runs last, once the platform is open, the text and HII services are
// installed and Image is a real handle. Failures are recorded with EXPECT because ASSERT can't
// return from a constructor.
Ip4Machine::Ip4Machine(const dxe::PlatformOptions &Options)
    : Host(Options), Start_(std::chrono::steady_clock::now()) {
  std::string Error;
  EXPECT_TRUE(Host.Open(&Error)) << Error;
  EFI_HANDLE TextHandle = nullptr;
  EXPECT_EQ(Text.Install(Host, &TextHandle), EFI_SUCCESS);
  EXPECT_EQ(hii::InstallHii(Host, Hii, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Host.Handles.InstallProtocolInterface(&Image, &kImageMarkGuid, EFI_NATIVE_INTERFACE,
                                                  &gImageMark),
            EFI_SUCCESS);
  EXPECT_EQ(Ip4DriverEntryPoint(Image, Host.SystemTable()), EFI_SUCCESS);
}

Ip4Machine::~Ip4Machine() = default;

EFI_HANDLE Ip4Machine::AddNic(net::FrameLink &Link) {
  std::string Error;
  EFI_HANDLE Nic = Network.AddNic(Link, &Error);
  EXPECT_NE(Nic, nullptr) << Error;
  EXPECT_EQ(Connect(Nic), EFI_SUCCESS);
  return Nic;
}

EFI_HANDLE Ip4Machine::AddNic(const std::string &Spec) {
  std::string Error;
  EFI_HANDLE Nic = Network.AddNic(Spec, &Error);
  EXPECT_NE(Nic, nullptr) << Error;
  EXPECT_EQ(Connect(Nic), EFI_SUCCESS);
  return Nic;
}

[[nodiscard]] EFI_STATUS Ip4Machine::Connect(EFI_HANDLE Nic) {
  // The list of driver images ends with a null handle. FALSE keeps the connection to this
  // controller without going on to its children.
  EFI_HANDLE Drivers[] = {Image, nullptr};
  return Host.Handles.ConnectController(Nic, Drivers, nullptr, FALSE);
}

[[nodiscard]] EFI_STATUS Ip4Machine::Disconnect(EFI_HANDLE Nic, EFI_HANDLE Child) {
  // The service is stopped through its managed network child, the handle it opens BY_DRIVER,
  // as the managed network's own stop would reach it.
  IP4_NIC_SERVICE *IpSb = IP4_SERVICE_FROM_PROTOCOL(ServiceBinding(Nic));
  return Host.Handles.DisconnectController(IpSb->MnpChildHandle, Image, Child);
}

EFI_IP4_CONFIG2_PROTOCOL *Ip4Machine::Config2(EFI_HANDLE Nic) {
  VOID *Interface = nullptr;
  EXPECT_EQ(Host.Handles.HandleProtocol(Nic, &gEfiIp4Config2ProtocolGuid, &Interface), EFI_SUCCESS);
  return static_cast<EFI_IP4_CONFIG2_PROTOCOL *>(Interface);
}

EFI_SERVICE_BINDING_PROTOCOL *Ip4Machine::ServiceBinding(EFI_HANDLE Nic) {
  VOID *Interface = nullptr;
  EXPECT_EQ(Host.Handles.HandleProtocol(Nic, &gEfiIp4ServiceBindingProtocolGuid, &Interface),
            EFI_SUCCESS);
  return static_cast<EFI_SERVICE_BINDING_PROTOCOL *>(Interface);
}

// The policy has to be static before the address is set, because a manual address isn't accepted
// under DHCP. A failed ASSERT leaves this function only, so the calling test goes on.
void Ip4Machine::SetStatic(EFI_HANDLE Nic, const char *Address, const char *Mask,
                           const char *Gateway) {
  EFI_IP4_CONFIG2_PROTOCOL *Config = Config2(Nic);
  EFI_IP4_CONFIG2_POLICY Policy = Ip4Config2PolicyStatic;
  ASSERT_EQ(Config->SetData(Config, Ip4Config2DataTypePolicy, sizeof(Policy), &Policy),
            EFI_SUCCESS);
  EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual = {ParseIp(Address), ParseIp(Mask)};
  ASSERT_EQ(Config->SetData(Config, Ip4Config2DataTypeManualAddress, sizeof(Manual), &Manual),
            EFI_SUCCESS);
  if (Gateway != nullptr) {
    EFI_IPv4_ADDRESS Router = ParseIp(Gateway);
    ASSERT_EQ(Config->SetData(Config, Ip4Config2DataTypeGateway, sizeof(Router), &Router),
              EFI_SUCCESS);
  }
}

std::string Ip4Machine::Address(EFI_HANDLE Nic) {
  EFI_IP4_CONFIG2_PROTOCOL *Config = Config2(Nic);
  // The first call, with size 0, is meant to fail with EFI_BUFFER_TOO_SMALL and report the size
  // needed; the second fills a buffer of that size. Anything else gives "?", which no address can
  // look like.
  UINTN Size = 0;
  if (Config->GetData(Config, Ip4Config2DataTypeInterfaceInfo, &Size, nullptr) !=
      EFI_BUFFER_TOO_SMALL) {
    return "?";
  }
  std::vector<uint8_t> Info(Size);
  if (EFI_ERROR(Config->GetData(Config, Ip4Config2DataTypeInterfaceInfo, &Size, Info.data()))) {
    return "?";
  }
  auto *IfInfo = reinterpret_cast<EFI_IP4_CONFIG2_INTERFACE_INFO *>(Info.data());
  return IpText(IfInfo->StationAddress.Addr);
}

void Ip4Machine::Step() {
  constexpr uint64_t kStep = dxe::EventServices::kTickPeriod;
  if (!FollowRealTime) {
    Host.Events.Advance(kStep);
    return;
  }
  // The virtual clock keeps up with the real one; when it is ahead, the real one is waited for
  // a moment (the peer is a real program).
  auto Elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::steady_clock::now() - Start_)
                     .count() /
                 100;
  if (static_cast<uint64_t>(Elapsed) <= Host.Time.Now()) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    return;
  }
  // The clock is behind here, so the difference is above zero. A step covers one tick at most: a
  // lag of 25 ms is made up in steps of 10, 10 and 5 ms, and events in between are not jumped over
  // at once.
  Host.Events.Advance(std::min<uint64_t>(static_cast<uint64_t>(Elapsed) - Host.Time.Now(), kStep));
}

// Done is asked before the limit is looked at, so a condition that already holds returns true
// without a step, even with a limit of zero.
bool Ip4Machine::RunUntil(const std::function<bool()> &Done, std::chrono::milliseconds Limit) {
  if (FollowRealTime) {
    auto End = std::chrono::steady_clock::now() + Limit;
    while (!Done()) {
      if (std::chrono::steady_clock::now() > End) {
        return false;
      }
      Step();
    }
    return true;
  }
  // One millisecond is 10,000 units of 100 ns, so the default limit of 5 seconds adds 50,000,000.
  // The limit is virtual time here, however long the real run takes.
  uint64_t End = Host.Time.Now() + static_cast<uint64_t>(Limit.count()) * 10000;
  while (!Done()) {
    if (Host.Time.Now() > End) {
      return false;
    }
    Step();
  }
  return true;
}

// ---- The consumer ----

Ip4Consumer::Ip4Consumer(Ip4Machine &Machine, EFI_HANDLE Nic) : Machine_(Machine), Nic_(Nic) {
  // Child is still null at this point, so the service binding creates a new handle for it.
  EFI_SERVICE_BINDING_PROTOCOL *Binding = Machine.ServiceBinding(Nic);
  EXPECT_EQ(Binding->CreateChild(Binding, &Child), EFI_SUCCESS);
  VOID *Interface = nullptr;
  EXPECT_EQ(Machine.Host.Handles.HandleProtocol(Child, &gEfiIp4ProtocolGuid, &Interface),
            EFI_SUCCESS);
  Ip4 = static_cast<EFI_IP4_PROTOCOL *>(Interface);
  EXPECT_EQ(Machine.Host.Events.CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NoNotify, nullptr,
                                            nullptr, &RxToken_.Event),
            EFI_SUCCESS);
}

Ip4Consumer::~Ip4Consumer() {
  // The token is part of this object, so a receive still posted is cancelled before its event is
  // closed and the memory goes away. A test that destroys the child itself must set Child to null
  // and have no receive posted, as Cancel goes through the child's protocol.
  if (RxPosted_) {
    (void)Ip4->Cancel(Ip4, &RxToken_);
  }
  (void)Machine_.Host.Events.CloseEvent(RxToken_.Event);
  // A child the test destroyed itself leaves nothing to destroy here.
  if (Child != nullptr) {
    EFI_SERVICE_BINDING_PROTOCOL *Binding = Machine_.ServiceBinding(Nic_);
    EXPECT_EQ(Binding->DestroyChild(Binding, Child), EFI_SUCCESS);
  }
}

EFI_IP4_CONFIG_DATA Ip4Consumer::DefaultConfig(UINT8 Protocol) {
  EFI_IP4_CONFIG_DATA Config = {};
  Config.DefaultProtocol = Protocol;
  Config.AcceptIcmpErrors = TRUE;
  Config.UseDefaultAddress = TRUE;
  Config.TimeToLive = 64;
  return Config;
}

// Config may be null, which in this protocol resets the child. The cast is needed because the
// protocol's Configure takes a pointer to non-const data.
[[nodiscard]] EFI_STATUS Ip4Consumer::Configure(const EFI_IP4_CONFIG_DATA *Config) {
  return Ip4->Configure(Ip4, const_cast<EFI_IP4_CONFIG_DATA *>(Config));
}

[[nodiscard]] EFI_STATUS Ip4Consumer::Send(const char *Destination, const Bytes &Payload,
                                           EFI_IP4_OVERRIDE_DATA *Override, const Bytes &Options) {
  // Large payloads go in two fragments of the consumer's own, as a real consumer may hand them.
  size_t Half = Payload.size() > 1 ? Payload.size() / 2 : Payload.size();
  size_t Count = Payload.size() > 1 ? 2 : 1;
  // The transmit structure already has room for one fragment entry, so one more is added for the
  // second.
  std::vector<uint8_t> Storage(sizeof(EFI_IP4_TRANSMIT_DATA) + sizeof(EFI_IP4_FRAGMENT_DATA));
  auto *TxData = reinterpret_cast<EFI_IP4_TRANSMIT_DATA *>(Storage.data());
  TxData->DestinationAddress = ParseIp(Destination);
  TxData->OverrideData = Override;
  // Options and payload are copied because the protocol's pointers are not const. The copies last
  // until this function returns, which is as long as the driver may use them.
  Bytes OptionBytes = Options;
  TxData->OptionsLength = static_cast<UINT32>(OptionBytes.size());
  TxData->OptionsBuffer = OptionBytes.empty() ? nullptr : OptionBytes.data();
  TxData->TotalDataLength = static_cast<UINT32>(Payload.size());
  TxData->FragmentCount = static_cast<UINT32>(Count);
  Bytes Data = Payload;
  TxData->FragmentTable[0] = {static_cast<UINT32>(Half), Data.data()};
  if (Count == 2) {
    TxData->FragmentTable[1] = {static_cast<UINT32>(Data.size() - Half), Data.data() + Half};
  }
  EFI_IP4_COMPLETION_TOKEN Token = {};
  // An event of type 0 has no notify function and is polled with CheckEvent. That call also clears
  // the signal, which does no harm as the wait ends at the first success.
  EXPECT_EQ(Machine_.Host.Events.CreateEvent(0, 0, nullptr, nullptr, nullptr, &Token.Event),
            EFI_SUCCESS);
  Token.Packet.TxData = TxData;
  EFI_STATUS Status = Ip4->Transmit(Ip4, &Token);
  // A refused Transmit leaves nothing to wait for, so its status is returned as it is.
  if (!EFI_ERROR(Status)) {
    bool Done = Machine_.RunUntil(
        [&] { return Machine_.Host.Events.CheckEvent(Token.Event) == EFI_SUCCESS; });
    Status = Done ? Token.Status : EFI_TIMEOUT;
    // After a time-out the token and its buffers are about to go out of scope, so the driver has
    // to give them up first.
    if (!Done) {
      (void)Ip4->Cancel(Ip4, &Token);
    }
  }
  (void)Machine_.Host.Events.CloseEvent(Token.Event);
  return Status;
}

std::optional<Ip4Consumer::Datagram> Ip4Consumer::Receive(std::chrono::milliseconds Limit) {
  // A receive that timed out stays posted, and the next call goes on waiting for the same token
  // instead of posting it twice.
  if (!RxPosted_) {
    // EFI_NOT_READY marks the token as pending, and the wait below ends when the driver writes
    // another status. It must be set before Receive, which may complete the token at once.
    RxToken_.Status = EFI_NOT_READY;
    RxToken_.Packet.RxData = nullptr;
    EFI_STATUS Status = Ip4->Receive(Ip4, &RxToken_);
    if (EFI_ERROR(Status)) {
      // A refusal comes back as a datagram with only a status, so the caller can tell it from a
      // time-out, which gives no value.
      return Datagram{Status, {}, {}, {}};
    }
    RxPosted_ = true;
  }
  if (!Machine_.RunUntil([&] { return RxToken_.Status != EFI_NOT_READY; }, Limit)) {
    return std::nullopt;
  }
  RxPosted_ = false;
  Datagram Result = {RxToken_.Status, {}, {}, {}};
  // Data is copied out whatever the status says, since an ICMP error arrives with an error status
  // and a payload. The copying must be over before RecycleSignal is signalled, because that hands
  // the buffers back to the driver.
  if (EFI_IP4_RECEIVE_DATA *RxData = RxToken_.Packet.RxData) {
    if (RxData->Header != nullptr) {
      auto *Head = reinterpret_cast<const uint8_t *>(RxData->Header);
      Result.Header.assign(Head, Head + RxData->HeaderLength);
    }
    if (RxData->Options != nullptr) {
      auto *Options = static_cast<const uint8_t *>(RxData->Options);
      Result.Options.assign(Options, Options + RxData->OptionsLength);
    }
    for (UINT32 Index = 0; Index < RxData->FragmentCount; Index++) {
      auto *Part = static_cast<const uint8_t *>(RxData->FragmentTable[Index].FragmentBuffer);
      Result.Payload.insert(Result.Payload.end(), Part,
                            Part + RxData->FragmentTable[Index].FragmentLength);
    }
    EXPECT_EQ(Result.Payload.size(), RxData->DataLength);
    (void)Machine_.Host.Events.SignalEvent(RxData->RecycleSignal);
  }
  return Result;
}

}  // namespace kest::test
