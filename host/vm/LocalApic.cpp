// One processor's local APIC.
#include "host/vm/LocalApic.h"

#include "host/vm/Clock.h"

namespace kest::vm {
namespace {

// Models a local APIC as an array of 32-bit slots, with special cases for registers that depend on
// mode, time or test settings. The xAPIC page and the x2APIC MSRs meet in ReadRegister and
// WriteRegister, except for the interrupt command register, which is two page registers but a
// single 64-bit MSR. Both forms of command write end in Command, which records the IPI and passes
// it to the sink. Nothing ticks: the timer's count is worked out from TimerStart_ when it is read.
constexpr uint32_t kIdOffset = 0x20;
constexpr uint32_t kVersionOffset = 0x30;
constexpr uint32_t kLogicalDestinationOffset = 0xD0;
constexpr uint32_t kDestinationFormatOffset = 0xE0;
constexpr uint32_t kSpuriousOffset = 0xF0;
constexpr uint32_t kIcrLowOffset = 0x300;
constexpr uint32_t kIcrHighOffset = 0x310;
constexpr uint32_t kTimerOffset = 0x320;
constexpr uint32_t kLastLvtOffset = 0x370;
constexpr uint32_t kInitialCountOffset = 0x380;
constexpr uint32_t kCurrentCountOffset = 0x390;
constexpr uint32_t kDivideOffset = 0x3E0;
// Version 0x14 with six LVT entries (timer, thermal, performance, LINT0, LINT1, error).
constexpr uint32_t kVersion = 0x00050014;
constexpr uint32_t kLvtMasked = 1u << 16;
constexpr uint32_t kTimerPeriodic = 1u << 17;
constexpr uint32_t kLvtCmciOffset = 0x2F0;

// Offset 0x320 is slot 0x32. Offsets from 0x400 up would wrap onto lower slots, so the register
// accessors check the range before using a variable offset.
constexpr size_t Slot(uint32_t Offset) { return (Offset >> 4) & 0x3F; }

}  // namespace

void LocalApic::PowerOn(uint32_t Id, bool Bsp) {
  Id_ = Id;
  // The BSP starts with 0xFEE00900, the other processors with 0xFEE00800.
  BaseMsr_ = kDefaultBase | kEnable | (Bsp ? kBsp : 0);
  Init();
}

void LocalApic::Init() {
  Registers_.fill(0);
  Registers_[Slot(kDestinationFormatOffset)] = 0xFFFFFFFF;
  // Vector 0xFF with bit 8, the software enable, clear.
  Registers_[Slot(kSpuriousOffset)] = 0xFF;
  Registers_[Slot(kLvtCmciOffset)] = kLvtMasked;
  for (uint32_t Offset = kTimerOffset; Offset <= kLastLvtOffset; Offset += 0x10) {
    Registers_[Slot(Offset)] = kLvtMasked;
  }
  TimerStart_ = Clock_ != nullptr ? Clock_->Ticks() : 0;
  PendingReads_ = 0;
}

void LocalApic::WriteBaseMsr(uint64_t Value) {
  bool Enable = (Value & kEnable) != 0;
  bool Extd = (Value & kExtd) != 0;
  // The x2APIC bit without the enable bit is no valid state, so the old value stays.
  if (Extd && !Enable) {
    return;
  }
  // Leaving x2APIC mode goes through the disabled state.
  if (X2Apic() && Enable && !Extd) {
    return;
  }
  // The BSP flag is read-write: moving the BSP role (SwitchBSP) clears it on one processor and
  // sets it on the other.
  BaseMsr_ = Value;
}

uint32_t LocalApic::TimerCurrentCount() const {
  uint32_t Initial = Registers_[Slot(kInitialCountOffset)];
  // An initial count of 0 means a stopped timer; returning here also keeps the modulo below from
  // dividing by zero.
  if (Initial == 0 || Clock_ == nullptr) {
    return Initial;
  }
  // Divide configuration: bits 0-1 and 3 give 2^(n+1), n = 7 dividing by 1.
  uint32_t Divide = Registers_[Slot(kDivideOffset)];
  // Bit 3 moves down to bit 2: a value of 3 gives N = 3 and divides by 16, while 0xB gives N = 7,
  // which wraps to a shift of 0 and divides by 1.
  uint32_t N = (Divide & 3) | ((Divide >> 1) & 4);
  uint64_t Divisor = 1ull << ((N + 1) & 7);
  // Multiplying before dividing keeps the precision, and 128 bits hold a product that would
  // overflow 64 bits after about 18 billion ticks.
  unsigned __int128 Elapsed = (unsigned __int128)(Clock_->Ticks() - TimerStart_) * kTimerFrequency /
                              VirtualClock::kFrequency / Divisor;
  if ((Registers_[Slot(kTimerOffset)] & kTimerPeriodic) != 0) {
    // With an initial count of 100 and 250 elapsed this reads 50. At an exact multiple it reads
    // 100, so a periodic timer never shows 0.
    return Initial - uint32_t(Elapsed % Initial);
  }
  return Elapsed >= Initial ? 0 : Initial - uint32_t(Elapsed);
}

uint32_t LocalApic::ReadRegister(uint32_t Offset) {
  if ((Offset & 0xF) != 0 || Offset >= kPageSize) {
    return 0;
  }
  switch (Offset) {
    case kIdOffset:
      return X2Apic() ? Id_ : Id_ << 24;
    case kVersionOffset:
      return kVersion;
    // In x2APIC mode ID 0x25 gives cluster 2 and bit 5, that is 0x00020020.
    case kLogicalDestinationOffset:
      // x2APIC: the cluster (ID bits 4-19) and one bit of sixteen; xAPIC: as software set it.
      return X2Apic() ? ((Id_ >> 4) << 16) | (1u << (Id_ & 0xF))
                      : Registers_[Slot(kLogicalDestinationOffset)];
    case kIcrLowOffset: {
      uint32_t Value = Registers_[Slot(kIcrLowOffset)] & ~kDeliveryPending;
      if (PendingReads_ != 0) {
        // Each read uses up one pending report, so polling software sees the bit clear after the
        // set number of reads.
        if (PendingReads_ != kPendingForever) {
          PendingReads_--;
        }
        Value |= kDeliveryPending;
      }
      return Value;
    }
    case kCurrentCountOffset:
      return TimerCurrentCount();
    default:
      return Offset < kSlots * 16 ? Registers_[Slot(Offset)] : 0;
  }
}

void LocalApic::WriteRegister(uint32_t Offset, uint32_t Value) {
  if ((Offset & 0xF) != 0 || Offset >= kPageSize) {
    return;
  }
  switch (Offset) {
    case kIdOffset:
      // Writable in xAPIC mode only.
      if (!X2Apic()) {
        Id_ = Value >> 24;
      }
      return;
    case kVersionOffset:
    case kCurrentCountOffset:
      return;
    case kIcrLowOffset:
      Registers_[Slot(kIcrLowOffset)] = Value & ~kDeliveryPending;
      // Writing the low half sends the IPI, so software sets the destination in the high half
      // first.
      Command(Value, Registers_[Slot(kIcrHighOffset)] >> 24, false);
      return;
    case kInitialCountOffset:
      Registers_[Slot(Offset)] = Value;
      // Writing the initial count restarts the countdown, even with the same value.
      TimerStart_ = Clock_ != nullptr ? Clock_->Ticks() : 0;
      return;
    default:
      if (Offset < kSlots * 16) {
        Registers_[Slot(Offset)] = Value;
      }
  }
}

uint64_t LocalApic::ReadMsr(uint32_t Index) {
  if (Index == kBaseMsr) {
    return BaseMsr_;
  }
  if (!X2Apic() || Index < kFirstX2ApicMsr || Index > kLastX2ApicMsr) {
    return 0;
  }
  // Read straight from the slots, so no pending report is shown or used up: x2APIC mode has no
  // delivery status bit.
  if (Index == kX2ApicIcrMsr) {
    return uint64_t(Registers_[Slot(kIcrHighOffset)]) << 32 | Registers_[Slot(kIcrLowOffset)];
  }
  return ReadRegister((Index - kFirstX2ApicMsr) << 4);
}

void LocalApic::WriteMsr(uint32_t Index, uint64_t Value) {
  if (Index == kBaseMsr) {
    WriteBaseMsr(Value);
    return;
  }
  if (!X2Apic() || Index < kFirstX2ApicMsr || Index > kLastX2ApicMsr) {
    return;
  }
  if (Index == kX2ApicIcrMsr) {
    // The low half goes in the low slot and the destination takes all 32 bits of the high one, not
    // just its top byte.
    Registers_[Slot(kIcrLowOffset)] = uint32_t(Value) & ~kDeliveryPending;
    Registers_[Slot(kIcrHighOffset)] = uint32_t(Value >> 32);
    Command(uint32_t(Value), uint32_t(Value >> 32), true);
    return;
  }
  // The ID register is read-only in x2APIC mode.
  if (Index - kFirstX2ApicMsr == (kIdOffset >> 4)) {
    return;
  }
  WriteRegister((Index - kFirstX2ApicMsr) << 4, uint32_t(Value));
}

void LocalApic::Command(uint32_t Low, uint32_t Destination, bool X2Apic) {
  IcrCommand Ipi{Low, Destination, X2Apic};
  // Recorded before the sink runs, so an IPI is in Sent() even when no sink is installed.
  Sent_.push_back(Ipi);
  PendingReads_ = PendingReadsPerIpi_;
  if (Sink_) {
    Sink_(Ipi);
  }
}

}  // namespace kest::vm
