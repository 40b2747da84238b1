// Installation of the HII stand-ins.
#include "host/hii/HiiServices.h"

namespace kest::hii {

// Publishes the protocol tables of one HiiServices on a single new handle. The tables lie inside
// Services, which must therefore outlive the installation. Handle may be null, and is written only
// on success.
EFI_STATUS InstallHii(dxe::Platform &Platform, HiiServices &Services, EFI_HANDLE *Handle) {
  EFI_HANDLE Installed = nullptr;
  EFI_STATUS Status = Platform.Handles.InstallMultipleProtocolInterfaces(
      &Installed, {{&gEfiHiiDatabaseProtocolGuid, Services.Database.Protocol()},
                   {&gEfiHiiStringProtocolGuid, Services.Strings.Protocol()},
                   {&gEfiHiiConfigRoutingProtocolGuid, Services.Routing.Protocol()},
                   {&gEfiHiiFontProtocolGuid, Services.Font.Protocol()}});
  if (!EFI_ERROR(Status) && Handle != nullptr) *Handle = Installed;
  return Status;
}

}  // namespace kest::hii
