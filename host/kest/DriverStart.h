// `--driver FILE`: DXE driver images that kest loads and starts before the image it runs, in
// the order given, so that the shell finds their drivers and controllers in place.
#pragma once

#include <string>
#include <vector>

#include "host/dxe/Platform.h"

namespace kest::program {

// A driver that cannot be loaded, or whose entry fails, is a Failure naming the file.
void StartDrivers(dxe::Platform &Platform, const std::vector<std::string> &Files);

}  // namespace kest::program
