// Applying the page's values: every value is checked before anything changes, the static
// configuration is then set item by item, and a failure part-way puts back what was there.
#include "Protocol/SimpleTextOut.h"
#include "network/ipv4/Ip4Address.h"
#include "network/ipv4/Ip4Config2.h"
#include "network/ipv4/Ip4Config2Nv.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/PopUpBox.h"

namespace {

// Carries the values of the configuration page into the protocol instance. Ip4Config2ApplyNvData
// parses the page's strings and keeps the values with the instance, records the present settings
// through GetData, and then sets policy, address, gateway and DNS servers in that order through
// SetData. When one of these steps fails, the recorded settings are sent back the same way. Using
// the protocol members rather than the items themselves keeps the listeners and the stored
// variable in step. A DHCP request takes a shorter path that sets the policy alone.
constexpr UINT64 kAddressWait = 50000000;  // 5 s

// The configuration as it was before the page changed it.
struct SAVED_CONFIG {
  EFI_IP4_CONFIG2_POLICY Policy;
  // Indexed by data type. A null entry with size 0 means that the item held nothing, and passing
  // that pair to SetData clears the item, so restoring needs no special case.
  VOID *Item[Ip4Config2DataTypeMaximum];
  UINTN Size[Ip4Config2DataTypeMaximum];
};

// A copy of the item's data (none when it holds none).
[[nodiscard]] EFI_STATUS SaveItem(EFI_IP4_CONFIG2_PROTOCOL *Config2, EFI_IP4_CONFIG2_DATA_TYPE Type,
                                  SAVED_CONFIG *Saved) {
  UINTN Size = 0;
  // Asked with size 0, an item that holds data answers EFI_BUFFER_TOO_SMALL and gives its size. A
  // plain success is not expected here and is turned into an error.
  EFI_STATUS Status = Config2->GetData(Config2, Type, &Size, nullptr);
  if (Status == EFI_NOT_FOUND) {
    return EFI_SUCCESS;
  }
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
  }
  Saved->Item[Type] = AllocatePool(Size);
  if (Saved->Item[Type] == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Saved->Size[Type] = Size;
  return Config2->GetData(Config2, Type, &Size, Saved->Item[Type]);
}

[[nodiscard]] EFI_STATUS SaveConfig(EFI_IP4_CONFIG2_PROTOCOL *Config2, SAVED_CONFIG *Saved) {
  UINTN Size = sizeof(Saved->Policy);
  EFI_STATUS Status = Config2->GetData(Config2, Ip4Config2DataTypePolicy, &Size, &Saved->Policy);
  // Under DHCP the policy alone is enough, since SetData would refuse the other three items when
  // they were put back.
  if (!EFI_ERROR(Status) && Saved->Policy == Ip4Config2PolicyStatic) {
    Status = SaveItem(Config2, Ip4Config2DataTypeManualAddress, Saved);
    if (!EFI_ERROR(Status)) {
      Status = SaveItem(Config2, Ip4Config2DataTypeGateway, Saved);
    }
    if (!EFI_ERROR(Status)) {
      Status = SaveItem(Config2, Ip4Config2DataTypeDnsServer, Saved);
    }
  }
  return Status;
}

VOID FreeSaved(SAVED_CONFIG *Saved) {
  for (VOID *Item : Saved->Item) {
    if (Item != nullptr) {
      FreePool(Item);
    }
  }
}

// Puts the saved configuration back, as far as the protocol takes it.
VOID RestoreConfig(EFI_IP4_CONFIG2_PROTOCOL *Config2, SAVED_CONFIG *Saved) {
  (VOID) Config2->SetData(Config2, Ip4Config2DataTypePolicy, sizeof(Saved->Policy), &Saved->Policy);
  if (Saved->Policy != Ip4Config2PolicyStatic) {
    return;
  }
  // The address comes first: setting it can replace the interface and its routing table, which
  // would drop gateway routes added earlier.
  const EFI_IP4_CONFIG2_DATA_TYPE Types[] = {
      Ip4Config2DataTypeManualAddress, Ip4Config2DataTypeGateway, Ip4Config2DataTypeDnsServer};
  for (EFI_IP4_CONFIG2_DATA_TYPE Type : Types) {
    (VOID) Config2->SetData(Config2, Type, Saved->Size[Type], Saved->Item[Type]);
  }
}

VOID EFIAPI AddressSetNotify(EFI_EVENT, VOID *Context) { *(BOOLEAN *)Context = TRUE; }

// Sets the manual address and waits (5 s at most) while the protocol is still applying it.
[[nodiscard]] EFI_STATUS SetManualAddress(EFI_IP4_CONFIG2_PROTOCOL *Config2,
                                          EFI_IP4_CONFIG2_MANUAL_ADDRESS *Address) {
  EFI_EVENT Timer = nullptr;
  EFI_EVENT AddressSet = nullptr;
  BOOLEAN IsAddressOk = FALSE;
  EFI_STATUS Status = gBS->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Timer);
  if (!EFI_ERROR(Status)) {
    Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, AddressSetNotify, &IsAddressOk,
                              &AddressSet);
  }
  if (!EFI_ERROR(Status)) {
    Status = Config2->RegisterDataNotify(Config2, Ip4Config2DataTypeManualAddress, AddressSet);
  }
  if (!EFI_ERROR(Status)) {
    Status = Config2->SetData(Config2, Ip4Config2DataTypeManualAddress, sizeof(*Address), Address);
    if (Status == EFI_NOT_READY) {
      // SetTimer counts in units of 100 ns, so 50000000 of them make 5 s.
      Status = gBS->SetTimer(Timer, TimerRelative, kAddressWait);
      while (!EFI_ERROR(Status) && gBS->CheckEvent(Timer) == EFI_NOT_READY && !IsAddressOk) {
      }
      // The flag alone decides: without the notification, a time-out and a timer that could not be
      // set both end as EFI_NOT_READY.
      Status = IsAddressOk ? EFI_SUCCESS : EFI_NOT_READY;
    }
    (VOID) Config2->UnregisterDataNotify(Config2, Ip4Config2DataTypeManualAddress, AddressSet);
  }
  // Closed only after the unregister above, so the item's event map does not keep a closed event.
  // Either event is null when its creation failed or was not reached.
  if (AddressSet != nullptr) {
    (VOID) gBS->CloseEvent(AddressSet);
  }
  if (Timer != nullptr) {
    (VOID) gBS->CloseEvent(Timer);
  }
  return Status;
}

// The values last submitted, kept with the instance.
[[nodiscard]] EFI_STATUS KeepSubmitted(IP4_FORM_NV_COPY *Copy,
                                       const EFI_IP4_CONFIG2_MANUAL_ADDRESS &Address,
                                       const EFI_IPv4_ADDRESS &Gateway, EFI_IPv4_ADDRESS *Dns,
                                       UINTN DnsCount) {
  // Both copies are made before the old buffers are freed, so a failed allocation leaves the
  // values kept earlier whole.
  auto *NewAddress = (EFI_IP4_CONFIG2_MANUAL_ADDRESS *)AllocatePoolCopy(sizeof(Address), &Address);
  auto *NewGateway = (EFI_IPv4_ADDRESS *)AllocatePoolCopy(sizeof(Gateway), &Gateway);
  if (NewAddress == nullptr || NewGateway == nullptr) {
    if (NewAddress != nullptr) {
      FreePool(NewAddress);
    }
    if (NewGateway != nullptr) {
      FreePool(NewGateway);
    }
    return EFI_OUT_OF_RESOURCES;
  }
  VOID *Old[] = {Copy->ManualAddress, Copy->GatewayAddress, Copy->DnsAddress};
  for (VOID *Previous : Old) {
    if (Previous != nullptr) {
      FreePool(Previous);
    }
  }
  Copy->Policy = Ip4Config2PolicyStatic;
  Copy->ManualAddress = NewAddress;
  Copy->ManualAddressCount = 1;
  Copy->GatewayAddress = NewGateway;
  Copy->GatewayAddressCount = 1;
  // On success the Dns buffer belongs to Copy, and the caller may still read it but must not free
  // it; on failure it stays the caller's to free.
  Copy->DnsAddress = Dns;
  Copy->DnsAddressCount = DnsCount;
  return EFI_SUCCESS;
}

}  // namespace

VOID Ip4Config2ShowError(const CHAR16 *Message) {
  EFI_INPUT_KEY Key = {};
  do {
    // A pop-up that cannot be shown ends the loop, which would otherwise spin without ever getting
    // a key.
    if (EFI_ERROR(DisplayPopUpBox(EFI_LIGHTGRAY | EFI_BACKGROUND_BLUE, &Key, Message, nullptr))) {
      return;
    }
  } while (Key.UnicodeChar != CHAR_CARRIAGE_RETURN);
}

EFI_STATUS Ip4Config2ApplyNvData(IP4_CONFIG2_RECORD *Instance,
                                 const IP4_CONFIG2_IFR_NVDATA *NvData) {
  EFI_IP4_CONFIG2_PROTOCOL *Config2 = &Instance->Ip4Config2;
  // A page not marked as configured changes nothing and still counts as success.
  if (NvData->Configure != 1) {
    return EFI_SUCCESS;
  }
  if (NvData->DhcpEnable == 1) {
    EFI_IP4_CONFIG2_POLICY Policy = Ip4Config2PolicyDhcp;
    return Config2->SetData(Config2, Ip4Config2DataTypePolicy, sizeof(Policy), &Policy);
  }

  // Every value is checked first, with the rules the protocol applies, so that a refused one
  // changes nothing.
  EFI_IP4_CONFIG2_MANUAL_ADDRESS Address = {};
  if (EFI_ERROR(Ip4StrToIp(NvData->SubnetMask, &Address.SubnetMask))) {
    Ip4Config2ShowError(u"Invalid Subnet Mask!");
    return EFI_INVALID_PARAMETER;
  }
  IP4_ADDR SubnetMask = Ip4HostOrder(&Address.SubnetMask);
  if (SubnetMask != 0 && Ip4GetMaskLength(SubnetMask) == 0) {
    Ip4Config2ShowError(u"Invalid Subnet Mask!");
    return EFI_INVALID_PARAMETER;
  }
  if (EFI_ERROR(Ip4StrToIp(NvData->StationAddress, &Address.Address)) ||
      (SubnetMask != 0 && !NetIp4IsUnicastAddress(Ip4HostOrder(&Address.Address), SubnetMask)) ||
      !Ip4StationAddressValid(Ip4HostOrder(&Address.Address), SubnetMask)) {
    Ip4Config2ShowError(u"Invalid IP address!");
    return EFI_INVALID_PARAMETER;
  }
  EFI_IPv4_ADDRESS Gateway = {};
  // The same unicast test that SetGateway makes, but against the submitted mask, because the
  // interface still has the old one.
  if (EFI_ERROR(Ip4StrToIp(NvData->GatewayAddress, &Gateway)) ||
      (SubnetMask != 0 && !NetIp4IsUnicastAddress(Ip4HostOrder(&Gateway), SubnetMask))) {
    Ip4Config2ShowError(u"Invalid Gateway!");
    return EFI_INVALID_PARAMETER;
  }
  EFI_IPv4_ADDRESS *Dns = nullptr;
  UINTN DnsCount = 0;
  EFI_STATUS Status = Ip4StrToIpList(NvData->DnsAddress, &Dns, &DnsCount);
  if (Status == EFI_OUT_OF_RESOURCES) {
    return Status;
  }
  if (EFI_ERROR(Status)) {
    Ip4Config2ShowError(u"Invalid Dns Server!");
  }
  for (UINTN Index = 0; Index < DnsCount; Index++) {
    IP4_ADDR Server = Ip4HostOrder(&Dns[Index]);
    if (Server == 0 || Server == IP4_ALLONE_ADDRESS) {
      Ip4Config2ShowError(u"Invalid Dns Server!");
      FreePool(Dns);
      return EFI_INVALID_PARAMETER;
    }
  }
  Status = KeepSubmitted(&Instance->Ip4NvData, Address, Gateway, Dns, DnsCount);
  if (EFI_ERROR(Status)) {
    if (Dns != nullptr) {
      FreePool(Dns);
    }
    return Status;
  }

  SAVED_CONFIG Saved = {};
  Status = SaveConfig(Config2, &Saved);
  if (EFI_ERROR(Status)) {
    FreeSaved(&Saved);
    return Status;
  }
  EFI_IP4_CONFIG2_POLICY Policy = Ip4Config2PolicyStatic;
  // The static policy goes first because the other three items are write-protected under DHCP, and
  // because a change of policy clears them.
  Status = Config2->SetData(Config2, Ip4Config2DataTypePolicy, sizeof(Policy), &Policy);
  if (!EFI_ERROR(Status)) {
    Status = SetManualAddress(Config2, &Address);
  }
  if (!EFI_ERROR(Status)) {
    // Follows the address, because SetGateway tests the gateway against the mask that the default
    // interface has by then.
    Status = Config2->SetData(Config2, Ip4Config2DataTypeGateway, sizeof(Gateway), &Gateway);
  }
  if (!EFI_ERROR(Status) && DnsCount != 0) {
    Status = Config2->SetData(Config2, Ip4Config2DataTypeDnsServer,
                              DnsCount * sizeof(EFI_IPv4_ADDRESS), Dns);
  }
  if (EFI_ERROR(Status)) {
    RestoreConfig(Config2, &Saved);
  }
  FreeSaved(&Saved);
  return Status;
}
