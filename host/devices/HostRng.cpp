// Random bytes from the host's getrandom.
#include "host/devices/HostRng.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace kest::devices {

namespace {

// Serves the UEFI random number protocol with bytes from the kernel's getrandom, offering the raw
// algorithm alone. The constructor puts the two callbacks into the protocol table, Install
// publishes that table on a handle, and the destructor withdraws it if a handle was made. The
// callbacks use nothing of the HostRng object, so no state passes between calls.
[[nodiscard]] EFI_STATUS EFIAPI GetInfo(EFI_RNG_PROTOCOL *This, UINTN *ListSize,
                                        EFI_RNG_ALGORITHM *List) {
  if (This == nullptr || ListSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The size is settled before List is looked at, so a size query may pass a null List.
  if (*ListSize < sizeof(EFI_RNG_ALGORITHM)) {
    *ListSize = sizeof(EFI_RNG_ALGORITHM);
    return EFI_BUFFER_TOO_SMALL;
  }
  if (List == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *ListSize = sizeof(EFI_RNG_ALGORITHM);
  *List = gEfiRngAlgorithmRaw;
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS EFIAPI GetRng(EFI_RNG_PROTOCOL *This, EFI_RNG_ALGORITHM *Algorithm,
                                       UINTN Length, UINT8 *Value) {
  if (This == nullptr || Value == nullptr || Length == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // A null Algorithm asks for the default, which is raw here.
  if (Algorithm != nullptr && std::memcmp(Algorithm, &gEfiRngAlgorithmRaw, sizeof(EFI_GUID)) != 0) {
    return EFI_UNSUPPORTED;
  }
  UINTN Done = 0;
  // getrandom may deliver less than asked, so Done carries the progress and the next call fills
  // the rest.
  while (Done < Length) {
    ssize_t Got = getrandom(Value + Done, Length - Done, 0);
    if (Got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return EFI_DEVICE_ERROR;
    }
    Done += (UINTN)Got;
  }
  return EFI_SUCCESS;
}

}  // namespace

HostRng::HostRng(dxe::Platform &Platform) : Platform_(Platform), Protocol_{GetInfo, GetRng} {}

HostRng::~HostRng() {
  if (Handle_ != nullptr) {
    (void)Platform_.Handles.UninstallMultipleProtocolInterfaces(
        Handle_, {{&gEfiRngProtocolGuid, &Protocol_}});
  }
}

EFI_STATUS HostRng::Install() {
  return Platform_.Handles.InstallMultipleProtocolInterfaces(&Handle_,
                                                             {{&gEfiRngProtocolGuid, &Protocol_}});
}

}  // namespace kest::devices
