// Ipv4StackDriver's configuration page as the page tests meet it: a form-browser session (the
// host platform, HII, the browser and FormDisplayDriver) with one NIC, the driver started from
// its shared object and connected, and the NIC's configuration at hand.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Protocol/HiiConfigAccess.h"
#include "Protocol/HiiConfigRouting.h"
#include "Protocol/Ip4Config2.h"
#include "host/net/PlatformNetwork.h"
#include "tests/host/hii/BrowserSession.h"

namespace kest::hii::test {

class Ip4PageSession {
 public:
  Ip4PageSession() = default;
  ~Ip4PageSession();
  Ip4PageSession(const Ip4PageSession &) = delete;
  Ip4PageSession &operator=(const Ip4PageSession &) = delete;

  // Opens the session with a NIC of the kest --net value and the driver on it; FALSE with Error.
  bool Start(const std::string &Net = "user");
  // Loads and starts another driver and connects it to the NIC; FALSE with Error.
  bool StartDriver(const std::string &Path, EFI_HANDLE *Image = nullptr);
  // The configuration back to a static policy without address, gateway or DNS servers.
  bool Restart();

  BrowserSession &Session() { return Session_; }
  dxe::Platform &Host() { return Session_.Host(); }
  net::PlatformNetwork &Network() { return *Network_; }
  EFI_HANDLE Nic() const { return Nic_; }
  // The NIC whose configuration the calls below reach (the first NIC, or a VLAN's child).
  void Use(EFI_HANDLE Nic) { Nic_ = Nic; }
  EFI_HANDLE DriverImage() const { return Driver_; }

  // Through the NIC's configuration 2 protocol (addresses in dotted text).
  void SetStatic(const char *Address, const char *Mask, const char *Gateway = nullptr);
  void SetDns(const std::vector<std::string> &Servers);
  // The DHCP policy, waited on until the lease is applied.
  void SetDhcp();
  std::string Address();
  std::vector<std::string> Gateways();
  std::vector<std::string> Dns();

  // The page: its HII handle, configuration access and child handle's device path, its
  // store's configuration header, one of its strings.
  EFI_HII_HANDLE Hii();
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Access();
  std::vector<UINT8> PagePath();
  std::vector<UINT8> NicPath();
  std::u16string Header();
  std::u16string String(EFI_STRING_ID Id);
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing();
  void Free(VOID *Buffer);

  // Moves the clock on, following the real one, until Done holds or Limit has passed.
  bool RunUntil(const std::function<bool()> &Done,
                std::chrono::milliseconds Limit = std::chrono::seconds(10));
  // Runs a shell command beside the platform, which runs meanwhile; its exit status (-1 when it
  // outlived Limit).
  int RunBeside(const std::string &Command,
                std::chrono::milliseconds Limit = std::chrono::seconds(30));

  std::string Error;

 private:
  EFI_HANDLE PageHandle();
  EFI_IP4_CONFIG2_PROTOCOL *Config2();
  std::vector<UINT8> Item(EFI_IP4_CONFIG2_DATA_TYPE Type);

  BrowserSession Session_;
  std::optional<net::PlatformNetwork> Network_;
  EFI_HANDLE Nic_ = nullptr;
  EFI_HANDLE Driver_ = nullptr;
};

// Dotted text of four bytes.
std::string DottedText(const UINT8 *Address);

}  // namespace kest::hii::test
