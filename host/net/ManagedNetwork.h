// The managed network service binding and protocol (UEFI 2.10, 24.3) of a host NIC: children
// share the NIC's simple network protocol, each with its own EtherType filter and receive queue;
// frames are delivered on Poll and by a 10 ms background timer, after which the deferred calls
// their completions queued are dispatched, as a NIC driver does.
#pragma once

#include <deque>
#include <memory>
#include <vector>

#include "Protocol/DeferredCall.h"
#include "Protocol/ManagedNetwork.h"
#include "host/dxe/Platform.h"
#include "host/net/ChildRetirement.h"

namespace kest::net {

class ManagedNetworkService {
 public:
  // Calls (or none) is the deferred call service dispatched after each delivery.
  ManagedNetworkService(dxe::Platform &Platform, EFI_SIMPLE_NETWORK_PROTOCOL *Snp,
                        DEFERRED_CALL_PROTOCOL *Calls = nullptr);
  ~ManagedNetworkService();
  ManagedNetworkService(const ManagedNetworkService &) = delete;
  ManagedNetworkService &operator=(const ManagedNetworkService &) = delete;

  EFI_SERVICE_BINDING_PROTOCOL *ServiceBinding() { return &Binding_.Protocol; }
  size_t Children() const { return Children_.size(); }
  // The handles of the children, for stopping the drivers above them.
  std::vector<EFI_HANDLE> ChildHandles() const;
  // Takes the frames that have arrived and hands them to the children.
  void Deliver();

 private:
  struct Child;
  struct BindingInstance {
    EFI_SERVICE_BINDING_PROTOCOL Protocol;
    UINT32 Signature;
    ManagedNetworkService *Owner;
  };
  static ManagedNetworkService &From(EFI_SERVICE_BINDING_PROTOCOL *This);
  static Child &ChildFrom(EFI_MANAGED_NETWORK_PROTOCOL *This);
  [[nodiscard]] static EFI_STATUS EFIAPI CreateChild(EFI_SERVICE_BINDING_PROTOCOL *This,
                                                     EFI_HANDLE *ChildHandle);
  [[nodiscard]] static EFI_STATUS EFIAPI DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This,
                                                      EFI_HANDLE ChildHandle);
  [[nodiscard]] static EFI_STATUS EFIAPI GetModeData(EFI_MANAGED_NETWORK_PROTOCOL *This,
                                                     EFI_MANAGED_NETWORK_CONFIG_DATA *Config,
                                                     EFI_SIMPLE_NETWORK_MODE *Mode);
  [[nodiscard]] static EFI_STATUS EFIAPI Configure(EFI_MANAGED_NETWORK_PROTOCOL *This,
                                                   EFI_MANAGED_NETWORK_CONFIG_DATA *Config);
  [[nodiscard]] static EFI_STATUS EFIAPI McastIpToMac(EFI_MANAGED_NETWORK_PROTOCOL *This,
                                                      BOOLEAN Ipv6, EFI_IP_ADDRESS *Ip,
                                                      EFI_MAC_ADDRESS *Mac);
  [[nodiscard]] static EFI_STATUS EFIAPI Groups(EFI_MANAGED_NETWORK_PROTOCOL *This, BOOLEAN Join,
                                                EFI_MAC_ADDRESS *Mac);
  [[nodiscard]] static EFI_STATUS EFIAPI Transmit(EFI_MANAGED_NETWORK_PROTOCOL *This,
                                                  EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token);
  [[nodiscard]] static EFI_STATUS EFIAPI Receive(EFI_MANAGED_NETWORK_PROTOCOL *This,
                                                 EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token);
  [[nodiscard]] static EFI_STATUS EFIAPI Cancel(EFI_MANAGED_NETWORK_PROTOCOL *This,
                                                EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token);
  [[nodiscard]] static EFI_STATUS EFIAPI Poll(EFI_MANAGED_NETWORK_PROTOCOL *This);
  static VOID EFIAPI PollTimer(EFI_EVENT Event, VOID *Context);
  static VOID EFIAPI Recycle(EFI_EVENT Event, VOID *Context);

  [[nodiscard]] EFI_STATUS BringUp();
  void ApplyFilters();
  void Complete(EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token, EFI_STATUS Status);
  void Offer(Child &Target, const std::vector<UINT8> &Bytes, bool Broadcast, bool Multicast,
             bool Promiscuous);
  void ServeQueued(Child &Target);
  void AbortAll(Child &Target);

  dxe::Platform &Platform_;
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp_;
  DEFERRED_CALL_PROTOCOL *Calls_;
  BindingInstance Binding_;
  std::vector<std::unique_ptr<Child>> Children_;
  ChildRetirement<Child> Retired_;
  EFI_EVENT Timer_ = nullptr;
};

}  // namespace kest::net
