// The one simulated machine of a host process, reached by the image code it runs, and the
// description it is built from.
#pragma once

#include <cstdint>
#include <memory>

#include "host/vm/Chipset.h"
#include "host/vm/Clock.h"
#include "host/vm/Cmos.h"
#include "host/vm/CpuHotplug.h"
#include "host/vm/DebugConsole.h"
#include "host/vm/FwCfg.h"
#include "host/vm/GuestRam.h"
#include "host/vm/MmioBus.h"
#include "host/vm/PciConfig.h"
#include "host/vm/PhysicalMemory.h"
#include "host/vm/PortBus.h"
#include "host/vm/Processor.h"
#include "host/vm/Serial.h"

namespace kest::vm {

// What a test or kest asks of the machine; the defaults are a plain i440FX guest with 128 MB.
struct MachineDescription {
  ChipsetKind Chipset = ChipsetKind::I440fx;
  bool DebugConsole = true;
  FwCfgDescription FwCfg;
  uint64_t RamBelowFourGb = 128ull << 20;
  uint64_t RamAboveFourGb = 0;
  Processor::CpuidTable Cpuid;
  Processor::MsrTable Msrs;
  // Port and MMIO traces, which tests read; kest runs without them.
  bool TraceAccesses = true;
  // With a possible count, the CPU hot-plug block of the chipset, the first BootCpus present.
  uint32_t BootCpus = 0;
  uint32_t PossibleCpus = 0;
  // RAM below 4 GB backed at its real addresses (GuestRam).
  bool BackRam = false;
};

struct Machine {
  explicit Machine(const MachineDescription &Description = {});
  Machine(const Machine &) = delete;
  Machine &operator=(const Machine &) = delete;

  // Declared in the order they are built: the buses before the devices on them.
  PhysicalMemory Memory;
  VirtualClock Clock;
  PortBus Ports;
  MmioBus Mmio;
  Processor Cpu;
  DebugConsole Debug;
  Cmos Rtc;
  SerialPort Com1;
  PciConfigSpace PciConfig;
  Chipset Bridge;
  // Absent when the description says so: its ports then float.
  std::unique_ptr<FwCfg> FirmwareConfig;
  std::unique_ptr<CpuHotplug> Hotplug;
  std::unique_ptr<GuestRam> Ram;
};

// The machine that image code in this process talks to.
Machine &TheMachine();
// Replaces it with a new machine in its power-on state.
void ResetMachine(const MachineDescription &Description = {});

}  // namespace kest::vm
