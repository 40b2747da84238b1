// The registry of native PEI modules and the jump the host-build foundation makes into them.
#include "host/pei/NativePeims.h"

#include "Pi/FirmwareFile.h"
#include "host/pei/NativePeimLink.h"

namespace kest::pei {
namespace {

std::map<EFI_GUID, EFI_PEIM_ENTRY_POINT2, GuidLess> &Registry() {
  static std::map<EFI_GUID, EFI_PEIM_ENTRY_POINT2, GuidLess> Entries;
  return Entries;
}

}  // namespace

void RegisterNativePeim(const EFI_GUID &FileName, EFI_PEIM_ENTRY_POINT2 Entry) {
  Registry()[FileName] = Entry;
}

void ClearNativePeims() { Registry().clear(); }

}  // namespace kest::pei

extern "C" EFI_STATUS KestPeiCallPeimEntry(EFI_PHYSICAL_ADDRESS EntryPoint,
                                           EFI_PEI_FILE_HANDLE FileHandle,
                                           CONST EFI_PEI_SERVICES **PeiServices) {
  auto &Entries = kest::pei::Registry();
  auto Found = Entries.find(((const EFI_FFS_FILE_HEADER *)FileHandle)->Name);
  if (Found != Entries.end()) {
    return Found->second(FileHandle, PeiServices);
  }
  return ((EFI_PEIM_ENTRY_POINT2)(uintptr_t)EntryPoint)(FileHandle, PeiServices);
}
