// GetTime and SetTime (UEFI 2.10, 8.3): a clock that runs from the platform's wall time with the
// offset, time zone and daylight flags that SetTime last gave it.
#pragma once

#include <cstdint>
#include <functional>

#include "Uefi/RuntimeServices.h"

namespace kest::runtime {

class RealTimeClock {
 public:
  // Nanoseconds since 1970-01-01 00:00:00 UTC.
  using WallSource = std::function<int64_t()>;

  explicit RealTimeClock(WallSource Wall) : Wall_(std::move(Wall)) {}

  [[nodiscard]] EFI_STATUS GetTime(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities) const;
  [[nodiscard]] EFI_STATUS SetTime(const EFI_TIME *Time);

  static bool IsValid(const EFI_TIME &Time);

 private:
  WallSource Wall_;
  int64_t OffsetSeconds_ = 0;
  int64_t OffsetNanoseconds_ = 0;  // 0 to 999999999
  INT16 TimeZone_ = EFI_UNSPECIFIED_TIMEZONE;
  UINT8 Daylight_ = 0;
};

}  // namespace kest::runtime
