// The deliverable PEI modules of the boot volume, loaded from their host-build images.
#include "host/pei/DeliverablePeims.h"

#include <dlfcn.h>

#include "host/pei/NativePeims.h"

namespace kest::pei {
namespace {

// The same file names as PeiVolume.manifest.in and PlatformVolume.manifest.in.
constexpr DeliverablePeim kDeliverablePeims[] = {
    {{0x4E3C1A60, 0x2F8B, 0x4D7E, {0x9A, 0x51, 0x6C, 0x0D, 0x3B, 0x82, 0xE4, 0x17}},
     "StatusReportRouter",
     "StatusReportRouterEntry"},
    {{0x4E3C1A62, 0x2F8B, 0x4D7E, {0x9A, 0x51, 0x6C, 0x0D, 0x3B, 0x82, 0xE4, 0x17}},
     "StatusReportSink",
     "StatusReportSinkEntry"},
    {{0x9B3ADA4F, 0xAE56, 0x4C24, {0x8D, 0xEA, 0xF0, 0x3B, 0x75, 0x58, 0xAE, 0x50}},
     "ConfigDatabaseModule",
     "ConfigDatabaseModuleEntry"},
    {{0x5C2E4A10, 0x7B3D, 0x4E21, {0x9F, 0x6A, 0x1D, 0x8C, 0x3B, 0x5E, 0x7A, 0x90}},
     "VmPlatformInit",
     "VmPlatformInitEntry"},
    {{0x3A7F5C21, 0x9D4E, 0x4B8A, {0xA6, 0xC3, 0x52, 0xE1, 0xD0, 0x7B, 0x9F, 0x14}},
     "SleepResumeModule",
     "SleepResumeModuleEntry"},
    {{0xEDADEB9D, 0xDDBA, 0x48BD, {0x9D, 0x22, 0xC1, 0xC1, 0x69, 0xC8, 0xC5, 0xC6}},
     "ProcessorStartupModule",
     "ProcessorStartupModuleEntry"},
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
