// The DHCP policy: a DHCPv4 child runs until it is bound, its lease becomes the default address
// with the router as default route and the DNS servers as the DNS list, and the child goes.
#include "network/ipv4/Ip4Address.h"
#include "network/ipv4/Ip4Config2.h"

#include "network/ipv4/Ip4Route.h"
#include "support/base/memory/Memory.h"
#include "support/net/DeferredCall.h"
#include "support/net/NetServiceChild.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/ProtocolArrivalEvent.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// An option is laid out as code, length, data, so mParaList reads 55, 3, then the bytes 1, 3, 6.
// Adding another tag to the list means raising the length byte as well.
constexpr UINT8 DHCP4_TAG_PARA_LIST = 55;
constexpr UINT8 DHCP4_TAG_NETMASK = 1;
constexpr UINT8 DHCP4_TAG_ROUTER = 3;
constexpr UINT8 DHCP4_TAG_DNS_SERVER = 6;

// The parameter request list: subnet mask, router, DNS servers.
UINT8 mParaList[] = {DHCP4_TAG_PARA_LIST, 3, DHCP4_TAG_NETMASK, DHCP4_TAG_ROUTER,
                     DHCP4_TAG_DNS_SERVER};

// Parse runs twice: the first call, with no list, only reports the number of options through
// EFI_BUFFER_TOO_SMALL, and the second fills an array of that size. Any other first status, or a
// count of zero, leaves the DNS list as it was.
VOID TakeDnsServers(IP4_CONFIG2_RECORD *Instance, EFI_DHCP4_PACKET *Reply) {
  UINT32 OptionCount = 0;
  EFI_STATUS Status = Instance->Dhcp4->Parse(Instance->Dhcp4, Reply, &OptionCount, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL || OptionCount == 0) {
    return;
  }
  auto **Options =
      (EFI_DHCP4_PACKET_OPTION **)AllocatePool(OptionCount * sizeof(EFI_DHCP4_PACKET_OPTION *));
  if (Options == nullptr) {
    return;
  }
  Status = Instance->Dhcp4->Parse(Instance->Dhcp4, Reply, &OptionCount, Options);
  // The status sits in the loop condition, so a failed second Parse skips the entries but still
  // reaches the FreePool below.
  for (UINT32 Index = 0; !EFI_ERROR(Status) && Index < OptionCount; Index++) {
    // The data is a row of 4-byte addresses: length 8 gives two servers, while length 6 is passed
    // over. The first option that fits is used and ends the search.
    if (Options[Index]->OpCode == DHCP4_TAG_DNS_SERVER && Options[Index]->Length != 0 &&
        Options[Index]->Length % 4 == 0) {
      (void)Ip4Config2SetDnsServerWorker(Instance, Options[Index]->Length, Options[Index]->Data);
      break;
    }
  }
  FreePool(Options);
}

// Runs as the notification of Dhcp4Event and is also called directly by Ip4StartAutoConfig when
// the lease already exists. Either way the child is gone when it returns, so callers must not use
// Instance->Dhcp4 afterwards.
VOID EFIAPI OnDhcp4Complete(EFI_EVENT, VOID *Context) {
  auto *Instance = (IP4_CONFIG2_RECORD *)Context;
  ASSERT(Instance->Dhcp4 != nullptr);
  IP4_NIC_SERVICE *IpSb = IP4_SERVICE_FROM_CONFIG2_INSTANCE(Instance);
  EFI_DHCP4_MODE_DATA Dhcp4Mode;
  // The event tells only that the process has ended, not that it succeeded, so the state is
  // checked; without a lease nothing is applied.
  if (!EFI_ERROR(Instance->Dhcp4->GetModeData(Instance->Dhcp4, &Dhcp4Mode)) &&
      Dhcp4Mode.State == Dhcp4Bound) {
    IP4_ADDR StationAddress = Ip4HostOrder(&Dhcp4Mode.ClientAddress);
    IP4_ADDR SubnetMask = Ip4HostOrder(&Dhcp4Mode.SubnetMask);
    IP4_ADDR GatewayAddress = Ip4HostOrder(&Dhcp4Mode.RouterAddress);
    // Route and DNS servers depend on the address: if it is invalid or cannot be set, both are
    // skipped and LeaseApplied is not set here.
    if (Ip4StationAddressValid(StationAddress, SubnetMask) &&
        !EFI_ERROR(Ip4Config2SetDefaultAddr(IpSb, StationAddress, SubnetMask))) {
      // Zero means the lease named no router. Otherwise destination 0 with mask 0 matches every
      // address, which makes this the default route.
      if (GatewayAddress != 0) {
        (void)Ip4AddRoute(IpSb->DefaultRouteTable, 0, 0, GatewayAddress);
      }
      if (Dhcp4Mode.ReplyPacket != nullptr) {
        TakeDnsServers(Instance, Dhcp4Mode.ReplyPacket);
      }
      Instance->LeaseApplied = TRUE;
    }
  }
  // Comes last because ReplyPacket, read above, was obtained from the child that is destroyed
  // here.
  Ip4Config2DestroyDhcp4(Instance);
  (void)DpcDispatchCalls();
}

VOID EFIAPI OnDhcp4ServiceArrival(EFI_EVENT, VOID *Context) {
  auto *Instance = (IP4_CONFIG2_RECORD *)Context;
  // The policy may have changed while the event was waiting, so DHCP starts only if it is still
  // selected and no child exists.
  if (Instance->Dhcp4Handle == nullptr && Instance->Policy == Ip4Config2PolicyDhcp) {
    (void)Ip4StartAutoConfig(Instance);
  }
}

}  // namespace

// Undoes Ip4StartAutoConfig from any stage it reached: each part is released only if present and
// then cleared, so a second call does nothing. Dhcp4SbNotifyEvent is left alone.
VOID Ip4Config2DestroyDhcp4(IP4_CONFIG2_RECORD *Instance) {
  IP4_NIC_SERVICE *IpSb = IP4_SERVICE_FROM_CONFIG2_INSTANCE(Instance);
  if (Instance->Dhcp4 != nullptr) {
    (void)Instance->Dhcp4->Stop(Instance->Dhcp4);
    (void)gBS->CloseProtocol(Instance->Dhcp4Handle, &gEfiDhcp4ProtocolGuid, IpSb->Image,
                             IpSb->Controller);
    Instance->Dhcp4 = nullptr;
  }
  if (Instance->Dhcp4Handle != nullptr) {
    (void)NetLibRemoveServiceChild(IpSb->Controller, IpSb->Image,
                                   &gEfiDhcp4ServiceBindingProtocolGuid, Instance->Dhcp4Handle);
    Instance->Dhcp4Handle = nullptr;
  }
  if (Instance->Dhcp4Event != nullptr) {
    (void)gBS->CloseEvent(Instance->Dhcp4Event);
    Instance->Dhcp4Event = nullptr;
  }
}

[[nodiscard]] EFI_STATUS Ip4StartAutoConfig(IP4_CONFIG2_RECORD *Instance) {
  IP4_NIC_SERVICE *IpSb = IP4_SERVICE_FROM_CONFIG2_INSTANCE(Instance);
  // A service past the unstarted state, or an existing child, means the work is under way or done,
  // so repeated calls succeed without creating a second child.
  if (IpSb->State > Ip4ServiceUnstarted || Instance->Dhcp4Handle != nullptr) {
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = NetLibAddServiceChild(
      IpSb->Controller, IpSb->Image, &gEfiDhcp4ServiceBindingProtocolGuid, &Instance->Dhcp4Handle);
  if (Status == EFI_UNSUPPORTED) {
    Instance->Dhcp4Handle = nullptr;
    // OnDhcp4ServiceArrival calls this function again, so the event is created only once, even if
    // that retry also ends in EFI_UNSUPPORTED.
    if (Instance->Dhcp4SbNotifyEvent == nullptr) {
      Instance->Dhcp4SbNotifyEvent =
          CreateProtocolArrivalEvent(&gEfiDhcp4ServiceBindingProtocolGuid, TPL_CALLBACK,
                                     OnDhcp4ServiceArrival, Instance, &Instance->Registration);
    }
    return EFI_UNSUPPORTED;
  }
  if (EFI_ERROR(Status)) {
    Instance->Dhcp4Handle = nullptr;
    return Status;
  }
  // With a child created there is nothing left to wait for.
  if (Instance->Dhcp4SbNotifyEvent != nullptr) {
    (void)gBS->CloseEvent(Instance->Dhcp4SbNotifyEvent);
    Instance->Dhcp4SbNotifyEvent = nullptr;
  }
  Status =
      gBS->OpenProtocol(Instance->Dhcp4Handle, &gEfiDhcp4ProtocolGuid, (VOID **)&Instance->Dhcp4,
                        IpSb->Image, IpSb->Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    // A null pointer makes Ip4Config2DestroyDhcp4 skip Stop and CloseProtocol and only remove the
    // child.
    Instance->Dhcp4 = nullptr;
    Ip4Config2DestroyDhcp4(Instance);
    return Status;
  }
  EFI_DHCP4_MODE_DATA Dhcp4Mode;
  // A new child can find the lease already bound; it is then applied at once, without Configure or
  // Start.
  if (!EFI_ERROR(Instance->Dhcp4->GetModeData(Instance->Dhcp4, &Dhcp4Mode)) &&
      Dhcp4Mode.State == Dhcp4Bound) {
    Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnDhcp4Complete, Instance,
                              &Instance->Dhcp4Event);
    if (!EFI_ERROR(Status)) {
      OnDhcp4Complete(Instance->Dhcp4Event, Instance);
    }
    return Status;
  }
  EFI_DHCP4_PACKET_OPTION *OptionList[] = {(EFI_DHCP4_PACKET_OPTION *)mParaList};
  EFI_DHCP4_CONFIG_DATA Dhcp4Config = {};
  Dhcp4Config.OptionCount = 1;
  Dhcp4Config.OptionList = OptionList;
  Status = Instance->Dhcp4->Configure(Instance->Dhcp4, &Dhcp4Config);
  if (!EFI_ERROR(Status)) {
    Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnDhcp4Complete, Instance,
                              &Instance->Dhcp4Event);
    if (!EFI_ERROR(Status)) {
      // Passing an event makes Start return without waiting for the lease; the result arrives
      // later through OnDhcp4Complete.
      Status = Instance->Dhcp4->Start(Instance->Dhcp4, Instance->Dhcp4Event);
    }
    if (EFI_ERROR(Status)) {
      (void)Instance->Dhcp4->Configure(Instance->Dhcp4, nullptr);
    }
  }
  if (EFI_ERROR(Status)) {
    Ip4Config2DestroyDhcp4(Instance);
    return Status;
  }
  IpSb->State = Ip4ServiceStarted;
  (void)DpcDispatchCalls();
  return EFI_SUCCESS;
}
