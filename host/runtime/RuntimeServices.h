// The runtime services table of the host platform: EFIAPI members that reach the one current
// Runtime object (variables, time, monotonic count, reset).
#pragma once

#include <functional>
#include <memory>

#include "host/runtime/RealTimeClock.h"
#include "host/runtime/VariableStore.h"

namespace kest::runtime {

class Runtime {
 public:
  // Ends the run; a handler that returns lets ResetSystem return to its caller, which only a
  // test wants.
  using ResetHandler = std::function<void(EFI_RESET_TYPE Type, EFI_STATUS Status, UINTN DataSize,
                                          const VOID *ResetData)>;

  Runtime(std::unique_ptr<VariableStore> Variables, RealTimeClock::WallSource Wall);
  ~Runtime();
  Runtime(const Runtime &) = delete;
  Runtime &operator=(const Runtime &) = delete;

  EFI_RUNTIME_SERVICES *Table() { return &Table_; }
  VariableStore &Variables() { return *Variables_; }
  RealTimeClock &Time() { return Time_; }
  void OnReset(ResetHandler Handler) { Reset_ = std::move(Handler); }

  // The monotonic count shared with the boot services; it starts at 0 in every run.
  [[nodiscard]] EFI_STATUS GetNextMonotonicCount(UINT64 *Count);
  [[nodiscard]] EFI_STATUS GetNextHighMonotonicCount(UINT32 *HighCount);
  void ResetSystem(EFI_RESET_TYPE Type, EFI_STATUS Status, UINTN DataSize, const VOID *ResetData);

  static Runtime &Current();

 private:
  std::unique_ptr<VariableStore> Variables_;
  RealTimeClock Time_;
  ResetHandler Reset_;
  UINT64 Monotonic_ = 0;
  EFI_RUNTIME_SERVICES Table_;
};

}  // namespace kest::runtime
