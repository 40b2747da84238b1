// The managed network service of a host NIC.
#include "host/net/ManagedNetwork.h"

#include <algorithm>
#include <cstring>

#include "host/dxe/Fault.h"
#include "host/net/SimpleNetwork.h"

namespace kest::net {

namespace {

// Shares one simple network interface among several managed network children. The service binding
// creates and destroys children, and Configure brings the interface up and programs it with the
// union of the children's filters. Deliver, run from Poll or the background timer, drains the
// interface and offers each frame to the configured children. A child pairs its queued frames with
// its receive tokens in ServeQueued. Signalling a token can run caller code that calls back in or
// destroys the child, so the code that signals in loops holds a Walk on Retired_ and takes tokens
// off their list first.
constexpr UINT32 kBindingSignature = SIGNATURE_32('h', 'm', 'n', 's');
constexpr UINT32 kChildSignature = SIGNATURE_32('h', 'm', 'n', 'c');
constexpr UINT64 kBackgroundPoll = 100000;  // 10 ms
// Frames a child keeps while it has no receive token; older ones are dropped.
constexpr size_t kChildQueue = 128;

}  // namespace

// Protocol must stay the first member, because ChildFrom casts the protocol pointer back to the
// Child.
struct ManagedNetworkService::Child {
  EFI_MANAGED_NETWORK_PROTOCOL Protocol;
  UINT32 Signature;
  ManagedNetworkService *Owner;
  EFI_HANDLE Handle = nullptr;
  bool Configured = false;
  EFI_MANAGED_NETWORK_CONFIG_DATA Config = {};
  std::vector<EFI_MAC_ADDRESS> Groups;
  // The tokens belong to the callers. They are kept here only until they complete or are aborted,
  // oldest first.
  std::deque<EFI_MANAGED_NETWORK_COMPLETION_TOKEN *> ReceiveTokens;
  struct Queued {
    std::vector<UINT8> Bytes;
    bool Broadcast;
    bool Multicast;
    bool Promiscuous;
  };
  // Frames wait here only while no token does: ServeQueued runs until this queue or ReceiveTokens
  // is empty.
  std::deque<Queued> Frames;
};

// A delivered frame: the receive record points into Bytes; signalling RecycleEvent frees it.
struct ReceivedFrame {
  EFI_MANAGED_NETWORK_RECEIVE_DATA Data;
  std::vector<UINT8> Bytes;
  ManagedNetworkService *Owner;
};

// The binding record carries its signature and a pointer to the service, so that From can find the
// service from a bare protocol pointer. Without the timer, children that rely on background
// polling would get no frames, so failing to create or start it is a platform fault.
ManagedNetworkService::ManagedNetworkService(dxe::Platform &Platform,
                                             EFI_SIMPLE_NETWORK_PROTOCOL *Snp,
                                             DEFERRED_CALL_PROTOCOL *Calls)
    : Platform_(Platform),
      Snp_(Snp),
      Calls_(Calls),
      Binding_{{CreateChild, DestroyChild}, kBindingSignature, this} {
  if (EFI_ERROR(Platform_.Events.CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, PollTimer,
                                             this, nullptr, &Timer_)) ||
      EFI_ERROR(Platform_.Events.SetTimer(Timer_, TimerPeriodic, kBackgroundPoll))) {
    dxe::PlatformFault("cannot create the managed network's poll timer");
  }
}

std::vector<EFI_HANDLE> ManagedNetworkService::ChildHandles() const {
  std::vector<EFI_HANDLE> Handles;
  for (const auto &Each : Children_) {
    Handles.push_back(Each->Handle);
  }
  return Handles;
}

ManagedNetworkService::~ManagedNetworkService() {
  (void)Platform_.Events.CloseEvent(Timer_);
  // Pending tokens are aborted before the protocol is uninstalled, so their owners learn that no
  // frame will come.
  for (auto &Instance : Children_) {
    AbortAll(*Instance);
    (void)Platform_.Handles.UninstallProtocolInterface(
        Instance->Handle, &gEfiManagedNetworkProtocolGuid, &Instance->Protocol);
  }
  Binding_.Signature = 0;
}

// Recovers the service from the protocol pointer that firmware callers pass. The cast relies on
// the protocol being the first part of the record, and the signature check catches a pointer to
// some other binding.
ManagedNetworkService &ManagedNetworkService::From(EFI_SERVICE_BINDING_PROTOCOL *This) {
  auto *Record = reinterpret_cast<BindingInstance *>(This);
  if (Record->Signature != kBindingSignature) {
    dxe::PlatformFault("a managed network service binding call on another protocol");
  }
  return *Record->Owner;
}

ManagedNetworkService::Child &ManagedNetworkService::ChildFrom(EFI_MANAGED_NETWORK_PROTOCOL *This) {
  auto *Record = reinterpret_cast<Child *>(This);
  if (Record->Signature != kChildSignature) {
    dxe::PlatformFault("a managed network call on a protocol that is not a host child's");
  }
  return *Record;
}

EFI_STATUS EFIAPI ManagedNetworkService::CreateChild(EFI_SERVICE_BINDING_PROTOCOL *This,
                                                     EFI_HANDLE *ChildHandle) {
  if (This == nullptr || ChildHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ManagedNetworkService &Self = From(This);
  // The child lives on the heap because its Protocol address is published in the handle database
  // and must not move when Children_ grows.
  auto Instance = std::make_unique<Child>();
  Instance->Protocol = {GetModeData, Configure, McastIpToMac, Groups,
                        Transmit,    Receive,   Cancel,       Poll};
  Instance->Signature = kChildSignature;
  Instance->Owner = &Self;
  // The install works on a copy of the handle, so the caller's handle is unchanged on failure. A
  // null handle on input asks for a new one, while any other gets the protocol added to it.
  EFI_HANDLE Handle = *ChildHandle;
  EFI_STATUS Status = Self.Platform_.Handles.InstallProtocolInterface(
      &Handle, &gEfiManagedNetworkProtocolGuid, EFI_NATIVE_INTERFACE, &Instance->Protocol);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Instance->Handle = Handle;
  *ChildHandle = Handle;
  Self.Children_.push_back(std::move(Instance));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ManagedNetworkService::DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This,
                                                      EFI_HANDLE ChildHandle) {
  if (This == nullptr || ChildHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ManagedNetworkService &Self = From(This);
  auto Found = std::find_if(Self.Children_.begin(), Self.Children_.end(),
                            [&](const auto &Instance) { return Instance->Handle == ChildHandle; });
  if (Found == Self.Children_.end()) {
    return EFI_UNSUPPORTED;
  }
  // Uninstalling comes first because it can be refused, for instance while another driver has the
  // protocol open. The child then stays in place, fully usable.
  EFI_STATUS Status = Self.Platform_.Handles.UninstallProtocolInterface(
      ChildHandle, &gEfiManagedNetworkProtocolGuid, &(*Found)->Protocol);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Destroyed from a notify of its own, the child is still in use below that notify.
  ChildRetirement<Child>::Walk Walk(Self.Retired_);
  // Moving the child into Retired_ leaves an empty slot in Children_, which is erased at once.
  // Only then are the tokens aborted, so notifies that call back no longer find the child in the
  // list, and ApplyFilters no longer counts its wishes.
  Child &Gone = Self.Retired_.Retire(std::move(*Found));
  Self.Children_.erase(Found);
  Self.AbortAll(Gone);
  Self.ApplyFilters();
  return EFI_SUCCESS;
}

// Takes the interface from stopped through started to initialized. Mode is a reference to the live
// mode data, so the second test sees the state that Start has just set. An interface that is
// already initialized is left alone.
EFI_STATUS ManagedNetworkService::BringUp() {
  EFI_SIMPLE_NETWORK_MODE &Mode = *Snp_->Mode;
  if (Mode.State == EfiSimpleNetworkStopped) {
    EFI_STATUS Status = Snp_->Start(Snp_);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  if (Mode.State == EfiSimpleNetworkStarted) {
    return Snp_->Initialize(Snp_, 0, 0);
  }
  return EFI_SUCCESS;
}

// The union of what the configured children want to receive.
void ManagedNetworkService::ApplyFilters() {
  // Filters can only be programmed on an initialized interface. Configure calls BringUp first, so
  // its wishes are applied then.
  if (Snp_->Mode->State != EfiSimpleNetworkInitialized) {
    return;
  }
  UINT32 Enable = 0;
  std::vector<EFI_MAC_ADDRESS> Groups;
  for (const auto &Instance : Children_) {
    if (!Instance->Configured) {
      continue;
    }
    const auto &Config = Instance->Config;
    Enable |= Config.EnableUnicastReceive ? EFI_SIMPLE_NETWORK_RECEIVE_UNICAST : 0;
    Enable |= Config.EnableBroadcastReceive ? EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST : 0;
    Enable |= Config.EnablePromiscuousReceive ? EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS : 0;
    if (Config.EnableMulticastReceive) {
      // A child that enables multicast without having joined a group gets all multicast frames.
      // One with groups adds just those to the shared list.
      Enable |= Instance->Groups.empty() ? EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST
                                         : EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST;
      Groups.insert(Groups.end(), Instance->Groups.begin(), Instance->Groups.end());
    }
  }
  // The hardware list has a fixed size, and a group joined by two children counts twice. When the
  // list is too long, the interface takes all multicast instead, which still covers each joined
  // group.
  if (Groups.size() > MAX_MCAST_FILTER_CNT) {
    Groups.clear();
    Enable = (Enable & ~EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST) |
             EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST;
  }
  (void)Snp_->ReceiveFilters(Snp_, Enable, Snp_->Mode->ReceiveFilterMask & ~Enable,
                             Groups.empty() ? TRUE : FALSE, Groups.size(),
                             Groups.empty() ? nullptr : Groups.data());
}

void ManagedNetworkService::Complete(EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token,
                                     EFI_STATUS Status) {
  // The status is written before the signal because the notify may run inside SignalEvent and read
  // it. The token is not touched afterwards, as its owner may already have reused or freed it.
  Token->Status = Status;
  (void)Platform_.Events.SignalEvent(Token->Event);
}

void ManagedNetworkService::AbortAll(Child &Target) {
  // The walk keeps Target usable when a notify destroys the child in the middle of this loop.
  ChildRetirement<Child>::Walk Walk(Retired_);
  while (!Target.ReceiveTokens.empty()) {
    EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token = Target.ReceiveTokens.front();
    // The token leaves the list before it is signalled, so a notify that calls Receive or Cancel
    // finds the list consistent and may queue the same token again.
    Target.ReceiveTokens.pop_front();
    Complete(Token, EFI_ABORTED);
  }
  Target.Frames.clear();
}

EFI_STATUS EFIAPI ManagedNetworkService::GetModeData(EFI_MANAGED_NETWORK_PROTOCOL *This,
                                                     EFI_MANAGED_NETWORK_CONFIG_DATA *Config,
                                                     EFI_SIMPLE_NETWORK_MODE *Mode) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Child &Instance = ChildFrom(This);
  // Either output may be null. Both are filled even for a child that is not configured, so
  // EFI_NOT_STARTED still comes with valid data.
  if (Mode != nullptr) {
    *Mode = *Instance.Owner->Snp_->Mode;
  }
  if (Config != nullptr) {
    *Config = Instance.Config;
  }
  return Instance.Configured ? EFI_SUCCESS : EFI_NOT_STARTED;
}

EFI_STATUS EFIAPI ManagedNetworkService::Configure(EFI_MANAGED_NETWORK_PROTOCOL *This,
                                                   EFI_MANAGED_NETWORK_CONFIG_DATA *Config) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Child &Instance = ChildFrom(This);
  ManagedNetworkService &Self = *Instance.Owner;
  ChildRetirement<Child>::Walk Walk(Self.Retired_);
  // A null Config resets the child: its tokens are aborted, its queued frames and groups dropped,
  // and the filters recomputed without it. The interface itself stays up for the other children.
  if (Config == nullptr) {
    Self.AbortAll(Instance);
    Instance.Configured = false;
    Instance.Groups.clear();
    Self.ApplyFilters();
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = Self.BringUp();
  if (EFI_ERROR(Status)) {
    return EFI_DEVICE_ERROR;
  }
  // Reconfiguring replaces the settings only. Joined groups, waiting tokens and queued frames
  // carry over.
  Instance.Config = *Config;
  Instance.Configured = true;
  Self.ApplyFilters();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ManagedNetworkService::McastIpToMac(EFI_MANAGED_NETWORK_PROTOCOL *This,
                                                      BOOLEAN Ipv6, EFI_IP_ADDRESS *Ip,
                                                      EFI_MAC_ADDRESS *Mac) {
  if (This == nullptr || Ip == nullptr || Mac == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The mapping itself is left to the interface; the child only has to be configured.
  Child &Instance = ChildFrom(This);
  if (!Instance.Configured) {
    return EFI_NOT_STARTED;
  }
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp = Instance.Owner->Snp_;
  return Snp->MCastIpToMac(Snp, Ipv6, Ip, Mac);
}

EFI_STATUS EFIAPI ManagedNetworkService::Groups(EFI_MANAGED_NETWORK_PROTOCOL *This, BOOLEAN Join,
                                                EFI_MAC_ADDRESS *Mac) {
  if (This == nullptr || (Join && Mac == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  Child &Instance = ChildFrom(This);
  if (!Instance.Configured) {
    return EFI_NOT_STARTED;
  }
  if (!Instance.Config.EnableMulticastReceive) {
    return EFI_INVALID_PARAMETER;
  }
  // Only the first 6 bytes of the 32-byte address structure hold an Ethernet address, so the rest
  // must not take part in the comparison. Mac may be null when leaving, so this is called only in
  // the branches that have one.
  auto Same = [&](const EFI_MAC_ADDRESS &Group) {
    return std::memcmp(Group.Addr, Mac->Addr, 6) == 0;
  };
  if (Join) {
    // The lowest bit of the first byte marks a group address: 01:00:5E:00:00:01 passes,
    // 52:54:00:12:34:56 is refused.
    if ((Mac->Addr[0] & 1) == 0) {
      return EFI_INVALID_PARAMETER;
    }
    if (std::any_of(Instance.Groups.begin(), Instance.Groups.end(), Same)) {
      return EFI_ALREADY_STARTED;
    }
    Instance.Groups.push_back(*Mac);
  } else if (Mac == nullptr) {
    // Leaving without an address leaves all groups at once.
    Instance.Groups.clear();
  } else {
    auto Found = std::find_if(Instance.Groups.begin(), Instance.Groups.end(), Same);
    if (Found == Instance.Groups.end()) {
      return EFI_NOT_FOUND;
    }
    Instance.Groups.erase(Found);
  }
  Instance.Owner->ApplyFilters();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ManagedNetworkService::Transmit(EFI_MANAGED_NETWORK_PROTOCOL *This,
                                                  EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token) {
  if (This == nullptr || Token == nullptr || Token->Event == nullptr ||
      Token->Packet.TxData == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Child &Instance = ChildFrom(This);
  if (!Instance.Configured) {
    return EFI_NOT_STARTED;
  }
  const EFI_MANAGED_NETWORK_TRANSMIT_DATA &Data = *Token->Packet.TxData;
  // Fragment lengths are 32-bit, so a 64-bit sum cannot wrap and pass the length check below by
  // accident.
  UINT64 Total = 0;
  for (UINT16 Index = 0; Index < Data.FragmentCount; Index++) {
    if (Data.FragmentTable[Index].FragmentLength == 0 ||
        Data.FragmentTable[Index].FragmentBuffer == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Total += Data.FragmentTable[Index].FragmentLength;
  }
  // The fragments must add up to the declared lengths. With HeaderLength 14 and DataLength 100
  // they must hold 114 bytes. Without a header from the caller, a destination address is needed to
  // build one.
  if (Data.FragmentCount == 0 || Total != (UINT64)Data.DataLength + Data.HeaderLength ||
      (Data.HeaderLength == 0 && Data.DestinationAddress == nullptr) ||
      (Data.HeaderLength != 0 && Data.HeaderLength != kEthernetHeaderSize)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Data.DataLength > kEthernetMtu) {
    return EFI_INVALID_PARAMETER;
  }
  ManagedNetworkService &Self = *Instance.Owner;
  std::vector<UINT8> Bytes;
  // Room is left in front for the header that the interface writes from the addresses and type.
  // When the caller's fragments already hold the header, nothing is reserved and the header size
  // passed to the interface is 0.
  if (Data.HeaderLength == 0) {
    Bytes.resize(kEthernetHeaderSize);
  }
  for (UINT16 Index = 0; Index < Data.FragmentCount; Index++) {
    const auto *Start = static_cast<const UINT8 *>(Data.FragmentTable[Index].FragmentBuffer);
    Bytes.insert(Bytes.end(), Start, Start + Data.FragmentTable[Index].FragmentLength);
  }
  UINT16 Type = Data.ProtocolType;
  EFI_STATUS Status =
      Self.Snp_->Transmit(Self.Snp_, Data.HeaderLength == 0 ? kEthernetHeaderSize : 0, Bytes.size(),
                          Bytes.data(), Data.SourceAddress, Data.DestinationAddress, &Type);
  // GetStatus takes the sent buffer back from the interface's list of finished transmits. It has
  // to happen before return, since Bytes is local to this call.
  VOID *Done = nullptr;
  (void)Self.Snp_->GetStatus(Self.Snp_, nullptr, &Done);
  // On failure the token is not signalled, and the caller learns the result from the return value
  // alone. EFI_NOT_READY is kept apart because it means that the caller can try again.
  if (EFI_ERROR(Status)) {
    return Status == EFI_NOT_READY ? EFI_NOT_READY : EFI_DEVICE_ERROR;
  }
  // Sending is synchronous: the token completes before Transmit returns and is not put on any
  // list.
  Self.Complete(Token, EFI_SUCCESS);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ManagedNetworkService::Receive(EFI_MANAGED_NETWORK_PROTOCOL *This,
                                                 EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token) {
  if (This == nullptr || Token == nullptr || Token->Event == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Child &Instance = ChildFrom(This);
  if (!Instance.Configured) {
    return EFI_NOT_STARTED;
  }
  // A token that is still waiting cannot be queued twice, as one frame's result would overwrite
  // the other's.
  if (std::find(Instance.ReceiveTokens.begin(), Instance.ReceiveTokens.end(), Token) !=
      Instance.ReceiveTokens.end()) {
    return EFI_ACCESS_DENIED;
  }
  Instance.ReceiveTokens.push_back(Token);
  // A frame may already be waiting, in which case the token is signalled before Receive returns.
  Instance.Owner->ServeQueued(Instance);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ManagedNetworkService::Cancel(EFI_MANAGED_NETWORK_PROTOCOL *This,
                                                EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Child &Instance = ChildFrom(This);
  if (!Instance.Configured) {
    return EFI_NOT_STARTED;
  }
  ChildRetirement<Child>::Walk Walk(Instance.Owner->Retired_);
  // Without a token, all waiting receives are aborted. Queued frames are kept, unlike in AbortAll,
  // and go to the next tokens.
  if (Token == nullptr) {
    while (!Instance.ReceiveTokens.empty()) {
      EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Next = Instance.ReceiveTokens.front();
      Instance.ReceiveTokens.pop_front();
      Instance.Owner->Complete(Next, EFI_ABORTED);
    }
    return EFI_SUCCESS;
  }
  auto Found = std::find(Instance.ReceiveTokens.begin(), Instance.ReceiveTokens.end(), Token);
  // Only receive tokens can be found here, because transmits have completed by the time Transmit
  // returns.
  if (Found == Instance.ReceiveTokens.end()) {
    return EFI_NOT_FOUND;
  }
  Instance.ReceiveTokens.erase(Found);
  Instance.Owner->Complete(Token, EFI_ABORTED);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ManagedNetworkService::Poll(EFI_MANAGED_NETWORK_PROTOCOL *This) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Child &Instance = ChildFrom(This);
  if (!Instance.Configured) {
    return EFI_NOT_STARTED;
  }
  // The child may be destroyed by what its poll delivers: only the service is used after.
  ManagedNetworkService &Self = *Instance.Owner;
  // Delivery comes before the deferred calls, so work that the receive notifies queue there is run
  // within the same poll.
  Self.Deliver();
  if (DEFERRED_CALL_PROTOCOL *Calls = Self.Calls_) {
    (void)Calls->DispatchCalls(Calls);
  }
  return EFI_SUCCESS;
}

VOID EFIAPI ManagedNetworkService::PollTimer(EFI_EVENT, VOID *Context) {
  auto *Self = static_cast<ManagedNetworkService *>(Context);
  // One configured child that allows background polling is enough to drain the interface, and the
  // frames are then offered to all configured children. If none allows it, frames wait for an
  // explicit Poll. Deferred calls are dispatched on each tick either way.
  bool Background =
      std::any_of(Self->Children_.begin(), Self->Children_.end(), [](const auto &Instance) {
        return Instance->Configured && !Instance->Config.DisableBackgroundPolling;
      });
  if (Background) {
    Self->Deliver();
  }
  if (Self->Calls_ != nullptr) {
    (void)Self->Calls_->DispatchCalls(Self->Calls_);
  }
}

// Runs when the receiver signals RecycleEvent. It closes the event and frees the frame, so the
// addresses handed out in the receive data are invalid from then on. Owner is read before the
// delete because it lives in the same record.
VOID EFIAPI ManagedNetworkService::Recycle(EFI_EVENT Event, VOID *Context) {
  auto *Received = static_cast<ReceivedFrame *>(Context);
  (void)Received->Owner->Platform_.Events.CloseEvent(Event);
  delete Received;
}

void ManagedNetworkService::Offer(Child &Target, const std::vector<UINT8> &Bytes, bool Broadcast,
                                  bool Multicast, bool Promiscuous) {
  const auto &Config = Target.Config;
  // The EtherType is in network order: bytes 08 00 give 0x0800. A filter of 0 accepts all types.
  UINT16 Type = static_cast<UINT16>((Bytes[12] << 8) | Bytes[13]);
  if (Config.ProtocolTypeFilter != 0 && Config.ProtocolTypeFilter != Type) {
    return;
  }
  // The interface is set to the union of all children's wishes, so each child's own settings are
  // checked again here. A unicast frame for another station reaches only children that enable
  // promiscuous receive.
  bool Wanted = Config.EnablePromiscuousReceive || (Broadcast && Config.EnableBroadcastReceive) ||
                (Multicast && Config.EnableMulticastReceive) ||
                (!Broadcast && !Multicast && !Promiscuous && Config.EnableUnicastReceive);
  if (!Wanted) {
    return;
  }
  // A full queue loses its oldest frame, so a child that is slow to post tokens sees the most
  // recent traffic.
  if (Target.Frames.size() >= kChildQueue) {
    Target.Frames.pop_front();
  }
  Target.Frames.push_back({Bytes, Broadcast, Multicast, Promiscuous});
  ServeQueued(Target);
}

// Matches the oldest frame with the oldest token until one side runs out. Both are popped before
// the token is signalled, and the conditions are read afresh each round, because a notify may post
// another token from inside Complete.
void ManagedNetworkService::ServeQueued(Child &Target) {
  ChildRetirement<Child>::Walk Walk(Retired_);
  while (!Target.Frames.empty() && !Target.ReceiveTokens.empty()) {
    Child::Queued Next = std::move(Target.Frames.front());
    Target.Frames.pop_front();
    EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token = Target.ReceiveTokens.front();
    Target.ReceiveTokens.pop_front();
    auto *Received = new ReceivedFrame{};
    Received->Owner = this;
    Received->Bytes = std::move(Next.Bytes);
    EFI_MANAGED_NETWORK_RECEIVE_DATA &Data = Received->Data;
    // If no recycle event can be made, the receiver could not give the frame back. The token then
    // fails and the frame is dropped, and the loop goes on with the next pair.
    if (EFI_ERROR(Platform_.Events.CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Recycle, Received,
                                               nullptr, &Data.RecycleEvent))) {
      delete Received;
      Complete(Token, EFI_OUT_OF_RESOURCES);
      continue;
    }
    // The pointers below reach into the record's own buffer, so they are taken after the bytes
    // have been moved there. A 60-byte frame with its 14-byte header gives a DataLength of 46.
    UINT8 *Bytes = Received->Bytes.data();
    Data.PacketLength = static_cast<UINT32>(Received->Bytes.size());
    Data.HeaderLength = kEthernetHeaderSize;
    Data.AddressLength = 6;
    Data.DataLength = Data.PacketLength - kEthernetHeaderSize;
    Data.BroadcastFlag = Next.Broadcast;
    Data.MulticastFlag = Next.Multicast;
    Data.PromiscuousFlag = Next.Promiscuous;
    Data.ProtocolType = static_cast<UINT16>((Bytes[12] << 8) | Bytes[13]);
    Data.DestinationAddress = Bytes;
    Data.SourceAddress = Bytes + 6;
    Data.MediaHeader = Bytes;
    Data.PacketData = Bytes + kEthernetHeaderSize;
    // RxData must be set before Complete, since the notify may read the frame inside the signal.
    Token->Packet.RxData = &Data;
    Complete(Token, EFI_SUCCESS);
  }
}

void ManagedNetworkService::Deliver() {
  ChildRetirement<Child>::Walk Walk(Retired_);
  if (Snp_->Mode->State != EfiSimpleNetworkInitialized) {
    return;
  }
  std::vector<UINT8> Buffer(kEthernetMtu + kEthernetHeaderSize + 64);
  for (;;) {
    // Size is both input and output, so it is set back to the full capacity for each call.
    UINTN Size = Buffer.size();
    EFI_STATUS Status =
        Snp_->Receive(Snp_, nullptr, &Size, Buffer.data(), nullptr, nullptr, nullptr);
    // The interface has put the needed size into Size and still holds the frame, so the next round
    // fetches it with the larger buffer.
    if (Status == EFI_BUFFER_TOO_SMALL) {
      Buffer.resize(Size);
      continue;
    }
    // The loop ends on the first error, which is EFI_NOT_READY once no frame is left.
    if (EFI_ERROR(Status)) {
      break;
    }
    std::vector<UINT8> Bytes(Buffer.begin(), Buffer.begin() + static_cast<long>(Size));
    const EFI_SIMPLE_NETWORK_MODE &Mode = *Snp_->Mode;
    bool Broadcast = std::memcmp(Bytes.data(), Mode.BroadcastAddress.Addr, 6) == 0;
    // The broadcast address also has the group bit set, so it is excluded here. At most one of the
    // three flags is true, and none is for a unicast frame to this station.
    bool Multicast = !Broadcast && (Bytes[0] & 1) != 0;
    bool Promiscuous =
        !Broadcast && !Multicast && std::memcmp(Bytes.data(), Mode.CurrentAddress.Addr, 6) != 0;
    // A child may be destroyed from a receive notify: walk a snapshot of the handles.
    std::vector<Child *> Targets;
    for (auto &Instance : Children_) {
      if (Instance->Configured) {
        Targets.push_back(Instance.get());
      }
    }
    for (Child *Target : Targets) {
      // The pointer is only compared until it is found among the live children. One destroyed by
      // an earlier child's notify is skipped, and one created meanwhile does not get this frame.
      if (std::any_of(Children_.begin(), Children_.end(),
                      [&](const auto &Live) { return Live.get() == Target; })) {
        Offer(*Target, Bytes, Broadcast, Multicast, Promiscuous);
      }
    }
  }
}

}  // namespace kest::net
