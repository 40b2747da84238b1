// ARP over the managed network of a host NIC.
#include "host/net/Arp.h"

#include <algorithm>
#include <cstring>

#include "host/dxe/Fault.h"

namespace kest::net {

namespace {

// Resolves IPv4 addresses to Ethernet addresses for the children of one NIC, which share one cache
// and one table of pending resolutions. Callers enter through ArpThunks, which turns a protocol
// pointer back into its Child and works on the owner's Cache_ and Pending_. Request answers from
// the cache or starts a resolution; frames come in through OnPacket and Receive, and Learn stores
// a sender's address and wakes its waiters. OnTick repeats requests until their tries run out. A
// child must be configured before it can use the cache or send. Waiters hold a raw Child pointer,
// so they must end before the child is freed.
constexpr UINT32 kBindingSignature = SIGNATURE_32('h', 'a', 'r', 's');
constexpr UINT32 kChildSignature = SIGNATURE_32('h', 'a', 'r', 'p');
constexpr UINT16 kArpType = 0x0806;
constexpr UINT16 kIpv4Type = 0x0800;
constexpr UINT16 kRequest = 1;
constexpr UINT16 kReply = 2;
constexpr UINT32 kPacketSize = 28;
constexpr UINT32 kDefaultRetries = 3;
constexpr UINT64 kDefaultRetryTime = 10000000;  // 1 s
// Retry times are checked at this period, so a repeat goes out on the first tick at or after its
// due time, not exactly on it.
constexpr UINT64 kTickPeriod = 1000000;         // 100 ms

// Reads a field in network byte order whatever the host's own order: the bytes 08 06 give 0x0806.
UINT16 Be16(const UINT8 *Bytes) { return static_cast<UINT16>((Bytes[0] << 8) | Bytes[1]); }

}  // namespace

// Protocol must stay the first member: callers hold its address, and ArpThunks::Of casts that
// address back to the Child. Signature lets Of check the cast before the other members are used.
struct ArpService::Child {
  EFI_ARP_PROTOCOL Protocol;
  UINT32 Signature;
  ArpService *Owner;
  EFI_HANDLE Handle = nullptr;
  bool Configured = false;
  Ip4 Station = {};
  // Counts the repeats after the first request, so 3 allows four requests in all.
  UINT32 Retries = kDefaultRetries;
  UINT64 RetryTime = kDefaultRetryTime;
};

// Goes through the waiters of every pending resolution, giving Picks the target address and the
// waiter. The hardware address buffer of an ended waiter is left unwritten, which is how an ended
// request differs from one that Learn has answered.
template <class Match>
size_t ArpService::EndWaiters(Match Picks) {
  size_t Ended = 0;
  for (auto It = Pending_.begin(); It != Pending_.end();) {
    auto &Waiters = It->second.Waiters;
    for (auto W = Waiters.begin(); W != Waiters.end();) {
      if (Picks(It->first, *W)) {
        // Copied out first, because erase destroys the waiter that W refers to.
        EFI_EVENT Event = W->Event;
        W = Waiters.erase(W);
        (void)Platform_.Events.SignalEvent(Event);
        Ended++;
      } else {
        ++W;
      }
    }
    // A resolution left without waiters is dropped, so OnTick stops repeating its request.
    It = Waiters.empty() ? Pending_.erase(It) : std::next(It);
  }
  return Ended;
}

// The functions of the protocol table. As a friend of ArpService they reach its private cache and
// pending table through the child's Owner.
struct ArpThunks {
  using Child = ArpService::Child;
  static Child &Of(EFI_ARP_PROTOCOL *This) {
    auto *Record = reinterpret_cast<Child *>(This);
    if (Record->Signature != kChildSignature) {
      dxe::PlatformFault("an ARP call on a protocol that is not a host ARP child's");
    }
    return *Record;
  }
  static ArpService::Ip4 Ip(const VOID *Address) {
    ArpService::Ip4 Value;
    std::memcpy(Value.data(), Address, 4);
    return Value;
  }

  static EFI_STATUS EFIAPI Configure(EFI_ARP_PROTOCOL *This, EFI_ARP_CONFIG_DATA *Config) {
    if (This == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Child &Self = Of(This);
    ArpService &Service = *Self.Owner;
    // A null configuration resets the child. Its waiters end first, so that no pending entry goes
    // on waiting for an unconfigured child.
    if (Config == nullptr) {
      Service.EndWaiters(
          [&](const ArpService::Ip4 &, const ArpService::Waiter &W) { return W.Owner == &Self; });
      Self.Configured = false;
      return EFI_SUCCESS;
    }
    if (Config->SwAddressLength == 0 || Config->StationAddress == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // A well-formed address of another family, such as one of 16 bytes, is unsupported rather than
    // invalid.
    if (Config->SwAddressType != kIpv4Type || Config->SwAddressLength != 4) {
      return EFI_UNSUPPORTED;
    }
    // A configured child can change its retry settings but not its address; for that it must first
    // be reset with a null configuration.
    if (Self.Configured && Ip(Config->StationAddress) != Self.Station) {
      return EFI_ACCESS_DENIED;
    }
    // Opened before any field changes, so a failure leaves the child as it was.
    EFI_STATUS Status = Service.Open();
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Self.Station = Ip(Config->StationAddress);
    Self.Retries = Config->RetryCount != 0 ? Config->RetryCount : kDefaultRetries;
    Self.RetryTime = Config->RetryTimeOut != 0 ? Config->RetryTimeOut : kDefaultRetryTime;
    Self.Configured = true;
    return EFI_SUCCESS;
  }

  // A deny entry can do without a hardware address, while a normal entry needs both. Entries added
  // here are marked static, so Flush keeps them and Learn does not overwrite them.
  [[nodiscard]] static EFI_STATUS EFIAPI Add(EFI_ARP_PROTOCOL *This, BOOLEAN DenyFlag,
                                             VOID *TargetSwAddress, VOID *TargetHwAddress, UINT32,
                                             BOOLEAN Overwrite) {
    if (This == nullptr || (TargetSwAddress == nullptr && TargetHwAddress == nullptr) ||
        (!DenyFlag && (TargetSwAddress == nullptr || TargetHwAddress == nullptr))) {
      return EFI_INVALID_PARAMETER;
    }
    Child &Self = Of(This);
    if (!Self.Configured) {
      return EFI_NOT_STARTED;
    }
    // Only a deny entry gets this far without an IPv4 address. The cache is keyed by that address,
    // so a rule on a hardware address alone has no place in it.
    if (TargetSwAddress == nullptr) {
      return EFI_UNSUPPORTED;
    }
    ArpService::Ip4 Key = Ip(TargetSwAddress);
    auto &Cache = Self.Owner->Cache_;
    if (Cache.count(Key) != 0 && !Overwrite) {
      return EFI_ACCESS_DENIED;
    }
    ArpService::Mac Hardware = {};
    if (TargetHwAddress != nullptr) {
      std::memcpy(Hardware.data(), TargetHwAddress, 6);
    }
    Cache[Key] = {Hardware, DenyFlag != 0, true};
    return EFI_SUCCESS;
  }

  // A null address matches every entry, which is how Find lists the whole cache and Delete clears
  // it.
  static bool Matches(BOOLEAN BySwAddress, const VOID *Address, const ArpService::Ip4 &Key,
                      const ArpService::Entry &Value) {
    if (Address == nullptr) {
      return true;
    }
    return BySwAddress ? std::memcmp(Key.data(), Address, 4) == 0
                       : std::memcmp(Value.Address.data(), Address, 6) == 0;
  }

  // Collects the matches first, since their number sets the size of the pool block. With a null
  // Entries the call is just a query for the entry length and count.
  [[nodiscard]] static EFI_STATUS EFIAPI Find(EFI_ARP_PROTOCOL *This, BOOLEAN BySwAddress,
                                              VOID *AddressBuffer, UINT32 *EntryLength,
                                              UINT32 *EntryCount, EFI_ARP_FIND_DATA **Entries,
                                              BOOLEAN) {
    if (This == nullptr ||
        (Entries != nullptr && (EntryLength == nullptr || EntryCount == nullptr))) {
      return EFI_INVALID_PARAMETER;
    }
    Child &Self = Of(This);
    if (!Self.Configured) {
      return EFI_NOT_STARTED;
    }
    std::vector<std::pair<ArpService::Ip4, ArpService::Entry>> Found;
    for (const auto &[Key, Value] : Self.Owner->Cache_) {
      if (Matches(BySwAddress, AddressBuffer, Key, Value)) {
        Found.emplace_back(Key, Value);
      }
    }
    if (Found.empty()) {
      return EFI_NOT_FOUND;
    }
    // Each record is the header followed directly by 6 hardware and 4 protocol address bytes. The
    // 12-byte header makes that 22, so two matches take 44 bytes and the second starts at offset
    // 22.
    constexpr UINT32 kEntry = sizeof(EFI_ARP_FIND_DATA) + 6 + 4;
    if (EntryLength != nullptr) {
      *EntryLength = kEntry;
    }
    if (EntryCount != nullptr) {
      *EntryCount = static_cast<UINT32>(Found.size());
    }
    if (Entries == nullptr) {
      return EFI_SUCCESS;
    }
    // On success the block is left to the caller, who has to free it.
    VOID *Block = nullptr;
    if (EFI_ERROR(Self.Owner->Platform_.Memory.AllocatePool(EfiBootServicesData,
                                                            kEntry * Found.size(), &Block))) {
      return EFI_OUT_OF_RESOURCES;
    }
    auto *Bytes = static_cast<UINT8 *>(Block);
    for (const auto &[Key, Value] : Found) {
      EFI_ARP_FIND_DATA Data = {kEntry, Value.Deny, Value.Static, 1, kIpv4Type, 6, 4};
      // Copied as bytes because a record at an offset such as 22 is not aligned for the structure.
      std::memcpy(Bytes, &Data, sizeof(Data));
      std::memcpy(Bytes + sizeof(Data), Value.Address.data(), 6);
      std::memcpy(Bytes + sizeof(Data) + 6, Key.data(), 4);
      Bytes += kEntry;
    }
    *Entries = static_cast<EFI_ARP_FIND_DATA *>(Block);
    return EFI_SUCCESS;
  }

  [[nodiscard]] static EFI_STATUS EFIAPI Delete(EFI_ARP_PROTOCOL *This, BOOLEAN BySwAddress,
                                                VOID *AddressBuffer) {
    if (This == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Child &Self = Of(This);
    if (!Self.Configured) {
      return EFI_NOT_STARTED;
    }
    // Static entries go too, unlike in Flush.
    size_t Erased = std::erase_if(Self.Owner->Cache_, [&](const auto &Item) {
      return Matches(BySwAddress, AddressBuffer, Item.first, Item.second);
    });
    return Erased == 0 ? EFI_NOT_FOUND : EFI_SUCCESS;
  }

  [[nodiscard]] static EFI_STATUS EFIAPI Flush(EFI_ARP_PROTOCOL *This) {
    if (This == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Child &Self = Of(This);
    if (!Self.Configured) {
      return EFI_NOT_STARTED;
    }
    size_t Erased =
        std::erase_if(Self.Owner->Cache_, [](const auto &Item) { return !Item.second.Static; });
    return Erased == 0 ? EFI_NOT_FOUND : EFI_SUCCESS;
  }

  // Tries the broadcast address, then the cache, then the network. EFI_NOT_READY means that the
  // answer comes later: TargetHwAddress must then stay valid until ResolvedEvent is signalled,
  // since Learn writes through it.
  [[nodiscard]] static EFI_STATUS EFIAPI Request(EFI_ARP_PROTOCOL *This, VOID *TargetSwAddress,
                                                 EFI_EVENT ResolvedEvent, VOID *TargetHwAddress) {
    if (This == nullptr || TargetHwAddress == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Child &Self = Of(This);
    if (!Self.Configured) {
      return EFI_NOT_STARTED;
    }
    ArpService &Service = *Self.Owner;
    auto *Hardware = static_cast<UINT8 *>(TargetHwAddress);
    ArpService::Ip4 Target =
        TargetSwAddress == nullptr ? ArpService::Ip4{0xFF, 0xFF, 0xFF, 0xFF} : Ip(TargetSwAddress);
    if (Target == ArpService::Ip4{0xFF, 0xFF, 0xFF, 0xFF}) {
      std::memset(Hardware, 0xFF, 6);
      return EFI_SUCCESS;
    }
    auto Known = Service.Cache_.find(Target);
    if (Known != Service.Cache_.end()) {
      if (Known->second.Deny) {
        return EFI_ACCESS_DENIED;
      }
      std::copy(Known->second.Address.begin(), Known->second.Address.end(), Hardware);
      return EFI_SUCCESS;
    }
    // Looked up before operator[] creates the entry. A second request for the same target joins
    // the running resolution and sends nothing, so the first asker's station address and retry
    // count stay in force.
    bool Started = Service.Pending_.count(Target) != 0;
    ArpService::Resolution &Pending = Service.Pending_[Target];
    if (ResolvedEvent != nullptr) {
      Pending.Waiters.push_back({&Self, ResolvedEvent, Hardware});
    }
    if (!Started) {
      Pending.Sender = Self.Station;
      Pending.RetriesLeft = Self.Retries;
      Pending.NextTry = Service.Platform_.Time.Now() + Self.RetryTime;
      EFI_STATUS Status = Service.Send(kRequest, {}, Target, Self.Station);
      if (EFI_ERROR(Status)) {
        // Takes back the waiter just added as well. Its event is not signalled, since the caller
        // gets the error directly.
        Service.Pending_.erase(Target);
        return Status;
      }
    }
    // With nobody waiting the request still goes out, and its answer fills the cache.
    return EFI_NOT_READY;
  }

  static EFI_STATUS EFIAPI Cancel(EFI_ARP_PROTOCOL *This, VOID *TargetSwAddress,
                                  EFI_EVENT ResolvedEvent) {
    if (This == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Child &Self = Of(This);
    if (!Self.Configured) {
      return EFI_NOT_STARTED;
    }
    // Limited to this child's own waiters. A null address or event acts as a wildcard, so with
    // both null every waiter of the child ends.
    size_t Ended = Self.Owner->EndWaiters([&](const ArpService::Ip4 &Target,
                                              const ArpService::Waiter &W) {
      return W.Owner == &Self &&
             (TargetSwAddress == nullptr || std::memcmp(Target.data(), TargetSwAddress, 4) == 0) &&
             (ResolvedEvent == nullptr || W.Event == ResolvedEvent);
    });
    return Ended == 0 ? EFI_NOT_FOUND : EFI_SUCCESS;
  }
};

ArpService::ArpService(dxe::Platform &Platform, EFI_SERVICE_BINDING_PROTOCOL *MnpBinding)
    : Platform_(Platform),
      Binding_{{CreateChild, DestroyChild}, kBindingSignature, this},
      Port_(Platform, MnpBinding) {}

ArpService::~ArpService() {
  for (auto &Instance : Children_) {
    (void)Platform_.Handles.UninstallProtocolInterface(Instance->Handle, &gEfiArpProtocolGuid,
                                                       &Instance->Protocol);
  }
  // The protocols are uninstalled first because the handle database holds pointers into these
  // children.
  Children_.clear();
  Port_.Close();
  Binding_.Signature = 0;
}

ArpService &ArpService::From(EFI_SERVICE_BINDING_PROTOCOL *This) {
  auto *Record = reinterpret_cast<BindingInstance *>(This);
  if (Record->Signature != kBindingSignature) {
    dxe::PlatformFault("an ARP service binding call on another protocol");
  }
  return *Record->Owner;
}

EFI_STATUS EFIAPI ArpService::CreateChild(EFI_SERVICE_BINDING_PROTOCOL *This,
                                          EFI_HANDLE *ChildHandle) {
  if (This == nullptr || ChildHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ArpService &Self = From(This);
  auto Instance = std::make_unique<Child>();
  using T = ArpThunks;
  Instance->Protocol = {T::Configure, T::Add, T::Find, T::Delete, T::Flush, T::Request, T::Cancel};
  Instance->Signature = kChildSignature;
  Instance->Owner = &Self;
  EFI_STATUS Status = Self.Platform_.Handles.InstallProtocolInterface(
      ChildHandle, &gEfiArpProtocolGuid, EFI_NATIVE_INTERFACE, &Instance->Protocol);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Installing on a null handle creates a new one, so the value is known only now.
  Instance->Handle = *ChildHandle;
  // The list holds pointers, so a Child keeps the address handed to the handle database when the
  // vector grows.
  Self.Children_.push_back(std::move(Instance));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ArpService::DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This,
                                           EFI_HANDLE ChildHandle) {
  if (This == nullptr || ChildHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ArpService &Self = From(This);
  auto Found = std::find_if(Self.Children_.begin(), Self.Children_.end(),
                            [&](const auto &Instance) { return Instance->Handle == ChildHandle; });
  if (Found == Self.Children_.end()) {
    return EFI_UNSUPPORTED;
  }
  EFI_STATUS Status = Self.Platform_.Handles.UninstallProtocolInterface(
      ChildHandle, &gEfiArpProtocolGuid, &(*Found)->Protocol);
  // After a failed uninstall the child stays listed and in service.
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Child *Gone = Found->get();
  // OnTick reads a child's RetryTime through its waiters, so they have to go before the child is
  // freed.
  Self.EndWaiters([&](const Ip4 &, const Waiter &W) { return W.Owner == Gone; });
  Self.Children_.erase(Found);
  return EFI_SUCCESS;
}

// The managed network child that carries every ARP frame of the NIC, made with the first
// configured ARP child.
EFI_STATUS ArpService::Open() {
  EFI_MANAGED_NETWORK_CONFIG_DATA Config = {};
  Config.ProtocolTypeFilter = kArpType;
  Config.EnableUnicastReceive = TRUE;
  Config.EnableBroadcastReceive = TRUE;
  return Port_.Open(Config, OnPacket, this, OnTick, kTickPeriod);
}

EFI_STATUS ArpService::Send(UINT16 Operation, const Mac &TargetHw, const Ip4 &TargetIp,
                            const Ip4 &SenderIp) {
  // The packet starts with hardware type 1, the IPv4 type, address lengths 6 and 4, and the
  // operation. The sender's addresses follow at 8 and 14, the target's at 18 and 24, which ends at
  // 28.
  UINT8 Packet[kPacketSize] = {0, 1, 0x08, 0x00, 6, 4, 0, static_cast<UINT8>(Operation)};
  std::copy(Port_.Station().begin(), Port_.Station().end(), Packet + 8);
  std::copy(SenderIp.begin(), SenderIp.end(), Packet + 14);
  std::copy(TargetHw.begin(), TargetHw.end(), Packet + 18);
  std::copy(TargetIp.begin(), TargetIp.end(), Packet + 24);
  EFI_MAC_ADDRESS Destination = {};
  // A request is broadcast because the target's hardware address is what it asks for; a reply goes
  // straight to the asker.
  if (Operation == kRequest) {
    std::memset(Destination.Addr, 0xFF, 6);
  } else {
    std::copy(TargetHw.begin(), TargetHw.end(), Destination.Addr);
  }
  return Port_.Send(Destination, kArpType, Packet, kPacketSize);
}

// Skips unconfigured children, whose Station may be left over from before a reset. If two children
// share an address, the first in the list is returned.
const ArpService::Child *ArpService::Owning(const Ip4 &Address) const {
  for (const auto &Instance : Children_) {
    if (Instance->Configured && Instance->Station == Address) {
      return Instance.get();
    }
  }
  return nullptr;
}

void ArpService::Learn(const Ip4 &Address, const Mac &Hardware) {
  auto Known = Cache_.find(Address);
  if (Known != Cache_.end() && (Known->second.Static || Known->second.Deny)) {
    return;
  }
  Cache_[Address] = {Hardware, false, false};
  auto Pending = Pending_.find(Address);
  if (Pending == Pending_.end()) {
    return;
  }
  // The waiters are moved out and the entry erased before any event is signalled, so a
  // notification that calls Request or Cancel does not disturb this loop.
  std::vector<Waiter> Waiters = std::move(Pending->second.Waiters);
  Pending_.erase(Pending);
  for (const Waiter &W : Waiters) {
    // The address has to be in the buffer before the waiter is told.
    std::copy(Hardware.begin(), Hardware.end(), W.HwAddress);
    (void)Platform_.Events.SignalEvent(W.Event);
  }
}

void ArpService::Receive(const UINT8 *Packet, UINT32 Length) {
  // The length is tested before any field is read. Longer packets pass, because Ethernet pads
  // short frames.
  if (Length < kPacketSize || Be16(Packet) != 1 || Be16(Packet + 2) != kIpv4Type ||
      Packet[4] != 6 || Packet[5] != 4) {
    return;
  }
  UINT16 Operation = Be16(Packet + 6);
  Mac SenderHw;
  Ip4 SenderIp;
  Ip4 TargetIp;
  std::copy(Packet + 8, Packet + 14, SenderHw.begin());
  std::copy(Packet + 14, Packet + 18, SenderIp.begin());
  std::copy(Packet + 24, Packet + 28, TargetIp.begin());
  // A group address is no station's (RFC 1812 3.3.2): such a packet is dropped.
  if ((SenderHw[0] & 1) != 0) {
    return;
  }
  const Child *Target = Owning(TargetIp);
  // As RFC 826 merges: a sender we wait for, or one that asks us, goes into the cache; never
  // one that claims an address of ours.
  bool ClaimsOurs = Owning(SenderIp) != nullptr;
  if (!ClaimsOurs &&
      (Pending_.count(SenderIp) != 0 || Cache_.count(SenderIp) != 0 || Target != nullptr)) {
    Learn(SenderIp, SenderHw);
  }
  if (Operation == kRequest && Target != nullptr) {
    (void)Send(kReply, SenderHw, SenderIp, TargetIp);
  }
}

void ArpService::OnPacket(VOID *Context, const UINT8 *Packet, UINT32 Length) {
  static_cast<ArpService *>(Context)->Receive(Packet, Length);
}

// Asks again for what is still unresolved; what has had all its tries ends unresolved.
VOID EFIAPI ArpService::OnTick(EFI_EVENT, VOID *Context) {
  auto *Self = static_cast<ArpService *>(Context);
  UINT64 Now = Self->Platform_.Time.Now();
  // Removed after the loop, since erasing an entry inside it would break the iteration.
  std::vector<Ip4> Expired;
  for (auto &[Target, Pending] : Self->Pending_) {
    if (Now < Pending.NextTry) {
      continue;
    }
    // With the default of 3 retries, requests go out at about 0, 1, 2 and 3 seconds and the
    // resolution ends at about 4.
    if (Pending.RetriesLeft == 0) {
      Expired.push_back(Target);
      continue;
    }
    Pending.RetriesLeft--;
    // The first waiter's child sets the interval. A request made without an event has no waiter
    // and uses the default.
    const Child *Asker = Pending.Waiters.empty() ? nullptr : Pending.Waiters.front().Owner;
    Pending.NextTry = Now + (Asker != nullptr ? Asker->RetryTime : kDefaultRetryTime);
    (void)Self->Send(kRequest, {}, Target, Pending.Sender);
  }
  for (const Ip4 &Target : Expired) {
    Self->EndWaiters([&](const Ip4 &Candidate, const Waiter &) { return Candidate == Target; });
    Self->Pending_.erase(Target);
  }
}

}  // namespace kest::net
