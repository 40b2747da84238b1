// The TCP4 and TCP6 service bindings and protocols (UEFI 2.10, 28.1 and 28.2) of a host NIC,
// carried by the host's own sockets: a connection of a child is a non-blocking socket that Poll
// (and every wait of the platform) moves forward.
#pragma once

#include <memory>
#include <vector>

#include "Protocol/Tcp4.h"
#include "Protocol/Tcp6.h"
#include "host/dxe/Platform.h"
#include "host/net/ChildRetirement.h"

namespace kest::net {

class HostTcpService {
 public:
  // Version 4 or 6.
  HostTcpService(dxe::Platform &Platform, UINT8 Version);
  ~HostTcpService();
  HostTcpService(const HostTcpService &) = delete;
  HostTcpService &operator=(const HostTcpService &) = delete;

  EFI_SERVICE_BINDING_PROTOCOL *ServiceBinding() { return &Binding_.Protocol; }
  // The NIC's device path: a configured child carries it with an IPv4 or IPv6 node of its
  // addresses and ports, as a TCP driver's children do.
  void SetParentPath(const std::vector<UINT8> &Path) { ParentPath_ = Path; }
  const EFI_GUID *ServiceBindingGuid() const;
  size_t Children() const { return Children_.size(); }
  // Moves every connection forward; TRUE when something happened.
  bool PollAll();

 private:
  struct Child;
  struct BindingInstance {
    EFI_SERVICE_BINDING_PROTOCOL Protocol;
    UINT32 Signature;
    HostTcpService *Owner;
  };
  static HostTcpService &From(EFI_SERVICE_BINDING_PROTOCOL *This);
  [[nodiscard]] static EFI_STATUS EFIAPI CreateChild(EFI_SERVICE_BINDING_PROTOCOL *This,
                                                     EFI_HANDLE *ChildHandle);
  [[nodiscard]] static EFI_STATUS EFIAPI DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This,
                                                      EFI_HANDLE ChildHandle);
  Child *NewChild(EFI_HANDLE *Handle, EFI_STATUS *Status);

  friend struct TcpThunks;
  dxe::Platform &Platform_;
  UINT8 Version_;
  BindingInstance Binding_;
  std::vector<std::unique_ptr<Child>> Children_;
  ChildRetirement<Child> Retired_;
  std::shared_ptr<bool> Alive_;
  std::vector<UINT8> ParentPath_;
};

}  // namespace kest::net
