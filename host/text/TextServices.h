// The text services of the host platform on one handle: device path utilities, device path to
// and from text, and the English Unicode collation 2.
#pragma once

#include "Protocol/DevicePathFromText.h"
#include "Protocol/DevicePathToText.h"
#include "Protocol/DevicePathUtilities.h"
#include "host/dxe/Platform.h"
#include "host/text/UnicodeCollation.h"

namespace kest::text {

class TextServices {
 public:
  TextServices();
  TextServices(const TextServices &) = delete;
  TextServices &operator=(const TextServices &) = delete;

  // Installs the four protocols on *Handle, a new handle when it is NULL. The services must
  // outlive the installation.
  [[nodiscard]] EFI_STATUS Install(dxe::Platform &Platform, EFI_HANDLE *Handle);

 private:
  EFI_DEVICE_PATH_UTILITIES_PROTOCOL Utilities_;
  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL ToText_;
  EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL FromText_;
  UnicodeCollation Collation_;
};

}  // namespace kest::text
