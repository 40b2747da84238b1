// Status codes: their type and value words, the extended-data header and the status code
// runtime protocol that DXE images report to (PI 1.8, volume 2, 14.2 and volume 3, 6).
#pragma once

#include "Uefi/BaseType.h"

inline constexpr EFI_GUID gEfiStatusCodeRuntimeProtocolGuid = {
    0xD2B2B828, 0x0826, 0x48A7, {0xB3, 0xDF, 0x98, 0x3C, 0x00, 0x60, 0x24, 0xF0}};
// The type of extended data whose reporter names none.
inline constexpr EFI_GUID gEfiStatusCodeSpecificDataGuid = {
    0x335984BD, 0xE805, 0x409A, {0xB8, 0xF8, 0xD2, 0x7E, 0xCE, 0x5F, 0xF7, 0xA6}};

// The low byte of a type is the kind; the other bits are severity and are passed through.
using EFI_STATUS_CODE_TYPE = UINT32;
// Class, subclass and operation.
using EFI_STATUS_CODE_VALUE = UINT32;

inline constexpr EFI_STATUS_CODE_TYPE EFI_STATUS_CODE_TYPE_MASK = 0x000000FF;
inline constexpr EFI_STATUS_CODE_TYPE EFI_PROGRESS_CODE = 0x00000001;
inline constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_CODE = 0x00000002;
inline constexpr EFI_STATUS_CODE_TYPE EFI_DEBUG_CODE = 0x00000003;

inline constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_MINOR = 0x40000000;
inline constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_MAJOR = 0x80000000;
inline constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_UNRECOVERED = 0x90000000;
inline constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_UNCONTAINED = 0xA0000000;

// The header of extended data; Size bytes of data follow it.
struct EFI_STATUS_CODE_DATA {
  UINT16 HeaderSize;
  UINT16 Size;
  EFI_GUID Type;
};
static_assert(sizeof(EFI_STATUS_CODE_DATA) == 20);
static_assert(offsetof(EFI_STATUS_CODE_DATA, Size) == 2);
static_assert(offsetof(EFI_STATUS_CODE_DATA, Type) == 4);

using EFI_REPORT_STATUS_CODE = EFI_STATUS(EFIAPI *)(EFI_STATUS_CODE_TYPE Type,
                                                    EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                                    CONST EFI_GUID *CallerId,
                                                    CONST EFI_STATUS_CODE_DATA *Data);

struct EFI_STATUS_CODE_PROTOCOL {
  [[nodiscard]] EFI_REPORT_STATUS_CODE ReportStatusCode;
};
static_assert(sizeof(EFI_STATUS_CODE_PROTOCOL) == 8);
