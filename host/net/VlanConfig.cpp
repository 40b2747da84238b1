// The VLAN configuration protocol of a host NIC.
#include "host/net/VlanConfig.h"

#include "host/dxe/Fault.h"

namespace kest::net {

namespace {

// Keeps the table of VLAN ids and priorities behind the UEFI VLAN configuration protocol. Each
// call enters through a static function, which uses From to get from the protocol pointer to the
// service. Set and Remove have the owner's hooks do the real work and change Vlans_ only if that
// succeeds, so the table matches the child NICs; Find just reads it.
constexpr UINT32 kVlanConfigSignature = SIGNATURE_32('h', 'v', 'l', 'c');

}  // namespace

VlanConfigService::VlanConfigService(dxe::Platform &Platform, Children Hooks)
    : Platform_(Platform),
      Hooks_(std::move(Hooks)),
      Instance_{{Set, Find, Remove}, kVlanConfigSignature, this} {}

VlanConfigService::~VlanConfigService() { Instance_.Signature = 0; }

VlanConfigService &VlanConfigService::From(EFI_VLAN_CONFIG_PROTOCOL *This) {
  // The cast works because Protocol is the first member of Instance. The return below uses Record,
  // so PlatformFault must not come back.
  auto *Record = reinterpret_cast<Instance *>(This);
  if (Record == nullptr || Record->Signature != kVlanConfigSignature) {
    dxe::PlatformFault("a VLAN configuration call on a protocol that is not a host NIC's");
  }
  return *Record->Owner;
}

EFI_STATUS VlanConfigService::Set(EFI_VLAN_CONFIG_PROTOCOL *This, UINT16 VlanId, UINT8 Priority) {
  VlanConfigService &Self = From(This);
  if (VlanId > MAX_VLAN_NUMBER || Priority > MAX_VLAN_PRIORITY) {
    return EFI_INVALID_PARAMETER;
  }
  auto Found = Self.Vlans_.find(VlanId);
  // A known VLAN keeps its child NIC and just gets the new priority; Add runs for new ids alone.
  if (Found != Self.Vlans_.end()) {
    Found->second = Priority;
    Self.Hooks_.SetPriority(VlanId, Priority);
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = Self.Hooks_.Add(VlanId, Priority);
  if (!EFI_ERROR(Status)) {
    Self.Vlans_[VlanId] = Priority;
  }
  return Status;
}

EFI_STATUS VlanConfigService::Find(EFI_VLAN_CONFIG_PROTOCOL *This, UINT16 *VlanId,
                                   UINT16 *NumberOfVlan, EFI_VLAN_FIND_DATA **Entries) {
  VlanConfigService &Self = From(This);
  if (NumberOfVlan == nullptr || Entries == nullptr ||
      (VlanId != nullptr && *VlanId > MAX_VLAN_NUMBER)) {
    return EFI_INVALID_PARAMETER;
  }
  *NumberOfVlan = 0;
  *Entries = nullptr;
  std::vector<EFI_VLAN_FIND_DATA> Matching;
  for (const auto &[Id, Priority] : Self.Vlans_) {
    // A null VlanId selects every VLAN. The map is walked in ascending id order, so the result is
    // sorted.
    if (VlanId == nullptr || *VlanId == Id) {
      Matching.push_back({Id, Priority});
    }
  }
  // Also reached with no VLANs at all; the outputs then stay 0 and null, as set above.
  if (Matching.empty()) {
    return EFI_NOT_FOUND;
  }
  // Pool memory, because the array passes to the caller, who has to free it; the service keeps no
  // pointer to it.
  VOID *Block = nullptr;
  if (EFI_ERROR(Self.Platform_.Memory.AllocatePool(
          EfiBootServicesData, Matching.size() * sizeof(EFI_VLAN_FIND_DATA), &Block))) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::copy(Matching.begin(), Matching.end(), static_cast<EFI_VLAN_FIND_DATA *>(Block));
  *NumberOfVlan = static_cast<UINT16>(Matching.size());
  *Entries = static_cast<EFI_VLAN_FIND_DATA *>(Block);
  return EFI_SUCCESS;
}

EFI_STATUS VlanConfigService::Remove(EFI_VLAN_CONFIG_PROTOCOL *This, UINT16 VlanId) {
  VlanConfigService &Self = From(This);
  if (VlanId > MAX_VLAN_NUMBER) {
    return EFI_INVALID_PARAMETER;
  }
  if (Self.Vlans_.count(VlanId) == 0) {
    return EFI_NOT_FOUND;
  }
  // The hook goes first: if it fails, the VLAN stays listed and Remove can be called again.
  EFI_STATUS Status = Self.Hooks_.Remove(VlanId);
  if (!EFI_ERROR(Status)) {
    Self.Vlans_.erase(VlanId);
  }
  return Status;
}

}  // namespace kest::net
