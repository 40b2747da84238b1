// Browser values as blocks: the results string behind a placeholder header, converted by the
// configuration routing.
#include "support/uefi/HiiBrowserData.h"

#include "Protocol/HiiConfigRouting.h"
#include "support/base/print/Print.h"
#include "support/base/string/String.h"
#include "support/uefi/HiiBrowserResults.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/ProtocolLookup.h"

namespace {

// ConfigToBlock and BlockToConfig take a string that starts with a header; the browser's values
// come and go without one.
constexpr CHAR16 kPlaceholderHeader[] = u"GUID=00000000000000000000000000000000&NAME=0000&PATH=00";

EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing() {
  return (EFI_HII_CONFIG_ROUTING_PROTOCOL *)LocateProtocolInterface(
      &gEfiHiiConfigRoutingProtocolGuid);
}

}  // namespace

EFI_STATUS HiiGetBrowserData(const EFI_GUID *VariableGuid, const CHAR16 *VariableName,
                             UINTN BlockSize, UINT8 *Block) {
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Router = Routing();
  if (Router == nullptr) {
    return EFI_NOT_FOUND;
  }
  // The null third argument asks for the current values; the string that comes back is a pool
  // copy, freed below.
  EFI_STRING Results = HiiGetOrSetBrowserResults(VariableGuid, VariableName, nullptr);
  if (Results == nullptr) {
    return EFI_NOT_FOUND;
  }
  // The two single characters are the ampersand between header and results and the closing NUL.
  UINTN Size = (StrLen(kPlaceholderHeader) + 1 + StrLen(Results) + 1) * sizeof(CHAR16);
  auto *Config = (EFI_STRING)AllocateZeroedPool(Size);
  EFI_STATUS Status = EFI_NOT_FOUND;
  if (Config != nullptr) {
    UnicodeBufferPrint(Config, Size, u"%s&%s", kPlaceholderHeader, Results);
    EFI_STRING Progress = nullptr;
    // BlockSize is this function's own copy, so the size the routing writes back does not reach
    // the caller. Its errors, such as a block that is too small, all end as EFI_NOT_FOUND.
    if (!EFI_ERROR(Router->ConfigToBlock(Router, Config, Block, &BlockSize, &Progress))) {
      Status = EFI_SUCCESS;
    }
    FreePool(Config);
  }
  FreePool(Results);
  return Status;
}

EFI_STATUS HiiSetBrowserData(const EFI_GUID *VariableGuid, const CHAR16 *VariableName,
                             UINTN BlockSize, const UINT8 *Block) {
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Router = Routing();
  if (Router == nullptr) {
    return EFI_NOT_FOUND;
  }
  // The text after the header takes 16 characters for the names and the offset, 16 for the width
  // digits and one for the NUL: 33 of the 40 reserved.
  UINTN Size = (StrLen(kPlaceholderHeader) + 40) * sizeof(CHAR16);
  auto *Request = (EFI_STRING)AllocateZeroedPool(Size);
  if (Request == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // One element at offset 0 spans the whole block. The width is in hexadecimal, so a BlockSize of
  // 16 is printed as 0000000000000010.
  UnicodeBufferPrint(Request, Size, u"%s&OFFSET=0&WIDTH=%016LX", kPlaceholderHeader,
                     (UINT64)BlockSize);
  EFI_STRING Results = nullptr;
  EFI_STRING Progress = nullptr;
  EFI_STATUS Status = Router->BlockToConfig(Router, Request, Block, BlockSize, &Results, &Progress);
  FreePool(Request);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // On success this returns the very pointer passed in, not a copy. Taken therefore serves only as
  // a yes or no, and Results is freed exactly once.
  EFI_STRING Taken = HiiGetOrSetBrowserResults(VariableGuid, VariableName, Results);
  FreePool(Results);
  return Taken == nullptr ? EFI_NOT_FOUND : EFI_SUCCESS;
}
