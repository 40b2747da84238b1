// Bounded copy and append: every argument is checked, in a fixed order, before anything is
// written.
#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/SafeString.h"
#include "support/base/string/SafeStringCheck.h"

namespace {

// Source's first Length characters and a NUL; Length stops short of any NUL in Source, and the
// two ranges were checked not to overlap.
template <class Char>
VOID CopyAndTerminate(Char *Destination, const Char *Source, UINTN Length) {
  // Length counts characters, so three CHAR16 copy 6 bytes. The NUL is stored separately because a
  // copy cut short by a caller's Length has no NUL at that place in Source.
  CopyMem(Destination, Source, Length * sizeof(Char));
  Destination[Length] = 0;
}

}  // namespace

// Copies the whole string or nothing: a source that does not fit with its NUL is refused, not
// truncated.
[[nodiscard]] RETURN_STATUS StrCpyS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source) {
  // clang-format off
  ASSERT(((UINTN) Destination & 0x00000001) == 0);
  // A null pointer is even and passes the alignment assertions, so it reaches the checks below and
  // yields a status.
  ASSERT(((UINTN) Source & 0x00000001) == 0);
  // clang-format on
  SAFE_STRING_CONSTRAINT_CHECK(Destination != nullptr, "(Destination != NULL)",
                               RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(Source != nullptr, "(Source != NULL)", RETURN_INVALID_PARAMETER);
  // Besides catching absurd sizes, this bound keeps the byte counts of the overlap test from
  // wrapping when DestMax is doubled.
  SAFE_STRING_CONSTRAINT_CHECK(DestMax <= RSIZE_MAX, "(DestMax <= RSIZE_MAX)",
                               RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(DestMax != 0, "(DestMax != 0)", RETURN_INVALID_PARAMETER);
  // Reads at most DestMax characters of Source. A result equal to DestMax means no NUL was found
  // in that span, which leaves no room for the terminator.
  UINTN SourceLen = StrnLenS(Source, DestMax);
  SAFE_STRING_CONSTRAINT_CHECK(DestMax > SourceLen, "(DestMax > SourceLen)",
                               RETURN_BUFFER_TOO_SMALL);
  // All of Destination's DestMax characters count, not just those about to be written, so a source
  // lying in the unused tail of the buffer is refused too, as is copying a string onto itself.
  SAFE_STRING_CONSTRAINT_CHECK(
      InternalSafeStringNoStrOverlap(Destination, DestMax, Source, SourceLen + 1),
      "InternalSafeStringNoStrOverlap (Destination, DestMax, (CHAR16 *)Source, SourceLen + 1)",
      RETURN_ACCESS_DENIED);
  CopyAndTerminate(Destination, Source, SourceLen);
  return RETURN_SUCCESS;
}

// Copies at most Length characters and adds a NUL. Cutting the source at Length is a success;
// running out of room in Destination is not.
[[nodiscard]] RETURN_STATUS StrnCpyS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source,
                                     UINTN Length) {
  // clang-format off
  ASSERT(((UINTN) Destination & 0x00000001) == 0);
  ASSERT(((UINTN) Source & 0x00000001) == 0);
  // clang-format on
  SAFE_STRING_CONSTRAINT_CHECK(Destination != nullptr, "(Destination != NULL)",
                               RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(Source != nullptr, "(Source != NULL)", RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(DestMax <= RSIZE_MAX, "(DestMax <= RSIZE_MAX)",
                               RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(Length <= RSIZE_MAX, "(Length <= RSIZE_MAX)",
                               RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(DestMax != 0, "(DestMax != 0)", RETURN_INVALID_PARAMETER);
  // With DestMax 4 and Length 2, "abc" measures 2 and "ab" plus a NUL is written. With Length 6,
  // "abcdef" measures 4, which fails the next check. A Length of 0 stores an empty string.
  UINTN SourceLen = StrnLenS(Source, MIN(DestMax, Length));
  SAFE_STRING_CONSTRAINT_CHECK(DestMax > SourceLen, "(DestMax > SourceLen)",
                               RETURN_BUFFER_TOO_SMALL);
  // SourceLen + 1 takes in one character past a source cut at Length. With Length 2 the range is
  // three characters, so a Destination that starts at Source + 2 is refused.
  SAFE_STRING_CONSTRAINT_CHECK(
      InternalSafeStringNoStrOverlap(Destination, DestMax, Source, SourceLen + 1),
      "InternalSafeStringNoStrOverlap (Destination, DestMax, (CHAR16 *)Source, SourceLen + 1)",
      RETURN_ACCESS_DENIED);
  CopyAndTerminate(Destination, Source, SourceLen);
  return RETURN_SUCCESS;
}

// Appends by measuring the text already in Destination and treating the rest of the buffer as the
// target of a bounded copy.
[[nodiscard]] RETURN_STATUS StrCatS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source) {
  // clang-format off
  ASSERT(((UINTN) Destination & 0x00000001) == 0);
  ASSERT(((UINTN) Source & 0x00000001) == 0);
  // clang-format on
  UINTN DestLen = StrnLenS(Destination, DestMax);
  // This runs before the null check, which works because StrnLenS gives 0 for null. DestLen never
  // exceeds DestMax, so the subtraction cannot wrap. CopyLen includes the old NUL's place: 6
  // characters in a buffer of 10 leave 4, enough for 3 more and a NUL.
  UINTN CopyLen = DestMax - DestLen;
  SAFE_STRING_CONSTRAINT_CHECK(Destination != nullptr, "(Destination != NULL)",
                               RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(Source != nullptr, "(Source != NULL)", RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(DestMax <= RSIZE_MAX, "(DestMax <= RSIZE_MAX)",
                               RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(DestMax != 0, "(DestMax != 0)", RETURN_INVALID_PARAMETER);
  // Zero here means Destination has no NUL within DestMax, so there is no end to append to. The
  // check on DestMax must come first, since a DestMax of 0 also makes CopyLen 0 but has its own
  // status.
  SAFE_STRING_CONSTRAINT_CHECK(CopyLen != 0, "(CopyLen != 0)", RETURN_BAD_BUFFER_SIZE);
  UINTN SourceLen = StrnLenS(Source, CopyLen);
  SAFE_STRING_CONSTRAINT_CHECK(CopyLen > SourceLen, "(CopyLen > SourceLen)",
                               RETURN_BUFFER_TOO_SMALL);
  // The range starts at Destination itself, not at the append position, so appending a string to
  // itself is refused.
  SAFE_STRING_CONSTRAINT_CHECK(
      InternalSafeStringNoStrOverlap(Destination, DestMax, Source, SourceLen + 1),
      "InternalSafeStringNoStrOverlap (Destination, DestMax, (CHAR16 *)Source, SourceLen + 1)",
      RETURN_ACCESS_DENIED);
  // The first copied character replaces the old NUL; an empty source just writes the NUL again.
  CopyAndTerminate(Destination + DestLen, Source, SourceLen);
  return RETURN_SUCCESS;
}

// Appends at most Length characters of Source, with the same room calculation as StrCatS and the
// same cut at Length as StrnCpyS.
[[nodiscard]] RETURN_STATUS StrnCatS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source,
                                     UINTN Length) {
  // clang-format off
  ASSERT(((UINTN) Destination & 0x00000001) == 0);
  ASSERT(((UINTN) Source & 0x00000001) == 0);
  // clang-format on
  UINTN DestLen = StrnLenS(Destination, DestMax);
  UINTN CopyLen = DestMax - DestLen;
  SAFE_STRING_CONSTRAINT_CHECK(Destination != nullptr, "(Destination != NULL)",
                               RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(Source != nullptr, "(Source != NULL)", RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(DestMax <= RSIZE_MAX, "(DestMax <= RSIZE_MAX)",
                               RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(Length <= RSIZE_MAX, "(Length <= RSIZE_MAX)",
                               RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(DestMax != 0, "(DestMax != 0)", RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(CopyLen != 0, "(CopyLen != 0)", RETURN_BAD_BUFFER_SIZE);
  // With CopyLen 4 and Length 2, "xyz" measures 2 and "xy" is appended. When Length is 4 or more,
  // a source of four characters measures 4 and is refused, because its NUL would not fit.
  UINTN SourceLen = StrnLenS(Source, MIN(CopyLen, Length));
  SAFE_STRING_CONSTRAINT_CHECK(CopyLen > SourceLen, "(CopyLen > SourceLen)",
                               RETURN_BUFFER_TOO_SMALL);
  SAFE_STRING_CONSTRAINT_CHECK(
      InternalSafeStringNoStrOverlap(Destination, DestMax, Source, SourceLen + 1),
      "InternalSafeStringNoStrOverlap (Destination, DestMax, (CHAR16 *)Source, SourceLen + 1)",
      RETURN_ACCESS_DENIED);
  CopyAndTerminate(Destination + DestLen, Source, SourceLen);
  return RETURN_SUCCESS;
}

// The byte form of StrCpyS, with the same order of checks. Single bytes need no alignment
// assertion, and sizes in characters are also sizes in bytes.
[[nodiscard]] RETURN_STATUS AsciiStrCpyS(CHAR8 *Destination, UINTN DestMax, const CHAR8 *Source) {
  SAFE_STRING_CONSTRAINT_CHECK(Destination != nullptr, "(Destination != NULL)",
                               RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(Source != nullptr, "(Source != NULL)", RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(DestMax <= ASCII_RSIZE_MAX, "(DestMax <= ASCII_RSIZE_MAX)",
                               RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(DestMax != 0, "(DestMax != 0)", RETURN_INVALID_PARAMETER);
  UINTN SourceLen = AsciiStrnLenS(Source, DestMax);
  SAFE_STRING_CONSTRAINT_CHECK(DestMax > SourceLen, "(DestMax > SourceLen)",
                               RETURN_BUFFER_TOO_SMALL);
  SAFE_STRING_CONSTRAINT_CHECK(
      InternalSafeStringNoAsciiStrOverlap(Destination, DestMax, Source, SourceLen + 1),
      "InternalSafeStringNoAsciiStrOverlap (Destination, DestMax, (CHAR8 *)Source, SourceLen + 1)",
      RETURN_ACCESS_DENIED);
  CopyAndTerminate(Destination, Source, SourceLen);
  return RETURN_SUCCESS;
}

// The byte form of StrCatS; on any failed check the text already in Destination stays as it was.
[[nodiscard]] RETURN_STATUS AsciiStrCatS(CHAR8 *Destination, UINTN DestMax, const CHAR8 *Source) {
  UINTN DestLen = AsciiStrnLenS(Destination, DestMax);
  // "abc" in a buffer of 8 leaves CopyLen 5, so at most four more characters fit.
  UINTN CopyLen = DestMax - DestLen;
  SAFE_STRING_CONSTRAINT_CHECK(Destination != nullptr, "(Destination != NULL)",
                               RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(Source != nullptr, "(Source != NULL)", RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(DestMax <= ASCII_RSIZE_MAX, "(DestMax <= ASCII_RSIZE_MAX)",
                               RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(DestMax != 0, "(DestMax != 0)", RETURN_INVALID_PARAMETER);
  // A Destination that fills all DestMax bytes without a NUL is reported apart from a source that
  // is too long.
  SAFE_STRING_CONSTRAINT_CHECK(CopyLen != 0, "(CopyLen != 0)", RETURN_BAD_BUFFER_SIZE);
  UINTN SourceLen = AsciiStrnLenS(Source, CopyLen);
  SAFE_STRING_CONSTRAINT_CHECK(CopyLen > SourceLen, "(CopyLen > SourceLen)",
                               RETURN_BUFFER_TOO_SMALL);
  SAFE_STRING_CONSTRAINT_CHECK(
      InternalSafeStringNoAsciiStrOverlap(Destination, DestMax, Source, SourceLen + 1),
      "InternalSafeStringNoAsciiStrOverlap (Destination, DestMax, (CHAR8 *)Source, SourceLen + 1)",
      RETURN_ACCESS_DENIED);
  CopyAndTerminate(Destination + DestLen, Source, SourceLen);
  return RETURN_SUCCESS;
}
