// The IPv6 service binding, protocol and configuration protocol of a host NIC, as far as a
// ping needs: the link-local address from the MAC and manual addresses, ICMPv6 echo answered,
// neighbours found by solicitation, packets of one upper-layer protocol sent and received per
// child. No fragmentation, router discovery or duplicate address detection.
#pragma once

#include <memory>

#include "Protocol/Ip6.h"
#include "Protocol/Ip6Config.h"
#include "host/dxe/Platform.h"
#include "host/net/Ipv6Frames.h"

namespace kest::net {

class Ip6Service {
 public:
  Ip6Service(dxe::Platform &Platform, EFI_SERVICE_BINDING_PROTOCOL *MnpBinding, const MacBytes &Mac,
             UINT32 Index);
  ~Ip6Service();
  Ip6Service(const Ip6Service &) = delete;
  Ip6Service &operator=(const Ip6Service &) = delete;

  EFI_SERVICE_BINDING_PROTOCOL *ServiceBinding();
  EFI_IP6_CONFIG_PROTOCOL *Config();

  struct Impl;

 private:
  std::unique_ptr<Impl> Impl_;
};

}  // namespace kest::net
