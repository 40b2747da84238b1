// Hexadecimal text to bytes and GUID text to an EFI_GUID.
#include "support/base/string/HexBytesText.h"

#include "support/base/debug/Debug.h"
#include "support/base/memory/Guid.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/Character.h"
#include "support/base/string/SafeString.h"
#include "support/base/string/SafeStringCheck.h"

namespace {

// The five groups of a GUID's text, in digits, each followed by a hyphen but the last.
constexpr UINTN GuidGroupDigits[] = {8, 4, 4, 4, 12};

}  // namespace

[[nodiscard]] RETURN_STATUS StrHexToBytes(const CHAR16 *String, UINTN Length, UINT8 *Buffer,
                                          UINTN MaxBufferSize) {
  // clang-format off
  ASSERT(((UINTN) String & 0x00000001) == 0);
  // clang-format on
  SAFE_STRING_CONSTRAINT_CHECK(String != nullptr, "(String != NULL)", RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(Buffer != nullptr, "(Buffer != NULL)", RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(Length <= RSIZE_MAX, "(Length <= RSIZE_MAX)",
                               RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK((Length & BIT0) == 0, "((Length & BIT0) == 0)",
                               RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(MaxBufferSize >= Length / 2, "(MaxBufferSize >= Length / 2)",
                               RETURN_BUFFER_TOO_SMALL);
  // All digits are checked before the first byte is written; the scan stops at a NUL, so a
  // short string is never read past its end.
  for (UINTN Index = 0; Index < Length; Index++) {
    if (!IsWideHexDigit(String[Index])) {
      return RETURN_UNSUPPORTED;
    }
  }
  for (UINTN Index = 0; Index < Length; Index += 2) {
    Buffer[Index / 2] =
        (UINT8)((WideHexCharToValue(String[Index]) << 4) | WideHexCharToValue(String[Index + 1]));
  }
  return RETURN_SUCCESS;
}

[[nodiscard]] RETURN_STATUS StrToGuid(const CHAR16 *String, GUID *Guid) {
  // clang-format off
  ASSERT(((UINTN) String & 0x00000001) == 0);
  // clang-format on
  SAFE_STRING_CONSTRAINT_CHECK(String != nullptr, "(String != NULL)", RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(Guid != nullptr, "(Guid != NULL)", RETURN_INVALID_PARAMETER);
  // The text's sixteen bytes in text order.
  UINT8 Bytes[sizeof(GUID)];
  UINTN ByteIndex = 0;
  for (UINTN Group = 0; Group < ARRAY_SIZE(GuidGroupDigits); Group++) {
    UINTN Digits = GuidGroupDigits[Group];
    if (RETURN_ERROR(StrHexToBytes(String, Digits, &Bytes[ByteIndex], Digits / 2))) {
      return RETURN_UNSUPPORTED;
    }
    String += Digits;
    ByteIndex += Digits / 2;
    if (Group + 1 < ARRAY_SIZE(GuidGroupDigits)) {
      if (*String != '-') {
        return RETURN_UNSUPPORTED;
      }
      String++;
    }
  }
  // Data1 to Data3 are written big-endian in the text and kept little-endian in the record.
  GUID Result;
  Result.Data1 = ((UINT32)Bytes[0] << 24) | ((UINT32)Bytes[1] << 16) | ((UINT32)Bytes[2] << 8) |
                 (UINT32)Bytes[3];
  Result.Data2 = (UINT16)((Bytes[4] << 8) | Bytes[5]);
  Result.Data3 = (UINT16)((Bytes[6] << 8) | Bytes[7]);
  CopyMem(Result.Data4, &Bytes[8], sizeof(Result.Data4));
  CopyGuid(Guid, &Result);
  return RETURN_SUCCESS;
}
