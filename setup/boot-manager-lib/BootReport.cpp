// What the boot flow reports: failed variable writes and boot failures as status codes, and
// device paths in the log.
#include "Protocol/StatusCode.h"
#include "setup/boot-manager-lib/BootOption.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/String.h"
#include "support/uefi/DevicePathText.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/StatusCode.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// A zero word, then the failure status, unaligned.
constexpr UINTN kBootFailureDataSize = sizeof(UINT32) + sizeof(EFI_STATUS);

}  // namespace

// The SetVariable status is returned unchanged in every case; reporting is an extra that is
// dropped without a trace when it is disabled or pool runs out.
[[nodiscard]] EFI_STATUS BmSetVariableReportingFailure(const CHAR16 *Name, const EFI_GUID *Guid,
                                                       UINT32 Attributes, UINTN DataSize,
                                                       const VOID *Data) {
  EFI_STATUS Status = gRT->SetVariable(Name, Guid, Attributes, DataSize, (VOID *)Data);
  if (!EFI_ERROR(Status) || !IsErrorCodeReportingEnabled()) {
    return Status;
  }
  UINTN NameSize = StrSize(Name);
  // The record is the fixed header, the name with its terminator, then the data. For the name
  // "Timeout" (16 bytes) and 2 data bytes it is the header plus 18, with the data starting 16
  // bytes after the header.
  UINTN RecordSize = sizeof(BM_SET_VARIABLE_FAILURE) + NameSize + DataSize;
  auto *Record = (BM_SET_VARIABLE_FAILURE *)AllocateZeroedPool(RecordSize);
  if (Record == nullptr) {
    return Status;
  }
  Record->Guid = *Guid;
  Record->NameSize = NameSize;
  Record->DataSize = DataSize;
  Record->SetStatus = Status;
  Record->Attributes = Attributes;
  CopyMem(Record + 1, Name, NameSize);
  // A write with no data, such as a deletion, may come with a null Data, so nothing is copied
  // then.
  if (DataSize != 0) {
    CopyMem((UINT8 *)(Record + 1) + NameSize, Data, DataSize);
  }
  (VOID) ReportExtendedStatusCode(EFI_ERROR_CODE, BM_STATUS_SET_VARIABLE_FAILED, 0, nullptr,
                                  &gBmStatusCodeDataTypeVariableGuid, Record, RecordSize);
  FreePool(Record);
  return Status;
}

VOID BmReportBootFailure(UINT32 ErrorCode, EFI_STATUS FailureStatus) {
  if (!IsErrorCodeReportingEnabled()) {
    return;
  }
  UINT8 Data[kBootFailureDataSize] = {};
  // The status lands at offset 4, which is not aligned for an 8-byte value, so it is copied
  // bytewise rather than stored through a pointer.
  CopyMem(Data + sizeof(UINT32), &FailureStatus, sizeof(FailureStatus));
  (VOID) ReportExtendedStatusCode(EFI_ERROR_CODE | EFI_ERROR_MINOR,
                                  BM_STATUS_BOOT_ERROR_BASE | ErrorCode, 0, nullptr, nullptr, Data,
                                  sizeof(Data));
}

VOID BmLogDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  CHAR16 *Text =
      DevicePath != nullptr ? ConvertDevicePathToText(DevicePath, FALSE, FALSE) : nullptr;
  // The placeholder covers both a null path and a conversion that returned no text.
  DEBUG((DEBUG_LEVEL_INFO, "%s", Text != nullptr ? Text : u"<null string>"));
  if (Text != nullptr) {
    FreePool(Text);
  }
}
