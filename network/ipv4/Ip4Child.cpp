// EFI_IP4_PROTOCOL (UEFI 2.10, 28.3) of a child of the IPv4 service.
#include "network/ipv4/Ip4Child.h"
#include "network/ipv4/Ip4Address.h"

#include "network/ipv4/Ip4Config2.h"
#include "network/ipv4/Ip4If.h"
#include "network/ipv4/Ip4Igmp.h"
#include "network/ipv4/Ip4Input.h"
#include "network/ipv4/Ip4Option.h"
#include "network/ipv4/Ip4Output.h"
#include "network/ipv4/Ip4Route.h"
#include "support/base/memory/Memory.h"
#include "support/net/DeferredCall.h"
#include "support/net/NetSignature.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

constexpr UINT32 kMicrosecondsPerSecond = 1000000;

// ICMP type and code pairs that EfiIp4GetModeData reports. It hands out the address of this array,
// so every child's caller reads the same constant data.
constexpr EFI_IP4_ICMP_TYPE mIp4SupportedIcmp[IP4_ICMP_TYPE_COUNT] = {
    {0, 0}, {3, 0}, {3, 1}, {3, 2},  {3, 3},  {3, 4},  {3, 5},  {3, 6},
    {3, 7}, {3, 8}, {3, 9}, {3, 10}, {3, 11}, {3, 12}, {4, 0},  {5, 0},
    {5, 1}, {5, 2}, {5, 3}, {8, 0},  {11, 0}, {11, 1}, {12, 0},
};

// Groups, Routes, Transmit and Cancel need a configured child whose address is in place.
[[nodiscard]] EFI_STATUS UsableStatus(const IP4_CHILD *IpInstance) {
  // The state test has to come first: Interface is set only once ConfigProtocol has succeeded, and
  // the next test dereferences it.
  if (IpInstance->State != Ip4ChildConfigured) {
    return EFI_NOT_STARTED;
  }
  if (IpInstance->ConfigData.UseDefaultAddress && !IpInstance->Interface->Configured) {
    return EFI_NO_MAPPING;
  }
  return EFI_SUCCESS;
}

// ---- Configure ----

[[nodiscard]] EFI_STATUS ConfigProtocol(IP4_CHILD *IpInstance, const EFI_IP4_CONFIG_DATA *Config) {
  // Builds up everything in locals except the route table, and touches the child's remaining
  // fields only after the last step that can fail. Every error therefore only has to give back the
  // interface and the route tables, and the child stays unconfigured.
  IP4_NIC_SERVICE *IpSb = IpInstance->Service;
  IpInstance->RouteTable = Ip4CreateRouteTable();
  if (IpInstance->RouteTable == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  IP4_LINK_INTERFACE *IpIf = nullptr;
  if (!Config->UseDefaultAddress) {
    IP4_ADDR Ip = Ip4HostOrder(&Config->StationAddress);
    IP4_ADDR Netmask = Ip4HostOrder(&Config->SubnetMask);
    LIST_LINK *Head = &IpSb->Interfaces;
    for (LIST_LINK *Entry = Head->ForwardLink; Entry != Head; Entry = Entry->ForwardLink) {
      auto *Candidate = CR(Entry, IP4_LINK_INTERFACE, Link, IP4_INTERFACE_SIGNATURE);
      if (Candidate->Configured && Candidate->Ip == Ip && Candidate->SubnetMask == Netmask) {
        IpIf = Candidate;
        break;
      }
    }
    if (IpIf != nullptr) {
      IpIf->RefCnt++;
    } else {
      IpIf = Ip4CreateInterface(IpSb->Mnp, IpSb->Controller, IpSb->Image);
      if (IpIf == nullptr) {
        Status = EFI_OUT_OF_RESOURCES;
      } else if (EFI_ERROR(Ip4SetAddress(IpIf, Ip, Netmask))) {
        (void)Ip4FreeInterface(IpIf, nullptr);
        IpIf = nullptr;
        Status = EFI_DEVICE_ERROR;
      } else {
        // The new interface joins the service's list only after its address is set, so the search
        // above cannot find one whose setup failed.
        InsertNodeAtTail(&IpSb->Interfaces, &IpIf->Link);
      }
    }
    if (IpIf != nullptr) {
      (void)Ip4AddRoute(IpInstance->RouteTable, Ip & Netmask, Netmask, 0);
    }
  } else {
    // A child that wants the default address while the service is unstarted switches the policy to
    // DHCP, so that something will supply that address. If SetData fails, neither the default
    // interface nor the default route table has been referenced yet.
    if (IpSb->State == Ip4ServiceUnstarted &&
        IpSb->Ip4Config2Instance.Policy != Ip4Config2PolicyDhcp) {
      EFI_IP4_CONFIG2_POLICY Policy = Ip4Config2PolicyDhcp;
      EFI_IP4_CONFIG2_PROTOCOL *Config2 = &IpSb->Ip4Config2Instance.Ip4Config2;
      Status = Config2->SetData(Config2, Ip4Config2DataTypePolicy, sizeof(Policy), &Policy);
    }
    // The child takes one reference on the default interface and one on the default route table,
    // which it chains behind its own table. Ip4CleanProtocol gives both back.
    if (!EFI_ERROR(Status)) {
      IpIf = IpSb->DefaultInterface;
      IpIf->RefCnt++;
      IpSb->DefaultRouteTable->RefCnt++;
      IpInstance->RouteTable->Next = IpSb->DefaultRouteTable;
    }
  }
  // Opening ARP for the child's handle records the child as a user of the ARP instance;
  // Ip4CleanProtocol closes it with the same handles. A successful Status here means IpIf is set.
  if (!EFI_ERROR(Status) && IpIf->Arp != nullptr) {
    EFI_ARP_PROTOCOL *Arp = nullptr;
    Status = gBS->OpenProtocol(IpIf->ArpHandle, &gEfiArpProtocolGuid, (VOID **)&Arp, IpSb->Image,
                               IpInstance->Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    if (EFI_ERROR(Status)) {
      (void)Ip4FreeInterface(IpIf, IpInstance);
    }
  }
  if (EFI_ERROR(Status)) {
    // Next is set only when the reference on the default table was taken. It is released first
    // because the pointer to it lives in the child's own table.
    if (IpInstance->RouteTable->Next != nullptr) {
      Ip4FreeRouteTable(IpInstance->RouteTable->Next);
    }
    Ip4FreeRouteTable(IpInstance->RouteTable);
    IpInstance->RouteTable = nullptr;
    return Status;
  }
  IpInstance->Interface = IpIf;
  InsertNodeAtTail(&IpIf->IpInstances, &IpInstance->AddrLink);
  CopyMem(&IpInstance->ConfigData, Config, sizeof(*Config));
  IpInstance->State = Ip4ChildConfigured;
  // EFI_NO_MAPPING here is not a rollback: the child is already configured and linked to the
  // interface, and only the default address is still to come. Until then UsableStatus keeps
  // returning the same status.
  if (Config->UseDefaultAddress && !IpIf->Configured) {
    return EFI_NO_MAPPING;
  }
  return EFI_SUCCESS;
}

// ---- Tokens ----

struct CancelContext {
  // Null selects every token of the child.
  EFI_IP4_COMPLETION_TOKEN *Token;
  IP4_CHILD *IpInstance;
};

// Runs for each queued transmit. The wrap is not freed here; that happens in FreeTxToken when the
// packet is finally released. With one token wanted, EFI_ABORTED stops the walk and tells
// CancelTokens that it was found.
[[nodiscard]] EFI_STATUS EFIAPI CancelTxToken(NET_ITEM_MAP *, NET_ITEM_MAP_ITEM *Item, VOID *Arg) {
  auto *Context = (CancelContext *)Arg;
  if (Context->Token != nullptr && Item->Key != Context->Token) {
    return EFI_SUCCESS;
  }
  auto *Wrap = (IP4_TX_WRAP *)Item->Value;
  Ip4CancelPacket(Context->IpInstance->Interface, Wrap->Packet, EFI_ABORTED);
  return Context->Token != nullptr ? EFI_ABORTED : EFI_SUCCESS;
}

// Receive tokens have no packet behind them, so the token is completed right here. It leaves the
// map before its event is signaled, which lets the event's handler queue the same token again
// without meeting EFI_ACCESS_DENIED.
[[nodiscard]] EFI_STATUS EFIAPI CancelRxToken(NET_ITEM_MAP *Map, NET_ITEM_MAP_ITEM *Item,
                                              VOID *Arg) {
  auto *Context = (CancelContext *)Arg;
  if (Context->Token != nullptr && Item->Key != Context->Token) {
    return EFI_SUCCESS;
  }
  // The key is read first because the item must not be used once it is deleted.
  auto *Token = (EFI_IP4_COMPLETION_TOKEN *)Item->Key;
  NetMapDeleteItem(Map, Item);
  Token->Status = EFI_ABORTED;
  Token->Packet.RxData = nullptr;
  (void)gBS->SignalEvent(Token->Event);
  return Context->Token != nullptr ? EFI_ABORTED : EFI_SUCCESS;
}

// Cancels one token, or all of them when Token is null. The transmit map is searched first, then
// the receive map. EFI_ABORTED from a walk means the wanted token was found and becomes
// EFI_SUCCESS; a token in neither map gives EFI_NOT_FOUND.
[[nodiscard]] EFI_STATUS CancelTokens(IP4_CHILD *IpInstance, EFI_IP4_COMPLETION_TOKEN *Token) {
  CancelContext Context = {Token, IpInstance};
  EFI_STATUS Status = EFI_SUCCESS;
  // CancelTxToken passes the interface on to Ip4CancelPacket, so a child without one skips this
  // walk.
  if (IpInstance->Interface != nullptr) {
    Status = NetMapForEach(&IpInstance->TxTokens, CancelTxToken, &Context);
  }
  if (Token != nullptr && Status == EFI_ABORTED) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = NetMapForEach(&IpInstance->RxTokens, CancelRxToken, &Context);
  (void)DpcDispatchCalls();
  if (Token != nullptr) {
    return Status == EFI_ABORTED ? EFI_SUCCESS : EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // After cancelling everything both maps must be empty. Callers rely on this before they replace
  // the configuration or tear the child down, so leftovers are reported as an error.
  return NetMapHasNoItems(&IpInstance->TxTokens) && NetMapHasNoItems(&IpInstance->RxTokens)
             ? EFI_SUCCESS
             : EFI_DEVICE_ERROR;
}

// A token is refused not only when it is queued itself but also when another queued token uses the
// same event, since one signal could not tell which of the two completed. The cast of Entry
// requires the link to be the first member of NET_ITEM_MAP_ITEM.
BOOLEAN TokenOrEventQueued(NET_ITEM_MAP *Map, const EFI_IP4_COMPLETION_TOKEN *Token) {
  LIST_LINK *Head = &Map->Used;
  for (LIST_LINK *Entry = Head->ForwardLink; Entry != Head; Entry = Entry->ForwardLink) {
    auto *Queued = (EFI_IP4_COMPLETION_TOKEN *)((NET_ITEM_MAP_ITEM *)Entry)->Key;
    if (Queued == Token || Queued->Event == Token->Event) {
      return TRUE;
    }
  }
  return FALSE;
}

// ---- Groups ----

[[nodiscard]] EFI_STATUS LeaveOne(IP4_CHILD *IpInstance, UINT32 Index) {
  // Groups holds addresses in network order while Ip4LeaveGroup takes host order. If leaving
  // fails, the array is unchanged and the child still counts as a member.
  if (EFI_ERROR(Ip4LeaveGroup(IpInstance, NTOHL(IpInstance->Groups[Index])))) {
    return EFI_DEVICE_ERROR;
  }
  // Closes the gap so that the first GroupCount entries stay valid: leaving index 1 of {A, B, C}
  // gives {A, C}. The pool block keeps its size until the last group goes.
  for (UINT32 Next = Index + 1; Next < IpInstance->GroupCount; Next++) {
    IpInstance->Groups[Next - 1] = IpInstance->Groups[Next];
  }
  if (--IpInstance->GroupCount == 0) {
    FreePool(IpInstance->Groups);
    IpInstance->Groups = nullptr;
  }
  return EFI_SUCCESS;
}

// Joins one group, leaves one group, or leaves all when JoinFlag is FALSE and Group is null.
// Addresses are compared and stored in network order, the form in which EfiIp4GetModeData hands
// out the array. Joining a group twice returns EFI_ALREADY_STARTED.
[[nodiscard]] EFI_STATUS ChangeGroups(IP4_CHILD *IpInstance, BOOLEAN JoinFlag,
                                      const EFI_IPv4_ADDRESS *Group) {
  IP4_ADDR Address = 0;
  if (Group != nullptr) {
    CopyMem(&Address, Group, sizeof(Address));
  }
  if (JoinFlag) {
    for (UINT32 Index = 0; Index < IpInstance->GroupCount; Index++) {
      if (IpInstance->Groups[Index] == Address) {
        return EFI_ALREADY_STARTED;
      }
    }
    // The larger array is allocated before the join, so running out of memory never leaves a
    // joined group that is missing from the list. The old array is replaced only after the join
    // has succeeded.
    auto *Members = (IP4_ADDR *)AllocatePool((IpInstance->GroupCount + 1) * sizeof(IP4_ADDR));
    if (Members == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    if (IpInstance->GroupCount != 0) {
      CopyMem(Members, IpInstance->Groups, IpInstance->GroupCount * sizeof(IP4_ADDR));
    }
    Members[IpInstance->GroupCount] = Address;
    if (EFI_ERROR(Ip4JoinGroup(IpInstance, NTOHL(Address)))) {
      FreePool(Members);
      return EFI_DEVICE_ERROR;
    }
    if (IpInstance->Groups != nullptr) {
      FreePool(IpInstance->Groups);
    }
    IpInstance->Groups = Members;
    IpInstance->GroupCount++;
    return EFI_SUCCESS;
  }
  BOOLEAN Found = FALSE;
  // Walks from the end because LeaveOne moves later entries down: going upward would skip the
  // entry after each one removed. With no groups the loop does not run, and leaving all still
  // succeeds.
  for (UINT32 Index = IpInstance->GroupCount; Index-- > 0;) {
    if (Group != nullptr && IpInstance->Groups[Index] != Address) {
      continue;
    }
    Found = TRUE;
    EFI_STATUS Status = LeaveOne(IpInstance, Index);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Group != nullptr) {
      break;
    }
  }
  return Group != nullptr && !Found ? EFI_NOT_FOUND : EFI_SUCCESS;
}

// ---- Transmit ----

VOID EFIAPI FreeTxToken(VOID *Context) {
  auto *Wrap = (IP4_TX_WRAP *)Context;
  IP4_CHILD *IpInstance = Wrap->IpInstance;
  NET_ITEM_MAP_ITEM *Item = NetMapLookupKey(&IpInstance->TxTokens, Wrap->Token);
  if (Item != nullptr) {
    NetMapDeleteItem(&IpInstance->TxTokens, Item);
  }
  if (Wrap->Sent) {
    (void)gBS->SignalEvent(Wrap->Token->Event);
    (void)DpcDispatchCalls();
  }
  FreePool(Wrap);
}

// Stores the result before giving up the packet, because the release can run FreeTxToken, which
// signals the event and frees Wrap. Neither may be touched afterwards.
VOID OnPacketSent(IP4_CHILD *IpInstance, NBUF *, EFI_STATUS IoStatus, UINT32, VOID *Context) {
  ASSERT(IpInstance != nullptr);
  auto *Wrap = (IP4_TX_WRAP *)Context;
  Wrap->Token->Status = IoStatus;
  NbufRelease(Wrap->Packet);
}

BOOLEAN IsClassABC(IP4_ADDR Address) { return NetIp4AddressClass(Address) <= IP4_ADDR_CLASSC; }

// Checks the whole token before TransmitLocked changes anything. The pointer, length and fragment
// checks hold for raw and normal data alike; options, overrides and header size matter only when
// the driver builds the header itself.
[[nodiscard]] EFI_STATUS CheckTxToken(IP4_CHILD *IpInstance,
                                      const EFI_IP4_COMPLETION_TOKEN *Token) {
  if (Token == nullptr || Token->Event == nullptr || Token->Packet.TxData == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_IP4_TRANSMIT_DATA *TxData = Token->Packet.TxData;
  if (TxData->TotalDataLength == 0 || TxData->FragmentCount == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (TxData->TotalDataLength > IP4_MAX_PACKET_SIZE) {
    return EFI_BAD_BUFFER_SIZE;
  }
  // The sum is 64 bits wide so that 32-bit fragment lengths cannot wrap around and match
  // TotalDataLength by accident.
  UINT64 Sum = 0;
  for (UINT32 Index = 0; Index < TxData->FragmentCount; Index++) {
    if (TxData->FragmentTable[Index].FragmentBuffer == nullptr ||
        TxData->FragmentTable[Index].FragmentLength == 0) {
      return EFI_INVALID_PARAMETER;
    }
    Sum += TxData->FragmentTable[Index].FragmentLength;
  }
  if (Sum != TxData->TotalDataLength) {
    return EFI_INVALID_PARAMETER;
  }
  if (IpInstance->ConfigData.RawData) {
    return EFI_SUCCESS;
  }
  if (TxData->OptionsLength > IP4_MAX_OPTIONS ||
      (TxData->OptionsLength != 0 && TxData->OptionsBuffer == nullptr) ||
      (TxData->OptionsLength != 0 &&
       !Ip4OptionIsValid((const UINT8 *)TxData->OptionsBuffer, TxData->OptionsLength, FALSE))) {
    return EFI_INVALID_PARAMETER;
  }
  const IP4_LINK_INTERFACE *IpIf = IpInstance->Interface;
  if (const EFI_IP4_OVERRIDE_DATA *Override = TxData->OverrideData) {
    IP4_ADDR Src = Ip4HostOrder(&Override->SourceAddress);
    IP4_ADDR Gateway = Ip4HostOrder(&Override->GatewayAddress);
    if (Src == IP4_ALLONE_ADDRESS || !IsClassABC(Src) ||
        IP4_IS_BROADCAST(Ip4GetNetCast(Src, IpIf))) {
      return EFI_INVALID_PARAMETER;
    }
    // A gateway of 0 means none was given. Any other must be a unicast address on the interface's
    // own subnet, since it has to be reached directly.
    if (Gateway != 0 &&
        (!IsClassABC(Gateway) || !IP4_NET_EQUAL(Gateway, IpIf->Ip, IpIf->SubnetMask) ||
         IP4_IS_BROADCAST(Ip4GetNetCast(Gateway, IpIf)))) {
      return EFI_INVALID_PARAMETER;
    }
  }
  // Options are padded to a multiple of 4: 5 bytes take 8, giving a header of 28. OptionsLength is
  // already bounded above, so the rounding cannot wrap.
  UINT32 HeadLen = ((TxData->OptionsLength + 3) & ~3U) + IP4_MIN_HEADLEN;
  if (HeadLen > IP4_MAX_HEADLEN || HeadLen + TxData->TotalDataLength > IP4_MAX_PACKET_SIZE) {
    return EFI_BAD_BUFFER_SIZE;
  }
  return EFI_SUCCESS;
}

// Validates the token, builds the header, wraps the caller's fragments in a packet, queues the
// token and hands the packet to Ip4Output. It must run at the raised TPL that EfiIp4Transmit
// holds. From the packet's creation on, releasing it is what frees the wrap.
[[nodiscard]] EFI_STATUS TransmitLocked(IP4_CHILD *IpInstance, EFI_IP4_COMPLETION_TOKEN *Token) {
  IP4_NIC_SERVICE *IpSb = IpInstance->Service;
  IP4_LINK_INTERFACE *IpIf = IpInstance->Interface;
  EFI_IP4_CONFIG_DATA *Config = &IpInstance->ConfigData;
  if (Config->UseDefaultAddress && !IpIf->Configured) {
    return EFI_NO_MAPPING;
  }
  EFI_STATUS Status = CheckTxToken(IpInstance, Token);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (TokenOrEventQueued(&IpInstance->TxTokens, Token)) {
    return EFI_ACCESS_DENIED;
  }
  EFI_IP4_TRANSMIT_DATA *TxData = Token->Packet.TxData;
  IP4_HEAD Head = {};
  UINT8 *Options = nullptr;
  UINT32 OptionsLength = 0;
  IP4_ADDR GateWay = 0;
  BOOLEAN DontFragment;
  // Raw sends move the first fragment past the header in the caller's own table, so the original
  // entry is kept for Restore.
  EFI_IP4_FRAGMENT_DATA SavedFirst = TxData->FragmentTable[0];
  BOOLEAN Raw = Config->RawData;
  if (!Raw) {
    Head.Dst = Ip4HostOrder(&TxData->DestinationAddress);
    if (const EFI_IP4_OVERRIDE_DATA *Override = TxData->OverrideData) {
      Head.Src = Ip4HostOrder(&Override->SourceAddress);
      GateWay = Ip4HostOrder(&Override->GatewayAddress);
      Head.Protocol = Override->Protocol;
      Head.Tos = Override->TypeOfService;
      Head.Ttl = Override->TimeToLive;
      DontFragment = Override->DoNotFragment;
    } else {
      Head.Src = IpIf->Ip;
      Head.Protocol = Config->DefaultProtocol;
      Head.Tos = Config->TypeOfService;
      Head.Ttl = Config->TimeToLive;
      DontFragment = Config->DoNotFragment;
    }
    Head.Fragment = DontFragment ? IP4_HEAD_DF_MASK : 0;
    Options = (UINT8 *)TxData->OptionsBuffer;
    OptionsLength = TxData->OptionsLength;
  } else {
    // The first fragment starts with the whole header, options included.
    auto *Bytes = (UINT8 *)SavedFirst.FragmentBuffer;
    // The low four bits of the first byte give the header length in 32-bit words: 0x45 means 5
    // words, 20 bytes. The whole header must lie inside the first fragment.
    UINT32 RawHdrLen = (UINT32)(Bytes[0] & 0x0F) << 2;
    if (RawHdrLen < IP4_MIN_HEADLEN || SavedFirst.FragmentLength < RawHdrLen) {
      return EFI_INVALID_PARAMETER;
    }
    CopyMem(&Head, Bytes, IP4_MIN_HEADLEN);
    Ip4NtohHead(&Head);
    // Raw data must carry the don't-fragment bit. The test works on the host-order copy that
    // Ip4NtohHead has just produced.
    if ((Head.Fragment & IP4_HEAD_DF_MASK) == 0) {
      return EFI_INVALID_PARAMETER;
    }
    DontFragment = TRUE;
    Options = Bytes + IP4_MIN_HEADLEN;
    OptionsLength = RawHdrLen - IP4_MIN_HEADLEN;
    // A header with nothing behind it would leave no fragment to wrap.
    if (SavedFirst.FragmentLength == RawHdrLen && TxData->FragmentCount == 1) {
      return EFI_INVALID_PARAMETER;
    }
    TxData->FragmentTable[0].FragmentBuffer = Bytes + RawHdrLen;
    TxData->FragmentTable[0].FragmentLength -= RawHdrLen;
  }
  // Every exit from here on must call this, or a raw caller would get its fragment table back
  // without the header.
  auto Restore = [&] {
    if (Raw) {
      TxData->FragmentTable[0] = SavedFirst;
    }
  };
  // TotalDataLength of raw data already includes the header. Otherwise the padded options are
  // added: 5 option bytes and 100 data bytes count as 108. A packet that may not be fragmented is
  // refused here when it is too large.
  UINT32 Counted =
      Raw ? TxData->TotalDataLength : ((OptionsLength + 3) & ~3U) + TxData->TotalDataLength;
  if (DontFragment && Counted > IpSb->MaxPacketSize) {
    Restore();
    return EFI_BAD_BUFFER_SIZE;
  }

  auto *Wrap = (IP4_TX_WRAP *)AllocateZeroedPool(sizeof(IP4_TX_WRAP));
  if (Wrap == nullptr) {
    Restore();
    return EFI_OUT_OF_RESOURCES;
  }
  Wrap->IpInstance = IpInstance;
  Wrap->Token = Token;
  Wrap->Sent = FALSE;
  // Microseconds are rounded up to whole seconds: 1500000 gives 2, and 1 gives 1. A timeout of 0
  // gives 0, which AgeTxToken treats as no limit.
  Wrap->Life =
      (INTN)((Config->TransmitTimeout + kMicrosecondsPerSecond - 1) / kMicrosecondsPerSecond);
  // A raw first fragment of header only is left out of the packet.
  UINT32 Skip = TxData->FragmentTable[0].FragmentLength == 0 ? 1 : 0;
  Wrap->Packet =
      NbufWrapFragments((NBUF_FRAGMENT *)TxData->FragmentTable + Skip, TxData->FragmentCount - Skip,
                        IP4_MAX_HEADLEN, 0, FreeTxToken, Wrap);
  // Without a packet FreeTxToken will never run, so the wrap is freed directly. On later failures
  // it must not be, as releasing the packet frees it.
  if (Wrap->Packet == nullptr) {
    FreePool(Wrap);
    Restore();
    return EFI_OUT_OF_RESOURCES;
  }
  Token->Status = EFI_NOT_READY;
  Status = NetMapAppend(&IpInstance->TxTokens, Token, Wrap);
  if (EFI_ERROR(Status)) {
    NbufRelease(Wrap->Packet);
    Restore();
    return Status;
  }
  // Set before the call because the packet may complete inside Ip4Output, and its event has to be
  // signaled then too. On failure it is cleared again, so the release drops the queued token
  // silently.
  Wrap->Sent = TRUE;
  Status = Ip4Output(IpSb, IpInstance, Wrap->Packet, &Head, Options, OptionsLength, GateWay,
                     OnPacketSent, Wrap);
  if (EFI_ERROR(Status)) {
    Wrap->Sent = FALSE;
    NbufRelease(Wrap->Packet);
  }
  Restore();
  return Status;
}

// ---- The members ----

[[nodiscard]] EFI_STATUS EFIAPI EfiIp4GetModeData(EFI_IP4_PROTOCOL *This,
                                                  EFI_IP4_MODE_DATA *Ip4ModeData,
                                                  EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData,
                                                  EFI_SIMPLE_NETWORK_MODE *SnpModeData) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  IP4_CHILD *IpInstance = IP4_INSTANCE_FROM_PROTOCOL(This);
  IP4_NIC_SERVICE *IpSb = IpInstance->Service;
  Ip4ScopedTpl Tpl(TPL_CALLBACK);
  if (Ip4ModeData != nullptr) {
    ZeroMem(Ip4ModeData, sizeof(*Ip4ModeData));
    Ip4ModeData->IsStarted = IpInstance->State == Ip4ChildConfigured;
    CopyMem(&Ip4ModeData->ConfigData, &IpInstance->ConfigData, sizeof(EFI_IP4_CONFIG_DATA));
    Ip4ModeData->IsConfigured = FALSE;
    Ip4ModeData->GroupCount = IpInstance->GroupCount;
    // The group table is the child's own array, not a copy: it lasts only until the next join, or
    // until the last group is left.
    Ip4ModeData->GroupTable = (EFI_IPv4_ADDRESS *)IpInstance->Groups;
    Ip4ModeData->IcmpTypeCount = IP4_ICMP_TYPE_COUNT;
    Ip4ModeData->IcmpTypeList = (EFI_IP4_ICMP_TYPE *)mIp4SupportedIcmp;
    Ip4ModeData->RouteCount = 0;
    Ip4ModeData->RouteTable = nullptr;
    Ip4ModeData->MaxPacketSize = IpSb->MaxPacketSize;
    // Interface and RouteTable exist only on a configured child. The addresses come from the
    // interface because a child using the default address has no valid ones in its ConfigData.
    if (Ip4ModeData->IsStarted) {
      Ip4PutNetworkOrder(IpInstance->Interface->Ip, &Ip4ModeData->ConfigData.StationAddress);
      Ip4PutNetworkOrder(IpInstance->Interface->SubnetMask, &Ip4ModeData->ConfigData.SubnetMask);
      Ip4ModeData->IsConfigured = IpInstance->Interface->Configured;
      // The route list belongs to the child and is rebuilt on each call, so a table returned by an
      // earlier call is gone after this one. The count covers the child's own table and the
      // default table chained behind it.
      if (IpInstance->EfiRouteTable != nullptr) {
        FreePool(IpInstance->EfiRouteTable);
        IpInstance->EfiRouteTable = nullptr;
        IpInstance->EfiRouteCount = 0;
      }
      IP4_ROUTING_TABLE *Table = IpInstance->RouteTable;
      UINT32 Count =
          Ip4RouteCount(Table) + (Table->Next != nullptr ? Ip4RouteCount(Table->Next) : 0);
      if (Count != 0) {
        IpInstance->EfiRouteTable =
            (EFI_IP4_ROUTE_TABLE *)AllocatePool(sizeof(EFI_IP4_ROUTE_TABLE) * Count);
        if (IpInstance->EfiRouteTable == nullptr) {
          return EFI_OUT_OF_RESOURCES;
        }
        IpInstance->EfiRouteCount = Ip4ListRoutes(Table, TRUE, IpInstance->EfiRouteTable);
      }
      Ip4ModeData->RouteTable = IpInstance->EfiRouteTable;
      Ip4ModeData->RouteCount = IpInstance->EfiRouteCount;
    }
  }
  return IpSb->Mnp->GetModeData(IpSb->Mnp, MnpConfigData, SnpModeData);
}

// A null configuration resets the child. On a configured child only settings other than the
// address may change; a new address or mask, or a switch to or from the default address, needs a
// reset first and returns EFI_ALREADY_STARTED.
[[nodiscard]] EFI_STATUS EFIAPI EfiIp4Configure(EFI_IP4_PROTOCOL *This,
                                                EFI_IP4_CONFIG_DATA *IpConfigData) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  IP4_CHILD *IpInstance = IP4_INSTANCE_FROM_PROTOCOL(This);
  IP4_NIC_SERVICE *IpSb = IpInstance->Service;
  Ip4ScopedTpl Tpl(TPL_CALLBACK);
  EFI_STATUS Status;
  if (IpConfigData == nullptr) {
    Status = Ip4CleanProtocol(IpInstance);
    if (IpInstance->State == Ip4ChildConfigured) {
      IpInstance->State = Ip4ChildUnconfigured;
    }
    (void)Ip4ServiceConfigMnp(IpSb, FALSE);
    return Status;
  }
  IP4_ADDR Ip = Ip4HostOrder(&IpConfigData->StationAddress);
  IP4_ADDR Netmask = Ip4HostOrder(&IpConfigData->SubnetMask);
  // With UseDefaultAddress set the station address and mask are ignored, so their values are not
  // checked.
  if (!IpConfigData->UseDefaultAddress && !Ip4StationAddressValid(Ip, Netmask)) {
    return EFI_INVALID_PARAMETER;
  }
  if (IpInstance->State == Ip4ChildConfigured) {
    const EFI_IP4_CONFIG_DATA *Old = &IpInstance->ConfigData;
    if (Old->UseDefaultAddress != IpConfigData->UseDefaultAddress ||
        (!Old->UseDefaultAddress &&
         (Ip4HostOrder(&Old->StationAddress) != Ip || Ip4HostOrder(&Old->SubnetMask) != Netmask))) {
      return EFI_ALREADY_STARTED;
    }
    if (Old->UseDefaultAddress && !IpInstance->Interface->Configured) {
      return EFI_NO_MAPPING;
    }
    // Queued tokens were accepted under the old settings, so they are all aborted before the new
    // ones are copied in. If that fails, the old configuration stays.
    Status = CancelTokens(IpInstance, nullptr);
    if (EFI_ERROR(Status)) {
      Status = EFI_DEVICE_ERROR;
    } else {
      CopyMem(&IpInstance->ConfigData, IpConfigData, sizeof(*IpConfigData));
    }
  } else {
    Status = ConfigProtocol(IpInstance, IpConfigData);
  }
  (void)Ip4ServiceConfigMnp(IpSb, FALSE);
  return Status;
}

[[nodiscard]] EFI_STATUS EFIAPI EfiIp4Groups(EFI_IP4_PROTOCOL *This, BOOLEAN JoinFlag,
                                             EFI_IPv4_ADDRESS *GroupAddress) {
  // A null GroupAddress is accepted only for leaving, where it means every group.
  if (This == nullptr || (JoinFlag && GroupAddress == nullptr) ||
      (GroupAddress != nullptr && !IP4_IS_MULTICAST(Ip4HostOrder(GroupAddress)))) {
    return EFI_INVALID_PARAMETER;
  }
  IP4_CHILD *IpInstance = IP4_INSTANCE_FROM_PROTOCOL(This);
  Ip4ScopedTpl Tpl(TPL_CALLBACK);
  EFI_STATUS Status = UsableStatus(IpInstance);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return ChangeGroups(IpInstance, JoinFlag, GroupAddress);
}

// Adds or deletes a route in the child's own table; the shared default table chained behind it is
// not passed on. Addresses arrive in network order and are converted before any test.
[[nodiscard]] EFI_STATUS EFIAPI EfiIp4Routes(EFI_IP4_PROTOCOL *This, BOOLEAN DeleteRoute,
                                             EFI_IPv4_ADDRESS *SubnetAddress,
                                             EFI_IPv4_ADDRESS *SubnetMask,
                                             EFI_IPv4_ADDRESS *GatewayAddress) {
  if (This == nullptr || SubnetAddress == nullptr || SubnetMask == nullptr ||
      GatewayAddress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  IP4_CHILD *IpInstance = IP4_INSTANCE_FROM_PROTOCOL(This);
  Ip4ScopedTpl Tpl(TPL_CALLBACK);
  EFI_STATUS Status = UsableStatus(IpInstance);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  IP4_ADDR Dest = Ip4HostOrder(SubnetAddress);
  IP4_ADDR Netmask = Ip4HostOrder(SubnetMask);
  IP4_ADDR Nexthop = Ip4HostOrder(GatewayAddress);
  if (NetMaskToPrefixLength(Netmask) >= IP4_MASK_NUM) {
    return EFI_INVALID_PARAMETER;
  }
  const IP4_LINK_INTERFACE *IpIf = IpInstance->Interface;
  // A next hop of 0 marks a directly connected route. Any other must be on the interface's subnet,
  // except with an all-ones mask, where no other address could ever match.
  if (Nexthop != 0 && ((IpIf->SubnetMask != IP4_ALLONE_ADDRESS &&
                        !IP4_NET_EQUAL(Nexthop, IpIf->Ip, IpIf->SubnetMask)) ||
                       IP4_IS_BROADCAST(Ip4GetNetCast(Nexthop, IpIf)))) {
    return EFI_INVALID_PARAMETER;
  }
  return DeleteRoute ? Ip4DelRoute(IpInstance->RouteTable, Dest, Netmask, Nexthop)
                     : Ip4AddRoute(IpInstance->RouteTable, Dest, Netmask, Nexthop);
}

[[nodiscard]] EFI_STATUS EFIAPI EfiIp4Transmit(EFI_IP4_PROTOCOL *This,
                                               EFI_IP4_COMPLETION_TOKEN *Token) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  IP4_CHILD *IpInstance = IP4_INSTANCE_FROM_PROTOCOL(This);
  if (IpInstance->State != Ip4ChildConfigured) {
    return EFI_NOT_STARTED;
  }
  Ip4ScopedTpl Tpl(TPL_CALLBACK);
  return TransmitLocked(IpInstance, Token);
}

// Unlike Transmit, this does not return EFI_NO_MAPPING, so a child can queue receives while its
// default address is still pending.
[[nodiscard]] EFI_STATUS EFIAPI EfiIp4Receive(EFI_IP4_PROTOCOL *This,
                                              EFI_IP4_COMPLETION_TOKEN *Token) {
  if (This == nullptr || Token == nullptr || Token->Event == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  IP4_CHILD *IpInstance = IP4_INSTANCE_FROM_PROTOCOL(This);
  Ip4ScopedTpl Tpl(TPL_CALLBACK);
  if (IpInstance->State != Ip4ChildConfigured) {
    return EFI_NOT_STARTED;
  }
  if (TokenOrEventQueued(&IpInstance->RxTokens, Token)) {
    return EFI_ACCESS_DENIED;
  }
  EFI_STATUS Status = NetMapAppend(&IpInstance->RxTokens, Token, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Delivery is tried at once, since a datagram may already be waiting on Received. DPCs are
  // dispatched afterwards so that completions queued as such run before the call returns.
  Status = Ip4InstanceDeliverPacket(IpInstance);
  (void)DpcDispatchCalls();
  return Status;
}

[[nodiscard]] EFI_STATUS EFIAPI EfiIp4Cancel(EFI_IP4_PROTOCOL *This,
                                             EFI_IP4_COMPLETION_TOKEN *Token) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  IP4_CHILD *IpInstance = IP4_INSTANCE_FROM_PROTOCOL(This);
  Ip4ScopedTpl Tpl(TPL_CALLBACK);
  EFI_STATUS Status = UsableStatus(IpInstance);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return CancelTokens(IpInstance, Token);
}

[[nodiscard]] EFI_STATUS EFIAPI EfiIp4Poll(EFI_IP4_PROTOCOL *This) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  IP4_CHILD *IpInstance = IP4_INSTANCE_FROM_PROTOCOL(This);
  if (IpInstance->State != Ip4ChildConfigured) {
    return EFI_NOT_STARTED;
  }
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp = IpInstance->Service->Mnp;
  return Mnp->Poll(Mnp);
}

// The initializers are positional and must follow the member order of EFI_IP4_PROTOCOL. Each child
// gets its own copy, from whose address IP4_INSTANCE_FROM_PROTOCOL finds the child again.
constexpr EFI_IP4_PROTOCOL mEfiIp4ProtocolTemplate = {
    EfiIp4GetModeData, EfiIp4Configure, EfiIp4Groups, EfiIp4Routes,
    EfiIp4Transmit,    EfiIp4Receive,   EfiIp4Cancel, EfiIp4Poll,
};

// A Life of 2 drops to 1 on the first tick and is cancelled on the second; 0 never expires. Life
// counts seconds, so timeouts hold only if the tick comes once a second.
[[nodiscard]] EFI_STATUS EFIAPI AgeTxToken(NET_ITEM_MAP *, NET_ITEM_MAP_ITEM *Item, VOID *Arg) {
  auto *IpInstance = (IP4_CHILD *)Arg;
  auto *Wrap = (IP4_TX_WRAP *)Item->Value;
  if (Wrap->Life > 0 && --Wrap->Life == 0) {
    Ip4CancelPacket(IpInstance->Interface, Wrap->Packet, EFI_ABORTED);
  }
  return EFI_SUCCESS;
}

}  // namespace

// Zeroing comes first, as it would wipe the list heads, which must point to themselves to count as
// empty.
VOID Ip4InitProtocol(IP4_NIC_SERVICE *IpSb, IP4_CHILD *IpInstance) {
  ZeroMem(IpInstance, sizeof(IP4_CHILD));
  IpInstance->Signature = IP4_PROTOCOL_SIGNATURE;
  IpInstance->Ip4Proto = mEfiIp4ProtocolTemplate;
  IpInstance->State = Ip4ChildUnconfigured;
  IpInstance->InDestroy = FALSE;
  IpInstance->Service = IpSb;
  InitListHead(&IpInstance->Link);
  NetMapInitialize(&IpInstance->RxTokens);
  NetMapInitialize(&IpInstance->TxTokens);
  InitListHead(&IpInstance->Received);
  InitListHead(&IpInstance->Delivered);
  InitListHead(&IpInstance->AddrLink);
  IpInstance->RecycleLock = TplLockInit(TPL_NOTIFY);
}

// Gives back everything the child holds but keeps the child itself. Tokens and groups go first
// because cancelling and leaving still need the interface. If either step fails, the rest is left
// in place. Pointers are cleared as they are freed, so a child that was never configured passes
// through as well.
[[nodiscard]] EFI_STATUS Ip4CleanProtocol(IP4_CHILD *IpInstance) {
  if (EFI_ERROR(CancelTokens(IpInstance, nullptr))) {
    return EFI_DEVICE_ERROR;
  }
  if (EFI_ERROR(ChangeGroups(IpInstance, FALSE, nullptr))) {
    return EFI_DEVICE_ERROR;
  }
  // Datagrams not handed out yet go; those on Delivered wait for their consumer's recycle, which
  // may come after the child is gone, so they let go of it now.
  NbufReleaseList(&IpInstance->Received);
  // The lock keeps a consumer's recycle from changing the list while the wraps are detached. The
  // cast requires Link to be the first member of IP4_RX_WRAP.
  AcquireTplLock(&IpInstance->RecycleLock);
  while (!IsListEmpty(&IpInstance->Delivered)) {
    auto *Wrap = (IP4_RX_WRAP *)IpInstance->Delivered.ForwardLink;
    RemoveListNode(&Wrap->Link);
    InitListHead(&Wrap->Link);
    Wrap->IpInstance = nullptr;
  }
  ReleaseTplLock(&IpInstance->RecycleLock);
  if (IpInstance->Interface != nullptr) {
    IP4_NIC_SERVICE *IpSb = IpInstance->Service;
    IP4_LINK_INTERFACE *IpIf = IpInstance->Interface;
    // The child leaves the interface's list, and ARP is closed, before the reference is dropped,
    // because the interface may not outlive that call.
    RemoveListNode(&IpInstance->AddrLink);
    InitListHead(&IpInstance->AddrLink);
    if (IpIf->Arp != nullptr) {
      (void)gBS->CloseProtocol(IpIf->ArpHandle, &gEfiArpProtocolGuid, IpSb->Image,
                               IpInstance->Handle);
    }
    (void)Ip4FreeInterface(IpIf, IpInstance);
    IpInstance->Interface = nullptr;
  }
  if (IpInstance->RouteTable != nullptr) {
    if (IpInstance->RouteTable->Next != nullptr) {
      Ip4FreeRouteTable(IpInstance->RouteTable->Next);
    }
    Ip4FreeRouteTable(IpInstance->RouteTable);
    IpInstance->RouteTable = nullptr;
  }
  if (IpInstance->EfiRouteTable != nullptr) {
    FreePool(IpInstance->EfiRouteTable);
    IpInstance->EfiRouteTable = nullptr;
    IpInstance->EfiRouteCount = 0;
  }
  if (IpInstance->Groups != nullptr) {
    FreePool(IpInstance->Groups);
    IpInstance->Groups = nullptr;
    IpInstance->GroupCount = 0;
  }
  NetMapRelease(&IpInstance->TxTokens);
  NetMapRelease(&IpInstance->RxTokens);
  return EFI_SUCCESS;
}

// AgeTxToken may cancel a packet through the interface, so a child without one is skipped.
VOID Ip4SentPacketTicking(IP4_CHILD *IpInstance) {
  if (IpInstance->Interface != nullptr) {
    (void)NetMapForEach(&IpInstance->TxTokens, AgeTxToken, IpInstance);
  }
}

VOID Ip4ReceivedPacketTicking(IP4_CHILD *IpInstance) {
  LIST_LINK *Head = &IpInstance->Received;
  // Next is read before the body runs, because an expired packet is unlinked and released together
  // with its list entry.
  for (LIST_LINK *Entry = Head->ForwardLink, *Next = Entry->ForwardLink; Entry != Head;
       Entry = Next, Next = Entry->ForwardLink) {
    NBUF *Packet = CR(Entry, NBUF, List, NBUF_SIGNATURE);
    IP4_CLIP_INFO *Info = IP4_GET_CLIP_INFO(Packet);
    if (Info->Life > 0 && --Info->Life == 0) {
      RemoveListNode(Entry);
      NbufRelease(Packet);
    }
  }
}
