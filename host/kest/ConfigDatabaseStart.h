// The DXE configuration database that kest starts before the image it runs: ConfigDatabaseDriver
// from the image's folder, its own database served from a volume stand-in, and the PEI database
// in the HOB list, as the PEI phase hands it over.
#pragma once

#include <string>

#include "host/dxe/Platform.h"

namespace kest::program {

// Starts ConfigDatabaseDriver.so from ImagesFolder over the HOB list in HobListFile (as
// `kest pei --hob-list` writes it) or, without one, over a HOB list holding the build's PEI
// database as ConfigDatabaseModule copies it; *DriverStatus is what the driver's entry
// returned. FALSE with a message when its files or the HOB list cannot be used; TRUE when it was
// started, or the folder has no such driver (*DriverStatus EFI_NOT_FOUND).
bool StartConfigDatabase(dxe::Platform &Platform, const std::string &ImagesFolder,
                         const std::string &HobListFile, EFI_STATUS *DriverStatus,
                         std::string *Error);

}  // namespace kest::program
