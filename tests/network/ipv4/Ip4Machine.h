// Ipv4StackDriver on the host platform, as the tests meet it: a platform with NICs, the driver
// started and connected, its protocols at hand, a consumer child of EFI_IP4_PROTOCOL, and a
// pump that moves the platform's clock while the test waits for what it needs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Protocol/Ip4.h"
#include "Protocol/Ip4Config2.h"
#include "host/dxe/Platform.h"
#include "host/hii/HiiServices.h"
#include "host/net/PlatformNetwork.h"
#include "host/text/TextServices.h"

namespace kest::test {

using Bytes = std::vector<uint8_t>;

class Ip4Machine {
 public:
  explicit Ip4Machine(const dxe::PlatformOptions &Options = {});
  ~Ip4Machine();
  Ip4Machine(const Ip4Machine &) = delete;
  Ip4Machine &operator=(const Ip4Machine &) = delete;

  // A NIC on Link (or a kest --net value) with the driver connected to it.
  EFI_HANDLE AddNic(net::FrameLink &Link);
  EFI_HANDLE AddNic(const std::string &Spec);
  [[nodiscard]] EFI_STATUS Connect(EFI_HANDLE Nic);
  // Stops the service, or with Child only that child.
  [[nodiscard]] EFI_STATUS Disconnect(EFI_HANDLE Nic, EFI_HANDLE Child = nullptr);

  EFI_IP4_CONFIG2_PROTOCOL *Config2(EFI_HANDLE Nic);
  EFI_SERVICE_BINDING_PROTOCOL *ServiceBinding(EFI_HANDLE Nic);
  // The static policy with Address/Mask (dotted text) and, when given, one gateway.
  void SetStatic(EFI_HANDLE Nic, const char *Address, const char *Mask,
                 const char *Gateway = nullptr);
  // The default interface's address as dotted text ("0.0.0.0" while it has none).
  std::string Address(EFI_HANDLE Nic);

  // Moves the clock on in 10 ms steps until Done holds or Limit has passed; with a real peer
  // the virtual clock follows the real one, so peers' time-outs and ours agree.
  bool RunUntil(const std::function<bool()> &Done,
                std::chrono::milliseconds Limit = std::chrono::seconds(5));
  // One step of the pump.
  void Step();

  dxe::Platform Host;
  // Device path utilities and HII: each service publishes its configuration page.
  text::TextServices Text;
  hii::HiiServices Hii{Host};
  net::PlatformNetwork Network{Host};
  EFI_HANDLE Image = nullptr;
  bool FollowRealTime = false;

 private:
  std::chrono::steady_clock::time_point Start_;
};

// A consumer of EFI_IP4_PROTOCOL: one child with one transmit and one receive at a time.
class Ip4Consumer {
 public:
  Ip4Consumer(Ip4Machine &Machine, EFI_HANDLE Nic);
  ~Ip4Consumer();
  Ip4Consumer(const Ip4Consumer &) = delete;
  Ip4Consumer &operator=(const Ip4Consumer &) = delete;

  [[nodiscard]] EFI_STATUS Configure(const EFI_IP4_CONFIG_DATA *Config);
  // Protocol over the default address, every other field as a plain consumer sets it.
  static EFI_IP4_CONFIG_DATA DefaultConfig(UINT8 Protocol);
  // Sends Payload to Destination (dotted text) and waits for the token; its status, or the
  // refusal of Transmit.
  [[nodiscard]] EFI_STATUS Send(const char *Destination, const Bytes &Payload,
                                EFI_IP4_OVERRIDE_DATA *Override = nullptr,
                                const Bytes &Options = {});
  // Posts a receive (once) and waits for a datagram until Limit.
  struct Datagram {
    EFI_STATUS Status;
    Bytes Header;  // as the consumer gets it (network order)
    Bytes Options;
    Bytes Payload;
  };
  std::optional<Datagram> Receive(std::chrono::milliseconds Limit = std::chrono::seconds(5));

  EFI_IP4_PROTOCOL *Ip4 = nullptr;
  EFI_HANDLE Child = nullptr;

 private:
  Ip4Machine &Machine_;
  EFI_HANDLE Nic_;
  EFI_IP4_COMPLETION_TOKEN RxToken_ = {};
  bool RxPosted_ = false;
};

// The pool of the platform gives out Allowed more blocks, then refuses: every request after
// (Once false) or only the next one (Once true). The platform's own member is back at the end.
class PoolFault {
 public:
  PoolFault(dxe::Platform &Host, long Allowed, bool Once);
  ~PoolFault();
  PoolFault(const PoolFault &) = delete;
  PoolFault &operator=(const PoolFault &) = delete;

 private:
  EFI_BOOT_SERVICES *Table_;
  [[nodiscard]] EFI_ALLOCATE_POOL Saved_;
};

EFI_IPv4_ADDRESS ParseIp(const char *Text);
std::string IpText(const uint8_t *Address);

}  // namespace kest::test
