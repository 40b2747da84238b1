// TCP I/O over the TCP4 and TCP6 protocols. TCP6's tokens and data records have the layouts of
// TCP4's, so one set of them serves both versions.
#include "support/net/TcpIo.h"

#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/net/NetServiceChild.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

// Runs one TCP connection synchronously: an operation hands a token to the protocol, then polls
// until TcpIoCompletionNotify sets the matching flag in TCP_IO_CHANNEL or the time is up.
// TcpIoOpenSocket comes first and TcpIoCloseSocket undoes it, also for a partly opened channel. In
// between, TcpIoConnectSocket or TcpIoAccept makes the connection; after an accept, sending,
// receiving and aborting use the accepted child instead of the listening instance. These asserts
// let a fragment list be written straight into a transmit record's FragmentTable.
static_assert(sizeof(EFI_TCP4_FRAGMENT_DATA) == sizeof(NBUF_FRAGMENT) &&
              offsetof(EFI_TCP4_FRAGMENT_DATA, FragmentBuffer) == offsetof(NBUF_FRAGMENT, Bulk));
// Backs the use of the Tcp4 members for both versions. Only sizes are compared, so a change to the
// order of fields would not be noticed here.
static_assert(sizeof(EFI_TCP4_IO_TOKEN) == sizeof(EFI_TCP6_IO_TOKEN) &&
              sizeof(EFI_TCP4_TRANSMIT_DATA) == sizeof(EFI_TCP6_TRANSMIT_DATA) &&
              sizeof(EFI_TCP4_RECEIVE_DATA) == sizeof(EFI_TCP6_RECEIVE_DATA));

namespace {

// TcpIoOpenSocket stores the version only after checking it, so this fails for a channel that was
// zeroed but not opened.
BOOLEAN KnownVersion(const TCP_IO_CHANNEL *TcpIo) {
  return TcpIo->TcpVersion == TCP_VERSION_4 || TcpIo->TcpVersion == TCP_VERSION_6;
}

// One test serves both versions: pointers are stored through Tcp4 and version 6 calls read them
// through Tcp6, which relies on the two members sharing storage.
BOOLEAN HasProtocol(TCP_IO_PROTOCOL Protocol) { return Protocol.Tcp4 != nullptr; }

// The protocol of the connection: the accepted child's once a listen has completed.
TCP_IO_PROTOCOL ConnectionProtocol(const TCP_IO_CHANNEL *TcpIo) {
  return TcpIo->IsListenDone ? TcpIo->NewTcpProtocol : TcpIo->TcpProtocol;
}

// A null Config is passed on as null, which resets the instance and aborts its pending tokens;
// TcpIoCloseSocket depends on that. The explicit test avoids forming a member address from a null
// pointer.
EFI_STATUS Configure(const TCP_IO_CHANNEL *TcpIo, TCP_IO_PROTOCOL Protocol,
                     TCP_IO_CONFIG_DATA *Config) {
  if (TcpIo->TcpVersion == TCP_VERSION_4) {
    return Protocol.Tcp4->Configure(
        Protocol.Tcp4, Config == nullptr ? nullptr : &Config->Tcp4IoConfigData.ConfigData);
  }
  return Protocol.Tcp6->Configure(
      Protocol.Tcp6, Config == nullptr ? nullptr : &Config->Tcp6IoConfigData.ConfigData);
}

// Gives the stack a chance to move packets at once instead of waiting for its own timer. Callers
// ignore the result, since completion is judged by the token's flag.
EFI_STATUS Poll(const TCP_IO_CHANNEL *TcpIo, TCP_IO_PROTOCOL Protocol) {
  return TcpIo->TcpVersion == TCP_VERSION_4 ? Protocol.Tcp4->Poll(Protocol.Tcp4)
                                            : Protocol.Tcp6->Poll(Protocol.Tcp6);
}

// Cancelling a pending token ends it with an abort status and signals its event, so the completion
// flag may become TRUE as a result. Callers clear or check the flag afterwards.
EFI_STATUS Cancel(const TCP_IO_CHANNEL *TcpIo, TCP_IO_PROTOCOL Protocol,
                  EFI_TCP4_COMPLETION_TOKEN *Token) {
  if (TcpIo->TcpVersion == TCP_VERSION_4) {
    return Protocol.Tcp4->Cancel(Protocol.Tcp4, Token);
  }
  return Protocol.Tcp6->Cancel(Protocol.Tcp6, (EFI_TCP6_COMPLETION_TOKEN *)Token);
}

// A guard timer for a wait without a time-out event; NULL when it cannot be made.
EFI_EVENT StartGuard(const TCP_IO_CHANNEL *TcpIo) {
  EFI_EVENT Timer = nullptr;
  if (EFI_ERROR(gBS->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Timer))) {
    return nullptr;
  }
  // In 100-ns units. TcpIoOpenSocket zeroes the channel, so an IoTimeout of the caller's own has
  // to be set after opening; 0 selects the default.
  UINT64 Limit = TcpIo->IoTimeout != 0 ? TcpIo->IoTimeout : TCP_IO_DEFAULT_TIMEOUT;
  if (EFI_ERROR(gBS->SetTimer(Timer, TimerRelative, Limit))) {
    (VOID) gBS->CloseEvent(Timer);
    return nullptr;
  }
  return Timer;
}

// A null event counts as not signalled, which turns a wait on it into one without a limit.
// CheckEvent also clears a signalled timer event, so an expiry is seen once.
BOOLEAN Signalled(EFI_EVENT Event) {
  return Event != nullptr && gBS->CheckEvent(Event) == EFI_SUCCESS;
}

// Polls until *Done is set (TRUE) or Timeout is signalled (FALSE).
BOOLEAN PollUntil(const TCP_IO_CHANNEL *TcpIo, TCP_IO_PROTOCOL Protocol, const BOOLEAN *Done,
                  EFI_EVENT Timeout) {
  // The flag is set from an event notification, outside the normal flow of this loop. The volatile
  // read makes the compiler fetch it again on each pass.
  while (!*(const volatile BOOLEAN *)Done) {
    if (Signalled(Timeout)) {
      // Read once more because the token may have completed between the loop test and the time-out
      // check; such a completion counts as success.
      return *(const volatile BOOLEAN *)Done;
    }
    (VOID) Poll(TcpIo, Protocol);
  }
  return TRUE;
}

// The same under the channel's guard timer.
[[nodiscard]] EFI_STATUS PollGuarded(const TCP_IO_CHANNEL *TcpIo, TCP_IO_PROTOCOL Protocol,
                                     const BOOLEAN *Done) {
  EFI_EVENT Guard = StartGuard(TcpIo);
  if (Guard == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The limit covers this one operation: the timer starts just before the polling and is closed
  // right after it.
  BOOLEAN Finished = PollUntil(TcpIo, Protocol, Done, Guard);
  (VOID) gBS->CloseEvent(Guard);
  return Finished ? EFI_SUCCESS : EFI_TIMEOUT;
}

// Flag is kept as the event's context and points into the channel itself. An open TCP_IO_CHANNEL
// must therefore stay at its address until the events are closed; a copy would not see its flags
// change.
[[nodiscard]] EFI_STATUS CreateTokenEvent(BOOLEAN *Flag, EFI_EVENT *Event) {
  return gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, TcpIoCompletionNotify, Flag, Event);
}

// Clearing the pointer makes a second close harmless and lets cleanup run over events that were
// not created.
VOID CloseTokenEvent(EFI_EVENT *Event) {
  if (*Event != nullptr) {
    (VOID) gBS->CloseEvent(*Event);
    *Event = nullptr;
  }
}

[[nodiscard]] EFI_STATUS ConfigureTcp6(TCP_IO_CHANNEL *TcpIo, TCP_IO_CONFIG_DATA *ConfigData) {
  // Any result but EFI_NO_MAPPING, success included, is final and returned at once.
  EFI_STATUS Status = Configure(TcpIo, TcpIo->TcpProtocol, ConfigData);
  if (Status != EFI_NO_MAPPING) {
    return Status;
  }
  // The station address is still being found: retry while TCP6 is polled, for a while.
  EFI_EVENT Timer = nullptr;
  // Without a timer there is no bound for the retries, so the first EFI_NO_MAPPING is returned.
  if (EFI_ERROR(gBS->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Timer))) {
    return Status;
  }
  if (!EFI_ERROR(gBS->SetTimer(Timer, TimerRelative, TCP_IO_CONFIGURE_TIMEOUT))) {
    // Polling comes before each new attempt, since address configuration needs packets to be
    // processed. At least one retry is made, and the status of the last attempt is returned.
    do {
      (VOID) Poll(TcpIo, TcpIo->TcpProtocol);
      Status = Configure(TcpIo, TcpIo->TcpProtocol, ConfigData);
    } while (Status == EFI_NO_MAPPING && gBS->CheckEvent(Timer) != EFI_SUCCESS);
  }
  (VOID) gBS->CloseEvent(Timer);
  return Status;
}

}  // namespace

VOID EFIAPI TcpIoCompletionNotify(EFI_EVENT Event, VOID *Context) {
  if (Event != nullptr && Context != nullptr) {
    *(BOOLEAN *)Context = TRUE;
  }
}

[[nodiscard]] EFI_STATUS TcpIoOpenSocket(EFI_HANDLE Image, EFI_HANDLE Controller, UINT8 TcpVersion,
                                         TCP_IO_CONFIG_DATA *ConfigData, TCP_IO_CHANNEL *TcpIo) {
  ASSERT((Image != nullptr) && (Controller != nullptr) && (ConfigData != nullptr) &&
         (TcpIo != nullptr));
  if (TcpIo == nullptr || ConfigData == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Everything starts as null or FALSE, so that TcpIoCloseSocket can tell what was made when a
  // later step fails. The old contents are lost: a channel still open must be closed before it is
  // reused.
  ZeroMem(TcpIo, sizeof(*TcpIo));
  if (TcpVersion != TCP_VERSION_4 && TcpVersion != TCP_VERSION_6) {
    return EFI_UNSUPPORTED;
  }
  TcpIo->TcpVersion = TcpVersion;
  const EFI_GUID *ServiceBinding = TcpVersion == TCP_VERSION_4
                                       ? &gEfiTcp4ServiceBindingProtocolGuid
                                       : &gEfiTcp6ServiceBindingProtocolGuid;
  const EFI_GUID *Protocol =
      TcpVersion == TCP_VERSION_4 ? &gEfiTcp4ProtocolGuid : &gEfiTcp6ProtocolGuid;
  TcpIo->Image = Image;
  TcpIo->Controller = Controller;

  // TcpIo->Handle is NULL after the zeroing, which asks the service for a new child handle.
  EFI_STATUS Status = NetLibAddServiceChild(Controller, Image, ServiceBinding, &TcpIo->Handle);
  if (!EFI_ERROR(Status)) {
    VOID *Interface = nullptr;
    // A BY_DRIVER open records that this image depends on the child. TcpIoCloseSocket closes it
    // with the same image and controller.
    Status = gBS->OpenProtocol(TcpIo->Handle, Protocol, &Interface, Image, Controller,
                               EFI_OPEN_PROTOCOL_BY_DRIVER);
    TcpIo->TcpProtocol.Tcp4 = EFI_ERROR(Status) ? nullptr : (EFI_TCP4_PROTOCOL *)Interface;
  }
  if (!EFI_ERROR(Status) && TcpVersion == TCP_VERSION_4) {
    Status = Configure(TcpIo, TcpIo->TcpProtocol, ConfigData);
    EFI_IPv4_ADDRESS *Gateway = &ConfigData->Tcp4IoConfigData.Gateway;
    if (!EFI_ERROR(Status) &&
        (Gateway->Addr[0] | Gateway->Addr[1] | Gateway->Addr[2] | Gateway->Addr[3]) != 0) {
      EFI_IPv4_ADDRESS Any = {};
      Status = TcpIo->TcpProtocol.Tcp4->Routes(TcpIo->TcpProtocol.Tcp4, FALSE, &Any, &Any, Gateway);
    }
  } else if (!EFI_ERROR(Status)) {
    Status = ConfigureTcp6(TcpIo, ConfigData);
  }
  if (!EFI_ERROR(Status)) {
    // The five events differ only in the flag they set. After an error the remaining creations are
    // skipped and their events stay null.
    Status =
        CreateTokenEvent(&TcpIo->IsConnDone, &TcpIo->ConnToken.Tcp4Token.CompletionToken.Event);
  }
  if (!EFI_ERROR(Status)) {
    Status =
        CreateTokenEvent(&TcpIo->IsListenDone, &TcpIo->ListenToken.Tcp4Token.CompletionToken.Event);
  }
  if (!EFI_ERROR(Status)) {
    Status = CreateTokenEvent(&TcpIo->IsTxDone, &TcpIo->TxToken.Tcp4Token.CompletionToken.Event);
  }
  if (!EFI_ERROR(Status)) {
    Status = CreateTokenEvent(&TcpIo->IsRxDone, &TcpIo->RxToken.Tcp4Token.CompletionToken.Event);
  }
  if (!EFI_ERROR(Status)) {
    Status =
        CreateTokenEvent(&TcpIo->IsCloseDone, &TcpIo->CloseToken.Tcp4Token.CompletionToken.Event);
  }
  if (!EFI_ERROR(Status)) {
    // One receive record with a single fragment is kept for the life of the socket;
    // TcpIoReceivePacket refills it for each request.
    TcpIo->RxToken.Tcp4Token.Packet.RxData =
        (EFI_TCP4_RECEIVE_DATA *)AllocateZeroedPool(sizeof(EFI_TCP4_RECEIVE_DATA));
    if (TcpIo->RxToken.Tcp4Token.Packet.RxData == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
    }
  }
  if (EFI_ERROR(Status)) {
    // Releases whatever was made so far, so a caller has nothing to close after a failure.
    TcpIoCloseSocket(TcpIo);
  }
  return Status;
}

[[nodiscard]] EFI_STATUS TcpIoConnectSocket(TCP_IO_CHANNEL *TcpIo, EFI_EVENT Timeout) {
  if (TcpIo == nullptr || !HasProtocol(TcpIo->TcpProtocol)) {
    return EFI_INVALID_PARAMETER;
  }
  if (!KnownVersion(TcpIo)) {
    return EFI_UNSUPPORTED;
  }
  TCP_IO_PROTOCOL Protocol = TcpIo->TcpProtocol;
  // Cleared before the request because the token may complete before Connect returns; clearing it
  // afterwards could lose that completion.
  TcpIo->IsConnDone = FALSE;
  EFI_STATUS Status = TcpIo->TcpVersion == TCP_VERSION_4
                          ? Protocol.Tcp4->Connect(Protocol.Tcp4, &TcpIo->ConnToken.Tcp4Token)
                          : Protocol.Tcp6->Connect(Protocol.Tcp6, &TcpIo->ConnToken.Tcp6Token);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A null Timeout waits until the token ends, for this function does not use the channel's guard
  // timer.
  if (!PollUntil(TcpIo, Protocol, &TcpIo->IsConnDone, Timeout)) {
    (VOID) Cancel(TcpIo, Protocol, &TcpIo->ConnToken.Tcp4Token.CompletionToken);
    TcpIo->IsConnDone = FALSE;
    return EFI_TIMEOUT;
  }
  TcpIo->IsConnDone = FALSE;
  // Connect's own result only says that the request was accepted; whether the connection was made
  // is in the token.
  return TcpIo->ConnToken.Tcp4Token.CompletionToken.Status;
}

[[nodiscard]] EFI_STATUS TcpIoAccept(TCP_IO_CHANNEL *TcpIo, EFI_EVENT Timeout) {
  if (TcpIo == nullptr || !HasProtocol(TcpIo->TcpProtocol)) {
    return EFI_INVALID_PARAMETER;
  }
  if (!KnownVersion(TcpIo)) {
    return EFI_UNSUPPORTED;
  }
  // One accepted connection per channel. The flag remains TRUE after a successful accept, which
  // also makes ConnectionProtocol choose the child.
  if (TcpIo->IsListenDone) {
    return EFI_ALREADY_STARTED;
  }
  TCP_IO_PROTOCOL Protocol = TcpIo->TcpProtocol;
  EFI_STATUS Status = TcpIo->TcpVersion == TCP_VERSION_4
                          ? Protocol.Tcp4->Accept(Protocol.Tcp4, &TcpIo->ListenToken.Tcp4Token)
                          : Protocol.Tcp6->Accept(Protocol.Tcp6, &TcpIo->ListenToken.Tcp6Token);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // As with connecting, a null Timeout means waiting for a peer without a limit.
  if (!PollUntil(TcpIo, Protocol, &TcpIo->IsListenDone, Timeout)) {
    (VOID) Cancel(TcpIo, Protocol, &TcpIo->ListenToken.Tcp4Token.CompletionToken);
    TcpIo->IsListenDone = FALSE;
    return EFI_TIMEOUT;
  }
  Status = TcpIo->ListenToken.Tcp4Token.CompletionToken.Status;
  VOID *Interface = nullptr;
  if (!EFI_ERROR(Status)) {
    const EFI_GUID *Guid =
        TcpIo->TcpVersion == TCP_VERSION_4 ? &gEfiTcp4ProtocolGuid : &gEfiTcp6ProtocolGuid;
    // The new child is opened for the same image and controller as the listening one, and
    // TcpIoCloseSocket has to close it the same way.
    Status = gBS->OpenProtocol(TcpIo->ListenToken.Tcp4Token.NewChildHandle, Guid, &Interface,
                               TcpIo->Image, TcpIo->Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  }
  if (EFI_ERROR(Status)) {
    // The flag stays the marker of a usable accepted child.
    TcpIo->IsListenDone = FALSE;
    return Status;
  }
  TcpIo->NewTcpProtocol.Tcp4 = (EFI_TCP4_PROTOCOL *)Interface;
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS TcpIoSendPacket(TCP_IO_CHANNEL *TcpIo, NBUF *Packet) {
  if (TcpIo == nullptr || !HasProtocol(TcpIo->TcpProtocol) || Packet == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!KnownVersion(TcpIo)) {
    return EFI_UNSUPPORTED;
  }
  if (TcpIo->PendingTxData != nullptr) {
    // The record of a send that timed out: gone once its token has ended.
    if (!TcpIo->IsTxDone) {
      // The channel has a single transmit token, which cannot be submitted again while the driver
      // holds it.
      return EFI_ACCESS_DENIED;
    }
    FreePool(TcpIo->PendingTxData);
    TcpIo->PendingTxData = nullptr;
    TcpIo->IsTxDone = FALSE;
  }
  // One table entry per block of the packet. With 64-bit pointers three blocks need 16 + 3 * 16 =
  // 64 bytes; none would give 16, which MAX raises to the 32 of the full structure.
  UINTN Size = offsetof(EFI_TCP4_TRANSMIT_DATA, FragmentTable) +
               (UINTN)Packet->BlockOpNum * sizeof(EFI_TCP4_FRAGMENT_DATA);
  auto *TxData = (EFI_TCP4_TRANSMIT_DATA *)AllocateZeroedPool(
      MAX(Size, (UINTN)sizeof(EFI_TCP4_TRANSMIT_DATA)));
  if (TxData == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Asks for the data to be sent without waiting for more to be gathered.
  TxData->Push = TRUE;
  TxData->Urgent = FALSE;
  TxData->DataLength = Packet->TotalSize;
  UINT32 FragmentCount = Packet->BlockOpNum;
  // FragmentCount goes in as the room in the table and comes out as the entries filled. The table
  // refers to the packet's data by pointer; the payload is not copied here.
  EFI_STATUS Status =
      NbufListFragments(Packet, (NBUF_FRAGMENT *)TxData->FragmentTable, &FragmentCount);
  ASSERT_EFI_ERROR(Status);
  TxData->FragmentCount = FragmentCount;
  TcpIo->TxToken.Tcp4Token.Packet.TxData = TxData;

  // Chosen at the time of the call, so a channel that has accepted sends through the child and a
  // connecting one through its own instance.
  TCP_IO_PROTOCOL Protocol = ConnectionProtocol(TcpIo);
  if (!HasProtocol(Protocol)) {
    FreePool(TxData);
    return EFI_DEVICE_ERROR;
  }
  TcpIo->IsTxDone = FALSE;
  Status = TcpIo->TcpVersion == TCP_VERSION_4
               ? Protocol.Tcp4->Transmit(Protocol.Tcp4, &TcpIo->TxToken.Tcp4Token)
               : Protocol.Tcp6->Transmit(Protocol.Tcp6, &TcpIo->TxToken.Tcp6Token);
  if (!EFI_ERROR(Status)) {
    // Sending has no Timeout argument, so the wait is bounded by the channel's IoTimeout or the
    // default.
    Status = PollGuarded(TcpIo, Protocol, &TcpIo->IsTxDone);
    if (Status == EFI_TIMEOUT) {
      (VOID) Cancel(TcpIo, Protocol, &TcpIo->TxToken.Tcp4Token.CompletionToken);
      // Cancelling normally signals the event and so sets the flag. Then the record is freed below
      // and Status remains EFI_TIMEOUT.
      if (!TcpIo->IsTxDone) {
        // The driver still holds the record: it goes when the token ends or the socket closes.
        TcpIo->PendingTxData = TxData;
        return EFI_TIMEOUT;
      }
    } else if (!EFI_ERROR(Status)) {
      Status = TcpIo->TxToken.Tcp4Token.CompletionToken.Status;
    }
    TcpIo->IsTxDone = FALSE;
  }
  FreePool(TxData);
  return Status;
}

[[nodiscard]] EFI_STATUS TcpIoReceivePacket(TCP_IO_CHANNEL *TcpIo, NBUF *Packet,
                                            EFI_EVENT Timeout) {
  if (TcpIo == nullptr || !HasProtocol(TcpIo->TcpProtocol) || Packet == nullptr ||
      TcpIo->RxToken.Tcp4Token.Packet.RxData == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  TCP_IO_PROTOCOL Protocol = ConnectionProtocol(TcpIo);
  if (!HasProtocol(Protocol)) {
    return EFI_DEVICE_ERROR;
  }
  if (!KnownVersion(TcpIo)) {
    return EFI_UNSUPPORTED;
  }
  UINT32 FragmentNum = Packet->BlockOpNum;
  // A working copy of the fragment list that the loop shortens as data arrives, leaving the
  // packet's own blocks alone. MAX avoids a zero-sized allocation for a packet without blocks.
  auto *Fragments =
      (NBUF_FRAGMENT *)AllocatePool((UINTN)MAX(FragmentNum, 1U) * sizeof(NBUF_FRAGMENT));
  if (Fragments == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = NbufListFragments(Packet, Fragments, &FragmentNum);
  ASSERT_EFI_ERROR(Status);
  // Without a time-out event of the caller's, the channel's guard limits the wait.
  EFI_EVENT Guard = nullptr;
  if (Timeout == nullptr && FragmentNum != 0) {
    Guard = StartGuard(TcpIo);
    if (Guard == nullptr) {
      FreePool(Fragments);
      return EFI_OUT_OF_RESOURCES;
    }
  }
  // One limit covers the whole packet, not each Receive, so many small pieces do not extend the
  // wait.
  EFI_EVENT Limit = Timeout != nullptr ? Timeout : Guard;
  EFI_TCP4_RECEIVE_DATA *RxData = TcpIo->RxToken.Tcp4Token.Packet.RxData;
  UINT32 Current = 0;
  // Success means the packet was filled completely. On an error or time-out earlier pieces are
  // already in its buffers, but how many bytes arrived is not reported.
  while (Current < FragmentNum) {
    RxData->UrgentFlag = FALSE;
    // DataLength holds the room offered on the way in and the bytes received on completion, so it
    // is set again on each pass.
    RxData->DataLength = Fragments[Current].Len;
    RxData->FragmentCount = 1;
    RxData->FragmentTable[0] = {Fragments[Current].Len, Fragments[Current].Bulk};
    TcpIo->IsRxDone = FALSE;
    Status = TcpIo->TcpVersion == TCP_VERSION_4
                 ? Protocol.Tcp4->Receive(Protocol.Tcp4, &TcpIo->RxToken.Tcp4Token)
                 : Protocol.Tcp6->Receive(Protocol.Tcp6, &TcpIo->RxToken.Tcp6Token);
    if (EFI_ERROR(Status)) {
      break;
    }
    if (!PollUntil(TcpIo, Protocol, &TcpIo->IsRxDone, Limit)) {
      (VOID) Cancel(TcpIo, Protocol, &TcpIo->RxToken.Tcp4Token.CompletionToken);
      TcpIo->IsRxDone = FALSE;
      Status = EFI_TIMEOUT;
      break;
    }
    TcpIo->IsRxDone = FALSE;
    Status = TcpIo->RxToken.Tcp4Token.CompletionToken.Status;
    if (EFI_ERROR(Status)) {
      break;
    }
    // The cap keeps Len from wrapping below zero. If 600 bytes arrive for a 1000-byte fragment,
    // Len becomes 400, Bulk moves on by 600 and the same fragment is offered again.
    UINT32 Received = MIN(RxData->DataLength, Fragments[Current].Len);
    Fragments[Current].Len -= Received;
    Fragments[Current].Bulk += Received;
    if (Fragments[Current].Len == 0) {
      Current++;
    }
  }
  if (Guard != nullptr) {
    (VOID) gBS->CloseEvent(Guard);
  }
  FreePool(Fragments);
  return Status;
}

// Exists for callers that pass a mode: asynchronous receiving is refused before anything is
// touched, and the rest goes to the form above.
[[nodiscard]] EFI_STATUS TcpIoReceivePacket(TCP_IO_CHANNEL *TcpIo, NBUF *Packet, BOOLEAN AsyncMode,
                                            EFI_EVENT Timeout) {
  if (AsyncMode) {
    return EFI_UNSUPPORTED;
  }
  return TcpIoReceivePacket(TcpIo, Packet, Timeout);
}

// Drops the connection but keeps the child, events and records, so TcpIoCloseSocket is still
// needed. After an accept it is the accepted connection that is aborted, and the listening
// instance stays configured.
VOID TcpIoAbort(TCP_IO_CHANNEL *TcpIo) {
  if (TcpIo == nullptr || !HasProtocol(TcpIo->TcpProtocol) || !KnownVersion(TcpIo)) {
    return;
  }
  TCP_IO_PROTOCOL Protocol = ConnectionProtocol(TcpIo);
  if (!HasProtocol(Protocol)) {
    return;
  }
  TcpIo->IsCloseDone = FALSE;
  // Requests a reset of the connection instead of the orderly closing handshake.
  TcpIo->CloseToken.Tcp4Token.AbortOnClose = TRUE;
  EFI_STATUS Status = TcpIo->TcpVersion == TCP_VERSION_4
                          ? Protocol.Tcp4->Close(Protocol.Tcp4, &TcpIo->CloseToken.Tcp4Token)
                          : Protocol.Tcp6->Close(Protocol.Tcp6, &TcpIo->CloseToken.Tcp6Token);
  if (!EFI_ERROR(Status) && PollGuarded(TcpIo, Protocol, &TcpIo->IsCloseDone) == EFI_TIMEOUT) {
    (VOID) Cancel(TcpIo, Protocol, &TcpIo->CloseToken.Tcp4Token.CompletionToken);
  }
  TcpIo->IsCloseDone = FALSE;
}

// Takes down whatever exists and clears each pointer it releases, so it serves a half-opened
// channel and a second call finds nothing to do. The order matters: instances are reset, then
// events and records go, and the main child is destroyed last.
VOID TcpIoCloseSocket(TCP_IO_CHANNEL *TcpIo) {
  if (TcpIo == nullptr || !KnownVersion(TcpIo)) {
    return;
  }
  const EFI_GUID *ServiceBinding = TcpIo->TcpVersion == TCP_VERSION_4
                                       ? &gEfiTcp4ServiceBindingProtocolGuid
                                       : &gEfiTcp6ServiceBindingProtocolGuid;
  const EFI_GUID *Protocol =
      TcpIo->TcpVersion == TCP_VERSION_4 ? &gEfiTcp4ProtocolGuid : &gEfiTcp6ProtocolGuid;
  // The configuration is reset first: that ends every pending token while its event and records
  // still exist.
  if (HasProtocol(TcpIo->TcpProtocol)) {
    (VOID) Configure(TcpIo, TcpIo->TcpProtocol, nullptr);
    (VOID) gBS->CloseProtocol(TcpIo->Handle, Protocol, TcpIo->Image, TcpIo->Controller);
    TcpIo->TcpProtocol.Tcp4 = nullptr;
  }
  // Both tests are needed: the flag tells that an accept completed, the pointer that its child was
  // opened.
  if (TcpIo->IsListenDone && HasProtocol(TcpIo->NewTcpProtocol)) {
    (VOID) Configure(TcpIo, TcpIo->NewTcpProtocol, nullptr);
    (VOID) gBS->CloseProtocol(TcpIo->ListenToken.Tcp4Token.NewChildHandle, Protocol, TcpIo->Image,
                              TcpIo->Controller);
    TcpIo->NewTcpProtocol.Tcp4 = nullptr;
    // The accepted child is the socket's too: left alive, every accepted connection would cost
    // a child until the driver stops.
    (VOID) NetLibRemoveServiceChild(TcpIo->Controller, TcpIo->Image, ServiceBinding,
                                    TcpIo->ListenToken.Tcp4Token.NewChildHandle);
    TcpIo->ListenToken.Tcp4Token.NewChildHandle = nullptr;
    TcpIo->IsListenDone = FALSE;
  }
  CloseTokenEvent(&TcpIo->ConnToken.Tcp4Token.CompletionToken.Event);
  CloseTokenEvent(&TcpIo->ListenToken.Tcp4Token.CompletionToken.Event);
  CloseTokenEvent(&TcpIo->TxToken.Tcp4Token.CompletionToken.Event);
  CloseTokenEvent(&TcpIo->RxToken.Tcp4Token.CompletionToken.Event);
  CloseTokenEvent(&TcpIo->CloseToken.Tcp4Token.CompletionToken.Event);
  if (TcpIo->RxToken.Tcp4Token.Packet.RxData != nullptr) {
    // Freed only after the reset above, since a pending receive still refers to this record.
    FreePool(TcpIo->RxToken.Tcp4Token.Packet.RxData);
    TcpIo->RxToken.Tcp4Token.Packet.RxData = nullptr;
  }
  if (TcpIo->PendingTxData != nullptr) {
    FreePool(TcpIo->PendingTxData);
    TcpIo->PendingTxData = nullptr;
  }
  // The handle may exist without a protocol when opening it failed, so it is tested separately
  // from TcpProtocol.
  if (TcpIo->Handle != nullptr) {
    (VOID) NetLibRemoveServiceChild(TcpIo->Controller, TcpIo->Image, ServiceBinding, TcpIo->Handle);
    TcpIo->Handle = nullptr;
  }
}

VOID TcpIoDefaultTcp4Config(const EFI_IPv4_ADDRESS &Station, const EFI_IPv4_ADDRESS &SubnetMask,
                            const EFI_IPv4_ADDRESS &Gateway, UINT16 StationPort,
                            const EFI_IPv4_ADDRESS &Remote, UINT16 RemotePort, BOOLEAN ActiveFlag,
                            TCP_IO_CONFIG_DATA *ConfigData) {
  // The inputs are references and are read after this, so they must not refer into *ConfigData.
  // Fields not set below stay 0.
  ZeroMem(ConfigData, sizeof(*ConfigData));
  TCP4_IO_CONFIG_DATA &Config = ConfigData->Tcp4IoConfigData;
  Config.ConfigData.TypeOfService = 8;
  Config.ConfigData.TimeToLive = 255;
  Config.ConfigData.AccessPoint.StationAddress = Station;
  Config.ConfigData.AccessPoint.SubnetMask = SubnetMask;
  Config.ConfigData.AccessPoint.StationPort = StationPort;
  Config.ConfigData.AccessPoint.RemoteAddress = Remote;
  Config.ConfigData.AccessPoint.RemotePort = RemotePort;
  Config.ConfigData.AccessPoint.ActiveFlag = ActiveFlag;
  Config.Option.ReceiveBufferSize = 2 * SIZE_1MB;
  Config.Option.SendBufferSize = 2 * SIZE_1MB;
  Config.Option.DataRetries = 6;
  Config.Option.KeepAliveProbes = 4;
  Config.Option.EnableWindowScaling = TRUE;
  // Points into the same record. The record has to stay in place until it has been used: a copy
  // would still refer to the Option of the original.
  Config.ConfigData.ControlOption = &Config.Option;
  // Not part of the protocol's own configuration: TcpIoOpenSocket reads it separately to add the
  // default route.
  Config.Gateway = Gateway;
}

VOID TcpIoDefaultTcp6Config(UINT16 StationPort, const EFI_IPv6_ADDRESS &Remote, UINT16 RemotePort,
                            BOOLEAN ActiveFlag, TCP_IO_CONFIG_DATA *ConfigData) {
  // No station address is taken here, so that field keeps its zeros and the choice is left to
  // TCP6. Remote must not lie inside *ConfigData, as it is read after the zeroing.
  ZeroMem(ConfigData, sizeof(*ConfigData));
  TCP6_IO_CONFIG_DATA &Config = ConfigData->Tcp6IoConfigData;
  Config.ConfigData.TrafficClass = 0;
  Config.ConfigData.HopLimit = 255;
  Config.ConfigData.AccessPoint.StationPort = StationPort;
  Config.ConfigData.AccessPoint.RemoteAddress = Remote;
  Config.ConfigData.AccessPoint.RemotePort = RemotePort;
  Config.ConfigData.AccessPoint.ActiveFlag = ActiveFlag;
  Config.Option.ReceiveBufferSize = 2 * SIZE_1MB;
  Config.Option.SendBufferSize = 2 * SIZE_1MB;
  Config.Option.DataRetries = 6;
  Config.Option.KeepAliveProbes = 4;
  Config.Option.EnableWindowScaling = TRUE;
  // As in the TCP4 form, this ties the record to its address: copying it would leave the pointer
  // on the old Option.
  Config.ConfigData.ControlOption = &Config.Option;
}
