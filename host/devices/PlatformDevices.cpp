// Bringing up the devices of a platform run.
#include "host/devices/PlatformDevices.h"

namespace kest::devices {

// Brings the devices up in a fixed sequence: a PCI bridge must be added before Pci_.Install, which
// walks the bridges it holds, and the SMBIOS tables chosen before Smbios_.Install. A failure ends
// the sequence with the reason in *Error, except for the serial port.
bool PlatformDevices::Install(bool HostPci, bool Drives, unsigned Nics,
                              const std::string &SmbiosFile, std::string *Error) {
  bool Added = HostPci ? Pci_.AddHost("/sys/bus/pci/devices", Error)
                       : Pci_.AddSimulated(Drives, Nics, Error);
  if (!Added || !Pci_.Install(Error)) {
    return false;
  }
  if (EFI_ERROR(CpuIo_.Install()) || EFI_ERROR(Decompress_.Install()) ||
      EFI_ERROR(Rng_.Install())) {
    *Error = "cannot install the CPU I/O 2, decompress and random number protocols";
    return false;
  }
  if (SmbiosFile.empty()) {
    Smbios_.TakeDefault();
  } else if (!Smbios_.Load(SmbiosFile, Error)) {
    return false;
  }
  if (EFI_ERROR(Smbios_.Install())) {
    *Error = "cannot install the SMBIOS tables";
    return false;
  }
  if (EFI_ERROR(Acpi_.Install())) {
    *Error = "cannot install the ACPI table protocols";
    return false;
  }
  // A failed Open leaves the result true and its reason in Unused.
  std::string Unused;
  (void)Com1_.Open(0, &Unused);
  return true;
}

}  // namespace kest::devices
