// StatusReportSink: keeps the status codes of PEI in a ring of records in a HOB, through a
// listener registered with the status-code router.
#pragma once

#include "Guid/StatusCodeHobs.h"
#include "Ppi/ReportStatusCodeHandler.h"
#include "images/FileGuids.h"  // the module's file name, from images/CMakeLists.txt

IMAGE_ENTRY EFI_STATUS EFIAPI StatusReportSinkEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                                    CONST EFI_PEI_SERVICES **PeiServices);

[[nodiscard]] EFI_STATUS EFIAPI RecordStatusCodeInMemory(CONST EFI_PEI_SERVICES **PeiServices,
                                                         EFI_STATUS_CODE_TYPE CodeType,
                                                         EFI_STATUS_CODE_VALUE Value,
                                                         UINT32 Instance, CONST EFI_GUID *CallerId,
                                                         CONST EFI_STATUS_CODE_DATA *Data);
