// Diagnostic log on the debug console port, assertions and the signed-record conversion.
#pragma once

#include "Base.h"
#include "support/base/debug/AssertText.h"

inline constexpr UINT16 DEBUG_PORT = 0x402;
inline constexpr UINT8 DEBUG_PORT_PRESENT_VALUE = 0xE9;
inline constexpr UINTN DEBUG_MESSAGE_BUFFER_SIZE = 256;

inline constexpr UINT32 DEBUG_LEVEL_ENABLED_MASK = 0x8000004F;
inline constexpr UINT32 DEBUG_LEVEL_ERROR = 0x80000000;
inline constexpr UINT32 DEBUG_LEVEL_INFO = 0x00000040;
inline constexpr UINT32 DEBUG_LEVEL_LOAD = 0x00000004;
inline constexpr UINT32 DEBUG_LEVEL_WARNING = 0x00000002;
inline constexpr UINT32 DEBUG_LEVEL_DEPEX = 0x00000080;
inline constexpr UINT32 DEBUG_LEVEL_MTRR = 0x00200000;
inline constexpr UINT32 DEBUG_LEVEL_VERBOSE = 0x00400000;

BOOLEAN DebugIoPortPresent();
VOID EFIAPI DebugLog(UINT32 ErrorLevel, const CHAR8 *Format, ...);
VOID ReportAssertFailure(const CHAR8 *FileName, UINTN LineNumber, const CHAR8 *Description);
BOOLEAN IsDebugLogOn();
BOOLEAN IsDebugCodeOn();
VOID SpinForever();

// What follows a failed assertion; each image links one of the two endings (the shell's
// breakpoint that returns, or the endless loop of every other image).
VOID InternalAssertEnding();

#define ASSERT(Expression)                                        \
  do {                                                            \
    if (!(Expression)) {                                          \
      ASSERT_TEXT(AssertText_, ASSERT_STRINGIFY(Expression));     \
      ReportAssertFailure(__FILE__, __LINE__, AssertText_.Chars); \
    }                                                             \
  } while (FALSE)

#define ASSERT_EFI_ERROR(StatusParameter)                                                     \
  do {                                                                                        \
    if (RETURN_ERROR(StatusParameter)) {                                                      \
      if (IsDebugLogOn()) {                                                                   \
        DebugLog(DEBUG_LEVEL_ERROR, "\nASSERT_EFI_ERROR (Status = %r)\n", (StatusParameter)); \
      }                                                                                       \
      ReportAssertFailure(__FILE__, __LINE__, "!EFI_ERROR (" #StatusParameter ")");           \
    }                                                                                         \
  } while (FALSE)

#define ASSERT_RETURN_ERROR(StatusParameter)                                                     \
  do {                                                                                           \
    if (RETURN_ERROR(StatusParameter)) {                                                         \
      if (IsDebugLogOn()) {                                                                      \
        DebugLog(DEBUG_LEVEL_ERROR, "\nASSERT_RETURN_ERROR (Status = %r)\n", (StatusParameter)); \
      }                                                                                          \
      ReportAssertFailure(__FILE__, __LINE__, "!RETURN_ERROR (" #StatusParameter ")");           \
    }                                                                                            \
  } while (FALSE)

// DEBUG ((Level, Format, ...)): one log message, skipped early when its level is not enabled.
#define DEBUG(Arguments) DebugLog Arguments

// Converts the address of Field inside a signed Record back to the record; on a signature
// mismatch reports "CR has Bad Signature" and gives the field address back unconverted.
template <class Record>
Record *SignedRecordFromField(const void *FieldAddress, UINTN FieldOffset,
                              decltype(Record::Signature) Signature, const CHAR8 *FileName,
                              UINTN LineNumber) {
  auto *RecordAddress = (UINT8 *)FieldAddress - FieldOffset;
  decltype(Record::Signature) Found;
  __builtin_memcpy(&Found, RecordAddress + offsetof(Record, Signature), sizeof(Found));
  if (Found != Signature) {
    ReportAssertFailure(FileName, LineNumber, "CR has Bad Signature");
    return (Record *)FieldAddress;
  }
  return (Record *)RecordAddress;
}

#define CR(Address, TYPE, Field, TestSignature) \
  SignedRecordFromField<TYPE>((Address), offsetof(TYPE, Field), (TestSignature), __FILE__, __LINE__)
