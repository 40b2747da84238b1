// The NICs of one platform run: each on PciRoot(0x0)/Pci(N,0x0)/MAC(...) with its simple
// network protocol, the managed network, ARP, DHCP4, DNS4, TCP4, TCP6, IPv6, DHCP6 and DNS6
// service bindings and the IPv6 configuration protocol,
// over a TAP device (`tap:NAME`) or an in-process cable to the user-mode gateway (`user`); and the
// deferred procedure call service they all share. Each NIC has the VLAN configuration protocol:
// a VLAN is a child NIC on .../MAC(...)/Vlan(ID) with the simple and managed network, ARP, DHCP4
// and DNS4, whose frames carry the VLAN's 802.1Q tag on the NIC's link.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/dxe/Platform.h"
#include "host/net/Arp.h"
#include "host/net/DeferredCalls.h"
#include "host/net/Dhcp4.h"
#include "host/net/Dhcp6.h"
#include "host/net/Dns.h"
#include "host/net/HostTcp.h"
#include "host/net/Ip6.h"
#include "host/net/Link.h"
#include "host/net/ManagedNetwork.h"
#include "host/net/SimpleNetwork.h"
#include "host/net/UserPeer.h"
#include "host/net/VlanConfig.h"
#include "host/net/VlanLink.h"

namespace kest::net {

class PlatformNetwork {
 public:
  explicit PlatformNetwork(dxe::Platform &Platform);
  ~PlatformNetwork();
  PlatformNetwork(const PlatformNetwork &) = delete;
  PlatformNetwork &operator=(const PlatformNetwork &) = delete;

  // Attaches a NIC by its kest option value; its handle, or nullptr with the reason.
  EFI_HANDLE AddNic(const std::string &Spec, std::string *Error);
  // The same over a link the caller owns (tests).
  EFI_HANDLE AddNic(FrameLink &Link, std::string *Error);
  SimpleNetwork &Snp(size_t Index) { return *Nics_.at(Index)->Snp; }
  EFI_HANDLE Handle(size_t Index) const { return Nics_.at(Index)->Handle; }

 private:
  struct Nic {
    std::unique_ptr<TapLink> Tap;
    std::unique_ptr<InProcessCable> Cable;
    std::unique_ptr<UserPeer> Peer;
    std::unique_ptr<VlanLink> Vlans;
    std::unique_ptr<VlanConfigService> VlanConfig;
    std::map<UINT16, std::unique_ptr<Nic>> VlanNics;
    std::unique_ptr<SimpleNetwork> Snp;
    std::unique_ptr<ManagedNetworkService> Mnp;
    std::unique_ptr<ArpService> Arp;
    std::unique_ptr<Dhcp4Service> Dhcp4;
    std::unique_ptr<Dns4Service> Dns4;
    std::unique_ptr<HostTcpService> Tcp4;
    std::unique_ptr<HostTcpService> Tcp6;
    std::unique_ptr<Ip6Service> Ip6;
    std::unique_ptr<Dhcp6Service> Dhcp6;
    std::unique_ptr<Dns6Service> Dns6;
    std::vector<UINT8> Path;
    EFI_HANDLE Handle = nullptr;
    dxe::HandleDatabase::ProtocolPairs Protocols;
  };
  EFI_HANDLE Attach(std::unique_ptr<Nic> Added, FrameLink &Link, std::string *Error);
  [[nodiscard]] EFI_STATUS AddVlan(Nic &Parent, UINT16 Id, UINT8 Priority);
  [[nodiscard]] EFI_STATUS RemoveVlan(Nic &Parent, UINT16 Id);
  // Stops the drivers above the NIC and takes its protocols off its handle.
  [[nodiscard]] EFI_STATUS Detach(Nic &Gone);

  dxe::Platform &Platform_;
  DeferredCalls Calls_;
  EFI_HANDLE CallsHandle_ = nullptr;
  std::vector<std::unique_ptr<Nic>> Nics_;
};

}  // namespace kest::net
