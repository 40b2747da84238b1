// The one simulated machine of a host process, reached by the image code it runs, and the
// description it is built from.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "host/vm/ApThreads.h"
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
  // Every processor's CPUID leaves and MSRs.
  Processor::CpuidTable Cpuid;
  Processor::MsrTable Msrs;
  // The processors' APIC IDs, the BSP's first; empty: one processor of APIC ID 0 whose CPUID is
  // exactly Cpuid. Given, each processor's leaf 1 EBX bits 24-31 and the EDX of each sub-leaf of
  // leaves 0xB and 0x1F present in Cpuid hold its own APIC ID.
  std::vector<uint32_t> ApicIds;
  // Port and MMIO traces, which tests read; kest runs without them.
  bool TraceAccesses = true;
  // With a possible count, the CPU hot-plug block of the chipset, the first BootCpus present.
  uint32_t BootCpus = 0;
  uint32_t PossibleCpus = 0;
  // RAM below 4 GB backed at its real addresses (GuestRam).
  bool BackRam = false;
};

// The xAPIC page at the default base: the calling processor's local APIC, when it is enabled
// there in xAPIC mode (reads 0 and ignores writes otherwise).
class XApicPage : public MmioDevice {
 public:
  uint64_t Read(uint64_t Address, uint8_t Width) override;
  void Write(uint64_t Address, uint8_t Width, uint64_t Value) override;
};

struct Machine {
  explicit Machine(const MachineDescription &Description = {});
  Machine(const Machine &) = delete;
  Machine &operator=(const Machine &) = delete;

  // Held by every KestVm call (see ApThreads.h for the threading rule).
  std::mutex Lock;
  // Declared in the order they are built: the buses before the devices on them.
  PhysicalMemory Memory;
  VirtualClock Clock;
  PortBus Ports;
  MmioBus Mmio;
  // Processors in the order of the description's APIC IDs; Cpu is the BSP.
  std::vector<std::unique_ptr<Processor>> Processors;
  Processor &Cpu;
  XApicPage ApicPage;
  DebugConsole Debug;
  Cmos Rtc;
  SerialPort Com1;
  PciConfigSpace PciConfig;
  Chipset Bridge;
  // Absent when the description says so: its ports then float.
  std::unique_ptr<FwCfg> FirmwareConfig;
  std::unique_ptr<CpuHotplug> Hotplug;
  std::unique_ptr<GuestRam> Ram;
  // Last, so that the AP threads stop before anything they use goes.
  ApThreads Aps;

  // The processor of APIC ID Id, or nullptr.
  Processor *ProcessorOf(uint32_t ApicId);
};

// The machine that image code in this process talks to.
Machine &TheMachine();
// The processor whose thread calls: an AP on the threads the machine started, the BSP on every
// other.
Processor &CurrentProcessor();
// Replaces it with a new machine in its power-on state.
void ResetMachine(const MachineDescription &Description = {});

// Code in the machine's backed RAM (an image a previous boot left there) cannot run in this
// process: a stack switch into it runs the native stand-in that Hook gives for the address
// instead. Without a hook, or when it gives none, the run ends in a machine fault (exit 125).
void OnGuestCode(std::function<Processor::StackEntry(uint64_t Entry)> Hook);

}  // namespace kest::vm
