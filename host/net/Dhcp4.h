// The DHCP4 service binding and protocol (UEFI 2.10, 29.2) of a host NIC: each child runs the
// client of RFC 2131 (discover, offer, request, acknowledgement) over a managed network child
// of its own, with the caller's callback at every step; a bound lease renewed or rebound; packets
// built from a seed, and sent with their answers gathered.
#pragma once

#include <memory>
#include <vector>

#include "Protocol/Dhcp4.h"
#include "Protocol/ManagedNetwork.h"
#include "host/dxe/Platform.h"
#include "host/net/ChildRetirement.h"

namespace kest::net {

class Dhcp4Service {
 public:
  Dhcp4Service(dxe::Platform &Platform, EFI_SERVICE_BINDING_PROTOCOL *MnpBinding);
  ~Dhcp4Service();
  Dhcp4Service(const Dhcp4Service &) = delete;
  Dhcp4Service &operator=(const Dhcp4Service &) = delete;

  EFI_SERVICE_BINDING_PROTOCOL *ServiceBinding() { return &Binding_.Protocol; }

  struct Child;

 private:
  struct BindingInstance {
    EFI_SERVICE_BINDING_PROTOCOL Protocol;
    UINT32 Signature;
    Dhcp4Service *Owner;
  };
  static Dhcp4Service &From(EFI_SERVICE_BINDING_PROTOCOL *This);
  [[nodiscard]] static EFI_STATUS EFIAPI CreateChild(EFI_SERVICE_BINDING_PROTOCOL *This,
                                                     EFI_HANDLE *ChildHandle);
  [[nodiscard]] static EFI_STATUS EFIAPI DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This,
                                                      EFI_HANDLE ChildHandle);

  friend struct Dhcp4Thunks;
  dxe::Platform &Platform_;
  EFI_SERVICE_BINDING_PROTOCOL *MnpBinding_;
  BindingInstance Binding_;
  std::vector<std::unique_ptr<Child>> Children_;
  ChildRetirement<Child> Retired_;
};

}  // namespace kest::net
