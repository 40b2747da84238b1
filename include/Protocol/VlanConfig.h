// The VLAN configuration protocol of a network controller (UEFI 2.10, 27.1): VLANs made,
// listed and removed; each VLAN is a child controller whose device path ends in a VLAN node.
#pragma once

#include "Uefi/BaseType.h"

inline constexpr EFI_GUID gEfiVlanConfigProtocolGuid = {
    0x9E23D768, 0xD2F3, 0x4366, {0x9F, 0xC3, 0x3A, 0x7A, 0xBA, 0x86, 0x43, 0x74}};

inline constexpr UINT16 MAX_VLAN_NUMBER = 4094;
inline constexpr UINT8 MAX_VLAN_PRIORITY = 7;

struct EFI_VLAN_FIND_DATA {
  UINT16 VlanId;
  UINT8 Priority;
};
static_assert(sizeof(EFI_VLAN_FIND_DATA) == 4 && offsetof(EFI_VLAN_FIND_DATA, Priority) == 2);

struct EFI_VLAN_CONFIG_PROTOCOL;

// Makes the VLAN, or sets the priority of the one with that id.
using EFI_VLAN_CONFIG_SET = EFI_STATUS(EFIAPI *)(EFI_VLAN_CONFIG_PROTOCOL *This, UINT16 VlanId,
                                                 UINT8 Priority);
// The VLAN with *VlanId, or every VLAN when VlanId is NULL, in a new pool array the caller frees.
using EFI_VLAN_CONFIG_FIND = EFI_STATUS(EFIAPI *)(EFI_VLAN_CONFIG_PROTOCOL *This, UINT16 *VlanId,
                                                  UINT16 *NumberOfVlan,
                                                  EFI_VLAN_FIND_DATA **Entries);
using EFI_VLAN_CONFIG_REMOVE = EFI_STATUS(EFIAPI *)(EFI_VLAN_CONFIG_PROTOCOL *This, UINT16 VlanId);

struct EFI_VLAN_CONFIG_PROTOCOL {
  [[nodiscard]] EFI_VLAN_CONFIG_SET Set;
  [[nodiscard]] EFI_VLAN_CONFIG_FIND Find;
  [[nodiscard]] EFI_VLAN_CONFIG_REMOVE Remove;
};
static_assert(sizeof(EFI_VLAN_CONFIG_PROTOCOL) == 24);
