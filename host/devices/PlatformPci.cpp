// The simulated machine's PCI functions, or this machine's own, behind their root bridges.
#include "host/devices/PlatformPci.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>

#include "host/vm/Machine.h"

namespace kest::devices {

namespace {

namespace fs = std::filesystem;

// Gathers PCI functions behind root bridges, then publishes them. AddSimulated or AddHost makes
// bridges through AddBridge and hands them their functions; Install then installs each bridge and
// a PciIoFunction for the places on its first bus. Filling comes before Install, because a bridge
// that already has a handle is passed over, functions included.
constexpr uint8_t kSataDevice = 0x1F;
constexpr uint8_t kSataFunction = 2;
constexpr uint8_t kFirstNicDevice = 3;

// A type 0 header with the class code, the interrupt pin A and the multi-function bit as asked.
std::vector<uint8_t> Header(uint16_t Vendor, uint16_t Device, uint32_t ClassCode,
                            bool MultiFunction) {
  std::vector<uint8_t> Config(256, 0);
  Config[0] = uint8_t(Vendor);
  Config[1] = uint8_t(Vendor >> 8);
  Config[2] = uint8_t(Device);
  Config[3] = uint8_t(Device >> 8);
  // The class code lies lowest byte first: 0x010601, an AHCI SATA controller, becomes 01 at 9, 06
  // at 10 and 01 at 11.
  Config[9] = uint8_t(ClassCode);
  Config[10] = uint8_t(ClassCode >> 8);
  Config[11] = uint8_t(ClassCode >> 16);
  // Bit 7 of the header type tells a bus scan to look past function 0; without it 1F.2 would go
  // unseen behind 1F.0.
  Config[0x0E] = MultiFunction ? 0x80 : 0x00;
  Config[0x3D] = 1;
  return Config;
}

}  // namespace

PciRootBridge &PlatformPci::AddBridge(const PciRootBridge::Layout &Layout) {
  Bridges_.push_back(std::make_unique<PciRootBridge>(Platform_, Layout));
  // The reference stays good when more bridges are added, as the vector moves only the pointers.
  return *Bridges_.back();
}

bool PlatformPci::AddSimulated(bool Drives, unsigned Nics, std::string *Error) {
  PciRootBridge::Layout Layout;
  Layout.HasWindows = true;
  Layout.Memory = {0x80000000, 0xFEBFFFFF};
  Layout.Io = {0x0000, 0xFFFF};
  PciRootBridge &Bridge = AddBridge(Layout);
  vm::PciConfigSpace &Config = vm::TheMachine().PciConfig;
  for (uint8_t Device = 0; Device < 32; Device++) {
    for (uint8_t Function = 0; Function < 8; Function++) {
      // All 256 places of bus 0 are tried, so a function is found even on a device without a
      // function 0.
      if (vm::PciFunction *Found = Config.Find(0, Device, Function); Found != nullptr) {
        Bridge.AddFunction(0, Device, Function, std::make_unique<PciMachineFunction>(*Found));
      }
    }
  }
  constexpr uint16_t kIntel = 0x8086;
  if (Drives) {
    // A bus scan skips a device whose function 0 is absent, so the controller at function 2 needs
    // a neighbour there.
    if (Config.Find(0, kSataDevice, 0) == nullptr) {
      Bridge.AddFunction(
          0, kSataDevice, 0,
          std::make_unique<PciBytesFunction>(Header(kIntel, 0x2918, 0x060100, true), true));
    }
    Bridge.AddFunction(
        0, kSataDevice, kSataFunction,
        std::make_unique<PciBytesFunction>(Header(kIntel, 0x2922, 0x010601, false), true));
  }
  // Two NICs land on devices 3 and 4, each as function 0.
  for (unsigned Nic = 0; Nic < Nics; Nic++) {
    Bridge.AddFunction(
        0, uint8_t(kFirstNicDevice + Nic), 0,
        std::make_unique<PciBytesFunction>(Header(kIntel, 0x100E, 0x020000, false), true));
  }
  (void)Error;
  return true;
}

bool PlatformPci::AddHost(const std::string &SysfsDevices, std::string *Error) {
  // Folder names are DDDD:BB:DD.F; one bridge per domain, in domain order.
  std::map<unsigned, std::vector<std::pair<std::array<unsigned, 3>, std::string>>> Domains;
  // With an error code passed in, a folder that cannot be opened gives an empty walk instead of an
  // exception; Failure is checked after the loop.
  std::error_code Failure;
  for (const fs::directory_entry &Entry : fs::directory_iterator(SysfsDevices, Failure)) {
    unsigned Domain = 0, Bus = 0, Device = 0, Function = 0;
    char Tail = 0;
    // %c catches trailing text: "0000:00:1f.2" converts four fields and is taken, "0000:00:1f.2x"
    // converts five and is skipped.
    if (std::sscanf(Entry.path().filename().c_str(), "%x:%x:%x.%x%c", &Domain, &Bus, &Device,
                    &Function, &Tail) != 4 ||
        Bus > 0xFF || Device > 0x1F || Function > 7) {
      continue;
    }
    Domains[Domain].push_back({{Bus, Device, Function}, (Entry.path() / "config").string()});
  }
  if (Failure) {
    *Error = "cannot read " + SysfsDevices + ": " + Failure.message();
    return false;
  }
  if (Domains.empty()) {
    *Error = "no PCI functions under " + SysfsDevices;
    return false;
  }
  uint32_t Uid = 0;
  for (auto &[Domain, Functions] : Domains) {
    PciRootBridge::Layout Layout;
    Layout.Segment = Domain;
    // Uid counts bridges, not domains: domains 0 and 0x10000 get 0 and 1.
    Layout.Uid = Uid++;
    PciRootBridge &Bridge = AddBridge(Layout);
    for (auto &[Place, Path] : Functions) {
      auto Source = std::make_unique<PciSysfsFunction>();
      if (!Source->Open(Path, Error)) {
        return false;
      }
      // The range checks on the folder name make these casts lossless.
      Bridge.AddFunction(uint8_t(Place[0]), uint8_t(Place[1]), uint8_t(Place[2]),
                         std::move(Source));
    }
  }
  return true;
}

bool PlatformPci::Install(std::string *Error) {
  for (auto &Bridge : Bridges_) {
    if (Bridge->Handle() != nullptr) {
      continue;
    }
    if (EFI_ERROR(Bridge->Install())) {
      *Error = "cannot install a PCI root bridge";
      return false;
    }
    for (const auto &Place : Bridge->Places()) {
      // With a first bus of 0, 00:1F.2 passes and 01:00.0 is skipped.
      if (Place[0] != Bridge->Shape().Buses.Minimum) {
        continue;
      }
      // These objects are given the bridge's protocol, so Functions_ is declared after Bridges_
      // and is destroyed before it.
      Functions_.push_back(std::make_unique<PciIoFunction>(
          Platform_, Bridge->Protocol(), Bridge->Shape().Uid, Place[0], Place[1], Place[2]));
      if (EFI_ERROR(Functions_.back()->Install())) {
        *Error = "cannot install the PCI I/O of a function";
        return false;
      }
    }
  }
  return true;
}

}  // namespace kest::devices
