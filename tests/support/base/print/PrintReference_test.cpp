// The format engine against glibc's snprintf over a generated table of the directives both
// share. Known differences are mapped where glibc has an equivalent (x prints as glibc's X, X
// implies the "0" flag, a blank-prefixed u as glibc's d) and left to the hand-written tables
// where it has none (sign prefixes on hexadecimal, strings padded out to their precision).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/base/print/Print.h"
#include "tests/support/base/print/PrintTestSupport.h"

namespace {

using namespace kest::test;

// Describes one conversion independently of either engine's spelling. Negative numbers mark the
// special cases because 0 is a real width and a real precision in the tables.
struct Directive {
  std::string Flags;
  int Width;      // -1: none; -2: from a "*" slot (value 7)
  int Precision;  // -1: none; -2: from a "*" slot (value 12)
  bool Long;
  char Type;
};

// These stand in for Width and Precision when a directive uses "*". Reference and Ours must both
// pass them, or the two sides would format different directives.
constexpr int StarWidth = 7;
constexpr int StarPrecision = 12;

// Takes only width and precision from D. Type, prefix and flags come as arguments, because the
// reference often spells them differently from the engine. Width 6, a star precision, flag "-",
// the long prefix and type d give "%-6.*lld".
std::string Spell(const Directive &D, char Type, bool LongPrefix, const std::string &Flags) {
  std::string Text = "%" + Flags;
  if (D.Width == -2) {
    Text += "*";
  } else if (D.Width >= 0) {
    Text += std::to_string(D.Width);
  }
  if (D.Precision == -2) {
    Text += ".*";
  } else if (D.Precision >= 0) {
    Text += "." + std::to_string(D.Precision);
  }
  if (LongPrefix) {
    Text += "ll";
  }
  return Text + Type;
}

// Builds every subset of the alphabet by reading Mask as a bit set. "-+ 0" gives 16 sets, starting
// with the empty one; Mask 5 has bits 0 and 2 and gives "-" and blank.
std::vector<std::string> FlagSets(const std::string &Alphabet) {
  std::vector<std::string> Sets;
  for (unsigned Mask = 0; Mask < (1u << Alphabet.size()); Mask++) {
    std::string Set;
    for (size_t Bit = 0; Bit < Alphabet.size(); Bit++) {
      if (Mask & (1u << Bit)) {
        Set += Alphabet[Bit];
      }
    }
    Sets.push_back(Set);
  }
  return Sets;
}

// Flags is taken by value, so the caller's string stays as it was; a flag that is not present
// leaves the copy unchanged.
std::string Without(std::string Flags, char Flag) {
  std::erase(Flags, Flag);
  return Flags;
}

// Calls snprintf with the star slots first, as the format reads them.
template <class Value>
std::string Reference(const Directive &D, const std::string &Format, Value V) {
  // 128 bytes leave ample room: the tables go no further than a width of 20, numbers of 20 digits
  // and strings of 26 letters with a bar behind.
  char Buffer[128];
  if (D.Width == -2 && D.Precision == -2) {
    std::snprintf(Buffer, sizeof(Buffer), Format.c_str(), StarWidth, StarPrecision, V);
  } else if (D.Width == -2) {
    std::snprintf(Buffer, sizeof(Buffer), Format.c_str(), StarWidth, V);
  } else if (D.Precision == -2) {
    std::snprintf(Buffer, sizeof(Buffer), Format.c_str(), StarPrecision, V);
  } else {
    std::snprintf(Buffer, sizeof(Buffer), Format.c_str(), V);
  }
  return Buffer;
}

// Mirrors Reference, with the star values first and the same case split. The star values are
// widened to UINT64 so that each fills a whole argument slot.
template <class Value>
std::string Ours(const Directive &D, const std::string &Format, Value V) {
  if (D.Width == -2 && D.Precision == -2) {
    return Ascii(Format, (UINT64)StarWidth, (UINT64)StarPrecision, V);
  }
  if (D.Width == -2) {
    return Ascii(Format, (UINT64)StarWidth, V);
  }
  if (D.Precision == -2) {
    return Ascii(Format, (UINT64)StarPrecision, V);
  }
  return Ascii(Format, V);
}

constexpr int Widths[] = {-1, 0, 1, 6, 20, -2};
constexpr int Precisions[] = {-1, 0, 1, 4, -2};

// High bits in every slot: a 32-bit conversion must ignore them.
constexpr UINT64 Garbage = 0x5A5A5A5A00000000ULL;

// The values cluster where the 32-bit and 64-bit readings part. 0xFFFFFFD6 is -42 as a 32-bit d
// but 4294967254 as a 64-bit one, and 0x100000000 has nothing but zeros in its low half.
constexpr UINT64 Values[] = {
    0,
    1,
    7,
    42,
    255,
    1000,
    0x7FFFFFFF,
    0x80000000,
    0xFFFFFFFF,
    0xFFFFFFD6,
    0x100000000ULL,
    0x123456789ABCDEF0ULL,
    0x7FFFFFFFFFFFFFFFULL,
    0x8000000000000000ULL,
    0xFFFFFFFFFFFFFFFFULL,
    0xFFFFFFFFFFFFFFD6ULL,
};

// Mismatches are collected and not reported at once, so the tests can go through the whole table
// and then print a limited sample.
struct Mismatch {
  std::string Format;
  UINT64 Value;
  std::string Ours;
  std::string Reference;
};

// Each directive is spelled twice, once for the engine and once for glibc, then run over all
// values. The engine's text is compared with glibc's, and its length with what the count-only mode
// returns.
TEST(PrintFormatEngineAgainstGlibc, Numbers) {
  std::vector<Mismatch> Mismatches;
  size_t Rows = 0;
  for (char Type : {'d', 'u', 'x', 'X'}) {
    for (const std::string &Flags : FlagSets("-+ 0")) {
      bool SignFlag = Flags.find_first_of("+ ") != std::string::npos;
      // glibc ignores "+" and blank on hexadecimal; here they are prefixes (hand tables).
      if ((Type == 'x' || Type == 'X') && SignFlag) {
        continue;
      }
      for (int Width : Widths) {
        for (int Precision : Precisions) {
          for (bool Long : {false, true}) {
            Directive D{Flags, Width, Precision, Long, Type};
            std::string OurFormat = Spell(D, Type, false, Flags);
            if (Long) {
              // The engine's long prefix is "L" and goes just before the type letter: "%6d"
              // becomes "%6Ld". glibc's side gets "ll" from Spell.
              OurFormat.insert(OurFormat.size() - 1, "L");
            }
            // The reference's spelling of the same directive.
            char ReferenceType = Type == 'x' ? 'X' : Type;
            std::string ReferenceFlags = Flags;
            bool UnsignedBlank = Type == 'u' && Flags.find(' ') != std::string::npos;
            if (Type == 'u') {
              // Once u is turned into d for the blank flag, a remaining "+" would take precedence
              // and print a plus sign, so it is removed first.
              ReferenceFlags = Without(ReferenceFlags, '+');
              if (UnsignedBlank) {
                ReferenceType = 'd';
              }
            }
            // Without this, glibc would pad "%6X" of 42 with blanks to "    2A", where the engine
            // prints "00002A".
            if (Type == 'X' && ReferenceFlags.find('0') == std::string::npos) {
              ReferenceFlags += '0';
            }
            std::string ReferenceFormat = Spell(D, ReferenceType, Long, ReferenceFlags);

            for (UINT64 Value : Values) {
              // A short conversion gets the low 32 bits under a garbage upper half. For the value
              // 0x100000000 the slot is 0x5A5A5A5A00000000 and must print as 0.
              UINT64 Slot = Long ? Value : (Value & 0xFFFFFFFF) | Garbage;
              std::string Expected;
              if (Long) {
                if (UnsignedBlank && (INT64)Value < 0) {
                  continue;  // glibc's d would read it as negative
                }
                Expected = Reference(D, ReferenceFormat, (unsigned long long)Value);
              } else if (Type == 'd' || UnsignedBlank) {
                // d extends the sign, so 0xFFFFFFD6 becomes -42. A blank-prefixed u extends with
                // zeros and becomes 4294967254, which needs the 64-bit "ll" spelling to stay
                // positive in glibc's d.
                INT64 Signed = Type == 'd' ? (INT64)(INT32)(UINT32)Value : (INT64)(UINT32)Value;
                Expected =
                    Reference(D, Spell(D, ReferenceType, true, ReferenceFlags), (long long)Signed);
              } else {
                Expected = Reference(D, ReferenceFormat, (unsigned)(UINT32)Value);
              }
              std::string Got = Ours(D, OurFormat, Slot);
              Rows++;
              if (Got != Expected) {
                Mismatches.push_back({OurFormat, Value, Got, Expected});
              }
              std::string CountFormat = OurFormat;
              // The same directive runs again with no buffer and size 0. PRINT_COUNT_ONLY must
              // return the length of the text just produced, and the star arguments have to follow
              // the same order as in Ours.
              UINTN Counted =
                  D.Width == -2 && D.Precision == -2
                      ? CallEngine(nullptr, 0, PRINT_COUNT_ONLY, CountFormat.c_str(),
                                   (UINT64)StarWidth, (UINT64)StarPrecision, Slot)
                  : D.Width == -2 ? CallEngine(nullptr, 0, PRINT_COUNT_ONLY, CountFormat.c_str(),
                                               (UINT64)StarWidth, Slot)
                  : D.Precision == -2
                      ? CallEngine(nullptr, 0, PRINT_COUNT_ONLY, CountFormat.c_str(),
                                   (UINT64)StarPrecision, Slot)
                      : CallEngine(nullptr, 0, PRINT_COUNT_ONLY, CountFormat.c_str(), Slot);
              if (Counted != Got.size()) {
                Mismatches.push_back({OurFormat + " (count only)", Value, std::to_string(Counted),
                                      std::to_string(Got.size())});
              }
            }
          }
        }
      }
    }
  }
  // Guards against a table that shrinks unnoticed. The loops make 38400 combinations, and 720 are
  // skipped as blank-prefixed long u values with the top bit set, which leaves 37680.
  EXPECT_GT(Rows, 20000u);
  // Only the first 20 mismatches are printed, while the size check at the end still fails with the
  // full count.
  for (size_t Index = 0; Index < Mismatches.size() && Index < 20; Index++) {
    const Mismatch &M = Mismatches[Index];
    ADD_FAILURE() << M.Format << " of 0x" << std::hex << M.Value << ": \"" << M.Ours
                  << "\", glibc \"" << M.Reference << "\"";
  }
  EXPECT_EQ(Mismatches.size(), 0u);
}

TEST(PrintFormatEngineAgainstGlibc, AsciiStrings) {
  const char *Strings[] = {"", "a", "abcd", "abcdefghijklmnopqrstuvwxyz"};
  std::vector<Mismatch> Mismatches;
  size_t Rows = 0;
  for (const std::string &Flags : FlagSets("-+ ")) {
    for (int Width : Widths) {
      for (int Precision : Precisions) {
        Directive D{Flags, Width, Precision, false, 'a'};
        // The engine's a is set against glibc's s. The bar after the directive makes padding on
        // the right visible and shows that output goes on with the text that follows.
        std::string OurFormat = Spell(D, 'a', false, Flags) + "|";
        std::string ReferenceFormat = Spell(D, 's', false, Flags) + "|";
        for (const char *Text : Strings) {
          // A precision of -1 turns into a huge size_t here, which does no harm because the test
          // below looks for -1 before it uses Limit.
          size_t Limit = Precision == -2 ? StarPrecision : (size_t)Precision;
          // A precision beyond the string pads it here; the hand tables cover that.
          if (Precision != -1 && Limit > std::strlen(Text)) {
            continue;
          }
          std::string Expected = Reference(D, ReferenceFormat, Text);
          std::string Got = Ours(D, OurFormat, Text);
          Rows++;
          if (Got != Expected) {
            Mismatches.push_back({OurFormat + " of \"" + Text + "\"", 0, Got, Expected});
          }
        }
      }
    }
  }
  // 8 flag sets, 6 widths and 14 usable pairs of precision and string make 672 rows, so the limit
  // notices a table that is mostly skipped.
  EXPECT_GT(Rows, 200u);
  for (size_t Index = 0; Index < Mismatches.size() && Index < 20; Index++) {
    ADD_FAILURE() << Mismatches[Index].Format << ": \"" << Mismatches[Index].Ours << "\", glibc \""
                  << Mismatches[Index].Reference << "\"";
  }
  EXPECT_EQ(Mismatches.size(), 0u);
}

}  // namespace
