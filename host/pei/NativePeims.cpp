// The registry of native PEI modules and the jump the host-build foundation makes into them.
#include "host/pei/NativePeims.h"

#include <cstdio>
#include <cstdlib>

#include "Pi/FirmwareFile.h"
#include "host/pei/NativePeimLink.h"

namespace kest::pei {
namespace {

std::map<EFI_GUID, EFI_PEIM_ENTRY_POINT2, GuidLess> &Registry() {
  static std::map<EFI_GUID, EFI_PEIM_ENTRY_POINT2, GuidLess> Entries;
  return Entries;
}

MissingNativePeim &MissingHandler() {
  static MissingNativePeim Handler;
  return Handler;
}

}  // namespace

std::string GuidText(const EFI_GUID &Guid) {
  char Text[40];
  std::snprintf(Text, sizeof(Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1,
                Guid.Data2, Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3],
                Guid.Data4[4], Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
  return Text;
}

void RegisterNativePeim(const EFI_GUID &FileName, EFI_PEIM_ENTRY_POINT2 Entry) {
  Registry()[FileName] = Entry;
}

void ClearNativePeims() { Registry().clear(); }

void OnMissingNativePeim(MissingNativePeim Handler) { MissingHandler() = std::move(Handler); }

std::string MissingNativePeimMessage(const EFI_GUID &FileName) {
  return "kest pei: no native module for file GUID " + GuidText(FileName);
}

}  // namespace kest::pei

// The loaded entry point is PE32+ code in memory that is not executable here: only the native
// module of the same file name runs, and a PEIM without one ends the run.
extern "C" EFI_STATUS KestPeiCallPeimEntry(EFI_PHYSICAL_ADDRESS, EFI_PEI_FILE_HANDLE FileHandle,
                                           CONST EFI_PEI_SERVICES **PeiServices) {
  const EFI_GUID &Name = ((const EFI_FFS_FILE_HEADER *)FileHandle)->Name;
  auto &Entries = kest::pei::Registry();
  auto Found = Entries.find(Name);
  if (Found != Entries.end()) {
    return Found->second(FileHandle, PeiServices);
  }
  if (kest::pei::MissingHandler()) {
    return kest::pei::MissingHandler()(Name);
  }
  std::fprintf(stderr, "%s\n", kest::pei::MissingNativePeimMessage(Name).c_str());
  std::fflush(nullptr);
  // The PEI phase runs on stacks of its own: the exit goes through a plain pointer, so that the
  // address sanitizer does not look for the Linux stack at a call known not to return.
  void (*volatile End)(int) = std::_Exit;
  End(125);
  return EFI_ABORTED;
}
