// One processor's local APIC: the base MSR with its enable, x2APIC and BSP bits, the register
// file reached through the xAPIC page or the x2APIC MSRs 0x800-0x8FF, the timer counting on the
// machine's virtual clock, and the interrupt command register whose writes become IPIs.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace kest::vm {

class VirtualClock;

// An IPI as the ICR describes it: the low half and the destination (APIC ID, or 0xFF / all ones
// for a physical broadcast in xAPIC / x2APIC mode).
struct IcrCommand {
  uint32_t Low;
  uint32_t Destination;
  bool X2Apic;

  uint32_t Vector() const { return Low & 0xFF; }
  uint32_t DeliveryMode() const { return (Low >> 8) & 7; }
  bool Logical() const { return (Low & (1u << 11)) != 0; }
  bool LevelAssert() const { return (Low & (1u << 14)) != 0; }
  bool LevelTriggered() const { return (Low & (1u << 15)) != 0; }
  uint32_t Shorthand() const { return (Low >> 18) & 3; }
  bool operator==(const IcrCommand &) const = default;
};

class LocalApic {
 public:
  static constexpr uint32_t kBaseMsr = 0x1B;
  static constexpr uint32_t kFirstX2ApicMsr = 0x800;
  static constexpr uint32_t kLastX2ApicMsr = 0x8FF;
  static constexpr uint32_t kX2ApicIcrMsr = 0x830;
  static constexpr uint64_t kDefaultBase = 0xFEE00000;
  static constexpr uint64_t kPageSize = 0x1000;
  static constexpr uint64_t kBsp = 1u << 8;
  static constexpr uint64_t kExtd = 1u << 10;
  static constexpr uint64_t kEnable = 1u << 11;
  static constexpr uint32_t kDeliveryPending = 1u << 12;
  // The timer counts at 1 GHz before its divider, as the hypervisor's does.
  static constexpr uint64_t kTimerFrequency = 1000000000;
  static constexpr unsigned kPendingForever = std::numeric_limits<unsigned>::max();

  enum DeliveryMode : uint32_t { ModeFixed = 0, ModeNmi = 4, ModeInit = 5, ModeStartup = 6 };
  enum Shorthand : uint32_t {
    ToDestination = 0,
    ToSelf = 1,
    ToAllIncludingSelf = 2,
    ToAllExcludingSelf = 3
  };

  LocalApic(uint32_t Id = 0, bool Bsp = true) { PowerOn(Id, Bsp); }

  // Power-on state: enabled in xAPIC mode at the default base, every LVT masked.
  void PowerOn(uint32_t Id, bool Bsp);
  // What INIT does: every register back to its power-on value but the ID and the base MSR.
  void Init();

  uint32_t Id() const { return Id_; }
  void SetId(uint32_t Id) { Id_ = Id; }
  uint64_t BaseMsr() const { return BaseMsr_; }
  // A WRMSR: only the transitions the architecture allows (disabled, xAPIC, x2APIC, and from
  // x2APIC only to disabled); others are ignored, as a #GP would leave the register.
  void WriteBaseMsr(uint64_t Value);
  // A test's or the machine's own setting, taken as it is.
  void SetBaseMsr(uint64_t Value) { BaseMsr_ = Value; }
  uint64_t PageBase() const { return BaseMsr_ & 0x000FFFFFFFFFF000ull; }
  bool Enabled() const { return (BaseMsr_ & kEnable) != 0; }
  bool X2Apic() const { return Enabled() && (BaseMsr_ & kExtd) != 0; }

  // The xAPIC page, by offset (aligned 32-bit accesses to its 16-byte slots).
  uint32_t ReadRegister(uint32_t Offset);
  void WriteRegister(uint32_t Offset, uint32_t Value);
  // MSRs 0x800-0x8FF (x2APIC mode; in xAPIC mode they read 0 and ignore writes).
  uint64_t ReadMsr(uint32_t Index);
  void WriteMsr(uint32_t Index, uint64_t Value);

  // Where IPIs go; the machine routes them to their targets.
  void OnIpi(std::function<void(const IcrCommand &)> Sink) { Sink_ = std::move(Sink); }
  // The timer's clock; without one the current count stays at the initial count.
  void SetClock(const VirtualClock *Clock) { Clock_ = Clock; }
  // Test control: after each ICR write the delivery-pending bit reads as set this many times
  // (kPendingForever: until the next INIT).
  void SetIcrPendingReads(unsigned Count) { PendingReadsPerIpi_ = Count; }
  // Every IPI this APIC sent, in order.
  const std::vector<IcrCommand> &Sent() const { return Sent_; }

 private:
  static constexpr size_t kSlots = 0x40;
  uint32_t TimerCurrentCount() const;
  void Command(uint32_t Low, uint32_t Destination, bool X2Apic);

  uint32_t Id_ = 0;
  uint64_t BaseMsr_ = 0;
  std::array<uint32_t, kSlots> Registers_{};
  uint64_t TimerStart_ = 0;
  unsigned PendingReadsPerIpi_ = 0;
  unsigned PendingReads_ = 0;
  const VirtualClock *Clock_ = nullptr;
  std::function<void(const IcrCommand &)> Sink_;
  std::vector<IcrCommand> Sent_;
};

}  // namespace kest::vm
