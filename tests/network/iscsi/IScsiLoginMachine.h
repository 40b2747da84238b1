// The iSCSI login on the host platform, as the tests meet it: a platform on the real clock with
// one user-mode NIC (TCP over host sockets) and a random number generator, and a session of
// one attempt aimed at a port on 127.0.0.1.
#pragma once

#include <string>

#include "host/devices/HostRng.h"
#include "host/dxe/Platform.h"
#include "host/hii/HiiServices.h"
#include "host/net/PlatformNetwork.h"
#include "host/text/TextServices.h"
#include "network/iscsi/IScsiSession.h"

namespace kest::test {

class IScsiLoginMachine {
 public:
  // The NIC: a kest --net value ("user", or "tap:NAME" in a test's namespace).
  explicit IScsiLoginMachine(const std::string &NicSpec = "user");
  ~IScsiLoginMachine();
  IScsiLoginMachine(const IScsiLoginMachine &) = delete;
  IScsiLoginMachine &operator=(const IScsiLoginMachine &) = delete;

  // The attempt and session for TargetName at 127.0.0.1:Port with AuthType (and CHAP names and
  // secrets as given); the session is made afresh.
  void Aim(unsigned short Port, const char *TargetName, UINT8 AuthType);
  void Chap(const char *Name, const char *Secret);
  void MutualChap(const char *Name, const char *Secret, const char *ReverseName,
                  const char *ReverseSecret);
  [[nodiscard]] EFI_STATUS Login();
  // Logs in without authentication to LUN 1 of TargetName at Port and makes the controller
  // data's pass-thru protocol serve the session.
  [[nodiscard]] EFI_STATUS LoginWithPassThru(unsigned short Port, const char *TargetName);
  // Aborts a logged-in session.
  void Logout();

  dxe::Platform Host;
  net::PlatformNetwork Network{Host};
  devices::HostRng Rng{Host};
  // The driver's entry registers its configuration page.
  text::TextServices Text;
  hii::HiiServices Hii{Host};
  EFI_HANDLE Image = nullptr;
  EFI_HANDLE Nic = nullptr;
  ISCSI_ATTEMPT_RECORD Attempt;
  ISCSI_CONTROLLER_DATA Controller = {};
  ISCSI_SESSION_RECORD Session = {};
  std::string InitiatorName = "iqn.2026-12.org.kest:initiator";
};

}  // namespace kest::test
