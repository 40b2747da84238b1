// The deliverable PEI modules that `kest pei` puts in its boot volume: each file name with the
// host-build image that runs in place of the file's PE32+ code.
#pragma once

#include <string>

#include "Pi/PeiServices.h"

namespace kest::pei {

struct DeliverablePeim {
  EFI_GUID FileName;
  const char *Image;  // build/host/images/<Image>.so
  const char *Entry;  // its exported entry
};

// Loads each deliverable's image from ImagesFolder and registers its entry as the native module
// of its file. A missing image is left out (its file then runs the PE32+ code); Error names it.
bool RegisterDeliverablePeims(const std::string &ImagesFolder, std::string *Error);

}  // namespace kest::pei
