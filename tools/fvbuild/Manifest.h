// The text a volume is described in, one directive per line:
//   volume [format=ffs2|ffs3] [polarity=0|1] [alignment=LOG2] [base=ADDRESS] [name=GUID] [size=N]
//   apriori GUID...
//   file type=peim|pei_core|combined|freeform|raw|fv name=GUID [pe=PATH|te=PATH] [xip]
//        [depex="EXPRESSION"] [raw=PATH] [fv=PATH] [nochecksum]
// Paths are relative to the manifest's folder. An image marked xip is laid out as it runs and
// rebased to its address in flash (base + its offset), so that it runs in place. A file marked
// nochecksum has the fixed data checksum, for images that write their data where they run. A
// file of type raw holds the raw= data alone, unsectioned, as its body.
#pragma once

#include <string>

#include "tools/fvbuild/Volume.h"

namespace kest::fvbuild {

// Reads the manifest and builds its volume; throws std::runtime_error naming the line.
Bytes BuildFromManifest(const std::string &Path);

}  // namespace kest::fvbuild
