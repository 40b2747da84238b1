// Results strings through the form browser 2 protocol, located once and kept.
#include "support/uefi/HiiBrowserResults.h"

#include "Protocol/FormBrowser2.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/ProtocolLookup.h"

namespace {

// Reads or replaces the form browser's current values as a results string, through a protocol
// pointer kept after its first successful lookup. A null string selects reading, which asks for
// the size first and then fills new pool memory that the caller frees. A string given is passed to
// the browser and returned itself as the sign of success, so it brings no new memory to free.
constinit EFI_FORM_BROWSER2_PROTOCOL *mFormBrowser2 = nullptr;

EFI_FORM_BROWSER2_PROTOCOL *LocateFormBrowser2() {
  if (mFormBrowser2 == nullptr) {
    mFormBrowser2 =
        (EFI_FORM_BROWSER2_PROTOCOL *)LocateProtocolInterface(&gEfiFormBrowser2ProtocolGuid);
  }
  return mFormBrowser2;
}

}  // namespace

// Null GUID and name leave the request without a particular store.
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
    // The size is in bytes and counts the NUL. The cast drops const because the same parameter
    // also receives data when reading.
    UINTN ResultsDataSize = StrSize(ResultsString);
    EFI_STATUS Status =
        FormBrowser2->BrowserCallback(FormBrowser2, &ResultsDataSize, (EFI_STRING)ResultsString,
                                      FALSE, VariableGuid, VariableName);
    return EFI_ERROR(Status) ? nullptr : (EFI_STRING)ResultsString;
  }

  // The size query needs a valid address even though it offers zero bytes.
  CHAR16 TempResultsData = u'\0';
  UINTN ResultsDataSize = 0;
  EFI_STATUS Status = FormBrowser2->BrowserCallback(
      FormBrowser2, &ResultsDataSize, &TempResultsData, TRUE, VariableGuid, VariableName);
  // Success with zero bytes means there are no values. A single zeroed character gives the caller
  // an empty string to free as usual, distinct from the NULL of a failure.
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
  // ResultsDataSize still holds the size the browser asked for, so the extra character is never
  // offered to it.
  Status = FormBrowser2->BrowserCallback(FormBrowser2, &ResultsDataSize, ResultsData, TRUE,
                                         VariableGuid, VariableName);
  if (EFI_ERROR(Status)) {
    FreePool(ResultsData);
    return nullptr;
  }
  return ResultsData;
}
