// ifconfig: the IPv4 configuration of the network interfaces, listed, renewed through DHCP, or
// set (policy, static address, mask and gateway, DNS servers) through their configuration 2
// protocols.
#include "Protocol/Ip4.h"
#include "Protocol/Ip4Config2.h"
#include "shell/UefiShellNetwork1CommandsLib/Network1Command.h"
#include "support/base/debug/Debug.h"
#include "support/base/list/List.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/IpAddressText.h"
#include "support/base/string/String.h"
#include "support/net/NetMedia.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"
#include "support/uefi/UnicodeCollationLookup.h"

namespace {

// Shows or changes IPv4 settings by way of each interface's EFI_IP4_CONFIG2_PROTOCOL. CmdIfconfig
// accepts exactly one of -l, -r and -s, builds a request, has CollectInterfaces fill its list, and
// then dispatches to ListInterfaces, RenewInterfaces or SetInterface. For -s the option's text is
// cut into a chain of words: the first names the interface and the rest are keywords with their
// arguments, consumed from left to right. Two module-wide bit sets remember which keywords were
// accepted during that pass. Cleanup runs in one place at the end, for success and failure alike.
enum IFCONFIG_MODE : UINT32 { IfConfigOpList = 1, IfConfigOpSet = 2, IfConfigOpClear = 3 };

// A node owns itself but not Text, which points into the buffer that was split. That buffer must
// outlive the chain.
struct WORD_NODE {
  WORD_NODE *Next;
  CHAR16 *Text;
};

// InterfaceName has two owners. For -l and -r it is a separate allocation, or NULL for no filter;
// for -s it points into the split text and must not be freed by itself.
struct IFCONFIG_REQUEST {
  LIST_LINK InterfaceList;
  IFCONFIG_MODE Mode;
  CHAR16 *InterfaceName;
  WORD_NODE *Words;
};

// Allocated with room for the DNS servers behind it, so Dns has DnsCount usable elements despite
// its declared size of 1. The node owns Info; Handle and Config2 are borrowed from the firmware.
struct IFCONFIG_INTERFACE {
  EFI_HANDLE Handle;
  LIST_LINK Link;
  EFI_IP4_CONFIG2_PROTOCOL *Config2;
  EFI_IP4_CONFIG2_INTERFACE_INFO *Info;
  EFI_IP4_CONFIG2_POLICY Policy;
  UINT32 DnsCount;
  EFI_IPv4_ADDRESS Dns[1];
};

enum SET_KEYWORD_KIND : UINT32 { KeywordStatic, KeywordDhcp, KeywordDns, KeywordEnd };

// Bit identifies the keyword itself, for finding duplicates. ConflictBits is a mark shared by
// keywords that exclude each other, and is compared with the marks of other keywords, not with
// their Bit.
struct SET_KEYWORD {
  const CHAR16 *Name;
  UINT32 Bit;
  UINT32 ConflictBits;
  SET_KEYWORD_KIND Kind;
};

// static and dhcp share the mark 0x1, so whichever comes second is a conflict. dns has a mark of
// its own and can follow either. The null name ends the search.
constexpr SET_KEYWORD mSetCheckList[] = {
    {u"static", 0x1, 0x1, KeywordStatic},
    {u"dhcp", 0x2, 0x1, KeywordDhcp},
    {u"dns", 0x8, 0x4, KeywordDns},
    {nullptr, 0x0, 0x0, KeywordEnd},
};

// CheckSetKeyword's answers.
enum KEYWORD_CHECK : UINT32 { KeywordAccepted, KeywordDuplicate, KeywordConflict, KeywordUnknown };

// Both sets last for one pass over the words. SetInterface clears them first, or keywords from an
// earlier command would still count.
constinit UINT32 mSeenBits = 0;
constinit UINT32 mConflictSet = 0;

// The value of -s is the remaining text in one string, which SplitWords cuts apart again.
constexpr OPTION_TABLE_ENTRY kIfconfigOptions[] = {
    {u"-b", OptionFlag},  {u"-l", OptionValue}, {u"-r", OptionValue},
    {u"-c", OptionValue}, {u"-s", OptionRest},  {nullptr, OptionEnd},
};

constexpr UINT64 kAddressWait = 50000000;  // 5 s in 100-ns units
constexpr UINTN kMaxHwAddressSize = 32;

const SET_KEYWORD *FindKeyword(const SET_KEYWORD *Table, const CHAR16 *Word) {
  for (; Table->Name != nullptr; Table++) {
    if (StrCompare(Table->Name, Word) == 0) {
      return Table;
    }
  }
  return nullptr;
}

KEYWORD_CHECK CheckSetKeyword(const SET_KEYWORD *Table, const CHAR16 *Word) {
  const SET_KEYWORD *Entry = FindKeyword(Table, Word);
  if (Entry == nullptr) {
    return KeywordUnknown;
  }
  // Duplicates are tested before conflicts because an accepted static has already left its own
  // mark 0x1 behind; in the other order, a second static would be called a conflict.
  if ((mSeenBits & Entry->Bit) != 0) {
    return KeywordDuplicate;
  }
  if ((mConflictSet & Entry->ConflictBits) != 0) {
    return KeywordConflict;
  }
  // Only an accepted keyword is recorded. After static both sets hold 0x1; a following dhcp has
  // the unseen bit 0x2 but the mark 0x1, so it is a conflict and changes neither set.
  mSeenBits |= Entry->Bit;
  mConflictSet |= Entry->ConflictBits;
  return KeywordAccepted;
}

// Context is the Flag of the SET_EVENTS on SetInterface's stack, so the event has to be closed
// before that function returns. The write is volatile because SetStatic polls the flag in a loop.
VOID EFIAPI OnAddressNotify(EFI_EVENT Event, VOID *Context) {
  *static_cast<volatile BOOLEAN *>(Context) = TRUE;
}

VOID FreeWords(WORD_NODE *Words) {
  while (Words != nullptr) {
    // Next is read before the node that holds it is freed.
    WORD_NODE *Next = Words->Next;
    FreePool(Words);
    Words = Next;
  }
}

// Cuts Copy at every space into a chain of words pointing into it; NULL without memory.
WORD_NODE *SplitWords(CHAR16 *Copy, BOOLEAN *OutOfMemory) {
  WORD_NODE *First = nullptr;
  // Tail addresses the pointer that the next node goes into, first First and then the last node's
  // Next, so appending needs no special case for an empty chain.
  WORD_NODE **Tail = &First;
  *OutOfMemory = FALSE;
  CHAR16 *Start = Copy;
  // Runs at least once for a non-null Copy, so an empty string yields one empty word. Neighbouring
  // spaces give empty words too: "a", two spaces and "b" become "a", "" and "b".
  while (Start != nullptr) {
    CHAR16 *Space = Start;
    while (*Space != u'\0' && *Space != u' ') {
      Space++;
    }
    CHAR16 *Rest = nullptr;
    if (*Space == u' ') {
      *Space = u'\0';
      Rest = Space + 1;
    }
    auto *Node = static_cast<WORD_NODE *>(AllocateZeroedPool(sizeof(WORD_NODE)));
    if (Node == nullptr) {
      // The partial chain is freed here, while Copy stays with the caller.
      FreeWords(First);
      *OutOfMemory = TRUE;
      return nullptr;
    }
    Node->Text = Start;
    *Tail = Node;
    Tail = &Node->Next;
    Start = Rest;
  }
  return First;
}

// Works on an empty or partly filled list as well, so it can follow a failed CollectInterfaces.
VOID FreeInterfaces(IFCONFIG_REQUEST *Request) {
  while (!IsListEmpty(&Request->InterfaceList)) {
    LIST_LINK *Link = GetFirstNode(&Request->InterfaceList);
    auto *Interface = reinterpret_cast<IFCONFIG_INTERFACE *>(reinterpret_cast<UINT8 *>(Link) -
                                                             offsetof(IFCONFIG_INTERFACE, Link));
    RemoveListNode(Link);
    if (Interface->Info != nullptr) {
      FreePool(Interface->Info);
    }
    FreePool(Interface);
  }
}

// Link is not the first member, so its offset has to be subtracted to reach the start of the
// structure.
IFCONFIG_INTERFACE *InterfaceOf(LIST_LINK *Link) {
  return reinterpret_cast<IFCONFIG_INTERFACE *>(reinterpret_cast<UINT8 *>(Link) -
                                                offsetof(IFCONFIG_INTERFACE, Link));
}

// Every interface with an IPv4 service, or the named one; FALSE when they cannot be read.
BOOLEAN CollectInterfaces(IFCONFIG_REQUEST *Request) {
  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiIp4ServiceBindingProtocolGuid, nullptr,
                                        &HandleCount, &Handles))) {
    return FALSE;
  }
  BOOLEAN Collected = TRUE;
  for (UINTN Index = 0; Index < HandleCount && Collected; Index++) {
    EFI_IP4_CONFIG2_PROTOCOL *Config2 = nullptr;
    UINTN Size = 0;
    // Asking with size 0 and no buffer is how the needed size is learned. EFI_BUFFER_TOO_SMALL is
    // therefore the expected answer, and any other ends the collection.
    if (EFI_ERROR(
            gBS->HandleProtocol(Handles[Index], &gEfiIp4Config2ProtocolGuid, (VOID **)&Config2)) ||
        Config2->GetData(Config2, Ip4Config2DataTypeInterfaceInfo, &Size, nullptr) !=
            EFI_BUFFER_TOO_SMALL) {
      Collected = FALSE;
      break;
    }
    auto *Info = static_cast<EFI_IP4_CONFIG2_INTERFACE_INFO *>(AllocateZeroedPool(Size));
    if (Info == nullptr ||
        EFI_ERROR(Config2->GetData(Config2, Ip4Config2DataTypeInterfaceInfo, &Size, Info))) {
      if (Info != nullptr) {
        FreePool(Info);
      }
      Collected = FALSE;
      break;
    }
    // The name is known only after the information has been read, so a failure on an interface
    // listed earlier ends the search even if another one was named.
    if (Request->InterfaceName != nullptr && StrCompare(Request->InterfaceName, Info->Name) != 0) {
      FreePool(Info);
      continue;
    }
    UINTN DnsSize = 0;
    EFI_STATUS Status = Config2->GetData(Config2, Ip4Config2DataTypeDnsServer, &DnsSize, nullptr);
    // EFI_NOT_FOUND means that no DNS server is configured, which is a normal state and gives a
    // count of 0.
    if (Status != EFI_BUFFER_TOO_SMALL && Status != EFI_NOT_FOUND) {
      FreePool(Info);
      Collected = FALSE;
      break;
    }
    if (Status == EFI_NOT_FOUND) {
      DnsSize = 0;
    }
    // With two servers DnsSize is 8, so 8 bytes are added to the structure and DnsCount becomes 2.
    auto *Interface =
        static_cast<IFCONFIG_INTERFACE *>(AllocateZeroedPool(sizeof(IFCONFIG_INTERFACE) + DnsSize));
    if (Interface == nullptr) {
      FreePool(Info);
      Collected = FALSE;
      break;
    }
    Interface->Handle = Handles[Index];
    Interface->Config2 = Config2;
    Interface->Info = Info;
    Interface->DnsCount = (UINT32)(DnsSize / sizeof(EFI_IPv4_ADDRESS));
    // Linked before the remaining reads, so that if one of them fails FreeInterfaces releases both
    // this node and its Info.
    InsertNodeAtTail(&Request->InterfaceList, &Interface->Link);
    UINTN PolicySize = sizeof(Interface->Policy);
    if ((DnsSize != 0 && EFI_ERROR(Config2->GetData(Config2, Ip4Config2DataTypeDnsServer, &DnsSize,
                                                    Interface->Dns))) ||
        EFI_ERROR(
            Config2->GetData(Config2, Ip4Config2DataTypePolicy, &PolicySize, &Interface->Policy))) {
      Collected = FALSE;
      break;
    }
    // The named interface has been found; the list holds exactly this one.
    if (Request->InterfaceName != nullptr) {
      break;
    }
  }
  FreePool(Handles);
  return Collected;
}

UINT32 HostOrder(const EFI_IPv4_ADDRESS &Address) {
  // The first octet becomes the highest byte: 1, 2, 3, 4 gives 0x01020304. The casts come before
  // the shifts because an octet of 128 or more shifted by 24 would not fit a signed int.
  return ((UINT32)Address.Addr[0] << 24) | ((UINT32)Address.Addr[1] << 16) |
         ((UINT32)Address.Addr[2] << 8) | Address.Addr[3];
}

VOID PrintAddress(EFI_STRING_ID Id, const EFI_IPv4_ADDRESS &Address) {
  Network1Say(Id, Address.Addr[0], Address.Addr[1], Address.Addr[2], Address.Addr[3]);
}

VOID PrintInterface(const IFCONFIG_INTERFACE *Interface) {
  const EFI_IP4_CONFIG2_INTERFACE_INFO *Info = Interface->Info;
  Network1Say(STR_IFCONFIG_INFO_BREAK);
  Network1Say(STR_IFCONFIG_INFO_IF_NAME, Info->Name);
  EFI_STATUS MediaState = EFI_SUCCESS;
  const CHAR16 *Media = u"Media state unknown";
  // If the query itself fails, the text stays "unknown"; only a successful query makes MediaState
  // worth reading.
  if (!EFI_ERROR(NetLibWaitForMedia(Interface->Handle, 0, &MediaState))) {
    Media = MediaState == EFI_SUCCESS ? u"Media present" : u"Media disconnected";
  }
  Network1Say(STR_IFCONFIG_INFO_MEDIA_STATE, Media);
  Network1Say(Interface->Policy == Ip4Config2PolicyDhcp ? STR_IFCONFIG_POLICY_DHCP
                                                        : STR_IFCONFIG_POLICY_STATIC);
  Network1Say(STR_IFCONFIG_INFO_MAC_ADDR_HEAD);
  UINTN Size = Info->HwAddressSize;
  ASSERT(Size <= 32);
  // The limit holds even where ASSERT is compiled out, and keeps the loop inside the 32 bytes of
  // the address field.
  UINTN HwSize = Size <= kMaxHwAddressSize ? Size : kMaxHwAddressSize;
  for (UINTN Index = 0; Index < HwSize; Index++) {
    Network1Say(STR_IFCONFIG_INFO_MAC_ADDR_BODY, Info->HwAddress.Addr[Index]);
    // Colons go between bytes only: a 6-byte address prints five.
    if (Index + 1 < HwSize) {
      Network1Say(STR_IFCONFIG_INFO_COLON);
    }
  }
  Network1Say(STR_IFCONFIG_INFO_NEWLINE);
  Network1Say(STR_IFCONFIG_INFO_IP_ADDR_HEAD);
  PrintAddress(STR_IFCONFIG_INFO_IP_ADDR_BODY, Info->StationAddress);
  Network1Say(STR_IFCONFIG_INFO_SUBNET_MASK_HEAD);
  PrintAddress(STR_IFCONFIG_INFO_IP_ADDR_BODY, Info->SubnetMask);
  EFI_IPv4_ADDRESS Gateway = {};
  for (UINT32 Index = 0; Index < Info->RouteTableSize; Index++) {
    const EFI_IP4_ROUTE_TABLE &Route = Info->RouteTable[Index];
    if (HostOrder(Route.SubnetAddress) == 0 && HostOrder(Route.SubnetMask) == 0) {
      Gateway = Route.GatewayAddress;
    }
  }
  Network1Say(STR_IFCONFIG_INFO_GATEWAY_HEAD);
  PrintAddress(STR_IFCONFIG_INFO_IP_ADDR_BODY, Gateway);
  Network1Say(STR_IFCONFIG_ROUTES_SIZE, Info->RouteTableSize);
  for (UINT32 Index = 0; Index < Info->RouteTableSize; Index++) {
    const EFI_IP4_ROUTE_TABLE &Route = Info->RouteTable[Index];
    Network1Say(STR_IFCONFIG_ROUTES_ENTRY_INDEX, Index);
    const struct {
      const CHAR16 *Caption;
      const EFI_IPv4_ADDRESS &Address;
    } kLines[] = {{u"Subnet ", Route.SubnetAddress},
                  {u"Netmask", Route.SubnetMask},
                  {u"Gateway", Route.GatewayAddress}};
    for (const auto &Line : kLines) {
      Network1Say(STR_IFCONFIG_SHOW_IP_ADDR, Line.Caption, Line.Address.Addr[0],
                  Line.Address.Addr[1], Line.Address.Addr[2], Line.Address.Addr[3]);
    }
  }
  Network1Say(STR_IFCONFIG_INFO_DNS_ADDR_HEAD);
  for (UINT32 Index = 0; Index < Interface->DnsCount; Index++) {
    PrintAddress(STR_IFCONFIG_INFO_DNS_ADDR_BODY, Interface->Dns[Index]);
    Network1Say(STR_IFCONFIG_INFO_NEWLINE);
  }
}

SHELL_STATUS ListInterfaces(IFCONFIG_REQUEST *Request) {
  if (IsListEmpty(&Request->InterfaceList)) {
    Network1Say(STR_IFCONFIG_INVALID_INTERFACE);
  }
  for (LIST_LINK *Link = GetFirstNode(&Request->InterfaceList);
       !IsListHeadNode(&Request->InterfaceList, Link);
       Link = GetNodeAfter(&Request->InterfaceList, Link)) {
    PrintInterface(InterfaceOf(Link));
  }
  Network1Say(STR_IFCONFIG_INFO_BREAK);
  // A name that names no interface is a failure, as it is for -s.
  return Request->InterfaceName != nullptr && IsListEmpty(&Request->InterfaceList)
             ? SHELL_INVALID_PARAMETER
             : SHELL_SUCCESS;
}

[[nodiscard]] EFI_STATUS SetPolicy(IFCONFIG_INTERFACE *Interface, EFI_IP4_CONFIG2_POLICY Policy) {
  return Interface->Config2->SetData(Interface->Config2, Ip4Config2DataTypePolicy, sizeof(Policy),
                                     &Policy);
}

SHELL_STATUS RenewInterfaces(IFCONFIG_REQUEST *Request) {
  if (IsListEmpty(&Request->InterfaceList)) {
    Network1Say(STR_IFCONFIG_INVALID_INTERFACE);
    return Request->InterfaceName != nullptr ? SHELL_INVALID_PARAMETER : SHELL_SUCCESS;
  }
  for (LIST_LINK *Link = GetFirstNode(&Request->InterfaceList);
       !IsListHeadNode(&Request->InterfaceList, Link);
       Link = GetNodeAfter(&Request->InterfaceList, Link)) {
    IFCONFIG_INTERFACE *Interface = InterfaceOf(Link);
    // A named interface goes through the static policy first, so that choosing DHCP is a change
    // even where DHCP was already in force. Without a name, DHCP is simply set on each interface.
    // The first refusal stops the loop, and interfaces already handled keep their new policy.
    if ((Request->InterfaceName != nullptr &&
         EFI_ERROR(SetPolicy(Interface, Ip4Config2PolicyStatic))) ||
        EFI_ERROR(SetPolicy(Interface, Ip4Config2PolicyDhcp))) {
      Network1Say(STR_GEN_ACCESS_DENIED, u"ifconfig");
      return SHELL_ACCESS_DENIED;
    }
  }
  return SHELL_SUCCESS;
}

// The gateway must be a host on the mask's subnet: not 0.0.0.0 or the broadcast address, and
// for a prefix of 1 to 30 bits a host part that is neither all zeros nor all ones.
BOOLEAN GatewayFits(const EFI_IPv4_ADDRESS &MaskAddress, const EFI_IPv4_ADDRESS &GatewayAddress) {
  UINT32 Mask = HostOrder(MaskAddress);
  UINT32 Gateway = HostOrder(GatewayAddress);
  // These two masks leave no host part to judge, so the gateway is accepted before its own value
  // is looked at.
  if (Mask == 0 || Mask == 0xFFFFFFFF) {
    return TRUE;
  }
  if (Gateway == 0 || Gateway == 0xFFFFFFFF) {
    return FALSE;
  }
  UINT32 Host = ~Mask;
  // The host bits must be an unbroken run of ones at the low end. Mask 0xFFFFFF00 gives 0xFF, and
  // 0xFF & 0x100 is 0; mask 0xFF00FF00 gives 0x00FF00FF, which leaves 0x00FF0000 and is not
  // contiguous.
  BOOLEAN Contiguous = (Host & (Host + 1)) == 0;
  UINT32 PrefixLength = (UINT32)__builtin_popcount(Mask);
  if (Contiguous && PrefixLength >= 1 && PrefixLength <= 30) {
    // With mask 0xFFFFFF00 a gateway ending in 1 has host part 1 and passes, while endings of 0
    // and 255 are refused as the network and broadcast addresses.
    UINT32 HostPart = Gateway & Host;
    return HostPart != 0 && HostPart != Host;
  }
  return TRUE;
}

// SetInterface creates and closes the two events; SetStatic waits on them. Address sets Flag
// through its notification function, and Timer bounds the wait.
struct SET_EVENTS {
  EFI_EVENT Timer;
  EFI_EVENT Address;
  volatile BOOLEAN Flag;
};

// static ADDRESS MASK GATEWAY; *Word moves past the three words.
SHELL_STATUS SetStatic(IFCONFIG_INTERFACE *Interface, WORD_NODE **Word, SET_EVENTS *Events) {
  EFI_IPv4_ADDRESS Addresses[3] = {};
  WORD_NODE *Node = *Word;
  // The three words are parsed and the gateway checked before anything is sent, so a bad word
  // leaves the interface unchanged.
  for (EFI_IPv4_ADDRESS &Address : Addresses) {
    Node = Node->Next;
    if (Node == nullptr) {
      Network1Say(STR_IFCONFIG_LACK_COMMAND);
      return SHELL_INVALID_PARAMETER;
    }
    if (EFI_ERROR(StrToIpv4Address(Node->Text, (IPv4_ADDRESS *)&Address))) {
      Network1Say(STR_IFCONFIG_INVALID_IPADDRESS, Node->Text);
      return SHELL_INVALID_PARAMETER;
    }
  }
  if (!GatewayFits(Addresses[1], Addresses[2])) {
    Network1Say(STR_IFCONFIG_INVALID_GATEWAYADDRESS, Node->Text);
    return SHELL_INVALID_PARAMETER;
  }
  *Word = Node;
  // The static policy comes first because the protocol does not accept a manual address while DHCP
  // is in charge.
  if (EFI_ERROR(SetPolicy(Interface, Ip4Config2PolicyStatic))) {
    Network1Say(STR_GEN_ACCESS_DENIED, u"ifconfig");
    return SHELL_ACCESS_DENIED;
  }
  // Cleared before the registration, so a notification arriving during SetData is not lost.
  Events->Flag = FALSE;
  EFI_IP4_CONFIG2_PROTOCOL *Config2 = Interface->Config2;
  EFI_STATUS Status =
      Config2->RegisterDataNotify(Config2, Ip4Config2DataTypeManualAddress, Events->Address);
  BOOLEAN Registered = !EFI_ERROR(Status);
  if (Registered) {
    EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual = {Addresses[0], Addresses[1]};
    Status = Config2->SetData(Config2, Ip4Config2DataTypeManualAddress, sizeof(Manual), &Manual);
    // EFI_NOT_READY means the address was taken for setting but is not confirmed yet. The loop
    // polls until the notification sets Flag or the 5 s timer fires; after a timeout Status is
    // still EFI_NOT_READY and counts as failure.
    if (Status == EFI_NOT_READY &&
        !EFI_ERROR(gBS->SetTimer(Events->Timer, TimerRelative, kAddressWait))) {
      while (EFI_ERROR(gBS->CheckEvent(Events->Timer)) && !Events->Flag) {
      }
      if (Events->Flag) {
        Status = EFI_SUCCESS;
      }
    }
    (VOID) Config2->UnregisterDataNotify(Config2, Ip4Config2DataTypeManualAddress, Events->Address);
  }
  // The gateway is sent only after the address is in place, since the conditions are evaluated
  // from left to right.
  if (!Registered || EFI_ERROR(Status) ||
      EFI_ERROR(Config2->SetData(Config2, Ip4Config2DataTypeGateway, sizeof(EFI_IPv4_ADDRESS),
                                 &Addresses[2]))) {
    Network1Say(STR_IFCONFIG_SET_ADDR_FAILED);
    return SHELL_ACCESS_DENIED;
  }
  return SHELL_SUCCESS;
}

// dns ADDRESS ...: every word left is a server.
SHELL_STATUS SetDns(IFCONFIG_INTERFACE *Interface, WORD_NODE *First) {
  UINTN Count = 0;
  for (WORD_NODE *Node = First; Node != nullptr; Node = Node->Next) {
    Count++;
  }
  // The extra byte keeps the request above zero when no word follows dns. It is not part of the
  // size given to SetData.
  auto *Servers =
      static_cast<EFI_IPv4_ADDRESS *>(AllocateZeroedPool(Count * sizeof(EFI_IPv4_ADDRESS) + 1));
  if (Servers == nullptr) {
    Network1Say(STR_GEN_OUT_MEM, u"ifconfig");
    return SHELL_OUT_OF_RESOURCES;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  UINTN Index = 0;
  for (WORD_NODE *Node = First; Node != nullptr; Node = Node->Next, Index++) {
    if (EFI_ERROR(StrToIpv4Address(Node->Text, (IPv4_ADDRESS *)&Servers[Index]))) {
      Network1Say(STR_IFCONFIG_INVALID_IPADDRESS, Node->Text);
      Result = SHELL_INVALID_PARAMETER;
      break;
    }
  }
  // The list is sent in one call and only if each word parsed, so one bad address leaves the
  // configured servers as they were.
  if (Result == SHELL_SUCCESS &&
      EFI_ERROR(Interface->Config2->SetData(Interface->Config2, Ip4Config2DataTypeDnsServer,
                                            Count * sizeof(EFI_IPv4_ADDRESS), Servers))) {
    Network1Say(STR_GEN_ACCESS_DENIED, u"ifconfig");
    Result = SHELL_ACCESS_DENIED;
  }
  FreePool(Servers);
  return Result;
}

SHELL_STATUS SetInterface(IFCONFIG_REQUEST *Request) {
  if (IsListEmpty(&Request->InterfaceList)) {
    Network1Say(STR_IFCONFIG_INVALID_INTERFACE);
    return SHELL_INVALID_PARAMETER;
  }
  // CollectInterfaces stopped at the interface that was named, so the first node is the one to
  // configure.
  IFCONFIG_INTERFACE *Interface = InterfaceOf(GetFirstNode(&Request->InterfaceList));
  mSeenBits = 0;
  mConflictSet = 0;
  SET_EVENTS Events = {};
  if (EFI_ERROR(gBS->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Events.Timer)) ||
      EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, OnAddressNotify,
                                 (VOID *)&Events.Flag, &Events.Address))) {
    // Events started out zeroed, so a non-null Timer means that the second creation failed and the
    // first event has to be closed here.
    if (Events.Timer != nullptr) {
      (VOID) gBS->CloseEvent(Events.Timer);
    }
    Network1Say(STR_GEN_ACCESS_DENIED, u"ifconfig");
    return SHELL_ACCESS_DENIED;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  for (WORD_NODE *Word = Request->Words; Word != nullptr && Result == SHELL_SUCCESS;
       Word = Word->Next) {
    switch (CheckSetKeyword(mSetCheckList, Word->Text)) {
      case KeywordDuplicate:
        Network1Say(STR_IFCONFIG_DUPLICATE_COMMAND, Word->Text);
        // This continue belongs to the for loop: the word is reported and skipped, and Result is
        // left as it was.
        continue;
      case KeywordConflict:
        Network1Say(STR_IFCONFIG_CONFLICT_COMMAND, Word->Text);
        continue;
      case KeywordUnknown:
        // Compared without regard to case; the function takes the addresses of the two string
        // pointers.
        if (const CHAR16 *Permanent = u"PERMANENT";
            CompareStringsNoCase(&Word->Text, &Permanent) == 0) {
          // A form that is not carried out does not end in success.
          Network1Say(STR_IFCONFIG_UNSUPPORTED_OPTION, u"PERMANENT");
          Result = SHELL_UNSUPPORTED;
          break;
        }
        Network1Say(STR_IFCONFIG_UNKNOWN_COMMAND, Word->Text);
        continue;
      case KeywordAccepted:
        break;
    }
    // The break under PERMANENT left only the switch, so the loop has to be ended here.
    if (Result != SHELL_SUCCESS) {
      break;
    }
    // The lookup cannot return null, because an accepted word was found in this same table.
    switch (FindKeyword(mSetCheckList, Word->Text)->Kind) {
      case KeywordDhcp:
        if (EFI_ERROR(SetPolicy(Interface, Ip4Config2PolicyDhcp))) {
          Network1Say(STR_GEN_ACCESS_DENIED, u"ifconfig");
          Result = SHELL_ACCESS_DENIED;
        }
        break;
      case KeywordStatic:
        // SetStatic moves Word to the gateway, so the loop's own step continues with the word
        // after it.
        Result = SetStatic(Interface, &Word, &Events);
        break;
      case KeywordDns:
        Result = SetDns(Interface, Word->Next);
        Word = nullptr;  // every word left was a server
        break;
      case KeywordEnd:
        break;
    }
    // Leaves before the loop's step, which would read Next through the null pointer.
    if (Word == nullptr) {
      break;
    }
  }
  (VOID) gBS->CloseEvent(Events.Timer);
  (VOID) gBS->CloseEvent(Events.Address);
  return Result;
}

}  // namespace

SHELL_STATUS EFIAPI CmdIfconfig(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  PARSED_OPTION_LIST *Package = nullptr;
  SHELL_STATUS Result = Network1Start(u"ifconfig", kIfconfigOptions, &Package);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  BOOLEAN List = ShellOptionIsPresent(Package, u"-l");
  BOOLEAN Renew = ShellOptionIsPresent(Package, u"-r");
  BOOLEAN Set = ShellOptionIsPresent(Package, u"-s");
  if (ShellOptionIsPresent(Package, u"-c")) {
    Network1Say(STR_IFCONFIG_UNSUPPORTED_OPTION, u"-c");
    ShellOptionListFree(Package);
    return SHELL_INVALID_PARAMETER;
  }
  // Each flag adds 1, so -l with -s gives 2 and is a conflict, while 0 means that no mode was
  // named.
  UINTN Modes = (UINTN)List + (UINTN)Renew + (UINTN)Set;
  if (Modes != 1) {
    if (Modes == 0) {
      Network1Say(STR_IFCONFIG_LACK_OPTION);
    } else {
      Network1Say(STR_GEN_PARAM_CON, u"ifconfig");
    }
    ShellOptionListFree(Package);
    return SHELL_INVALID_PARAMETER;
  }
  auto *Request = static_cast<IFCONFIG_REQUEST *>(AllocateZeroedPool(sizeof(IFCONFIG_REQUEST)));
  if (Request == nullptr) {
    ShellOptionListFree(Package);
    return SHELL_OUT_OF_RESOURCES;
  }
  // Done before anything can fail, because FreeInterfaces walks this list on each path that
  // reaches the cleanup.
  InitListHead(&Request->InterfaceList);
  CHAR16 *SetText = nullptr;
  WORD_NODE *AllWords = nullptr;
  if (List || Renew) {
    Request->Mode = List ? IfConfigOpList : IfConfigOpClear;
    const CHAR16 *Name = ShellOptionValue(Package, List ? u"-l" : u"-r");
    // Without a value InterfaceName stays NULL, which selects the interfaces without filtering by
    // name.
    if (Name != nullptr) {
      Request->InterfaceName = static_cast<CHAR16 *>(AllocateZeroedPool(StrSize(Name)));
      if (Request->InterfaceName == nullptr) {
        Result = SHELL_OUT_OF_RESOURCES;
      } else {
        CopyMem(Request->InterfaceName, Name, StrSize(Name));
      }
    }
  } else {
    Request->Mode = IfConfigOpSet;
    const CHAR16 *Value = ShellOptionValue(Package, u"-s");
    if (Value == nullptr) {
      Network1Say(STR_IFCONFIG_LACK_INTERFACE);
      Result = SHELL_INVALID_PARAMETER;
    } else {
      // SplitWords writes terminators into its input, so it gets a copy and not the parsed
      // option's own text.
      SetText = static_cast<CHAR16 *>(AllocateZeroedPool(StrSize(Value)));
      BOOLEAN OutOfMemory = SetText == nullptr;
      if (!OutOfMemory) {
        CopyMem(SetText, Value, StrSize(Value));
        AllWords = SplitWords(SetText, &OutOfMemory);
      }
      if (OutOfMemory) {
        Network1Say(STR_GEN_OUT_MEM, u"ifconfig");
        Result = SHELL_OUT_OF_RESOURCES;
      } else {
        // A successful split has at least one word, so AllWords is not null here. The name and the
        // keywords stay parts of the same chain, which is freed through AllWords.
        Request->InterfaceName = AllWords->Text;
        Request->Words = AllWords->Next;
        if (Request->Words == nullptr) {
          Network1Say(STR_IFCONFIG_LACK_COMMAND);
          Result = SHELL_INVALID_PARAMETER;
        }
      }
    }
  }
  if (Result == SHELL_SUCCESS && !CollectInterfaces(Request)) {
    Result = SHELL_NOT_FOUND;
  }
  if (Result == SHELL_SUCCESS) {
    switch (Request->Mode) {
      case IfConfigOpList:
        Result = ListInterfaces(Request);
        break;
      case IfConfigOpClear:
        Result = RenewInterfaces(Request);
        break;
      case IfConfigOpSet:
        Result = SetInterface(Request);
        break;
    }
  }
  FreeInterfaces(Request);
  // For -s the name lies inside SetText and goes with it below. Mode is read from Request, so this
  // has to come before Request is freed.
  if (Request->Mode != IfConfigOpSet && Request->InterfaceName != nullptr) {
    FreePool(Request->InterfaceName);
  }
  FreeWords(AllWords);
  if (SetText != nullptr) {
    FreePool(SetText);
  }
  FreePool(Request);
  ShellOptionListFree(Package);
  return Result;
}
