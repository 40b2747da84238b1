// IPv6 over the managed network of a host NIC.
#include "host/net/Ip6.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <vector>

#include "host/dxe/Fault.h"
#include "host/net/MnpPort.h"

namespace kest::net {

namespace {

// Implements the EFI IPv6 protocol, its service binding and its configuration protocol on top of a
// managed network child. The protocol calls land in static thunks, which recover the child or the
// service from the interface pointer and work on the service's shared address, gateway, neighbour
// and pending-resolution tables. A transmit builds the whole packet first, then sends it at once
// or parks it until neighbour discovery yields a link address, with a timer repeating the
// solicitation. Received frames are checked, answered when they are neighbour or echo requests,
// and otherwise handed to queued receive tokens. The link is opened by the first successful
// configuration of a child, so addresses may be set before it exists.
constexpr UINT32 kBindingSignature = SIGNATURE_32('h', 'i', '6', 's');
constexpr UINT32 kChildSignature = SIGNATURE_32('h', 'i', 'p', '6');
constexpr UINT32 kConfigSignature = SIGNATURE_32('h', 'i', '6', 'c');
constexpr UINT32 kMtu = 1500;
// Used for echo replies and for a transmit whose configured or overriding hop limit is 0.
constexpr UINT8 kDefaultHopLimit = 64;
// Neighbour messages are sent with 255 and accepted only with 255. Each router lowers the hop
// limit, so a packet that still carries 255 has not been forwarded.
constexpr UINT8 kNeighborHopLimit = 255;
// Solicitations sent per unresolved hop, counting the first one that Transmit sends itself.
constexpr UINT32 kSolicitations = 3;
constexpr UINT64 kSolicitInterval = 10000000;  // 1 s
// OnTick compares deadlines at this pace, so a retry or a time-out can come up to about 100 ms
// after its due time.
constexpr UINT64 kTickPeriod = 1000000;        // 100 ms
constexpr Ip6Address kAllNodes = {0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};

Ip6Address From(const EFI_IPv6_ADDRESS &Address) {
  Ip6Address Value;
  std::memcpy(Value.data(), Address.Addr, 16);
  return Value;
}

EFI_IPv6_ADDRESS To(const Ip6Address &Address) {
  EFI_IPv6_ADDRESS Value;
  std::memcpy(Value.Addr, Address.data(), 16);
  return Value;
}

bool IsZero(const Ip6Address &Address) {
  return std::all_of(Address.begin(), Address.end(), [](uint8_t Byte) { return Byte == 0; });
}

// Tests the ten fixed bits of fe80::/10: eight in the first byte, two in the second. A second byte
// of 0xBF still matches (0xBF & 0xC0 is 0x80), while 0xC0 does not.
bool IsLinkLocal(const Ip6Address &Address) {
  return Address[0] == 0xFE && (Address[1] & 0xC0) == 0x80;
}

// Address with everything after its first Length bits cleared.
EFI_IPv6_ADDRESS PrefixOf(const EFI_IPv6_ADDRESS &Address, UINT8 Length) {
  EFI_IPv6_ADDRESS Prefix = {};
  // Copies one bit at a time, most significant first, so lengths that are not a multiple of 8
  // work. With Length 10, byte 0 is kept whole and byte 1 keeps only its top two bits. The bound
  // of 128 keeps the index inside the 16 bytes.
  for (UINT32 Bit = 0; Bit < Length && Bit < 128; Bit++) {
    Prefix.Addr[Bit / 8] |= static_cast<UINT8>(Address.Addr[Bit / 8] & (0x80 >> (Bit % 8)));
  }
  return Prefix;
}

bool SamePrefix(const Ip6Address &A, const Ip6Address &B, UINT8 Length) {
  // Compares only the first Length bits. A Length of 0 runs no iteration and matches any pair of
  // addresses.
  for (UINT32 Bit = 0; Bit < Length && Bit < 128; Bit++) {
    UINT8 Mask = static_cast<UINT8>(0x80 >> (Bit % 8));
    if ((A[Bit / 8] & Mask) != (B[Bit / 8] & Mask)) {
      return false;
    }
  }
  return true;
}

}  // namespace

// The state of one interface, shared by its IPv6 children. Children and tokens refer back to it by
// raw pointer, so it must outlive them; the destructor therefore destroys the children first.
struct Ip6Service::Impl {
  // One consumer of the service. Protocol has to stay the first member, because Ip6Thunks::Of
  // casts the protocol pointer straight back to the Child.
  struct Child {
    EFI_IP6_PROTOCOL Protocol;
    // Checked on each call that goes through Of, before any other field of the record is used.
    UINT32 Signature;
    Impl *Owner;
    EFI_HANDLE Handle = nullptr;
    bool Configured = false;
    EFI_IP6_CONFIG_DATA Config = {};
    // Tokens owned by the caller, served oldest first; each packet delivered to this child uses up
    // one.
    std::deque<EFI_IP6_COMPLETION_TOKEN *> Receives;
  };
  // Like Child, it is recovered by a cast from its first member, so Protocol must not move.
  struct BindingRecord {
    EFI_SERVICE_BINDING_PROTOCOL Protocol;
    UINT32 Signature;
    Impl *Owner;
  };
  struct ConfigRecord {
    EFI_IP6_CONFIG_PROTOCOL Protocol;
    UINT32 Signature;
    Impl *Owner;
  };
  // A packet waiting for its next hop's link address.
  struct Waiting {
    Child *Owner;
    // Still owned by the caller. It is completed when the packet is sent, when resolution times
    // out or when it is cancelled.
    EFI_IP6_COMPLETION_TOKEN *Token;
    std::vector<UINT8> Packet;
  };
  // The neighbour discovery in progress for one next hop. Several packets can wait on it, but they
  // share one series of solicitations.
  struct Resolution {
    std::vector<Waiting> Waiters;
    // Source address of the packet that started the resolution, reused when OnTick solicits again.
    Ip6Address Source;
    // Solicitations still to be sent. It starts at 2, because Transmit has already sent the first
    // of the three.
    UINT32 TriesLeft;
    UINT64 NextTry;
  };
  // A delivered packet: the receive record points into Bytes; signalling RecycleSignal frees it.
  struct Delivery {
    EFI_IP6_RECEIVE_DATA Data;
    EFI_IP6_HEADER Header;
    std::vector<UINT8> Bytes;
    Impl *Owner;
  };

  Impl(dxe::Platform &Platform, EFI_SERVICE_BINDING_PROTOCOL *MnpBinding, const MacBytes &Mac,
       UINT32 Index);
  ~Impl();

  // The interface's unicast addresses with their prefix lengths, the link-local one first.
  std::vector<EFI_IP6_ADDRESS_INFO> Addresses() const;
  bool IsOurs(const Ip6Address &Address) const;
  // Decides whether a received packet is for this interface: one of its unicast addresses, or a
  // group listed by Groups.
  bool Accepts(const Ip6Address &Destination) const;
  std::vector<Ip6Address> Groups() const;
  // The source for Destination, or nothing when no address can reach it.
  std::optional<Ip6Address> SourceFor(const Ip6Address &Destination) const;
  // The address whose link address a packet needs: the destination itself when it is on the link,
  // otherwise the first gateway. Empty when there is no way out.
  std::optional<Ip6Address> NextHop(const Ip6Address &Destination) const;
  std::vector<EFI_IP6_ROUTE_TABLE> Routes() const;

  [[nodiscard]] EFI_STATUS Open();
  void JoinGroups();
  [[nodiscard]] EFI_STATUS SendPacket(const MacBytes &To, const std::vector<UINT8> &Packet);
  void Solicit(const Ip6Address &Target, const Ip6Address &Source);
  void Learn(const Ip6Address &Address, const MacBytes &Mac);
  void Receive(const UINT8 *Bytes, UINT32 Length);
  void Deliver(const Ipv6Packet &Packet, const UINT8 *Raw);
  void Complete(EFI_IP6_COMPLETION_TOKEN *Token, EFI_STATUS Status);
  // Ends Owner's tokens (all when Token is NULL) with EFI_ABORTED; the count ended.
  size_t CancelTokens(Child &Owner, EFI_IP6_COMPLETION_TOKEN *Token);
  void Notify(EFI_IP6_CONFIG_DATA_TYPE Type);
  // Boot services pool memory, or NULL when the allocation fails. The service keeps no record of
  // the block.
  VOID *Pool(size_t Size);

  static void OnPacket(VOID *Context, const UINT8 *Bytes, UINT32 Length);
  static VOID EFIAPI OnTick(EFI_EVENT Event, VOID *Context);
  static VOID EFIAPI OnRecycle(EFI_EVENT Event, VOID *Context);

  dxe::Platform &Platform_;
  EFI_SERVICE_BINDING_PROTOCOL *MnpBinding_;
  MacBytes Mac_;
  UINT32 Index_;
  Ip6Address LinkLocal_;
  BindingRecord Binding_;
  ConfigRecord Config_;
  std::vector<std::unique_ptr<Child>> Children_;
  // Addresses set through the configuration protocol. Their order matters: SourceFor and NextHop
  // take the first matching prefix, and the first entry is the source for traffic through a
  // gateway.
  std::vector<EFI_IP6_CONFIG_MANUAL_ADDRESS> Manual_;
  // Only the first entry is used for routing; the rest are stored and returned by GetData.
  std::vector<Ip6Address> Gateways_;
  std::vector<Ip6Address> DnsServers_;
  EFI_IP6_CONFIG_POLICY Policy_ = Ip6ConfigPolicyManual;
  UINT32 DadTransmits_ = 1;
  EFI_IP6_CONFIG_INTERFACE_ID InterfaceId_ = {};
  // Events to signal after SetData succeeds, kept per data type.
  std::map<UINT32, std::vector<EFI_EVENT>> Notifies_;
  // Resolved link addresses. Entries do not age: they last until Learn overwrites them or the
  // Neighbors call deletes them.
  std::map<Ip6Address, MacBytes> Neighbors_;
  // Keyed by next hop, not by final destination. An address is never here and in Neighbors_ at
  // once, because Learn drops the pending entry as it stores the resolved one.
  std::map<Ip6Address, Resolution> Pending_;
  // Packets held by receivers. Each entry lives until its RecycleSignal is signalled or the
  // service is destroyed.
  std::list<std::unique_ptr<Delivery>> Deliveries_;
  MnpPort Port_;
};

// The functions behind the three protocol tables. They validate arguments, turn the interface
// pointer into the record that contains it, and leave the shared work to Impl.
struct Ip6Thunks {
  using Impl = Ip6Service::Impl;
  using Child = Impl::Child;

  // Turns the protocol pointer into its Child. A wrong signature means the caller passed some
  // other interface, which is raised as a platform fault and not as a status code.
  static Child &Of(EFI_IP6_PROTOCOL *This) {
    auto *Record = reinterpret_cast<Child *>(This);
    if (Record->Signature != kChildSignature) {
      dxe::PlatformFault("an IPv6 call on a protocol that is not a host IPv6 child's");
    }
    return *Record;
  }
  static Impl &OfBinding(EFI_SERVICE_BINDING_PROTOCOL *This) {
    auto *Record = reinterpret_cast<Impl::BindingRecord *>(This);
    if (Record->Signature != kBindingSignature) {
      dxe::PlatformFault("an IPv6 service binding call on another protocol");
    }
    return *Record->Owner;
  }
  static Impl &OfConfig(EFI_IP6_CONFIG_PROTOCOL *This) {
    auto *Record = reinterpret_cast<Impl::ConfigRecord *>(This);
    if (Record->Signature != kConfigSignature) {
      dxe::PlatformFault("an IPv6 configuration call on another protocol");
    }
    return *Record->Owner;
  }

  // Creates an unconfigured child and installs its protocol on *ChildHandle, where a NULL handle
  // asks for a new one.
  static EFI_STATUS EFIAPI CreateChild(EFI_SERVICE_BINDING_PROTOCOL *This,
                                       EFI_HANDLE *ChildHandle) {
    if (This == nullptr || ChildHandle == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Impl &Self = OfBinding(This);
    // Allocated on the heap so that the installed protocol pointer stays valid when Children_
    // grows and moves its unique_ptrs.
    auto Instance = std::make_unique<Child>();
    Instance->Protocol = {GetModeData, Configure, Groups, Routes, Neighbors,
                          Transmit,    Receive,   Cancel, Poll};
    Instance->Signature = kChildSignature;
    Instance->Owner = &Self;
    EFI_STATUS Status = Self.Platform_.Handles.InstallProtocolInterface(
        ChildHandle, &gEfiIp6ProtocolGuid, EFI_NATIVE_INTERFACE, &Instance->Protocol);
    // On failure the child is freed on return and has not yet entered Children_, so nothing needs
    // undoing.
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Instance->Handle = *ChildHandle;
    Self.Children_.push_back(std::move(Instance));
    return EFI_SUCCESS;
  }

  // Removes the child owned by ChildHandle. The destructor goes through here too, so both paths
  // end the child's tokens in the same way.
  static EFI_STATUS EFIAPI DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This,
                                        EFI_HANDLE ChildHandle) {
    if (This == nullptr || ChildHandle == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Impl &Self = OfBinding(This);
    auto Found =
        std::find_if(Self.Children_.begin(), Self.Children_.end(),
                     [&](const auto &Instance) { return Instance->Handle == ChildHandle; });
    if (Found == Self.Children_.end()) {
      return EFI_UNSUPPORTED;
    }
    // Uninstalled before anything is torn down: if the handle database refuses, the child stays
    // usable with its tokens still queued.
    EFI_STATUS Status = Self.Platform_.Handles.UninstallProtocolInterface(
        ChildHandle, &gEfiIp6ProtocolGuid, &(*Found)->Protocol);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    (void)Self.CancelTokens(**Found, nullptr);
    // Comes after CancelTokens because waiting packets in Pending_ hold a raw pointer to this
    // child.
    Self.Children_.erase(Found);
    return EFI_SUCCESS;
  }

  template <class T>
  static T *PoolCopy(Impl &Self, const std::vector<T> &Items, UINT32 *Count) {
    *Count = static_cast<UINT32>(Items.size());
    // An empty table is reported as a NULL pointer with a count of 0, and no memory is allocated
    // for it.
    if (Items.empty()) {
      return nullptr;
    }
    auto *Block = static_cast<T *>(Self.Pool(sizeof(T) * Items.size()));
    if (Block != nullptr) {
      std::memcpy(Block, Items.data(), sizeof(T) * Items.size());
    } else {
      *Count = 0;
    }
    return Block;
  }

  // Takes a snapshot of the child's and the service's state. The tables are fresh pool copies, so
  // later changes to the service do not show in them.
  static EFI_STATUS EFIAPI GetModeData(EFI_IP6_PROTOCOL *This, EFI_IP6_MODE_DATA *Mode,
                                       EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfig,
                                       EFI_SIMPLE_NETWORK_MODE *SnpMode) {
    if (This == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Child &Self = Of(This);
    Impl &Service = *Self.Owner;
    if (Mode != nullptr) {
      *Mode = {};
      Mode->IsStarted = Self.Configured;
      // The largest payload after the fixed header: 1500 - 40 = 1460 bytes. Transmit enforces the
      // same limit, counting extension headers against it.
      Mode->MaxPacketSize = kMtu - kIpv6Header;
      Mode->ConfigData = Self.Config;
      Mode->IsConfigured = Self.Configured;
      Mode->AddressList = PoolCopy(Service, Service.Addresses(), &Mode->AddressCount);
      std::vector<EFI_IPv6_ADDRESS> Groups;
      for (const Ip6Address &Group : Service.Groups()) {
        Groups.push_back(To(Group));
      }
      Mode->GroupTable = PoolCopy(Service, Groups, &Mode->GroupCount);
      Mode->RouteTable = PoolCopy(Service, Service.Routes(), &Mode->RouteCount);
      std::vector<EFI_IP6_NEIGHBOR_CACHE> Cache;
      for (const auto &[Address, Mac] : Service.Neighbors_) {
        EFI_IP6_NEIGHBOR_CACHE Entry = {To(Address), {}, EfiNeighborReachable};
        std::copy(Mac.begin(), Mac.end(), Entry.LinkAddress.Addr);
        Cache.push_back(Entry);
      }
      // Hops still being solicited are listed as well, with an all-zero link address and the
      // incomplete state.
      for (const auto &[Address, Pending] : Service.Pending_) {
        Cache.push_back({To(Address), {}, EfiNeighborInComplete});
      }
      Mode->NeighborCache = PoolCopy(Service, Cache, &Mode->NeighborCount);
      std::vector<EFI_IP6_ADDRESS_INFO> Prefixes;
      for (const EFI_IP6_CONFIG_MANUAL_ADDRESS &Manual : Service.Manual_) {
        Prefixes.push_back({PrefixOf(Manual.Address, Manual.PrefixLength), Manual.PrefixLength});
      }
      Mode->PrefixTable = PoolCopy(Service, Prefixes, &Mode->PrefixCount);
    }
    // The lower layers' data comes from the managed network child, which exists only once a child
    // has been configured.
    if ((MnpConfig != nullptr || SnpMode != nullptr) && Service.Port_.IsOpen()) {
      return Service.Port_.Mnp()->GetModeData(Service.Port_.Mnp(), MnpConfig, SnpMode);
    }
    return EFI_SUCCESS;
  }

  // A NULL Config resets the child and aborts its tokens; otherwise the settings are checked in
  // full before any are stored. Resetting leaves the link open for the other children.
  static EFI_STATUS EFIAPI Configure(EFI_IP6_PROTOCOL *This, EFI_IP6_CONFIG_DATA *Config) {
    if (This == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Child &Self = Of(This);
    Impl &Service = *Self.Owner;
    if (Config == nullptr) {
      (void)Service.CancelTokens(Self, nullptr);
      Self.Configured = false;
      return EFI_SUCCESS;
    }
    Ip6Address Station = From(Config->StationAddress);
    // A station address must already belong to the interface. Zero is allowed and lets SourceFor
    // choose the source for each packet.
    if (!IsZero(Station) && !Service.IsOurs(Station)) {
      return EFI_INVALID_PARAMETER;
    }
    if (IsMulticast(From(Config->DestinationAddress))) {
      return EFI_INVALID_PARAMETER;
    }
    // A configured child may be given new settings as long as its station address stays the same;
    // changing that takes a reset first.
    if (Self.Configured && From(Self.Config.StationAddress) != Station) {
      return EFI_ALREADY_STARTED;
    }
    // Opened before the settings are stored, so a failure leaves the child's state as it was.
    EFI_STATUS Status = Service.Open();
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Self.Config = *Config;
    Self.Configured = true;
    return EFI_SUCCESS;
  }

  // Group membership cannot be changed by a child: Groups in Impl derives it from the interface's
  // addresses.
  static EFI_STATUS EFIAPI Groups(EFI_IP6_PROTOCOL *This, BOOLEAN, EFI_IPv6_ADDRESS *) {
    return This == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
  }

  // Routes follow from the manual addresses and gateways set through the configuration protocol,
  // so a child cannot edit them here.
  [[nodiscard]] static EFI_STATUS EFIAPI Routes(EFI_IP6_PROTOCOL *This, BOOLEAN, EFI_IPv6_ADDRESS *,
                                                UINT8, EFI_IPv6_ADDRESS *) {
    return This == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
  }

  // Adds, replaces or deletes a neighbour entry. Without Override an existing entry is kept and
  // the call is denied.
  [[nodiscard]] static EFI_STATUS EFIAPI Neighbors(EFI_IP6_PROTOCOL *This, BOOLEAN DeleteFlag,
                                                   EFI_IPv6_ADDRESS *Target,
                                                   EFI_MAC_ADDRESS *LinkAddress, UINT32,
                                                   BOOLEAN Override) {
    if (This == nullptr || Target == nullptr || (!DeleteFlag && LinkAddress == nullptr)) {
      return EFI_INVALID_PARAMETER;
    }
    Child &Self = Of(This);
    if (!Self.Configured) {
      return EFI_NOT_STARTED;
    }
    Impl &Service = *Self.Owner;
    Ip6Address Key = From(*Target);
    if (DeleteFlag) {
      return Service.Neighbors_.erase(Key) != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
    }
    if (Service.Neighbors_.count(Key) != 0 && !Override) {
      return EFI_ACCESS_DENIED;
    }
    MacBytes Mac;
    std::copy(LinkAddress->Addr, LinkAddress->Addr + 6, Mac.begin());
    // Goes through Learn so that packets already waiting for this address are sent as well.
    Service.Learn(Key, Mac);
    return EFI_SUCCESS;
  }

  // Validates the request, picks source and next hop, builds the packet in full and then sends or
  // parks it. EFI_SUCCESS means only that the token was taken: the result of sending arrives in
  // Token->Status.
  static EFI_STATUS EFIAPI Transmit(EFI_IP6_PROTOCOL *This, EFI_IP6_COMPLETION_TOKEN *Token) {
    if (This == nullptr || Token == nullptr || Token->Event == nullptr ||
        Token->Packet.TxData == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Child &Self = Of(This);
    Impl &Service = *Self.Owner;
    if (!Self.Configured) {
      return EFI_NOT_STARTED;
    }
    const EFI_IP6_TRANSMIT_DATA &Data = *Token->Packet.TxData;
    if (Data.FragmentCount == 0 || Data.DataLength == 0 ||
        (Data.ExtHdrsLength != 0 && Data.ExtHdrs == nullptr)) {
      return EFI_INVALID_PARAMETER;
    }
    // Summed in 64 bits so that large 32-bit fragment lengths cannot wrap round to a matching
    // DataLength.
    UINT64 Sum = 0;
    for (UINT32 I = 0; I < Data.FragmentCount; I++) {
      if (Data.FragmentTable[I].FragmentBuffer == nullptr ||
          Data.FragmentTable[I].FragmentLength == 0) {
        return EFI_INVALID_PARAMETER;
      }
      Sum += Data.FragmentTable[I].FragmentLength;
    }
    if (Sum != Data.DataLength) {
      return EFI_INVALID_PARAMETER;
    }
    Ip6Address Configured = From(Self.Config.DestinationAddress);
    Ip6Address Given = From(Data.DestinationAddress);
    // Exactly one of the two destinations must be set. A child configured with a destination
    // leaves the token's at zero; a child without one must name it in each token. Both set or both
    // zero is refused.
    if (IsZero(Configured) == IsZero(Given)) {
      return EFI_INVALID_PARAMETER;
    }
    Ip6Address Destination = IsZero(Given) ? Configured : Given;
    // Nothing is fragmented here. With no extension headers, 40 + 1460 = 1500 passes and a payload
    // of 1461 bytes is refused. The 64-bit cast keeps the sum from overflowing.
    if (kIpv6Header + static_cast<UINT64>(Data.ExtHdrsLength) + Data.DataLength > kMtu) {
      return EFI_BAD_BUFFER_SIZE;
    }
    Ip6Address Station = From(Self.Config.StationAddress);
    std::optional<Ip6Address> Source = IsZero(Station) ? Service.SourceFor(Destination) : Station;
    std::optional<Ip6Address> Hop = Service.NextHop(Destination);
    if (!Source || !Hop) {
      return EFI_NO_MAPPING;
    }
    // A token still waiting for a link address, under any hop, cannot be submitted again, since it
    // would then be completed twice.
    for (const auto &[Target, Pending] : Service.Pending_) {
      for (const Impl::Waiting &W : Pending.Waiters) {
        if (W.Token == Token) {
          return EFI_ACCESS_DENIED;
        }
      }
    }

    UINT8 Upper =
        Data.OverrideData != nullptr ? Data.OverrideData->Protocol : Self.Config.DefaultProtocol;
    UINT8 HopLimit =
        Data.OverrideData != nullptr ? Data.OverrideData->HopLimit : Self.Config.HopLimit;
    // The flow label has 20 bits; masking keeps stray high bits out of the traffic class in
    // Packet[1].
    UINT32 Flow =
        (Data.OverrideData != nullptr ? Data.OverrideData->FlowLabel : Self.Config.FlowLabel) &
        0xFFFFF;
    // Gathers the fragments into one copy, so the checksum can be patched without touching the
    // caller's buffers, and the packet can wait after the call returns.
    std::vector<UINT8> Payload;
    for (UINT32 I = 0; I < Data.FragmentCount; I++) {
      const auto *Bytes = static_cast<const UINT8 *>(Data.FragmentTable[I].FragmentBuffer);
      Payload.insert(Payload.end(), Bytes, Bytes + Data.FragmentTable[I].FragmentLength);
    }
    // The echo of a ping carries a zero checksum: the upper-layer checksum is ours to fill.
    if (Upper == kIcmp6 && Payload.size() >= 4) {
      // The checksum field itself is covered by the sum, so it must be zero while the sum is
      // taken. The pseudo-header needs the final source and destination, which is why this follows
      // their selection.
      WriteBe16(Payload.data() + 2, 0);
      WriteBe16(Payload.data() + 2,
                Ipv6UpperChecksum(*Source, Destination, kIcmp6, Payload.data(), Payload.size()));
    }
    std::vector<UINT8> Packet(kIpv6Header);
    UINT8 Traffic = Self.Config.TrafficClass;
    // Version 6, the traffic class and the flow label share the first four bytes. Traffic class
    // 0xB8 with flow label 0x12345 gives 0x6B, 0x81, 0x23, 0x45.
    Packet[0] = static_cast<UINT8>(0x60 | (Traffic >> 4));
    Packet[1] = static_cast<UINT8>((Traffic << 4) | (Flow >> 16));
    WriteBe16(Packet.data() + 2, static_cast<UINT16>(Flow));
    // The payload length counts extension headers but not the fixed header. The size check above
    // keeps it well inside 16 bits.
    WriteBe16(Packet.data() + 4, static_cast<UINT16>(Data.ExtHdrsLength + Payload.size()));
    // With extension headers present, the fixed header names the first of them, and the caller's
    // chain must lead on to the upper protocol.
    Packet[6] = Data.ExtHdrsLength != 0 ? Data.NextHeader : Upper;
    Packet[7] = HopLimit != 0 ? HopLimit : kDefaultHopLimit;
    std::copy(Source->begin(), Source->end(), Packet.begin() + 8);
    std::copy(Destination.begin(), Destination.end(), Packet.begin() + 24);
    const auto *Ext = static_cast<const UINT8 *>(Data.ExtHdrs);
    Packet.insert(Packet.end(), Ext, Ext + Data.ExtHdrsLength);
    Packet.insert(Packet.end(), Payload.begin(), Payload.end());

    // A multicast link address is computed from the group, so no resolution is needed.
    if (IsMulticast(Destination)) {
      Service.Complete(Token, Service.SendPacket(MulticastMac(Destination), Packet));
      return EFI_SUCCESS;
    }
    // Looked up by hop: for a destination off the link this is the gateway's link address, while
    // the packet keeps the final destination.
    auto Known = Service.Neighbors_.find(*Hop);
    if (Known != Service.Neighbors_.end()) {
      Service.Complete(Token, Service.SendPacket(Known->second, Packet));
      return EFI_SUCCESS;
    }
    // Fresh is true only for the first packet to this hop. Later ones join the waiters without
    // another solicitation or a new deadline.
    auto [It, Fresh] = Service.Pending_.try_emplace(*Hop);
    It->second.Waiters.push_back({&Self, Token, std::move(Packet)});
    if (Fresh) {
      It->second.Source = *Source;
      It->second.TriesLeft = kSolicitations - 1;
      // Set before soliciting, so the entry is complete by the time an answer or a tick can look
      // at it.
      It->second.NextTry = Service.Platform_.Time.Now() + kSolicitInterval;
      Service.Solicit(*Hop, *Source);
    }
    return EFI_SUCCESS;
  }

  // Queues a token for one future packet. Deliver completes it; Cancel, a reset or destroying the
  // child aborts it.
  static EFI_STATUS EFIAPI Receive(EFI_IP6_PROTOCOL *This, EFI_IP6_COMPLETION_TOKEN *Token) {
    if (This == nullptr || Token == nullptr || Token->Event == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Child &Self = Of(This);
    if (!Self.Configured) {
      return EFI_NOT_STARTED;
    }
    if (std::find(Self.Receives.begin(), Self.Receives.end(), Token) != Self.Receives.end()) {
      return EFI_ACCESS_DENIED;
    }
    // Cleared so that a token which ends without a packet does not point to data from an earlier
    // use.
    Token->Packet.RxData = nullptr;
    Self.Receives.push_back(Token);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI Cancel(EFI_IP6_PROTOCOL *This, EFI_IP6_COMPLETION_TOKEN *Token) {
    if (This == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Child &Self = Of(This);
    if (!Self.Configured) {
      return EFI_NOT_STARTED;
    }
    // Cancelling everything succeeds even when nothing was queued. A specific token must still be
    // pending; one that has already completed gives EFI_NOT_FOUND.
    return Self.Owner->CancelTokens(Self, Token) != 0 || Token == nullptr ? EFI_SUCCESS
                                                                          : EFI_NOT_FOUND;
  }

  static EFI_STATUS EFIAPI Poll(EFI_IP6_PROTOCOL *This) {
    if (This == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Child &Self = Of(This);
    if (!Self.Configured || !Self.Owner->Port_.IsOpen()) {
      return EFI_NOT_STARTED;
    }
    return Self.Owner->Port_.Mnp()->Poll(Self.Owner->Port_.Mnp());
  }

  // Stores one configuration item and then signals the events registered for its type. The early
  // returns leave the stored value unchanged and signal nothing.
  [[nodiscard]] static EFI_STATUS EFIAPI SetData(EFI_IP6_CONFIG_PROTOCOL *This,
                                                 EFI_IP6_CONFIG_DATA_TYPE Type, UINTN Size,
                                                 VOID *Data) {
    if (This == nullptr || Type >= Ip6ConfigDataTypeMaximum) {
      return EFI_INVALID_PARAMETER;
    }
    Impl &Self = OfConfig(This);
    // NULL data with size 0 empties a list type. For the other types it is an error, as is giving
    // only one of the two.
    bool Clears = Size == 0 && Data == nullptr;
    bool List = Type == Ip6ConfigDataTypeManualAddress || Type == Ip6ConfigDataTypeGateway ||
                Type == Ip6ConfigDataTypeDnsServer;
    if ((Data == nullptr || Size == 0) && !(List && Clears)) {
      return EFI_INVALID_PARAMETER;
    }
    switch (Type) {
      case Ip6ConfigDataTypeInterfaceInfo:
        return EFI_WRITE_PROTECTED;
      case Ip6ConfigDataTypeAltInterfaceId:
        if (Size != sizeof(EFI_IP6_CONFIG_INTERFACE_ID)) {
          return EFI_BAD_BUFFER_SIZE;
        }
        std::memcpy(&Self.InterfaceId_, Data, Size);
        break;
      case Ip6ConfigDataTypePolicy: {
        if (Size != sizeof(UINT32)) {
          return EFI_BAD_BUFFER_SIZE;
        }
        UINT32 Policy;
        std::memcpy(&Policy, Data, sizeof(Policy));
        if (Policy > Ip6ConfigPolicyAutomatic) {
          return EFI_INVALID_PARAMETER;
        }
        // Setting the policy already in force keeps the lists, so repeating the call does not wipe
        // the configuration.
        if (Policy != Self.Policy_) {
          // A new policy starts from no configured addresses, gateways or name servers.
          Self.Manual_.clear();
          Self.Gateways_.clear();
          Self.DnsServers_.clear();
          Self.Policy_ = static_cast<EFI_IP6_CONFIG_POLICY>(Policy);
        }
        break;
      }
      case Ip6ConfigDataTypeDupAddrDetectTransmits:
        if (Size != sizeof(UINT32)) {
          return EFI_BAD_BUFFER_SIZE;
        }
        std::memcpy(&Self.DadTransmits_, Data, sizeof(UINT32));
        break;
      case Ip6ConfigDataTypeManualAddress: {
        if (Size % sizeof(EFI_IP6_CONFIG_MANUAL_ADDRESS) != 0) {
          return EFI_BAD_BUFFER_SIZE;
        }
        // Manual addresses can be written only under the manual policy, so the policy has to be
        // set before them.
        if (Self.Policy_ != Ip6ConfigPolicyManual) {
          return EFI_WRITE_PROTECTED;
        }
        std::vector<EFI_IP6_CONFIG_MANUAL_ADDRESS> Manual(Size /
                                                          sizeof(EFI_IP6_CONFIG_MANUAL_ADDRESS));
        if (Size != 0) {
          std::memcpy(Manual.data(), Data, Size);
        }
        // The whole list is checked before it replaces the old one: a single bad entry leaves the
        // previous addresses in place.
        for (const EFI_IP6_CONFIG_MANUAL_ADDRESS &Entry : Manual) {
          Ip6Address Address = From(Entry.Address);
          if (IsZero(Address) || IsMulticast(Address) || Entry.PrefixLength > 128) {
            return EFI_INVALID_PARAMETER;
          }
        }
        Self.Manual_ = std::move(Manual);
        // New addresses bring new solicited-node groups. Without joining them the NIC might not
        // pass up solicitations for these addresses.
        Self.JoinGroups();
        break;
      }
      case Ip6ConfigDataTypeGateway:
      case Ip6ConfigDataTypeDnsServer: {
        if (Size % sizeof(EFI_IPv6_ADDRESS) != 0) {
          return EFI_BAD_BUFFER_SIZE;
        }
        if (Self.Policy_ != Ip6ConfigPolicyManual) {
          return EFI_WRITE_PROTECTED;
        }
        // Filled and checked as a local list, so a zero or multicast entry leaves the stored list
        // as it was.
        std::vector<Ip6Address> Addresses(Size / sizeof(EFI_IPv6_ADDRESS));
        for (size_t I = 0; I < Addresses.size(); I++) {
          std::memcpy(Addresses[I].data(), static_cast<const UINT8 *>(Data) + I * 16, 16);
          if (IsZero(Addresses[I]) || IsMulticast(Addresses[I])) {
            return EFI_INVALID_PARAMETER;
          }
        }
        (Type == Ip6ConfigDataTypeGateway ? Self.Gateways_ : Self.DnsServers_) =
            std::move(Addresses);
        break;
      }
      default:
        return EFI_INVALID_PARAMETER;
    }
    Self.Notify(Type);
    return EFI_SUCCESS;
  }

  // The usual two-call pattern: a buffer that is too small gets the needed size back in *Size, and
  // a second call with that size gets the data. NULL data is accepted only while *Size is too
  // small.
  [[nodiscard]] static EFI_STATUS Answer(const VOID *Bytes, UINTN Needed, UINTN *Size, VOID *Data) {
    if (*Size < Needed) {
      *Size = Needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    if (Data == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    *Size = Needed;
    std::memcpy(Data, Bytes, Needed);
    return EFI_SUCCESS;
  }

  // Returns one configuration item. Interface information is assembled on the spot from the
  // current tables; the other types are copied from stored values through Answer.
  [[nodiscard]] static EFI_STATUS EFIAPI GetData(EFI_IP6_CONFIG_PROTOCOL *This,
                                                 EFI_IP6_CONFIG_DATA_TYPE Type, UINTN *Size,
                                                 VOID *Data) {
    if (This == nullptr || Size == nullptr || Type >= Ip6ConfigDataTypeMaximum) {
      return EFI_INVALID_PARAMETER;
    }
    Impl &Self = OfConfig(This);
    switch (Type) {
      case Ip6ConfigDataTypeInterfaceInfo: {
        std::vector<EFI_IP6_ADDRESS_INFO> Addresses = Self.Addresses();
        std::vector<EFI_IP6_ROUTE_TABLE> Routes = Self.Routes();
        // One block holds the record, then the addresses, then the routes, so a single buffer from
        // the caller carries everything.
        UINTN Needed = sizeof(EFI_IP6_CONFIG_INTERFACE_INFO) +
                       Addresses.size() * sizeof(EFI_IP6_ADDRESS_INFO) +
                       Routes.size() * sizeof(EFI_IP6_ROUTE_TABLE);
        if (*Size < Needed) {
          *Size = Needed;
          return EFI_BUFFER_TOO_SMALL;
        }
        if (Data == nullptr) {
          return EFI_INVALID_PARAMETER;
        }
        *Size = Needed;
        auto *Info = static_cast<EFI_IP6_CONFIG_INTERFACE_INFO *>(Data);
        *Info = {};
        // Builds a name such as eth2 for index 2. Clearing the record beforehand supplies the
        // terminating zero.
        const char Prefix[] = "eth";
        size_t At = 0;
        for (; Prefix[At] != 0; At++) {
          Info->Name[At] = static_cast<CHAR16>(Prefix[At]);
        }
        std::string Number = std::to_string(Self.Index_);
        for (char Digit : Number) {
          Info->Name[At++] = static_cast<CHAR16>(Digit);
        }
        Info->IfType = NET_IFTYPE_ETHERNET;
        Info->HwAddressSize = 6;
        std::copy(Self.Mac_.begin(), Self.Mac_.end(), Info->HwAddress.Addr);
        // The table pointers aim into the caller's own buffer right behind the record, so copying
        // the block elsewhere leaves them pointing at the original.
        auto *Tail = reinterpret_cast<UINT8 *>(Info + 1);
        Info->AddressInfoCount = static_cast<UINT32>(Addresses.size());
        Info->AddressInfo = reinterpret_cast<EFI_IP6_ADDRESS_INFO *>(Tail);
        std::memcpy(Tail, Addresses.data(), Addresses.size() * sizeof(EFI_IP6_ADDRESS_INFO));
        Tail += Addresses.size() * sizeof(EFI_IP6_ADDRESS_INFO);
        Info->RouteCount = static_cast<UINT32>(Routes.size());
        // Routes can be empty, and then the pointer is NULL. Addresses cannot, since the
        // link-local one is in the list at all times.
        Info->RouteTable = Routes.empty() ? nullptr : reinterpret_cast<EFI_IP6_ROUTE_TABLE *>(Tail);
        if (!Routes.empty()) {
          std::memcpy(Tail, Routes.data(), Routes.size() * sizeof(EFI_IP6_ROUTE_TABLE));
        }
        return EFI_SUCCESS;
      }
      case Ip6ConfigDataTypeAltInterfaceId:
        return Answer(&Self.InterfaceId_, sizeof(Self.InterfaceId_), Size, Data);
      case Ip6ConfigDataTypePolicy:
        return Answer(&Self.Policy_, sizeof(UINT32), Size, Data);
      case Ip6ConfigDataTypeDupAddrDetectTransmits:
        return Answer(&Self.DadTransmits_, sizeof(UINT32), Size, Data);
      case Ip6ConfigDataTypeManualAddress:
        // An unset list is reported as EFI_NOT_FOUND, not as a successful answer of zero bytes.
        if (Self.Manual_.empty()) {
          return EFI_NOT_FOUND;
        }
        return Answer(Self.Manual_.data(),
                      Self.Manual_.size() * sizeof(EFI_IP6_CONFIG_MANUAL_ADDRESS), Size, Data);
      case Ip6ConfigDataTypeGateway:
      case Ip6ConfigDataTypeDnsServer: {
        const std::vector<Ip6Address> &List =
            Type == Ip6ConfigDataTypeGateway ? Self.Gateways_ : Self.DnsServers_;
        if (List.empty()) {
          return EFI_NOT_FOUND;
        }
        return Answer(List.data(), List.size() * 16, Size, Data);
      }
      default:
        return EFI_INVALID_PARAMETER;
    }
  }

  // The same event may be registered once per data type; registering it under a different type is
  // accepted.
  [[nodiscard]] static EFI_STATUS EFIAPI RegisterDataNotify(EFI_IP6_CONFIG_PROTOCOL *This,
                                                            EFI_IP6_CONFIG_DATA_TYPE Type,
                                                            EFI_EVENT Event) {
    if (This == nullptr || Event == nullptr || Type >= Ip6ConfigDataTypeMaximum) {
      return EFI_INVALID_PARAMETER;
    }
    std::vector<EFI_EVENT> &Events = OfConfig(This).Notifies_[Type];
    if (std::find(Events.begin(), Events.end(), Event) != Events.end()) {
      return EFI_ACCESS_DENIED;
    }
    Events.push_back(Event);
    return EFI_SUCCESS;
  }

  [[nodiscard]] static EFI_STATUS EFIAPI UnregisterDataNotify(EFI_IP6_CONFIG_PROTOCOL *This,
                                                              EFI_IP6_CONFIG_DATA_TYPE Type,
                                                              EFI_EVENT Event) {
    if (This == nullptr || Event == nullptr || Type >= Ip6ConfigDataTypeMaximum) {
      return EFI_INVALID_PARAMETER;
    }
    std::vector<EFI_EVENT> &Events = OfConfig(This).Notifies_[Type];
    auto Found = std::find(Events.begin(), Events.end(), Event);
    if (Found == Events.end()) {
      return EFI_NOT_FOUND;
    }
    Events.erase(Found);
    return EFI_SUCCESS;
  }
};

// Only fills in the records and the link-local address. No frame is sent and no link is opened
// until a child is configured.
Ip6Service::Impl::Impl(dxe::Platform &Platform, EFI_SERVICE_BINDING_PROTOCOL *MnpBinding,
                       const MacBytes &Mac, UINT32 Index)
    : Platform_(Platform),
      MnpBinding_(MnpBinding),
      Mac_(Mac),
      Index_(Index),
      LinkLocal_(LinkLocalFromMac(Mac)),
      Binding_{{Ip6Thunks::CreateChild, Ip6Thunks::DestroyChild}, kBindingSignature, this},
      Config_{{Ip6Thunks::SetData, Ip6Thunks::GetData, Ip6Thunks::RegisterDataNotify,
               Ip6Thunks::UnregisterDataNotify},
              kConfigSignature,
              this},
      Port_(Platform, MnpBinding) {
  // The interface identifier starts as the low 64 bits of the link-local address, until SetData
  // replaces it.
  std::copy(LinkLocal_.begin() + 8, LinkLocal_.end(), InterfaceId_.Id);
}

Ip6Service::Impl::~Impl() {
  // DestroyChild erases the child from Children_, which is what moves this loop on. Tokens still
  // queued end with EFI_ABORTED while the service's tables exist.
  while (!Children_.empty()) {
    (void)Ip6Thunks::DestroyChild(&Binding_.Protocol, Children_.back()->Handle);
  }
  Port_.Close();
  // Packets never recycled still own an event whose context points at them. The events are closed
  // here, before the list that owns the packets is destroyed with the other members.
  for (const auto &Given : Deliveries_) {
    (void)Platform_.Events.CloseEvent(Given->Data.RecycleSignal);
  }
}

VOID *Ip6Service::Impl::Pool(size_t Size) {
  VOID *Block = nullptr;
  return EFI_ERROR(Platform_.Memory.AllocatePool(EfiBootServicesData, Size, &Block)) ? nullptr
                                                                                     : Block;
}

std::vector<EFI_IP6_ADDRESS_INFO> Ip6Service::Impl::Addresses() const {
  std::vector<EFI_IP6_ADDRESS_INFO> List = {{To(LinkLocal_), 64}};
  for (const EFI_IP6_CONFIG_MANUAL_ADDRESS &Manual : Manual_) {
    List.push_back({Manual.Address, Manual.PrefixLength});
  }
  return List;
}

bool Ip6Service::Impl::IsOurs(const Ip6Address &Address) const {
  return Address == LinkLocal_ ||
         std::any_of(Manual_.begin(), Manual_.end(),
                     [&](const auto &Manual) { return From(Manual.Address) == Address; });
}

// Computed from the addresses on each call, so it cannot drift from them. Addresses with the same
// low 24 bits share a solicited-node group: 2001:db8::1 and 2001:db8:1::1 both map to
// ff02::1:ff00:1, which is listed once.
std::vector<Ip6Address> Ip6Service::Impl::Groups() const {
  std::vector<Ip6Address> List = {kAllNodes, SolicitedNode(LinkLocal_)};
  for (const EFI_IP6_CONFIG_MANUAL_ADDRESS &Manual : Manual_) {
    Ip6Address Group = SolicitedNode(From(Manual.Address));
    if (std::find(List.begin(), List.end(), Group) == List.end()) {
      List.push_back(Group);
    }
  }
  return List;
}

bool Ip6Service::Impl::Accepts(const Ip6Address &Destination) const {
  if (IsMulticast(Destination)) {
    std::vector<Ip6Address> Joined = Groups();
    return std::find(Joined.begin(), Joined.end(), Destination) != Joined.end();
  }
  return IsOurs(Destination);
}

// Applies the same tests in the same order as NextHop; keep the two in step. With 2001:db8::5/64
// set, 2001:db8::9 is reached from that address, and a destination outside the prefix from the
// first manual address, provided a gateway exists.
std::optional<Ip6Address> Ip6Service::Impl::SourceFor(const Ip6Address &Destination) const {
  if (IsLinkLocal(Destination) || IsMulticast(Destination)) {
    return LinkLocal_;
  }
  for (const EFI_IP6_CONFIG_MANUAL_ADDRESS &Manual : Manual_) {
    if (SamePrefix(From(Manual.Address), Destination, Manual.PrefixLength)) {
      return From(Manual.Address);
    }
  }
  if (!Manual_.empty() && !Gateways_.empty()) {
    return From(Manual_.front().Address);
  }
  return std::nullopt;
}

std::optional<Ip6Address> Ip6Service::Impl::NextHop(const Ip6Address &Destination) const {
  if (IsLinkLocal(Destination) || IsMulticast(Destination)) {
    return Destination;
  }
  // The first matching prefix in list order decides, not the longest one.
  for (const EFI_IP6_CONFIG_MANUAL_ADDRESS &Manual : Manual_) {
    if (SamePrefix(From(Manual.Address), Destination, Manual.PrefixLength)) {
      return Destination;
    }
  }
  if (!Gateways_.empty()) {
    return Gateways_.front();
  }
  return std::nullopt;
}

std::vector<EFI_IP6_ROUTE_TABLE> Ip6Service::Impl::Routes() const {
  std::vector<EFI_IP6_ROUTE_TABLE> List;
  for (const EFI_IP6_CONFIG_MANUAL_ADDRESS &Manual : Manual_) {
    // A zero gateway marks a route whose destinations are reached directly on the link.
    List.push_back({{}, PrefixOf(Manual.Address, Manual.PrefixLength), Manual.PrefixLength});
  }
  if (!Gateways_.empty()) {
    // The default route: prefix length 0 covers whatever the entries before it do not.
    List.push_back({To(Gateways_.front()), {}, 0});
  }
  return List;
}

void Ip6Service::Impl::Notify(EFI_IP6_CONFIG_DATA_TYPE Type) {
  for (EFI_EVENT Event : Notifies_[Type]) {
    (void)Platform_.Events.SignalEvent(Event);
  }
}

// The managed network child that carries the NIC's IPv6 frames, made with the first configured
// IPv6 child.
EFI_STATUS Ip6Service::Impl::Open() {
  // Each Configure comes through here, but only the first one to succeed opens the port.
  if (Port_.IsOpen()) {
    return EFI_SUCCESS;
  }
  EFI_MANAGED_NETWORK_CONFIG_DATA Config = {};
  Config.ProtocolTypeFilter = kIpv6EtherType;
  Config.EnableUnicastReceive = TRUE;
  Config.EnableMulticastReceive = TRUE;
  EFI_STATUS Status = Port_.Open(Config, OnPacket, this, OnTick, kTickPeriod);
  if (!EFI_ERROR(Status)) {
    // Addresses set while the port was closed could not join their groups then, so they are joined
    // now.
    JoinGroups();
  }
  return Status;
}

// The link groups of the all-nodes address and of each address's solicited-node address.
void Ip6Service::Impl::JoinGroups() {
  // Nothing is lost by returning early: Open calls this again once the port exists.
  if (!Port_.IsOpen()) {
    return;
  }
  for (const Ip6Address &Joined : Groups()) {
    EFI_MAC_ADDRESS Group = {};
    MacBytes Mac = MulticastMac(Joined);
    std::copy(Mac.begin(), Mac.end(), Group.Addr);
    // Joining a group twice is harmless here.
    (void)Port_.Mnp()->Groups(Port_.Mnp(), TRUE, &Group);
  }
}

EFI_STATUS Ip6Service::Impl::SendPacket(const MacBytes &To, const std::vector<UINT8> &Packet) {
  EFI_MAC_ADDRESS Destination = {};
  std::copy(To.begin(), To.end(), Destination.Addr);
  return Port_.Send(Destination, kIpv6EtherType, Packet.data(), static_cast<UINT32>(Packet.size()));
}

// Asks for Target's link address through its solicited-node group, whose multicast link address
// can be computed without knowing the target's own. A failed send is left to the retries in
// OnTick.
void Ip6Service::Impl::Solicit(const Ip6Address &Target, const Ip6Address &Source) {
  Ip6Address Group = SolicitedNode(Target);
  (void)SendPacket(MulticastMac(Group),
                   BuildIcmp6Packet(Source, Group, kNeighborHopLimit,
                                    NeighborMessage(kNeighborSolicitation, 0, Target, Mac_)));
}

void Ip6Service::Impl::Complete(EFI_IP6_COMPLETION_TOKEN *Token, EFI_STATUS Status) {
  // The status must be in place before the signal, because the notify function may read it as soon
  // as the event fires.
  Token->Status = Status;
  (void)Platform_.Events.SignalEvent(Token->Event);
}

size_t Ip6Service::Impl::CancelTokens(Child &Owner, EFI_IP6_COMPLETION_TOKEN *Token) {
  // Tokens are taken off both lists first and completed afterwards. A notify function that queues
  // a token again would otherwise change the containers while they are being walked.
  std::vector<EFI_IP6_COMPLETION_TOKEN *> Ended;
  for (auto It = Owner.Receives.begin(); It != Owner.Receives.end();) {
    if (Token == nullptr || *It == Token) {
      Ended.push_back(*It);
      It = Owner.Receives.erase(It);
    } else {
      ++It;
    }
  }
  for (auto It = Pending_.begin(); It != Pending_.end();) {
    auto &Waiters = It->second.Waiters;
    for (auto W = Waiters.begin(); W != Waiters.end();) {
      if (W->Owner == &Owner && (Token == nullptr || W->Token == Token)) {
        Ended.push_back(W->Token);
        W = Waiters.erase(W);
      } else {
        ++W;
      }
    }
    // A hop with no waiters left is dropped, which also ends its solicitations. Waiters of other
    // children keep it alive.
    It = Waiters.empty() ? Pending_.erase(It) : std::next(It);
  }
  for (EFI_IP6_COMPLETION_TOKEN *Gone : Ended) {
    Complete(Gone, EFI_ABORTED);
  }
  return Ended.size();
}

// Records a link address and sends what was waiting for it. Besides received neighbour messages, a
// child's Neighbors call ends up here.
void Ip6Service::Impl::Learn(const Ip6Address &Address, const MacBytes &Mac) {
  Neighbors_[Address] = Mac;
  auto Pending = Pending_.find(Address);
  if (Pending == Pending_.end()) {
    return;
  }
  // Waiters are moved out and the entry erased before anything completes, so a transmit made from
  // a notify function finds the neighbour resolved and cannot disturb this loop.
  std::vector<Waiting> Waiters = std::move(Pending->second.Waiters);
  Pending_.erase(Pending);
  for (const Waiting &W : Waiters) {
    Complete(W.Token, SendPacket(Mac, W.Packet));
  }
}

// Handles one frame's payload. Malformed packets, those for other addresses and ICMPv6 with a bad
// checksum are dropped; neighbour messages are handled here and never reach the children.
void Ip6Service::Impl::Receive(const UINT8 *Bytes, UINT32 Length) {
  std::optional<Ipv6Packet> Packet = ParseIpv6(Bytes, Length);
  if (!Packet || !Accepts(Packet->Destination)) {
    return;
  }
  if (Packet->NextHeader == kIcmp6) {
    const std::vector<UINT8> &Message = Packet->Payload;
    // The sum here includes the checksum field the sender filled in, so an intact message comes
    // out as 0.
    if (Message.size() < 4 || Ipv6UpperChecksum(Packet->Source, Packet->Destination, kIcmp6,
                                                Message.data(), Message.size()) != 0) {
      return;
    }
    UINT8 Type = Message[0];
    if (Type == kNeighborSolicitation || Type == kNeighborAdvertisement) {
      // Neighbour messages come only from the link itself.
      if (Packet->HopLimit != kNeighborHopLimit || Message.size() < 24) {
        return;
      }
      Ip6Address Target;
      std::copy(Message.begin() + 8, Message.begin() + 24, Target.begin());
      std::optional<MacBytes> Link = NeighborLinkOption(Message);
      // An advertisement is learned whether or not it was asked for; one without a link address
      // option changes nothing.
      if (Type == kNeighborAdvertisement) {
        if (Link) {
          Learn(Target, *Link);
        }
        return;
      }
      if (!IsOurs(Target)) {
        return;
      }
      // A solicitation from the unspecified address is a node probing whether its intended address
      // is taken. It has no address to reply to, so the answer goes to all nodes and is not marked
      // as solicited.
      bool FromUnspecified = IsZero(Packet->Source);
      if (Link && !FromUnspecified) {
        Learn(Packet->Source, *Link);
      }
      Ip6Address Back = FromUnspecified ? kAllNodes : Packet->Source;
      UINT8 Flags = FromUnspecified ? kAdvertOverride
                                    : static_cast<UINT8>(kAdvertSolicited | kAdvertOverride);
      MacBytes BackMac = FromUnspecified ? MulticastMac(kAllNodes) : Link ? *Link : MacBytes{};
      // A solicitation without a link address option can be answered only if the sender is already
      // a known neighbour.
      if (!FromUnspecified && !Link) {
        auto Known = Neighbors_.find(Back);
        if (Known == Neighbors_.end()) {
          return;
        }
        BackMac = Known->second;
      }
      (void)SendPacket(
          BackMac, BuildIcmp6Packet(Target, Back, kNeighborHopLimit,
                                    NeighborMessage(kNeighborAdvertisement, Flags, Target, Mac_)));
      return;
    }
    // Pings to a unicast address are answered here without a child's help, but only when the
    // sender's own address is in the neighbour table. The request still goes on to the children
    // afterwards.
    if (Type == kIcmp6EchoRequest && !IsMulticast(Packet->Destination)) {
      auto Known = Neighbors_.find(Packet->Source);
      if (Known != Neighbors_.end()) {
        std::vector<UINT8> Reply = Message;
        Reply[0] = kIcmp6EchoReply;
        (void)SendPacket(Known->second, BuildIcmp6Packet(Packet->Destination, Packet->Source,
                                                         kDefaultHopLimit, Reply));
      }
    }
  }
  Deliver(*Packet, Bytes);
}

// Gives the packet to each configured child that has a receive queued and whose protocol and
// station address match. Each gets its own copy, so one may recycle it without affecting the
// others.
void Ip6Service::Impl::Deliver(const Ipv6Packet &Packet, const UINT8 *Raw) {
  for (const auto &Instance : Children_) {
    Child &Taker = *Instance;
    Ip6Address Station = From(Taker.Config.StationAddress);
    // A child without a queued token misses the packet, as nothing is buffered for later.
    // Multicast passes whatever the station address is.
    if (!Taker.Configured || Taker.Receives.empty() ||
        (!Taker.Config.AcceptAnyProtocol && Taker.Config.DefaultProtocol != Packet.NextHeader) ||
        (!IsZero(Station) && !IsMulticast(Packet.Destination) && Station != Packet.Destination)) {
      continue;
    }
    // On the heap because the receive record points into this same object and the event's context
    // points at it; moving the unique_ptr into Deliveries_ leaves those addresses unchanged.
    auto Given = std::make_unique<Delivery>();
    Given->Owner = this;
    std::memcpy(&Given->Header, Raw, kIpv6Header);
    Given->Bytes = Packet.Payload;
    if (EFI_ERROR(Platform_.Events.CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, OnRecycle,
                                               Given.get(), nullptr, &Given->Data.RecycleSignal))) {
      return;
    }
    Given->Data.HeaderLength = kIpv6Header;
    Given->Data.Header = &Given->Header;
    Given->Data.DataLength = static_cast<UINT32>(Given->Bytes.size());
    Given->Data.FragmentCount = 1;
    Given->Data.FragmentTable[0] = {Given->Data.DataLength, Given->Bytes.data()};
    EFI_IP6_COMPLETION_TOKEN *Token = Taker.Receives.front();
    // Taken off the queue before completion, so a notify function can queue the same token again
    // without being refused as a duplicate.
    Taker.Receives.pop_front();
    Token->Packet.RxData = &Given->Data;
    // The list must own the packet before the signal, since the receiver may recycle it from its
    // notify function and OnRecycle looks for it there.
    Deliveries_.push_back(std::move(Given));
    Complete(Token, EFI_SUCCESS);
  }
}

// Runs when a receiver signals RecycleSignal. The event is closed before the packet is freed, and
// neither the receive record nor its buffer may be used after that.
VOID EFIAPI Ip6Service::Impl::OnRecycle(EFI_EVENT Event, VOID *Context) {
  auto *Given = static_cast<Delivery *>(Context);
  Impl &Self = *Given->Owner;
  (void)Self.Platform_.Events.CloseEvent(Event);
  Self.Deliveries_.remove_if([&](const auto &Held) { return Held.get() == Given; });
}

void Ip6Service::Impl::OnPacket(VOID *Context, const UINT8 *Bytes, UINT32 Length) {
  static_cast<Impl *>(Context)->Receive(Bytes, Length);
}

// Solicits again what is still unresolved; what has had all its tries ends in a time-out.
VOID EFIAPI Ip6Service::Impl::OnTick(EFI_EVENT, VOID *Context) {
  auto *Self = static_cast<Impl *>(Context);
  UINT64 Now = Self->Platform_.Time.Now();
  // For an unanswered hop, solicitations go out at about 0, 1 and 2 s and the waiters time out at
  // about 3 s. The last one thus gets a full interval for its answer.
  for (auto It = Self->Pending_.begin(); It != Self->Pending_.end();) {
    Resolution &Pending = It->second;
    if (Now < Pending.NextTry) {
      ++It;
      continue;
    }
    if (Pending.TriesLeft == 0) {
      // Moved out first because erasing the entry destroys its waiter list.
      std::vector<Waiting> Waiters = std::move(Pending.Waiters);
      It = Self->Pending_.erase(It);
      for (const Waiting &W : Waiters) {
        Self->Complete(W.Token, EFI_TIMEOUT);
      }
      continue;
    }
    Pending.TriesLeft--;
    Pending.NextTry = Now + kSolicitInterval;
    Self->Solicit(It->first, Pending.Source);
    ++It;
  }
}

Ip6Service::Ip6Service(dxe::Platform &Platform, EFI_SERVICE_BINDING_PROTOCOL *MnpBinding,
                       const MacBytes &Mac, UINT32 Index)
    : Impl_(std::make_unique<Impl>(Platform, MnpBinding, Mac, Index)) {}

// Defined here, where Impl is complete, because the unique_ptr has to be able to delete it.
Ip6Service::~Ip6Service() = default;

// Points into the service's own record, so it is valid only as long as the Ip6Service exists.
EFI_SERVICE_BINDING_PROTOCOL *Ip6Service::ServiceBinding() { return &Impl_->Binding_.Protocol; }

EFI_IP6_CONFIG_PROTOCOL *Ip6Service::Config() { return &Impl_->Config_.Protocol; }

}  // namespace kest::net
