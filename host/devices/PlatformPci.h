// The PCI functions of one platform run behind one root bridge per segment. By default they
// are the simulated machine's: its own functions (host bridge, power management or ISA
// bridge), and those that kest's device paths name: the SATA controller at 1F.2 (with an ISA
// bridge at 1F.0 beside it when the machine has none) and a network controller per NIC from
// device 3 on. With `--pci host` they are this machine's functions from /sys/bus/pci,
// read-only. Each function on a bridge's first bus has PCI I/O on a handle of its own; those
// behind PCI-to-PCI bridges have none (their device paths would need the bridges' nodes).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/devices/PciIo.h"
#include "host/devices/PciRootBridge.h"
#include "host/dxe/Platform.h"

namespace kest::devices {

class PlatformPci {
 public:
  explicit PlatformPci(dxe::Platform &Platform) : Platform_(Platform) {}

  // The simulated machine's functions; Drives and Nics as the session has them.
  bool AddSimulated(bool Drives, unsigned Nics, std::string *Error);
  // This machine's functions below SysfsDevices (/sys/bus/pci/devices), one root bridge per PCI
  // domain. A folder with no function is an error.
  bool AddHost(const std::string &SysfsDevices, std::string *Error);
  // A root bridge the caller fills (tests); installed by Install.
  PciRootBridge &AddBridge(const PciRootBridge::Layout &Layout);
  // Installs every bridge that is not installed yet, and the PCI I/O of its functions.
  bool Install(std::string *Error);

  const std::vector<std::unique_ptr<PciRootBridge>> &Bridges() const { return Bridges_; }

 private:
  dxe::Platform &Platform_;
  std::vector<std::unique_ptr<PciRootBridge>> Bridges_;
  std::vector<std::unique_ptr<PciIoFunction>> Functions_;
};

}  // namespace kest::devices
