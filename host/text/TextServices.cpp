// The text services of the host platform on one handle.
#include "host/text/TextServices.h"

#include "host/text/DevicePathFromText.h"
#include "host/text/DevicePathToText.h"
#include "host/text/DevicePathUtilities.h"

namespace kest::text {

// Copies the three device path tables into members and offers their addresses, with the
// collation's own table, on one handle.
TextServices::TextServices()
    : Utilities_(DevicePathUtilitiesProtocol()),
      ToText_(DevicePathToTextProtocol()),
      FromText_(DevicePathFromTextProtocol()) {}

// The handle gets pointers into this object, not copies, and the status of the single call is
// returned unchanged.
EFI_STATUS TextServices::Install(dxe::Platform &Platform, EFI_HANDLE *Handle) {
  return Platform.Handles.InstallMultipleProtocolInterfaces(
      Handle, {{&gEfiDevicePathUtilitiesProtocolGuid, &Utilities_},
               {&gEfiDevicePathToTextProtocolGuid, &ToText_},
               {&gEfiDevicePathFromTextProtocolGuid, &FromText_},
               {&gEfiUnicodeCollation2ProtocolGuid, Collation_.Protocol()}});
}

}  // namespace kest::text
