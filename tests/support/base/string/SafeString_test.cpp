// Bounded strings: the order of the checks, guard bytes around every destination, overlap in
// both directions and the ASCII <-> UCS-2 conversions.
#include "support/base/string/SafeString.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host/vm/Machine.h"

namespace {

using kest::vm::TheMachine;

// The guard is not zero, so a stray NUL shows, and a buffer filled with it holds no terminator
// until a test or a routine puts one there. Both of its bytes are non-zero, so clearing half a
// character shows as well.
constexpr CHAR16 Guard = 0xA5A5;
// This character appears in no source text of the tables, so a character copied too far cannot
// pass for a guard.
constexpr CHAR8 AsciiGuard = '#';

// Aligned checks report through the never-printed verbose level and assert nothing.
class SafeStringTest : public testing::Test {
 protected:
  // For these tests even a refused call must be silent: bad sizes, nulls and overlaps are answered
  // by status alone. Tests that expect an assertion use SafeStringAssertTest, which has no such
  // check.
  void TearDown() override {
    EXPECT_EQ(TheMachine().Debug.Output(), "");
    EXPECT_EQ(TheMachine().Cpu.Breakpoints(), 0u);
  }
};

// A destination between guard characters.
template <class Char>
class GuardedBuffer {
 public:
  // Counted in characters, so it is 8 bytes on each side for CHAR16 and 4 for CHAR8. Overlaid uses
  // the same constant to find the destination's start.
  static constexpr UINTN Margin = 4;
  // The usable part is filled with the guard too, not just the margins. Characters inside the
  // destination that a routine should leave alone are therefore checked in the same way as those
  // outside it.
  GuardedBuffer(UINTN Size, Char GuardValue) : Memory_(Size + 2 * Margin, GuardValue) {}
  Char *Front() { return Memory_.data() + Margin; }
  // The copy goes by the string's size: a NUL inside Text is copied like any other character, and
  // none is added. Text must not be longer than the Size given to the constructor, or it would run
  // over the rear margin.
  void Fill(const std::basic_string<Char> &Text) { std::copy(Text.begin(), Text.end(), Front()); }
  // The buffer with its margins.
  const std::vector<Char> &All() const { return Memory_; }

 private:
  std::vector<Char> Memory_;
};

// Before, with Written laid over it from the destination's start.
template <class Char>
std::vector<Char> Overlaid(std::vector<Char> Before, const std::basic_string<Char> &Written) {
  // Before is passed by value, so the caller's snapshot stays intact. Written must carry its own
  // NUL: for "abc" plus NUL in a buffer of 4, characters 4 to 7 of the vector change and both
  // margins stay.
  std::copy(Written.begin(), Written.end(), Before.begin() + GuardedBuffer<Char>::Margin);
  return Before;
}

// Text must not be null, because strlen reads it. Callers that may have no source test for that
// first.
std::u16string Wide(const char *Text) { return std::u16string(Text, Text + std::strlen(Text)); }

// One routine of the copy family, called uniformly; Length is used by the "n" forms only.
enum class Routine { StrCpyS, StrnCpyS, StrCatS, StrnCatS, AsciiStrCpyS, AsciiStrCatS };

const char *RoutineName(Routine R) {
  switch (R) {
    case Routine::StrCpyS:
      return "StrCpyS";
    case Routine::StrnCpyS:
      return "StrnCpyS";
    case Routine::StrCatS:
      return "StrCatS";
    case Routine::StrnCatS:
      return "StrnCatS";
    case Routine::AsciiStrCpyS:
      return "AsciiStrCpyS";
    case Routine::AsciiStrCatS:
      return "AsciiStrCatS";
  }
  // Reached only by a value outside the enumeration, since the switch returns for each enumerator.
  return "?";
}

// This decides which buffer type and which call function a row gets. A new ASCII routine has to be
// added here, or it lands in CallWide and fails with that function's default status.
bool IsAscii(Routine R) { return R == Routine::AsciiStrCpyS || R == Routine::AsciiStrCatS; }

[[nodiscard]] RETURN_STATUS CallWide(Routine R, CHAR16 *Destination, UINTN DestMax,
                                     const CHAR16 *Source, UINTN Length) {
  switch (R) {
    case Routine::StrCpyS:
      return StrCpyS(Destination, DestMax, Source);
    case Routine::StrnCpyS:
      return StrnCpyS(Destination, DestMax, Source, Length);
    case Routine::StrCatS:
      return StrCatS(Destination, DestMax, Source);
    case Routine::StrnCatS:
      return StrnCatS(Destination, DestMax, Source, Length);
    default:
      // No row expects this status, so a routine sent to the wrong call function fails its row
      // instead of passing unnoticed.
      return RETURN_LOAD_ERROR;
  }
}

[[nodiscard]] RETURN_STATUS CallAscii(Routine R, CHAR8 *Destination, UINTN DestMax,
                                      const CHAR8 *Source) {
  switch (R) {
    case Routine::AsciiStrCpyS:
      return AsciiStrCpyS(Destination, DestMax, Source);
    case Routine::AsciiStrCatS:
      return AsciiStrCatS(Destination, DestMax, Source);
    default:
      return RETURN_LOAD_ERROR;
  }
}

// Rows for routines without a length argument carry this value, and CallWide does not pass it on.
constexpr UINTN Unbounded = 100;  // a Length that limits nothing
// The smallest size over the limit, in characters. It serves both as DestMax and as Length.
constexpr UINTN TooBig = RSIZE_MAX + 1;

// Destination: a buffer of BufferSize guard characters, or none. The append routines find Prior
// in it, followed by a NUL when Prior is shorter than the buffer.
struct CopyRow {
  const char *Name;
  Routine Which;
  // The buffer is still built when this is set, and it is checked to be unchanged although the
  // routine never receives its address.
  bool NullDestination;
  const char *Prior;
  // BufferSize is the memory that really exists, and DestMax is what the routine is told. A row
  // may claim far more than there is, such as TooBig over 4 characters, only because the call must
  // be refused before it touches the destination.
  UINTN BufferSize;
  UINTN DestMax;
  const char *Source;  // nullptr for none
  UINTN Length;
  RETURN_STATUS Expected;
  // Given without the NUL, which the test adds. For an append it includes the earlier text: "ab"
  // with "cde" appended gives "abcde". Failure rows hold nullptr here, and it is not read for
  // them.
  const char *Result;  // the characters written on success, from the buffer's start
};

// Each row that fails several checks shows which one comes first.
const CopyRow CopyRows[] = {
    // StrCpyS: the size cases, then the order of the checks.
    {"fits", Routine::StrCpyS, false, "", 4, 4, "abc", Unbounded, RETURN_SUCCESS, "abc"},
    {"one too long", Routine::StrCpyS, false, "", 4, 4, "abcd", Unbounded, RETURN_BUFFER_TOO_SMALL,
     nullptr},
    {"empty source", Routine::StrCpyS, false, "", 4, 1, "", Unbounded, RETURN_SUCCESS, ""},
    {"null destination first", Routine::StrCpyS, true, "", 4, 0, nullptr, Unbounded,
     RETURN_INVALID_PARAMETER, nullptr},
    {"null source", Routine::StrCpyS, false, "", 4, 4, nullptr, Unbounded, RETURN_INVALID_PARAMETER,
     nullptr},
    {"DestMax above the limit before too small", Routine::StrCpyS, false, "", 4, TooBig, "abcdefgh",
     Unbounded, RETURN_INVALID_PARAMETER, nullptr},
    {"DestMax 0 before too small", Routine::StrCpyS, false, "", 4, 0, "abc", Unbounded,
     RETURN_INVALID_PARAMETER, nullptr},
    // StrnCpyS: Length cuts the source; its limit comes before the size checks.
    {"n: Length cuts", Routine::StrnCpyS, false, "", 8, 8, "abcdef", 3, RETURN_SUCCESS, "abc"},
    {"n: Length 0", Routine::StrnCpyS, false, "", 8, 8, "abcdef", 0, RETURN_SUCCESS, ""},
    {"n: Length at DestMax, source longer", Routine::StrnCpyS, false, "", 4, 4, "abcdef", 4,
     RETURN_BUFFER_TOO_SMALL, nullptr},
    {"n: Length below DestMax, source longer", Routine::StrnCpyS, false, "", 4, 4, "abcdef", 3,
     RETURN_SUCCESS, "abc"},
    {"n: Length above the limit before DestMax 0", Routine::StrnCpyS, false, "", 4, 0, "abc",
     TooBig, RETURN_INVALID_PARAMETER, nullptr},
    {"n: Length above the limit before too small", Routine::StrnCpyS, false, "", 2, 2, "abc",
     TooBig, RETURN_INVALID_PARAMETER, nullptr},
    {"n: Length at the limit", Routine::StrnCpyS, false, "", 8, 8, "abc", RSIZE_MAX, RETURN_SUCCESS,
     "abc"},
    // StrCatS: the destination's length is taken first; a full destination is a bad size.
    {"cat: appends", Routine::StrCatS, false, "ab", 8, 8, "cde", Unbounded, RETURN_SUCCESS,
     "abcde"},
    {"cat: fills exactly", Routine::StrCatS, false, "ab", 6, 6, "cde", Unbounded, RETURN_SUCCESS,
     "abcde"},
    {"cat: one too long", Routine::StrCatS, false, "ab", 5, 5, "cde", Unbounded,
     RETURN_BUFFER_TOO_SMALL, nullptr},
    {"cat: no NUL within DestMax", Routine::StrCatS, false, "abcd", 4, 4, "e", Unbounded,
     RETURN_BAD_BUFFER_SIZE, nullptr},
    {"cat: no NUL and no source: null first", Routine::StrCatS, false, "abcd", 4, 4, nullptr,
     Unbounded, RETURN_INVALID_PARAMETER, nullptr},
    {"cat: DestMax 0 before bad size", Routine::StrCatS, false, "abcd", 4, 0, "e", Unbounded,
     RETURN_INVALID_PARAMETER, nullptr},
    {"cat: bad size before too small", Routine::StrCatS, false, "abcd", 4, 4, "efgh", Unbounded,
     RETURN_BAD_BUFFER_SIZE, nullptr},
    {"cat: null destination", Routine::StrCatS, true, "", 4, 4, "e", Unbounded,
     RETURN_INVALID_PARAMETER, nullptr},
    // StrnCatS.
    {"ncat: Length cuts", Routine::StrnCatS, false, "ab", 8, 8, "cdef", 2, RETURN_SUCCESS, "abcd"},
    {"ncat: Length cuts to fit", Routine::StrnCatS, false, "ab", 5, 5, "cdef", 2, RETURN_SUCCESS,
     "abcd"},
    {"ncat: room left decides", Routine::StrnCatS, false, "ab", 5, 5, "cdef", 3,
     RETURN_BUFFER_TOO_SMALL, nullptr},
    {"ncat: Length above the limit before bad size", Routine::StrnCatS, false, "abcd", 4, 4, "e",
     TooBig, RETURN_INVALID_PARAMETER, nullptr},
    {"ncat: no NUL within DestMax", Routine::StrnCatS, false, "abcd", 4, 4, "e", 1,
     RETURN_BAD_BUFFER_SIZE, nullptr},
    // The ASCII forms.
    {"ascii: fits", Routine::AsciiStrCpyS, false, "", 4, 4, "abc", Unbounded, RETURN_SUCCESS,
     "abc"},
    {"ascii: one too long", Routine::AsciiStrCpyS, false, "", 4, 4, "abcd", Unbounded,
     RETURN_BUFFER_TOO_SMALL, nullptr},
    {"ascii: DestMax above the limit", Routine::AsciiStrCpyS, false, "", 4, TooBig, "abcdefgh",
     Unbounded, RETURN_INVALID_PARAMETER, nullptr},
    {"ascii: null source", Routine::AsciiStrCpyS, false, "", 4, 4, nullptr, Unbounded,
     RETURN_INVALID_PARAMETER, nullptr},
    {"ascii cat: appends", Routine::AsciiStrCatS, false, "ab", 6, 6, "cde", Unbounded,
     RETURN_SUCCESS, "abcde"},
    {"ascii cat: no NUL within DestMax", Routine::AsciiStrCatS, false, "abcd", 4, 4, "e", Unbounded,
     RETURN_BAD_BUFFER_SIZE, nullptr},
    {"ascii cat: one too long", Routine::AsciiStrCatS, false, "ab", 5, 5, "cde", Unbounded,
     RETURN_BUFFER_TOO_SMALL, nullptr},
};

// Builds what the destination holds before the call. "ab" in a buffer of 8 becomes three
// characters, the last a NUL; "abcd" in a buffer of 4 has no room for one, and that is how the "no
// NUL within DestMax" rows come about.
std::string Prior(const CopyRow &Row) {
  bool Appends = Row.Which == Routine::StrCatS || Row.Which == Routine::StrnCatS ||
                 Row.Which == Routine::AsciiStrCatS;
  std::string Text = Row.Prior;
  // The copy routines get no NUL, so their destination is all guard characters, and a terminator
  // found there afterwards was written by the call.
  if (Appends && Text.size() < Row.BufferSize) {
    Text += '\0';
  }
  return Text;
}

TEST_F(SafeStringTest, CopyAndAppendChecksInOrderAndGuardedWrites) {
  for (const CopyRow &Row : CopyRows) {
    SCOPED_TRACE(std::string(RoutineName(Row.Which)) + ": " + Row.Name);
    std::string Before = Prior(Row);
    // Set in both branches and compared after them, so the memory is checked even when the status
    // is wrong.
    RETURN_STATUS Status;
    if (IsAscii(Row.Which)) {
      GuardedBuffer<CHAR8> Buffer(Row.BufferSize, AsciiGuard);
      Buffer.Fill(Before);
      // Taken after Fill and before the call, with the margins included. Both outcomes are judged
      // against it.
      auto Untouched = Buffer.All();
      Status = CallAscii(Row.Which, Row.NullDestination ? nullptr : Buffer.Front(), Row.DestMax,
                         Row.Source);
      if (Row.Expected == RETURN_SUCCESS) {
        // Exactly the result and one NUL; every character beyond stays as it was.
        EXPECT_EQ(Buffer.All(), Overlaid(Untouched, std::string(Row.Result) + '\0'));
      } else {
        // A refused call may not even put a NUL at the destination's start: an append that fails
        // leaves the earlier text readable.
        EXPECT_EQ(Buffer.All(), Untouched);
      }
    } else {
      GuardedBuffer<CHAR16> Buffer(Row.BufferSize, Guard);
      // Built from the iterators, because a conversion through a C string would stop at the NUL
      // that Prior added.
      std::u16string WideBefore(Before.begin(), Before.end());
      Buffer.Fill(WideBefore);
      auto Untouched = Buffer.All();
      // A string object cannot stand for a missing source, so it is left empty here and the call
      // below passes nullptr by testing Row.Source again. The named variable keeps the characters
      // alive during the call.
      std::u16string Source = Row.Source != nullptr ? Wide(Row.Source) : u"";
      Status = CallWide(Row.Which, Row.NullDestination ? nullptr : Buffer.Front(), Row.DestMax,
                        Row.Source != nullptr ? Source.c_str() : nullptr, Row.Length);
      if (Row.Expected == RETURN_SUCCESS) {
        // For "n: Length 0" the overlay is a lone NUL: one character changes and the other seven
        // of the buffer must still be guards.
        EXPECT_EQ(Buffer.All(), Overlaid(Untouched, Wide(Row.Result) + u'\0'));
      } else {
        EXPECT_EQ(Buffer.All(), Untouched);
      }
    }
    EXPECT_EQ(Status, Row.Expected);
  }
}

// A source that is not terminated within Length is read no further than Length characters
// (AddressSanitizer watches the end of the exact-size allocation).
TEST_F(SafeStringTest, BoundedSourceIsReadOnlyUpToLength) {
  std::vector<CHAR16> Source = {u'x', u'y', u'z'};
  // The array is not initialised, so reading it as a string below depends on the NUL that StrnCpyS
  // writes at index 3. That is why the status is asserted before the text is read.
  CHAR16 Destination[8];
  ASSERT_EQ(StrnCpyS(Destination, 8, Source.data(), 3), RETURN_SUCCESS);
  EXPECT_EQ(std::u16string(Destination), u"xyz");
  // Shortens the text to "a" while the old "z" stays behind the NUL. The append has to start at
  // index 1 and put its own NUL at index 4, which nothing has set so far.
  Destination[0] = u'a';
  Destination[1] = 0;
  ASSERT_EQ(StrnCatS(Destination, 8, Source.data(), 3), RETURN_SUCCESS);
  EXPECT_EQ(std::u16string(Destination), u"axyz");
}

// DestMax above the limit is refused before the destination's length or the source's length
// could decide otherwise, even over a million characters without a NUL.
TEST_F(SafeStringTest, DestMaxAboveLimitWinsOverEveryLaterCheck) {
  // The memory really is this large, so a routine that did search for a NUL up to DestMax would
  // stay inside it and be caught by its status.
  std::vector<CHAR16> Full(TooBig, u'a');
  auto Untouched = Full;
  EXPECT_EQ(StrCatS(Full.data(), TooBig, u"b"), RETURN_INVALID_PARAMETER);
  // Source and destination are the same address, so the overlap check would have a reason to
  // refuse too, but with RETURN_ACCESS_DENIED.
  EXPECT_EQ(StrCpyS(Full.data(), TooBig, Full.data()), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(Full, Untouched);
  std::vector<CHAR8> AsciiFull(TooBig, 'a');
  EXPECT_EQ(AsciiStrCatS(AsciiFull.data(), TooBig, "b"), RETURN_INVALID_PARAMETER);
}

TEST_F(SafeStringTest, StrnLenSCountsUpToMaxSizeOnly) {
  struct Row {
    const char16_t *Text;
    UINTN MaxSize;
    UINTN Expected;
  };
  // With "abc", limits 3 and 2 both give the limit itself: no NUL is found within it. Limit 10
  // stops at the NUL, and limit 0 gives 0 whatever the text.
  constexpr Row Rows[] = {
      {u"abc", 10, 3}, {u"abc", 3, 3}, {u"abc", 2, 2}, {u"abc", 0, 0}, {u"", 5, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(testing::Message() << "MaxSize " << R.MaxSize);
    EXPECT_EQ(StrnLenS(R.Text, R.MaxSize), R.Expected);
    // Narrowing character by character is enough because the texts are plain ASCII.
    std::string Ascii(R.Text, R.Text + std::char_traits<char16_t>::length(R.Text));
    EXPECT_EQ(AsciiStrnLenS(Ascii.c_str(), R.MaxSize), R.Expected);
  }
  // A null string has length 0, and by the fixture's TearDown this must come without an assertion.
  EXPECT_EQ(StrnLenS(nullptr, 5), 0u);
  EXPECT_EQ(AsciiStrnLenS(nullptr, 5), 0u);
  // An unterminated buffer of exactly MaxSize characters is not read past its end.
  std::vector<CHAR16> Unterminated(5, u'a');
  EXPECT_EQ(StrnLenS(Unterminated.data(), 5), 5u);
  std::vector<CHAR8> AsciiUnterminated(5, 'a');
  EXPECT_EQ(AsciiStrnLenS(AsciiUnterminated.data(), 5), 5u);
}

// The bases are plain numbers that point at no memory, so the routine may compare the addresses
// but must not read through them.
TEST_F(SafeStringTest, OverlapTestOnByteRanges) {
  struct Row {
    const char *Name;
    // A range runs from its base up to, but not including, base plus size: 100 with size 10 ends
    // at 109. A second range at 109 therefore overlaps and one at 110 does not.
    UINTN Base1, Size1, Base2, Size2;
    bool Expected;
  };
  // Top plus 0x10 is 2^64, which wraps to 0. A test that compared a start with the other range's
  // computed end would miss this overlap; the last row expects it to be found.
  constexpr UINTN Top = 0xFFFFFFFFFFFFFFF0ULL;
  constexpr Row Rows[] = {
      {"second starts at the first's last byte", 100, 10, 109, 10, true},
      {"second starts right after the first", 100, 10, 110, 10, false},
      {"first starts at the second's last byte", 109, 10, 100, 10, true},
      {"first starts right after the second", 110, 10, 100, 10, false},
      {"same start", 100, 1, 100, 1, true},
      {"one inside the other", 100, 50, 120, 2, true},
      {"empty ranges at the same place", 100, 0, 100, 0, false},
      {"empty range inside another", 105, 0, 100, 10, true},
      {"at the top of the address space", Top, 0x10, Top + 8, 8, true},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(InternalSafeStringIsOverlap((VOID *)R.Base1, R.Size1, (VOID *)R.Base2, R.Size2),
              R.Expected);
  }
  // Character ranges count two bytes a character.
  CHAR16 Text[8] = {};
  // These two helpers answer the opposite question: true means no overlap. Two CHAR16 cover bytes
  // 0 to 3, so Text + 1 at byte 2 collides and Text + 2 at byte 4 does not.
  EXPECT_FALSE(InternalSafeStringNoStrOverlap(Text, 2, Text + 1, 1));
  EXPECT_TRUE(InternalSafeStringNoStrOverlap(Text, 2, Text + 2, 1));
  // The same counts with one-byte characters: the first range is bytes 0 and 1, so the offset of 1
  // collides and 2 is free.
  EXPECT_FALSE(InternalSafeStringNoAsciiStrOverlap((CHAR8 *)Text, 2, (CHAR8 *)Text + 1, 1));
  EXPECT_TRUE(InternalSafeStringNoAsciiStrOverlap((CHAR8 *)Text, 2, (CHAR8 *)Text + 2, 1));
}

// Source and destination share one buffer; Offset places the destination relative to the
// source (negative: below it).
struct OverlapRow {
  const char *Name;
  // Counted in characters, so one table serves both the CHAR16 and the CHAR8 half of the test. The
  // source starts at index 12 of 32, which leaves room for every offset used, from -8 to 7.
  int Offset;
  // The destination counts with its full DestMax, not just the part the copy would fill. At offset
  // -8 it covers indexes 4 to 11 with DestMax 8 and is accepted; with 9 it reaches index 12, the
  // source's first character, and is refused.
  UINTN DestMax;
  RETURN_STATUS Expected;
};

// "abcdef" and its NUL take indexes 12 to 18. Offset 6 puts the destination on that NUL at 18 and
// is refused, and offset 7 starts at 19, just past it.
constexpr OverlapRow CopyOverlapRows[] = {
    {"destination inside the source", 2, 8, RETURN_ACCESS_DENIED},
    {"destination at the source's NUL", 6, 8, RETURN_ACCESS_DENIED},
    {"destination right after the source's NUL", 7, 8, RETURN_SUCCESS},
    {"source inside the destination", -3, 12, RETURN_ACCESS_DENIED},
    {"destination ends right before the source", -8, 8, RETURN_SUCCESS},
    {"destination ends at the source's first character", -8, 9, RETURN_ACCESS_DENIED},
    {"same address", 0, 8, RETURN_ACCESS_DENIED},
};

TEST_F(SafeStringTest, CopyRefusesOverlapInBothDirections) {
  for (const OverlapRow &Row : CopyOverlapRows) {
    SCOPED_TRACE(Row.Name);
    std::vector<CHAR16> Memory(32, Guard);
    CHAR16 *Source = Memory.data() + 12;
    std::u16string Text = u"abcdef";
    // The NUL is copied along with the text. Guard characters follow it, and without a terminator
    // the source's length would run on into them.
    std::copy(Text.begin(), Text.end() + 1, Source);
    auto Untouched = Memory;
    EXPECT_EQ(StrCpyS(Source + Row.Offset, Row.DestMax, Source), Row.Expected);
    if (Row.Expected != RETURN_SUCCESS) {
      // The comparison takes in the source as well, so a refused call must leave both strings as
      // they were.
      EXPECT_EQ(Memory, Untouched);
    } else {
      EXPECT_EQ(std::u16string(Source + Row.Offset), u"abcdef");
    }

    std::vector<CHAR8> AsciiMemory(32, AsciiGuard);
    CHAR8 *AsciiSource = AsciiMemory.data() + 12;
    std::strcpy(AsciiSource, "abcdef");
    auto AsciiUntouched = AsciiMemory;
    EXPECT_EQ(AsciiStrCpyS(AsciiSource + Row.Offset, Row.DestMax, AsciiSource), Row.Expected);
    if (Row.Expected != RETURN_SUCCESS) {
      EXPECT_EQ(AsciiMemory, AsciiUntouched);
    } else {
      EXPECT_EQ(std::string(AsciiSource + Row.Offset), "abcdef");
    }
  }
}

TEST_F(SafeStringTest, AppendRefusesOverlapInBothDirections) {
  // The destination "ab" sits at Memory[4]; DestMax 10 covers Memory[4..13].
  struct Row {
    const char *Name;
    // An index into Memory, not an offset from the destination. Index 8 lies behind the
    // destination's NUL at 6 but still inside its DestMax, and that unused room counts as part of
    // the destination.
    UINTN SourceIndex;
    RETURN_STATUS Expected;
  };
  constexpr Row Rows[] = {
      {"source inside the destination's free room", 8, RETURN_ACCESS_DENIED},
      {"source at the destination's last character", 13, RETURN_ACCESS_DENIED},
      {"source right after the destination", 14, RETURN_SUCCESS},
      {"source's NUL at the destination's start", 2, RETURN_ACCESS_DENIED},
      {"source's NUL right before the destination", 1, RETURN_SUCCESS},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::vector<CHAR16> Memory(24, Guard);
    CHAR16 *Destination = Memory.data() + 4;
    Destination[0] = u'a';
    Destination[1] = u'b';
    Destination[2] = 0;
    CHAR16 *Source = Memory.data() + R.SourceIndex;
    // Below the destination the source is "xy" with its NUL two places on. Index 1 ends at 3, just
    // before the destination; index 2 puts the NUL on Memory[4], where it replaces the "a", so the
    // two strings share that one character.
    if (R.SourceIndex < 4) {
      Source[0] = u'x';
      Source[1] = u'y';
      Source[2] = 0;
    } else if (R.SourceIndex > 4) {
      Source[0] = 0;  // an empty source still owns its NUL
    }
    // Taken after the source is in place, since at index 2 placing it changes the destination too.
    auto Untouched = Memory;
    EXPECT_EQ(StrCatS(Destination, 10, Source), R.Expected);
    if (R.Expected != RETURN_SUCCESS) {
      EXPECT_EQ(Memory, Untouched);
    }
  }
}

// Has no TearDown check, because its tests provoke assertions and count the breakpoints and output
// themselves.
class SafeStringAssertTest : public testing::Test {};

// The alignment assertions report and go on: the call then fails its first check, which
// needs no memory access, and the text appears once.
TEST_F(SafeStringAssertTest, MisalignedStringsAssertAndGoOn) {
  // The alignment to 2 makes Raw even, so Raw + 1 is sure to be odd. Without it the pointer could
  // happen to be aligned and no assertion would fire.
  alignas(2) CHAR8 Raw[16] = {};
  auto *Odd = reinterpret_cast<CHAR16 *>(Raw + 1);
  struct Row {
    // The asserted expression exactly as it must appear in the debug output.
    const char *Text;
    [[nodiscard]] RETURN_STATUS (*Call)(CHAR16 *Odd);
  };
  // Each call pairs the odd pointer with one more bad argument, a DestMax of 0 or a null
  // destination. That gives it a reason to be refused before anything is read or written through
  // the odd pointer.
  const Row Rows[] = {
      {"((UINTN) Destination & 0x00000001) == 0", [](CHAR16 *O) { return StrCpyS(O, 0, u"a"); }},
      {"((UINTN) Source & 0x00000001) == 0",
       [](CHAR16 *O) {
         // A null pointer has its low bit clear, so the destination's own alignment assertion
         // stays silent and the source's is the only one counted.
         CHAR16 *Nowhere = nullptr;
         return StrCatS(Nowhere, 4, O);
       }},
      {"((UINTN) Destination & 0x00000001) == 0",
       [](CHAR16 *O) { return AsciiStrToUnicodeStrS("a", O, 0); }},
      {"((UINTN) Source & 0x00000001) == 0",
       [](CHAR16 *O) { return UnicodeStrToAsciiStrS(O, nullptr, 4); }},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Text);
    // Resetting for each row keeps earlier reports out of the output and lets every row expect a
    // count of exactly 1.
    kest::vm::ResetMachine();
    EXPECT_EQ(R.Call(Odd), RETURN_INVALID_PARAMETER);
    EXPECT_EQ(TheMachine().Cpu.Breakpoints(), 1u);
    const std::string &Output = TheMachine().Debug.Output();
    EXPECT_NE(Output.find("support/base/string/SafeString"), std::string::npos) << Output;
    // The "): " before the expression and the line end after it make this a match on the whole
    // assertion text, not on a part of a longer one.
    EXPECT_NE(Output.find(std::string("): ") + R.Text + "\r\n"), std::string::npos) << Output;
  }
  kest::vm::ResetMachine();
  // With a MaxSize of 0 there is no character to look at, so the odd pointer is not read and the
  // length is 0 after the assertion.
  EXPECT_EQ(StrnLenS(Odd, 0), 0u);
  EXPECT_EQ(TheMachine().Cpu.Breakpoints(), 1u);
  EXPECT_NE(TheMachine().Debug.Output().find("((UINTN) String & 0x00000001) == 0"),
            std::string::npos);
}

TEST_F(SafeStringTest, AsciiToUnicodeWidensEveryByte) {
  // Six characters for four and a NUL: the one left over must keep its guard value.
  GuardedBuffer<CHAR16> Buffer(6, Guard);
  auto Untouched = Buffer.All();
  // 0xE9 and 0x80 are negative where char is signed. Widened with their sign, 0xE9 would come out
  // as 0xFFE9 instead of 0x00E9.
  const CHAR8 Source[] = {'a', (CHAR8)0xE9, (CHAR8)0x80, 'z', 0};
  ASSERT_EQ(AsciiStrToUnicodeStrS(Source, Buffer.Front(), 6), RETURN_SUCCESS);
  // Bytes above 0x7F are not sign-extended; exactly the characters and one NUL are written.
  std::u16string Expected = {u'a', 0x00E9, 0x0080, u'z', 0};
  EXPECT_EQ(Buffer.All(), Overlaid(Untouched, Expected));
}

TEST_F(SafeStringTest, AsciiToUnicodeChecksInOrder) {
  struct Row {
    const char *Name;
    bool NullDestination;
    const char *Source;
    // In characters of the destination, with the NUL counted: "abc" fits in 4, and "abcd" needs 5.
    UINTN DestMax;
    RETURN_STATUS Expected;
  };
  const Row Rows[] = {
      {"fits", false, "abc", 4, RETURN_SUCCESS},
      {"null destination", true, "abc", 4, RETURN_INVALID_PARAMETER},
      {"null source", false, nullptr, 4, RETURN_INVALID_PARAMETER},
      {"DestMax above the limit before too small", false, "abcdefgh", TooBig,
       RETURN_INVALID_PARAMETER},
      {"DestMax 0", false, "abc", 0, RETURN_INVALID_PARAMETER},
      {"one too long", false, "abcd", 4, RETURN_BUFFER_TOO_SMALL},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    GuardedBuffer<CHAR16> Buffer(4, Guard);
    auto Untouched = Buffer.All();
    EXPECT_EQ(
        AsciiStrToUnicodeStrS(R.Source, R.NullDestination ? nullptr : Buffer.Front(), R.DestMax),
        R.Expected);
    // The row that fits is checked by status only; AsciiToUnicodeWidensEveryByte looks at the
    // converted characters.
    if (R.Expected != RETURN_SUCCESS) {
      EXPECT_EQ(Buffer.All(), Untouched);
    }
  }
}

// The destination's bytes against the source's bytes: the wide destination is twice as long
// as its DestMax in characters, the narrow source as long as its text and NUL.
TEST_F(SafeStringTest, ConversionsRefuseOverlapInBytes) {
  std::vector<UINT8> Memory(64, 0x5A);
  // Wide destination of 4 characters (8 bytes) at 16; ASCII source at 16 + Offset.
  struct Row {
    // In bytes, since the two strings differ in character size and have no other common unit.
    int Offset;
    RETURN_STATUS Expected;
  };
  // The destination is bytes 16 to 23 and the source, "abc" with its NUL, is 4 bytes long. Offset
  // 7 shares byte 23 and 8 is clear of it; offset -3 gives bytes 13 to 16 and shares byte 16,
  // while -4 ends at 15.
  constexpr Row WideRows[] = {{7, RETURN_ACCESS_DENIED},
                              {8, RETURN_SUCCESS},
                              {-3, RETURN_ACCESS_DENIED},
                              {-4, RETURN_SUCCESS}};
  for (const Row &R : WideRows) {
    SCOPED_TRACE(testing::Message() << "ASCII source at offset " << R.Offset);
    // The previous row's strings lie at other offsets, so they are wiped before the next ones are
    // placed.
    std::fill(Memory.begin(), Memory.end(), 0x5A);
    auto *Source = reinterpret_cast<CHAR8 *>(Memory.data() + 16 + R.Offset);
    std::strcpy(Source, "abc");
    auto Untouched = Memory;
    EXPECT_EQ(AsciiStrToUnicodeStrS(Source, reinterpret_cast<CHAR16 *>(Memory.data() + 16), 4),
              R.Expected);
    if (R.Expected != RETURN_SUCCESS) {
      EXPECT_EQ(Memory, Untouched);
    }
  }
  // ASCII destination of 4 bytes at 16; wide source "ab" (6 bytes) at 16 + Offset.
  constexpr Row NarrowRows[] = {{2, RETURN_ACCESS_DENIED},
                                {4, RETURN_SUCCESS},
                                {-4, RETURN_ACCESS_DENIED},
                                {-6, RETURN_SUCCESS}};
  // Here the destination is bytes 16 to 19. A source at 2 starts inside it and at 4 just after it;
  // at -4 it covers 12 to 17 and collides, at -6 it ends at 15. The offsets are all even, because
  // an odd wide source would set off the alignment assertion and fail TearDown.
  for (const Row &R : NarrowRows) {
    SCOPED_TRACE(testing::Message() << "wide source at offset " << R.Offset);
    std::fill(Memory.begin(), Memory.end(), 0x5A);
    auto *Source = reinterpret_cast<CHAR16 *>(Memory.data() + 16 + R.Offset);
    Source[0] = u'a';
    Source[1] = u'b';
    Source[2] = 0;
    auto Untouched = Memory;
    EXPECT_EQ(UnicodeStrToAsciiStrS(Source, reinterpret_cast<CHAR8 *>(Memory.data() + 16), 4),
              R.Expected);
    if (R.Expected != RETURN_SUCCESS) {
      EXPECT_EQ(Memory, Untouched);
    }
  }
}

TEST_F(SafeStringTest, UnicodeToAsciiChecksInOrder) {
  struct Row {
    const char *Name;
    bool NullDestination;
    const char16_t *Source;
    // Unlike in AsciiStrToUnicodeStrS, 0 is not an invalid parameter in this direction. It counts
    // as too small, since even the empty string needs one character for its NUL.
    UINTN DestMax;
    RETURN_STATUS Expected;
  };
  const Row Rows[] = {
      {"fits", false, u"abc", 4, RETURN_SUCCESS},
      {"null destination", true, u"abc", 4, RETURN_INVALID_PARAMETER},
      {"null source", false, nullptr, 4, RETURN_INVALID_PARAMETER},
      {"one too long", false, u"abcd", 4, RETURN_BUFFER_TOO_SMALL},
      {"DestMax 0 is too small", false, u"", 0, RETURN_BUFFER_TOO_SMALL},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    GuardedBuffer<CHAR8> Buffer(4, AsciiGuard);
    auto Untouched = Buffer.All();
    EXPECT_EQ(
        UnicodeStrToAsciiStrS(R.Source, R.NullDestination ? nullptr : Buffer.Front(), R.DestMax),
        R.Expected);
    if (R.Expected == RETURN_SUCCESS) {
      // The expected text is fixed, so any further row that succeeds must also convert to "abc".
      EXPECT_EQ(Buffer.All(), Overlaid(Untouched, std::string("abc") + '\0'));
    } else {
      EXPECT_EQ(Buffer.All(), Untouched);
    }
  }
}

// A character above 0xFF asserts; where the assertion returns, the call fails with nothing
// written instead of storing a cut byte. 0xFF itself converts.
TEST_F(SafeStringAssertTest, UnicodeToAsciiRefusesWideCharacters) {
  // Eight characters are more than the source needs, so lack of room cannot be what makes the
  // first call fail.
  GuardedBuffer<CHAR8> Buffer(8, AsciiGuard);
  auto Untouched = Buffer.All();
  // Two characters are above 0xFF, yet one breakpoint is expected: the call gives up at 0x263A and
  // does not reach 0x0141. The two convertible characters before it must not have been stored
  // either.
  const CHAR16 Source[] = {u'a', 0x00FF, 0x263A, 0x0141, 0};
  EXPECT_EQ(UnicodeStrToAsciiStrS(Source, Buffer.Front(), 8), RETURN_UNSUPPORTED);
  EXPECT_EQ(Buffer.All(), Untouched);
  EXPECT_EQ(TheMachine().Cpu.Breakpoints(), 1u);
  EXPECT_NE(TheMachine().Debug.Output().find("): *Source < 0x100\r\n"), std::string::npos)
      << TheMachine().Debug.Output();

  const CHAR16 Latin1[] = {u'a', 0x00FF, 0};
  // The same buffer can be used again with the old snapshot, because the failed call was just
  // shown to have left it unchanged.
  EXPECT_EQ(UnicodeStrToAsciiStrS(Latin1, Buffer.Front(), 8), RETURN_SUCCESS);
  EXPECT_EQ(Buffer.All(), Overlaid(Untouched, std::string("a\xFF") + '\0'));
  // Still 1, the count from the first call: converting 0xFF added no assertion.
  EXPECT_EQ(TheMachine().Cpu.Breakpoints(), 1u);
}

}  // namespace
