// The host platform's DXE services table and its dispatcher.
#include "host/dxe/Dispatcher.h"

#include <cstdio>

#include "host/dxe/Platform.h"
#include "host/runtime/Crc32.h"

namespace kest::dxe {

namespace {

// Builds a DXE services table in which the memory and I/O space services are refused and Dispatch
// runs queued work. The table's functions carry no object, so Dispatch reaches the dispatcher
// through the current platform. Both forms of MakeDispatchable feed one queue of callables, which
// Dispatch empties from the front.
[[nodiscard]] EFI_STATUS EFIAPI DispatchThunk() { return Platform::Current().Dxe.Dispatch(); }
// Firmware volumes are not dispatched from here, so no file can be scheduled or trusted.
[[nodiscard]] EFI_STATUS EFIAPI ScheduleThunk(EFI_HANDLE, CONST EFI_GUID *) {
  return EFI_NOT_FOUND;
}
[[nodiscard]] EFI_STATUS EFIAPI ProcessFirmwareVolumeThunk(CONST VOID *, UINTN, EFI_HANDLE *) {
  return EFI_UNSUPPORTED;
}
[[nodiscard]] EFI_STATUS EFIAPI UnsupportedThunk() { return EFI_UNSUPPORTED; }

}  // namespace

Dispatcher::Dispatcher(ImageServices &Images) : Images_(Images) {
  Table_.Hdr.Signature = DXE_SERVICES_SIGNATURE;
  Table_.Hdr.Revision = (1u << 16) | 80u;
  Table_.Hdr.HeaderSize = sizeof(Table_);
  for (EFI_GCD_SERVICE *Slot :
       {&Table_.AddMemorySpace, &Table_.AllocateMemorySpace, &Table_.FreeMemorySpace,
        &Table_.RemoveMemorySpace, &Table_.GetMemorySpaceDescriptor,
        &Table_.SetMemorySpaceAttributes, &Table_.GetMemorySpaceMap, &Table_.AddIoSpace,
        &Table_.AllocateIoSpace, &Table_.FreeIoSpace, &Table_.RemoveIoSpace,
        &Table_.GetIoSpaceDescriptor, &Table_.GetIoSpaceMap, &Table_.SetMemorySpaceCapabilities}) {
    *Slot = UnsupportedThunk;
  }
  Table_.Dispatch = DispatchThunk;
  Table_.Schedule = ScheduleThunk;
  // Trust has the same signature and gives the same answer as Schedule.
  Table_.Trust = ScheduleThunk;
  Table_.ProcessFirmwareVolume = ProcessFirmwareVolumeThunk;
  // Has to come last: the sum covers every pointer set above, with the CRC field itself still
  // zero.
  Table_.Hdr.CRC32 = runtime::Crc32(&Table_, sizeof(Table_));
}

void Dispatcher::MakeDispatchable(const std::filesystem::path &Driver) {
  // The path is captured by value because the work runs later, when the caller's argument may be
  // gone.
  MakeDispatchable([this, Driver]() -> EFI_STATUS {
    EFI_HANDLE Image = nullptr;
    std::string Message;
    EFI_STATUS Status = Images_.LoadFile(Driver, ImageServices::Kind::Driver, &Image, &Message);
    if (EFI_ERROR(Status)) {
      std::fprintf(stderr, "kest: cannot dispatch %s: %s\n", Driver.c_str(), Message.c_str());
      return Status;
    }
    return Images_.StartImage(Image, nullptr, nullptr);
  });
}

void Dispatcher::MakeDispatchable(std::function<EFI_STATUS()> Driver) {
  Pending_.push_back(std::move(Driver));
}

EFI_STATUS Dispatcher::Dispatch() {
  // Counts refused and empty calls too.
  Calls_++;
  // A driver may call Dispatch while it is being run; the outer loop picks up whatever it queued.
  if (Running_) {
    return EFI_ALREADY_STARTED;
  }
  if (Pending_.empty()) {
    return EFI_NOT_FOUND;
  }
  Running_ = true;
  while (!Pending_.empty()) {
    // Taken off the queue before it runs, since the driver may append to Pending_.
    std::function<EFI_STATUS()> Driver = std::move(Pending_.front());
    Pending_.pop_front();
    (void)Driver();
    Dispatched_++;
  }
  Running_ = false;
  return EFI_SUCCESS;
}

}  // namespace kest::dxe
