// The DNS4 and DNS6 service bindings and protocols (UEFI 2.10, 29.4) of a host NIC: a host name
// is asked of the child's name servers over the host's UDP (on a TAP link, when it has some) or
// of the host's own resolver, an address of the host's resolver; a look-up is made when it is
// asked for, and the token completes before the call returns. General look-ups and the cache
// are not offered.
#pragma once

#include <memory>
#include <vector>

#include "Protocol/Dns4.h"
#include "Protocol/Dns6.h"
#include "host/dxe/Platform.h"

namespace kest::net {

// Behind the user-mode gateway (or a test's cable) the host's own resolver answers; on a TAP
// link the name servers a child is given are real hosts and are asked.
enum class DnsNameServers { HostResolver, Asked };

// Version 4 or 6.
template <int Version>
class DnsService {
 public:
  DnsService(dxe::Platform &Platform, DnsNameServers Kind);
  ~DnsService();
  DnsService(const DnsService &) = delete;
  DnsService &operator=(const DnsService &) = delete;

  EFI_SERVICE_BINDING_PROTOCOL *ServiceBinding() { return &Binding_.Protocol; }
  DnsNameServers Kind() const { return Kind_; }

  struct Child;

 private:
  struct BindingInstance {
    EFI_SERVICE_BINDING_PROTOCOL Protocol;
    UINT32 Signature;
    DnsService *Owner;
  };
  static DnsService &From(EFI_SERVICE_BINDING_PROTOCOL *This);
  [[nodiscard]] static EFI_STATUS EFIAPI CreateChild(EFI_SERVICE_BINDING_PROTOCOL *This,
                                                     EFI_HANDLE *ChildHandle);
  [[nodiscard]] static EFI_STATUS EFIAPI DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This,
                                                      EFI_HANDLE ChildHandle);

  template <int>
  friend struct DnsThunks;
  dxe::Platform &Platform_;
  DnsNameServers Kind_;
  BindingInstance Binding_;
  std::vector<std::unique_ptr<Child>> Children_;
};

using Dns4Service = DnsService<4>;
using Dns6Service = DnsService<6>;

}  // namespace kest::net
