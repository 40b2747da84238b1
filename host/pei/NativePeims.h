// The native modules that stand in for loaded PEIMs in the host build, by file name.
#pragma once

#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "Pi/PeiServices.h"

namespace kest::pei {

struct GuidLess {
  bool operator()(const EFI_GUID &A, const EFI_GUID &B) const {
    return std::memcmp(&A, &B, 16) < 0;
  }
};

// 8-4-4-4-12 upper-case hexadecimal digits.
std::string GuidText(const EFI_GUID &Guid);

// The entry of the native module that runs in place of the PEIM named FileName.
void RegisterNativePeim(const EFI_GUID &FileName, EFI_PEIM_ENTRY_POINT2 Entry);
void ClearNativePeims();

// Called in place of a PEIM that has no native module: its loaded code cannot run here. The
// default says "kest pei: no native module for file GUID ..." on standard error and ends the
// process with 125; a handler that returns gives the PEIM's result.
using MissingNativePeim = std::function<EFI_STATUS(const EFI_GUID &FileName)>;
void OnMissingNativePeim(MissingNativePeim Handler);
// The one line the default handler prints, without its newline.
std::string MissingNativePeimMessage(const EFI_GUID &FileName);

}  // namespace kest::pei
