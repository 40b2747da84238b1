// The native modules that stand in for loaded PEIMs in the host build, by file name.
#pragma once

#include <cstring>
#include <map>

#include "Pi/PeiServices.h"

namespace kest::pei {

struct GuidLess {
  bool operator()(const EFI_GUID &A, const EFI_GUID &B) const { return std::memcmp(&A, &B, 16) < 0; }
};

// The entry of the native module that runs in place of the PEIM named FileName.
void RegisterNativePeim(const EFI_GUID &FileName, EFI_PEIM_ENTRY_POINT2 Entry);
void ClearNativePeims();

}  // namespace kest::pei
