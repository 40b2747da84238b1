// `--driver FILE`: DXE driver images that kest loads and starts before the image it runs, in
// the order given, so that the shell finds their drivers and controllers in place; and the
// build's own DXE drivers, which `kest shell` and `kest setup` start as a boot would.
#pragma once

#include <string>
#include <vector>

#include "host/dxe/Platform.h"

namespace kest::program {

// A driver that cannot be loaded, or whose entry fails, is a Failure naming the file. The image
// handles, in the order of Files. The build's own drivers (Asked false) are started as a boot
// starts them: one whose entry fails is left out with a line on standard error, its handle
// nullptr, and the run goes on.
std::vector<EFI_HANDLE> StartDrivers(dxe::Platform &Platform, const std::vector<std::string> &Files,
                                     bool Asked = true);

// The DXE drivers of the build in ImagesFolder, in the order its image list (images.kinds)
// names them, which is the order a boot dispatches them; the configuration database, which
// kest starts before anything else, is not among them. Empty without the list.
std::vector<std::string> BuildDriverFiles(const std::string &ImagesFolder);

}  // namespace kest::program
