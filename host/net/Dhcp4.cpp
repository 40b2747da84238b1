// The DHCP4 client of a host NIC.
#include "host/net/Dhcp4.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "host/dxe/Fault.h"
#include "host/net/Ipv4Frames.h"

namespace kest::net {

namespace {

// Gets, renews and releases an IPv4 lease over a managed network child that each DHCP child opens
// for itself. Calls enter through Dhcp4Thunks, which moves the Child's State and sends messages.
// Answers come back through OnFrame to Receive, which picks the next step from State, while OnTick
// repeats a message or gives up once Deadline has passed. Configure must come first; a run leaves
// its outcome in Result and signals Completion. Callbacks and events can stop or destroy the child
// they belong to, which is why Stopped is checked after callbacks and destroyed children are
// retired, not freed at once.
constexpr UINT32 kBindingSignature = SIGNATURE_32('h', 'd', 'h', 's');
constexpr UINT32 kChildSignature = SIGNATURE_32('h', 'd', 'h', 'c');
constexpr UINT16 kServerPort = 67;
constexpr UINT16 kClientPort = 68;
// The 4-byte cookie follows the fixed part, so options start at offset 240.
constexpr size_t kFixedPart = 236;
constexpr UINT8 kMagic[4] = {0x63, 0x82, 0x53, 0x63};
constexpr UINT8 kDiscover = 1;
constexpr UINT8 kOffer = 2;
constexpr UINT8 kRequest = 3;
constexpr UINT8 kAck = 5;
constexpr UINT8 kNak = 6;
constexpr UINT8 kRelease = 7;
constexpr UINT8 kParameterList = 55;
// Deadlines count in units of 100 ns.
constexpr UINT64 kSecond = 10000000;
constexpr UINT64 kTick = 1000000;  // 100 ms
// Four tries, as RFC 2131 4.1 spaces them.
constexpr UINT32 kDefaultTimeouts[] = {4, 8, 16, 32};

VOID EFIAPI Ignore(EFI_EVENT, VOID *) {}

// The options of a BOOTP message after its magic cookie, as (code, data) views.
struct OptionView {
  UINT8 Code;
  // Points into the message the option was read from, so a view is valid no longer than that
  // message.
  const UINT8 *Data;
  UINT8 Length;
};

// Skips pad bytes (0) and stops at the end option (255) or at the first option that would run past
// Size, keeping what came before. For the bytes 53 1 5 255 at offset 240 it records code 53 with
// one data byte at 242, moves on to 243 and stops.
std::vector<OptionView> Options(const UINT8 *Message, size_t Size) {
  std::vector<OptionView> Found;
  for (size_t At = kFixedPart + 4; At < Size;) {
    UINT8 Code = Message[At];
    if (Code == 0) {
      At++;
      continue;
    }
    // Tested in this order so that the length byte is read only when it lies inside the message.
    if (Code == 255 || At + 1 >= Size || At + 2 + Message[At + 1] > Size) {
      break;
    }
    Found.push_back({Code, Message + At + 2, Message[At + 1]});
    At += 2 + Message[At + 1];
  }
  return Found;
}

// FALSE when an option runs past the message: the message is not what its sender meant.
bool OptionsFit(const UINT8 *Message, size_t Size) {
  // Options drops a truncated tail without saying so; this walk tells the two cases apart. A
  // message that just ends, without an end option, still fits.
  for (size_t At = kFixedPart + 4; At < Size;) {
    UINT8 Code = Message[At];
    if (Code == 255) {
      return true;
    }
    if (Code == 0) {
      At++;
      continue;
    }
    if (At + 1 >= Size || At + 2 + Message[At + 1] > Size) {
      return false;
    }
    At += 2 + Message[At + 1];
  }
  return true;
}

// Returns the first option with this code as a pointer into All, which must stay alive and
// unchanged while the result is used.
const OptionView *FindOption(const std::vector<OptionView> &All, UINT8 Code) {
  auto It = std::find_if(All.begin(), All.end(),
                         [&](const OptionView &Option) { return Option.Code == Code; });
  return It == All.end() ? nullptr : &*It;
}

}  // namespace

// One DHCP client. Protocol stays the first member because Dhcp4Thunks::Of casts its address back
// to the Child.
struct Dhcp4Service::Child {
  EFI_DHCP4_PROTOCOL Protocol;
  UINT32 Signature;
  Dhcp4Service *Owner;
  EFI_HANDLE Handle = nullptr;
  EFI_DHCP4_STATE State = Dhcp4Stopped;
  EFI_DHCP4_CONFIG_DATA Config = {};
  // Neither timeout list is empty once the child is configured, because Configure puts in the
  // defaults when no tries are given. Timeout relies on that.
  std::vector<UINT32> DiscoverTimeouts;
  std::vector<UINT32> RequestTimeouts;
  std::vector<std::vector<UINT8>> ExtraOptions;
  EFI_HANDLE MnpChild = nullptr;
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp = nullptr;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN RxToken = {};
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN TxToken = {};
  EFI_EVENT Tick = nullptr;
  EFI_EVENT Completion = nullptr;
  // EFI_NOT_READY marks a run without an outcome yet. A Start or RenewRebind that waits in place
  // watches for it to change.
  EFI_STATUS Result = EFI_NOT_READY;
  MacBytes Mac = {};
  UINT32 Xid = 0x4B455354;
  // Index of the current try in the timeout list, counted from 0.
  size_t Try = 0;
  UINT64 Deadline = 0;
  std::vector<UINT8> Offer;
  // Owns the bytes that Mode.ReplyPacket points to. Bind refills it, so a ReplyPacket obtained
  // through GetModeData is good until the next acknowledgement is bound or the child goes.
  std::vector<UINT8> ReplyStorage;
  EFI_DHCP4_MODE_DATA Mode = {};
  // The one TransmitReceive in flight: the answers that carry its transaction id on its ports.
  struct Exchange {
    // Not null while an exchange is running; TransmitReceive refuses another one until it is
    // cleared.
    EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN *Token = nullptr;
    UINT32 Xid = 0;
    std::vector<UINT16> Ports;
    UINT64 Deadline = 0;
    std::vector<std::vector<UINT8>> Answers;
    bool Done = false;
  } Exchanged;

  dxe::Platform &Host() { return Owner->Platform_; }

  // Runs the platform until Done holds: the managed network polled while the clock moves on.
  template <class Predicate>
  void Wait(Predicate Done) {
    // Stopped is tested before each poll because Configure(NULL) closes the managed network child
    // and leaves Mnp null. The caller has to check afterwards which of the two conditions ended
    // the wait.
    while (!Done() && !Stopped()) {
      (void)Mnp->Poll(Mnp);
      (void)Host().Events.Stall(1000);
    }
  }

  EFI_STATUS Open() {
    // Still open from an earlier Configure, even when a Stop came in between.
    if (Mnp != nullptr) {
      return EFI_SUCCESS;
    }
    EFI_STATUS Status = Owner->MnpBinding_->CreateChild(Owner->MnpBinding_, &MnpChild);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    (void)Host().Handles.HandleProtocol(MnpChild, &gEfiManagedNetworkProtocolGuid, (VOID **)&Mnp);
    EFI_MANAGED_NETWORK_CONFIG_DATA MnpConfig = {};
    MnpConfig.ProtocolTypeFilter = kIpv4EtherType;
    MnpConfig.EnableUnicastReceive = TRUE;
    MnpConfig.EnableBroadcastReceive = TRUE;
    // From here each step runs only while Status is good, so the single Close at the end undoes
    // whatever was made.
    Status = Mnp->Configure(Mnp, &MnpConfig);
    EFI_SIMPLE_NETWORK_MODE Snp = {};
    if (!EFI_ERROR(Status)) {
      Status = Mnp->GetModeData(Mnp, nullptr, &Snp);
      std::copy(Snp.CurrentAddress.Addr, Snp.CurrentAddress.Addr + 6, Mac.begin());
    }
    if (!EFI_ERROR(Status)) {
      Status = Host().Events.CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, OnFrame, this, nullptr,
                                         &RxToken.Event);
    }
    if (!EFI_ERROR(Status)) {
      // A transmit token needs an event, but nothing here waits for a send to end, hence the empty
      // notification.
      Status = Host().Events.CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Ignore, nullptr, nullptr,
                                         &TxToken.Event);
    }
    if (!EFI_ERROR(Status)) {
      Status = Host().Events.CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnTick, this,
                                         nullptr, &Tick);
    }
    if (!EFI_ERROR(Status)) {
      Status = Host().Events.SetTimer(Tick, TimerPeriodic, kTick);
    }
    if (!EFI_ERROR(Status)) {
      // Queued last, so that OnFrame finds the hardware address and the other event in place when
      // the first frame arrives.
      Status = Mnp->Receive(Mnp, &RxToken);
    }
    if (EFI_ERROR(Status)) {
      Close();
    }
    return Status;
  }

  void Close() {
    // Events and pointers are reset to null as they go, so Close works on a partly opened child
    // and can run again, as when DestroyChild follows Configure(NULL).
    for (EFI_EVENT *Event : {&Tick, &RxToken.Event, &TxToken.Event}) {
      if (*Event != nullptr) {
        (void)Host().Events.CloseEvent(*Event);
        *Event = nullptr;
      }
    }
    if (MnpChild != nullptr) {
      (void)Owner->MnpBinding_->DestroyChild(Owner->MnpBinding_, MnpChild);
      MnpChild = nullptr;
      Mnp = nullptr;
    }
  }

  // The caller's callback may stop this child (Configure(NULL), Stop, or destroying it): the
  // exchange it was called from then ends at once, and a stopped child says so as an abort.
  bool Stopped() const { return State == Dhcp4Stopped; }

  // Reports one step to the caller's callback and returns its verdict; without a callback every
  // step is accepted. EFI_ABORTED can thus mean that the callback refused or that it stopped the
  // child, and Stopped tells which.
  [[nodiscard]] EFI_STATUS Callback(EFI_DHCP4_EVENT Event, const std::vector<UINT8> *Message) {
    if (Config.Dhcp4Callback == nullptr) {
      return EFI_SUCCESS;
    }
    std::vector<UINT8> Record;
    EFI_DHCP4_PACKET *Packet = nullptr;
    if (Message != nullptr) {
      // The record starts with two 32-bit numbers: Size covers the whole record, Length the
      // message alone. A 300-byte message gives 308 and 300. The record lives just for this call,
      // so a callback must copy what it wants to keep.
      Record.resize(8 + Message->size());
      UINT32 Size = static_cast<UINT32>(Record.size());
      UINT32 Length = static_cast<UINT32>(Message->size());
      std::memcpy(Record.data(), &Size, 4);
      std::memcpy(Record.data() + 4, &Length, 4);
      std::copy(Message->begin(), Message->end(), Record.begin() + 8);
      Packet = reinterpret_cast<EFI_DHCP4_PACKET *>(Record.data());
    }
    EFI_DHCP4_PACKET *Replacement = nullptr;
    EFI_STATUS Status =
        Config.Dhcp4Callback(&Protocol, Config.CallbackContext, State, Event, Packet, &Replacement);
    return Stopped() ? EFI_ABORTED : Status;
  }

  // State must already be set for the step being sent, since it decides whether the message
  // carries the lease's address or asks for broadcast answers.
  std::vector<UINT8> Message(UINT8 Type, const std::array<UINT8, 4> *Requested,
                             const std::array<UINT8, 4> *Server) {
    std::vector<UINT8> Bytes(kFixedPart, 0);
    // A boot request (1) from Ethernet hardware (type 1) with 6-byte addresses.
    Bytes[0] = 1;
    Bytes[1] = 1;
    Bytes[2] = 6;
    // Copied in memory order and read back the same way in Receive, so the two match without a
    // byte swap.
    std::memcpy(&Bytes[4], &Xid, 4);
    if (Type == kRelease || State == Dhcp4Renewing || State == Dhcp4Rebinding) {
      std::copy(Mode.ClientAddress.Addr, Mode.ClientAddress.Addr + 4, Bytes.begin() + 12);
    } else {
      WriteBe16(&Bytes[10], 0x8000);  // answers broadcast: the client has no address yet
    }
    std::copy(Mac.begin(), Mac.end(), Bytes.begin() + 28);
    Bytes.insert(Bytes.end(), kMagic, kMagic + 4);
    Bytes.insert(Bytes.end(), {53, 1, Type});
    if (Requested != nullptr) {
      Bytes.insert(Bytes.end(), {50, 4});
      Bytes.insert(Bytes.end(), Requested->begin(), Requested->end());
    }
    if (Server != nullptr) {
      Bytes.insert(Bytes.end(), {54, 4});
      Bytes.insert(Bytes.end(), Server->begin(), Server->end());
    }
    // The caller's parameter request list is merged into the client's own (RFC 2132 9.8).
    std::vector<UINT8> Parameters = {1, 3, 6, 51};
    // A caller's list of 3, 6 and 15 adds just 15, giving 1, 3, 6, 51 and 15. Other options are
    // copied as they stand, with their code and length bytes.
    for (const auto &Option : ExtraOptions) {
      if (Option.size() >= 2 && Option[0] == kParameterList) {
        for (size_t At = 2; At < Option.size(); At++) {
          if (std::find(Parameters.begin(), Parameters.end(), Option[At]) == Parameters.end()) {
            Parameters.push_back(Option[At]);
          }
        }
        continue;
      }
      Bytes.insert(Bytes.end(), Option.begin(), Option.end());
    }
    // A release gets no answer, so it asks for no parameters.
    if (Type != kRelease) {
      Bytes.insert(Bytes.end(), {kParameterList, static_cast<UINT8>(Parameters.size())});
      Bytes.insert(Bytes.end(), Parameters.begin(), Parameters.end());
    }
    Bytes.push_back(255);
    return Bytes;
  }

  EFI_STATUS Send(const std::vector<UINT8> &Bytes, const std::array<UINT8, 4> &From,
                  const std::array<UINT8, 4> &To) {
    UdpDatagram Datagram{Mac, From, To, kClientPort, kServerPort, Bytes};
    // Builds a full Ethernet frame but hands over just the part after its header. With a header
    // length of 0 the managed network driver writes the header itself, from the destination and
    // protocol type.
    Frame Whole = BuildUdpFrame({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, Mac, Datagram);
    EFI_MAC_ADDRESS Destination = {};
    // The frame goes to the Ethernet broadcast address even when To is a single server, so no
    // address resolution is needed.
    std::memset(Destination.Addr, 0xFF, 6);
    UINT32 Payload = static_cast<UINT32>(Whole.size() - kFrameHeader);
    EFI_MANAGED_NETWORK_TRANSMIT_DATA Data = {&Destination,
                                              nullptr,
                                              kIpv4EtherType,
                                              Payload,
                                              0,
                                              1,
                                              {{Payload, Whole.data() + kFrameHeader}}};
    TxToken.Packet.TxData = &Data;
    return Mnp->Transmit(Mnp, &TxToken);
  }

  UINT64 Timeout(const std::vector<UINT32> &Timeouts) const {
    // Tries past the end of the list reuse its last entry. With the default times, try 1 gives 8 *
    // 10,000,000 units, or 8 seconds.
    return (UINT64)Timeouts[std::min(Try, Timeouts.size() - 1)] * kSecond;
  }

  [[nodiscard]] EFI_STATUS SendDiscover() {
    State = Dhcp4Selecting;
    std::vector<UINT8> Bytes = Message(kDiscover, nullptr, nullptr);
    // The callback sees the message before it goes out and can veto it. The deadline is taken
    // afterwards, so time spent in the callback does not shorten the wait.
    if (EFI_ERROR(Callback(Dhcp4SendDiscover, &Bytes))) {
      return EFI_ABORTED;
    }
    Deadline = Host().Time.Now() + Timeout(DiscoverTimeouts);
    return Send(Bytes, {0, 0, 0, 0}, {255, 255, 255, 255});
  }

  // Asks for the address in Offer, so Receive has to store the accepted offer first, and repeats
  // from OnTick ask for the same one. The address is the offer's yiaddr, at offset 16.
  [[nodiscard]] EFI_STATUS SendRequest() {
    State = Dhcp4Requesting;
    std::array<UINT8, 4> Requested;
    std::copy(Offer.begin() + 16, Offer.begin() + 20, Requested.begin());
    std::array<UINT8, 4> Server = {};
    auto All = Options(Offer.data(), Offer.size());
    if (const OptionView *Id = FindOption(All, 54); Id != nullptr && Id->Length == 4) {
      std::copy(Id->Data, Id->Data + 4, Server.begin());
    }
    std::vector<UINT8> Bytes = Message(kRequest, &Requested, &Server);
    if (EFI_ERROR(Callback(Dhcp4SendRequest, &Bytes))) {
      return EFI_ABORTED;
    }
    Deadline = Host().Time.Now() + Timeout(RequestTimeouts);
    return Send(Bytes, {0, 0, 0, 0}, {255, 255, 255, 255});
  }

  // A renewal or rebinding: the lease's address in ciaddr, no server or address asked for (RFC
  // 2131 4.3.2); to the server for a renewal, to everyone for a rebinding.
  [[nodiscard]] EFI_STATUS SendRenewal() {
    // Unlike SendDiscover and SendRequest this leaves State alone: RenewRebind has set it, and it
    // makes Message fill in ciaddr and picks the destination below.
    std::vector<UINT8> Bytes = Message(kRequest, nullptr, nullptr);
    if (EFI_ERROR(Callback(Dhcp4SendRequest, &Bytes))) {
      return EFI_ABORTED;
    }
    Deadline = Host().Time.Now() + Timeout(RequestTimeouts);
    std::array<UINT8, 4> Client;
    std::array<UINT8, 4> To = {255, 255, 255, 255};
    std::copy(Mode.ClientAddress.Addr, Mode.ClientAddress.Addr + 4, Client.begin());
    if (State == Dhcp4Renewing) {
      std::copy(Mode.ServerAddress.Addr, Mode.ServerAddress.Addr + 4, To.begin());
    }
    return Send(Bytes, Client, To);
  }

  // The renewal ended without an answer: the lease stands as it was.
  void RenewalUnanswered() {
    State = Dhcp4Bound;
    Result = EFI_TIMEOUT;
    if (Completion != nullptr) {
      (void)Host().Events.SignalEvent(std::exchange(Completion, nullptr));
    }
  }

  // Hands the gathered answers to the caller's token, either when OnTick finds the deadline passed
  // or when Stop aborts. Token is cleared first, so that a notification on the completion event
  // can start the next exchange.
  void EndExchange(bool Aborted = false) {
    EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN *Token = std::exchange(Exchanged.Token, nullptr);
    Exchanged.Done = true;
    size_t Total = 0;
    // The answers are packed end to end into one block, each behind its two size fields: replies
    // of 300 and 320 bytes take 308 + 328 = 636 bytes, and the second record starts at 308.
    for (const auto &Answer : Exchanged.Answers) {
      Total += 8 + Answer.size();
    }
    Token->ResponseCount = 0;
    Token->ResponseList = nullptr;
    VOID *Block = nullptr;
    // Without answers nothing is allocated: the list stays null, and the status tells a time-out
    // from an abort.
    if (Total != 0 && EFI_ERROR(Host().Memory.AllocatePool(EfiBootServicesData, Total, &Block))) {
      Token->Status = EFI_OUT_OF_RESOURCES;
    } else {
      auto *At = static_cast<UINT8 *>(Block);
      for (const auto &Answer : Exchanged.Answers) {
        UINT32 Size = static_cast<UINT32>(8 + Answer.size());
        UINT32 Length = static_cast<UINT32>(Answer.size());
        std::memcpy(At, &Size, 4);
        std::memcpy(At + 4, &Length, 4);
        std::memcpy(At + 8, Answer.data(), Answer.size());
        At += Size;
      }
      Token->ResponseCount = static_cast<UINT32>(Exchanged.Answers.size());
      Token->ResponseList = static_cast<EFI_DHCP4_PACKET *>(Block);
      Token->Status = Aborted ? EFI_ABORTED : Exchanged.Answers.empty() ? EFI_TIMEOUT : EFI_SUCCESS;
    }
    Exchanged.Answers.clear();
    if (Token->CompletionEvent != nullptr) {
      (void)Host().Events.SignalEvent(Token->CompletionEvent);
    }
  }

  // The completion is taken first: a callback that stops the child finds nothing to finish.
  void Finish(EFI_STATUS Status) {
    // Makes a call for a stopped child do nothing, so callers can pass on a refused callback
    // without first asking whether it stopped the child.
    if (Stopped()) {
      return;
    }
    // Writing Result is what ends a wait in place. A failure puts State back to Dhcp4Init so that
    // Start can be called again; on success Bind has already set Dhcp4Bound.
    Result = Status;
    EFI_EVENT Done = std::exchange(Completion, nullptr);
    if (EFI_ERROR(Status)) {
      State = Dhcp4Init;
      (void)Callback(Dhcp4Fail, nullptr);
    }
    if (Done != nullptr) {
      (void)Host().Events.SignalEvent(Done);
    }
  }

  // Takes the lease out of an acknowledgement, for a first request and a renewal alike, and
  // completes the run.
  void Bind(const std::vector<UINT8> &Ack) {
    ReplyStorage.assign(8 + Ack.size(), 0);
    UINT32 Size = static_cast<UINT32>(ReplyStorage.size());
    UINT32 Length = static_cast<UINT32>(Ack.size());
    std::memcpy(ReplyStorage.data(), &Size, 4);
    std::memcpy(ReplyStorage.data() + 4, &Length, 4);
    std::copy(Ack.begin(), Ack.end(), ReplyStorage.begin() + 8);
    auto All = Options(Ack.data(), Ack.size());
    auto Copy4 = [&](UINT8 Code, EFI_IPv4_ADDRESS *Into) {
      const OptionView *Option = FindOption(All, Code);
      *Into = {};
      // An option with several addresses, such as a router list, gives its first; a missing one
      // leaves zeros.
      if (Option != nullptr && Option->Length >= 4) {
        std::copy(Option->Data, Option->Data + 4, Into->Addr);
      }
    };
    std::copy(Ack.begin() + 16, Ack.begin() + 20, Mode.ClientAddress.Addr);
    Copy4(54, &Mode.ServerAddress);
    Copy4(3, &Mode.RouterAddress);
    Copy4(1, &Mode.SubnetMask);
    const OptionView *Lease = FindOption(All, 51);
    // The time is in seconds, high byte first: 00 01 51 80 gives 86400, one day. Without the
    // option it becomes 0xFFFFFFFF, which DHCP uses for an infinite lease.
    Mode.LeaseTime = Lease != nullptr && Lease->Length == 4
                         ? (UINT32)((Lease->Data[0] << 24) | (Lease->Data[1] << 16) |
                                    (Lease->Data[2] << 8) | Lease->Data[3])
                         : 0xFFFFFFFF;
    Mode.ReplyPacket = reinterpret_cast<EFI_DHCP4_PACKET *>(ReplyStorage.data());
    State = Dhcp4Bound;
    (void)Callback(Dhcp4BoundCompleted, &Ack);
    Finish(EFI_SUCCESS);
  }

  void Receive(const Frame &Bytes) {
    std::optional<UdpDatagram> Datagram = ParseUdpFrame(Bytes);
    // Requires 240 bytes, so that the fixed offsets read below are in range.
    if (!Datagram || Datagram->Payload.size() < kFixedPart + 4) {
      return;
    }
    const std::vector<UINT8> &Reply = Datagram->Payload;
    UINT32 Xid2;
    std::memcpy(&Xid2, &Reply[4], 4);
    // The caller's own exchange is looked at first. Its answers are just collected, whatever their
    // type, and do not move the client's State.
    if (Exchanged.Token != nullptr && Xid2 == Exchanged.Xid && Reply[0] == 2 &&
        std::find(Exchanged.Ports.begin(), Exchanged.Ports.end(), Datagram->DestinationPort) !=
            Exchanged.Ports.end()) {
      Exchanged.Answers.push_back(Reply);
      return;
    }
    // Other clients' broadcast answers arrive here too, so a reply counts only with this client's
    // transaction id and, at offset 28, its hardware address.
    if (Reply[0] != 2 || Xid2 != Xid ||
        !std::equal(kMagic, kMagic + 4, Reply.begin() + kFixedPart) ||
        !std::equal(Mac.begin(), Mac.end(), Reply.begin() + 28)) {
      return;
    }
    if (Datagram->DestinationPort != kClientPort) {
      return;
    }
    auto All = Options(Reply.data(), Reply.size());
    const OptionView *Type = FindOption(All, 53);
    if (Type == nullptr || Type->Length != 1) {
      return;
    }
    if (State == Dhcp4Selecting && Type->Data[0] == kOffer) {
      // An offer the request cannot name a server for, or cut short, is dropped: the next
      // offer may be good.
      const OptionView *Server = FindOption(All, 54);
      if (Server == nullptr || Server->Length != 4 || !OptionsFit(Reply.data(), Reply.size())) {
        return;
      }
      // EFI_ABORTED ends the process; any other refusal passes this offer over and the
      // selection goes on with the next.
      EFI_STATUS Verdict = Callback(Dhcp4RcvdOffer, &Reply);
      if (!EFI_ERROR(Verdict)) {
        // The first offer that both callbacks accept is taken at once; a later one finds State no
        // longer selecting and is ignored.
        Verdict = Callback(Dhcp4SelectOffer, &Reply);
      }
      if (Verdict == EFI_ABORTED) {
        Finish(EFI_ABORTED);
        return;
      }
      if (EFI_ERROR(Verdict)) {
        return;
      }
      // Stored before SendRequest reads it. Try starts over because the request has a timeout list
      // of its own.
      Offer = Reply;
      Try = 0;
      if (EFI_ERROR(SendRequest())) {
        Finish(EFI_ABORTED);
      }
    } else if (State == Dhcp4Requesting && Type->Data[0] == kAck) {
      if (EFI_ERROR(Callback(Dhcp4RcvdAck, &Reply))) {
        Finish(EFI_ABORTED);
        return;
      }
      Bind(Reply);
    } else if ((State == Dhcp4Renewing || State == Dhcp4Rebinding) && Type->Data[0] == kAck) {
      if (EFI_ERROR(Callback(Dhcp4RcvdAck, &Reply))) {
        Finish(EFI_ABORTED);
        return;
      }
      Bind(Reply);
    } else if ((State == Dhcp4Renewing || State == Dhcp4Rebinding) && Type->Data[0] == kNak) {
      // The callback's verdict cannot undo the server's refusal; handling ends early only if the
      // callback stopped the child.
      if (Callback(Dhcp4RcvdNak, &Reply) == EFI_ABORTED && Stopped()) {
        return;
      }
      State = Dhcp4Init;
      Mode = {};
      if (Callback(Dhcp4AddressLost, nullptr) == EFI_ABORTED && Stopped()) {
        return;
      }
      // Completed here and not through Finish, so Dhcp4AddressLost is reported without a Dhcp4Fail
      // after it.
      Result = EFI_ABORTED;
      if (Completion != nullptr) {
        (void)Host().Events.SignalEvent(std::exchange(Completion, nullptr));
      }
    } else if (State == Dhcp4Requesting && Type->Data[0] == kNak) {
      if (Callback(Dhcp4RcvdNak, &Reply) == EFI_ABORTED && Stopped()) {
        return;
      }
      // A refused first request goes back to discovery with the first timeout, under the same
      // transaction id.
      Try = 0;
      if (EFI_ERROR(SendDiscover())) {
        Finish(EFI_ABORTED);
      }
    }
  }

  static VOID EFIAPI OnFrame(EFI_EVENT, VOID *Context) {
    auto *Self = static_cast<Child *>(Context);
    // Keeps the child's memory until this function is done with it, as Receive can run a callback
    // that destroys the child.
    ChildRetirement<Child>::Walk Walk(Self->Owner->Retired_);
    if (Self->RxToken.Status == EFI_SUCCESS && Self->RxToken.Packet.RxData != nullptr) {
      EFI_MANAGED_NETWORK_RECEIVE_DATA *Data = Self->RxToken.Packet.RxData;
      const auto *Start = static_cast<const UINT8 *>(Data->MediaHeader);
      // Copied before the recycle event is signalled, since that gives the buffer back to the
      // network driver.
      Frame Bytes(Start, Start + Data->PacketLength);
      (void)Self->Host().Events.SignalEvent(Data->RecycleEvent);
      Self->Receive(Bytes);
    }
    // A single token is reused, so reception ends unless it is queued again. It is not queued
    // after an abort, or once Close has cleared Mnp.
    if (Self->RxToken.Status != EFI_ABORTED && Self->Mnp != nullptr) {
      Self->RxToken.Packet.RxData = nullptr;
      (void)Self->Mnp->Receive(Self->Mnp, &Self->RxToken);
    }
  }

  static VOID EFIAPI OnTick(EFI_EVENT, VOID *Context) {
    auto *Self = static_cast<Child *>(Context);
    ChildRetirement<Child>::Walk Walk(Self->Owner->Retired_);
    UINT64 Now = Self->Host().Time.Now();
    // Checked apart from State, as an exchange can run while a lease is being sought or held.
    if (Self->Exchanged.Token != nullptr && Now >= Self->Exchanged.Deadline) {
      Self->EndExchange();
    }
    if ((Self->State == Dhcp4Renewing || Self->State == Dhcp4Rebinding) && Now >= Self->Deadline) {
      // With the default times a renewal goes out at about 0, 4, 12 and 28 seconds and is given up
      // at about 60, when Try reaches 4.
      if (++Self->Try >= Self->RequestTimeouts.size()) {
        Self->RenewalUnanswered();
      } else if (EFI_ERROR(Self->SendRenewal())) {
        Self->RenewalUnanswered();
      }
      return;
    }
    // Nothing is due in the other states; a bound lease is renewed only when the caller asks
    // through RenewRebind.
    if ((Self->State != Dhcp4Selecting && Self->State != Dhcp4Requesting) || Now < Self->Deadline) {
      return;
    }
    bool Selecting = Self->State == Dhcp4Selecting;
    const auto &Timeouts = Selecting ? Self->DiscoverTimeouts : Self->RequestTimeouts;
    // Discovery and request each run through their own list, and whichever runs out ends the whole
    // run with a time-out.
    if (++Self->Try >= Timeouts.size()) {
      Self->Finish(EFI_TIMEOUT);
      return;
    }
    if (EFI_ERROR(Selecting ? Self->SendDiscover() : Self->SendRequest())) {
      Self->Finish(EFI_ABORTED);
    }
  }
};

struct Dhcp4Thunks {
  using Child = Dhcp4Service::Child;
  // A pointer that is not a child's protocol is treated as a platform fault, not reported as an
  // error status.
  static Child &Of(EFI_DHCP4_PROTOCOL *This) {
    auto *Record = reinterpret_cast<Child *>(This);
    if (Record->Signature != kChildSignature) {
      dxe::PlatformFault("a DHCP4 call on a protocol that is not a host DHCP4 child's");
    }
    return *Record;
  }

  static EFI_STATUS EFIAPI GetModeData(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_MODE_DATA *Data) {
    if (This == nullptr || Data == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Child &Self = Of(This);
    // These three are brought up to date at each call; the rest of Mode is what Bind last stored,
    // or zeros after a reset. ReplyPacket in the caller's copy still points into the child.
    Self.Mode.State = Self.State;
    Self.Mode.ConfigData = Self.Config;
    std::copy(Self.Mac.begin(), Self.Mac.end(), Self.Mode.ClientMacAddress.Addr);
    *Data = Self.Mode;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI Configure(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_CONFIG_DATA *Config) {
    if (This == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Child &Self = Of(This);
    ChildRetirement<Child>::Walk Walk(Self.Owner->Retired_);
    if (Config == nullptr) {
      // A run with an event ends through Finish, which reports the failure and signals it. This
      // has to come before State changes, because Finish does nothing for a stopped child.
      if (Self.Completion != nullptr) {
        Self.Finish(EFI_ABORTED);
      } else if (Self.Result == EFI_NOT_READY) {
        Self.Result = EFI_ABORTED;  // a Start waiting in place ends
      }
      Self.Close();
      Self.State = Dhcp4Stopped;
      Self.Mode = {};
      return EFI_SUCCESS;
    }
    // Refused while discovery, a request or a renewal is under way. A bound child can take new
    // settings and stays bound.
    if (Self.State != Dhcp4Stopped && Self.State != Dhcp4Init && Self.State != Dhcp4Bound) {
      return EFI_ACCESS_DENIED;
    }
    if ((Config->DiscoverTryCount != 0 && Config->DiscoverTimeout == nullptr) ||
        (Config->RequestTryCount != 0 && Config->RequestTimeout == nullptr) ||
        (Config->OptionCount != 0 && Config->OptionList == nullptr)) {
      return EFI_INVALID_PARAMETER;
    }
    // Opened before anything is stored, so a failure keeps the old configuration.
    EFI_STATUS Status = Self.Open();
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Self.Config = *Config;
    // A try count of 0 selects the four default times.
    auto Times = [](UINT32 Count, const UINT32 *Given) {
      return Count == 0
                 ? std::vector<UINT32>(std::begin(kDefaultTimeouts), std::end(kDefaultTimeouts))
                 : std::vector<UINT32>(Given, Given + Count);
    };
    Self.DiscoverTimeouts = Times(Config->DiscoverTryCount, Config->DiscoverTimeout);
    Self.RequestTimeouts = Times(Config->RequestTryCount, Config->RequestTimeout);
    Self.ExtraOptions.clear();
    for (UINT32 Index = 0; Index < Config->OptionCount; Index++) {
      const EFI_DHCP4_PACKET_OPTION *Option = Config->OptionList[Index];
      // Takes code, length and data as one run of bytes, ready for Message to append: an option of
      // length 5 gives 7 bytes.
      Self.ExtraOptions.emplace_back(&Option->OpCode, &Option->Data[0] + Option->Length);
    }
    // The configuration keeps none of the caller's pointers.
    Self.Config.DiscoverTimeout = Self.DiscoverTimeouts.data();
    Self.Config.RequestTimeout = Self.RequestTimeouts.data();
    Self.Config.OptionList = nullptr;
    Self.Config.OptionCount = 0;
    if (Self.State == Dhcp4Stopped) {
      Self.State = Dhcp4Init;
    }
    return EFI_SUCCESS;
  }

  // With an event the call returns once the first message is out, and the outcome is signalled
  // later. Without one it polls the network until the run ends.
  static EFI_STATUS EFIAPI Start(EFI_DHCP4_PROTOCOL *This, EFI_EVENT CompletionEvent) {
    if (This == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Child &Self = Of(This);
    ChildRetirement<Child>::Walk Walk(Self.Owner->Retired_);
    if (Self.State == Dhcp4Stopped) {
      return EFI_NOT_STARTED;
    }
    if (Self.State != Dhcp4Init) {
      return EFI_ALREADY_STARTED;
    }
    Self.Try = 0;
    // A new transaction id makes late answers to an earlier run fail the match in Receive.
    Self.Xid++;
    Self.Result = EFI_NOT_READY;
    // Stored before sending, because the answer is handled in an event notification that may come
    // before this function goes on.
    Self.Completion = CompletionEvent;
    EFI_STATUS Status = Self.SendDiscover();
    if (EFI_ERROR(Status)) {
      Self.Completion = nullptr;
      // Setting Dhcp4Init on a child that its callback has stopped would put it back in service.
      if (!Self.Stopped()) {
        Self.State = Dhcp4Init;
      }
      return Status;
    }
    if (CompletionEvent != nullptr) {
      return EFI_SUCCESS;
    }
    Self.Wait([&] { return Self.Result != EFI_NOT_READY; });
    // Result is still EFI_NOT_READY only when Wait ended because the child was stopped.
    return Self.Result == EFI_NOT_READY ? EFI_ABORTED : Self.Result;
  }

  [[nodiscard]] static EFI_STATUS EFIAPI RenewRebind(EFI_DHCP4_PROTOCOL *This,
                                                     BOOLEAN RebindRequest,
                                                     EFI_EVENT CompletionEvent) {
    if (This == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Child &Self = Of(This);
    ChildRetirement<Child>::Walk Walk(Self.Owner->Retired_);
    if (Self.State == Dhcp4Stopped) {
      return EFI_NOT_STARTED;
    }
    if (Self.State != Dhcp4Bound) {
      return EFI_ACCESS_DENIED;
    }
    // Set before the callback, which is passed State, and needed by SendRenewal below. If the
    // callback refuses, the lease stands and the child is bound again.
    Self.State = RebindRequest ? Dhcp4Rebinding : Dhcp4Renewing;
    if (EFI_ERROR(
            Self.Callback(RebindRequest ? Dhcp4EnterRebinding : Dhcp4EnterRenewing, nullptr))) {
      if (!Self.Stopped()) {
        Self.State = Dhcp4Bound;
      }
      return EFI_ABORTED;
    }
    Self.Try = 0;
    Self.Result = EFI_NOT_READY;
    Self.Completion = CompletionEvent;
    EFI_STATUS Status = Self.SendRenewal();
    if (EFI_ERROR(Status)) {
      Self.Completion = nullptr;
      if (!Self.Stopped()) {
        Self.State = Dhcp4Bound;
      }
      return Status;
    }
    if (CompletionEvent != nullptr) {
      return EFI_SUCCESS;
    }
    Self.Wait([&] { return Self.Result != EFI_NOT_READY; });
    return Self.Result == EFI_NOT_READY ? EFI_ABORTED : Self.Result;
  }

  [[nodiscard]] static EFI_STATUS EFIAPI Release(EFI_DHCP4_PROTOCOL *This) {
    if (This == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Child &Self = Of(This);
    if (Self.State != Dhcp4Bound) {
      return EFI_ACCESS_DENIED;
    }
    // Copied out and sent before Mode is cleared, as Message takes the client address from Mode
    // too. The outcome of the send is not checked: servers do not acknowledge a release, and the
    // lease is dropped here either way.
    std::array<UINT8, 4> Client;
    std::array<UINT8, 4> Server;
    std::copy(Self.Mode.ClientAddress.Addr, Self.Mode.ClientAddress.Addr + 4, Client.begin());
    std::copy(Self.Mode.ServerAddress.Addr, Self.Mode.ServerAddress.Addr + 4, Server.begin());
    (void)Self.Send(Self.Message(kRelease, nullptr, &Server), Client, Server);
    Self.State = Dhcp4Init;
    Self.Mode = {};
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI Stop(EFI_DHCP4_PROTOCOL *This) {
    if (This == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Child &Self = Of(This);
    ChildRetirement<Child>::Walk Walk(Self.Owner->Retired_);
    // Finish must run before State becomes Dhcp4Stopped, or it would return without signalling the
    // event.
    if (Self.Completion != nullptr) {
      Self.Finish(EFI_ABORTED);
    }
    if (Self.Exchanged.Token != nullptr) {
      // Answers gathered so far are discarded, so the aborted token reports none.
      Self.Exchanged.Answers.clear();
      Self.EndExchange(true);
    }
    // The managed network child stays open, so a later Configure goes on with it.
    Self.State = Dhcp4Stopped;
    return EFI_SUCCESS;
  }

  // A well-formed packet record: its message inside its size, the fixed part and the cookie.
  static bool WellFormed(const EFI_DHCP4_PACKET *Packet) {
    // The sum is made in 64 bits: in 32 bits a Length of 0xFFFFFFFF plus 8 would wrap to 7 and
    // pass.
    return Packet != nullptr &&
           Packet->Size >= static_cast<UINT64>(Packet->Length) + 2 * sizeof(UINT32) &&
           Packet->Length >= kFixedPart + 4 &&
           std::equal(kMagic, kMagic + 4, (const UINT8 *)&Packet->Dhcp4.Magik);
  }

  // The seed's fixed part and options, less the deleted ones and those the appended ones
  // replace, then the appended ones and the end option.
  [[nodiscard]] static EFI_STATUS EFIAPI Build(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_PACKET *Seed,
                                               UINT32 DeleteCount, UINT8 *DeleteList,
                                               UINT32 AppendCount,
                                               EFI_DHCP4_PACKET_OPTION *AppendList[],
                                               EFI_DHCP4_PACKET **NewPacket) {
    if (This == nullptr || NewPacket == nullptr || !WellFormed(Seed) ||
        (DeleteCount != 0 && DeleteList == nullptr) ||
        (AppendCount != 0 && AppendList == nullptr)) {
      return EFI_INVALID_PARAMETER;
    }
    for (UINT32 Index = 0; Index < AppendCount; Index++) {
      if (AppendList[Index] == nullptr) {
        return EFI_INVALID_PARAMETER;
      }
    }
    Child &Self = Of(This);
    auto *Message = reinterpret_cast<const UINT8 *>(&Seed->Dhcp4);
    std::vector<UINT8> Bytes(Message, Message + kFixedPart + 4);
    // For a seed with options 53, 50 and 55, a delete list of 50 and an appended 55, the result
    // holds 53, the new 55 and the end option.
    auto Dropped = [&](UINT8 Code) {
      if (std::find(DeleteList, DeleteList + DeleteCount, Code) != DeleteList + DeleteCount) {
        return true;
      }
      return std::any_of(
          AppendList, AppendList + AppendCount,
          [&](const EFI_DHCP4_PACKET_OPTION *Option) { return Option->OpCode == Code; });
    };
    for (const OptionView &Option : Options(Message, Seed->Length)) {
      if (!Dropped(Option.Code)) {
        Bytes.insert(Bytes.end(), {Option.Code, Option.Length});
        Bytes.insert(Bytes.end(), Option.Data, Option.Data + Option.Length);
      }
    }
    for (UINT32 Index = 0; Index < AppendCount; Index++) {
      const EFI_DHCP4_PACKET_OPTION *Option = AppendList[Index];
      // Pad and end have no length byte, and an end in the middle would hide the options after it.
      // One end option is added below.
      if (Option->OpCode == 0 || Option->OpCode == 255) {
        continue;
      }
      Bytes.insert(Bytes.end(), &Option->OpCode, &Option->Data[0] + Option->Length);
    }
    Bytes.push_back(255);
    UINT32 Size = static_cast<UINT32>(8 + Bytes.size());
    VOID *Block = nullptr;
    if (EFI_ERROR(Self.Host().Memory.AllocatePool(EfiBootServicesData, Size, &Block))) {
      return EFI_OUT_OF_RESOURCES;
    }
    auto *Record = static_cast<UINT8 *>(Block);
    UINT32 Length = static_cast<UINT32>(Bytes.size());
    std::memcpy(Record, &Size, 4);
    std::memcpy(Record + 4, &Length, 4);
    std::memcpy(Record + 8, Bytes.data(), Bytes.size());
    *NewPacket = static_cast<EFI_DHCP4_PACKET *>(Block);
    return EFI_SUCCESS;
  }

  // Sends the caller's packet and gathers the answers with its transaction id that reach the
  // listen ports (the client port without any) within the token's time-out in seconds.
  [[nodiscard]] static EFI_STATUS EFIAPI TransmitReceive(EFI_DHCP4_PROTOCOL *This,
                                                         EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN *Token) {
    if (This == nullptr || Token == nullptr || !WellFormed(Token->Packet) ||
        (Token->ListenPointCount != 0 && Token->ListenPoints == nullptr) ||
        std::all_of(Token->RemoteAddress.Addr, Token->RemoteAddress.Addr + 4,
                    [](UINT8 Byte) { return Byte == 0; })) {
      return EFI_INVALID_PARAMETER;
    }
    Child &Self = Of(This);
    if (Self.State == Dhcp4Stopped || Self.Mnp == nullptr) {
      return EFI_NOT_STARTED;
    }
    // The child keeps track of a single exchange at a time.
    if (Self.Exchanged.Token != nullptr) {
      return EFI_NOT_READY;
    }
    auto *Message = reinterpret_cast<const UINT8 *>(&Token->Packet->Dhcp4);
    std::vector<UINT8> Bytes(Message, Message + Token->Packet->Length);
    std::array<UINT8, 4> From = {};
    std::copy(Self.Mode.ClientAddress.Addr, Self.Mode.ClientAddress.Addr + 4, From.begin());
    std::vector<UINT16> Ports;
    // A listen port of 0 stands for the client port, as does an empty list. The first port also
    // serves as the source port.
    for (UINT32 Index = 0; Index < Token->ListenPointCount; Index++) {
      Ports.push_back(Token->ListenPoints[Index].ListenPort != 0
                          ? Token->ListenPoints[Index].ListenPort
                          : kClientPort);
    }
    if (Ports.empty()) {
      Ports.push_back(kClientPort);
    }
    // Without a lease the source address is still zero, so the first listen point's address is
    // used.
    if (Token->ListenPointCount != 0 && From == std::array<UINT8, 4>{}) {
      std::copy(Token->ListenPoints[0].ListenAddress.Addr,
                Token->ListenPoints[0].ListenAddress.Addr + 4, From.begin());
    }
    std::array<UINT8, 4> To;
    std::copy(Token->RemoteAddress.Addr, Token->RemoteAddress.Addr + 4, To.begin());
    UINT16 RemotePort = Token->RemotePort != 0 ? Token->RemotePort : kServerPort;
    UdpDatagram Datagram{Self.Mac, From, To, Ports.front(), RemotePort, Bytes};
    Frame Whole = BuildUdpFrame({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, Self.Mac, Datagram);
    EFI_MAC_ADDRESS Destination = {};
    std::memset(Destination.Addr, 0xFF, 6);
    UINT32 Payload = static_cast<UINT32>(Whole.size() - kFrameHeader);
    EFI_MANAGED_NETWORK_TRANSMIT_DATA Data = {&Destination,
                                              nullptr,
                                              kIpv4EtherType,
                                              Payload,
                                              0,
                                              1,
                                              {{Payload, Whole.data() + kFrameHeader}}};
    // Clears the answers and Done flag of the last exchange. The new one is filled in before the
    // send, so that an early answer finds it.
    Self.Exchanged = {};
    Self.Exchanged.Token = Token;
    std::memcpy(&Self.Exchanged.Xid, &Bytes[4], 4);
    Self.Exchanged.Ports = Ports;
    // A time-out of 3 gives 30,000,000 units. The exchange runs to this deadline however many
    // answers come in, and the next tick ends it.
    Self.Exchanged.Deadline =
        Self.Host().Time.Now() + static_cast<UINT64>(Token->TimeoutValue) * kSecond;
    Token->Status = EFI_NOT_READY;
    Self.TxToken.Packet.TxData = &Data;
    EFI_STATUS Status = Self.Mnp->Transmit(Self.Mnp, &Self.TxToken);
    if (EFI_ERROR(Status)) {
      // Leaves the child free for another exchange. The completion event is not signalled, since
      // the caller gets the error directly.
      Self.Exchanged.Token = nullptr;
      return Status;
    }
    if (Token->CompletionEvent != nullptr) {
      return EFI_SUCCESS;
    }
    Self.Wait([&] { return Self.Exchanged.Done; });
    return Token->Status;
  }

  [[nodiscard]] static EFI_STATUS EFIAPI Parse(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_PACKET *Packet,
                                               UINT32 *OptionCount,
                                               EFI_DHCP4_PACKET_OPTION *PacketOptionList[]) {
    if (This == nullptr || OptionCount == nullptr ||
        (*OptionCount != 0 && PacketOptionList == nullptr) || !WellFormed(Packet)) {
      return EFI_INVALID_PARAMETER;
    }
    auto *Message = reinterpret_cast<UINT8 *>(&Packet->Dhcp4);
    auto All = Options(Message, Packet->Length);
    // The needed count is written back before the size check, so a caller can pass 0, get
    // EFI_BUFFER_TOO_SMALL with the count, and call again with a list that fits.
    UINT32 Given = *OptionCount;
    *OptionCount = static_cast<UINT32>(All.size());
    if (Given < All.size()) {
      return EFI_BUFFER_TOO_SMALL;
    }
    for (size_t Index = 0; Index < All.size(); Index++) {
      // Data lies two bytes after the option's code, so stepping back gives the option's record
      // inside the caller's packet. The pointers last no longer than that packet.
      PacketOptionList[Index] =
          reinterpret_cast<EFI_DHCP4_PACKET_OPTION *>(const_cast<UINT8 *>(All[Index].Data) - 2);
    }
    return EFI_SUCCESS;
  }
};

Dhcp4Service::Dhcp4Service(dxe::Platform &Platform, EFI_SERVICE_BINDING_PROTOCOL *MnpBinding)
    : Platform_(Platform),
      MnpBinding_(MnpBinding),
      Binding_{{CreateChild, DestroyChild}, kBindingSignature, this} {}

Dhcp4Service::~Dhcp4Service() {
  for (auto &Instance : Children_) {
    Instance->Close();
    (void)Platform_.Handles.UninstallProtocolInterface(Instance->Handle, &gEfiDhcp4ProtocolGuid,
                                                       &Instance->Protocol);
  }
  Binding_.Signature = 0;
}

Dhcp4Service &Dhcp4Service::From(EFI_SERVICE_BINDING_PROTOCOL *This) {
  auto *Record = reinterpret_cast<BindingInstance *>(This);
  if (Record->Signature != kBindingSignature) {
    dxe::PlatformFault("a DHCP4 service binding call on another protocol");
  }
  return *Record->Owner;
}

EFI_STATUS EFIAPI Dhcp4Service::CreateChild(EFI_SERVICE_BINDING_PROTOCOL *This,
                                            EFI_HANDLE *ChildHandle) {
  if (This == nullptr || ChildHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Dhcp4Service &Self = From(This);
  auto Instance = std::make_unique<Child>();
  using T = Dhcp4Thunks;
  Instance->Protocol = {T::GetModeData, T::Configure,       T::Start,
                        T::RenewRebind, T::Release,         T::Stop,
                        T::Build,       T::TransmitReceive, T::Parse};
  Instance->Signature = kChildSignature;
  Instance->Owner = &Self;
  EFI_STATUS Status = Self.Platform_.Handles.InstallProtocolInterface(
      ChildHandle, &gEfiDhcp4ProtocolGuid, EFI_NATIVE_INTERFACE, &Instance->Protocol);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Instance->Handle = *ChildHandle;
  // Spaces the children's transaction ids apart: with two children already listed, the new one
  // starts 0x200 higher.
  Instance->Xid += static_cast<UINT32>(Self.Children_.size()) << 8;
  Self.Children_.push_back(std::move(Instance));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Dhcp4Service::DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This,
                                             EFI_HANDLE ChildHandle) {
  if (This == nullptr || ChildHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Dhcp4Service &Self = From(This);
  auto Found = std::find_if(Self.Children_.begin(), Self.Children_.end(),
                            [&](const auto &Instance) { return Instance->Handle == ChildHandle; });
  if (Found == Self.Children_.end()) {
    return EFI_UNSUPPORTED;
  }
  // Comes first because it can fail, and the child then stays listed and in service.
  EFI_STATUS Status = Self.Platform_.Handles.UninstallProtocolInterface(
      ChildHandle, &gEfiDhcp4ProtocolGuid, &(*Found)->Protocol);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Destroyed from its own callback, the child is still in use below the callback.
  ChildRetirement<Child>::Walk Walk(Self.Retired_);
  Child &Gone = Self.Retired_.Retire(std::move(*Found));
  // Erased before Finish, whose callback and signal can run code that changes Children_ and would
  // invalidate Found.
  Self.Children_.erase(Found);
  if (Gone.Completion != nullptr) {
    Gone.Finish(EFI_ABORTED);
  }
  // Clearing Mnp also keeps an OnFrame still running for this child from queuing another receive.
  Gone.Close();
  Gone.State = Dhcp4Stopped;
  return EFI_SUCCESS;
}

}  // namespace kest::net
