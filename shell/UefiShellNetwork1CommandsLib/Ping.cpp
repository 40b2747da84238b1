// ping: ICMP echo requests over an IPv4 (or IPv6) child of the first configured interface, one
// line per reply or time-out, then the packet and round-trip statistics.
#include "Protocol/Ip4.h"
#include "Protocol/Ip4Config2.h"
#include "Protocol/Ip6.h"
#include "Protocol/Ip6Config.h"
#include "shell/UefiShellNetwork1CommandsLib/Network1Command.h"
#include "shell/UefiShellNetwork1CommandsLib/PingEcho.h"
#include "shell/lib/ShellNumberText.h"
#include "support/base/debug/Debug.h"
#include "support/base/list/List.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/IpAddressText.h"
#include "support/net/NetAddress.h"
#include "support/net/NetMedia.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Kept in PING_CONTEXT so that the event callbacks, which receive a plain pointer, can check that
// it is a live ping context.
constexpr UINT32 PING_SIGNATURE = SIGNATURE_32('P', 'i', 'n', 'g');
constexpr UINT32 kDefaultEchoLimit = 10;
constexpr UINT32 kDefaultDataSize = 16;
// Stays below 65536 because EchoSent, EchoDone and the sequence number are 16 bits wide.
constexpr UINT32 kMaxEchoLimit = 10000;
constexpr UINT32 kMinDataSize = 16;
constexpr UINT32 kMaxDataSize = 32768;
constexpr UINT32 kEchoTimeoutMs = 5000;
constexpr UINT64 kOneSecond = 10000000;  // 100-ns units
// SetTimer counts in 100-ns units, so 10000 of them make 1 ms.
constexpr UINT64 kOneMillisecond = 10000;
constexpr UINT32 kCalibrationTicks = 10;
// A timer that never ticks would hold the calibration for ever: ten seconds of stalls end it.
constexpr UINT32 kCalibrationStallLimit = 10000;
constexpr UINT8 kIcmpProtocol = 1;
constexpr UINT8 kIcmp6Protocol = 58;
constexpr UINT8 kIcmpEchoReply = 0;
constexpr UINT8 kIcmp6EchoReply = 129;

// One completion token for either IP version; both share the layout of their first members.
union PING_IP_TOKEN {
  EFI_IP4_COMPLETION_TOKEN Ip4;
  EFI_IP6_COMPLETION_TOKEN Ip6;
};
// Pins the union to the size of the IPv4 token: if the IPv6 token ever grew larger, the build
// would stop here.
static_assert(sizeof(PING_IP_TOKEN) == sizeof(EFI_IP4_COMPLETION_TOKEN));

// One request that is neither answered nor timed out. It owns its token and, through the token,
// the event, the transmit data and the packet buffer; FreeEchoRecord releases them together.
struct PING_ECHO_RECORD {
  // Must stay the first member: the list walks cast a LIST_LINK pointer straight to the record.
  LIST_LINK Link;
  UINT16 Sequence;
  // The value of TickCount at sending. The packet carries it too, and a reply must bring it back
  // to match.
  UINT32 SentTick;
  PING_IP_TOKEN *SendToken;
};

struct PING_CONTEXT;

// The operations of the chosen IP protocol, taken once it is configured.
struct PING_IPX_PROTOCOL {
  // The tables below fill these members by position, and the first three have the same type, so
  // swapping two of them would still compile.
  [[nodiscard]] EFI_STATUS (*Transmit)(PING_CONTEXT *Private, PING_IP_TOKEN *Token);
  [[nodiscard]] EFI_STATUS (*Receive)(PING_CONTEXT *Private, PING_IP_TOKEN *Token);
  [[nodiscard]] EFI_STATUS (*Cancel)(PING_CONTEXT *Private, PING_IP_TOKEN *Token);
  [[nodiscard]] EFI_STATUS (*Poll)(PING_CONTEXT *Private);
};

// The state of one ping run, shared by the main loop and the event callbacks. It is allocated
// zeroed, and a null handle, event or interface means "not created", which PingCleanUp relies on
// after a partial set-up.
struct PING_CONTEXT {
  UINT32 Signature;
  // The handle whose service binding created the child; PingCleanUp needs it again to destroy that
  // child.
  EFI_HANDLE ServiceHandle;
  EFI_HANDLE ChildHandle;
  EFI_EVENT SendTimer;
  // Milliseconds that one tick of TickEvent really lasts, measured by CalibrateTick and at least
  // 1.
  UINT32 TickLength;
  // Raised by OnTickTimer at TPL_NOTIFY while other code reads it, hence volatile.
  volatile UINT32 TickCount;
  EFI_EVENT TickEvent;
  // EFI_NOT_READY while the ping runs; the loop in PingRun stops on any other value, whichever
  // callback sets it.
  EFI_STATUS Outcome;
  LIST_LINK PendingList;
  // Requests that are settled, whether by a reply or by a time-out; the answered ones are EchoDone
  // minus EchoLost.
  UINT16 EchoDone;
  UINT16 EchoSent;
  UINT64 RttTotal;
  UINT64 RttLow;
  UINT64 RttHigh;
  UINT32 EchoLimit;
  UINT32 DataSize;
  UINT32 IpChoice;
  PING_IPX_PROTOCOL ProtocolPointers;
  // The child's IPv4 or IPv6 protocol, as IpChoice says; null until PingSetUp opens it and again
  // after a failed set-up.
  VOID *IpInterface;
  EFI_IPv6_ADDRESS SourceAddress;
  EFI_IPv6_ADDRESS TargetAddress;
  // The single receive token: OnEchoReply queues it again after handling a packet, so one receive
  // at most is outstanding.
  PING_IP_TOKEN ReceiveToken;
  UINT16 EchoLost;
  const CHAR16 *SourceText;
  const CHAR16 *TargetText;
};

BOOLEAN IsIp6(const PING_CONTEXT *Private) { return Private->IpChoice == PING_IP_CHOICE_IP6; }

EFI_IP4_PROTOCOL *Ip4Of(PING_CONTEXT *Private) {
  return static_cast<EFI_IP4_PROTOCOL *>(Private->IpInterface);
}
EFI_IP6_PROTOCOL *Ip6Of(PING_CONTEXT *Private) {
  return static_cast<EFI_IP6_PROTOCOL *>(Private->IpInterface);
}

// The operations look up the interface in the context at call time, so the table can be constant,
// but IpInterface must be set before any of them runs.
constexpr PING_IPX_PROTOCOL kIp4Operations = {
    [](PING_CONTEXT *Private, PING_IP_TOKEN *Token) {
      return Ip4Of(Private)->Transmit(Ip4Of(Private), &Token->Ip4);
    },
    [](PING_CONTEXT *Private, PING_IP_TOKEN *Token) {
      return Ip4Of(Private)->Receive(Ip4Of(Private), &Token->Ip4);
    },
    [](PING_CONTEXT *Private, PING_IP_TOKEN *Token) {
      return Ip4Of(Private)->Cancel(Ip4Of(Private), &Token->Ip4);
    },
    [](PING_CONTEXT *Private) { return Ip4Of(Private)->Poll(Ip4Of(Private)); },
};

constexpr PING_IPX_PROTOCOL kIp6Operations = {
    [](PING_CONTEXT *Private, PING_IP_TOKEN *Token) {
      return Ip6Of(Private)->Transmit(Ip6Of(Private), &Token->Ip6);
    },
    [](PING_CONTEXT *Private, PING_IP_TOKEN *Token) {
      return Ip6Of(Private)->Receive(Ip6Of(Private), &Token->Ip6);
    },
    [](PING_CONTEXT *Private, PING_IP_TOKEN *Token) {
      return Ip6Of(Private)->Cancel(Ip6Of(Private), &Token->Ip6);
    },
    [](PING_CONTEXT *Private) { return Ip6Of(Private)->Poll(Ip6Of(Private)); },
};

// The entry with a null name ends the table. Both -s and -_s give the source address, and CmdPing
// looks at -s first.
constexpr OPTION_TABLE_ENTRY kPingOptions[] = {
    {u"-l", OptionValue},  {u"-n", OptionValue},   {u"-s", OptionValue},
    {u"-_s", OptionValue}, {u"-_ip6", OptionFlag}, {nullptr, OptionEnd},
};

VOID EFIAPI OnTickTimer(EFI_EVENT Event, VOID *Context) {
  // The context is the bare counter, not a PING_CONTEXT, so the same callback serves
  // CalibrateTick's local counter and the run's TickCount.
  auto *Counter = static_cast<volatile UINT32 *>(Context);
  *Counter = *Counter + 1;
}

// Does nothing, but an event of type EVT_NOTIFY_SIGNAL cannot be created without a notify
// function. Completed sends need no action here, since a request is settled by its reply or its
// time-out.
VOID EFIAPI EmptyTokenNotify(EFI_EVENT Event, VOID *Context) {}

// The age of a request in milliseconds; 0 while the tick counter has not passed its tick.
UINT64 AgeOf(const PING_CONTEXT *Private, UINT32 SentTick) {
  // Read once, so that the comparison and the subtraction see the same value even if a tick
  // arrives in between.
  UINT32 Now = Private->TickCount;
  // Sent at tick 120, now 150, with 15 ms per tick: 30 * 15 = 450 ms. Widening before the
  // multiplication keeps a large product from wrapping at 32 bits.
  return Now >= SentTick ? (UINT64)(Now - SentTick) * Private->TickLength : 0;
}

// A request's transmit data with what hangs off it; IPv6's also carries extension headers.
template <class TRANSMIT_DATA>
VOID FreeTransmitData(TRANSMIT_DATA *TxData) {
  // Null is expected here: a token whose request could not be fully allocated has no transmit data
  // yet.
  if (TxData == nullptr) {
    return;
  }
  if (TxData->OverrideData != nullptr) {
    FreePool(TxData->OverrideData);
  }
  // Decided at compile time, because the IPv4 structure has no ExtHdrs member and the branch would
  // not compile for it.
  if constexpr (__is_same(TRANSMIT_DATA, EFI_IP6_TRANSMIT_DATA)) {
    if (TxData->ExtHdrs != nullptr) {
      FreePool(TxData->ExtHdrs);
    }
  }
  // The fragment buffer is the echo packet itself, so the caller must not free the packet once it
  // sits in the table.
  for (UINT32 Index = 0; Index < TxData->FragmentCount; Index++) {
    if (TxData->FragmentTable[Index].FragmentBuffer != nullptr) {
      FreePool(TxData->FragmentTable[Index].FragmentBuffer);
    }
  }
  FreePool(TxData);
}

// Releases a record with everything it owns. The caller must take it off PendingList first, as the
// link goes away with it. IpChoice must be the version the token was built for, since it decides
// the type of the transmit data.
VOID FreeEchoRecord(PING_ECHO_RECORD *Record, UINT32 IpChoice) {
  if (Record == nullptr) {
    return;
  }
  PING_IP_TOKEN *Token = Record->SendToken;
  if (Token != nullptr) {
    if (Token->Ip4.Event != nullptr) {
      (VOID) gBS->CloseEvent(Token->Ip4.Event);
    }
    if (IpChoice == PING_IP_CHOICE_IP6) {
      FreeTransmitData(Token->Ip6.Packet.TxData);
    } else {
      FreeTransmitData(Token->Ip4.Packet.TxData);
    }
    FreePool(Token);
  }
  FreePool(Record);
}

// Builds one echo request, puts it on PendingList and hands it to the IP child. On failure
// everything allocated is freed, nothing stays on the list and EchoSent is unchanged, so the next
// call uses the same sequence number.
[[nodiscard]] EFI_STATUS SendEchoRequest(PING_CONTEXT *Private) {
  auto *Record = static_cast<PING_ECHO_RECORD *>(AllocateZeroedPool(sizeof(PING_ECHO_RECORD)));
  if (Record == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Sequence numbers start at 1, and EchoSent moves on only after a successful transmit.
  Record->Sequence = (UINT16)(Private->EchoSent + 1);
  Record->SentTick = Private->TickCount;
  auto *Request = static_cast<UINT8 *>(AllocateZeroedPool(Private->DataSize));
  auto *Token = static_cast<PING_IP_TOKEN *>(AllocateZeroedPool(sizeof(PING_IP_TOKEN)));
  VOID *TxData = AllocateZeroedPool(IsIp6(Private) ? sizeof(EFI_IP6_TRANSMIT_DATA)
                                                   : sizeof(EFI_IP4_TRANSMIT_DATA));
  // Attached before the null check, so FreeEchoRecord also frees the token on the failure path.
  // The packet and the transmit data have no owner yet and are freed by hand there.
  Record->SendToken = Token;
  if (Request == nullptr || Token == nullptr || TxData == nullptr) {
    if (Request != nullptr) {
      FreePool(Request);
    }
    if (TxData != nullptr) {
      FreePool(TxData);
    }
    FreeEchoRecord(Record, Private->IpChoice);
    return EFI_OUT_OF_RESOURCES;
  }
  PingFillEchoRequest(Request, Private->DataSize, Private->IpChoice, Record->Sequence,
                      Record->SentTick);
  if (IsIp6(Private)) {
    auto *Ip6Tx = static_cast<EFI_IP6_TRANSMIT_DATA *>(TxData);
    Ip6Tx->DataLength = Private->DataSize;
    Ip6Tx->FragmentCount = 1;
    // From here the transmit data owns the packet buffer, and the record owns both through its
    // token.
    Ip6Tx->FragmentTable[0] = {Private->DataSize, Request};
    Token->Ip6.Packet.TxData = Ip6Tx;
  } else {
    auto *Ip4Tx = static_cast<EFI_IP4_TRANSMIT_DATA *>(TxData);
    // IPv4 names the destination in every packet, taken from the first four bytes of the 16-byte
    // field. The IPv6 branch sets none, because PingSetUp gave the child its destination.
    CopyMem(&Ip4Tx->DestinationAddress, &Private->TargetAddress, sizeof(EFI_IPv4_ADDRESS));
    Ip4Tx->TotalDataLength = Private->DataSize;
    Ip4Tx->FragmentCount = 1;
    Ip4Tx->FragmentTable[0] = {Private->DataSize, Request};
    Token->Ip4.Packet.TxData = Ip4Tx;
  }
  // An error value to start with: while the driver has not completed the token, OnPingTimer sees
  // the error and cancels the send before freeing it.
  Token->Ip4.Status = EFI_ABORTED;
  EFI_STATUS Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, EmptyTokenNotify, nullptr,
                                       &Token->Ip4.Event);
  if (EFI_ERROR(Status)) {
    FreeEchoRecord(Record, Private->IpChoice);
    return EFI_OUT_OF_RESOURCES;
  }
  // Linked before the transmit, so that a reply handled during or right after the call already
  // finds its record.
  InsertNodeAtTail(&Private->PendingList, &Record->Link);
  ASSERT(Private->ProtocolPointers.Transmit != ((void *)0));
  Status = Private->ProtocolPointers.Transmit(Private, Token);
  if (EFI_ERROR(Status)) {
    RemoveListNode(&Record->Link);
    FreeEchoRecord(Record, Private->IpChoice);
    return Status;
  }
  Private->EchoSent++;
  return EFI_SUCCESS;
}

// The reply's facts that decide whether it answers a pending request.
struct ECHO_REPLY {
  const UINT8 *Source;  // the IP header's source address
  UINT32 SourceSize;
  UINT32 DataLength;
  UINT32 HopLimit;
  // Starts as the result of the packet type check and is cleared by the first later check that
  // fails. Source, SourceSize and HopLimit are filled only while it holds.
  BOOLEAN Taken;
};

// Runs when the receive token completes. It checks the packet, settles the matching request, gives
// the packet back and queues the token again until enough requests are settled.
VOID EFIAPI OnEchoReply(EFI_EVENT Event, VOID *Context) {
  auto *Private = static_cast<PING_CONTEXT *>(Context);
  // After an abort the token is not queued again, and without receive data there is nothing to
  // examine.
  if (Private == nullptr || Private->Outcome == EFI_ABORTED ||
      Private->Signature != PING_SIGNATURE || Private->ReceiveToken.Ip4.Packet.RxData == nullptr) {
    return;
  }
  UINT8 Head[PING_ECHO_HEAD_SIZE] = {};
  ECHO_REPLY Reply = {};
  // Signalling this event hands the packet's buffers back to the IP driver. Reply.Source points
  // into them, so the signal comes after the last use.
  EFI_EVENT Recycle;
  BOOLEAN TargetIsMulticast;
  if (IsIp6(Private)) {
    EFI_IP6_RECEIVE_DATA *RxData = Private->ReceiveToken.Ip6.Packet.RxData;
    Recycle = RxData->RecycleSignal;
    TargetIsMulticast = Private->TargetAddress.Addr[0] == 0xFF;
    // The order matters: the header must exist before it is read, and Head holds the type byte
    // only once the gathering has succeeded.
    Reply.Taken = RxData->Header != nullptr && RxData->Header->NextHeader == kIcmp6Protocol &&
                  PingGatherEchoHead(RxData->FragmentTable, RxData->FragmentCount, Head) &&
                  Head[0] == kIcmp6EchoReply;
    if (Reply.Taken) {
      Reply.Source = RxData->Header->SourceAddress.Addr;
      Reply.SourceSize = sizeof(EFI_IPv6_ADDRESS);
      Reply.HopLimit = RxData->Header->HopLimit;
    }
    Reply.DataLength = RxData->DataLength;
  } else {
    EFI_IP4_RECEIVE_DATA *RxData = Private->ReceiveToken.Ip4.Packet.RxData;
    Recycle = RxData->RecycleSignal;
    // The top four bits mark IPv4 multicast: 224 (0xE0) and 239 (0xEF) both give 0xE0, while 192
    // (0xC0) does not.
    TargetIsMulticast = (Private->TargetAddress.Addr[0] & 0xF0) == 0xE0;
    Reply.Taken = RxData->Header != nullptr &&
                  PingGatherEchoHead(RxData->FragmentTable, RxData->FragmentCount, Head) &&
                  Head[0] == kIcmpEchoReply;
    if (Reply.Taken) {
      Reply.Source = RxData->Header->SourceAddress.Addr;
      Reply.SourceSize = sizeof(EFI_IPv4_ADDRESS);
      // The reply's own time to live, where the IPv6 line shows the hop limit.
      Reply.HopLimit = RxData->Header->TimeToLive;
    }
    Reply.DataLength = RxData->DataLength;
  }
  // Replies to a multicast ping come from the members' own addresses, so only a single-host target
  // must equal the source. For IPv4 the size limits the comparison to the first four bytes.
  if (Reply.Taken && !TargetIsMulticast &&
      CompareMem(Reply.Source, Private->TargetAddress.Addr, Reply.SourceSize) != 0) {
    Reply.Taken = FALSE;
  }
  // Byte 1 is the ICMP code, 0 in an echo reply. An echo reply returns the data it was sent, so
  // its length must equal that of the request.
  if (Reply.Taken && (Head[1] != 0 || Reply.DataLength != Private->DataSize)) {
    Reply.Taken = FALSE;
  }
  PING_ECHO_RECORD *Match = nullptr;
  if (Reply.Taken) {
    for (LIST_LINK *Link = GetFirstNode(&Private->PendingList);
         !IsListHeadNode(&Private->PendingList, Link);
         Link = GetNodeAfter(&Private->PendingList, Link)) {
      auto *Record = reinterpret_cast<PING_ECHO_RECORD *>(Link);
      // Both values must agree, so a reply that has the right number but belongs to another
      // request time is not counted.
      if (Record->Sequence == PingEchoSequence(Head) && Record->SentTick == PingEchoTick(Head)) {
        Match = Record;
        break;
      }
    }
  }
  // A duplicate reply, or one that comes after its time-out, finds no record any more and is
  // dropped without a message or a count.
  if (Match != nullptr) {
    Private->EchoDone++;
    // Copied out, as the record is freed before the line is printed.
    UINT16 Sequence = Match->Sequence;
    UINT64 Rtt = AgeOf(Private, Match->SentTick);
    RemoveListNode(&Match->Link);
    FreeEchoRecord(Match, Private->IpChoice);
    Private->RttTotal += Rtt;
    Private->RttLow = Rtt < Private->RttLow ? Rtt : Private->RttLow;
    Private->RttHigh = Rtt > Private->RttHigh ? Rtt : Private->RttHigh;
    // The time is shown as a range one tick wide, because the counter cannot resolve less: 2 ticks
    // of 15 ms print as 30 and 45.
    Network1Say(STR_PING_REPLY_INFO, Reply.DataLength, Private->TargetText, Sequence,
                Reply.HopLimit, Rtt, Rtt + Private->TickLength);
  }
  (VOID) gBS->SignalEvent(Recycle);
  // While requests are unsettled the receive is queued again, even if this packet was not for us;
  // otherwise no further reply would arrive. Timed-out requests count in EchoDone too.
  if (Private->EchoDone < Private->EchoLimit) {
    Private->ReceiveToken.Ip4.Status = EFI_NOT_READY;
    EFI_STATUS Status = Private->ProtocolPointers.Receive(Private, &Private->ReceiveToken);
    if (EFI_ERROR(Status)) {
      Network1Say(STR_PING_RECEIVE, Status);
      Private->Outcome = EFI_ABORTED;
    }
  } else {
    Private->Outcome = EFI_SUCCESS;
  }
}

// Fires once a second: sends the next request while some are left, then settles the requests that
// are too old. Replies are handled separately in OnEchoReply; both callbacks run at TPL_CALLBACK,
// so neither interrupts the other's work on PendingList.
VOID EFIAPI OnPingTimer(EFI_EVENT Event, VOID *Context) {
  auto *Private = static_cast<PING_CONTEXT *>(Context);
  if (Private->Signature != PING_SIGNATURE) {
    Private->Outcome = EFI_NOT_FOUND;
    return;
  }
  if (Private->EchoSent < Private->EchoLimit) {
    // A failed send is tried again with the same sequence number at the next tick of this timer.
    // Until a first request has gone out, the failure is not reported.
    if (EFI_ERROR(SendEchoRequest(Private)) && Private->EchoSent != 0) {
      Network1Say(STR_PING_SEND_REQUEST, Private->EchoSent + 1);
    }
  }
  LIST_LINK *Link = GetFirstNode(&Private->PendingList);
  while (!IsListHeadNode(&Private->PendingList, Link)) {
    auto *Record = reinterpret_cast<PING_ECHO_RECORD *>(Link);
    // Step on before the record may be freed, since its link is part of it.
    Link = GetNodeAfter(&Private->PendingList, Link);
    // An age of exactly 5000 ms still waits. As the check runs once a second, the time-out line
    // can come up to about a second after the limit is passed.
    if (AgeOf(Private, Record->SentTick) <= kEchoTimeoutMs) {
      continue;
    }
    if (EFI_ERROR(Record->SendToken->Ip4.Status)) {
      (VOID) Private->ProtocolPointers.Cancel(Private, Record->SendToken);
    }
    Network1Say(STR_PING_TIMEOUT, Record->Sequence);
    RemoveListNode(&Record->Link);
    FreeEchoRecord(Record, Private->IpChoice);
    Private->EchoDone++;
    Private->EchoLost++;
  }
  // Nothing is pending and nothing is left to send, so no event could still change the result;
  // this ends the loop in PingRun.
  if (IsListEmpty(&Private->PendingList) && Private->EchoSent == Private->EchoLimit) {
    Private->Outcome = EFI_TIMEOUT;
  }
}

BOOLEAN IsUnspecified(const PING_CONTEXT *Private, const EFI_IPv6_ADDRESS &Address) {
  // An IPv4 address occupies only the first four bytes of the field, so only those are looked at.
  UINTN Size = IsIp6(Private) ? sizeof(EFI_IPv6_ADDRESS) : sizeof(EFI_IPv4_ADDRESS);
  for (UINTN Index = 0; Index < Size; Index++) {
    if (Address.Addr[Index] != 0) {
      return FALSE;
    }
  }
  return TRUE;
}

// 169.254.x.y with x from 1 to 254.
BOOLEAN IsIp4LinkLocal(const UINT8 *Address) {
  return Address[0] == 169 && Address[1] == 254 && Address[2] >= 1 && Address[2] <= 254;
}

// Reads one interface's information whole; EFI_NOT_READY while it has none yet.
[[nodiscard]] EFI_STATUS ReadInterfaceInfo(PING_CONTEXT *Private, VOID *Config, VOID **Info) {
  UINTN Size = 0;
  *Info = nullptr;
  auto Get = [&](VOID *Buffer) {
    return IsIp6(Private) ? static_cast<EFI_IP6_CONFIG_PROTOCOL *>(Config)->GetData(
                                static_cast<EFI_IP6_CONFIG_PROTOCOL *>(Config),
                                Ip6ConfigDataTypeInterfaceInfo, &Size, Buffer)
                          : static_cast<EFI_IP4_CONFIG2_PROTOCOL *>(Config)->GetData(
                                static_cast<EFI_IP4_CONFIG2_PROTOCOL *>(Config),
                                Ip4Config2DataTypeInterfaceInfo, &Size, Buffer);
  };
  // The first call passes size 0 and no buffer, only to learn the size; EFI_BUFFER_TOO_SMALL is
  // therefore the answer hoped for.
  EFI_STATUS Status = Get(nullptr);
  // Returned without a message, so that PingSetUp can quietly go on to the next interface.
  if (Status == EFI_NOT_READY) {
    return Status;
  }
  if (Status != EFI_BUFFER_TOO_SMALL) {
    Network1Say(STR_PING_GETDATA, Status);
    return EFI_ABORTED;
  }
  *Info = AllocateZeroedPool(Size);
  if (*Info == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = Get(*Info);
  if (EFI_ERROR(Status)) {
    Network1Say(STR_PING_GETDATA, Status);
    FreePool(*Info);
    *Info = nullptr;
    return EFI_ABORTED;
  }
  return EFI_SUCCESS;
}

// Whether the interface can send from the source the user gave (or from any usable address).
BOOLEAN InterfaceFits(PING_CONTEXT *Private, const VOID *Info, BOOLEAN SourceUnspecified) {
  if (IsIp6(Private)) {
    const auto *Ip6Info = static_cast<const EFI_IP6_CONFIG_INTERFACE_INFO *>(Info);
    for (UINT32 Index = 0; Index < Ip6Info->AddressInfoCount; Index++) {
      const EFI_IPv6_ADDRESS &Address = Ip6Info->AddressInfo[Index].Address;
      if (SourceUnspecified) {
        if (!IsUnspecified(Private, Address) && !NetIp6IsLinkLocal(&Address)) {
          Private->SourceAddress = Address;
          return TRUE;
        }
      } else if (CompareMem(&Address, &Private->SourceAddress, sizeof(Address)) == 0) {
        return TRUE;
      }
    }
    return FALSE;
  }
  const auto *Ip4Info = static_cast<const EFI_IP4_CONFIG2_INTERFACE_INFO *>(Info);
  const UINT8 *Station = Ip4Info->StationAddress.Addr;
  if (SourceUnspecified) {
    BOOLEAN None = Station[0] == 0 && Station[1] == 0 && Station[2] == 0 && Station[3] == 0;
    return !None && !IsIp4LinkLocal(Station);
  }
  return CompareMem(Station, Private->SourceAddress.Addr, sizeof(EFI_IPv4_ADDRESS)) == 0;
}

// Finds the interface, creates the child on it and configures it for ICMP.
SHELL_STATUS PingSetUp(PING_CONTEXT *Private) {
  const EFI_GUID *Binding =
      IsIp6(Private) ? &gEfiIp6ServiceBindingProtocolGuid : &gEfiIp4ServiceBindingProtocolGuid;
  const EFI_GUID *ConfigGuid =
      IsIp6(Private) ? &gEfiIp6ConfigProtocolGuid : &gEfiIp4Config2ProtocolGuid;
  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = nullptr;
  EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, Binding, nullptr, &HandleCount, &Handles);
  if (EFI_ERROR(Status) || HandleCount == 0) {
    if (Handles != nullptr) {
      FreePool(Handles);
    }
    return SHELL_ACCESS_DENIED;
  }
  // Worked out once before the loop, because InterfaceFits may fill SourceAddress.
  BOOLEAN SourceUnspecified = IsUnspecified(Private, Private->SourceAddress);
  // A link-local target could lie behind any interface, so the address alone cannot pick one; the
  // user must name the source.
  if (SourceUnspecified && (IsIp6(Private) ? NetIp6IsLinkLocal(&Private->TargetAddress)
                                           : IsIp4LinkLocal(Private->TargetAddress.Addr))) {
    Network1Say(STR_PING_NOSOURCE_INDO);
    FreePool(Handles);
    return SHELL_ACCESS_DENIED;
  }
  EFI_SERVICE_BINDING_PROTOCOL *EfiSb = nullptr;
  SHELL_STATUS Result = SHELL_ACCESS_DENIED;
  BOOLEAN Found = FALSE;
  // Stops at the first interface that fits, which leaves EfiSb pointing at the service binding of
  // that same handle for CreateChild below.
  for (UINTN Index = 0; Index < HandleCount && !Found; Index++) {
    // The media state matters only when the command picks the interface itself; a source given by
    // the user is matched without this check.
    if (SourceUnspecified) {
      EFI_STATUS MediaState = EFI_SUCCESS;
      if (EFI_ERROR(NetLibWaitForMedia(Handles[Index], 0, &MediaState)) ||
          MediaState != EFI_SUCCESS) {
        continue;
      }
    }
    VOID *Config = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], Binding, (VOID **)&EfiSb)) ||
        EFI_ERROR(gBS->HandleProtocol(Handles[Index], ConfigGuid, &Config))) {
      FreePool(Handles);
      return SHELL_ACCESS_DENIED;
    }
    VOID *Info = nullptr;
    Status = ReadInterfaceInfo(Private, Config, &Info);
    // Info is null in this case, so there is nothing to free before moving on.
    if (Status == EFI_NOT_READY) {
      continue;
    }
    if (EFI_ERROR(Status)) {
      FreePool(Handles);
      return SHELL_ACCESS_DENIED;
    }
    Found = InterfaceFits(Private, Info, SourceUnspecified);
    if (Found) {
      Private->ServiceHandle = Handles[Index];
    }
    FreePool(Info);
  }
  FreePool(Handles);
  if (!Found) {
    Network1Say(STR_PING_NOIFCE_FOUND, u"ping");
    return SHELL_ACCESS_DENIED;
  }
  ASSERT(EfiSb != ((void *)0));
  if (EfiSb == nullptr || EFI_ERROR(EfiSb->CreateChild(EfiSb, &Private->ChildHandle))) {
    return SHELL_ACCESS_DENIED;
  }
  const EFI_GUID *IpGuid = IsIp6(Private) ? &gEfiIp6ProtocolGuid : &gEfiIp4ProtocolGuid;
  Status = gBS->OpenProtocol(Private->ChildHandle, IpGuid, &Private->IpInterface, gImageHandle,
                             Private->ChildHandle, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (!EFI_ERROR(Status)) {
    if (IsIp6(Private)) {
      EFI_IP6_CONFIG_DATA Config = {};
      Config.DefaultProtocol = kIcmp6Protocol;
      Config.AcceptIcmpErrors = TRUE;
      Config.DestinationAddress = Private->TargetAddress;
      Config.StationAddress = Private->SourceAddress;
      Config.HopLimit = 128;
      Status = Ip6Of(Private)->Configure(Ip6Of(Private), &Config);
    } else {
      EFI_IP4_CONFIG_DATA Config = {};
      Config.DefaultProtocol = kIcmpProtocol;
      Config.AcceptIcmpErrors = TRUE;
      // The child takes the interface's own address. When the user gave a source, InterfaceFits
      // has already checked that the two are equal.
      Config.UseDefaultAddress = TRUE;
      Config.TimeToLive = 128;
      Status = Ip4Of(Private)->Configure(Ip4Of(Private), &Config);
    }
    if (EFI_ERROR(Status)) {
      Network1Say(STR_PING_CONFIG, Status);
    } else {
      // Set only after Configure has succeeded; IpInterface being non-null after PingSetUp thus
      // means that the operations can be called.
      Private->ProtocolPointers = IsIp6(Private) ? kIp6Operations : kIp4Operations;
      Result = SHELL_SUCCESS;
    }
  }
  // Undoes the child in reverse order: close the protocol if it was opened, then destroy the
  // child, then clear the fields.
  if (Result != SHELL_SUCCESS) {
    if (Private->IpInterface != nullptr) {
      (VOID) gBS->CloseProtocol(Private->ChildHandle, IpGuid, gImageHandle, Private->ChildHandle);
      Private->IpInterface = nullptr;
    }
    (VOID) EfiSb->DestroyChild(EfiSb, Private->ChildHandle);
    Private->ChildHandle = nullptr;
  }
  return Result;
}

// Ticks of the 1-ms timer against 1-ms stalls: how many milliseconds one tick really lasts.
SHELL_STATUS CalibrateTick(PING_CONTEXT *Private) {
  volatile UINT32 Counter = 0;
  EFI_EVENT Calibration = nullptr;
  if (EFI_ERROR(gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, OnTickTimer,
                                 (VOID *)&Counter, &Calibration))) {
    return SHELL_ACCESS_DENIED;
  }
  // Holds back callbacks at TPL_CALLBACK, which would stretch the measurement, while the
  // TPL_NOTIFY timer can still interrupt the stalls and count.
  EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  UINT32 Stalls = 0;
  EFI_STATUS Status = gBS->SetTimer(Calibration, TimerPeriodic, kOneMillisecond);
  if (!EFI_ERROR(Status)) {
    // If the 1-ms timer really fires every 15 ms, 10 ticks take about 150 stalls, and 150 / 10
    // gives a tick length of 15.
    while (Counter < kCalibrationTicks && Stalls < kCalibrationStallLimit) {
      (VOID) gBS->Stall(1000);
      Stalls++;
    }
  }
  gBS->RestoreTPL(OldTpl);
  (VOID) gBS->SetTimer(Calibration, TimerCancel, 0);
  (VOID) gBS->CloseEvent(Calibration);
  // Also covers the stall limit: too few ticks means that no usable length exists, and Counter may
  // even be 0, which must not reach the division.
  if (EFI_ERROR(Status) || Counter < kCalibrationTicks) {
    return SHELL_ACCESS_DENIED;
  }
  // A timer that ticks a little faster than the stalls (11 ticks in 10 stalls) divides to 0:
  // a tick then counts one millisecond rather than the ping failing.
  Private->TickLength = Stalls / Counter != 0 ? Stalls / Counter : 1;
  return SHELL_SUCCESS;
}

// Runs the ping on a configured child. The order is receive, calibration, tick counter, first
// request, send timer, loop, statistics. An early return leaves events and pending requests to
// PingCleanUp.
SHELL_STATUS PingRun(PING_CONTEXT *Private) {
  Network1Say(STR_PING_START, Private->TargetText, Private->DataSize);
  EFI_STATUS Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnEchoReply, Private,
                                       &Private->ReceiveToken.Ip4.Event);
  if (EFI_ERROR(Status)) {
    return SHELL_ACCESS_DENIED;
  }
  Private->ReceiveToken.Ip4.Status = EFI_NOT_READY;
  // Queued before the first request goes out, so that even an immediate reply has a token waiting.
  Status = Private->ProtocolPointers.Receive(Private, &Private->ReceiveToken);
  if (EFI_ERROR(Status)) {
    Network1Say(STR_PING_RECEIVE, Status);
    return SHELL_ACCESS_DENIED;
  }
  if (EFI_ERROR(gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnPingTimer, Private,
                                 &Private->SendTimer))) {
    return SHELL_ACCESS_DENIED;
  }
  // Must precede the first request: the ages and round-trip times in both callbacks multiply by
  // TickLength, which is still 0 here.
  if (CalibrateTick(Private) != SHELL_SUCCESS) {
    return SHELL_ACCESS_DENIED;
  }
  if (EFI_ERROR(gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, OnTickTimer,
                                 (VOID *)&Private->TickCount, &Private->TickEvent)) ||
      EFI_ERROR(gBS->SetTimer(Private->TickEvent, TimerPeriodic, kOneMillisecond))) {
    return SHELL_ACCESS_DENIED;
  }
  // Sent here and not by the timer, so that a missing source or route ends the command with its
  // own message instead of repeating every second.
  Status = SendEchoRequest(Private);
  if (Status == EFI_NOT_FOUND) {
    Network1Say(STR_PING_NOSOURCE, Private->TargetText);
    return SHELL_ACCESS_DENIED;
  }
  if (Status == EFI_NO_MAPPING) {
    Network1Say(STR_PING_NOROUTE_FOUND, Private->TargetText, Private->SourceText);
    return SHELL_ACCESS_DENIED;
  }
  // EFI_NOT_READY is let through: the request was not counted, and OnPingTimer tries it again a
  // second later.
  if (EFI_ERROR(Status) && Status != EFI_NOT_READY) {
    Network1Say(STR_PING_NETWORK_ERROR, u"ping", Status);
    return SHELL_ACCESS_DENIED;
  }
  if (EFI_ERROR(gBS->SetTimer(Private->SendTimer, TimerPeriodic, kOneSecond))) {
    return SHELL_ACCESS_DENIED;
  }
  // Polling lets the IP driver deliver packets promptly; the callbacks do the rest and change
  // Outcome. A user break leaves the loop but still prints the statistics.
  while (Private->Outcome == EFI_NOT_READY) {
    (VOID) Private->ProtocolPointers.Poll(Private);
    if (ShellBreakRequested()) {
      Private->Outcome = EFI_ABORTED;
      break;
    }
  }
  (VOID) gBS->SetTimer(Private->SendTimer, TimerCancel, 0);
  if (Private->EchoSent != 0) {
    UINT32 Received = (UINT32)Private->EchoDone - Private->EchoLost;
    // Requests still pending after a break count as lost: 5 sent and 4 answered give 100 - 80 =
    // 20. The division rounds down, so 1 of 3 answered shows 67.
    UINT32 Loss = 100 - (Received * 100 / Private->EchoSent);
    Network1Say(STR_PING_STAT, Private->EchoSent, Received, Loss, Private->RttTotal);
    // Without a reply the average would divide by zero, and RttLow would still hold its huge
    // starting value.
    if (Received > 0) {
      UINT64 Average = Private->RttTotal / Received;
      Network1Say(STR_PING_RTT, Private->RttLow, Private->RttLow + Private->TickLength,
                  Private->RttHigh, Private->RttHigh + Private->TickLength, Average,
                  Average + Private->TickLength);
    }
  }
  return SHELL_SUCCESS;
}

// Releases whatever PingSetUp and PingRun managed to create, then the context itself, which must
// not be used afterwards.
VOID PingCleanUp(PING_CONTEXT *Private) {
  while (!IsListEmpty(&Private->PendingList)) {
    auto *Record = reinterpret_cast<PING_ECHO_RECORD *>(GetFirstNode(&Private->PendingList));
    // A send may still be queued in the driver, so it is cancelled before its token and packet are
    // freed.
    if (Private->IpInterface != nullptr) {
      (VOID) Private->ProtocolPointers.Cancel(Private, Record->SendToken);
    }
    RemoveListNode(&Record->Link);
    FreeEchoRecord(Record, Private->IpChoice);
  }
  if (Private->TickEvent != nullptr) {
    (VOID) gBS->SetTimer(Private->TickEvent, TimerCancel, 0);
    (VOID) gBS->CloseEvent(Private->TickEvent);
  }
  if (Private->SendTimer != nullptr) {
    (VOID) gBS->CloseEvent(Private->SendTimer);
  }
  if (Private->ReceiveToken.Ip4.Event != nullptr) {
    if (Private->IpInterface != nullptr) {
      (VOID) Private->ProtocolPointers.Cancel(Private, &Private->ReceiveToken);
    }
    (VOID) gBS->CloseEvent(Private->ReceiveToken.Ip4.Event);
  }
  // Comes after the tokens are cancelled, because cancelling goes through the child's interface.
  if (Private->ChildHandle != nullptr) {
    const EFI_GUID *IpGuid = IsIp6(Private) ? &gEfiIp6ProtocolGuid : &gEfiIp4ProtocolGuid;
    const EFI_GUID *Binding =
        IsIp6(Private) ? &gEfiIp6ServiceBindingProtocolGuid : &gEfiIp4ServiceBindingProtocolGuid;
    (VOID) gBS->CloseProtocol(Private->ChildHandle, IpGuid, gImageHandle, Private->ChildHandle);
    EFI_SERVICE_BINDING_PROTOCOL *EfiSb = nullptr;
    if (!EFI_ERROR(gBS->HandleProtocol(Private->ServiceHandle, Binding, (VOID **)&EfiSb))) {
      (VOID) EfiSb->DestroyChild(EfiSb, Private->ChildHandle);
    }
  }
  // Last, because the events closed above carry this pointer, or one into it, as their context.
  FreePool(Private);
}

// An address option or the target: IPv6 or IPv4 text into the 16-byte field.
BOOLEAN ReadAddress(UINT32 IpChoice, const CHAR16 *Text, EFI_IPv6_ADDRESS *Address) {
  *Address = {};
  // The field was zeroed first, so an IPv4 address leaves the twelve bytes after it at zero.
  if (IpChoice == PING_IP_CHOICE_IP6) {
    return !EFI_ERROR(StrToIpv6Address(Text, (IPv6_ADDRESS *)Address));
  }
  return !EFI_ERROR(StrToIpv4Address(Text, (IPv4_ADDRESS *)Address));
}

// -n and -l: decimal when the text is a decimal number, else hexadecimal, within the bounds.
BOOLEAN ReadCount(const CHAR16 *Text, UINT32 Low, UINT32 High, UINT32 *Value) {
  UINTN Number = ShellTextToUintn(Text);
  // Both bounds are allowed. The check runs on the full UINTN before narrowing, so a huge number
  // cannot wrap into the range, and a refused one leaves the caller's default untouched.
  if (Number < Low || Number > High) {
    return FALSE;
  }
  *Value = (UINT32)Number;
  return TRUE;
}

}  // namespace

// Checks all the arguments before anything is allocated for the run, then sets up, runs and cleans
// up. The clean-up follows a failed set-up as well.
SHELL_STATUS EFIAPI CmdPing(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  PARSED_OPTION_LIST *Package = nullptr;
  SHELL_STATUS Result = Network1Start(u"ping", kPingOptions, &Package);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  // Needed before the addresses are read, since it decides how their text is parsed.
  UINT32 IpChoice =
      ShellOptionIsPresent(Package, u"-_ip6") ? PING_IP_CHOICE_IP6 : PING_IP_CHOICE_IP4;
  UINT32 EchoLimit = kDefaultEchoLimit;
  UINT32 DataSize = kDefaultDataSize;
  EFI_IPv6_ADDRESS Source = {};
  EFI_IPv6_ADDRESS Target = {};
  const CHAR16 *SourceText = ShellOptionValue(Package, u"-s");
  if (SourceText == nullptr) {
    SourceText = ShellOptionValue(Package, u"-_s");
  }
  const CHAR16 *Text = ShellOptionValue(Package, u"-n");
  const CHAR16 *Bad = nullptr;
  if (Text != nullptr && !ReadCount(Text, 1, kMaxEchoLimit, &EchoLimit)) {
    Bad = Text;
  }
  Text = ShellOptionValue(Package, u"-l");
  // Only the first bad option is reported, in the order count, size, source; once Bad is set the
  // later checks are skipped.
  if (Bad == nullptr && Text != nullptr &&
      !ReadCount(Text, kMinDataSize, kMaxDataSize, &DataSize)) {
    Bad = Text;
  }
  if (Bad == nullptr && SourceText != nullptr && !ReadAddress(IpChoice, SourceText, &Source)) {
    Bad = SourceText;
  }
  // The count includes the command's own name at position 0, so a correct call has exactly two
  // words and the target is at position 1.
  UINTN Words = ShellOptionPositionalCount(Package);
  const CHAR16 *TargetText = ShellOptionPositional(Package, 1);
  if (Bad != nullptr) {
    Network1Say(STR_GEN_PARAM_INV, u"ping", Bad);
    Result = SHELL_INVALID_PARAMETER;
  } else if (Words < 2) {
    Network1Say(STR_GEN_TOO_FEW, u"ping");
    Result = SHELL_INVALID_PARAMETER;
  } else if (Words > 2) {
    Network1Say(STR_GEN_TOO_MANY, u"ping");
    // The word count is tested before the target is parsed, so ReadAddress is reached only when
    // there is a target word.
    Result = SHELL_INVALID_PARAMETER;
  } else if (!ReadAddress(IpChoice, TargetText, &Target)) {
    Network1Say(STR_GEN_PARAM_INV, u"ping", TargetText);
    Result = SHELL_INVALID_PARAMETER;
  }
  if (Result != SHELL_SUCCESS) {
    ShellOptionListFree(Package);
    return Result;
  }

  auto *Private = static_cast<PING_CONTEXT *>(AllocateZeroedPool(sizeof(PING_CONTEXT)));
  if (Private == nullptr) {
    ShellOptionListFree(Package);
    return SHELL_OUT_OF_RESOURCES;
  }
  Private->Signature = PING_SIGNATURE;
  Private->EchoLimit = EchoLimit;
  Private->DataSize = DataSize;
  Private->IpChoice = IpChoice;
  // The largest value, so that the first round trip is lower and replaces it.
  Private->RttLow = ~0ULL;
  Private->Outcome = EFI_NOT_READY;
  Private->SourceAddress = Source;
  Private->TargetAddress = Target;
  // Only the pointers are kept, so the parsed list is freed after the run and the clean-up.
  Private->SourceText = SourceText;
  Private->TargetText = TargetText;
  InitListHead(&Private->PendingList);

  Result = PingSetUp(Private);
  if (Result == SHELL_SUCCESS) {
    Result = PingRun(Private);
  }
  PingCleanUp(Private);
  ShellOptionListFree(Package);
  return Result;
}
