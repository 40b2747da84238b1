// Ipv4StackDriver and IscsiInitiatorDriver on the NICs of a run.
#include "host/kest/NetworkStart.h"

#include <algorithm>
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

// The handles drivers made below Controller: those that hold one of its protocols as a child.
std::vector<EFI_HANDLE> ChildrenOf(dxe::Platform &Platform, EFI_HANDLE Controller) {
  std::vector<EFI_HANDLE> Children;
  EFI_GUID **Protocols = nullptr;
  UINTN ProtocolCount = 0;
  if (EFI_ERROR(Platform.Handles.ProtocolsPerHandle(Controller, &Protocols, &ProtocolCount))) {
    return Children;
  }
  for (UINTN Index = 0; Index < ProtocolCount; Index++) {
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Opens = nullptr;
    UINTN OpenCount = 0;
    if (EFI_ERROR(Platform.Handles.OpenProtocolInformation(Controller, Protocols[Index], &Opens,
                                                           &OpenCount))) {
      continue;
    }
    for (UINTN Open = 0; Open < OpenCount; Open++) {
      if ((Opens[Open].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0 &&
          std::find(Children.begin(), Children.end(), Opens[Open].ControllerHandle) ==
              Children.end()) {
        Children.push_back(Opens[Open].ControllerHandle);
      }
    }
    (void)Platform.Memory.FreePool(Opens);
  }
  (void)Platform.Memory.FreePool(Protocols);
  return Children;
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
  // The NICs themselves are not connected again: the IPv4 stack's connect tried every started
  // driver after it, this one too, and a second try would repeat a failed attempt's DHCP and
  // login. What the drivers made below them is connected, as a recursive connect would.
  for (EFI_HANDLE Nic : Nics) {
    for (EFI_HANDLE Child : ChildrenOf(Platform, Nic)) {
      (void)Platform.Handles.ConnectController(Child, nullptr, nullptr, TRUE);
    }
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
