// The HII stand-ins of one platform together: database, strings, configuration routing and
// font, installed on one handle.
#pragma once

#include "host/dxe/Platform.h"
#include "host/hii/ConfigRouting.h"
#include "host/hii/HiiDatabase.h"
#include "host/hii/HiiFont.h"
#include "host/hii/HiiString.h"

namespace kest::hii {

class HiiServices {
 public:
  explicit HiiServices(dxe::Platform &Platform)
      : Strings(Database, Platform.Memory),
        Routing(Database, Platform.Handles, Platform.Memory),
        Font(Platform.Memory) {}

  HiiDatabase Database;
  HiiStrings Strings;
  ConfigRouting Routing;
  HiiFont Font;
};

// Installs the four protocols on a new handle of the platform.
[[nodiscard]] EFI_STATUS InstallHii(dxe::Platform &Platform, HiiServices &Services,
                                    EFI_HANDLE *Handle);

}  // namespace kest::hii
