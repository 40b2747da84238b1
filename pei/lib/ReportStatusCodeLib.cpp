// Status-code reporting of a PEI module.
#include "pei/lib/ReportStatusCodeLib.h"

#include "pei/lib/PeiServicesTablePointer.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Guid.h"
#include "support/base/memory/Memory.h"

namespace {

// The extended data this library sends: the header and one 8-byte value.
inline constexpr UINTN MAX_EXTENDED_DATA_SIZE = 8;

// One contiguous record, so that a pointer to Header is enough to pass both parts on.
struct STATUS_CODE_WITH_DATA {
  EFI_STATUS_CODE_DATA Header;
  UINT8 Data[MAX_EXTENDED_DATA_SIZE];
};
// The header is 2 + 2 + 16 = 20 bytes. A receiver finds the value HeaderSize bytes from the start,
// so padding between the two members would make it read the wrong bytes.
static_assert(offsetof(STATUS_CODE_WITH_DATA, Data) == 20);

}  // namespace

// A gate for the worker below: returning FALSE here would make it answer error codes with
// EFI_UNSUPPORTED.
BOOLEAN PeiErrorCodeReportEnabled() { return TRUE; }

BOOLEAN PeiDebugCodeReportEnabled() { return TRUE; }

[[nodiscard]] EFI_STATUS ReportPeiStatusCodeWorker(EFI_STATUS_CODE_TYPE Type,
                                                   EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                                   CONST EFI_GUID *CallerId,
                                                   CONST EFI_STATUS_CODE_DATA *Data) {
  // Type also carries severity bits. They are masked off for this comparison only, and the service
  // receives the full Type.
  EFI_STATUS_CODE_TYPE Kind = Type & EFI_STATUS_CODE_TYPE_MASK;
  bool Enabled = Kind == EFI_PROGRESS_CODE ||
                 (Kind == EFI_ERROR_CODE && PeiErrorCodeReportEnabled()) ||
                 (Kind == EFI_DEBUG_CODE && PeiDebugCodeReportEnabled());
  if (!Enabled) {
    return EFI_UNSUPPORTED;
  }
  CONST EFI_PEI_SERVICES **PeiServices = GetPeiServicesTablePointer();
  EFI_STATUS Status =
      (*PeiServices)->ReportStatusCode(PeiServices, Type, Value, Instance, CallerId, Data);
  // No status-code PPI yet: nobody listens, which is not the reporter's failure.
  return Status == EFI_NOT_AVAILABLE_YET ? EFI_SUCCESS : Status;
}

[[nodiscard]] EFI_STATUS ReportPeiStatusCode(EFI_STATUS_CODE_TYPE Type,
                                             EFI_STATUS_CODE_VALUE Value) {
  return ReportPeiStatusCodeWorker(Type, Value, 0, &gEfiCallerIdGuid, nullptr);
}

[[nodiscard]] EFI_STATUS ReportPeiStatusCodeWithData(EFI_STATUS_CODE_TYPE Type,
                                                     EFI_STATUS_CODE_VALUE Value, CONST VOID *Data,
                                                     UINTN DataSize) {
  ASSERT(DataSize <= MAX_EXTENDED_DATA_SIZE);
  // Data has room for 8 bytes, so a larger size must be refused before the copy, also in builds
  // where ASSERT does nothing.
  if (DataSize > MAX_EXTENDED_DATA_SIZE) {
    return EFI_INVALID_PARAMETER;
  }
  // The record lives on this stack frame, so a receiver that needs it after the call has to copy
  // it.
  STATUS_CODE_WITH_DATA Record;
  Record.Header.HeaderSize = sizeof(EFI_STATUS_CODE_DATA);
  // Size counts the value alone. For a 4-byte value HeaderSize is 20 and Size is 4, and the last
  // four bytes of Data stay unset.
  Record.Header.Size = (UINT16)DataSize;
  CopyGuid(&Record.Header.Type, &gEfiStatusCodeSpecificDataGuid);
  CopyMem(Record.Data, Data, DataSize);
  return ReportPeiStatusCodeWorker(Type, Value, 0, &gEfiCallerIdGuid, &Record.Header);
}

[[nodiscard]] EFI_STATUS ReportPeiProgressCodeWithData(EFI_STATUS_CODE_VALUE Value,
                                                       CONST VOID *Data, UINTN DataSize) {
  return ReportPeiStatusCodeWithData(EFI_PROGRESS_CODE, Value, Data, DataSize);
}
