// Ipv4StackDriver and IscsiInitiatorDriver on the NICs of a run.
#include "host/kest/NetworkStart.h"

#include <cstdio>
#include <filesystem>

#include "Protocol/ExtScsiPassThru.h"

namespace kest::program {

namespace {

std::string StatusText(EFI_STATUS Status) {
  char Text[20];
  std::snprintf(Text, sizeof(Text), "0x%llX", (unsigned long long)Status);
  return Text;
}

}  // namespace

bool StartNetworkStack(dxe::Platform &Platform, const std::string &ImagesFolder,
                       const std::vector<EFI_HANDLE> &Nics, std::string *Error,
                       EFI_HANDLE Started) {
  if (Nics.empty()) {
    return true;
  }
  EFI_HANDLE Image = Started;
  EFI_STATUS Status = EFI_SUCCESS;
  if (Image == nullptr) {
    std::filesystem::path Driver = std::filesystem::path(ImagesFolder) / "Ipv4StackDriver.so";
    std::error_code Code;
    if (!std::filesystem::is_regular_file(Driver, Code)) {
      return true;
    }
    std::string Reason;
    if (EFI_ERROR(Platform.Images.LoadFile(Driver.string(), dxe::ImageServices::Kind::Driver,
                                           &Image, &Reason))) {
      *Error = "cannot load " + Driver.string() + ": " + Reason;
      return false;
    }
    Status = Platform.Images.StartImage(Image, nullptr, nullptr);
    if (EFI_ERROR(Status)) {
      *Error = "Ipv4StackDriver.so did not start: status " + StatusText(Status);
      return false;
    }
  }
  EFI_HANDLE Drivers[] = {Image, nullptr};
  for (EFI_HANDLE Nic : Nics) {
    Status = Platform.Handles.ConnectController(Nic, Drivers, nullptr, FALSE);
    if (EFI_ERROR(Status)) {
      *Error = "Ipv4StackDriver.so did not start on a NIC: status " + StatusText(Status);
      return false;
    }
  }
  return true;
}

void ConnectIScsiInitiator(dxe::Platform &Platform, const std::vector<EFI_HANDLE> &Nics,
                           EFI_HANDLE Image) {
  if (Image == nullptr) {
    return;
  }
  EFI_HANDLE Drivers[] = {Image, nullptr};
  for (EFI_HANDLE Nic : Nics) {
    (void)Platform.Handles.ConnectController(Nic, Drivers, nullptr, TRUE);
  }
  // A session's pass-thru child hangs below the TCP connection, not the NIC: it is connected on
  // its own, as a boot manager connects every handle.
  UINTN Count = 0;
  EFI_HANDLE *Children = nullptr;
  if (EFI_ERROR(Platform.Handles.LocateHandleBuffer(ByProtocol, &gEfiExtScsiPassThruProtocolGuid,
                                                    nullptr, &Count, &Children))) {
    return;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    (void)Platform.Handles.ConnectController(Children[Index], nullptr, nullptr, TRUE);
  }
  (void)Platform.Memory.FreePool(Children);
}

}  // namespace kest::program
