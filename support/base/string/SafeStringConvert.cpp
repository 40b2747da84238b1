// Bounded conversions between ASCII and UCS-2 strings.
#include "support/base/debug/Debug.h"
#include "support/base/string/SafeString.h"
#include "support/base/string/SafeStringCheck.h"

// Converts NUL-terminated strings between 8-bit and 16-bit characters, one for one, into a buffer
// whose size the caller gives in characters. Both directions check the pointers, measure the
// source within DestMax, refuse overlapping ranges, and only then write the characters and a
// closing NUL. Widening takes any byte value, while narrowing first scans the whole source for
// characters that do not fit. No state is kept between calls.
[[nodiscard]] RETURN_STATUS AsciiStrToUnicodeStrS(const CHAR8 *Source, CHAR16 *Destination,
                                                  UINTN DestMax) {
  // clang-format off
  ASSERT(((UINTN) Destination & 0x00000001) == 0);
  // clang-format on
  SAFE_STRING_CONSTRAINT_CHECK(Destination != nullptr, "(Destination != NULL)",
                               RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(Source != nullptr, "(Source != NULL)", RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(DestMax <= RSIZE_MAX, "(DestMax <= RSIZE_MAX)",
                               RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(DestMax != 0, "(DestMax != 0)", RETURN_INVALID_PARAMETER);
  // The count stops at DestMax, so an over-long source is not read to its end. With DestMax 4,
  // "abc" measures 3 and fits with its NUL; "abcd" measures 4 and is refused.
  UINTN SourceLen = AsciiStrnLenS(Source, DestMax);
  SAFE_STRING_CONSTRAINT_CHECK(DestMax > SourceLen, "(DestMax > SourceLen)",
                               RETURN_BUFFER_TOO_SMALL);
  // The overlap test works in bytes: the destination counts two per character, the source one.
  SAFE_STRING_CONSTRAINT_CHECK(
      !InternalSafeStringIsOverlap(Destination, DestMax * sizeof(CHAR16), Source, SourceLen + 1),
      "!InternalSafeStringIsOverlap (Destination, DestMax * sizeof(CHAR16), (VOID *)Source, SourceLen + 1)",
      RETURN_ACCESS_DENIED);
  // Bytes are unsigned: 0xE9 becomes U+00E9, not a sign-extended 0xFFE9.
  for (UINTN Index = 0; Index < SourceLen; Index++) {
    Destination[Index] = (CHAR16)(UINT8)Source[Index];
  }
  Destination[SourceLen] = 0;
  return RETURN_SUCCESS;
}

[[nodiscard]] RETURN_STATUS UnicodeStrToAsciiStrS(const CHAR16 *Source, CHAR8 *Destination,
                                                  UINTN DestMax) {
  // clang-format off
  ASSERT(((UINTN) Source & 0x00000001) == 0);
  // clang-format on
  SAFE_STRING_CONSTRAINT_CHECK(Destination != nullptr, "(Destination != NULL)",
                               RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(Source != nullptr, "(Source != NULL)", RETURN_INVALID_PARAMETER);
  // A DestMax of 0 measures 0 here, so it fails the next check with RETURN_BUFFER_TOO_SMALL.
  UINTN SourceLen = StrnLenS(Source, DestMax);
  SAFE_STRING_CONSTRAINT_CHECK(DestMax > SourceLen, "(DestMax > SourceLen)",
                               RETURN_BUFFER_TOO_SMALL);
  SAFE_STRING_CONSTRAINT_CHECK(
      !InternalSafeStringIsOverlap(Destination, DestMax, Source, (SourceLen + 1) * sizeof(CHAR16)),
      "!InternalSafeStringIsOverlap (Destination, DestMax, (VOID *)Source, (SourceLen + 1) * sizeof(CHAR16))",
      RETURN_ACCESS_DENIED);
  // Where the assertion returns (the shell), a character that has no byte fails the call
  // before anything is written, instead of being cut to its low byte.
  const CHAR16 *Start = Source;
  for (UINTN Index = 0; Index < SourceLen; Index++, Source++) {
    ASSERT(*Source < 0x100);
    if (*Source >= 0x100) {
      return RETURN_UNSUPPORTED;
    }
  }
  // A separate pass, so that an unsupported character late in the string cannot leave a
  // half-written destination. Source has moved to the end by now, hence Start.
  for (UINTN Index = 0; Index < SourceLen; Index++) {
    Destination[Index] = (CHAR8)(UINT8)Start[Index];
  }
  Destination[SourceLen] = 0;
  return RETURN_SUCCESS;
}
