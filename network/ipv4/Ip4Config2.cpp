// EFI_IP4_CONFIG2_PROTOCOL (UEFI 2.10, 28.5): the five data items, their handlers and notify
// events, and what each does to the service's default interface and routes.
#include "network/ipv4/Ip4Config2.h"
#include "network/ipv4/Ip4Address.h"
#include "network/ipv4/Ip4Config2Nv.h"

#include "network/ipv4/Ip4If.h"
#include "network/ipv4/Ip4Input.h"
#include "network/ipv4/Ip4Reassembly.h"
#include "network/ipv4/Ip4Route.h"
#include "support/base/memory/Memory.h"
#include "support/base/print/Print.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

// Holds the IPv4 configuration of each network interface and applies changes to it. A caller
// enters through the protocol members, which check the arguments, raise to TPL_CALLBACK and pick
// the item; on a set, the item's handler changes the default interface or routes, and the member
// then signals the listeners and writes the stored variable. The policy governs the rest: callers
// can set address, gateway and DNS servers only while it is static, and changing it clears all
// three. Ip4Config2InitInstance prepares an instance for the members, and Ip4Config2CleanInstance
// takes it down.
LIST_LINK mIp4Config2InstanceList = {&mIp4Config2InstanceList, &mIp4Config2InstanceList};

namespace {

// Bytes, not characters: 32 bytes hold 16 CHAR16. The longest name, eth65535, needs 9 with its
// terminator, so every 16-bit index fits.
constexpr UINTN kInterfaceNameBytes = 32;

// The event is the map's key, as EfiIp4Config2RegisterDataNotify stores it. A failure to signal
// one event is dropped rather than reported to the walk.
[[nodiscard]] EFI_STATUS EFIAPI SignalOneEvent(NET_ITEM_MAP *, NET_ITEM_MAP_ITEM *Item, VOID *) {
  (void)gBS->SignalEvent((EFI_EVENT)Item->Key);
  return EFI_SUCCESS;
}

VOID SignalItem(IP4_CONFIG2_ITEM *Item) {
  (void)NetMapForEach(&Item->EventMap, SignalOneEvent, nullptr);
}

// An item back to empty.
VOID ClearItem(IP4_CONFIG2_ITEM *Item) {
  // Only for items whose data came from the pool. The interface information and policy items point
  // into the instance record and must not come here, since FreePool would get memory that was
  // never allocated on its own.
  if (Item->Data != nullptr) {
    FreePool(Item->Data);
  }
  Item->Data = nullptr;
  Item->DataSize = 0;
  Item->Status = EFI_NOT_FOUND;
}

// Replaces a variable-size item's data by a copy of Data.
[[nodiscard]] EFI_STATUS StoreCopy(IP4_CONFIG2_ITEM *Item, UINTN DataSize, const VOID *Data) {
  // The copy is made before the old buffer is freed, so a failed allocation leaves the item as it
  // was.
  VOID *Copy = AllocatePoolCopy(DataSize, Data);
  if (Copy == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Item->Data != nullptr) {
    FreePool(Item->Data);
  }
  Item->Data = Copy;
  Item->DataSize = DataSize;
  Item->Status = EFI_SUCCESS;
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS GetIfInfo(IP4_CONFIG2_RECORD *Instance, UINTN *DataSize, VOID *Data) {
  IP4_NIC_SERVICE *IpSb = IP4_SERVICE_FROM_CONFIG2_INSTANCE(Instance);
  // The reply is one block, the fixed structure and right behind it the route entries. With two
  // routes the caller must provide the structure plus two EFI_IP4_ROUTE_TABLE entries; a smaller
  // buffer gets the needed length back.
  UINT32 Routes = Ip4RouteCount(IpSb->DefaultRouteTable);
  UINTN Length = sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO) + sizeof(EFI_IP4_ROUTE_TABLE) * Routes;
  if (*DataSize < Length) {
    *DataSize = Length;
    return EFI_BUFFER_TOO_SMALL;
  }
  auto *IfInfo = (EFI_IP4_CONFIG2_INTERFACE_INFO *)Data;
  // The record supplies the name and hardware address; station address and mask are read live from
  // the default interface and laid over the copy in network order.
  CopyMem(IfInfo, &Instance->InterfaceInfo, sizeof(*IfInfo));
  IP4_ADDR Address = HTONL(IpSb->DefaultInterface->Ip);
  CopyMem(&IfInfo->StationAddress, &Address, sizeof(Address));
  Address = HTONL(IpSb->DefaultInterface->SubnetMask);
  CopyMem(&IfInfo->SubnetMask, &Address, sizeof(Address));
  IfInfo->RouteTableSize = Routes;
  // RouteTable points into the caller's own buffer, so it lives and goes with that buffer.
  IfInfo->RouteTable = (EFI_IP4_ROUTE_TABLE *)(IfInfo + 1);
  (void)Ip4ListRoutes(IpSb->DefaultRouteTable, FALSE, IfInfo->RouteTable);
  return EFI_SUCCESS;
}

// Switches between static and DHCP: the items of the old policy are cleared, the default interface
// and routing table are replaced by blank ones, and for DHCP the client is started. A policy
// already in force gives EFI_ABORTED, which EfiIp4Config2SetData turns into success without
// writing the variable.
[[nodiscard]] EFI_STATUS SetPolicy(IP4_CONFIG2_RECORD *Instance, UINTN DataSize, VOID *Data) {
  if (DataSize != sizeof(EFI_IP4_CONFIG2_POLICY)) {
    return EFI_BAD_BUFFER_SIZE;
  }
  UINT32 NewPolicy;
  CopyMem(&NewPolicy, Data, sizeof(NewPolicy));
  if (NewPolicy >= Ip4Config2PolicyMax) {
    return EFI_INVALID_PARAMETER;
  }
  IP4_NIC_SERVICE *IpSb = IP4_SERVICE_FROM_CONFIG2_INSTANCE(Instance);
  if (NewPolicy == Instance->Policy) {
    // Setting DHCP again while no lease has been applied is let through as a retry: nothing is
    // cleared, but the interface is rebuilt and the client started once more.
    if (NewPolicy != Ip4Config2PolicyDhcp || Instance->LeaseApplied) {
      return EFI_ABORTED;
    }
  } else {
    constexpr EFI_IP4_CONFIG2_DATA_TYPE kCleared[] = {
        Ip4Config2DataTypeManualAddress, Ip4Config2DataTypeGateway, Ip4Config2DataTypeDnsServer};
    for (EFI_IP4_CONFIG2_DATA_TYPE Type : kCleared) {
      ClearItem(&Instance->DataItem[Type]);
      SignalItem(&Instance->DataItem[Type]);
    }
    if (NewPolicy == Ip4Config2PolicyDhcp) {
      // Marks the DNS item volatile while DHCP is in force; SetDnsServer drops the mark once the
      // policy is static.
      Instance->DataItem[Ip4Config2DataTypeDnsServer].Attribute |= DATA_ATTRIB_VOLATILE;
    } else {
      Ip4Config2DestroyDhcp4(Instance);
    }
  }
  EFI_STATUS Status = Ip4RebuildDefaultInterface(IpSb);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Instance->Policy = (EFI_IP4_CONFIG2_POLICY)NewPolicy;
  if (NewPolicy == Ip4Config2PolicyDhcp) {
    (void)Ip4StartAutoConfig(Instance);
  }
  return EFI_SUCCESS;
}

// Applies the first address of the list to the default interface, while the item keeps the whole
// list as given. Empty input clears the item and leaves a fresh interface without an address.
[[nodiscard]] EFI_STATUS SetManualAddress(IP4_CONFIG2_RECORD *Instance, UINTN DataSize,
                                          VOID *Data) {
  IP4_CONFIG2_ITEM *Item = &Instance->DataItem[Ip4Config2DataTypeManualAddress];
  ASSERT(Item->Status != EFI_NOT_READY);
  if (DataSize != 0 && DataSize % sizeof(EFI_IP4_CONFIG2_MANUAL_ADDRESS) != 0) {
    return EFI_BAD_BUFFER_SIZE;
  }
  if (Instance->Policy != Ip4Config2PolicyStatic) {
    return EFI_WRITE_PROTECTED;
  }
  IP4_NIC_SERVICE *IpSb = IP4_SERVICE_FROM_CONFIG2_INSTANCE(Instance);
  if (Data == nullptr || DataSize == 0) {
    ClearItem(Item);
    return Ip4RebuildDefaultInterface(IpSb);
  }
  auto *NewAddress = (const EFI_IP4_CONFIG2_MANUAL_ADDRESS *)Data;
  IP4_ADDR StationAddress = Ip4HostOrder(&NewAddress->Address);
  IP4_ADDR SubnetMask = Ip4HostOrder(&NewAddress->SubnetMask);
  if (!Ip4StationAddressValid(StationAddress, SubnetMask)) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = StoreCopy(Item, DataSize, Data);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // While the address is being applied the item reads as not ready: EfiIp4Config2SetData answers
  // EFI_ACCESS_DENIED and EfiIp4Config2GetData answers EFI_NOT_READY to calls made meanwhile.
  Item->Status = EFI_NOT_READY;
  // Makes Ip4Config2SetDefaultAddr build a new interface and routing table instead of readdressing
  // the one in use.
  IpSb->Reconfig = TRUE;
  Status = Ip4Config2SetDefaultAddr(IpSb, StationAddress, SubnetMask);
  if (EFI_ERROR(Status)) {
    ClearItem(Item);
    return Status;
  }
  Item->Status = EFI_SUCCESS;
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS SetGateway(IP4_CONFIG2_RECORD *Instance, UINTN DataSize, VOID *Data) {
  if (DataSize != 0 && DataSize % sizeof(EFI_IPv4_ADDRESS) != 0) {
    return EFI_BAD_BUFFER_SIZE;
  }
  if (Instance->Policy != Ip4Config2PolicyStatic) {
    return EFI_WRITE_PROTECTED;
  }
  IP4_NIC_SERVICE *IpSb = IP4_SERVICE_FROM_CONFIG2_INSTANCE(Instance);
  IP4_CONFIG2_ITEM *Item = &Instance->DataItem[Ip4Config2DataTypeGateway];
  UINTN NewCount = Data == nullptr ? 0 : DataSize / sizeof(EFI_IPv4_ADDRESS);
  auto *NewGateway = (const UINT8 *)Data;

  // The new list is checked and copied before the old routes go, so a refused list leaves the
  // routes and the item as they were.
  IP4_ADDR SubnetMask = IpSb->DefaultInterface->SubnetMask;
  for (UINTN Index = 0; Index < NewCount; Index++) {
    IP4_ADDR Gateway = Ip4HostOrder(NewGateway + Index * 4);
    if (SubnetMask != 0 && !NetIp4IsUnicastAddress(Gateway, SubnetMask)) {
      return EFI_INVALID_PARAMETER;
    }
    for (UINTN Other = Index + 1; Other < NewCount; Other++) {
      if (Gateway == Ip4HostOrder(NewGateway + Other * 4)) {
        return EFI_INVALID_PARAMETER;
      }
    }
  }
  VOID *Copy = nullptr;
  if (NewCount != 0) {
    Copy = AllocatePoolCopy(DataSize, Data);
    if (Copy == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  // A gateway is held as a default route, destination 0 with mask 0, so the old list names the
  // routes to remove. This has to run before ClearItem drops that list; an empty item has size 0
  // and removes none.
  for (UINTN Index = 0; Index < Item->DataSize / sizeof(EFI_IPv4_ADDRESS); Index++) {
    (void)Ip4DelRoute(IpSb->DefaultRouteTable, 0, 0, Ip4HostOrder((UINT8 *)Item->Data + Index * 4));
  }
  ClearItem(Item);
  if (NewCount == 0) {
    return EFI_SUCCESS;
  }
  for (UINTN Index = 0; Index < NewCount; Index++) {
    (void)Ip4AddRoute(IpSb->DefaultRouteTable, 0, 0, Ip4HostOrder(NewGateway + Index * 4));
  }
  Item->Data = Copy;
  Item->DataSize = DataSize;
  Item->Status = EFI_SUCCESS;
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS SetDnsServer(IP4_CONFIG2_RECORD *Instance, UINTN DataSize, VOID *Data) {
  if (Instance->Policy != Ip4Config2PolicyStatic) {
    return EFI_WRITE_PROTECTED;
  }
  IP4_CONFIG2_ITEM *Item = &Instance->DataItem[Ip4Config2DataTypeDnsServer];
  Item->Attribute &= ~DATA_ATTRIB_VOLATILE;
  if (Data == nullptr || DataSize == 0) {
    ClearItem(Item);
    return EFI_SUCCESS;
  }
  if (DataSize % sizeof(EFI_IPv4_ADDRESS) != 0) {
    return EFI_BAD_BUFFER_SIZE;
  }
  return Ip4Config2SetDnsServerWorker(Instance, DataSize, Data);
}

// ---- The members ----

[[nodiscard]] EFI_STATUS EFIAPI EfiIp4Config2SetData(EFI_IP4_CONFIG2_PROTOCOL *This,
                                                     EFI_IP4_CONFIG2_DATA_TYPE DataType,
                                                     UINTN DataSize, VOID *Data) {
  // Data and size must agree: either both are empty, which the address, gateway and DNS handlers
  // take as a request to clear, or neither is.
  if (This == nullptr || (Data == nullptr && DataSize != 0) || (Data != nullptr && DataSize == 0)) {
    return EFI_INVALID_PARAMETER;
  }
  if (DataType >= Ip4Config2DataTypeMaximum) {
    return EFI_UNSUPPORTED;
  }
  IP4_CONFIG2_RECORD *Instance = IP4_CONFIG2_INSTANCE_FROM_PROTOCOL(This);
  IP4_NIC_SERVICE *IpSb = IP4_SERVICE_FROM_CONFIG2_INSTANCE(Instance);
  Ip4ScopedTpl Tpl(TPL_CALLBACK);
  IP4_CONFIG2_ITEM *Item = &Instance->DataItem[DataType];
  if (Item->Status == EFI_NOT_READY) {
    return EFI_ACCESS_DENIED;
  }
  if (Item->SetData == nullptr) {
    return EFI_WRITE_PROTECTED;
  }
  EFI_STATUS Status = Item->SetData(Instance, DataSize, Data);
  // EFI_ABORTED is the handlers' word for a value that is already held: the listeners are still
  // signalled, but the variable is not written again and the caller sees success.
  if (Status == EFI_ABORTED) {
    SignalItem(Item);
    return EFI_SUCCESS;
  }
  if (!EFI_ERROR(Status)) {
    SignalItem(Item);
    Status = Ip4Config2WriteConfigData(IpSb->MacString, Instance);
  }
  return Status;
}

[[nodiscard]] EFI_STATUS EFIAPI EfiIp4Config2GetData(EFI_IP4_CONFIG2_PROTOCOL *This,
                                                     EFI_IP4_CONFIG2_DATA_TYPE DataType,
                                                     UINTN *DataSize, VOID *Data) {
  if (This == nullptr || DataSize == nullptr || (*DataSize != 0 && Data == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  if (DataType >= Ip4Config2DataTypeMaximum) {
    return EFI_NOT_FOUND;
  }
  IP4_CONFIG2_RECORD *Instance = IP4_CONFIG2_INSTANCE_FROM_PROTOCOL(This);
  Ip4ScopedTpl Tpl(TPL_CALLBACK);
  IP4_CONFIG2_ITEM *Item = &Instance->DataItem[DataType];
  if (EFI_ERROR(Item->Status)) {
    return Item->Status;
  }
  if (Item->GetData != nullptr) {
    return Item->GetData(Instance, DataSize, Data);
  }
  // The item's size is reported on both outcomes, so a first call with size 0 and null Data serves
  // to ask for it.
  UINTN Given = *DataSize;
  *DataSize = Item->DataSize;
  if (Given < Item->DataSize) {
    return EFI_BUFFER_TOO_SMALL;
  }
  CopyMem(Data, Item->Data, Item->DataSize);
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS EFIAPI EfiIp4Config2RegisterDataNotify(EFI_IP4_CONFIG2_PROTOCOL *This,
                                                                EFI_IP4_CONFIG2_DATA_TYPE DataType,
                                                                EFI_EVENT Event) {
  if (This == nullptr || Event == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (DataType >= Ip4Config2DataTypeMaximum) {
    return EFI_UNSUPPORTED;
  }
  IP4_CONFIG2_RECORD *Instance = IP4_CONFIG2_INSTANCE_FROM_PROTOCOL(This);
  Ip4ScopedTpl Tpl(TPL_CALLBACK);
  NET_ITEM_MAP *EventMap = &Instance->DataItem[DataType].EventMap;
  if (NetMapLookupKey(EventMap, Event) != nullptr) {
    return EFI_ACCESS_DENIED;
  }
  return EFI_ERROR(NetMapAppend(EventMap, Event, nullptr)) ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS EFIAPI EfiIp4Config2UnregisterDataNotify(
    EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE DataType, EFI_EVENT Event) {
  if (This == nullptr || Event == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (DataType >= Ip4Config2DataTypeMaximum) {
    return EFI_NOT_FOUND;
  }
  IP4_CONFIG2_RECORD *Instance = IP4_CONFIG2_INSTANCE_FROM_PROTOCOL(This);
  Ip4ScopedTpl Tpl(TPL_CALLBACK);
  NET_ITEM_MAP *EventMap = &Instance->DataItem[DataType].EventMap;
  NET_ITEM_MAP_ITEM *Item = NetMapLookupKey(EventMap, Event);
  if (Item == nullptr) {
    return EFI_NOT_FOUND;
  }
  NetMapDeleteItem(EventMap, Item);
  return EFI_SUCCESS;
}

// Walks the list, which is kept in rising order, to the first gap. With indexes 0, 1 and 3 in use
// it returns 2 and sets InsertBefore to the entry with 3. With no gap it returns the last index
// plus one and the list head, and inserting before the head appends.
UINT16 FirstFreeIfIndex(LIST_LINK **InsertBefore) {
  UINT16 Index = 0;
  LIST_LINK *Head = &mIp4Config2InstanceList;
  LIST_LINK *Entry = Head->ForwardLink;
  for (; Entry != Head; Entry = Entry->ForwardLink) {
    auto *Other = CR(Entry, IP4_CONFIG2_RECORD, Link, IP4_CONFIG2_SIGNATURE);
    if (Other->IfIndex > Index) {
      break;
    }
    Index = (UINT16)(Other->IfIndex + 1);
  }
  *InsertBefore = Entry;
  return Index;
}

}  // namespace

BOOLEAN Ip4StationAddressValid(IP4_ADDR Ip, IP4_ADDR Netmask) {
  if (Netmask == 0) {
    return Ip == 0;
  }
  // This length is the answer for a mask whose one bits are not contiguous, such as 255.0.255.0.
  if (NetMaskToPrefixLength(Netmask) == IP4_MASK_NUM) {
    return FALSE;
  }
  if (NetIp4AddressClass(Ip) > IP4_ADDR_CLASSC) {
    return FALSE;
  }
  return NetIp4IsUnicastAddress(Ip, Netmask);
}

// Does not look at the policy; SetDnsServer does that for callers of the protocol. Every entry is
// checked before anything is stored, so one bad address leaves the held list untouched.
[[nodiscard]] EFI_STATUS Ip4Config2SetDnsServerWorker(IP4_CONFIG2_RECORD *Instance, UINTN DataSize,
                                                      const VOID *Data) {
  IP4_CONFIG2_ITEM *Item = &Instance->DataItem[Ip4Config2DataTypeDnsServer];
  UINTN Count = DataSize / sizeof(EFI_IPv4_ADDRESS);
  auto *New = (const UINT8 *)Data;
  BOOLEAN OneAdded = FALSE;
  for (UINTN Index = 0; Index < Count; Index++) {
    IP4_ADDR Dns = Ip4HostOrder(New + Index * 4);
    if (Dns == 0 || Dns == IP4_ALLONE_ADDRESS) {
      return EFI_INVALID_PARAMETER;
    }
    BOOLEAN Held = FALSE;
    for (UINTN Old = 0; Old < Item->DataSize / sizeof(EFI_IPv4_ADDRESS); Old++) {
      if (Ip4HostOrder((UINT8 *)Item->Data + Old * 4) == Dns) {
        Held = TRUE;
        break;
      }
    }
    OneAdded = OneAdded || !Held;
  }
  // The size is compared as well because a shorter list may hold known servers only: going from
  // two servers to the first of them adds none, yet must be stored.
  if (OneAdded || DataSize != Item->DataSize) {
    return StoreCopy(Item, DataSize, Data);
  }
  Item->Status = EFI_SUCCESS;
  return EFI_ABORTED;
}

[[nodiscard]] EFI_STATUS Ip4RebuildDefaultInterface(IP4_NIC_SERVICE *IpSb) {
  IP4_ROUTING_TABLE *RouteTable = Ip4CreateRouteTable();
  IP4_LINK_INTERFACE *IpIf = Ip4CreateInterface(IpSb->Mnp, IpSb->Controller, IpSb->Image);
  if (RouteTable == nullptr || IpIf == nullptr) {
    if (RouteTable != nullptr) {
      Ip4FreeRouteTable(RouteTable);
    }
    if (IpIf != nullptr) {
      (void)Ip4FreeInterface(IpIf, nullptr);
    }
    return EFI_OUT_OF_RESOURCES;
  }
  IP4_LINK_INTERFACE *Old = IpSb->DefaultInterface;
  // Detached first, so that a frame still on its way posts no receive on the old interface.
  IpSb->DefaultInterface = nullptr;
  if (Old != nullptr) {
    // A receive posted on the old interface still refers to it, so it is cancelled before the
    // interface is freed.
    Ip4CancelReceive(Old);
    (void)Ip4FreeInterface(Old, nullptr);
  }
  if (IpSb->DefaultRouteTable != nullptr) {
    Ip4FreeRouteTable(IpSb->DefaultRouteTable);
  }
  Ip4CleanAssembleTable(IpSb->Assemble);
  IpSb->DefaultInterface = IpIf;
  IpSb->DefaultRouteTable = RouteTable;
  InsertNodeAtHead(&IpSb->Interfaces, &IpIf->Link);
  (void)Ip4ReceiveFrame(IpIf, nullptr, Ip4AccpetFrame, IpSb);
  if (IpSb->State == Ip4ServiceStarted || IpSb->State == Ip4ServiceConfigured) {
    // The new interface has no address yet, so a running service falls back to unstarted until
    // Ip4Config2SetDefaultAddr configures it; other states are left alone.
    IpSb->State = Ip4ServiceUnstarted;
  }
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS Ip4Config2SetDefaultAddr(IP4_NIC_SERVICE *IpSb, IP4_ADDR StationAddress,
                                                  IP4_ADDR SubnetMask) {
  IP4_LINK_INTERFACE *IpIf = IpSb->DefaultInterface;
  ASSERT(IpIf != nullptr);
  if (IpIf->Ip == StationAddress && IpIf->SubnetMask == SubnetMask) {
    IpSb->State = Ip4ServiceConfigured;
    return EFI_SUCCESS;
  }
  if (IpSb->Reconfig) {
    EFI_STATUS Status = Ip4RebuildDefaultInterface(IpSb);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // The rebuild freed the interface that IpIf pointed to.
    IpIf = IpSb->DefaultInterface;
  }
  if (IpSb->State == Ip4ServiceConfigured) {
    IpSb->State = Ip4ServiceUnstarted;
  }
  EFI_STATUS Status = Ip4SetAddress(IpIf, StationAddress, SubnetMask);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Children may be linked to the interface before it gets its address. ARP is opened once for
  // each of them by child controller, so that the handle database records them as its users; the
  // returned pointer is not needed here.
  if (IpIf->Arp != nullptr) {
    LIST_LINK *Head = &IpIf->IpInstances;
    for (LIST_LINK *Entry = Head->ForwardLink; Entry != Head; Entry = Entry->ForwardLink) {
      auto *IpInstance = CR(Entry, IP4_CHILD, AddrLink, IP4_PROTOCOL_SIGNATURE);
      EFI_ARP_PROTOCOL *Arp = nullptr;
      Status = gBS->OpenProtocol(IpIf->ArpHandle, &gEfiArpProtocolGuid, (VOID **)&Arp, IpSb->Image,
                                 IpInstance->Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
  }
  (void)Ip4AddRoute(IpSb->DefaultRouteTable, StationAddress & SubnetMask, SubnetMask, 0);
  IpSb->State = Ip4ServiceConfigured;
  IpSb->Reconfig = FALSE;
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS Ip4Config2InitInstance(IP4_CONFIG2_RECORD *Instance) {
  IP4_NIC_SERVICE *IpSb = IP4_SERVICE_FROM_CONFIG2_INSTANCE(Instance);
  Instance->Signature = IP4_CONFIG2_SIGNATURE;
  LIST_LINK *InsertBefore = nullptr;
  // The index and the place in the list come from the same walk, so the insert must follow with no
  // change to the list between, or the rising order breaks.
  Instance->IfIndex = FirstFreeIfIndex(&InsertBefore);
  NetListInsertBeforeEntry(InsertBefore, &Instance->Link);

  EFI_IP4_CONFIG2_INTERFACE_INFO *IfInfo = &Instance->InterfaceInfo;
  UnicodeBufferPrint(IfInfo->Name, kInterfaceNameBytes, u"eth%d", Instance->IfIndex);
  IfInfo->IfType = IpSb->SnpMode.IfType;
  IfInfo->HwAddressSize = IpSb->SnpMode.HwAddressSize;
  CopyMem(&IfInfo->HwAddress, &IpSb->SnpMode.CurrentAddress, IfInfo->HwAddressSize);
  Instance->Policy = Ip4Config2PolicyStatic;

  for (IP4_CONFIG2_ITEM &Item : Instance->DataItem) {
    NetMapInitialize(&Item.EventMap);
    Item.Status = EFI_NOT_FOUND;
  }
  IP4_CONFIG2_ITEM *Item = &Instance->DataItem[Ip4Config2DataTypeInterfaceInfo];
  Item->GetData = GetIfInfo;
  // Points into the record, not the pool, as the policy item below does too;
  // DATA_ATTRIB_SIZE_FIXED is what keeps Ip4Config2CleanInstance from freeing it.
  Item->Data = &Instance->InterfaceInfo;
  Item->DataSize = sizeof(Instance->InterfaceInfo);
  Item->Attribute = DATA_ATTRIB_SIZE_FIXED | DATA_ATTRIB_VOLATILE;
  Item->Status = EFI_SUCCESS;
  Item = &Instance->DataItem[Ip4Config2DataTypePolicy];
  Item->SetData = SetPolicy;
  Item->Data = &Instance->Policy;
  Item->DataSize = sizeof(Instance->Policy);
  Item->Attribute = DATA_ATTRIB_SIZE_FIXED;
  Item->Status = EFI_SUCCESS;
  Instance->DataItem[Ip4Config2DataTypeManualAddress].SetData = SetManualAddress;
  Instance->DataItem[Ip4Config2DataTypeGateway].SetData = SetGateway;
  Instance->DataItem[Ip4Config2DataTypeDnsServer].SetData = SetDnsServer;

  EFI_STATUS Status = Ip4Config2ReadConfigData(IpSb->MacString, Instance);
  if (Status == EFI_NOT_FOUND) {
    Status = Ip4Config2WriteConfigData(IpSb->MacString, Instance);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Instance->Ip4Config2 = {EfiIp4Config2SetData, EfiIp4Config2GetData,
                          EfiIp4Config2RegisterDataNotify, EfiIp4Config2UnregisterDataNotify};
  // Ip4Config2CleanInstance returns at once while this is unset. Setting it before the form is
  // made means that a failure in Ip4Config2FormInit can still be cleaned up there.
  Instance->Configured = TRUE;
  return Ip4Config2FormInit(Instance);
}

VOID Ip4Config2CleanInstance(IP4_CONFIG2_RECORD *Instance) {
  if (!Instance->Configured) {
    return;
  }
  // The form and the DHCP client go first, while the items and the list entry still exist.
  Ip4Config2FormUnload(Instance);
  Ip4Config2DestroyDhcp4(Instance);
  if (Instance->Dhcp4SbNotifyEvent != nullptr) {
    (void)gBS->CloseEvent(Instance->Dhcp4SbNotifyEvent);
    Instance->Dhcp4SbNotifyEvent = nullptr;
  }
  for (IP4_CONFIG2_ITEM &Item : Instance->DataItem) {
    if ((Item.Attribute & DATA_ATTRIB_SIZE_FIXED) == 0 && Item.Data != nullptr) {
      FreePool(Item.Data);
      Item.Data = nullptr;
      Item.DataSize = 0;
    }
    NetMapRelease(&Item.EventMap);
  }
  RemoveListNode(&Instance->Link);
  Instance->Configured = FALSE;
}
