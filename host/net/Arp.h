// The ARP service binding and protocol (UEFI 2.10, 29.1) of a host NIC, for IPv4 over Ethernet:
// one cache and one managed network child per NIC; requests are sent again every second up to
// three times; requests for a configured child's address are answered.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <vector>

#include "Protocol/Arp.h"
#include "Protocol/ManagedNetwork.h"
#include "host/dxe/Platform.h"
#include "host/net/MnpPort.h"

namespace kest::net {

class ArpService {
 public:
  ArpService(dxe::Platform &Platform, EFI_SERVICE_BINDING_PROTOCOL *MnpBinding);
  ~ArpService();
  ArpService(const ArpService &) = delete;
  ArpService &operator=(const ArpService &) = delete;

  EFI_SERVICE_BINDING_PROTOCOL *ServiceBinding() { return &Binding_.Protocol; }

 private:
  struct Child;
  struct BindingInstance {
    EFI_SERVICE_BINDING_PROTOCOL Protocol;
    UINT32 Signature;
    ArpService *Owner;
  };
  using Ip4 = std::array<UINT8, 4>;
  using Mac = std::array<UINT8, 6>;
  struct Entry {
    Mac Address;
    bool Deny;
    bool Static;
  };
  struct Waiter {
    Child *Owner;
    EFI_EVENT Event;
    UINT8 *HwAddress;
  };
  struct Resolution {
    std::vector<Waiter> Waiters;
    // The protocol address the requests go out from.
    Ip4 Sender;
    UINT32 RetriesLeft;
    UINT64 NextTry;
  };

  friend struct ArpThunks;
  static ArpService &From(EFI_SERVICE_BINDING_PROTOCOL *This);
  [[nodiscard]] static EFI_STATUS EFIAPI CreateChild(EFI_SERVICE_BINDING_PROTOCOL *This,
                                                     EFI_HANDLE *ChildHandle);
  [[nodiscard]] static EFI_STATUS EFIAPI DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This,
                                                      EFI_HANDLE ChildHandle);
  static void OnPacket(VOID *Context, const UINT8 *Packet, UINT32 Length);
  static VOID EFIAPI OnTick(EFI_EVENT Event, VOID *Context);

  [[nodiscard]] EFI_STATUS Open();
  [[nodiscard]] EFI_STATUS Send(UINT16 Operation, const Mac &TargetHw, const Ip4 &TargetIp,
                                const Ip4 &SenderIp);
  void Receive(const UINT8 *Packet, UINT32 Length);
  void Learn(const Ip4 &Address, const Mac &Hardware);
  // Ends the waiters Match picks, signalling their events; the count ended.
  template <class Match>
  size_t EndWaiters(Match Picks);
  const Child *Owning(const Ip4 &Address) const;

  dxe::Platform &Platform_;
  BindingInstance Binding_;
  std::vector<std::unique_ptr<Child>> Children_;
  std::map<Ip4, Entry> Cache_;
  std::map<Ip4, Resolution> Pending_;
  MnpPort Port_;
};

}  // namespace kest::net
