// ANSI and UTF-8 output of the terminal console.
#include "host/console/AnsiScreen.h"

#include <array>

namespace kest::console {

namespace {

// UEFI colour numbers (blue is 1, red 4) to ANSI ones (red is 1, blue 4).
constexpr std::array<int, 8> kAnsiColour = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

void AppendUtf8(std::string &Out, CHAR16 Char) {
  if (Char < 0x80) {
    Out.push_back(static_cast<char>(Char));
  } else if (Char < 0x800) {
    Out.push_back(static_cast<char>(0xC0 | (Char >> 6)));
    Out.push_back(static_cast<char>(0x80 | (Char & 0x3F)));
  } else {
    Out.push_back(static_cast<char>(0xE0 | (Char >> 12)));
    Out.push_back(static_cast<char>(0x80 | ((Char >> 6) & 0x3F)));
    Out.push_back(static_cast<char>(0x80 | (Char & 0x3F)));
  }
}

void AnsiScreen::MoveTo(UINTN Column, UINTN Row) {
  if (At_ && At_->first == Column && At_->second == Row) {
    return;
  }
  std::string Move = "\x1b[" + std::to_string(Row + 1) + ";" + std::to_string(Column + 1) + "H";
  // A few cells ahead on the same row, the unchanged text in the current colours is shorter than
  // the move: it is written again instead.
  if (At_ && At_->second == Row && At_->first < Column && Column - At_->first < Move.size() &&
      Colour_ && Row < Rows_ && Column <= Columns_) {
    std::string Again;
    for (UINTN Skipped = At_->first; Skipped < Column; Skipped++) {
      const Shown &Cell = At(Skipped, Row);
      if (Cell.Attribute != *Colour_ || Cell.Wide || Cell.Char < 0x20 || Cell.Char >= 0x7F) {
        Again.clear();
        break;
      }
      Again.push_back(static_cast<char>(Cell.Char));
    }
    if (!Again.empty()) {
      Pending_ += Again;
      At_ = {Column, Row};
      return;
    }
  }
  Pending_ += Move;
  At_ = {Column, Row};
}

void AnsiScreen::Colour(UINT8 Attribute) {
  if (Colour_ == Attribute) {
    return;
  }
  UINT8 Foreground = Attribute & 0x0F;
  UINT8 Background = (Attribute >> 4) & 0x07;
  // Bright foregrounds are the aixterm colours 90-97.
  int ForegroundCode = (Foreground & EFI_BRIGHT) != 0 ? 90 : 30;
  Pending_ += "\x1b[0;" + std::to_string(ForegroundCode + kAnsiColour[Foreground & 0x07]) + ";" +
              std::to_string(40 + kAnsiColour[Background]) + "m";
  Colour_ = Attribute;
}

void AnsiScreen::Resize(UINTN Columns, UINTN Rows, UINT8 Attribute) {
  Columns_ = Columns;
  Rows_ = Rows;
  // The scroll region keeps a taller terminal from scrolling below the mode's last row; setting
  // it homes the cursor.
  Pending_ += "\x1b[1;" + std::to_string(Rows) + "r";
  At_ = {0, 0};
  Clear(Attribute);
}

void AnsiScreen::Clear(UINT8 Attribute) {
  Shown_.assign(Columns_ * Rows_, Shown{u' ', Attribute, false});
  Colour(Attribute);
  // Row by row: erasing a line fills it with the background colour on every terminal.
  for (UINTN Row = 0; Row < Rows_; Row++) {
    MoveTo(0, Row);
    Pending_ += "\x1b[2K";
  }
}

void AnsiScreen::Put(UINTN Column, UINTN Row, CHAR16 Char, UINT8 Attribute, bool Wide) {
  if (Column >= Columns_ || Row >= Rows_ || (Wide && Column + 1 >= Columns_)) {
    return;
  }
  Shown Written{Char, Attribute, Wide};
  bool TailSame = !Wide || At(Column + 1, Row) == Shown{0, Attribute, false};
  if (At(Column, Row) == Written && TailSame) {
    return;
  }
  At(Column, Row) = Written;
  if (Wide) {
    At(Column + 1, Row) = Shown{0, Attribute, false};
  }
  MoveTo(Column, Row);
  Colour(Attribute);
  AppendUtf8(Pending_, Char);
  // The terminal's own idea of the character's width and of the right edge may differ from the
  // grid's: after a wide character, one the terminal may draw wide (East Asian scripts, from
  // U+1100 on, outside the punctuation, arrows, box drawing and shapes of U+2000-U+2E7F) or the
  // last column, the next write places the cursor itself.
  bool MaybeWideThere = Char >= 0x1100 && !(Char >= 0x2000 && Char < 0x2E80);
  if (Wide || MaybeWideThere) {
    At_.reset();
  } else {
    At_ = {Column + 1, Row};
  }
}

void AnsiScreen::ScrollUp(UINT8 Attribute) {
  MoveTo(0, Rows_ - 1);
  // A line feed on the region's bottom row scrolls the region (at column 0, so a terminal that
  // adds a carriage return changes nothing); the new row is then blanked in the attribute
  // (terminals differ in what colour a scrolled-in row gets).
  Pending_ += "\n";
  Colour(Attribute);
  Pending_ += "\x1b[2K";
  Shown_.erase(Shown_.begin(), Shown_.begin() + static_cast<std::ptrdiff_t>(Columns_));
  Shown_.insert(Shown_.end(), Columns_, Shown{u' ', Attribute, false});
}

void AnsiScreen::Cursor(UINTN Column, UINTN Row, bool Visible) {
  if (Visible_ != Visible) {
    Pending_ += Visible ? "\x1b[?25h" : "\x1b[?25l";
    Visible_ = Visible;
  }
  MoveTo(Column, Row);
  if (Pending_.size() >= kFlushBytes) {
    Emit();
  }
}

void AnsiScreen::Flush() { Emit(); }

void AnsiScreen::Emit() {
  if (!Pending_.empty()) {
    Write_(Pending_);
    Pending_.clear();
  }
}

}  // namespace kest::console
