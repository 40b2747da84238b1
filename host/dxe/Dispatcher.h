// The DXE services table of the host platform, of which only the dispatcher services do
// anything: Dispatch runs the drivers that have become dispatchable since the last run, as a
// driver found behind a newly connected controller would be. Nothing becomes dispatchable on its
// own here; tests and kest queue what a real dispatcher would have found.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <string>

#include "Pi/DxeServices.h"
#include "host/dxe/Images.h"

namespace kest::dxe {

class Dispatcher {
 public:
  explicit Dispatcher(ImageServices &Images);
  Dispatcher(const Dispatcher &) = delete;
  Dispatcher &operator=(const Dispatcher &) = delete;

  DXE_SERVICES *Table() { return &Table_; }

  // A driver's shared object that the next Dispatch loads and starts.
  void MakeDispatchable(const std::filesystem::path &Driver);
  // Work that the next Dispatch runs as one dispatched driver (a host stand-in installing its
  // driver binding, say); its status is the driver's entry status.
  void MakeDispatchable(std::function<EFI_STATUS()> Driver);

  // Runs everything queued, including what the drivers it runs queue; EFI_NOT_FOUND when there
  // was nothing. A driver that fails to load or start is dispatched all the same (it was tried),
  // and the reason goes to stderr.
  [[nodiscard]] EFI_STATUS Dispatch();
  // How often Dispatch was called, and how many drivers it ran.
  unsigned Calls() const { return Calls_; }
  unsigned Dispatched() const { return Dispatched_; }

 private:
  ImageServices &Images_;
  DXE_SERVICES Table_{};
  std::deque<std::function<EFI_STATUS()>> Pending_;
  bool Running_ = false;
  unsigned Calls_ = 0;
  unsigned Dispatched_ = 0;
};

}  // namespace kest::dxe
