// The VLAN configuration protocol of a host NIC (UEFI 2.10, 27.1): the VLANs it knows, each
// made and removed through the NIC's owner, which gives every VLAN a child NIC of its own.
#pragma once

#include <functional>
#include <map>

#include "Protocol/VlanConfig.h"
#include "host/dxe/Platform.h"

namespace kest::net {

class VlanConfigService {
 public:
  struct Children {
    // Makes the child NIC of a new VLAN.
    std::function<EFI_STATUS(UINT16 Id, UINT8 Priority)> Add;
    // A known VLAN's frames are sent with another priority.
    std::function<void(UINT16 Id, UINT8 Priority)> SetPriority;
    // Stops the drivers on the VLAN's child NIC and removes it.
    std::function<EFI_STATUS(UINT16 Id)> Remove;
  };
  VlanConfigService(dxe::Platform &Platform, Children Hooks);
  ~VlanConfigService();
  VlanConfigService(const VlanConfigService &) = delete;
  VlanConfigService &operator=(const VlanConfigService &) = delete;

  EFI_VLAN_CONFIG_PROTOCOL *Protocol() { return &Instance_.Protocol; }
  const std::map<UINT16, UINT8> &Vlans() const { return Vlans_; }

 private:
  struct Instance {
    EFI_VLAN_CONFIG_PROTOCOL Protocol;
    UINT32 Signature;
    VlanConfigService *Owner;
  };
  static VlanConfigService &From(EFI_VLAN_CONFIG_PROTOCOL *This);
  [[nodiscard]] static EFI_STATUS EFIAPI Set(EFI_VLAN_CONFIG_PROTOCOL *This, UINT16 VlanId,
                                             UINT8 Priority);
  [[nodiscard]] static EFI_STATUS EFIAPI Find(EFI_VLAN_CONFIG_PROTOCOL *This, UINT16 *VlanId,
                                              UINT16 *NumberOfVlan, EFI_VLAN_FIND_DATA **Entries);
  [[nodiscard]] static EFI_STATUS EFIAPI Remove(EFI_VLAN_CONFIG_PROTOCOL *This, UINT16 VlanId);

  dxe::Platform &Platform_;
  Children Hooks_;
  Instance Instance_;
  std::map<UINT16, UINT8> Vlans_;
};

}  // namespace kest::net
