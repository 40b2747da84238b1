// The DNS4 service binding and protocol (UEFI 2.10, 29.4) of a host NIC: a host name is asked of
// the child's name servers over the host's UDP (on a TAP link, when it has some) or of the
// host's own resolver, an address of the host's resolver; a look-up is made when it is asked for,
// and the token completes before the call returns. General look-ups and the cache are not offered.
#pragma once

#include <memory>
#include <vector>

#include "Protocol/Dns4.h"
#include "host/dxe/Platform.h"

namespace kest::net {

class Dns4Service {
 public:
  // The user-mode gateway's name server is the host's own resolver; on a TAP link the name
  // servers a child is given are real hosts and are asked.
  enum class NameServers { HostResolver, Asked };
  Dns4Service(dxe::Platform &Platform, NameServers Kind);
  ~Dns4Service();
  Dns4Service(const Dns4Service &) = delete;
  Dns4Service &operator=(const Dns4Service &) = delete;

  EFI_SERVICE_BINDING_PROTOCOL *ServiceBinding() { return &Binding_.Protocol; }
  NameServers Kind() const { return Kind_; }

  struct Child;

 private:
  struct BindingInstance {
    EFI_SERVICE_BINDING_PROTOCOL Protocol;
    UINT32 Signature;
    Dns4Service *Owner;
  };
  static Dns4Service &From(EFI_SERVICE_BINDING_PROTOCOL *This);
  [[nodiscard]] static EFI_STATUS EFIAPI CreateChild(EFI_SERVICE_BINDING_PROTOCOL *This,
                                                     EFI_HANDLE *ChildHandle);
  [[nodiscard]] static EFI_STATUS EFIAPI DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This,
                                                      EFI_HANDLE ChildHandle);

  friend struct Dns4Thunks;
  dxe::Platform &Platform_;
  NameServers Kind_;
  BindingInstance Binding_;
  std::vector<std::unique_ptr<Child>> Children_;
};

}  // namespace kest::net
