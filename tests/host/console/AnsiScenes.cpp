// Writes, for a few scenes of console output, the ANSI stream the terminal console sends and
// the scripted grid of the same calls, as JSON for ansi_matches_grid.py.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "host/console/AnsiScreen.h"
#include "host/console/TextOutput.h"

namespace {

using kest::console::AnsiScreen;
using kest::console::ModeSize;
using kest::console::TextOutput;

// One drawing and the terminal to replay it in. The size is only copied into the JSON: the
// console's own modes are the same for every scene.
struct Scene {
  const char *Name;
  UINTN TerminalColumns;
  UINTN TerminalRows;
  std::function<void(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out)> Draw;
};

// Accepts a status that must not be ignored silently, so a warning or refusal does not end the
// scene; the stream and the grid still record its effect.
void Discard(EFI_STATUS) {}

void Print(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out, const char16_t *Text) {
  Discard(Out->OutputString(Out, Text));
}

// Writes 8 rows of 16 two-letter samples, 32 columns wide, so no row wraps and each colour pair
// has its own cells.
void EveryColour(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out) {
  for (UINTN Background = 0; Background < 8; Background++) {
    for (UINTN Foreground = 0; Foreground < 16; Foreground++) {
      Discard(Out->SetAttribute(Out, EFI_TEXT_ATTR(Foreground, Background)));
      Print(Out, u"Ab");
    }
    Print(Out, u"\r\n");
  }
}

// The text has 86 characters. Three copies make 258, which fill three 80-column rows and 18 cells
// of a fourth.
void Wrapping(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out) {
  Discard(Out->SetAttribute(Out, EFI_TEXT_ATTR(EFI_WHITE, EFI_BLUE)));
  for (int Line = 0; Line < 3; Line++) {
    Print(
        Out,
        u"0123456789abcdefghijklmnopqrstuvwxyz-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-wraps here: ");
  }
  // Two backspaces let "CK" overwrite "ck"; the bare line feed then keeps the column, so "feed
  // only" starts in column 4.
  Print(Out, u"\r\nback\b\bCK\nfeed only");
}

void Scrolling(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out) {
  for (int Line = 0; Line < 40; Line++) {
    Discard(Out->SetAttribute(
        Out, EFI_TEXT_ATTR(static_cast<UINTN>(Line % 15) + 1, static_cast<UINTN>(Line % 8))));
    std::u16string Text =
        u"line " + std::u16string(1, static_cast<char16_t>(u'A' + Line % 26)) + u"\r\n";
    Print(Out, Text.c_str());
  }
  // The bottom-right cell: writing it scrolls once more.
  Discard(Out->SetCursorPosition(Out, 79, 24));
  Discard(Out->SetAttribute(Out, EFI_TEXT_ATTR(EFI_YELLOW, EFI_RED)));
  Print(Out, u"!");
}

void PopUp(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out) {
  Discard(Out->SetAttribute(Out, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK)));
  Discard(Out->ClearScreen(Out));
  Print(Out, u"Behind the box");
  Discard(Out->EnableCursor(Out, FALSE));
  Discard(Out->SetAttribute(Out, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLUE)));
  // The box is 12 cells wide, so column 34 centres it: (80 - 12) / 2.
  Discard(Out->SetCursorPosition(Out, 34, 10));
  Print(Out, u"\u250C\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2510");
  Discard(Out->SetCursorPosition(Out, 34, 11));
  Print(Out, u"\u2502Press Key!\u2502");
  Discard(Out->SetCursorPosition(Out, 34, 12));
  Print(Out, u"\u2514\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2518");
  Discard(Out->SetCursorPosition(Out, 0, 20));
  Print(Out,
        u"\u2550\u2551\u2554\u2557\u255A\u255D\u2588\u2591\u25B2\u25BC\u2190\u2191\u2192\u2193");
  Discard(Out->SetAttribute(Out, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK)));
  // The final cursor position is part of the result, and the cursor is still hidden from before
  // the box.
  Discard(Out->SetCursorPosition(Out, 5, 22));
}

// 0xFFF1 turns wide output on and 0xFFF0 turns it off.
void Wide(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out) {
  Print(Out, u"narrow \xFFF1\u4E2D\u6587\xFFF0 again");
  // The first wide character takes columns 77 and 78. The second does not fit in 79 and wraps
  // whole, so "z" lands in column 2 of the next row.
  Discard(Out->SetCursorPosition(Out, 77, 2));
  Print(Out, u"\xFFF1\u4E2D\u6587\xFFF0z");
  // Column 9 is the left half of the second wide character in row 0; overwriting it must blank the
  // right half too.
  Discard(Out->SetCursorPosition(Out, 9, 0));
  Print(Out, u"x");
  // Characters a terminal draws wide, given without the wide mark: the grid has them narrow, and
  // the terminal's cursor must not drift after them.
  Discard(Out->SetCursorPosition(Out, 0, 4));
  Print(Out,
        u"\u4E2D"
        u"ab"
        u"\u6587"
        u"cd");
}

// Mode 2 is 100 by 31, so 35 lines scroll it. The cursor ends on the last cell without writing
// there, which must not scroll.
void LargerMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out) {
  Discard(Out->SetAttribute(Out, EFI_TEXT_ATTR(EFI_GREEN, EFI_BLACK)));
  Discard(Out->SetMode(Out, 2));
  for (int Line = 0; Line < 35; Line++) {
    Print(
        Out,
        u"a line of the 100-column mode that is long enough to wrap past the hundredth column, and on\r\n");
  }
  Discard(Out->SetCursorPosition(Out, 99, 30));
}

void AppendJsonString(std::string &Out, const std::string &Bytes) {
  Out += '"';
  char Escape[8];
  // The bytes are taken as unsigned: a signed 0xE2 would be negative, fail the 0x7F test and print
  // with too many digits. An escape is six characters plus the terminator, which fits in Escape.
  for (unsigned char Byte : Bytes) {
    if (Byte == '"' || Byte == '\\' || Byte < 0x20 || Byte >= 0x7F) {
      // Bytes as \u00XX: the reader turns them back into bytes before decoding UTF-8.
      std::snprintf(Escape, sizeof(Escape), "\\u%04x", Byte);
      Out += Escape;
    } else {
      Out += static_cast<char>(Byte);
    }
  }
  Out += '"';
}

}  // namespace

int main() {
  // Some drawings appear twice with different terminals: the grid is the same, and the stream must
  // reproduce it in the larger window as well.
  const Scene Scenes[] = {
      {"colours", 80, 25, EveryColour},
      {"wrapping", 80, 25, Wrapping},
      {"wrapping-wide-terminal", 120, 40, Wrapping},
      {"scrolling", 80, 25, Scrolling},
      {"scrolling-tall-terminal", 90, 45, Scrolling},
      {"pop-up", 80, 25, PopUp},
      {"wide", 80, 25, Wide},
      {"larger-mode", 100, 31, LargerMode},
      {"larger-mode-in-larger-terminal", 132, 43, LargerMode},
  };
  std::string Json = "[";
  for (const Scene &Each : Scenes) {
    std::string Stream;
    // Each scene starts with a new screen and console. Stream is declared before the screen that
    // appends to it, and the screen before the output that draws on it, so each outlives its user.
    AnsiScreen Screen([&Stream](std::string_view Bytes) { Stream.append(Bytes); });
    TextOutput Output({{80, 25}, {80, 50}, {100, 31}}, &Screen);
    Each.Draw(Output.Protocol());
    // As the console does when it next looks for keys.
    Screen.Flush();
    // Anything beyond the opening bracket means that a scene was already written.
    if (Json.size() > 1) {
      Json += ",";
    }
    Json += "\n{\"name\": \"" + std::string(Each.Name) + "\", \"terminal\": [" +
            std::to_string(Each.TerminalColumns) + ", " + std::to_string(Each.TerminalRows) +
            "], \"ansi\": ";
    AppendJsonString(Json, Stream);
    const SIMPLE_TEXT_OUTPUT_MODE &Mode = Output.Mode();
    Json += ", \"cursor\": [" + std::to_string(Mode.CursorColumn) + ", " +
            std::to_string(Mode.CursorRow) + ", " + (Mode.CursorVisible ? "true" : "false") +
            "], \"cells\": [";
    // Rows and Columns follow the mode the scene ended in, so the larger-mode scenes write 100 by
    // 31 cells.
    for (UINTN Row = 0; Row < Output.Rows(); Row++) {
      Json += Row == 0 ? "[" : ",\n[";
      for (UINTN Column = 0; Column < Output.Columns(); Column++) {
        const auto &Here = Output.At(Column, Row);
        // A cell is [character code, attribute, 1 for the right half of a wide character].
        Json += (Column == 0 ? "[" : ",[") + std::to_string(Here.Char) + "," +
                std::to_string(Here.Attribute) + "," + (Here.WideTail ? "1" : "0") + "]";
      }
      Json += "]";
    }
    Json += "]}";
  }
  Json += "\n]\n";
  std::fwrite(Json.data(), 1, Json.size(), stdout);
  return 0;
}
