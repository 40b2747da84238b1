// The managed network child a host protocol service carries its frames over: configured for one
// EtherType, its receive kept armed with each frame handed to the service, a periodic tick of
// the service's own, and sends that complete at once.
#pragma once

#include <array>

#include "Protocol/ManagedNetwork.h"
#include "host/dxe/Platform.h"

namespace kest::net {

class MnpPort {
 public:
  using Handler = void (*)(VOID *Context, const UINT8 *Packet, UINT32 Length);

  MnpPort(dxe::Platform &Platform, EFI_SERVICE_BINDING_PROTOCOL *Binding)
      : Platform_(Platform), Binding_(Binding) {}
  ~MnpPort() { Close(); }
  MnpPort(const MnpPort &) = delete;
  MnpPort &operator=(const MnpPort &) = delete;

  // Makes and configures the child, then arms its receive; OnTick runs every Period (100-ns
  // units). A no-op once open; on a failure nothing stays made.
  [[nodiscard]] EFI_STATUS Open(const EFI_MANAGED_NETWORK_CONFIG_DATA &Config, Handler OnPacket,
                                VOID *Context, EFI_EVENT_NOTIFY OnTick, UINT64 Period);
  void Close();
  bool IsOpen() const { return Mnp_ != nullptr; }
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp() { return Mnp_; }
  // The NIC's address, known once open.
  const std::array<UINT8, 6> &Station() const { return Station_; }
  [[nodiscard]] EFI_STATUS Send(const EFI_MAC_ADDRESS &To, UINT16 Type, const UINT8 *Payload,
                                UINT32 Length);

 private:
  static VOID EFIAPI OnFrame(EFI_EVENT Event, VOID *Context);

  dxe::Platform &Platform_;
  EFI_SERVICE_BINDING_PROTOCOL *Binding_;
  Handler OnPacket_ = nullptr;
  VOID *Context_ = nullptr;
  EFI_HANDLE Child_ = nullptr;
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp_ = nullptr;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN RxToken_ = {};
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN TxToken_ = {};
  EFI_EVENT Tick_ = nullptr;
  std::array<UINT8, 6> Station_ = {};
};

}  // namespace kest::net
