// Results strings through the form browser 2 protocol, located once and kept.
#include "support/uefi/HiiBrowserResults.h"

#include "Protocol/FormBrowser2.h"
#include "Protocol/HiiConfigRouting.h"
#include "support/base/memory/Memory.h"
#include "support/base/print/Print.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/ProtocolLookup.h"

namespace {

constinit EFI_FORM_BROWSER2_PROTOCOL *mFormBrowser2 = nullptr;

EFI_FORM_BROWSER2_PROTOCOL *LocateFormBrowser2() {
  if (mFormBrowser2 == nullptr) {
    mFormBrowser2 =
        (EFI_FORM_BROWSER2_PROTOCOL *)LocateProtocolInterface(&gEfiFormBrowser2ProtocolGuid);
  }
  return mFormBrowser2;
}

// A header that names no store: the routing protocol reads a block from any configuration that
// carries one, and the browser takes the elements behind it.
constexpr CHAR16 kAnyStoreHeader[] = u"GUID=00000000000000000000000000000000&NAME=0000&PATH=00";

EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing() {
  return (EFI_HII_CONFIG_ROUTING_PROTOCOL *)LocateProtocolInterface(
      &gEfiHiiConfigRoutingProtocolGuid);
}

}  // namespace

BOOLEAN HiiGetBrowserData(const EFI_GUID *VariableGuid, const CHAR16 *VariableName, UINTN BlockSize,
                          UINT8 *Block) {
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Router = Routing();
  EFI_STRING Results = HiiGetOrSetBrowserResults(VariableGuid, VariableName, nullptr);
  if (Router == nullptr || Results == nullptr) {
    if (Results != nullptr) {
      FreePool(Results);
    }
    return FALSE;
  }
  UINTN Size = (StrLen(kAnyStoreHeader) + 1 + StrLen(Results) + 1) * sizeof(CHAR16);
  auto *Config = (EFI_STRING)AllocateZeroedPool(Size);
  BOOLEAN Converted = FALSE;
  if (Config != nullptr) {
    UnicodeBufferPrint(Config, Size, Results[0] == u'&' ? u"%s%s" : u"%s&%s", kAnyStoreHeader,
                       Results);
    auto *Copy = (UINT8 *)AllocatePoolCopy(BlockSize, Block);
    UINTN CopySize = BlockSize;
    EFI_STRING Progress = nullptr;
    if (Copy != nullptr) {
      Converted = !EFI_ERROR(Router->ConfigToBlock(Router, Config, Copy, &CopySize, &Progress));
      if (Converted) {
        CopyMem(Block, Copy, BlockSize);
      }
      FreePool(Copy);
    }
    FreePool(Config);
  }
  FreePool(Results);
  return Converted;
}

BOOLEAN HiiSetBrowserData(const EFI_GUID *VariableGuid, const CHAR16 *VariableName, UINTN BlockSize,
                          const UINT8 *Block) {
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Router = Routing();
  if (Router == nullptr) {
    return FALSE;
  }
  CHAR16 Request[128];
  UnicodeBufferPrint(Request, sizeof(Request), u"%s&OFFSET=0&WIDTH=%016LX", kAnyStoreHeader,
                     (UINT64)BlockSize);
  EFI_STRING Config = nullptr;
  EFI_STRING Progress = nullptr;
  if (EFI_ERROR(Router->BlockToConfig(Router, Request, Block, BlockSize, &Config, &Progress))) {
    return FALSE;
  }
  // The browser takes the elements, not the header.
  EFI_STRING Elements = StrStr(Config, u"&OFFSET=");
  BOOLEAN Taken = Elements != nullptr &&
                  HiiGetOrSetBrowserResults(VariableGuid, VariableName, Elements + 1) != nullptr;
  FreePool(Config);
  return Taken;
}

EFI_STRING HiiGetOrSetBrowserResults(const CHAR16 *ResultsString) {
  return HiiGetOrSetBrowserResults(nullptr, nullptr, ResultsString);
}

EFI_STRING HiiGetOrSetBrowserResults(const EFI_GUID *VariableGuid, const CHAR16 *VariableName,
                                     const CHAR16 *ResultsString) {
  EFI_FORM_BROWSER2_PROTOCOL *FormBrowser2 = LocateFormBrowser2();
  if (FormBrowser2 == nullptr) {
    return nullptr;
  }
  if (ResultsString != nullptr) {
    UINTN ResultsDataSize = StrSize(ResultsString);
    EFI_STATUS Status =
        FormBrowser2->BrowserCallback(FormBrowser2, &ResultsDataSize, (EFI_STRING)ResultsString,
                                      FALSE, VariableGuid, VariableName);
    return EFI_ERROR(Status) ? nullptr : (EFI_STRING)ResultsString;
  }

  CHAR16 TempResultsData = u'\0';
  UINTN ResultsDataSize = 0;
  EFI_STATUS Status = FormBrowser2->BrowserCallback(
      FormBrowser2, &ResultsDataSize, &TempResultsData, TRUE, VariableGuid, VariableName);
  if (Status == EFI_SUCCESS) {
    return (EFI_STRING)AllocateZeroedPool(sizeof(CHAR16));
  }
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  // One character more than asked for: the copy ends in a NUL whatever the browser wrote.
  auto *ResultsData = (EFI_STRING)AllocateZeroedPool(ResultsDataSize + sizeof(CHAR16));
  if (ResultsData == nullptr) {
    return nullptr;
  }
  Status = FormBrowser2->BrowserCallback(FormBrowser2, &ResultsDataSize, ResultsData, TRUE,
                                         VariableGuid, VariableName);
  if (EFI_ERROR(Status)) {
    FreePool(ResultsData);
    return nullptr;
  }
  return ResultsData;
}
