// The DHCPv6 information request of a host NIC.
#include "host/net/Dhcp6.h"

#include <algorithm>
#include <cstring>

#include "Protocol/Ip6.h"
#include "host/dxe/Fault.h"
#include "host/net/Ipv4Frames.h"
#include "host/net/Ipv6Frames.h"

namespace kest::net {

namespace {

// Each signature sits in its record right behind the protocol struct that callers hold. From
// checks the binding's and Of the child's before a pointer cast back from This is used as a
// record.
constexpr UINT32 kBindingSignature = SIGNATURE_32('h', 'd', '6', 's');
constexpr UINT32 kChildSignature = SIGNATURE_32('h', 'd', '6', 'c');
constexpr UINT16 kClientPort = 546;
constexpr UINT16 kServerPort = 547;
constexpr UINT8 kUdp = 17;
constexpr UINT8 kInformationRequest = 11;
constexpr UINT8 kReply = 7;
constexpr UINT16 kClientId = 1;
constexpr UINT16 kElapsedTime = 8;
// One second in the 100 ns units of Time.Now(). The retransmission fields are multiplied by it
// before they are compared with the clock.
constexpr UINT64 kSecond = 10000000;
// All_DHCP_Relay_Agents_and_Servers (RFC 8415 7.1).
constexpr Ip6Address kAllServers = {0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2};

// EVT_NOTIFY_SIGNAL requires a notify function, but the exchange learns of completion by polling
// the token's Status, so there is nothing for it to do.
VOID EFIAPI Ignore(EFI_EVENT, VOID *) {}

// Code and length go out high byte first, then the data: code 8 with {0, 0} appends 00 08 00 02 00
// 00. The length field has two bytes, so Data must stay below 65536 bytes.
void PutOption(std::vector<UINT8> &Out, UINT16 Code, const std::vector<UINT8> &Data) {
  Out.insert(Out.end(), {static_cast<UINT8>(Code >> 8), static_cast<UINT8>(Code),
                         static_cast<UINT8>(Data.size() >> 8), static_cast<UINT8>(Data.size())});
  Out.insert(Out.end(), Data.begin(), Data.end());
}

// The options of a message as (offset, whole option length) pairs; FALSE when one runs past.
bool WalkOptions(const UINT8 *Options, size_t Size, std::vector<size_t> *Offsets) {
  // With the ten bytes 00 01 00 02 AA BB 00 07 00 00, the walk stores 0, steps by 4 + 2 to 6,
  // stores 6 and steps by 4 to 10, the end. A Size of zero stores nothing and succeeds.
  for (size_t At = 0; At < Size;) {
    // The first test must come first: it makes sure the four header bytes are there before the
    // second reads the length out of them. One to three leftover bytes therefore fail the walk.
    if (At + 4 > Size || At + 4 + ReadBe16(Options + At + 2) > Size) {
      return false;
    }
    Offsets->push_back(At);
    At += 4 + ReadBe16(Options + At + 2);
  }
  return true;
}

}  // namespace

// One protocol instance as installed on a handle. A request passes from InfoRequest, which sets up
// and tears down the IPv6 side, through Message, which builds the bytes, to Exchange, which sends
// and waits, and from there each datagram received goes to Answer.
struct Dhcp6Service::Child {
  // Must stay the first member: Of turns the protocol pointer a caller passes straight into a
  // Child pointer.
  EFI_DHCP6_PROTOCOL Protocol;
  UINT32 Signature;
  Dhcp6Service *Owner;
  EFI_HANDLE Handle = nullptr;
  // Set by the thunk while a request runs. The caller's callback runs inside that time, so a
  // nested request from it gets EFI_ALREADY_STARTED, and DestroyChild refuses to free the child
  // under the running call.
  bool Busy = false;

  dxe::Platform &Host() { return Owner->Platform_; }

  // The request as sent: the caller's option request and options, our DUID-LL when asked.
  std::vector<UINT8> Message(UINT32 Xid, BOOLEAN SendClientId,
                             const EFI_DHCP6_PACKET_OPTION *OptionRequest, UINT32 OptionCount,
                             EFI_DHCP6_PACKET_OPTION *const *OptionList) {
    // The message type and the low 24 bits of Xid make up the four-byte header: 0x123456 gives 0B
    // 12 34 56. Answer later compares bytes 1 to 3 with those of a reply.
    std::vector<UINT8> Out = {kInformationRequest, static_cast<UINT8>(Xid >> 16),
                              static_cast<UINT8>(Xid >> 8), static_cast<UINT8>(Xid)};
    if (SendClientId) {
      // DUID type 3 (link-layer address) and hardware type 1 (Ethernet), each in two bytes. With
      // the six MAC bytes the option's data is 10 bytes long.
      std::vector<UINT8> Duid = {0, 3, 0, 1};
      Duid.insert(Duid.end(), Owner->Mac_.begin(), Owner->Mac_.end());
      PutOption(Out, kClientId, Duid);
    }
    PutOption(Out, kElapsedTime, {0, 0});
    // Copies a caller's option unchanged, since its code and length are already in network order.
    // The length bytes 00 04 mean 4 + 4 = 8 bytes are read, so the caller's buffer must hold as
    // much as its header says.
    auto Raw = [&](const EFI_DHCP6_PACKET_OPTION *Option) {
      const auto *Bytes = reinterpret_cast<const UINT8 *>(Option);
      Out.insert(Out.end(), Bytes, Bytes + 4 + ReadBe16(Bytes + 2));
    };
    Raw(OptionRequest);
    for (UINT32 Index = 0; Index < OptionCount; Index++) {
      Raw(OptionList[Index]);
    }
    return Out;
  }

  // Runs one request on an IPv6 child made for it alone. Once that child exists, every outcome
  // goes through the same teardown at the end, and so a failing step is carried along in Status
  // instead of returning at once.
  [[nodiscard]] EFI_STATUS InfoRequest(BOOLEAN SendClientId, EFI_DHCP6_PACKET_OPTION *OptionRequest,
                                       UINT32 OptionCount, EFI_DHCP6_PACKET_OPTION *OptionList[],
                                       const EFI_DHCP6_RETRANSMISSION &Times,
                                       EFI_DHCP6_INFO_CALLBACK Callback, VOID *Context) {
    EFI_SERVICE_BINDING_PROTOCOL *Binding = Owner->Ip6Binding_;
    EFI_HANDLE Ip6Child = nullptr;
    EFI_STATUS Status = Binding->CreateChild(Binding, &Ip6Child);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    EFI_IP6_PROTOCOL *Ip6 = nullptr;
    (void)Host().Handles.HandleProtocol(Ip6Child, &gEfiIp6ProtocolGuid, (VOID **)&Ip6);
    EFI_IP6_CONFIG_DATA Config = {};
    Config.DefaultProtocol = kUdp;
    Config.HopLimit = 1;  // the servers are on the link
    Status = Ip6->Configure(Ip6, &Config);
    EFI_IP6_COMPLETION_TOKEN Rx = {};
    // Rx starts out zeroed, so if Configure fails and no event is made, Rx.Event is still null and
    // the teardown leaves it alone.
    if (!EFI_ERROR(Status)) {
      Status = Host().Events.CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Ignore, nullptr, nullptr,
                                         &Rx.Event);
    }
    if (!EFI_ERROR(Status)) {
      // The message is built once, with the low 24 bits of the clock as transaction id. All
      // resends repeat it, so a late reply to an earlier send still matches.
      Status = Exchange(Ip6, &Rx,
                        Message(static_cast<UINT32>(Host().Time.Now()) & 0xFFFFFF, SendClientId,
                                OptionRequest, OptionCount, OptionList),
                        Times, Callback, Context);
    }
    (void)Ip6->Configure(Ip6, nullptr);
    // Configure with null has just reset the IPv6 instance, which drops a receive still pending
    // after a timeout. Closing the event before that would leave the pending token with a dead
    // event.
    if (Rx.Event != nullptr) {
      (void)Host().Events.CloseEvent(Rx.Event);
    }
    (void)Binding->DestroyChild(Binding, Ip6Child);
    return Status;
  }

  // Sends the request up to Mrc times (RT from Irt, doubled up to Mrt) within Mrd, and hands
  // each reply of its transaction to the callback until one is accepted.
  [[nodiscard]] EFI_STATUS Exchange(EFI_IP6_PROTOCOL *Ip6, EFI_IP6_COMPLETION_TOKEN *Rx,
                                    const std::vector<UINT8> &Request,
                                    const EFI_DHCP6_RETRANSMISSION &Times,
                                    EFI_DHCP6_INFO_CALLBACK Callback, VOID *Context) {
    Ip6Address Source = LinkLocalFromMac(Owner->Mac_);
    // Eight zero bytes for the UDP header, filled in below: source port, destination port, length,
    // checksum. The length covers the header too, so a 30-byte request gives 38.
    std::vector<UINT8> Datagram(8);
    WriteBe16(&Datagram[0], kClientPort);
    WriteBe16(&Datagram[2], kServerPort);
    WriteBe16(&Datagram[4], static_cast<UINT16>(8 + Request.size()));
    Datagram.insert(Datagram.end(), Request.begin(), Request.end());
    // Comes last because the sum covers the whole datagram. The checksum field itself is still
    // zero at this point, as the computation requires.
    WriteBe16(&Datagram[6],
              Ipv6UpperChecksum(Source, kAllServers, kUdp, Datagram.data(), Datagram.size()));
    UINT64 Start = Host().Time.Now();
    // An Irt of zero counts as one second; otherwise the first wait would be over at once.
    UINT64 Rt = (UINT64)std::max<UINT32>(Times.Irt, 1) * kSecond;
    // EFI_NOT_READY in the token marks the receive as pending; the wait loop watches for it to
    // change. The receive is posted before the first send, so that a quick reply finds a token
    // waiting.
    EFI_STATUS Status = Rx->Status = EFI_NOT_READY;
    Rx->Packet.RxData = nullptr;
    Status = Ip6->Receive(Ip6, Rx);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // An Mrc of zero sets no limit on the sends. If Mrd is zero as well, only an accepted reply or
    // an error ends the loop.
    for (UINT32 Sent = 0; Times.Mrc == 0 || Sent < Times.Mrc; Sent++) {
      EFI_IP6_TRANSMIT_DATA Data = {};
      std::copy(kAllServers.begin(), kAllServers.end(), Data.DestinationAddress.Addr);
      Data.DataLength = static_cast<UINT32>(Datagram.size());
      Data.FragmentCount = 1;
      Data.FragmentTable[0] = {Data.DataLength, Datagram.data()};
      EFI_IP6_COMPLETION_TOKEN Tx = {};
      Status = Host().Events.CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Ignore, nullptr, nullptr,
                                         &Tx.Event);
      if (!EFI_ERROR(Status)) {
        Tx.Status = EFI_NOT_READY;
        Tx.Packet.TxData = &Data;
        Status = Ip6->Transmit(Ip6, &Tx);
        // Data and Tx live in this pass of the loop only, and the driver uses them until the
        // transmit has completed. Polling drives it on, and the event is closed after that.
        while (!EFI_ERROR(Status) && Tx.Status == EFI_NOT_READY) {
          (void)Ip6->Poll(Ip6);
        }
        (void)Host().Events.CloseEvent(Tx.Event);
      }
      if (EFI_ERROR(Status)) {
        break;
      }
      UINT64 Deadline = Host().Time.Now() + Rt;
      // Mrd counts from Start, not from this send. With Irt 4, Mrd 10 and a large Mrt, the first
      // wait ends at 4 s and the second, due to last 8 s, is cut from 12 s to 10 s.
      if (Times.Mrd != 0) {
        Deadline = std::min(Deadline, Start + (UINT64)Times.Mrd * kSecond);
      }
      while (Host().Time.Now() < Deadline) {
        (void)Ip6->Poll(Ip6);
        if (Rx->Status == EFI_NOT_READY) {
          (void)Host().Events.Stall(1000);
          continue;
        }
        EFI_STATUS Verdict = EFI_NOT_READY;
        if (Rx->Status == EFI_SUCCESS && Rx->Packet.RxData != nullptr) {
          EFI_IP6_RECEIVE_DATA *Got = Rx->Packet.RxData;
          // The fragment belongs to the IPv6 driver until RecycleSignal is signalled, so the bytes
          // are copied out first and Answer works on the copy.
          std::vector<UINT8> Bytes(
              static_cast<const UINT8 *>(Got->FragmentTable[0].FragmentBuffer),
              static_cast<const UINT8 *>(Got->FragmentTable[0].FragmentBuffer) +
                  Got->FragmentTable[0].FragmentLength);
          (void)Host().Events.SignalEvent(Got->RecycleSignal);
          Verdict = Answer(Bytes, Request, Callback, Context);
        }
        // Answer gives either EFI_SUCCESS or EFI_NOT_READY, so this returns only for an accepted
        // reply. Anything else falls through to a new receive.
        if (Verdict != EFI_NOT_READY) {
          return Verdict;
        }
        // A completed token is spent. Its state is reset before Receive, because a reply may
        // arrive as soon as it is posted; without a new receive no further reply would be seen.
        Rx->Status = EFI_NOT_READY;
        Rx->Packet.RxData = nullptr;
        Status = Ip6->Receive(Ip6, Rx);
        if (EFI_ERROR(Status)) {
          return Status;
        }
      }
      // Without this check, a wait cut short by Mrd would be followed by another send.
      if (Times.Mrd != 0 && Host().Time.Now() >= Start + (UINT64)Times.Mrd * kSecond) {
        break;
      }
      // With Irt 1 and Mrt 4 the waits are 1, 2, 4 and 4 seconds. The cap applies from the second
      // wait on; the first is Irt as given.
      Rt = std::min(2 * Rt, (UINT64)std::max<UINT32>(Times.Mrt, 1) * kSecond);
    }
    // A failed send left its error in Status. After the last wait Status holds a success, which
    // means that no reply was accepted in time.
    return EFI_ERROR(Status) ? Status : EFI_TIMEOUT;
  }

  // A reply of this transaction goes to the callback, whose verdict ends the request (success)
  // or lets another reply come (an error); anything else is EFI_NOT_READY.
  [[nodiscard]] EFI_STATUS Answer(const std::vector<UINT8> &Datagram,
                                  const std::vector<UINT8> &Request,
                                  EFI_DHCP6_INFO_CALLBACK Callback, VOID *Context) {
    // Twelve bytes are the UDP header and the DHCPv6 header: message type at 8, transaction id at
    // 9 to 11. The size test comes first so that the later reads stay inside the datagram.
    if (Datagram.size() < 12 || ReadBe16(&Datagram[0]) != kServerPort ||
        ReadBe16(&Datagram[2]) != kClientPort || Datagram[8] != kReply ||
        !std::equal(Request.begin() + 1, Request.begin() + 4, Datagram.begin() + 9)) {
      return EFI_NOT_READY;
    }
    size_t Length = std::min<size_t>(ReadBe16(&Datagram[4]), Datagram.size()) - 8;
    // Laid out as an EFI_DHCP6_PACKET: Size, Length, then the message. At least 5 message bytes
    // are reserved, as the struct declares a header of 4 and one option byte. A bare 4-byte header
    // thus gives Size 13 and Length 4; a 32-byte message gives 40 and 32.
    std::vector<UINT8> Record(8 + std::max<size_t>(Length, 5));
    UINT32 Size = static_cast<UINT32>(Record.size());
    UINT32 Held = static_cast<UINT32>(Length);
    std::memcpy(Record.data(), &Size, 4);
    std::memcpy(Record.data() + 4, &Held, 4);
    std::copy(Datagram.begin() + 8, Datagram.begin() + 8 + Length, Record.begin() + 8);
    // Record is local, so the packet is valid only until the callback returns. A callback that
    // needs options later must copy them.
    EFI_STATUS Verdict =
        Callback(&Protocol, Context, reinterpret_cast<EFI_DHCP6_PACKET *>(Record.data()));
    return EFI_ERROR(Verdict) ? EFI_NOT_READY : EFI_SUCCESS;
  }
};

// The functions behind the protocol's pointers. They check the caller's arguments, find the Child
// through Of and leave the network work to it; Parse needs no network at all.
struct Dhcp6Thunks {
  using Child = Dhcp6Service::Child;
  // Reads through This, so each caller has to rule out null first.
  static Child &Of(EFI_DHCP6_PROTOCOL *This) {
    auto *Record = reinterpret_cast<Child *>(This);
    if (Record->Signature != kChildSignature) {
      dxe::PlatformFault("a DHCP6 call on a protocol that is not a host DHCP6 child's");
    }
    return *Record;
  }

  [[nodiscard]] static EFI_STATUS EFIAPI InfoRequest(
      EFI_DHCP6_PROTOCOL *This, BOOLEAN SendClientId, EFI_DHCP6_PACKET_OPTION *OptionRequest,
      UINT32 OptionCount, EFI_DHCP6_PACKET_OPTION *OptionList[],
      EFI_DHCP6_RETRANSMISSION *Retransmission, EFI_EVENT TimeoutEvent,
      EFI_DHCP6_INFO_CALLBACK ReplyCallback, VOID *CallbackContext) {
    if (This == nullptr || OptionRequest == nullptr || Retransmission == nullptr ||
        ReplyCallback == nullptr || (OptionCount != 0 && OptionList == nullptr)) {
      return EFI_INVALID_PARAMETER;
    }
    Child &Self = Of(This);
    // Only the waiting form: the call returns when the exchange has ended.
    if (TimeoutEvent != nullptr) {
      return EFI_UNSUPPORTED;
    }
    if (Self.Busy) {
      return EFI_ALREADY_STARTED;
    }
    // Set around the whole call, callback included, and cleared whatever the outcome, so that a
    // failed request can be repeated.
    Self.Busy = true;
    EFI_STATUS Status = Self.InfoRequest(SendClientId, OptionRequest, OptionCount, OptionList,
                                         *Retransmission, ReplyCallback, CallbackContext);
    Self.Busy = false;
    return Status;
  }

  // Works in two calls: with a count of 0 and no list it reports how many options there are, and
  // with a list large enough it fills that in. The entries point into Packet, so they last only as
  // long as it does.
  [[nodiscard]] static EFI_STATUS EFIAPI Parse(EFI_DHCP6_PROTOCOL *This, EFI_DHCP6_PACKET *Packet,
                                               UINT32 *OptionCount,
                                               EFI_DHCP6_PACKET_OPTION *PacketOptionList[]) {
    // Length counts the four header bytes, so the minimum of 4 keeps the subtraction below from
    // wrapping. Size covers the two leading fields as well, hence the 8.
    if (This == nullptr || Packet == nullptr || OptionCount == nullptr ||
        (*OptionCount != 0 && PacketOptionList == nullptr) || Packet->Length < 4 ||
        Packet->Size < 8 + Packet->Length) {
      return EFI_INVALID_PARAMETER;
    }
    (void)Of(This);
    std::vector<size_t> Offsets;
    if (!WalkOptions(Packet->Dhcp6.Option, Packet->Length - 4, &Offsets)) {
      return EFI_INVALID_PARAMETER;
    }
    // The caller's capacity is saved before the true count overwrites it. For three options and a
    // capacity of 2, the caller gets 3 and EFI_BUFFER_TOO_SMALL, and the list is not touched.
    UINT32 Given = *OptionCount;
    *OptionCount = static_cast<UINT32>(Offsets.size());
    if (Given < Offsets.size()) {
      return EFI_BUFFER_TOO_SMALL;
    }
    for (size_t Index = 0; Index < Offsets.size(); Index++) {
      PacketOptionList[Index] =
          reinterpret_cast<EFI_DHCP6_PACKET_OPTION *>(Packet->Dhcp6.Option + Offsets[Index]);
    }
    return EFI_SUCCESS;
  }

  // Address leases are not offered by this stand-in.
  static EFI_STATUS EFIAPI GetModeData(EFI_DHCP6_PROTOCOL *, EFI_DHCP6_MODE_DATA *,
                                       EFI_DHCP6_CONFIG_DATA *) {
    return EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI Configure(EFI_DHCP6_PROTOCOL *, EFI_DHCP6_CONFIG_DATA *) {
    return EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI Start(EFI_DHCP6_PROTOCOL *) { return EFI_UNSUPPORTED; }
  [[nodiscard]] static EFI_STATUS EFIAPI RenewRebind(EFI_DHCP6_PROTOCOL *, BOOLEAN) {
    return EFI_UNSUPPORTED;
  }
  [[nodiscard]] static EFI_STATUS EFIAPI Decline(EFI_DHCP6_PROTOCOL *, UINT32, EFI_IPv6_ADDRESS *) {
    return EFI_UNSUPPORTED;
  }
  [[nodiscard]] static EFI_STATUS EFIAPI Release(EFI_DHCP6_PROTOCOL *, UINT32, EFI_IPv6_ADDRESS *) {
    return EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI Stop(EFI_DHCP6_PROTOCOL *) { return EFI_UNSUPPORTED; }
};

// Binding_ stores this, which From follows back from a bare protocol pointer, so the service has
// to stay at one address.
Dhcp6Service::Dhcp6Service(dxe::Platform &Platform, EFI_SERVICE_BINDING_PROTOCOL *Ip6Binding,
                           const std::array<UINT8, 6> &Mac)
    : Platform_(Platform),
      Ip6Binding_(Ip6Binding),
      Mac_(Mac),
      Binding_{{CreateChild, DestroyChild}, kBindingSignature, this} {}

Dhcp6Service::~Dhcp6Service() {
  // The handles point into the Child objects, so the interfaces are withdrawn before Children_
  // frees them.
  for (auto &Instance : Children_) {
    (void)Platform_.Handles.UninstallProtocolInterface(Instance->Handle, &gEfiDhcp6ProtocolGuid,
                                                       &Instance->Protocol);
  }
  Binding_.Signature = 0;
}

Dhcp6Service &Dhcp6Service::From(EFI_SERVICE_BINDING_PROTOCOL *This) {
  auto *Record = reinterpret_cast<BindingInstance *>(This);
  if (Record->Signature != kBindingSignature) {
    dxe::PlatformFault("a DHCP6 service binding call on another protocol");
  }
  return *Record->Owner;
}

EFI_STATUS EFIAPI Dhcp6Service::CreateChild(EFI_SERVICE_BINDING_PROTOCOL *This,
                                            EFI_HANDLE *ChildHandle) {
  if (This == nullptr || ChildHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Dhcp6Service &Self = From(This);
  auto Instance = std::make_unique<Child>();
  using T = Dhcp6Thunks;
  // The table, signature and owner are filled in before the install, since the protocol can be
  // called through its handle from then on.
  Instance->Protocol = {T::GetModeData, T::Configure, T::Start, T::InfoRequest, T::RenewRebind,
                        T::Decline,     T::Release,   T::Stop,  T::Parse};
  Instance->Signature = kChildSignature;
  Instance->Owner = &Self;
  EFI_STATUS Status = Self.Platform_.Handles.InstallProtocolInterface(
      ChildHandle, &gEfiDhcp6ProtocolGuid, EFI_NATIVE_INTERFACE, &Instance->Protocol);
  // Instance still owns the child here, so returning frees it.
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Instance->Handle = *ChildHandle;
  // The vector holds pointers, so the installed interface keeps its address when the vector grows.
  Self.Children_.push_back(std::move(Instance));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Dhcp6Service::DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This,
                                             EFI_HANDLE ChildHandle) {
  if (This == nullptr || ChildHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Dhcp6Service &Self = From(This);
  auto Found = std::find_if(Self.Children_.begin(), Self.Children_.end(),
                            [&](const auto &Instance) { return Instance->Handle == ChildHandle; });
  if (Found == Self.Children_.end()) {
    return EFI_UNSUPPORTED;
  }
  if ((*Found)->Busy) {
    return EFI_ACCESS_DENIED;
  }
  EFI_STATUS Status = Self.Platform_.Handles.UninstallProtocolInterface(
      ChildHandle, &gEfiDhcp6ProtocolGuid, &(*Found)->Protocol);
  // A refused uninstall keeps the child alive, as its interface is still on the handle. Only after
  // a successful one may it be freed.
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Self.Children_.erase(Found);
  return EFI_SUCCESS;
}

}  // namespace kest::net
