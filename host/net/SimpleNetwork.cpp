// The simple network protocol over a frame link.
#include "host/net/SimpleNetwork.h"

#include <algorithm>
#include <cstring>

#include "host/dxe/Fault.h"

namespace kest::net {

namespace {

// Implements a NIC's simple network protocol over a frame link. Mode_ holds the state, which
// climbs from stopped through started to initialized, and traffic needs the last. FramePending
// pulls frames from the link through the filters into Received_, and Receive, GetStatus and the
// WaitForPacket notification all rely on it. Transmit sends at once and queues the buffer's
// pointer in Transmitted_, from which GetStatus hands it back to the caller.
constexpr UINT32 kSnpSignature = SIGNATURE_32('h', 's', 'n', 'p');
// Published as the mode's filter mask; ReceiveFilters refuses a bit outside it.
constexpr UINT32 kAllFilters =
    EFI_SIMPLE_NETWORK_RECEIVE_UNICAST | EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST |
    EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST | EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS |
    EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST;
// Frames kept for Receive; the rest are dropped as a full ring drops them.
constexpr size_t kReceiveRing = 256;

// EFI_MAC_ADDRESS has room for 32 bytes, but an Ethernet address fills only the first six, so the
// rest is left out.
bool SameMac(const UINT8 *First, const UINT8 *Second) { return std::memcmp(First, Second, 6) == 0; }

}  // namespace

SimpleNetwork::SimpleNetwork(dxe::Platform &Platform, FrameLink &Link, const MacAddress &Mac)
    : Platform_(Platform), Link_(Link), Instance_{}, Mode_{}, Statistics_{} {
  EFI_SIMPLE_NETWORK_PROTOCOL &P = Instance_.Protocol;
  P.Revision = EFI_SIMPLE_NETWORK_PROTOCOL_REVISION;
  P.Start = Start;
  P.Stop = Stop;
  P.Initialize = Initialize;
  P.Reset = Reset;
  P.Shutdown = Shutdown;
  P.ReceiveFilters = ReceiveFilters;
  P.StationAddress = StationAddress;
  P.Statistics = Statistics;
  P.MCastIpToMac = MCastIpToMac;
  P.NvData = NvData;
  P.GetStatus = GetStatus;
  P.Transmit = Transmit;
  P.Receive = Receive;
  // Callers get a pointer to the live mode, so they see changes of state, filters and address
  // without a further call.
  P.Mode = &Mode_;
  Instance_.Signature = kSnpSignature;
  Instance_.Owner = this;
  Mode_.State = EfiSimpleNetworkStopped;
  Mode_.HwAddressSize = 6;
  Mode_.MediaHeaderSize = kEthernetHeaderSize;
  Mode_.MaxPacketSize = kEthernetMtu;
  Mode_.ReceiveFilterMask = kAllFilters;
  Mode_.MaxMCastFilterCount = MAX_MCAST_FILTER_CNT;
  std::copy(Mac.begin(), Mac.end(), Mode_.CurrentAddress.Addr);
  std::copy(Mac.begin(), Mac.end(), Mode_.PermanentAddress.Addr);
  std::memset(Mode_.BroadcastAddress.Addr, 0xFF, 6);
  Mode_.IfType = NET_IFTYPE_ETHERNET;
  Mode_.MacAddressChangeable = TRUE;
  Mode_.MultipleTxSupported = TRUE;
  Mode_.MediaPresentSupported = TRUE;
  Mode_.MediaPresent = TRUE;
  // A wait-type event runs its notification when somebody checks or waits on it, which is when
  // WaitNotify looks at the link.
  if (EFI_ERROR(Platform_.Events.CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, WaitNotify, this, nullptr,
                                             &P.WaitForPacket))) {
    dxe::PlatformFault("cannot create the NIC's WaitForPacket event");
  }
}

// The event has this object as its context, so it must be closed before the object goes.
SimpleNetwork::~SimpleNetwork() {
  (void)Platform_.Events.CloseEvent(Instance_.Protocol.WaitForPacket);
  Instance_.Signature = 0;
}

// The cast works only while Protocol is the first member of the record, so that both share an
// address. Null must be ruled out before the call, as the entry points do.
SimpleNetwork &SimpleNetwork::From(EFI_SIMPLE_NETWORK_PROTOCOL *This) {
  auto *Record = reinterpret_cast<Instance *>(This);
  if (Record->Signature != kSnpSignature) {
    dxe::PlatformFault("a simple network call on a protocol that is not a host NIC's");
  }
  return *Record->Owner;
}

// The common gate of the calls that need a running interface. An interface that is started but not
// initialized falls to the default and gives a device error.
EFI_STATUS SimpleNetwork::RequireInitialized() const {
  switch (Mode_.State) {
    case EfiSimpleNetworkInitialized:
      return EFI_SUCCESS;
    case EfiSimpleNetworkStopped:
      return EFI_NOT_STARTED;
    default:
      return EFI_DEVICE_ERROR;
  }
}

// Decides from the destination address and the current filters alone. With no filter set, as after
// Initialize, it turns down every frame.
bool SimpleNetwork::Accepts(const Frame &Bytes) const {
  // A frame past the MTU is none this NIC takes (the callers' buffers hold the MTU).
  if (Bytes.size() < kEthernetHeaderSize || Bytes.size() > kEthernetHeaderSize + kEthernetMtu) {
    return false;
  }
  UINT32 Filters = Mode_.ReceiveFilterSetting;
  const UINT8 *Destination = Bytes.data();
  if ((Filters & EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS) != 0) {
    return true;
  }
  // Tested before the group bit, because the broadcast address has that bit set too and would
  // otherwise count as multicast.
  if (SameMac(Destination, Mode_.BroadcastAddress.Addr)) {
    return (Filters & EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST) != 0;
  }
  // The lowest bit of the first byte marks a group address: 0x01 and 0x33 have it, 0x52 does not.
  if ((Destination[0] & 1) != 0) {
    if ((Filters & EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST) != 0) {
      return true;
    }
    if ((Filters & EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST) == 0) {
      return false;
    }
    for (UINT32 Index = 0; Index < Mode_.MCastFilterCount; Index++) {
      if (SameMac(Destination, Mode_.MCastFilter[Index].Addr)) {
        return true;
      }
    }
    return false;
  }
  // Compares with the current address, so a change through StationAddress applies to the next
  // frame read.
  return (Filters & EFI_SIMPLE_NETWORK_RECEIVE_UNICAST) != 0 &&
         SameMac(Destination, Mode_.CurrentAddress.Addr);
}

// Reads the link until it is empty or the ring is full, then tells whether a frame is waiting.
// Filtering happens on arrival, so a later filter change leaves frames already in the ring alone.
// Outside the initialized state nothing is read, and Shutdown has emptied the ring, so the answer
// is false.
bool SimpleNetwork::FramePending() {
  while (Mode_.State == EfiSimpleNetworkInitialized) {
    // A full ring leaves the rest of a burst waiting in the link (the kernel's queue), as a
    // NIC's full ring holds off its DMA, rather than reading it to drop it.
    if (Received_.size() >= kReceiveRing) {
      break;
    }
    std::optional<Frame> Next = Link_.Receive();
    if (!Next) {
      break;
    }
    // Each frame read counts once in the total and once as either dropped or good; bytes are added
    // for good frames only.
    Statistics_.RxTotalFrames++;
    if (!Accepts(*Next)) {
      Statistics_.RxDroppedFrames++;
      continue;
    }
    Statistics_.RxGoodFrames++;
    Statistics_.RxTotalBytes += Next->size();
    Received_.push_back(std::move(*Next));
  }
  return !Received_.empty();
}

EFI_STATUS EFIAPI SimpleNetwork::Start(EFI_SIMPLE_NETWORK_PROTOCOL *This) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  SimpleNetwork &Self = From(This);
  if (Self.Mode_.State != EfiSimpleNetworkStopped) {
    return EFI_ALREADY_STARTED;
  }
  Self.Mode_.State = EfiSimpleNetworkStarted;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SimpleNetwork::Stop(EFI_SIMPLE_NETWORK_PROTOCOL *This) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  SimpleNetwork &Self = From(This);
  if (Self.Mode_.State == EfiSimpleNetworkStopped) {
    return EFI_NOT_STARTED;
  }
  // The way down is Shutdown first, then Stop.
  if (Self.Mode_.State == EfiSimpleNetworkInitialized) {
    return EFI_DEVICE_ERROR;
  }
  Self.Mode_.State = EfiSimpleNetworkStopped;
  return EFI_SUCCESS;
}

// The two sizes ask for extra buffer space and are ignored, as the ring has a fixed limit.
EFI_STATUS EFIAPI SimpleNetwork::Initialize(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN, UINTN) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  SimpleNetwork &Self = From(This);
  if (Self.Mode_.State == EfiSimpleNetworkStopped) {
    return EFI_NOT_STARTED;
  }
  if (Self.Mode_.State == EfiSimpleNetworkInitialized) {
    return EFI_ALREADY_STARTED;
  }
  Self.Mode_.State = EfiSimpleNetworkInitialized;
  // The filters start empty, so no frame is accepted until the caller sets some with
  // ReceiveFilters.
  Self.Mode_.ReceiveFilterSetting = 0;
  Self.Mode_.MCastFilterCount = 0;
  // What came while the interface was down never reached it.
  while (Self.Link_.Receive()) {
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SimpleNetwork::Reset(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  SimpleNetwork &Self = From(This);
  EFI_STATUS Status = Self.RequireInitialized();
  if (!EFI_ERROR(Status)) {
    // Only the waiting frames are lost. Filters, statistics and sent buffers not yet reported stay
    // as they are.
    Self.Received_.clear();
  }
  return Status;
}

EFI_STATUS EFIAPI SimpleNetwork::Shutdown(EFI_SIMPLE_NETWORK_PROTOCOL *This) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  SimpleNetwork &Self = From(This);
  EFI_STATUS Status = Self.RequireInitialized();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Back to started, not stopped, so Initialize can follow without another Start.
  Self.Mode_.State = EfiSimpleNetworkStarted;
  Self.Mode_.ReceiveFilterSetting = 0;
  Self.Mode_.MCastFilterCount = 0;
  Self.Received_.clear();
  // Buffers not yet handed back will not be reported by GetStatus any more, so the caller must
  // take them as its own again.
  Self.Transmitted_.clear();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SimpleNetwork::ReceiveFilters(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINT32 Enable,
                                                UINT32 Disable, BOOLEAN ResetMCastFilter,
                                                UINTN MCastFilterCnt,
                                                EFI_MAC_ADDRESS *MCastFilter) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  SimpleNetwork &Self = From(This);
  EFI_STATUS Status = Self.RequireInitialized();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // All checks come before the first change, so a refused call leaves the filters as they were.
  // With ResetMCastFilter set, the list and its count are not looked at.
  if (((Enable | Disable) & ~Self.Mode_.ReceiveFilterMask) != 0 ||
      (!ResetMCastFilter && (MCastFilterCnt > MAX_MCAST_FILTER_CNT ||
                             (MCastFilterCnt != 0 && MCastFilter == nullptr)))) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINTN Index = 0; !ResetMCastFilter && Index < MCastFilterCnt; Index++) {
    if ((MCastFilter[Index].Addr[0] & 1) == 0) {
      return EFI_INVALID_PARAMETER;
    }
  }
  // Disable wins over Enable: from 0, enabling 0x05 and disabling 0x04 leaves 0x01.
  Self.Mode_.ReceiveFilterSetting = (Self.Mode_.ReceiveFilterSetting | Enable) & ~Disable;
  // A new list replaces the old one rather than adding to it. A count of 0 without a reset keeps
  // the old list.
  if (ResetMCastFilter) {
    Self.Mode_.MCastFilterCount = 0;
  } else if (MCastFilterCnt != 0) {
    Self.Mode_.MCastFilterCount = static_cast<UINT32>(MCastFilterCnt);
    std::copy(MCastFilter, MCastFilter + MCastFilterCnt, Self.Mode_.MCastFilter);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SimpleNetwork::StationAddress(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN Reset,
                                                EFI_MAC_ADDRESS *New) {
  if (This == nullptr || (!Reset && New == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  SimpleNetwork &Self = From(This);
  EFI_STATUS Status = Self.RequireInitialized();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A group address cannot be a station's own.
  if (!Reset && (New->Addr[0] & 1) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  // On a reset New is not read and may be null.
  Self.Mode_.CurrentAddress = Reset ? Self.Mode_.PermanentAddress : *New;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SimpleNetwork::Statistics(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN Reset,
                                            UINTN *StatisticsSize,
                                            EFI_NETWORK_STATISTICS *StatisticsTable) {
  if (This == nullptr || (StatisticsSize == nullptr && StatisticsTable != nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  SimpleNetwork &Self = From(This);
  EFI_STATUS Status = Self.RequireInitialized();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (StatisticsSize != nullptr) {
    UINTN Given = *StatisticsSize;
    *StatisticsSize = sizeof(EFI_NETWORK_STATISTICS);
    // A short buffer still gets as many bytes as it holds, and the size needed has already been
    // stored for the caller.
    if (StatisticsTable == nullptr || Given < sizeof(EFI_NETWORK_STATISTICS)) {
      if (StatisticsTable != nullptr) {
        std::memcpy(StatisticsTable, &Self.Statistics_, Given);
      }
      // With Reset a missing or short table is no error: the call goes on to clear the counters
      // and succeeds.
      if (!Reset) {
        return EFI_BUFFER_TOO_SMALL;
      }
    } else {
      *StatisticsTable = Self.Statistics_;
    }
  }
  if (Reset) {
    Self.Statistics_ = {};
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SimpleNetwork::MCastIpToMac(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN IPv6,
                                              EFI_IP_ADDRESS *IP, EFI_MAC_ADDRESS *MAC) {
  if (This == nullptr || IP == nullptr || MAC == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  SimpleNetwork &Self = From(This);
  EFI_STATUS Status = Self.RequireInitialized();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *MAC = {};
  // IPv6 multicast maps to 33:33 and the last four bytes of the address: ff02::1:ff12:3456 gives
  // 33:33:ff:12:34:56.
  if (IPv6) {
    if (IP->v6.Addr[0] != 0xFF) {
      return EFI_INVALID_PARAMETER;
    }
    const UINT8 Prefix[2] = {0x33, 0x33};
    std::memcpy(MAC->Addr, Prefix, 2);
    std::memcpy(MAC->Addr + 2, IP->v6.Addr + 12, 4);
    return EFI_SUCCESS;
  }
  if ((IP->v4.Addr[0] & 0xF0) != 0xE0) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT8 Prefix[3] = {0x01, 0x00, 0x5E};
  std::memcpy(MAC->Addr, Prefix, 3);
  MAC->Addr[3] = IP->v4.Addr[1] & 0x7F;
  MAC->Addr[4] = IP->v4.Addr[2];
  MAC->Addr[5] = IP->v4.Addr[3];
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SimpleNetwork::NvData(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN, UINTN, UINTN,
                                        VOID *) {
  // Answers the same in any state, since the object is not consulted.
  return This == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SimpleNetwork::GetStatus(EFI_SIMPLE_NETWORK_PROTOCOL *This,
                                           UINT32 *InterruptStatus, VOID **TxBuf) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  SimpleNetwork &Self = From(This);
  EFI_STATUS Status = Self.RequireInitialized();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Asking for the status reads the link, so it can move frames into the ring. The transmit bit is
  // worked out before a buffer is taken below, so the call that takes the last one still reports
  // it.
  if (InterruptStatus != nullptr) {
    *InterruptStatus = Self.FramePending() ? EFI_SIMPLE_NETWORK_RECEIVE_INTERRUPT : 0;
    if (!Self.Transmitted_.empty()) {
      *InterruptStatus |= EFI_SIMPLE_NETWORK_TRANSMIT_INTERRUPT;
    }
  }
  if (TxBuf != nullptr) {
    *TxBuf = nullptr;
    // One buffer per call, oldest first; null tells the caller that none is left.
    if (!Self.Transmitted_.empty()) {
      *TxBuf = Self.Transmitted_.front();
      Self.Transmitted_.pop_front();
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SimpleNetwork::Transmit(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN HeaderSize,
                                          UINTN BufferSize, VOID *Buffer, EFI_MAC_ADDRESS *SrcAddr,
                                          EFI_MAC_ADDRESS *DestAddr, UINT16 *Protocol) {
  if (This == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  SimpleNetwork &Self = From(This);
  EFI_STATUS Status = Self.RequireInitialized();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A header size of 0 means the buffer already starts with a finished Ethernet header. Otherwise
  // the header is written into the caller's buffer, which must have left room for it.
  if (HeaderSize != 0) {
    if (HeaderSize != kEthernetHeaderSize || DestAddr == nullptr || Protocol == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
  }
  // BufferSize counts the header as well as the payload.
  if (BufferSize < kEthernetHeaderSize || BufferSize < HeaderSize) {
    return EFI_BUFFER_TOO_SMALL;
  }
  if (BufferSize > kEthernetMtu + kEthernetHeaderSize) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Bytes = static_cast<UINT8 *>(Buffer);
  if (HeaderSize != 0) {
    std::memcpy(Bytes, DestAddr->Addr, 6);
    std::memcpy(Bytes + 6, (SrcAddr != nullptr ? SrcAddr : &Self.Mode_.CurrentAddress)->Addr, 6);
    // The type goes out high byte first: 0x0800 becomes 08 00.
    Bytes[12] = static_cast<UINT8>(*Protocol >> 8);
    Bytes[13] = static_cast<UINT8>(*Protocol);
  }
  Self.Statistics_.TxTotalFrames++;
  // The link gets its own copy of the bytes. On a refusal the buffer is not queued, so GetStatus
  // will not report it and the caller may send it again.
  if (!Self.Link_.Send(Frame(Bytes, Bytes + BufferSize))) {
    Self.Statistics_.TxDroppedFrames++;
    return EFI_NOT_READY;
  }
  Self.Statistics_.TxGoodFrames++;
  Self.Statistics_.TxTotalBytes += BufferSize;
  // Callers of this protocol wait for GetStatus to return a buffer before they reuse it, so the
  // pointer is queued although the data was already copied.
  Self.Transmitted_.push_back(Buffer);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SimpleNetwork::Receive(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN *HeaderSize,
                                         UINTN *BufferSize, VOID *Buffer, EFI_MAC_ADDRESS *SrcAddr,
                                         EFI_MAC_ADDRESS *DestAddr, UINT16 *Protocol) {
  if (This == nullptr || BufferSize == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  SimpleNetwork &Self = From(This);
  EFI_STATUS Status = Self.RequireInitialized();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (!Self.FramePending()) {
    return EFI_NOT_READY;
  }
  const Frame &Next = Self.Received_.front();
  // The frame stays at the front of the ring, so the caller can try again with a buffer of the
  // size reported.
  if (*BufferSize < Next.size()) {
    *BufferSize = Next.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  *BufferSize = Next.size();
  std::memcpy(Buffer, Next.data(), Next.size());
  if (HeaderSize != nullptr) {
    *HeaderSize = kEthernetHeaderSize;
  }
  // Cleared first because the frame fills only six bytes of the larger address type.
  if (DestAddr != nullptr) {
    *DestAddr = {};
    std::memcpy(DestAddr->Addr, Next.data(), 6);
  }
  if (SrcAddr != nullptr) {
    *SrcAddr = {};
    std::memcpy(SrcAddr->Addr, Next.data() + 6, 6);
  }
  // Bytes 86 DD give 0x86DD. Reading them needs no length check, as Accepts turned away frames
  // shorter than the header.
  if (Protocol != nullptr) {
    *Protocol = static_cast<UINT16>((Next[12] << 8) | Next[13]);
  }
  // Comes last because Next refers to the entry being removed.
  Self.Received_.pop_front();
  return EFI_SUCCESS;
}

// Signals the event only when a frame is waiting; otherwise the check or wait that triggered this
// finds it unsignalled.
VOID EFIAPI SimpleNetwork::WaitNotify(EFI_EVENT Event, VOID *Context) {
  auto *Self = static_cast<SimpleNetwork *>(Context);
  if (Self->FramePending()) {
    (void)Self->Platform_.Events.SignalEvent(Event);
  }
}

}  // namespace kest::net
