// VlanSetupDriver as its tests meet it: the IPv4 page session with the driver started from its
// shared object on the NIC, which has the host network's VLAN configuration protocol.
#pragma once

#include <utility>
#include <vector>

#include "Protocol/VlanConfig.h"
#include "tests/network/ipv4/Ip4Config2PageSession.h"

namespace kest::hii::test {

class VlanPageSession : public Ip4PageSession {
 public:
  bool StartVlanDriver() { return StartDriver(KEST_VLAN_SETUP_DRIVER, &VlanDriver_); }
  EFI_HANDLE VlanDriver() const { return VlanDriver_; }

  EFI_VLAN_CONFIG_PROTOCOL *VlanConfig();
  // The VLANs the protocol finds, as (id, priority).
  std::vector<std::pair<UINT16, UINT8>> Vlans();
  // The child NIC of VLAN Id, or nullptr.
  EFI_HANDLE VlanNic(UINT16 Id);
  // The VLAN page's package list, or nullptr.
  EFI_HII_HANDLE VlanHii();
  EFI_HII_CONFIG_ACCESS_PROTOCOL *VlanAccess();
  std::u16string VlanString(EFI_STRING_ID Id);

 private:
  EFI_HANDLE VlanDriver_ = nullptr;
};

}  // namespace kest::hii::test
