// The devices of one platform run: its PCI root bridges, CPU I/O 2, the decompress protocol,
// COM1 over a pseudo-terminal, each on a handle of its own, the SMBIOS tables and the ACPI table
// store.
#pragma once

#include <string>

#include "host/devices/AcpiTables.h"
#include "host/devices/CpuIo2.h"
#include "host/devices/Decompress.h"
#include "host/devices/HostRng.h"
#include "host/devices/PlatformPci.h"
#include "host/devices/PtySerial.h"
#include "host/devices/SmbiosTables.h"
#include "host/dxe/Platform.h"

namespace kest::devices {

class PlatformDevices {
 public:
  explicit PlatformDevices(dxe::Platform &Platform)
      : Pci_(Platform),
        CpuIo_(Platform),
        Decompress_(Platform),
        Rng_(Platform),
        Com1_(Platform),
        Smbios_(Platform),
        Acpi_(Platform) {}

  // HostPci: this machine's functions (/sys/bus/pci) instead of the simulated machine's, for
  // which Drives and Nics say what the session has. FALSE with the reason. A machine without
  // pseudo-terminals has no serial port. SmbiosFile: a `dmidecode --dump-bin` file, or empty
  // for the platform's own tables.
  bool Install(bool HostPci, bool Drives, unsigned Nics, const std::string &SmbiosFile,
               std::string *Error);

  PlatformPci &Pci() { return Pci_; }
  // The ACPI tables the images installed.
  const AcpiTables &Acpi() const { return Acpi_; }

 private:
  PlatformPci Pci_;
  CpuIo2 CpuIo_;
  Decompress Decompress_;
  HostRng Rng_;
  PtySerial Com1_;
  SmbiosTables Smbios_;
  AcpiTables Acpi_;
};

}  // namespace kest::devices
