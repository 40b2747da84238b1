// The real-time clock's CMOS memory.
#include "host/vm/Cmos.h"

namespace kest::vm {

namespace {
constexpr uint8_t kNmiDisable = 0x80;
constexpr uint64_t kChunk = 64 * 1024;
constexpr uint64_t kSixteenMb = 16 * 1024 * 1024;
}  // namespace

uint32_t Cmos::Read(uint16_t Port, uint8_t) {
  return Port == kDataPort ? Registers_[Index_] : 0xFF;
}

void Cmos::Write(uint16_t Port, uint8_t, uint32_t Value) {
  if (Port == kIndexPort) {
    Index_ = uint8_t(Value & ~kNmiDisable) % kSize;
  } else {
    Registers_[Index_] = uint8_t(Value);
  }
}

void Cmos::SetMemorySize(uint64_t BelowFourGb, uint64_t AboveFourGb) {
  // As the hypervisor fills them: base memory in KB (at most 640), extended memory above 1 MB in
  // KB and memory above 16 MB in 64 KB, each counter saturating at 0xFFFF.
  uint64_t Base = BelowFourGb / 1024 < 640 ? BelowFourGb / 1024 : 640;
  uint64_t Extended = BelowFourGb > 0x100000 ? (BelowFourGb - 0x100000) / 1024 : 0;
  Extended = Extended > 0xFFFF ? 0xFFFF : Extended;
  uint64_t Low = BelowFourGb > kSixteenMb ? (BelowFourGb - kSixteenMb) / kChunk : 0;
  Low = Low > 0xFFFF ? 0xFFFF : Low;
  uint64_t High = AboveFourGb / kChunk;
  Set(0x15, uint8_t(Base));
  Set(0x16, uint8_t(Base >> 8));
  for (uint8_t Index : {uint8_t(0x17), uint8_t(0x30)}) {
    Set(Index, uint8_t(Extended));
    Set(uint8_t(Index + 1), uint8_t(Extended >> 8));
  }
  Set(0x34, uint8_t(Low));
  Set(0x35, uint8_t(Low >> 8));
  Set(0x5B, uint8_t(High));
  Set(0x5C, uint8_t(High >> 8));
  Set(0x5D, uint8_t(High >> 16));
}

}  // namespace kest::vm
