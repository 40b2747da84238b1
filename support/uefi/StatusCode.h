// Status code reporting of DXE images to the platform's status code runtime protocol.
#pragma once

#include "Protocol/StatusCode.h"

// The reporting image's own file GUID: every image that reports status codes defines it.
extern const EFI_GUID gEfiCallerIdGuid;

// Extended data up to this size travels in a buffer on the stack.
inline constexpr UINTN STATUS_CODE_LOCAL_DATA_SIZE = 492;

BOOLEAN IsErrorCodeReportingEnabled();
BOOLEAN IsDebugCodeReportingEnabled();

// EFI_UNSUPPORTED for a kind that is not reported, or while no status code protocol is found.
[[nodiscard]] EFI_STATUS DeliverStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                           UINT32 Instance, const EFI_GUID *CallerId,
                                           const EFI_STATUS_CODE_DATA *Data OPTIONAL);
// A code without extended data, instance 0, from this image.
[[nodiscard]] EFI_STATUS ReportPlainStatusCode(EFI_STATUS_CODE_TYPE Type,
                                               EFI_STATUS_CODE_VALUE Value);
// ExtendedDataSize bytes of ExtendedData behind a 20-byte header whose type is
// ExtendedDataGuid, or the specific-data GUID when it is NULL.
[[nodiscard]] EFI_STATUS ReportExtendedStatusCode(EFI_STATUS_CODE_TYPE Type,
                                                  EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                                  const EFI_GUID *CallerId OPTIONAL,
                                                  const EFI_GUID *ExtendedDataGuid OPTIONAL,
                                                  const VOID *ExtendedData OPTIONAL,
                                                  UINTN ExtendedDataSize);
