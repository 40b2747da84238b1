// The format engine: argument checks, the main loop over the format, and its ASCII, UCS-2 and
// scratch fronts.
#include "support/base/debug/Debug.h"
#include "support/base/print/Print.h"
#include "support/base/print/PrintConverters.h"
#include "support/base/print/PrintDirective.h"
#include "support/base/print/PrintSinks.h"
#include "support/base/string/SafeString.h"
#include "support/base/string/String.h"

namespace {

// Expands a format string and its arguments into ASCII or UCS-2 text, or only counts the result.
// PrintFormatEngine checks the arguments and picks a sink; FormatToSink then walks the format,
// copying plain runs and passing each directive through parser, converter and field writer. The
// parser and the converters take slots from one Marker, so arguments are consumed strictly in
// format order, a "*" before the value it applies to. The variadic fronts only set up the argument
// list, sizes and flags. PrintFormatEngineArgs is the way back in for converters that render into
// a scratch.
constexpr bool IsPlain(CHAR16 Character) {
  return Character != '\0' && Character != '%' && Character != '\n' && Character != '\r';
}

// A character outside a directive; a line end in either order becomes CR LF.
template <class SINK>
VOID PutPlain(SINK &Sink, PRINT_FORMAT_CURSOR &Cursor, CHAR16 Character) {
  if (Character == '\n') {
    if (Cursor.Peek() == '\r') {
      // The CR of an LF CR pair is skipped, otherwise it would be put out as a second line end.
      Cursor.Advance();
    }
    Sink.Put('\r');
    Sink.Put('\n');
  } else if (Character == '\r') {
    Sink.Put('\r');
    // A CR that no LF follows stays a lone CR.
    if (Cursor.Peek() == '\n') {
      Cursor.Advance();
      Sink.Put('\n');
    }
  } else {
    Sink.Put(Character);
  }
}

// Runs until the format ends or the window is full, so arguments behind a full window are
// never read.
template <class SINK>
UINTN FormatToSink(SINK &Sink, PRINT_FORMAT_CURSOR Cursor, VA_LIST &Marker) {
  // One scratch serves all directives of this call. A field may point into it, so it is written
  // before the next directive is converted. A nested call has its own.
  CHAR8 Scratch[PRINT_SCRATCH_CHARS];
  while (!Sink.Full()) {
    // Ordinary characters go to the sink a run at a time.
    const CHAR8 *Run = Cursor.Position;
    const CHAR8 *RunEnd = Run;
    if (Cursor.Increment == 1) {
      // The cast keeps bytes from 0x80 up from being sign-extended. The NUL is not plain, so a run
      // stops at the end of the format.
      while (IsPlain((UINT8)*RunEnd)) {
        RunEnd++;
      }
    } else {
      while (IsPlain(InternalPrintReadUcs2(RunEnd))) {
        RunEnd += 2;
      }
    }
    if (RunEnd != Run) {
      Cursor.Position = RunEnd;
      if (Cursor.Increment == 1) {
        Sink.PutAscii(Run, (UINTN)(RunEnd - Run));
      } else {
        Sink.PutWide(Run, (UINTN)(RunEnd - Run) / 2);
      }
      // Back to the loop head, so that Full is tested again before the character behind the run is
      // parsed and reads an argument.
      continue;
    }

    CHAR16 Character = Cursor.Peek();
    if (Character == '\0') {
      break;
    }
    Cursor.Advance();
    if (Character == '%') {
      PRINT_DIRECTIVE Directive;
      PRINT_DIRECTIVE_KIND Kind = InternalPrintParseDirective(Cursor, Marker, Directive);
      if (Kind == PRINT_DIRECTIVE_KIND::Ended) {
        // A format that stops inside a directive drops it: "abc%5" prints abc.
        break;
      }
      if (Kind == PRINT_DIRECTIVE_KIND::Conversion) {
        PRINT_FIELD Field;
        InternalPrintConvert(Directive, Marker, Scratch, Field);
        InternalPrintWriteField(Sink, Field);
        continue;
      }
      // A literal goes on as an ordinary character. The second percent sign of "%%" reaches
      // PutPlain, which does not start a directive, and an escaped line end is still paired with
      // its other half.
      Character = Directive.Type;
    }
    PutPlain(Sink, Cursor, Character);
  }
  return Sink.Finish();
}

}  // namespace

UINTN PrintFormatEngine(CHAR8 *Buffer, UINTN BufferSize, UINTN Flags, const CHAR8 *Format,
                        VA_LIST Arguments) {
  bool CountOnly = (Flags & PRINT_COUNT_ONLY) != 0;
  bool OutputWide = (Flags & PRINT_OUTPUT_WIDE) != 0;
  bool FormatWide = (Flags & PRINT_FORMAT_WIDE) != 0;

  // Each check returns 0 where the failed assertion comes back (the shell).
  if (BufferSize > 0 && !CountOnly && Buffer == nullptr) {
    // clang-format off
    ASSERT((Buffer != ((void *) 0)));
    // clang-format on
    return 0;
  }
  if ((BufferSize > 0 || CountOnly) && Format == nullptr) {
    // clang-format off
    ASSERT((Format != ((void *) 0)));
    // clang-format on
    return 0;
  }
  // BufferSize is in characters here for both widths, and its limit also holds when only counting.
  if (OutputWide) {
    if (BufferSize > _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength) {
      ASSERT((BufferSize <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength)));
      return 0;
    }
  } else if (BufferSize > _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength) {
    ASSERT((BufferSize <= (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength)));
    return 0;
  }
  if (FormatWide) {
    // Scanning one character past the maximum tells a format of exactly that length, which passes,
    // from a longer one.
    if (StrnLenS((const CHAR16 *)Format, _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength + 1) >
        _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength) {
      // clang-format off
      ASSERT((StrnLenS ((CHAR16 *)Format, (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength) + 1) <=
              (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength)));
      // clang-format on
      return 0;
    }
  } else if (AsciiStrnLenS(Format, _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength + 1) >
             _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength) {
    // clang-format off
    ASSERT((AsciiStrnLenS (Format, (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength) + 1) <=
            (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength)));
    // clang-format on
    return 0;
  }

  PRINT_FORMAT_CURSOR Cursor = {Format, FormatWide ? sizeof(CHAR16) : sizeof(CHAR8)};
  // Counting comes before the test for an empty buffer because it needs no buffer: a size of 0
  // still yields the count.
  if (CountOnly) {
    PRINT_COUNT_SINK Sink;
    return FormatToSink(Sink, Cursor, Arguments);
  }
  if (BufferSize == 0) {
    return 0;
  }
  if (OutputWide) {
    PRINT_UCS2_SINK Sink(Buffer, BufferSize);
    return FormatToSink(Sink, Cursor, Arguments);
  }
  PRINT_ASCII_SINK Sink(Buffer, BufferSize);
  return FormatToSink(Sink, Cursor, Arguments);
}

// Flags of 0 mean that both the format and the output are ASCII, so BufferSize is in bytes and
// characters alike.
UINTN EFIAPI AsciiBufferPrint(CHAR8 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString,
                              ...) {
  VA_LIST Marker;
  VA_START(Marker, FormatString);
  UINTN Length = PrintFormatEngine(StartOfBuffer, BufferSize, 0, FormatString, Marker);
  VA_END(Marker);
  return Length;
}

// BufferSize is in bytes and is halved for the engine: 80 bytes become 40 characters, and an odd
// last byte is left unused. A size of 1 becomes 0, so nothing is written.
UINTN UnicodeBufferPrintVa(CHAR16 *StartOfBuffer, UINTN BufferSize, const CHAR16 *FormatString,
                           VA_LIST Arguments) {
  // clang-format off
  ASSERT((((UINTN) (StartOfBuffer)) & 0x01) == 0);
  ASSERT((((UINTN) (FormatString)) & 0x01) == 0);
  // clang-format on
  return PrintFormatEngine((CHAR8 *)StartOfBuffer, BufferSize / sizeof(CHAR16),
                           PRINT_OUTPUT_WIDE | PRINT_FORMAT_WIDE, (const CHAR8 *)FormatString,
                           Arguments);
}

UINTN EFIAPI UnicodeBufferPrint(CHAR16 *StartOfBuffer, UINTN BufferSize, const CHAR16 *FormatString,
                                ...) {
  VA_LIST Marker;
  VA_START(Marker, FormatString);
  UINTN Length = UnicodeBufferPrintVa(StartOfBuffer, BufferSize, FormatString, Marker);
  VA_END(Marker);
  return Length;
}

// There is no size parameter: Buffer must have room for PRINT_SCRATCH_CHARS characters, as the
// scratch of FormatToSink has. Arguments must fill whole 64-bit slots, since the converters read
// them as UINT64.
UINTN EFIAPI PrintFormatEngineArgs(CHAR8 *Buffer, const CHAR8 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN Length = PrintFormatEngine(Buffer, PRINT_SCRATCH_CHARS, 0, Format, Marker);
  VA_END(Marker);
  return Length;
}
