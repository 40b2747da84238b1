// The one simulated machine of a host process and the calls image code makes into it.
#include "host/vm/Machine.h"

#include "host/vm/MachineLink.h"

#include <unistd.h>

#include <cstdio>

namespace kest::vm {

namespace {
// Holds the process's current machine and carries image code's privileged operations to it. The
// first use creates a default machine and ResetMachine replaces it, while an AP's thread keeps
// reaching the one that owns it. The constructor attaches the devices to their port and memory
// ranges and routes every local APIC's IPIs to Aps. The extern "C" entry points mostly run through
// Locked, which holds the machine's lock for one operation; those that may not return to their
// caller in the usual way manage without it.
std::unique_ptr<Machine> &Current() {
  static std::unique_ptr<Machine> Instance = std::make_unique<Machine>();
  return Instance;
}

// Makes one processor per APIC ID, the first being the BSP. With no IDs given there is a single
// processor with ID 0, and its CPUID values stay exactly as described.
std::vector<std::unique_ptr<Processor>> MakeProcessors(const MachineDescription &Description) {
  std::vector<uint32_t> ApicIds = Description.ApicIds;
  bool OwnIds = !ApicIds.empty();
  if (!OwnIds) {
    ApicIds.push_back(0);
  }
  constexpr uint32_t kVersionLeaf = 1;
  constexpr uint32_t kTopologyLeaf = 0xB;
  constexpr uint32_t kTopologyV2Leaf = 0x1F;
  std::vector<std::unique_ptr<Processor>> Processors;
  for (size_t Index = 0; Index < ApicIds.size(); Index++) {
    auto Cpu = std::make_unique<Processor>();
    uint32_t Id = ApicIds[Index];
    bool Bsp = Index == 0;
    // Value is a copy, so patching in one processor's ID leaves the description intact for the
    // next.
    for (auto [Leaf, Value] : Description.Cpuid) {
      if (OwnIds && Leaf.first == kVersionLeaf) {
        // The top byte of EBX in leaf 1 is the initial APIC ID: for ID 3, 0x00010800 becomes
        // 0x03010800. Only the low 8 bits of a larger ID survive the shift.
        Value[1] = (Value[1] & 0x00FFFFFF) | (Id << 24);
      }
      if (OwnIds && (Leaf.first == kTopologyLeaf || Leaf.first == kTopologyV2Leaf)) {
        // EDX of the topology leaves carries the full 32-bit ID.
        Value[3] = Id;
      }
      Cpu->SetCpuid(Leaf.first, Leaf.second, Value);
    }
    // Comes before the MSR list, so that described values are applied on top of the power-on
    // state.
    Cpu->Apic.PowerOn(Id, Bsp);
    for (const auto &[Index, Value] : Description.Msrs) {
      Cpu->SetMsr(Index, Value);
    }
    if (!Bsp) {
      // All processors get the same MSR list, so the BSP flag is cleared after it has been
      // applied. SetBaseMsr stores the value as it is, without the transition rules of a guest's
      // write.
      Cpu->Apic.SetBaseMsr(Cpu->Apic.BaseMsr() & ~LocalApic::kBsp);
    }
    Processors.push_back(std::move(Cpu));
  }
  return Processors;
}

}  // namespace

uint64_t XApicPage::Read(uint64_t Address, uint8_t Width) {
  // One address serves every processor: which APIC answers depends on the calling thread.
  LocalApic &Apic = CurrentProcessor().Apic;
  // The page answers only in xAPIC mode and at the default base, because the range attached to the
  // bus does not follow a base that software moves.
  if (!Apic.Enabled() || Apic.X2Apic() || Apic.PageBase() != LocalApic::kDefaultBase) {
    return 0;
  }
  return Apic.ReadRegister(uint32_t(Address - LocalApic::kDefaultBase));
}

void XApicPage::Write(uint64_t Address, uint8_t Width, uint64_t Value) {
  LocalApic &Apic = CurrentProcessor().Apic;
  // The same condition as for reads; otherwise the write is dropped.
  if (!Apic.Enabled() || Apic.X2Apic() || Apic.PageBase() != LocalApic::kDefaultBase) {
    return;
  }
  Apic.WriteRegister(uint32_t(Address - LocalApic::kDefaultBase), uint32_t(Value));
}

// Members initialise in their declaration order, so Processors has to be declared ahead of Cpu,
// which is taken from its first element.
Machine::Machine(const MachineDescription &Description)
    : Processors(MakeProcessors(Description)),
      Cpu(*Processors.front()),
      Bridge(Description.Chipset, PciConfig, Ports, Clock),
      Aps(Lock, Clock, this) {
  Debug.SetPresent(Description.DebugConsole);
  Ports.SetTracing(Description.TraceAccesses);
  Mmio.SetTracing(Description.TraceAccesses);
  Ports.Attach(DebugConsole::kPort, 1, &Debug);
  // Two ports: the index at 0x70 and the data at 0x71.
  Ports.Attach(Cmos::kIndexPort, 2, &Rtc);
  Ports.Attach(SerialPort::kCom1, SerialPort::kRegisterCount, &Com1);
  Ports.Attach(PciConfigSpace::kAddressPort, 8, &PciConfig);
  Mmio.Attach(LocalApic::kDefaultBase, LocalApic::kPageSize, &ApicPage);
  Rtc.SetMemorySize(Description.RamBelowFourGb, Description.RamAboveFourGb);
  if (Description.FwCfg.Mode != FwCfgMode::Absent) {
    FirmwareConfig = std::make_unique<FwCfg>(Description.FwCfg);
    // Two separate ranges, 0x510-0x511 and 0x514-0x51B, leave the ports between them to the bus.
    // In PortsOnly mode the second is attached as well, but the device ignores writes there.
    Ports.Attach(FwCfg::kSelectorPort, 2, FirmwareConfig.get());
    Ports.Attach(FwCfg::kDmaHighPort, 8, FirmwareConfig.get());
  }
  // A count of 0 possible processors means a machine without the hot-plug block.
  if (Description.PossibleCpus != 0) {
    uint16_t Base =
        Description.Chipset == ChipsetKind::Q35 ? CpuHotplug::kQ35Base : CpuHotplug::kI440fxBase;
    Hotplug = std::make_unique<CpuHotplug>(Base, Description.BootCpus, Description.PossibleCpus);
    Ports.Attach(Base, CpuHotplug::kBlockSize, Hotplug.get());
  }
  if (Description.BackRam) {
    Ram = std::make_unique<GuestRam>(Description.RamBelowFourGb, Description.RamAboveFourGb);
  }
  for (auto &Each : Processors) {
    // The processor lives behind a unique_ptr, so this pointer stays valid in the callback for as
    // long as Processors holds it.
    Processor *Source = Each.get();
    Source->Apic.SetClock(&Clock);
    // Runs inside the register write that sends the IPI, so for image code the machine's lock is
    // already held when Deliver is called.
    Source->Apic.OnIpi([this, Source](const IcrCommand &Ipi) { Aps.Deliver(*Source, Ipi); });
    Aps.Add(*Source);
  }
}

// Compares the APIC's present ID, which software can change in xAPIC mode, not the one from the
// description. The first match wins, and an unknown ID gives null.
Processor *Machine::ProcessorOf(uint32_t ApicId) {
  for (auto &Each : Processors) {
    if (Each->Apic.Id() == ApicId) {
      return Each.get();
    }
  }
  return nullptr;
}

Machine &TheMachine() {
  // An AP's thread keeps its own machine while a reset replaces the current one.
  if (void *Owner = ApThreads::CurrentOwner()) {
    return *static_cast<Machine *>(Owner);
  }
  return *Current();
}

// On an AP's thread this is that AP; any other thread acts as the main processor that Aps names.
Processor &CurrentProcessor() {
  Processor *Ap = ApThreads::CurrentAp();
  return Ap != nullptr ? *Ap : TheMachine().Aps.MainProcessor();
}

void ResetMachine(const MachineDescription &Description) {
  // The old machine goes first: its fixed memory ranges must be free for the new one.
  Current().reset();
  Current() = std::make_unique<Machine>(Description);
}

namespace {
std::function<Processor::StackEntry(uint64_t)> &GuestCodeHook() {
  static std::function<Processor::StackEntry(uint64_t)> Hook;
  return Hook;
}
}  // namespace

void OnGuestCode(std::function<Processor::StackEntry(uint64_t Entry)> Hook) {
  GuestCodeHook() = std::move(Hook);
}

}  // namespace kest::vm

using kest::vm::GuestCodeHook;

using kest::vm::CurrentProcessor;
using kest::vm::TheMachine;

namespace {
// Runs one instruction's effect on the machine with its lock held.
template <typename Body>
auto Locked(Body &&Effect) {
  // The guard lives until Effect has returned. The plain auto return type drops references, so
  // callers get a copy made under the lock and can use it afterwards.
  std::lock_guard Guard(TheMachine().Lock);
  return Effect(TheMachine());
}
}  // namespace

extern "C" {

UINT32 KestVmIoIn(UINT16 Port, UINT8 Width) {
  return Locked([&](auto &Machine) { return Machine.Ports.In(Port, Width); });
}

VOID KestVmIoOut(UINT16 Port, UINT8 Width, UINT32 Value) {
  Locked([&](auto &Machine) { Machine.Ports.Out(Port, Width, Value); });
}

VOID KestVmIoInString(UINT16 Port, UINT8 Width, UINTN Count, VOID *Buffer) {
  Locked([&](auto &Machine) { Machine.Ports.InString(Port, Width, Count, Buffer); });
}

VOID KestVmIoOutString(UINT16 Port, UINT8 Width, UINTN Count, const VOID *Buffer) {
  Locked([&](auto &Machine) { Machine.Ports.OutString(Port, Width, Count, Buffer); });
}

UINT32 KestVmMmioRead32(UINTN Address) {
  return Locked([&](auto &Machine) { return UINT32(Machine.Mmio.Read(Address, 4)); });
}

VOID KestVmMmioWrite32(UINTN Address, UINT32 Value) {
  Locked([&](auto &Machine) { Machine.Mmio.Write(Address, 4, Value); });
}

VOID KestVmCpuid(UINT32 Leaf, UINT32 SubLeaf, UINT32 Registers[4]) {
  // The four values are copied out under the lock and stored in the caller's array after it is
  // released.
  auto Value = Locked([&](auto &) { return CurrentProcessor().Cpuid(Leaf, SubLeaf); });
  for (int Index = 0; Index < 4; Index++) {
    Registers[Index] = Value[Index];
  }
}

UINT64 KestVmReadMsr(UINT32 Index) {
  return Locked([&](auto &) { return CurrentProcessor().ReadMsr(Index); });
}

VOID KestVmWriteMsr(UINT32 Index, UINT64 Value) {
  Locked([&](auto &) { CurrentProcessor().WriteMsr(Index, Value); });
}

UINT64 KestVmReadXcr(UINT32 Index) {
  return Locked([&](auto &) { return CurrentProcessor().ReadXcr(Index); });
}

UINTN KestVmReadCr(UINT8 Index) {
  return Locked([&](auto &) { return CurrentProcessor().ReadCr(Index); });
}

VOID KestVmWriteCr(UINT8 Index, UINTN Value) {
  Locked([&](auto &) { CurrentProcessor().WriteCr(Index, Value); });
}

VOID KestVmReadGdtr(UINT16 *Limit, UINTN *Base) {
  auto Value = Locked([&](auto &) { return CurrentProcessor().Gdtr(); });
  *Limit = Value.Limit;
  *Base = Value.Base;
}

VOID KestVmReadIdtr(UINT16 *Limit, UINTN *Base) {
  auto Value = Locked([&](auto &) { return CurrentProcessor().Idtr(); });
  *Limit = Value.Limit;
  *Base = Value.Base;
}

VOID KestVmWriteGdtr(UINT16 Limit, UINTN Base) {
  Locked([&](auto &) { CurrentProcessor().LoadGdtr({Limit, Base}); });
}

VOID KestVmWriteIdtr(UINT16 Limit, UINTN Base) {
  Locked([&](auto &) { CurrentProcessor().LoadIdtr({Limit, Base}); });
}

VOID KestVmWriteTaskRegister(UINT16 Selector) {
  Locked([&](auto &) { CurrentProcessor().LoadTaskRegister(Selector); });
}

BOOLEAN KestVmInterruptsEnabled() {
  return Locked([&](auto &) { return BOOLEAN(CurrentProcessor().InterruptsEnabled()); });
}

VOID KestVmSetInterrupts(BOOLEAN Enabled) {
  Locked([&](auto &) { CurrentProcessor().SetInterrupts(Enabled != 0); });
}

VOID KestVmWbinvd() {
  Locked([&](auto &) { CurrentProcessor().Wbinvd(); });
}

// HLT and PAUSE take the lock by hand: on an AP they may leave by a jump, with it released.
VOID KestVmHalt() {
  auto &Machine = TheMachine();
  // There is no unlock here: Aps.Halt takes over the held lock. A guard object would not do, since
  // a jump out of the call skips its destructor.
  Machine.Lock.lock();
  auto &Cpu = CurrentProcessor();
  Cpu.Halt();
  Machine.Aps.Halt(Cpu);
}

VOID KestVmPause() {
  auto &Machine = TheMachine();
  // Handed over held to Aps.Pause, just as in KestVmHalt.
  Machine.Lock.lock();
  auto &Cpu = CurrentProcessor();
  Cpu.Pause();
  Machine.Aps.Pause(Cpu);
}

UINT32 KestVmProcessorNumber() {
  return Locked([&](auto &Machine) {
    kest::vm::Processor &Cpu = CurrentProcessor();
    UINT32 Number = 0;
    // Matches by identity, not by APIC ID, so a rewritten ID does not change the number. The loop
    // has no bound of its own: the current processor must belong to this machine.
    while (Machine.Processors[Number].get() != &Cpu) {
      Number++;
    }
    return Number;
  });
}

VOID KestVmExchangeProcessors(UINT32 First, UINT32 Second) {
  Locked([&](auto &Machine) {
    // at() throws for a number past the last processor instead of reading beyond the vector.
    Machine.Aps.Exchange(*Machine.Processors.at(First), *Machine.Processors.at(Second));
  });
}

VOID KestVmSetApStartup(KEST_VM_AP_STARTUP Startup) {
  Locked([&](auto &Machine) {
    // Startup is captured by value because the stored callback is used after this call has
    // returned.
    Machine.Aps.SetStartup(
        [Startup](uint64_t Buffer, uint32_t Bist) { Startup(UINTN(Buffer), Bist); });
  });
}

// Image code runs on: without the lock.
VOID KestVmSwitchStack(VOID(EFIAPI *EntryPoint)(VOID *, VOID *), VOID *Context1, VOID *Context2,
                       VOID *NewStack) {
  auto Entry = uint64_t(uintptr_t(EntryPoint));
  const auto &Ram = kest::vm::TheMachine().Ram;
  // An entry point inside backed guest RAM is code the firmware placed there, which this process
  // does not run. The hook may supply a host function to run in its place; other entry points are
  // called as they are.
  if (Ram && Entry >= kest::vm::GuestRam::kFirstBacked && Entry < Ram->BackedEnd()) {
    kest::vm::Processor::StackEntry StandIn = GuestCodeHook() ? GuestCodeHook()(Entry) : nullptr;
    if (StandIn == nullptr) {
      // _exit skips the stdio flush, so earlier output is written first. Status 125 matches the
      // other machine faults.
      std::fflush(nullptr);
      std::fprintf(stderr,
                   "machine fault: the firmware entered code in RAM at 0x%llx, which this process "
                   "cannot run\n",
                   (unsigned long long)Entry);
      _exit(125);
    }
    EntryPoint = StandIn;
  }
  CurrentProcessor().SwitchStack(EntryPoint, Context1, Context2, NewStack);
}

VOID KestVmBreakpoint() { CurrentProcessor().Breakpoint(); }

VOID KestVmDeadLoop() {
  // An AP is parked through Aps, which receives the lock held. Any other thread goes straight to
  // the processor's own DeadLoop, without the lock.
  if (kest::vm::ApThreads::OnApThread()) {
    auto &Machine = TheMachine();
    Machine.Lock.lock();
    Machine.Aps.Park(CurrentProcessor());
  }
  CurrentProcessor().DeadLoop();
}
}
