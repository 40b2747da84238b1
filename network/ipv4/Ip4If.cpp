// The link interface. Every managed network and ARP completion only queues a deferred
// procedure; the work runs at TPL_CALLBACK when the queue is dispatched.
#include "network/ipv4/Ip4If.h"

#include "network/ipv4/Ip4Route.h"
#include "support/base/memory/Memory.h"
#include "support/net/DeferredCall.h"
#include "support/net/NetServiceChild.h"
#include "support/net/NetSignature.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Moves IPv4 frames between one station address and the managed network. Ip4SendFrame wraps a
// packet in a token and either transmits it at once or parks it in an ArpQues entry until
// OnArpResolvedDpc has a MAC; transmitted tokens sit in SentFrames until OnFrameSentDpc runs the
// callback and frees them. Ip4ReceiveFrame posts a single token, tracked in RecvRequest, whose
// buffer is lent to the packet and recycled with it. Ip4SetAddress has to succeed before frames
// are sent, and Ip4FreeInterface cancels what is pending when the last reference goes.
VOID EFIAPI OnFrameSentDpc(VOID *Context);
VOID EFIAPI OnFrameReceivedDpc(VOID *Context);
VOID EFIAPI OnArpResolvedDpc(VOID *Context);

VOID EFIAPI QueueFrameSent(EFI_EVENT, VOID *Context) {
  (void)DpcQueueCall(TPL_CALLBACK, OnFrameSentDpc, Context);
}
VOID EFIAPI QueueFrameReceived(EFI_EVENT, VOID *Context) {
  (void)DpcQueueCall(TPL_CALLBACK, OnFrameReceivedDpc, Context);
}
VOID EFIAPI QueueArpResolved(EFI_EVENT, VOID *Context) {
  (void)DpcQueueCall(TPL_CALLBACK, OnArpResolvedDpc, Context);
}

// Builds the token that carries one packet through ARP and transmission, or returns nullptr with
// nothing left allocated. DstMac starts as zero and has to be filled in before TransmitToken.
IP4_FRAME_TX_TOKEN *WrapTransmit(IP4_LINK_INTERFACE *Interface, IP4_CHILD *IpInstance,
                                 IP4_NIC_SERVICE *IpSb, NBUF *Packet, IP4_FRAME_CALLBACK CallBack,
                                 VOID *Context) {
  // The token already holds one fragment entry, so a packet of three blocks gets room for two
  // more. They run past the end of the struct, so the transmit data has to stay its last member.
  UINTN Size = sizeof(IP4_FRAME_TX_TOKEN) +
               sizeof(EFI_MANAGED_NETWORK_FRAGMENT_DATA) * (Packet->BlockOpNum - 1);
  auto *Token = (IP4_FRAME_TX_TOKEN *)AllocatePool(Size);
  if (Token == nullptr) {
    return nullptr;
  }
  Token->Signature = IP4_FRAME_TX_SIGNATURE;
  InitListHead(&Token->Link);
  Token->Interface = Interface;
  Token->IpSb = IpSb;
  Token->IpInstance = IpInstance;
  Token->CallBack = CallBack;
  Token->Packet = Packet;
  Token->Context = Context;
  ZeroMem(&Token->DstMac, sizeof(Token->DstMac));
  CopyMem(&Token->SrcMac, &Interface->Mac, sizeof(Token->SrcMac));

  EFI_MANAGED_NETWORK_COMPLETION_TOKEN *MnpToken = &Token->MnpToken;
  MnpToken->Status = EFI_NOT_READY;
  if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, QueueFrameSent, Token,
                                 &MnpToken->Event))) {
    FreePool(Token);
    return nullptr;
  }
  EFI_MANAGED_NETWORK_TRANSMIT_DATA *MnpTxData = &Token->MnpTxData;
  MnpToken->Packet.TxData = MnpTxData;
  // Both pointers refer to fields of the token itself, so a MAC copied into DstMac after ARP
  // answers still takes effect. The token must not move or be freed while a transmit is pending.
  MnpTxData->DestinationAddress = &Token->DstMac;
  MnpTxData->SourceAddress = &Token->SrcMac;
  MnpTxData->ProtocolType = IP4_ETHER_PROTO;
  MnpTxData->DataLength = Packet->TotalSize;
  // Zero says the packet has no media header yet; the managed network builds it from the addresses
  // and protocol type above.
  MnpTxData->HeaderLength = 0;
  UINT32 Count = Packet->BlockOpNum;
  (void)NbufListFragments(Packet, (NBUF_FRAGMENT *)MnpTxData->FragmentTable, &Count);
  MnpTxData->FragmentCount = (UINT16)Count;
  return Token;
}

// Frees only the token and its event. Nothing is unlinked here, so the token has to be off its
// list first.
VOID FreeTransmitToken(IP4_FRAME_TX_TOKEN *Token) {
  (void)gBS->CloseEvent(Token->MnpToken.Event);
  FreePool(Token);
}

// Completes a frame that will not be sent: its callback, then the token goes.
VOID CompleteFrame(IP4_FRAME_TX_TOKEN *Token, EFI_STATUS IoStatus) {
  // The token must already be unlinked: if the callback cancels frames, a token still on a list
  // would be completed a second time.
  Token->CallBack(Token->IpInstance, Token->Packet, IoStatus, 0, Token->Context);
  FreeTransmitToken(Token);
}

// Hands a token to the managed network; on failure it is unlinked again.
[[nodiscard]] EFI_STATUS TransmitToken(IP4_LINK_INTERFACE *Interface, IP4_FRAME_TX_TOKEN *Token) {
  // Linked before Transmit because the completion may come before the call returns, and
  // OnFrameSentDpc unlinks and frees the token.
  InsertNodeAtTail(&Interface->SentFrames, &Token->Link);
  EFI_STATUS Status = Interface->Mnp->Transmit(Interface->Mnp, &Token->MnpToken);
  if (EFI_ERROR(Status)) {
    RemoveListNode(&Token->Link);
  }
  return Status;
}

// Completes the frames still queued with IoStatus, then frees the queue, which must not be on
// ArpQues any more. If the frames were already sent on, the loop finds none and IoStatus goes
// unused.
VOID FreeArpQue(IP4_ARP_WAIT_QUEUE *ArpQue, EFI_STATUS IoStatus) {
  NET_CHECK_SIGNATURE(ArpQue, IP4_FRAME_ARP_SIGNATURE);
  while (!IsListEmpty(&ArpQue->Frames)) {
    LIST_LINK *Entry = ArpQue->Frames.ForwardLink;
    RemoveListNode(Entry);
    CompleteFrame(CR(Entry, IP4_FRAME_TX_TOKEN, Link, IP4_FRAME_TX_SIGNATURE), IoStatus);
  }
  (void)gBS->CloseEvent(ArpQue->OnResolved);
  FreePool(ArpQue);
}

// Makes an empty queue that the caller still has to link. DestIp is in network order, the form in
// which ARP reads it from the queue.
IP4_ARP_WAIT_QUEUE *CreateArpQue(IP4_LINK_INTERFACE *Interface, IP4_ADDR DestIp) {
  auto *ArpQue = (IP4_ARP_WAIT_QUEUE *)AllocatePool(sizeof(IP4_ARP_WAIT_QUEUE));
  if (ArpQue == nullptr) {
    return nullptr;
  }
  ArpQue->Signature = IP4_FRAME_ARP_SIGNATURE;
  InitListHead(&ArpQue->Link);
  InitListHead(&ArpQue->Frames);
  ArpQue->Interface = Interface;
  ArpQue->Ip = DestIp;
  // A zero MAC stands for "unresolved" in OnArpResolvedDpc. Without this clearing, a failed
  // request could pass for an answer.
  ZeroMem(&ArpQue->Mac, sizeof(ArpQue->Mac));
  if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, QueueArpResolved, ArpQue,
                                 &ArpQue->OnResolved))) {
    FreePool(ArpQue);
    return nullptr;
  }
  return ArpQue;
}

// Tests only the first Length bytes, since EFI_MAC_ADDRESS has more room than a 6-byte Ethernet
// address uses.
BOOLEAN MacIsZero(const EFI_MAC_ADDRESS &Mac, UINT32 Length) {
  for (UINT32 Index = 0; Index < Length; Index++) {
    if (Mac.Addr[Index] != 0) {
      return FALSE;
    }
  }
  return TRUE;
}

// Last stop of a frame the managed network accepted, whether sent, failed or cancelled; the status
// it left in the token goes to the callback.
VOID EFIAPI OnFrameSentDpc(VOID *Context) {
  auto *Token = (IP4_FRAME_TX_TOKEN *)Context;
  NET_CHECK_SIGNATURE(Token, IP4_FRAME_TX_SIGNATURE);
  RemoveListNode(&Token->Link);
  CompleteFrame(Token, Token->MnpToken.Status);
}

// The next hop was the destination itself under a host mask and did not answer: the frames
// go to the route's gateway instead.
BOOLEAN ResendThroughGateway(IP4_ARP_WAIT_QUEUE *ArpQue) {
  IP4_LINK_INTERFACE *Interface = ArpQue->Interface;
  while (!IsListEmpty(&ArpQue->Frames)) {
    auto *Token = CR(ArpQue->Frames.ForwardLink, IP4_FRAME_TX_TOKEN, Link, IP4_FRAME_TX_SIGNATURE);
    ASSERT(Token->Interface->SubnetMask == IP4_ALLONE_ADDRESS);
    RemoveListNode(&Token->Link);
    // The queue keeps the address in network order; the route lookup and the comparison below use
    // host order.
    IP4_ADDR Dest = NTOHL(ArpQue->Ip);
    IP4_ROUTE_CACHE_RECORD *RtCacheEntry = nullptr;
    // The child's own routes come first; the service's default table is asked when they have none
    // or the frame belongs to no child.
    if (Token->IpInstance != nullptr) {
      RtCacheEntry = Ip4FindRouteCache(Token->IpInstance->RouteTable, Dest, Interface->Ip);
    }
    if (RtCacheEntry == nullptr) {
      RtCacheEntry = Ip4FindRouteCache(Token->IpSb->DefaultRouteTable, Dest, Interface->Ip);
    }
    // With no route, or one whose next hop is the destination again, a resend would only repeat
    // the ARP request that just failed. This frame is completed here, and those still queued are
    // failed by the caller's FreeArpQue.
    if (RtCacheEntry == nullptr || RtCacheEntry->Tag == nullptr ||
        RtCacheEntry->Tag->NextHop == Dest) {
      if (RtCacheEntry != nullptr) {
        Ip4FreeRouteCacheEntry(RtCacheEntry);
      }
      CompleteFrame(Token, EFI_NO_MAPPING);
      return FALSE;
    }
    // The cache entry itself is changed, so its later users go to the gateway instead of the
    // silent destination.
    RtCacheEntry->NextHop = RtCacheEntry->Tag->NextHop;
    EFI_STATUS Status =
        Ip4SendFrame(Interface, Token->IpInstance, Token->Packet, RtCacheEntry->NextHop,
                     Token->CallBack, Token->Context, Token->IpSb);
    Ip4FreeRouteCacheEntry(RtCacheEntry);
    // A refused Ip4SendFrame makes no callback, so the old token has to report the failure.
    if (EFI_ERROR(Status)) {
      CompleteFrame(Token, EFI_NO_MAPPING);
      return FALSE;
    }
    // The new send made a token of its own.
    FreeTransmitToken(Token);
  }
  return TRUE;
}

// Runs when ARP has answered, given up or been cancelled. A MAC sends the waiting frames; without
// one they fail, except under a host mask, where the gateway is tried. The queue is freed in each
// case.
VOID EFIAPI OnArpResolvedDpc(VOID *Context) {
  auto *ArpQue = (IP4_ARP_WAIT_QUEUE *)Context;
  NET_CHECK_SIGNATURE(ArpQue, IP4_FRAME_ARP_SIGNATURE);
  // Taken off the list first, so that neither a resend nor a cancel from a callback can find the
  // queue while it is being emptied.
  RemoveListNode(&ArpQue->Link);
  IP4_LINK_INTERFACE *Interface = ArpQue->Interface;

  if (!MacIsZero(ArpQue->Mac, Interface->HwaddrLen)) {
    while (!IsListEmpty(&ArpQue->Frames)) {
      auto *Token =
          CR(ArpQue->Frames.ForwardLink, IP4_FRAME_TX_TOKEN, Link, IP4_FRAME_TX_SIGNATURE);
      // Link serves both lists, so the token has to leave the queue before TransmitToken puts it
      // into SentFrames.
      RemoveListNode(&Token->Link);
      CopyMem(&Token->DstMac, &ArpQue->Mac, sizeof(Token->DstMac));
      EFI_STATUS Status = TransmitToken(Interface, Token);
      if (EFI_ERROR(Status)) {
        CompleteFrame(Token, Status);
      }
    }
    FreeArpQue(ArpQue, EFI_SUCCESS);
    return;
  }
  if (Interface->SubnetMask != IP4_ALLONE_ADDRESS) {
    FreeArpQue(ArpQue, EFI_NO_MAPPING);
    return;
  }
  FreeArpQue(ArpQue, ResendThroughGateway(ArpQue) ? EFI_SUCCESS : EFI_NO_MAPPING);
}

// Release procedure of a received packet. The packet's data lies in the managed network's buffer,
// which is given back by signalling RecycleEvent; that event is reached through the token, so the
// token is freed last.
VOID EFIAPI RecycleFrame(VOID *Context) {
  auto *Token = (IP4_FRAME_RX_TOKEN *)Context;
  NET_CHECK_SIGNATURE(Token, IP4_FRAME_RX_SIGNATURE);
  (void)gBS->SignalEvent(Token->MnpToken.Packet.RxData->RecycleEvent);
  (void)gBS->CloseEvent(Token->MnpToken.Event);
  FreePool(Token);
}

// Turns a finished receive into one callback: a packet on success, nullptr and an error status
// otherwise. No new receive is posted here.
VOID EFIAPI OnFrameReceivedDpc(VOID *Context) {
  auto *Token = (IP4_FRAME_RX_TOKEN *)Context;
  NET_CHECK_SIGNATURE(Token, IP4_FRAME_RX_SIGNATURE);
  // Cleared before the callback, so that the callback can post the next receive without getting
  // EFI_ALREADY_STARTED. Interface is null if Ip4CancelReceive took the token back.
  if (Token->Interface != nullptr && Token->Interface->RecvRequest == Token) {
    Token->Interface->RecvRequest = nullptr;
  }
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN *MnpToken = &Token->MnpToken;
  EFI_MANAGED_NETWORK_RECEIVE_DATA *MnpRxData = MnpToken->Packet.RxData;
  // Copied out because the failure paths free the token before they call back.
  IP4_FRAME_CALLBACK CallBack = Token->CallBack;
  IP4_CHILD *IpInstance = Token->IpInstance;
  VOID *CallBackContext = Token->Context;

  if (EFI_ERROR(MnpToken->Status) || MnpRxData == nullptr) {
    // A success status without data becomes EFI_DEVICE_ERROR, so the callback does not see success
    // with a null packet.
    EFI_STATUS Status = EFI_ERROR(MnpToken->Status) ? MnpToken->Status : EFI_DEVICE_ERROR;
    (void)gBS->CloseEvent(MnpToken->Event);
    FreePool(Token);
    CallBack(IpInstance, nullptr, Status, 0, CallBackContext);
    return;
  }
  NBUF_FRAGMENT Netfrag = {MnpRxData->DataLength, (UINT8 *)MnpRxData->PacketData};
  NBUF *Packet = NbufWrapFragments(&Netfrag, 1, 0, IP4_MAX_HEADLEN, RecycleFrame, Token);
  // With no packet to release, RecycleFrame will not run, so its steps are done by hand.
  if (Packet == nullptr) {
    (void)gBS->SignalEvent(MnpRxData->RecycleEvent);
    (void)gBS->CloseEvent(MnpToken->Event);
    FreePool(Token);
    CallBack(IpInstance, nullptr, EFI_OUT_OF_RESOURCES, 0, CallBackContext);
    return;
  }
  UINT32 Flag = (MnpRxData->BroadcastFlag ? IP4_LINK_BROADCAST : 0) |
                (MnpRxData->MulticastFlag ? IP4_LINK_MULTICAST : 0) |
                (MnpRxData->PromiscuousFlag ? IP4_LINK_PROMISC : 0);
  CallBack(IpInstance, Packet, EFI_SUCCESS, Flag, CallBackContext);
}

}  // namespace

// Returns an interface holding one reference for the caller, on no list and without an address;
// Configured stays FALSE until Ip4SetAddress.
IP4_LINK_INTERFACE *Ip4CreateInterface(EFI_MANAGED_NETWORK_PROTOCOL *Mnp, EFI_HANDLE Controller,
                                       EFI_HANDLE ImageHandle) {
  if (Mnp == nullptr) {
    return nullptr;
  }
  auto *Interface = (IP4_LINK_INTERFACE *)AllocateZeroedPool(sizeof(IP4_LINK_INTERFACE));
  if (Interface == nullptr) {
    return nullptr;
  }
  Interface->Signature = IP4_INTERFACE_SIGNATURE;
  InitListHead(&Interface->Link);
  Interface->RefCnt = 1;
  Interface->Controller = Controller;
  Interface->Image = ImageHandle;
  Interface->Mnp = Mnp;
  InitListHead(&Interface->ArpQues);
  InitListHead(&Interface->SentFrames);
  InitListHead(&Interface->IpInstances);

  EFI_SIMPLE_NETWORK_MODE SnpMode;
  EFI_STATUS Status = Mnp->GetModeData(Mnp, nullptr, &SnpMode);
  // EFI_NOT_STARTED only says that the managed network instance has not been configured yet, which
  // is no reason to give up.
  if (EFI_ERROR(Status) && Status != EFI_NOT_STARTED) {
    FreePool(Interface);
    return nullptr;
  }
  Interface->Mac = SnpMode.CurrentAddress;
  Interface->BroadcastMac = SnpMode.BroadcastAddress;
  Interface->HwaddrLen = SnpMode.HwAddressSize;
  return Interface;
}

// Takes the address and mask in host order and replaces the ARP child to match. Address 0 leaves
// no ARP child: the interface counts as configured, but Ip4SendFrame then refuses unicast with
// EFI_NO_MAPPING.
[[nodiscard]] EFI_STATUS Ip4SetAddress(IP4_LINK_INTERFACE *Interface, IP4_ADDR IpAddr,
                                       IP4_ADDR SubnetMask) {
  NET_CHECK_SIGNATURE(Interface, IP4_INTERFACE_SIGNATURE);
  Interface->Ip = IpAddr;
  Interface->SubnetMask = SubnetMask;
  // The host bits are all set: under mask 0xFFFFFF00 a last byte of 5 becomes 255.
  Interface->SubnetBroadcast = IpAddr | ~SubnetMask;
  Interface->NetBroadcast = IpAddr | ~SubnetMask;

  // The protocol is closed before its child is removed, the reverse of the order in which they are
  // set up below.
  if (Interface->Arp != nullptr) {
    (void)gBS->CloseProtocol(Interface->ArpHandle, &gEfiArpProtocolGuid, Interface->Image,
                             Interface->Controller);
    (void)NetLibRemoveServiceChild(Interface->Controller, Interface->Image,
                                   &gEfiArpServiceBindingProtocolGuid, Interface->ArpHandle);
    Interface->Arp = nullptr;
    Interface->ArpHandle = nullptr;
  }
  if (IpAddr == 0) {
    Interface->Configured = TRUE;
    return EFI_SUCCESS;
  }

  EFI_STATUS Status =
      NetLibAddServiceChild(Interface->Controller, Interface->Image,
                            &gEfiArpServiceBindingProtocolGuid, &Interface->ArpHandle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = gBS->OpenProtocol(Interface->ArpHandle, &gEfiArpProtocolGuid, (VOID **)&Interface->Arp,
                             Interface->Image, Interface->Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (!EFI_ERROR(Status)) {
    IP4_ADDR Ip = HTONL(IpAddr);
    // The timeouts and the retry count stay zero, which selects ARP's defaults.
    EFI_ARP_CONFIG_DATA ArpConfig = {};
    ArpConfig.SwAddressType = IP4_ETHER_PROTO;
    ArpConfig.SwAddressLength = 4;
    ArpConfig.StationAddress = &Ip;
    Status = Interface->Arp->Configure(Interface->Arp, &ArpConfig);
    if (!EFI_ERROR(Status)) {
      Interface->Configured = TRUE;
      return EFI_SUCCESS;
    }
    (void)gBS->CloseProtocol(Interface->ArpHandle, &gEfiArpProtocolGuid, Interface->Image,
                             Interface->Controller);
  }
  (void)NetLibRemoveServiceChild(Interface->Controller, Interface->Image,
                                 &gEfiArpServiceBindingProtocolGuid, Interface->ArpHandle);
  Interface->Arp = nullptr;
  Interface->ArpHandle = nullptr;
  return Status;
}

BOOLEAN Ip4CancelInstanceFrame(IP4_FRAME_TX_TOKEN *Frame, VOID *Context) {
  return Frame->IpInstance == (IP4_CHILD *)Context;
}

namespace {

// Matches the packet or the sender's context, so a sender that passes one packet as the context of
// several frames can cancel them together.
BOOLEAN CancelPacketFrame(IP4_FRAME_TX_TOKEN *Frame, VOID *Context) {
  return Frame->Packet == (NBUF *)Context || Frame->Context == Context;
}

}  // namespace

// Cancels the frames FrameToCancel picks, or all if it is nullptr. Waiting frames complete here
// with IoStatus; transmitted ones complete in OnFrameSentDpc with the managed network's status.
VOID Ip4CancelFrames(IP4_LINK_INTERFACE *Interface, EFI_STATUS IoStatus,
                     IP4_FRAME_TO_CANCEL FrameToCancel, VOID *Context) {
  LIST_LINK *QueHead = &Interface->ArpQues;
  for (LIST_LINK *Entry = QueHead->ForwardLink, *Next = Entry->ForwardLink; Entry != QueHead;
       Entry = Next, Next = Entry->ForwardLink) {
    auto *ArpQue = CR(Entry, IP4_ARP_WAIT_QUEUE, Link, IP4_FRAME_ARP_SIGNATURE);
    LIST_LINK *FrameHead = &ArpQue->Frames;
    // The next entry is read ahead because CompleteFrame frees the current one.
    for (LIST_LINK *Frame = FrameHead->ForwardLink, *FrameNext = Frame->ForwardLink;
         Frame != FrameHead; Frame = FrameNext, FrameNext = Frame->ForwardLink) {
      auto *Token = CR(Frame, IP4_FRAME_TX_TOKEN, Link, IP4_FRAME_TX_SIGNATURE);
      if (FrameToCancel == nullptr || FrameToCancel(Token, Context)) {
        RemoveListNode(Frame);
        CompleteFrame(Token, IoStatus);
      }
    }
    // The cancelled request signals OnResolved; its procedure finds a zero MAC and no frames, and
    // frees the queue. That is why the queue is not freed here.
    if (IsListEmpty(&ArpQue->Frames) && Interface->Arp != nullptr) {
      (void)Interface->Arp->Cancel(Interface->Arp, &ArpQue->Ip, ArpQue->OnResolved);
    }
  }
  LIST_LINK *SentHead = &Interface->SentFrames;
  for (LIST_LINK *Entry = SentHead->ForwardLink, *Next = Entry->ForwardLink; Entry != SentHead;
       Entry = Next, Next = Entry->ForwardLink) {
    auto *Token = CR(Entry, IP4_FRAME_TX_TOKEN, Link, IP4_FRAME_TX_SIGNATURE);
    if (FrameToCancel == nullptr || FrameToCancel(Token, Context)) {
      (void)Interface->Mnp->Cancel(Interface->Mnp, &Token->MnpToken);
    }
  }
  // The completions queued above run now, while the interface is certainly alive.
  (void)DpcDispatchCalls();
}

VOID Ip4CancelPacket(IP4_LINK_INTERFACE *Interface, NBUF *Packet, EFI_STATUS IoStatus) {
  Ip4CancelFrames(Interface, IoStatus, CancelPacketFrame, Packet);
}

// Cancels the child's frames and drops one reference; only the last one tears the interface down,
// after which the pointer is dead. By then the caller must have emptied IpInstances.
[[nodiscard]] EFI_STATUS Ip4FreeInterface(IP4_LINK_INTERFACE *Interface, IP4_CHILD *IpInstance) {
  NET_CHECK_SIGNATURE(Interface, IP4_INTERFACE_SIGNATURE);
  ASSERT(Interface->RefCnt > 0);
  Ip4CancelFrames(Interface, EFI_ABORTED, Ip4CancelInstanceFrame, IpInstance);
  if (--Interface->RefCnt > 0) {
    return EFI_SUCCESS;
  }
  // With a null context the matcher picks frames that belong to no child. The asserts below rely
  // on each child's frames having been cancelled with its own release.
  Ip4CancelFrames(Interface, EFI_ABORTED, Ip4CancelInstanceFrame, nullptr);
  Ip4CancelReceive(Interface);
  ASSERT(IsListEmpty(&Interface->IpInstances));
  ASSERT(IsListEmpty(&Interface->ArpQues));
  ASSERT(IsListEmpty(&Interface->SentFrames));
  if (Interface->Arp != nullptr) {
    (void)gBS->CloseProtocol(Interface->ArpHandle, &gEfiArpProtocolGuid, Interface->Image,
                             Interface->Controller);
    (void)NetLibRemoveServiceChild(Interface->Controller, Interface->Image,
                                   &gEfiArpServiceBindingProtocolGuid, Interface->ArpHandle);
  }
  RemoveListNode(&Interface->Link);
  FreePool(Interface);
  return EFI_SUCCESS;
}

// Chooses the destination MAC by the kind of NextHop, then transmits or waits for ARP. EFI_SUCCESS
// may mean only that the frame is waiting; on an error the packet stays with the caller.
[[nodiscard]] EFI_STATUS Ip4SendFrame(IP4_LINK_INTERFACE *Interface, IP4_CHILD *IpInstance,
                                      NBUF *Packet, IP4_ADDR NextHop, IP4_FRAME_CALLBACK CallBack,
                                      VOID *Context, IP4_NIC_SERVICE *IpSb) {
  NET_CHECK_SIGNATURE(Interface, IP4_INTERFACE_SIGNATURE);
  ASSERT(Interface->Configured);
  IP4_FRAME_TX_TOKEN *Token = WrapTransmit(Interface, IpInstance, IpSb, Packet, CallBack, Context);
  if (Token == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  EFI_STATUS Status = EFI_SUCCESS;
  if (NextHop == IP4_ALLONE_ADDRESS) {
    CopyMem(&Token->DstMac, &Interface->BroadcastMac, sizeof(Token->DstMac));
  } else if (IP4_IS_MULTICAST(NextHop)) {
    Status = Ip4GetMulticastMac(Interface->Mnp, NextHop, &Token->DstMac);
  } else if (Interface->Arp == nullptr) {
    Status = EFI_NO_MAPPING;
  } else {
    IP4_ADDR Target = HTONL(NextHop);
    // No event is passed, so this call does not wait: a known address is filled in at once, and
    // EFI_NOT_READY leads to a queue.
    Status = Interface->Arp->Request(Interface->Arp, &Target, nullptr, &Token->DstMac);
    if (Status == EFI_NOT_READY) {
      LIST_LINK *Head = &Interface->ArpQues;
      for (LIST_LINK *Entry = Head->ForwardLink; Entry != Head; Entry = Entry->ForwardLink) {
        auto *ArpQue = CR(Entry, IP4_ARP_WAIT_QUEUE, Link, IP4_FRAME_ARP_SIGNATURE);
        // Frames for the same next hop join the existing queue in order and share its one request.
        if (ArpQue->Ip == Target) {
          InsertNodeAtTail(&ArpQue->Frames, &Token->Link);
          return EFI_SUCCESS;
        }
      }
      IP4_ARP_WAIT_QUEUE *ArpQue = CreateArpQue(Interface, Target);
      if (ArpQue == nullptr) {
        FreeTransmitToken(Token);
        return EFI_OUT_OF_RESOURCES;
      }
      Status = Interface->Arp->Request(Interface->Arp, &ArpQue->Ip, ArpQue->OnResolved,
                                       ArpQue->Mac.Addr);
      // The token is not in the queue yet, so FreeArpQue makes no callback for it and the caller
      // learns of the failure from Status alone.
      if (EFI_ERROR(Status) && Status != EFI_NOT_READY) {
        FreeArpQue(ArpQue, EFI_NO_MAPPING);
        FreeTransmitToken(Token);
        return Status;
      }
      InsertNodeAtHead(&ArpQue->Frames, &Token->Link);
      InsertNodeAtHead(&Interface->ArpQues, &ArpQue->Link);
      if (Status == EFI_SUCCESS) {
        // Resolved after all (the answer came in between): the queue's procedure sends it.
        (void)gBS->SignalEvent(ArpQue->OnResolved);
      }
      return EFI_SUCCESS;
    }
  }
  if (!EFI_ERROR(Status)) {
    Status = TransmitToken(Interface, Token);
  }
  if (EFI_ERROR(Status)) {
    FreeTransmitToken(Token);
  }
  return Status;
}

// Posts the interface's only receive. CallBack runs once for a posted receive and not at all if an
// error is returned.
[[nodiscard]] EFI_STATUS Ip4ReceiveFrame(IP4_LINK_INTERFACE *Interface, IP4_CHILD *IpInstance,
                                         IP4_FRAME_CALLBACK CallBack, VOID *Context) {
  NET_CHECK_SIGNATURE(Interface, IP4_INTERFACE_SIGNATURE);
  if (Interface->RecvRequest != nullptr) {
    return EFI_ALREADY_STARTED;
  }
  auto *Token = (IP4_FRAME_RX_TOKEN *)AllocatePool(sizeof(IP4_FRAME_RX_TOKEN));
  if (Token == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Token->Signature = IP4_FRAME_RX_SIGNATURE;
  Token->Interface = Interface;
  Token->IpInstance = IpInstance;
  Token->CallBack = CallBack;
  Token->Context = Context;
  Token->MnpToken.Status = EFI_NOT_READY;
  Token->MnpToken.Packet.RxData = nullptr;
  if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, QueueFrameReceived, Token,
                                 &Token->MnpToken.Event))) {
    FreePool(Token);
    return EFI_OUT_OF_RESOURCES;
  }
  // Set before Receive, since a quick completion clears it in OnFrameReceivedDpc; set afterwards,
  // it could be left pointing to a freed token.
  Interface->RecvRequest = Token;
  EFI_STATUS Status = Interface->Mnp->Receive(Interface->Mnp, &Token->MnpToken);
  if (EFI_ERROR(Status)) {
    Interface->RecvRequest = nullptr;
    (void)gBS->CloseEvent(Token->MnpToken.Event);
    FreePool(Token);
  }
  return Status;
}

// Takes back the posted receive, if there is one. The token is freed by its own completion
// procedure, which still runs the callback with an error.
VOID Ip4CancelReceive(IP4_LINK_INTERFACE *Interface) {
  IP4_FRAME_RX_TOKEN *Token = Interface->RecvRequest;
  if (Token == nullptr) {
    return;
  }
  // At this level the receive procedure cannot cut in and free the token before it is cancelled.
  EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  Interface->RecvRequest = nullptr;
  // The interface may be gone by the time the cancelled token's procedure runs.
  Token->Interface = nullptr;
  (void)Interface->Mnp->Cancel(Interface->Mnp, &Token->MnpToken);
  gBS->RestoreTPL(OldTpl);
  (void)DpcDispatchCalls();
}

// Without Force, reconfigures only if the promiscuous setting has to change: it is on when at
// least one child accepts promiscuous frames. The PromiscRecv flags are refreshed even if nothing
// else changes. Force applies the stored configuration as it is.
[[nodiscard]] EFI_STATUS Ip4ServiceConfigMnp(IP4_NIC_SERVICE *IpSb, BOOLEAN Force) {
  BOOLEAN Reconfig = Force;
  BOOLEAN PromiscReceive = FALSE;
  if (!Force) {
    LIST_LINK *Head = &IpSb->Interfaces;
    for (LIST_LINK *Entry = Head->ForwardLink; Entry != Head; Entry = Entry->ForwardLink) {
      auto *IpIf = CR(Entry, IP4_LINK_INTERFACE, Link, IP4_INTERFACE_SIGNATURE);
      IpIf->PromiscRecv = FALSE;
      LIST_LINK *Children = &IpIf->IpInstances;
      for (LIST_LINK *Child = Children->ForwardLink; Child != Children;
           Child = Child->ForwardLink) {
        auto *IpInstance = CR(Child, IP4_CHILD, AddrLink, IP4_PROTOCOL_SIGNATURE);
        if (IpInstance->ConfigData.AcceptPromiscuous) {
          IpIf->PromiscRecv = TRUE;
          PromiscReceive = TRUE;
        }
      }
    }
    if (PromiscReceive == IpSb->MnpConfigData.EnablePromiscuousReceive) {
      return EFI_SUCCESS;
    }
    Reconfig = TRUE;
    IpSb->MnpConfigData.EnablePromiscuousReceive = PromiscReceive;
  }
  if (!Reconfig) {
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = IpSb->Mnp->Configure(IpSb->Mnp, &IpSb->MnpConfigData);
  if (EFI_ERROR(Status) && !Force) {
    // The old and new values differed above, so the negation restores the old one: FALSE stored,
    // TRUE wanted and refused, FALSE again. The next call sees the difference and retries.
    IpSb->MnpConfigData.EnablePromiscuousReceive = !PromiscReceive;
  }
  return Status;
}

// The first match in list order wins; masks are not compared for length, so order decides between
// overlapping subnets.
IP4_LINK_INTERFACE *Ip4FindNet(IP4_NIC_SERVICE *IpSb, IP4_ADDR Dst) {
  LIST_LINK *Head = &IpSb->Interfaces;
  for (LIST_LINK *Entry = Head->ForwardLink; Entry != Head; Entry = Entry->ForwardLink) {
    auto *IpIf = CR(Entry, IP4_LINK_INTERFACE, Link, IP4_INTERFACE_SIGNATURE);
    if (IpIf->Configured && IP4_NET_EQUAL(IpIf->Ip, Dst, IpIf->SubnetMask)) {
      return IpIf;
    }
  }
  return nullptr;
}

// Address 0 finds an interface that was set to 0, since that also counts as configured.
IP4_LINK_INTERFACE *Ip4FindInterface(IP4_NIC_SERVICE *IpSb, IP4_ADDR Ip) {
  LIST_LINK *Head = &IpSb->Interfaces;
  for (LIST_LINK *Entry = Head->ForwardLink; Entry != Head; Entry = Entry->ForwardLink) {
    auto *IpIf = CR(Entry, IP4_LINK_INTERFACE, Link, IP4_INTERFACE_SIGNATURE);
    if (IpIf->Configured && IpIf->Ip == Ip) {
      return IpIf;
    }
  }
  return nullptr;
}

// The station address is tested first: under an all-ones mask it equals both broadcast addresses
// and must still count as the local host. 0 means none of the three.
INTN Ip4GetNetCast(IP4_ADDR IpAddr, const IP4_LINK_INTERFACE *IpIf) {
  if (IpAddr == IpIf->Ip) {
    return IP4_LOCAL_HOST;
  }
  if (IpAddr == IpIf->SubnetBroadcast) {
    return IP4_SUBNET_BROADCAST;
  }
  if (IpAddr == IpIf->NetBroadcast) {
    return IP4_NET_BROADCAST;
  }
  return 0;
}

// Takes the group in host order and hands it over in network order; FALSE selects the IPv4
// mapping.
[[nodiscard]] EFI_STATUS Ip4GetMulticastMac(EFI_MANAGED_NETWORK_PROTOCOL *Mnp, IP4_ADDR Multicast,
                                            EFI_MAC_ADDRESS *Mac) {
  EFI_IP_ADDRESS EfiIp = {};
  IP4_ADDR Group = HTONL(Multicast);
  CopyMem(&EfiIp.v4, &Group, sizeof(Group));
  return Mnp->McastIpToMac(Mnp, FALSE, &EfiIp, Mac);
}
