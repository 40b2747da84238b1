// Plain UTF-8 lines of the console's rows, for output that is no terminal.
#include "host/console/PlainScreen.h"

#include "host/console/AnsiScreen.h"

namespace kest::console {

void PlainScreen::Resize(UINTN Columns, UINTN Rows, UINT8 Attribute) {
  Leave();
  Columns_ = Columns;
  Row_ = 0;
}

void PlainScreen::Clear(UINT8 Attribute) {
  Leave();
  Row_ = 0;
}

void PlainScreen::Put(UINTN Column, UINTN Row, CHAR16 Char, UINT8 Attribute, bool Wide) {
  MoveTo(Row);
  if (Line_.size() <= Column) {
    Line_.resize(Column + 1, u'\0');
  }
  Line_[Column] = Char;
  Touched_ = true;
}

void PlainScreen::ScrollUp(UINT8 Attribute) {
  // The row the cursor was on moved up with everything else.
  if (Row_ > 0) {
    Row_--;
  }
}

void PlainScreen::Cursor(UINTN Column, UINTN Row, bool Visible) { MoveTo(Row); }

// Leaving a row writes it; stepping down from a row that holds nothing is an empty line.
void PlainScreen::MoveTo(UINTN Row) {
  if (Row == Row_) {
    return;
  }
  if (!Touched_ && Row == Row_ + 1) {
    Write_("\n");
  }
  // A row written up to its last column wrapped onto the next: one line, as it was written.
  Leave(Row == Row_ + 1 && Line_.size() >= Columns_);
  Row_ = Row;
}

void PlainScreen::Finish() { Leave(); }

void PlainScreen::Leave(bool Wrapped) {
  if (!Touched_) {
    return;
  }
  size_t End = Line_.size();
  while (!Wrapped && End > 0 && (Line_[End - 1] == u' ' || Line_[End - 1] == u'\0')) {
    End--;
  }
  std::string Bytes;
  for (size_t Index = 0; Index < End; Index++) {
    AppendUtf8(Bytes, Line_[Index] == u'\0' ? u' ' : Line_[Index]);
  }
  if (!Wrapped) {
    Bytes.push_back('\n');
  }
  Write_(Bytes);
  Line_.clear();
  Touched_ = false;
}

}  // namespace kest::console
