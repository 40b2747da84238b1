// Calls into the format engine as image code makes them: arguments travel as ms_abi slots
// through an EFIAPI variadic front. Output lands in a buffer followed by guard bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/vm/Machine.h"
#include "support/base/print/Print.h"
#include "tests/support/Text.h"

namespace kest::test {

// The engine with the caller's flags; Format is ASCII or UCS-2 as the flags say.
inline UINTN EFIAPI CallEngine(VOID *Buffer, UINTN BufferSize, UINTN Flags, const VOID *Format,
                               ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN Length =
      PrintFormatEngine((CHAR8 *)Buffer, BufferSize, Flags, (const CHAR8 *)Format, Marker);
  VA_END(Marker);
  return Length;
}

// The four combinations of format and output width.
enum class Widths { AsciiToAscii, AsciiToUcs2, Ucs2ToAscii, Ucs2ToUcs2 };
inline constexpr Widths AllWidths[] = {Widths::AsciiToAscii, Widths::AsciiToUcs2,
                                       Widths::Ucs2ToAscii, Widths::Ucs2ToUcs2};

inline const char *Name(Widths Mode) {
  switch (Mode) {
    case Widths::AsciiToAscii:
      return "ASCII format, ASCII output";
    case Widths::AsciiToUcs2:
      return "ASCII format, UCS-2 output";
    case Widths::Ucs2ToAscii:
      return "UCS-2 format, ASCII output";
    case Widths::Ucs2ToUcs2:
      return "UCS-2 format, UCS-2 output";
  }
  return "";
}

inline bool FormatIsWide(Widths Mode) {
  return Mode == Widths::Ucs2ToAscii || Mode == Widths::Ucs2ToUcs2;
}
inline bool OutputIsWide(Widths Mode) {
  return Mode == Widths::AsciiToUcs2 || Mode == Widths::Ucs2ToUcs2;
}

inline UINTN FlagsOf(Widths Mode) {
  return (FormatIsWide(Mode) ? PRINT_FORMAT_WIDE : 0) |
         (OutputIsWide(Mode) ? PRINT_OUTPUT_WIDE : 0);
}

// A format held in both widths, so one table row runs through every combination.
class FormatText {
 public:
  explicit FormatText(const std::string &Text) : Ascii_(Text), Wide_(Wide(Text)) {}
  const VOID *For(Widths Mode) const {
    return FormatIsWide(Mode) ? (const VOID *)Wide_.c_str() : (const VOID *)Ascii_.c_str();
  }

 private:
  std::string Ascii_;
  std::u16string Wide_;
};

inline constexpr size_t GuardBytes = 16;
inline constexpr UINT8 GuardValue = 0xA5;

// BufferSize characters of one or two bytes, then guard bytes that nothing may touch.
class GuardedBuffer {
 public:
  GuardedBuffer(UINTN BufferSize, bool Wide)
      : Increment_(Wide ? 2 : 1), Bytes_(BufferSize * Increment_ + GuardBytes, GuardValue) {}

  VOID *Data() { return Bytes_.data(); }

  bool GuardsIntact() const {
    for (size_t Index = Bytes_.size() - GuardBytes; Index < Bytes_.size(); Index++) {
      if (Bytes_[Index] != GuardValue) {
        return false;
      }
    }
    return true;
  }

  // Character Index of the buffer.
  char16_t At(size_t Index) const {
    return Increment_ == 1 ? Bytes_[Index]
                           : (char16_t)(Bytes_[2 * Index] | (Bytes_[2 * Index + 1] << 8));
  }

  // The first Length characters.
  std::u16string Text(size_t Length) const {
    std::u16string Result;
    for (size_t Index = 0; Index < Length; Index++) {
      Result += At(Index);
    }
    return Result;
  }

  // True when no byte of the buffer was written.
  bool Untouched() const {
    for (UINT8 Byte : Bytes_) {
      if (Byte != GuardValue) {
        return false;
      }
    }
    return true;
  }

 private:
  size_t Increment_;
  std::vector<UINT8> Bytes_;
};

struct Printed {
  UINTN Returned;
  std::u16string Text;  // the characters up to the returned count
  bool Terminated;      // a NUL stands right behind them
  bool GuardsIntact;
};

template <class... Arguments>
Printed PrintInto(Widths Mode, UINTN BufferSize, const FormatText &Format, Arguments... Values) {
  GuardedBuffer Buffer(BufferSize, OutputIsWide(Mode));
  Printed Result{};
  Result.Returned =
      CallEngine(Buffer.Data(), BufferSize, FlagsOf(Mode), Format.For(Mode), Values...);
  Result.Text = Buffer.Text(Result.Returned);
  Result.Terminated = Result.Returned < BufferSize && Buffer.At(Result.Returned) == 0;
  Result.GuardsIntact = Buffer.GuardsIntact();
  return Result;
}

template <class... Arguments>
UINTN CountOnly(Widths Mode, const FormatText &Format, Arguments... Values) {
  return CallEngine(nullptr, 0, FlagsOf(Mode) | PRINT_COUNT_ONLY, Format.For(Mode), Values...);
}

// ASCII format and output into a large buffer.
template <class... Arguments>
std::string Ascii(const std::string &Format, Arguments... Values) {
  std::vector<char> Buffer(4096, '\x7F');
  UINTN Length = CallEngine(Buffer.data(), Buffer.size(), 0, Format.c_str(), Values...);
  return std::string(Buffer.data(), Length);
}

// The assertion texts written to the debug console, in order.
inline std::vector<std::string> AssertTexts() {
  std::vector<std::string> Texts;
  const std::string &Output = kest::vm::TheMachine().Debug.Output();
  for (size_t Start = 0; Start < Output.size();) {
    size_t End = Output.find("\r\n", Start);
    if (End == std::string::npos) {
      End = Output.size();
    }
    std::string Line = Output.substr(Start, End - Start);
    size_t Text = Line.find("): ");
    if (Line.rfind("ASSERT ", 0) == 0 && Text != std::string::npos) {
      Texts.push_back(Line.substr(Text + 3));
    }
    Start = End + 2;
  }
  return Texts;
}

inline unsigned Breakpoints() { return kest::vm::TheMachine().Cpu.Breakpoints(); }

}  // namespace kest::test
