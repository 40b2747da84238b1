// Ipv4StackDriver on the NICs of a run.
#include "host/kest/NetworkStart.h"

#include <cstdio>
#include <filesystem>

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

}  // namespace kest::program
