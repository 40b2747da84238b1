// The one simulated machine of a host process and the calls image code makes into it.
#include "host/vm/Machine.h"

#include "host/vm/MachineLink.h"

namespace kest::vm {

namespace {
std::unique_ptr<Machine> &Current() {
  static std::unique_ptr<Machine> Instance = std::make_unique<Machine>();
  return Instance;
}
}  // namespace

Machine::Machine(const MachineDescription &Description)
    : Bridge(Description.Chipset, PciConfig, Ports, Clock) {
  Debug.SetPresent(Description.DebugConsole);
  Ports.SetTracing(Description.TraceAccesses);
  Mmio.SetTracing(Description.TraceAccesses);
  Ports.Attach(DebugConsole::kPort, 1, &Debug);
  Ports.Attach(Cmos::kIndexPort, 2, &Rtc);
  Ports.Attach(SerialPort::kCom1, SerialPort::kRegisterCount, &Com1);
  Ports.Attach(PciConfigSpace::kAddressPort, 8, &PciConfig);
  Rtc.SetMemorySize(Description.RamBelowFourGb, Description.RamAboveFourGb);
  if (Description.FwCfg.Mode != FwCfgMode::Absent) {
    FirmwareConfig = std::make_unique<FwCfg>(Description.FwCfg);
    Ports.Attach(FwCfg::kSelectorPort, 2, FirmwareConfig.get());
    Ports.Attach(FwCfg::kDmaHighPort, 8, FirmwareConfig.get());
  }
  if (Description.PossibleCpus != 0) {
    uint16_t Base =
        Description.Chipset == ChipsetKind::Q35 ? CpuHotplug::kQ35Base : CpuHotplug::kI440fxBase;
    Hotplug = std::make_unique<CpuHotplug>(Base, Description.BootCpus, Description.PossibleCpus);
    Ports.Attach(Base, CpuHotplug::kBlockSize, Hotplug.get());
  }
  if (Description.BackRam) {
    Ram = std::make_unique<GuestRam>(Description.RamBelowFourGb, Description.RamAboveFourGb);
  }
  for (const auto &[Leaf, Value] : Description.Cpuid) {
    Cpu.SetCpuid(Leaf.first, Leaf.second, Value);
  }
  for (const auto &[Index, Value] : Description.Msrs) {
    Cpu.SetMsr(Index, Value);
  }
}

Machine &TheMachine() { return *Current(); }

void ResetMachine(const MachineDescription &Description) {
  // The old machine goes first: its fixed memory ranges must be free for the new one.
  Current().reset();
  Current() = std::make_unique<Machine>(Description);
}

}  // namespace kest::vm

using kest::vm::TheMachine;

extern "C" {

UINT32 KestVmIoIn(UINT16 Port, UINT8 Width) { return TheMachine().Ports.In(Port, Width); }

VOID KestVmIoOut(UINT16 Port, UINT8 Width, UINT32 Value) {
  TheMachine().Ports.Out(Port, Width, Value);
}

VOID KestVmIoInString(UINT16 Port, UINT8 Width, UINTN Count, VOID *Buffer) {
  TheMachine().Ports.InString(Port, Width, Count, Buffer);
}

VOID KestVmIoOutString(UINT16 Port, UINT8 Width, UINTN Count, const VOID *Buffer) {
  TheMachine().Ports.OutString(Port, Width, Count, Buffer);
}

UINT32 KestVmMmioRead32(UINTN Address) { return UINT32(TheMachine().Mmio.Read(Address, 4)); }

VOID KestVmMmioWrite32(UINTN Address, UINT32 Value) { TheMachine().Mmio.Write(Address, 4, Value); }

VOID KestVmCpuid(UINT32 Leaf, UINT32 SubLeaf, UINT32 Registers[4]) {
  auto Value = TheMachine().Cpu.Cpuid(Leaf, SubLeaf);
  for (int Index = 0; Index < 4; Index++) {
    Registers[Index] = Value[Index];
  }
}

UINT64 KestVmReadMsr(UINT32 Index) { return TheMachine().Cpu.ReadMsr(Index); }

VOID KestVmWriteMsr(UINT32 Index, UINT64 Value) { TheMachine().Cpu.WriteMsr(Index, Value); }

UINT64 KestVmReadXcr(UINT32 Index) { return TheMachine().Cpu.ReadXcr(Index); }

UINTN KestVmReadCr(UINT8 Index) { return TheMachine().Cpu.ReadCr(Index); }

VOID KestVmWriteCr(UINT8 Index, UINTN Value) { TheMachine().Cpu.WriteCr(Index, Value); }

VOID KestVmReadGdtr(UINT16 *Limit, UINTN *Base) {
  auto Value = TheMachine().Cpu.Gdtr();
  *Limit = Value.Limit;
  *Base = Value.Base;
}

VOID KestVmReadIdtr(UINT16 *Limit, UINTN *Base) {
  auto Value = TheMachine().Cpu.Idtr();
  *Limit = Value.Limit;
  *Base = Value.Base;
}

VOID KestVmWriteGdtr(UINT16 Limit, UINTN Base) { TheMachine().Cpu.LoadGdtr({Limit, Base}); }

VOID KestVmWriteIdtr(UINT16 Limit, UINTN Base) { TheMachine().Cpu.LoadIdtr({Limit, Base}); }

VOID KestVmWriteTaskRegister(UINT16 Selector) { TheMachine().Cpu.LoadTaskRegister(Selector); }

BOOLEAN KestVmInterruptsEnabled() { return TheMachine().Cpu.InterruptsEnabled(); }

VOID KestVmSetInterrupts(BOOLEAN Enabled) { TheMachine().Cpu.SetInterrupts(Enabled != 0); }

VOID KestVmWbinvd() { TheMachine().Cpu.Wbinvd(); }

VOID KestVmHalt() { TheMachine().Cpu.Halt(); }

VOID KestVmPause() {
  auto &Machine = TheMachine();
  Machine.Cpu.Pause();
  Machine.Clock.Advance(Machine.Clock.TicksPerPause());
}

VOID KestVmSwitchStack(VOID(EFIAPI *EntryPoint)(VOID *, VOID *), VOID *Context1, VOID *Context2,
                       VOID *NewStack) {
  TheMachine().Cpu.SwitchStack(EntryPoint, Context1, Context2, NewStack);
}

VOID KestVmBreakpoint() { TheMachine().Cpu.Breakpoint(); }

VOID KestVmDeadLoop() { TheMachine().Cpu.DeadLoop(); }
}
