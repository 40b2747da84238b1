// NICs attached to a platform.
#include "host/net/PlatformNetwork.h"

#include "host/dxe/DevicePathBytes.h"
#include "host/dxe/Fault.h"

namespace kest::net {

using dxe::AppendEnd;
using dxe::AppendNode;
using dxe::MakeNode;

namespace {

// Builds the network stack of each NIC from the link upwards and publishes it on one handle.
// AddNic opens a TAP device, wires a cable to the in-process peer or takes the caller's link;
// Attach then layers the VLAN link, the simple network, the managed network and the services over
// it. The callbacks Attach gives the VLAN configuration service lead to AddVlan and RemoveVlan,
// which make and drop smaller NICs on tagged ports. Detach takes a NIC's protocols down again, for
// a removed VLAN and in the destructor.
constexpr UINT32 kPciRootHid = EISA_PNP_ID(0x0A03);
// The first NIC's PCI device; each further one takes the next.
constexpr UINT8 kFirstNicDevice = 0x03;
// 0x52 has the locally administered bit set and the group bit clear, so this is a unicast address
// outside the vendors' ranges.
constexpr MacAddress kFirstMac = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};

}  // namespace

PlatformNetwork::PlatformNetwork(dxe::Platform &Platform) : Platform_(Platform), Calls_(Platform) {
  // CallsHandle_ is still null, so the database makes a new handle for the service. A constructor
  // has no status to return, hence the fault.
  if (EFI_ERROR(Platform_.Handles.InstallProtocolInterface(
          &CallsHandle_, &gDeferredCallProtocolGuid, EFI_NATIVE_INTERFACE, Calls_.Protocol()))) {
    dxe::PlatformFault("cannot install the deferred procedure call service");
  }
}

PlatformNetwork::~PlatformNetwork() {
  // The last NIC goes first, and VLANs go before the NIC whose link carries them. The deferred
  // call service is withdrawn after them because their managed networks were given it. The objects
  // die later, Nics_ before Calls_, by the reverse order of the members.
  for (auto It = Nics_.rbegin(); It != Nics_.rend(); ++It) {
    for (auto &[Id, Vlan] : (*It)->VlanNics) {
      (void)Detach(*Vlan);
    }
    (void)Detach(**It);
  }
  (void)Platform_.Handles.UninstallProtocolInterface(CallsHandle_, &gDeferredCallProtocolGuid,
                                                     Calls_.Protocol());
}

EFI_HANDLE PlatformNetwork::AddNic(const std::string &Spec, std::string *Error) {
  auto Added = std::make_unique<Nic>();
  FrameLink *Link = nullptr;
  // A search from position 0 can match only at the start, so this is a prefix test; "tap:tap0"
  // leaves "tap0" as the name.
  if (Spec.rfind("tap:", 0) == 0) {
    Added->Tap = TapLink::Open(Spec.substr(4), Error);
    if (!Added->Tap) {
      return nullptr;
    }
    Link = Added->Tap.get();
  } else if (Spec == "user") {
    // The NIC sends on end A and the peer serves end B. Nic declares the cable before the peer, so
    // the peer is destroyed first, while its end still exists.
    Added->Cable = std::make_unique<InProcessCable>();
    Added->Peer = std::make_unique<UserPeer>(Added->Cable->EndB());
    // The gateway answers as each frame reaches it.
    Added->Cable->OnSentFromA([Peer = Added->Peer.get()] { (void)Peer->Serve(); });
    Link = &Added->Cable->EndA();
  } else {
    *Error = "--net takes tap:NAME or user, not '" + Spec + "'";
    return nullptr;
  }
  return Attach(std::move(Added), *Link, Error);
}

EFI_HANDLE PlatformNetwork::AddNic(FrameLink &Link, std::string *Error) {
  // No Tap is set here, so Attach chooses the same DNS setting as for the user cable.
  return Attach(std::make_unique<Nic>(), Link, Error);
}

// Results of the disconnects are dropped; the status is that of the uninstall alone. The null
// arguments ask for every driver and every child of the handle.
EFI_STATUS PlatformNetwork::Detach(Nic &Gone) {
  // The drivers above stop as the managed network's own stop would reach them: through the
  // children they opened by driver.
  for (EFI_HANDLE Child : Gone.Mnp->ChildHandles()) {
    (void)Platform_.Handles.DisconnectController(Child, nullptr, nullptr);
  }
  (void)Platform_.Handles.DisconnectController(Gone.Handle, nullptr, nullptr);
  return Platform_.Handles.UninstallMultipleProtocolInterfaces(Gone.Handle, Gone.Protocols);
}

// The child NIC starts with the address its parent uses now, which may differ from the permanent
// one, and copies the parent's DNS setting.
EFI_STATUS PlatformNetwork::AddVlan(Nic &Parent, UINT16 Id, UINT8 Priority) {
  auto Added = std::make_unique<Nic>();
  MacAddress Mac;
  std::copy(Parent.Snp->Mode().CurrentAddress.Addr, Parent.Snp->Mode().CurrentAddress.Addr + 6,
            Mac.begin());
  Added->Snp = std::make_unique<SimpleNetwork>(Platform_, Parent.Vlans->Port(Id, Priority), Mac);
  Added->Mnp =
      std::make_unique<ManagedNetworkService>(Platform_, Added->Snp->Protocol(), Calls_.Protocol());
  Added->Arp = std::make_unique<ArpService>(Platform_, Added->Mnp->ServiceBinding());
  Added->Dhcp4 = std::make_unique<Dhcp4Service>(Platform_, Added->Mnp->ServiceBinding());
  Added->Dns4 = std::make_unique<Dns4Service>(Platform_, Parent.Dns4->Kind());
  // The parent's path without its end, the VLAN node, the end.
  Added->Path.assign(Parent.Path.begin(), Parent.Path.end() - sizeof(EFI_DEVICE_PATH_PROTOCOL));
  auto Node = MakeNode<VLAN_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_VLAN_DP);
  Node.VlanId = Id;
  AppendNode(&Added->Path, Node);
  AppendEnd(&Added->Path);
  // The device path is published as a pointer into the vector's storage, so the path must be
  // complete here and must not grow afterwards.
  Added->Protocols = {{&gEfiDevicePathProtocolGuid, Added->Path.data()},
                      {&gEfiSimpleNetworkProtocolGuid, Added->Snp->Protocol()},
                      {&gEfiManagedNetworkServiceBindingProtocolGuid, Added->Mnp->ServiceBinding()},
                      {&gEfiArpServiceBindingProtocolGuid, Added->Arp->ServiceBinding()},
                      {&gEfiDhcp4ServiceBindingProtocolGuid, Added->Dhcp4->ServiceBinding()},
                      {&gEfiDns4ServiceBindingProtocolGuid, Added->Dns4->ServiceBinding()}};
  EFI_STATUS Status =
      Platform_.Handles.InstallMultipleProtocolInterfaces(&Added->Handle, Added->Protocols);
  if (EFI_ERROR(Status)) {
    // Takes back the port made above, so that a failed VLAN leaves nothing on the parent's link.
    Parent.Vlans->RemovePort(Id);
    return Status;
  }
  // This would replace a NIC already held under the same ID without detaching it, so the ID must
  // be free by now.
  Parent.VlanNics[Id] = std::move(Added);
  return EFI_SUCCESS;
}

EFI_STATUS PlatformNetwork::RemoveVlan(Nic &Parent, UINT16 Id) {
  auto Found = Parent.VlanNics.find(Id);
  if (Found == Parent.VlanNics.end()) {
    return EFI_NOT_FOUND;
  }
  // If the uninstall fails the NIC stays in the map with its port, since its protocols may still
  // be in use.
  EFI_STATUS Status = Detach(*Found->second);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The NIC goes before its port because its simple network was built on that port.
  Parent.VlanNics.erase(Found);
  Parent.Vlans->RemovePort(Id);
  return EFI_SUCCESS;
}

EFI_HANDLE PlatformNetwork::Attach(std::unique_ptr<Nic> Added, FrameLink &Link,
                                   std::string *Error) {
  // Taken before the NIC is added, so the first gets 0. The list does not shrink while the
  // platform runs, so a later NIC gets a higher index.
  UINT8 Index = static_cast<UINT8>(Nics_.size());
  MacAddress Mac = kFirstMac;
  // The first NIC ends in 0x56, the second in 0x57. The cast keeps the sum within the last byte.
  Mac[5] = static_cast<UINT8>(Mac[5] + Index);
  Added->Vlans = std::make_unique<VlanLink>(Link);
  // The callbacks keep this raw pointer. It stays valid when Added is moved into Nics_, as only
  // the owner changes and the Nic stays where it is on the heap.
  Nic *Parent = Added.get();
  Added->VlanConfig = std::make_unique<VlanConfigService>(
      Platform_,
      VlanConfigService::Children{
          [this, Parent](UINT16 Id, UINT8 Priority) { return AddVlan(*Parent, Id, Priority); },
          [Parent](UINT16 Id, UINT8 Priority) { Parent->Vlans->SetPriority(Id, Priority); },
          [this, Parent](UINT16 Id) { return RemoveVlan(*Parent, Id); }});
  Added->Snp = std::make_unique<SimpleNetwork>(Platform_, Added->Vlans->Untagged(), Mac);
  Added->Mnp =
      std::make_unique<ManagedNetworkService>(Platform_, Added->Snp->Protocol(), Calls_.Protocol());
  Added->Arp = std::make_unique<ArpService>(Platform_, Added->Mnp->ServiceBinding());
  Added->Dhcp4 = std::make_unique<Dhcp4Service>(Platform_, Added->Mnp->ServiceBinding());
  // VLANs made later copy this choice through the parent's Dns4.
  DnsNameServers Kind = Added->Tap ? DnsNameServers::Asked : DnsNameServers::HostResolver;
  Added->Dns4 = std::make_unique<Dns4Service>(Platform_, Kind);
  Added->Dns6 = std::make_unique<Dns6Service>(Platform_, Kind);
  Added->Tcp4 = std::make_unique<HostTcpService>(Platform_, 4);
  Added->Tcp6 = std::make_unique<HostTcpService>(Platform_, 6);
  Added->Ip6 = std::make_unique<Ip6Service>(Platform_, Added->Mnp->ServiceBinding(), Mac, Index);
  // DHCPv6 runs over the IPv6 service rather than the managed network, so Ip6 has to exist first.
  Added->Dhcp6 = std::make_unique<Dhcp6Service>(Platform_, Added->Ip6->ServiceBinding(), Mac);

  auto Root = MakeNode<ACPI_HID_DEVICE_PATH>(ACPI_DEVICE_PATH, ACPI_DP);
  Root.HID = kPciRootHid;
  AppendNode(&Added->Path, Root);
  auto Device = MakeNode<PCI_DEVICE_PATH>(HARDWARE_DEVICE_PATH, HW_PCI_DP);
  // The second NIC, with index 1, sits at PCI device 4.
  Device.Device = static_cast<UINT8>(kFirstNicDevice + Index);
  AppendNode(&Added->Path, Device);
  auto Address = MakeNode<MAC_ADDR_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP);
  std::copy(Mac.begin(), Mac.end(), Address.MacAddress.Addr);
  Address.IfType = NET_IFTYPE_ETHERNET;
  AppendNode(&Added->Path, Address);
  AppendEnd(&Added->Path);
  // Done only now that the path has its end node.
  Added->Tcp4->SetParentPath(Added->Path);
  Added->Tcp6->SetParentPath(Added->Path);

  // Detach passes this same list to the uninstall, so it must go on matching what was installed.
  Added->Protocols = {{&gEfiDevicePathProtocolGuid, Added->Path.data()},
                      {&gEfiSimpleNetworkProtocolGuid, Added->Snp->Protocol()},
                      {&gEfiManagedNetworkServiceBindingProtocolGuid, Added->Mnp->ServiceBinding()},
                      {&gEfiArpServiceBindingProtocolGuid, Added->Arp->ServiceBinding()},
                      {&gEfiDhcp4ServiceBindingProtocolGuid, Added->Dhcp4->ServiceBinding()},
                      {&gEfiDns4ServiceBindingProtocolGuid, Added->Dns4->ServiceBinding()},
                      {&gEfiTcp4ServiceBindingProtocolGuid, Added->Tcp4->ServiceBinding()},
                      {&gEfiTcp6ServiceBindingProtocolGuid, Added->Tcp6->ServiceBinding()},
                      {&gEfiIp6ServiceBindingProtocolGuid, Added->Ip6->ServiceBinding()},
                      {&gEfiDhcp6ServiceBindingProtocolGuid, Added->Dhcp6->ServiceBinding()},
                      {&gEfiDns6ServiceBindingProtocolGuid, Added->Dns6->ServiceBinding()},
                      {&gEfiIp6ConfigProtocolGuid, Added->Ip6->Config()},
                      {&gEfiVlanConfigProtocolGuid, Added->VlanConfig->Protocol()}};
  // On failure Added is destroyed on return with the whole stack, and its index goes to the next
  // NIC.
  if (EFI_ERROR(
          Platform_.Handles.InstallMultipleProtocolInterfaces(&Added->Handle, Added->Protocols))) {
    *Error = "cannot install the NIC's protocols";
    return nullptr;
  }
  Nics_.push_back(std::move(Added));
  return Nics_.back()->Handle;
}

}  // namespace kest::net
