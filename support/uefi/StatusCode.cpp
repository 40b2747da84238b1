// Status code reporting: the kind filter, the protocol kept once found, and the extended data
// on the stack or in pool memory.
#include "support/uefi/StatusCode.h"

#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Filters status codes by kind and passes the rest to the status code protocol, whose pointer is
// shared by all reports of the image. The plain and the extended report both end in
// DeliverStatusCode; the extended one first builds a header with the data directly behind it. That
// block lies on the stack when small and in pool memory otherwise, and lives only until the
// delivery returns.
constinit EFI_STATUS_CODE_PROTOCOL *mStatusCodeProtocol = nullptr;

constexpr UINTN STATUS_CODE_DATA_HEADER_SIZE = sizeof(EFI_STATUS_CODE_DATA);
// The header's 20 bytes and 492 bytes of data make 512, a multiple of 8, so the UINT64 array below
// covers the size exactly.
constexpr UINTN STATUS_CODE_LOCAL_BUFFER_SIZE =
    STATUS_CODE_DATA_HEADER_SIZE + STATUS_CODE_LOCAL_DATA_SIZE;
static_assert(STATUS_CODE_LOCAL_BUFFER_SIZE == 512);

// Only the bits under the type mask choose the kind; other bits of Type do not affect the filter
// and are still passed on.
BOOLEAN IsReportedKind(EFI_STATUS_CODE_TYPE Type) {
  switch (Type & EFI_STATUS_CODE_TYPE_MASK) {
    case EFI_PROGRESS_CODE:
      return TRUE;
    case EFI_ERROR_CODE:
      return IsErrorCodeReportingEnabled();
    case EFI_DEBUG_CODE:
      return IsDebugCodeReportingEnabled();
    default:
      return FALSE;
  }
}

// The level is learned by raising it, since RaiseTPL returns the previous one. TPL_HIGH_LEVEL is
// used because a raise must never go below the current level, which is unknown here.
EFI_TPL CurrentTpl() {
  EFI_TPL Tpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->RestoreTPL(Tpl);
  return Tpl;
}

}  // namespace

BOOLEAN IsErrorCodeReportingEnabled() { return TRUE; }

BOOLEAN IsDebugCodeReportingEnabled() { return TRUE; }

EFI_STATUS DeliverStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                             UINT32 Instance, const EFI_GUID *CallerId,
                             const EFI_STATUS_CODE_DATA *Data OPTIONAL) {
  if (!IsReportedKind(Type)) {
    return EFI_UNSUPPORTED;
  }
  // Looked up until found: the protocol may arrive after the image's first report.
  if (mStatusCodeProtocol == nullptr && gBS != nullptr) {
    VOID *Interface = nullptr;
    // A failed lookup leaves the pointer null, so the next report tries again.
    if (!EFI_ERROR(gBS->LocateProtocol(&gEfiStatusCodeRuntimeProtocolGuid, nullptr, &Interface))) {
      mStatusCodeProtocol = (EFI_STATUS_CODE_PROTOCOL *)Interface;
    }
  }
  if (mStatusCodeProtocol == nullptr) {
    return EFI_UNSUPPORTED;
  }
  return mStatusCodeProtocol->ReportStatusCode(Type, Value, Instance, CallerId, Data);
}

EFI_STATUS ReportPlainStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value) {
  return DeliverStatusCode(Type, Value, 0, &gEfiCallerIdGuid, nullptr);
}

EFI_STATUS ReportExtendedStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                    UINT32 Instance, const EFI_GUID *CallerId OPTIONAL,
                                    const EFI_GUID *ExtendedDataGuid OPTIONAL,
                                    const VOID *ExtendedData OPTIONAL, UINTN ExtendedDataSize) {
  // clang-format off
  ASSERT(!((ExtendedData == ((void *) 0)) && (ExtendedDataSize != 0)));
  ASSERT(!((ExtendedData != ((void *) 0)) && (ExtendedDataSize == 0)));
  // clang-format on
  // The header's Size is 16 bits: larger data could not be described truthfully.
  if ((ExtendedData == nullptr && ExtendedDataSize != 0) || ExtendedDataSize > 0xFFFF) {
    return EFI_INVALID_PARAMETER;
  }

  // UINT64 elements give the header 8-byte alignment, which a plain byte array would not
  // guarantee.
  UINT64 LocalBuffer[STATUS_CODE_LOCAL_BUFFER_SIZE / sizeof(UINT64)];
  auto *Header = (EFI_STATUS_CODE_DATA *)LocalBuffer;
  // 492 bytes of data still fit the stack buffer; 493 take a pool block of 513 bytes.
  BOOLEAN FromPool = ExtendedDataSize > STATUS_CODE_LOCAL_DATA_SIZE;
  if (FromPool) {
    if (gBS == nullptr || gBS->AllocatePool == nullptr || gBS->FreePool == nullptr) {
      return EFI_UNSUPPORTED;
    }
    // Pool memory cannot be had above TPL_NOTIFY.
    if (CurrentTpl() > TPL_NOTIFY) {
      return EFI_OUT_OF_RESOURCES;
    }
    Header = (EFI_STATUS_CODE_DATA *)AllocatePool(STATUS_CODE_DATA_HEADER_SIZE + ExtendedDataSize);
    if (Header == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
  }

  Header->HeaderSize = (UINT16)STATUS_CODE_DATA_HEADER_SIZE;
  Header->Size = (UINT16)ExtendedDataSize;
  Header->Type = ExtendedDataGuid != nullptr ? *ExtendedDataGuid : gEfiStatusCodeSpecificDataGuid;
  if (ExtendedDataSize != 0) {
    CopyMem(Header + 1, ExtendedData, ExtendedDataSize);
  }

  // A filtered or undeliverable code also returns here with its status, so the pool block is freed
  // on every outcome.
  EFI_STATUS Status = DeliverStatusCode(Type, Value, Instance, CallerId, Header);
  if (FromPool) {
    FreePool(Header);
  }
  return Status;
}
