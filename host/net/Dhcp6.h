// The DHCP6 service binding and protocol (UEFI 2.10, 29.1) of a host NIC, as far as an
// information request goes (RFC 8415 18.2.6): the request is sent from the link-local address
// to all DHCP servers over an IPv6 child of the NIC's own, and the first reply the caller's
// callback accepts ends it. Address leases (Configure, Start and the rest) are not offered.
#pragma once

#include <memory>
#include <vector>

#include "Protocol/Dhcp6.h"
#include "host/dxe/Platform.h"

namespace kest::net {

class Dhcp6Service {
 public:
  Dhcp6Service(dxe::Platform &Platform, EFI_SERVICE_BINDING_PROTOCOL *Ip6Binding,
               const std::array<UINT8, 6> &Mac);
  ~Dhcp6Service();
  Dhcp6Service(const Dhcp6Service &) = delete;
  Dhcp6Service &operator=(const Dhcp6Service &) = delete;

  EFI_SERVICE_BINDING_PROTOCOL *ServiceBinding() { return &Binding_.Protocol; }

  struct Child;

 private:
  struct BindingInstance {
    EFI_SERVICE_BINDING_PROTOCOL Protocol;
    UINT32 Signature;
    Dhcp6Service *Owner;
  };
  static Dhcp6Service &From(EFI_SERVICE_BINDING_PROTOCOL *This);
  [[nodiscard]] static EFI_STATUS EFIAPI CreateChild(EFI_SERVICE_BINDING_PROTOCOL *This,
                                                     EFI_HANDLE *ChildHandle);
  [[nodiscard]] static EFI_STATUS EFIAPI DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This,
                                                      EFI_HANDLE ChildHandle);

  friend struct Dhcp6Thunks;
  dxe::Platform &Platform_;
  EFI_SERVICE_BINDING_PROTOCOL *Ip6Binding_;
  std::array<UINT8, 6> Mac_;
  BindingInstance Binding_;
  std::vector<std::unique_ptr<Child>> Children_;
};

}  // namespace kest::net
