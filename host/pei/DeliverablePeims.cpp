// The deliverable PEI modules of the boot volume, loaded from their host-build images.
#include "host/pei/DeliverablePeims.h"

#include <dlfcn.h>

#include "host/pei/NativePeims.h"
#include "images/FileGuids.h"  // generated from images/CMakeLists.txt

namespace kest::pei {
namespace {

// Each deliverable PEI module of images/CMakeLists.txt, as the volume manifests name it.
constexpr DeliverablePeim kDeliverablePeims[] = {
#include "DeliverablePeimTable.inc"
};

}  // namespace

bool RegisterDeliverablePeims(const std::string &ImagesFolder, std::string *Error) {
  bool AllFound = true;
  for (const DeliverablePeim &Peim : kDeliverablePeims) {
    std::string Path = ImagesFolder + "/" + Peim.Image + ".so";
    void *Module = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto Entry = Module == nullptr ? nullptr : (EFI_PEIM_ENTRY_POINT2)dlsym(Module, Peim.Entry);
    if (Entry == nullptr) {
      if (AllFound && Error != nullptr) {
        const char *Reason = dlerror();
        *Error = "cannot load " + Path + (Reason != nullptr ? std::string(": ") + Reason : "");
      }
      AllFound = false;
      continue;
    }
    RegisterNativePeim(Peim.FileName, Entry);
  }
  return AllFound;
}

}  // namespace kest::pei
