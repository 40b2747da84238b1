// The driver binding of Ipv4StackDriver and the IPv4 service of one controller: its record,
// start and teardown, its service binding and its two periodic timers.
#include "network/ipv4/Ip4Driver.h"
#include "network/ipv4/Ip4Address.h"

#include "Protocol/LoadedImage.h"
#include "network/ipv4/Ip4Child.h"
#include "network/ipv4/Ip4Config2.h"
#include "network/ipv4/Ip4If.h"
#include "network/ipv4/Ip4Igmp.h"
#include "network/ipv4/Ip4Input.h"
#include "network/ipv4/Ip4Reassembly.h"
#include "network/ipv4/Ip4Route.h"
#include "support/base/memory/Memory.h"
#include "support/net/DeferredCall.h"
#include "support/net/NetDriverUnload.h"
#include "support/net/NetNic.h"
#include "support/net/NetServiceChild.h"
#include "support/uefi/DevicePathUtilities.h"
#include "support/uefi/DriverModel.h"
#include "support/uefi/HiiProtocols.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Binds IPv4 to a network controller and runs one service record for it. Start builds the record,
// installs the service binding and configuration protocols, replays the stored configuration,
// begins receiving and only then arms the timers. Consumers create and destroy children through
// the service binding, and the timers age packets and watch the link. Stop may be called for the
// controller or for a lower protocol's child handle, and first works out which. The child list is
// shared with the tick handler, so it is changed at TPL_CALLBACK.
constexpr UINT64 kTimerTick = 10000000;         // 1 s
// SetTimer counts in units of 100 ns, so 5000000 units are half a second.
constexpr UINT64 kReconfigCheckTick = 5000000;  // 500 ms
constexpr UINT32 kVlanTagSize = 4;

[[nodiscard]] EFI_STATUS EFIAPI Ip4DriverBindingSupported(EFI_DRIVER_BINDING_PROTOCOL *This,
                                                          EFI_HANDLE ControllerHandle,
                                                          EFI_DEVICE_PATH_PROTOCOL *) {
  // A TEST_PROTOCOL open only asks whether the protocol is there and leaves nothing to close. Both
  // the managed network and the ARP service bindings must be present.
  EFI_STATUS Status = gBS->OpenProtocol(
      ControllerHandle, &gEfiManagedNetworkServiceBindingProtocolGuid, nullptr,
      This->DriverBindingHandle, ControllerHandle, EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return gBS->OpenProtocol(ControllerHandle, &gEfiArpServiceBindingProtocolGuid, nullptr,
                           This->DriverBindingHandle, ControllerHandle,
                           EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
}

// ---- Timers ----

VOID EFIAPI Ip4TimerTicking(EFI_EVENT, VOID *Context) {
  // Called once a second after Start has armed the timer. One tick ages the reassembly table, then
  // each child's received and sent packets, then the IGMP state.
  auto *IpSb = (IP4_NIC_SERVICE *)Context;
  NET_CHECK_SIGNATURE(IpSb, IP4_SERVICE_SIGNATURE);
  Ip4AgeAssembleTable(IpSb->Assemble);
  LIST_LINK *Head = &IpSb->Children;
  for (LIST_LINK *Entry = Head->ForwardLink; Entry != Head; Entry = Entry->ForwardLink) {
    auto *IpInstance = CR(Entry, IP4_CHILD, Link, IP4_PROTOCOL_SIGNATURE);
    Ip4ReceivedPacketTicking(IpInstance);
    Ip4SentPacketTicking(IpInstance);
  }
  Ip4IgmpTicking(IpSb);
}

// Puts a running service back to unstarted and starts automatic configuration over again. Reconfig
// is set before Ip4StartAutoConfig is called.
VOID EFIAPI Ip4AutoReconfigCallBackDpc(VOID *Context) {
  auto *IpSb = (IP4_NIC_SERVICE *)Context;
  NET_CHECK_SIGNATURE(IpSb, IP4_SERVICE_SIGNATURE);
  if (IpSb->State > Ip4ServiceUnstarted) {
    IpSb->State = Ip4ServiceUnstarted;
  }
  IpSb->Reconfig = TRUE;
  (void)Ip4StartAutoConfig(&IpSb->Ip4Config2Instance);
}

// ReconfigEvent notifies at TPL_NOTIFY, so the work is only queued here and runs later at
// TPL_CALLBACK.
VOID EFIAPI Ip4AutoReconfigCallBack(EFI_EVENT, VOID *Context) {
  (void)DpcQueueCall(TPL_CALLBACK, Ip4AutoReconfigCallBackDpc, Context);
}

VOID EFIAPI Ip4TimerReconfigChecking(EFI_EVENT, VOID *Context) {
  auto *IpSb = (IP4_NIC_SERVICE *)Context;
  NET_CHECK_SIGNATURE(IpSb, IP4_SERVICE_SIGNATURE);
  // The previous state is kept because only the change from no media to media matters, not the
  // presence of media itself.
  BOOLEAN OldMediaPresent = IpSb->MediaPresent;
  EFI_SIMPLE_NETWORK_MODE SnpModeData;
  EFI_STATUS Status = IpSb->Mnp->GetModeData(IpSb->Mnp, nullptr, &SnpModeData);
  // EFI_NOT_STARTED only says that the managed network child is not configured, and the mode data
  // are used all the same. On other errors MediaPresent keeps its value, so the next check still
  // compares against the last known state.
  if (EFI_ERROR(Status) && Status != EFI_NOT_STARTED) {
    return;
  }
  IpSb->MediaPresent = SnpModeData.MediaPresent;
  // Plugging a cable back in restarts DHCP, while a static configuration is left alone. The
  // signalled event only queues its call, and DpcDispatchCalls then runs what is queued.
  if (!OldMediaPresent && IpSb->MediaPresent &&
      IpSb->Ip4Config2Instance.Policy == Ip4Config2PolicyDhcp) {
    (void)gBS->SignalEvent(IpSb->ReconfigEvent);
    (void)DpcDispatchCalls();
  }
}

// ---- The service binding ----

[[nodiscard]] EFI_STATUS EFIAPI Ip4ServiceBindingCreateChild(EFI_SERVICE_BINDING_PROTOCOL *This,
                                                             EFI_HANDLE *ChildHandle) {
  if (This == nullptr || ChildHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  IP4_NIC_SERVICE *IpSb = IP4_SERVICE_FROM_PROTOCOL(This);
  auto *IpInstance = (IP4_CHILD *)AllocatePool(sizeof(IP4_CHILD));
  if (IpInstance == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The child is initialised before its protocol is installed, because a consumer may use the
  // interface as soon as it appears.
  Ip4InitProtocol(IpSb, IpInstance);
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(ChildHandle, &gEfiIp4ProtocolGuid,
                                                             &IpInstance->Ip4Proto, nullptr);
  if (EFI_ERROR(Status)) {
    (void)Ip4CleanProtocol(IpInstance);
    FreePool(IpInstance);
    return Status;
  }
  // When the caller passes in a null handle, the install creates one, so the handle is recorded
  // only afterwards.
  IpInstance->Handle = *ChildHandle;
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp = nullptr;
  // Opening the managed network protocol BY_CHILD_CONTROLLER records the new child as dependent on
  // the service's lower child. If it fails, the install is undone before the record is freed.
  Status = gBS->OpenProtocol(IpSb->MnpChildHandle, &gEfiManagedNetworkProtocolGuid, (VOID **)&Mnp,
                             gIp4DriverBinding.DriverBindingHandle, IpInstance->Handle,
                             EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  if (EFI_ERROR(Status)) {
    (void)gBS->UninstallMultipleProtocolInterfaces(*ChildHandle, &gEfiIp4ProtocolGuid,
                                                   &IpInstance->Ip4Proto, nullptr);
    (void)Ip4CleanProtocol(IpInstance);
    FreePool(IpInstance);
    return Status;
  }
  // The tick handler walks this list at TPL_CALLBACK, so the level is held until return to keep it
  // from seeing a half-made link.
  Ip4ScopedTpl Tpl(TPL_CALLBACK);
  InsertNodeAtTail(&IpSb->Children, &IpInstance->Link);
  IpSb->NumChildren++;
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS EFIAPI Ip4ServiceBindingDestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This,
                                                              EFI_HANDLE ChildHandle) {
  if (This == nullptr || ChildHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  IP4_NIC_SERVICE *IpSb = IP4_SERVICE_FROM_PROTOCOL(This);
  EFI_IP4_PROTOCOL *Ip4 = nullptr;
  // A handle without an IPv4 protocol cannot be one of the children. The check that follows turns
  // away a child that belongs to another controller's service.
  if (EFI_ERROR(gBS->OpenProtocol(ChildHandle, &gEfiIp4ProtocolGuid, (VOID **)&Ip4,
                                  gIp4DriverBinding.DriverBindingHandle, ChildHandle,
                                  EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return EFI_UNSUPPORTED;
  }
  IP4_CHILD *IpInstance = IP4_INSTANCE_FROM_PROTOCOL(Ip4);
  if (IpInstance->Service != IpSb) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  // Destroying a child can lead back into this function for the same child. The inner call finds
  // the flag set and reports success, leaving the work to the outer one.
  if (IpInstance->InDestroy) {
    gBS->RestoreTPL(OldTpl);
    return EFI_SUCCESS;
  }
  IpInstance->InDestroy = TRUE;
  (void)gBS->CloseProtocol(IpSb->MnpChildHandle, &gEfiManagedNetworkProtocolGuid,
                           gIp4DriverBinding.DriverBindingHandle, ChildHandle);
  if (IpInstance->Interface != nullptr && IpInstance->Interface->Arp != nullptr) {
    (void)gBS->CloseProtocol(IpInstance->Interface->ArpHandle, &gEfiArpProtocolGuid,
                             gIp4DriverBinding.DriverBindingHandle, ChildHandle);
  }
  // Uninstalling may make the firmware disconnect drivers that use this protocol, so it runs at
  // the caller's own level and not at the raised one.
  gBS->RestoreTPL(OldTpl);
  EFI_STATUS Status =
      gBS->UninstallProtocolInterface(ChildHandle, &gEfiIp4ProtocolGuid, &IpInstance->Ip4Proto);
  OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  // The child is still linked and its protocol still installed, so the flag is cleared to let a
  // later call try again.
  if (EFI_ERROR(Status)) {
    IpInstance->InDestroy = FALSE;
    gBS->RestoreTPL(OldTpl);
    return Status;
  }
  Status = Ip4CleanProtocol(IpInstance);
  if (EFI_ERROR(Status)) {
    (void)gBS->InstallMultipleProtocolInterfaces(&ChildHandle, &gEfiIp4ProtocolGuid, Ip4, nullptr);
    gBS->RestoreTPL(OldTpl);
    return Status;
  }
  // The child leaves the list while the level is still raised. After that no tick can reach it,
  // and its memory can be freed at the caller's level.
  RemoveListNode(&IpInstance->Link);
  IpSb->NumChildren--;
  gBS->RestoreTPL(OldTpl);
  FreePool(IpInstance);
  return EFI_SUCCESS;
}

// ---- The service record ----

[[nodiscard]] EFI_STATUS CleanService(IP4_NIC_SERVICE *IpSb) {
  // Also undoes a half-built service: the record starts zeroed, so handles and pointers that were
  // never set are skipped. Members are reset once released. The record itself stays allocated and
  // is freed by the caller.
  IpSb->State = Ip4ServiceDestroying;
  // The timers go first, so that no tick runs over members that are being released below.
  if (IpSb->Timer != nullptr) {
    (void)gBS->SetTimer(IpSb->Timer, TimerCancel, 0);
    (void)gBS->CloseEvent(IpSb->Timer);
    IpSb->Timer = nullptr;
  }
  if (IpSb->ReconfigCheckTimer != nullptr) {
    (void)gBS->SetTimer(IpSb->ReconfigCheckTimer, TimerCancel, 0);
    (void)gBS->CloseEvent(IpSb->ReconfigCheckTimer);
    IpSb->ReconfigCheckTimer = nullptr;
  }
  if (IpSb->DefaultInterface != nullptr) {
    // A failure here ends the cleanup early, with the route table, the managed network child and
    // the configuration instance still in place. Stop then keeps the record and its protocols.
    EFI_STATUS Status = Ip4FreeInterface(IpSb->DefaultInterface, nullptr);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    IpSb->DefaultInterface = nullptr;
  }
  if (IpSb->DefaultRouteTable != nullptr) {
    Ip4FreeRouteTable(IpSb->DefaultRouteTable);
    IpSb->DefaultRouteTable = nullptr;
  }
  Ip4CleanAssembleTable(IpSb->Assemble);
  Ip4FreeIgmpGroups(IpSb);
  if (IpSb->MnpChildHandle != nullptr) {
    // The protocol is closed before its child is destroyed, since the open refers to the child's
    // handle.
    if (IpSb->Mnp != nullptr) {
      (void)gBS->CloseProtocol(IpSb->MnpChildHandle, &gEfiManagedNetworkProtocolGuid, IpSb->Image,
                               IpSb->Controller);
      IpSb->Mnp = nullptr;
    }
    (void)NetLibRemoveServiceChild(IpSb->Controller, IpSb->Image,
                                   &gEfiManagedNetworkServiceBindingProtocolGuid,
                                   IpSb->MnpChildHandle);
    IpSb->MnpChildHandle = nullptr;
  }
  if (IpSb->ReconfigEvent != nullptr) {
    (void)gBS->CloseEvent(IpSb->ReconfigEvent);
    IpSb->ReconfigEvent = nullptr;
  }
  IpSb->Reconfig = FALSE;
  if (IpSb->MacString != nullptr) {
    FreePool(IpSb->MacString);
    IpSb->MacString = nullptr;
  }
  Ip4Config2CleanInstance(&IpSb->Ip4Config2Instance);
  return EFI_SUCCESS;
}

// Builds the service record up to the point where its protocols can be installed. On success the
// caller owns it through Service, and on failure everything is released and Service is not
// written.
[[nodiscard]] EFI_STATUS CreateService(EFI_HANDLE Controller, EFI_HANDLE ImageHandle,
                                       IP4_NIC_SERVICE **Service) {
  auto *IpSb = (IP4_NIC_SERVICE *)AllocateZeroedPool(sizeof(IP4_NIC_SERVICE));
  if (IpSb == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  IpSb->Signature = IP4_SERVICE_SIGNATURE;
  IpSb->Ip4ServiceBinding = {Ip4ServiceBindingCreateChild, Ip4ServiceBindingDestroyChild};
  IpSb->State = Ip4ServiceUnstarted;
  // The lists and the reassembly table are set up before the first step that can fail, because
  // CleanService works on them whatever stage was reached.
  InitListHead(&IpSb->Children);
  InitListHead(&IpSb->Interfaces);
  Ip4InitAssembleTable(IpSb->Assemble);
  InitListHead(&IpSb->Groups);
  IpSb->Image = ImageHandle;
  IpSb->Controller = Controller;
  // The fields are positional: no queue timeouts, the IPv4 Ethernet type, unicast, multicast and
  // broadcast reception on, promiscuous mode off, queues flushed on reset, no receive timestamps,
  // and background polling left enabled.
  IpSb->MnpConfigData = {0, 0, IP4_ETHER_PROTO, TRUE, TRUE, TRUE, FALSE, TRUE, FALSE, FALSE};
  IpSb->Reconfig = FALSE;
  // Media is assumed present at first, so a link that is already up at the first check does not
  // count as a new connection and trigger a reconfiguration.
  IpSb->MediaPresent = TRUE;
  InitListHead(&IpSb->Ip4Config2Instance.Link);

  // Preset because Ip4CreateRouteTable returns a pointer and gives no status of its own.
  EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
  IpSb->DefaultRouteTable = Ip4CreateRouteTable();
  if (IpSb->DefaultRouteTable == nullptr) {
    goto ON_ERROR;
  }
  // Creating the timer events does not start them. Start arms them once the service is complete.
  Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL | EVT_TIMER, TPL_CALLBACK, Ip4TimerTicking, IpSb,
                            &IpSb->Timer);
  if (!EFI_ERROR(Status)) {
    Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL | EVT_TIMER, TPL_CALLBACK, Ip4TimerReconfigChecking,
                              IpSb, &IpSb->ReconfigCheckTimer);
  }
  if (!EFI_ERROR(Status)) {
    Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Ip4AutoReconfigCallBack, IpSb,
                              &IpSb->ReconfigEvent);
  }
  if (EFI_ERROR(Status)) {
    goto ON_ERROR;
  }
  Status =
      NetLibAddServiceChild(Controller, ImageHandle, &gEfiManagedNetworkServiceBindingProtocolGuid,
                            &IpSb->MnpChildHandle);
  if (EFI_ERROR(Status)) {
    // Kept null so that CleanService does not try to remove a child that was never created.
    IpSb->MnpChildHandle = nullptr;
    goto ON_ERROR;
  }
  Status =
      gBS->OpenProtocol(IpSb->MnpChildHandle, &gEfiManagedNetworkProtocolGuid, (VOID **)&IpSb->Mnp,
                        ImageHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    IpSb->Mnp = nullptr;
    goto ON_ERROR;
  }
  // The managed network child is configured before its mode is read, and the packet size below is
  // worked out from that mode.
  Status = Ip4ServiceConfigMnp(IpSb, TRUE);
  if (!EFI_ERROR(Status)) {
    Status = IpSb->Mnp->GetModeData(IpSb->Mnp, nullptr, &IpSb->SnpMode);
  }
  if (!EFI_ERROR(Status)) {
    Status = Ip4InitIgmp(IpSb);
  }
  if (!EFI_ERROR(Status)) {
    Status = NetLibFormatMacString(Controller, ImageHandle, &IpSb->MacString);
  }
  if (EFI_ERROR(Status)) {
    goto ON_ERROR;
  }
  IpSb->DefaultInterface = Ip4CreateInterface(IpSb->Mnp, Controller, ImageHandle);
  if (IpSb->DefaultInterface == nullptr) {
    Status = EFI_OUT_OF_RESOURCES;
    goto ON_ERROR;
  }
  // The default interface is both linked into the service's list and kept in DefaultInterface,
  // through which CleanService frees it.
  InsertNodeAtHead(&IpSb->Interfaces, &IpSb->DefaultInterface->Link);
  Status = Ip4Config2InitInstance(&IpSb->Ip4Config2Instance);
  if (EFI_ERROR(Status)) {
    goto ON_ERROR;
  }
  // What is left for IP payload after a minimal header: a link limit of 1500 gives 1500 - 20 =
  // 1480, and 1476 on a VLAN, where the tag takes 4 more bytes.
  IpSb->MaxPacketSize = IpSb->SnpMode.MaxPacketSize - IP4_MIN_HEADLEN;
  if (NetLibFindVlanId(Controller) != 0) {
    IpSb->MaxPacketSize -= kVlanTagSize;
  }
  IpSb->OldMaxPacketSize = IpSb->MaxPacketSize;
  *Service = IpSb;
  return EFI_SUCCESS;

ON_ERROR:
  (void)CleanService(IpSb);
  FreePool(IpSb);
  return Status;
}

// The stored items are applied again through the installed protocol, as a user would set them.
[[nodiscard]] EFI_STATUS ApplyStoredConfig(IP4_NIC_SERVICE *IpSb) {
  IP4_CONFIG2_RECORD *Instance = &IpSb->Ip4Config2Instance;
  EFI_STATUS Status = Ip4Config2ReadConfigData(IpSb->MacString, Instance);
  // EFI_NOT_FOUND means that nothing usable is stored, as on a first start or after a damaged
  // variable was deleted. The items then keep the values they already have.
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) {
    return Status;
  }
  // The order matters: the policy is set first because it decides whether the manual address,
  // gateway and DNS servers are applied at all.
  constexpr EFI_IP4_CONFIG2_DATA_TYPE kApplied[] = {
      Ip4Config2DataTypePolicy, Ip4Config2DataTypeManualAddress, Ip4Config2DataTypeGateway,
      Ip4Config2DataTypeDnsServer};
  for (EFI_IP4_CONFIG2_DATA_TYPE Type : kApplied) {
    IP4_CONFIG2_ITEM *Item = &Instance->DataItem[Type];
    if (Item->Data != nullptr && Item->DataSize != 0 && !EFI_ERROR(Item->Status)) {
      // SetData may replace the item's buffer: it works on a copy.
      VOID *Copy = AllocatePoolCopy(Item->DataSize, Item->Data);
      if (Copy == nullptr) {
        return EFI_OUT_OF_RESOURCES;
      }
      Status = Instance->Ip4Config2.SetData(&Instance->Ip4Config2, Type, Item->DataSize, Copy);
      FreePool(Copy);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
    // Under DHCP the remaining settings come from the server, so the stored manual ones are not
    // applied.
    if (Type == Ip4Config2DataTypePolicy && Instance->Policy == Ip4Config2PolicyDhcp) {
      break;
    }
  }
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS EFIAPI Ip4DriverBindingStart(EFI_DRIVER_BINDING_PROTOCOL *This,
                                                      EFI_HANDLE ControllerHandle,
                                                      EFI_DEVICE_PATH_PROTOCOL *) {
  // The service binding on the controller marks it as already managed by this driver.
  if (!EFI_ERROR(gBS->OpenProtocol(ControllerHandle, &gEfiIp4ServiceBindingProtocolGuid, nullptr,
                                   This->DriverBindingHandle, ControllerHandle,
                                   EFI_OPEN_PROTOCOL_TEST_PROTOCOL))) {
    return EFI_ALREADY_STARTED;
  }
  IP4_NIC_SERVICE *IpSb = nullptr;
  EFI_STATUS Status = CreateService(ControllerHandle, This->DriverBindingHandle, &IpSb);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The install call takes the handle by address, so it is given a local copy.
  EFI_HANDLE Handle = ControllerHandle;
  // Both protocols are installed before the stored items are applied, since that step calls
  // SetData on the installed configuration protocol.
  Status = gBS->InstallMultipleProtocolInterfaces(
      &Handle, &gEfiIp4ServiceBindingProtocolGuid, &IpSb->Ip4ServiceBinding,
      &gEfiIp4Config2ProtocolGuid, &IpSb->Ip4Config2Instance.Ip4Config2, nullptr);
  if (EFI_ERROR(Status)) {
    (void)CleanService(IpSb);
    FreePool(IpSb);
    return Status;
  }
  Status = ApplyStoredConfig(IpSb);
  if (!EFI_ERROR(Status)) {
    // Applying the configuration may already have started reception on the default interface, so
    // EFI_ALREADY_STARTED counts as success.
    Status = Ip4ReceiveFrame(IpSb->DefaultInterface, nullptr, Ip4AccpetFrame, IpSb);
    if (Status == EFI_ALREADY_STARTED) {
      Status = EFI_SUCCESS;
    }
  }
  if (!EFI_ERROR(Status)) {
    Status = gBS->SetTimer(IpSb->Timer, TimerPeriodic, kTimerTick);
  }
  if (!EFI_ERROR(Status)) {
    Status = gBS->SetTimer(IpSb->ReconfigCheckTimer, TimerPeriodic, kReconfigCheckTick);
  }
  // The protocols are withdrawn before the record is cleaned and freed, because their interfaces
  // are embedded in it.
  if (EFI_ERROR(Status)) {
    (void)gBS->UninstallMultipleProtocolInterfaces(
        ControllerHandle, &gEfiIp4ServiceBindingProtocolGuid, &IpSb->Ip4ServiceBinding,
        &gEfiIp4Config2ProtocolGuid, &IpSb->Ip4Config2Instance.Ip4Config2, nullptr);
    (void)CleanService(IpSb);
    FreePool(IpSb);
    return Status;
  }
  // Time and Count start at zero, so the seed is well defined even if a call fails. mIp4Id is
  // shared by the services, so each successful start sets it anew.
  EFI_TIME Time = {};
  (void)gRT->GetTime(&Time, nullptr);
  UINT64 Count = 0;
  (void)gBS->GetNextMonotonicCount(&Count);
  mIp4Id = Ip4IdentificationSeed(Time, Count);
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS EFIAPI Ip4DriverBindingStop(EFI_DRIVER_BINDING_PROTOCOL *This,
                                                     EFI_HANDLE ControllerHandle,
                                                     UINTN NumberOfChildren,
                                                     EFI_HANDLE *ChildHandleBuffer) {
  BOOLEAN IsDhcp4 = FALSE;
  // ControllerHandle may be a managed network, ARP or DHCPv4 child handle, so the controller that
  // carries the service is looked up through each protocol in turn. If none leads to one, there is
  // nothing to stop.
  EFI_HANDLE NicHandle = NetLibFindNicHandle(ControllerHandle, &gEfiManagedNetworkProtocolGuid);
  if (NicHandle == nullptr) {
    NicHandle = NetLibFindNicHandle(ControllerHandle, &gEfiArpProtocolGuid);
  }
  if (NicHandle == nullptr) {
    NicHandle = NetLibFindNicHandle(ControllerHandle, &gEfiDhcp4ProtocolGuid);
    IsDhcp4 = NicHandle != nullptr;
  }
  if (NicHandle == nullptr) {
    return EFI_SUCCESS;
  }
  EFI_SERVICE_BINDING_PROTOCOL *ServiceBinding = nullptr;
  if (EFI_ERROR(gBS->OpenProtocol(NicHandle, &gEfiIp4ServiceBindingProtocolGuid,
                                  (VOID **)&ServiceBinding, This->DriverBindingHandle, NicHandle,
                                  EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return EFI_DEVICE_ERROR;
  }
  IP4_NIC_SERVICE *IpSb = IP4_SERVICE_FROM_PROTOCOL(ServiceBinding);
  // Only the DHCPv4 child is going away, so it alone is released and the service goes on.
  if (IsDhcp4) {
    Ip4Config2DestroyDhcp4(&IpSb->Ip4Config2Instance);
    return EFI_SUCCESS;
  }
  if (NumberOfChildren != 0) {
    EFI_STATUS First = EFI_SUCCESS;
    // Before starts one above the count so that the first pass always runs. Passes repeat until
    // one leaves the count unchanged: if 3 children fall to 1, another pass follows.
    for (UINTN Before = IpSb->NumChildren + 1; Before != IpSb->NumChildren;) {
      Before = IpSb->NumChildren;
      LIST_LINK *Head = &IpSb->Children;
      for (LIST_LINK *Entry = Head->ForwardLink, *Next = Entry->ForwardLink; Entry != Head;
           Entry = Next, Next = Entry->ForwardLink) {
        auto *IpInstance = CR(Entry, IP4_CHILD, Link, IP4_PROTOCOL_SIGNATURE);
        for (UINTN Index = 0; Index < NumberOfChildren; Index++) {
          if (ChildHandleBuffer[Index] == IpInstance->Handle) {
            EFI_STATUS Status = ServiceBinding->DestroyChild(ServiceBinding, IpInstance->Handle);
            // The first failure is remembered and returned at the end, while the other listed
            // children are still attempted.
            if (EFI_ERROR(Status) && !EFI_ERROR(First)) {
              First = Status;
            }
            break;
          }
        }
      }
    }
    return First;
  }
  if (IpSb->DefaultInterface != nullptr && ControllerHandle == IpSb->DefaultInterface->ArpHandle) {
    // The default interface's ARP child is going away: the interface is made again.
    if (EFI_ERROR(Ip4RebuildDefaultInterface(IpSb))) {
      return EFI_OUT_OF_RESOURCES;
    }
    // The new interface has no configuration yet, so the service goes back to unstarted.
    IpSb->State = Ip4ServiceUnstarted;
    return EFI_SUCCESS;
  }
  if (IsListEmpty(&IpSb->Children)) {
    // CleanService overwrites the state at once, so the old value is saved here and put back if
    // the cleanup fails.
    INTN State = IpSb->State;
    EFI_STATUS Status = CleanService(IpSb);
    if (EFI_ERROR(Status)) {
      IpSb->State = State;
      return Status;
    }
    (void)gBS->UninstallMultipleProtocolInterfaces(NicHandle, &gEfiIp4ServiceBindingProtocolGuid,
                                                   ServiceBinding, &gEfiIp4Config2ProtocolGuid,
                                                   &IpSb->Ip4Config2Instance.Ip4Config2, nullptr);
    // Freed last, because the two interfaces uninstalled just above live inside this record.
    FreePool(IpSb);
  }
  return EFI_SUCCESS;
}

}  // namespace

// The image and binding handles start null. Children are opened and closed under
// DriverBindingHandle, so it must be filled in before the first child is created.
EFI_DRIVER_BINDING_PROTOCOL gIp4DriverBinding = {
    Ip4DriverBindingSupported, Ip4DriverBindingStart, Ip4DriverBindingStop, 0xa, nullptr, nullptr};

// Mixes clock fields and counter into a seed, takes one step of a linear congruential generator
// and keeps the low 16 bits. A zero time with count 1 gives 1103515245 + 12345 = 1103527590, whose
// low half is 32422.
UINT16 Ip4IdentificationSeed(const EFI_TIME &Time, UINT64 MonotonicCount) {
  UINT32 Seed = (((UINT32)Time.Year << 7) ^ Time.Nanosecond ^
                 ((UINT32)Time.Hour << 24 | (UINT32)Time.Day << 16 | (UINT32)Time.Minute << 8 |
                  Time.Second)) +
                (UINT32)MonotonicCount;
  UINT32 Random = Seed * 1103515245U + 12345U;
  // A result of all ones is replaced by 0 before it is shortened to 16 bits.
  Random = Random == 0xFFFFFFFFU ? 0 : Random;
  return (UINT16)Random;
}

[[nodiscard]] EFI_STATUS EFIAPI Ip4DriverEntryPoint(EFI_HANDLE ImageHandle,
                                                    EFI_SYSTEM_TABLE *SystemTable) {
  UefiImageInitialize(ImageHandle, SystemTable);
  // The configuration pages need the device path and HII protocols.
  DevicePathUtilitiesInitialize();
  HiiProtocolsInitialize();
  // Deferred calls must work before the binding is installed, since a service's reconfiguration
  // event queues its work through them.
  EFI_STATUS Status = DpcLibInitialize();
  // clang-format off
  ASSERT(!EFI_ERROR (Status));
  // clang-format on
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = nullptr;
  // Setting the unload handler is optional: if the lookup fails, the driver is installed without
  // one.
  if (!EFI_ERROR(
          gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&LoadedImage))) {
    LoadedImage->Unload = NetLibUnloadDriverImage;
  }
  return InstallDriverBindingAndComponentNames(ImageHandle, &gIp4DriverBinding, ImageHandle,
                                               &gIp4ComponentName, &gIp4ComponentName2);
}
