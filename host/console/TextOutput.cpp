// The grid and the UEFI output rules of the host consoles (UEFI 2.10, 12.4).
#include "host/console/TextOutput.h"

#include <cstddef>

#include "Protocol/SimpleTextIn.h"

namespace kest::console {

namespace {

// The bits SetAttribute accepts: the colours and the wide bit.
constexpr UINTN kAttributeMask = 0xFF;
// The attribute's wide bit: what is written while it is set takes wide glyphs, two cells each.
constexpr UINTN kWideAttribute = 0x80;
constexpr UINT8 kDefaultAttribute = EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK);

}  // namespace

// The thunks and tables are set before the closing Reset, which picks the start mode, sizes the
// grid and tells the sink. Its status is dropped, so StartMode has to name a mode that QueryMode
// accepts.
TextOutput::TextOutput(std::vector<ModeSize> Modes, ScreenSink *Sink, UINTN StartMode)
    : Instance_{}, Mode_{}, Modes_(std::move(Modes)), Sink_(Sink), StartMode_(StartMode) {
  static_assert(offsetof(Instance, Protocol) == 0);
  Instance_.Protocol.Reset = ResetThunk;
  Instance_.Protocol.OutputString = OutputStringThunk;
  Instance_.Protocol.TestString = TestStringThunk;
  Instance_.Protocol.QueryMode = QueryModeThunk;
  Instance_.Protocol.SetMode = SetModeThunk;
  Instance_.Protocol.SetAttribute = SetAttributeThunk;
  Instance_.Protocol.ClearScreen = ClearScreenThunk;
  Instance_.Protocol.SetCursorPosition = SetCursorPositionThunk;
  Instance_.Protocol.EnableCursor = EnableCursorThunk;
  Instance_.Protocol.Mode = &Mode_;
  Instance_.Self = this;
  Mode_.MaxMode = static_cast<INT32>(Modes_.size());
  (void)Reset(FALSE);
}

// A wide glyph fills two cells but adds one character, so the text is shorter than the row by one
// for each of them. Trailing blanks are kept.
std::u16string TextOutput::RowText(UINTN Row) const {
  std::u16string Text;
  for (UINTN Column = 0; Column < Columns_; Column++) {
    const Cell &Here = At(Column, Row);
    if (!Here.WideTail) {
      Text.push_back(Here.Char);
    }
  }
  return Text;
}

EFI_STATUS TextOutput::Reset(BOOLEAN ExtendedVerification) {
  // Attribute and visibility come before SetMode, which fills the grid with the one and reports
  // the other to the sink.
  Mode_.Attribute = kDefaultAttribute;
  Mode_.CursorVisible = TRUE;
  return SetMode(StartMode_);
}

// NARROW_CHAR and WIDE_CHAR lie in the refused block from 0xFFF0 up, so callers have to test for
// them and for the cursor controls before asking here.
bool TextOutput::Displayable(CHAR16 Char) {
  // Controls, the surrogate halves (no single cell shows half a pair) and the specials block.
  return Char >= 0x20 && Char != 0x7F && !(Char >= 0x80 && Char < 0xA0) &&
         !(Char >= 0xD800 && Char < 0xE000) && Char < 0xFFF0;
}

EFI_STATUS TextOutput::OutputString(const CHAR16 *String) {
  if (String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  // The attribute gives the starting width; a NARROW_CHAR or WIDE_CHAR in the text changes it for
  // the rest of this string only.
  bool Wide = (Mode_.Attribute & kWideAttribute) != 0;
  for (; *String != 0; String++) {
    CHAR16 Char = *String;
    if (Char == NARROW_CHAR || Char == WIDE_CHAR) {
      Wide = Char == WIDE_CHAR;
    } else if (Char == CHAR_CARRIAGE_RETURN) {
      Mode_.CursorColumn = 0;
    } else if (Char == CHAR_LINEFEED) {
      // Moves down without touching the column; a new line from the left edge takes a carriage
      // return as well.
      LineFeed();
    } else if (Char == CHAR_BACKSPACE) {
      // Only moves the cursor, one cell at a time and not past the left edge; the character there
      // stays.
      if (Mode_.CursorColumn > 0) {
        Mode_.CursorColumn--;
      }
    } else if (Displayable(Char)) {
      Put(Char, Wide);
    } else {
      // The character is skipped and the rest is still written; the warning stays as the result
      // even when later characters are fine.
      Status = EFI_WARN_UNKNOWN_GLYPH;
    }
  }
  ShowCursor();
  return Status;
}

// Accepts the same characters that OutputString handles without a warning, so the two have to
// change together.
EFI_STATUS TextOutput::TestString(const CHAR16 *String) const {
  if (String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (; *String != 0; String++) {
    CHAR16 Char = *String;
    if (Char != NARROW_CHAR && Char != WIDE_CHAR && Char != CHAR_CARRIAGE_RETURN &&
        Char != CHAR_LINEFEED && Char != CHAR_BACKSPACE && !Displayable(Char)) {
      return EFI_UNSUPPORTED;
    }
  }
  return EFI_SUCCESS;
}

void TextOutput::Put(CHAR16 Char, bool Wide) {
  UINTN Width = Wide ? 2 : 1;
  // In 80 columns a wide character at column 79 would need cell 80 and moves to the next row; at
  // column 78 it just fits.
  if (Wide && static_cast<UINTN>(Mode_.CursorColumn) + 1 >= Columns_) {
    // A wide character does not fit in the last column: it goes to the next row.
    Mode_.CursorColumn = 0;
    LineFeed();
  }
  UINTN Column = static_cast<UINTN>(Mode_.CursorColumn);
  UINTN Row = static_cast<UINTN>(Mode_.CursorRow);
  auto Attribute = static_cast<UINT8>(Mode_.Attribute & ~kWideAttribute);
  // A wide character partly overwritten loses its other half, which becomes a blank.
  if (Grid_[Row * Columns_ + Column].WideTail) {
    // The cursor stands on the second half of a wide glyph, so its first half, one cell to the
    // left, is blanked in its own colours.
    Grid_[Row * Columns_ + Column - 1] = Cell{u' ', At(Column - 1, Row).Attribute, false};
    if (Sink_ != nullptr) {
      Sink_->Put(Column - 1, Row, u' ', At(Column - 1, Row).Attribute, false);
    }
  }
  UINTN End = Column + Width;
  // With a wide glyph in cells 10 and 11, a narrow character at 10 or a wide one at 9 ends at 11
  // and orphans that half. The bound keeps the test from running into the next row or past the
  // grid.
  if (End < Columns_ && Grid_[Row * Columns_ + End].WideTail) {
    Grid_[Row * Columns_ + End] = Cell{u' ', At(End, Row).Attribute, false};
    if (Sink_ != nullptr) {
      Sink_->Put(End, Row, u' ', At(End, Row).Attribute, false);
    }
  }
  Grid_[Row * Columns_ + Column] = Cell{Char, Attribute, false};
  if (Wide) {
    // The second cell holds no character of its own; the flag makes RowText skip it and lets a
    // later write find the half it cuts off.
    Grid_[Row * Columns_ + Column + 1] = Cell{0, Attribute, true};
  }
  if (Sink_ != nullptr) {
    Sink_->Put(Column, Row, Char, Attribute, Wide);
  }
  Mode_.CursorColumn = static_cast<INT32>(End);
  // The wrap happens at once, not with the next character, so the cursor stays within the grid and
  // filling the bottom right cell scrolls the screen.
  if (End >= Columns_) {
    Mode_.CursorColumn = 0;
    LineFeed();
  }
}

void TextOutput::LineFeed() {
  if (static_cast<UINTN>(Mode_.CursorRow) + 1 < Rows_) {
    Mode_.CursorRow++;
  } else {
    auto Attribute = static_cast<UINT8>(Mode_.Attribute & ~kWideAttribute);
    // Dropping the first row's cells and adding a blank row at the end keeps the grid at Columns_
    // * Rows_ cells; the cursor stays on the last row.
    Grid_.erase(Grid_.begin(), Grid_.begin() + static_cast<std::ptrdiff_t>(Columns_));
    Grid_.insert(Grid_.end(), Columns_, Cell{u' ', Attribute, false});
    if (Sink_ != nullptr) {
      Sink_->ScrollUp(Attribute);
    }
  }
  // Sent whether or not the screen scrolled, after any ScrollUp, with the row the cursor ended on.
  if (Sink_ != nullptr) {
    Sink_->LineFeed(static_cast<UINTN>(Mode_.CursorRow));
  }
}

EFI_STATUS TextOutput::QueryMode(UINTN ModeNumber, UINTN *Columns, UINTN *Rows) const {
  if (Columns == nullptr || Rows == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A mode of 0 columns is a gap in the list: it counts in MaxMode but can be neither queried nor
  // set.
  if (ModeNumber >= Modes_.size() || Modes_[ModeNumber].Columns == 0) {
    return EFI_UNSUPPORTED;
  }
  *Columns = Modes_[ModeNumber].Columns;
  *Rows = Modes_[ModeNumber].Rows;
  return EFI_SUCCESS;
}

EFI_STATUS TextOutput::SetMode(UINTN ModeNumber) {
  // Checked before anything changes, so a refused mode leaves the grid, cursor and current mode as
  // they were.
  if (ModeNumber >= Modes_.size() || Modes_[ModeNumber].Columns == 0) {
    return EFI_UNSUPPORTED;
  }
  Mode_.Mode = static_cast<INT32>(ModeNumber);
  Columns_ = Modes_[ModeNumber].Columns;
  Rows_ = Modes_[ModeNumber].Rows;
  auto Attribute = static_cast<UINT8>(Mode_.Attribute & ~kWideAttribute);
  // A mode change discards the text, even when the same mode is set again.
  Grid_.assign(Columns_ * Rows_, Cell{u' ', Attribute, false});
  if (Sink_ != nullptr) {
    Sink_->Resize(Columns_, Rows_, Attribute);
  }
  Mode_.CursorColumn = 0;
  Mode_.CursorRow = 0;
  ShowCursor();
  return EFI_SUCCESS;
}

EFI_STATUS TextOutput::SetAttribute(UINTN Attribute) {
  if ((Attribute & ~kAttributeMask) != 0) {
    return EFI_UNSUPPORTED;
  }
  // The wide bit is kept here for OutputString but masked out of the cells. Text already on the
  // grid keeps its colours until it is overwritten or cleared.
  Mode_.Attribute = static_cast<INT32>(Attribute);
  return EFI_SUCCESS;
}

EFI_STATUS TextOutput::ClearScreen() {
  Blank(static_cast<UINT8>(Mode_.Attribute & ~kWideAttribute));
  Mode_.CursorColumn = 0;
  Mode_.CursorRow = 0;
  ShowCursor();
  return EFI_SUCCESS;
}

void TextOutput::Blank(UINT8 Attribute) {
  Grid_.assign(Columns_ * Rows_, Cell{u' ', Attribute, false});
  if (Sink_ != nullptr) {
    Sink_->Clear(Attribute);
  }
}

EFI_STATUS TextOutput::SetCursorPosition(UINTN Column, UINTN Row) {
  // Both values are unsigned, so a negative number from a caller arrives as a huge one and is
  // refused here too.
  if (Column >= Columns_ || Row >= Rows_) {
    return EFI_UNSUPPORTED;
  }
  Mode_.CursorColumn = static_cast<INT32>(Column);
  Mode_.CursorRow = static_cast<INT32>(Row);
  ShowCursor();
  return EFI_SUCCESS;
}

EFI_STATUS TextOutput::EnableCursor(BOOLEAN Visible) {
  Mode_.CursorVisible = Visible ? TRUE : FALSE;
  ShowCursor();
  return EFI_SUCCESS;
}

void TextOutput::ShowCursor() {
  if (Sink_ != nullptr) {
    Sink_->Cursor(static_cast<UINTN>(Mode_.CursorColumn), static_cast<UINTN>(Mode_.CursorRow),
                  Mode_.CursorVisible != FALSE);
  }
}

// Relies on Protocol being the first member of Instance, as the constructor asserts. This must not
// be null; the thunks test it before they call.
TextOutput &TextOutput::From(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  return *reinterpret_cast<Instance *>(This)->Self;
}

EFI_STATUS EFIAPI TextOutput::ResetThunk(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                         BOOLEAN ExtendedVerification) {
  return This == nullptr ? EFI_INVALID_PARAMETER : From(This).Reset(ExtendedVerification);
}

EFI_STATUS EFIAPI TextOutput::OutputStringThunk(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                                const CHAR16 *String) {
  return This == nullptr ? EFI_INVALID_PARAMETER : From(This).OutputString(String);
}

EFI_STATUS EFIAPI TextOutput::TestStringThunk(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                              const CHAR16 *String) {
  return This == nullptr ? EFI_INVALID_PARAMETER : From(This).TestString(String);
}

EFI_STATUS EFIAPI TextOutput::QueryModeThunk(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                             UINTN ModeNumber, UINTN *Columns, UINTN *Rows) {
  return This == nullptr ? EFI_INVALID_PARAMETER : From(This).QueryMode(ModeNumber, Columns, Rows);
}

EFI_STATUS EFIAPI TextOutput::SetModeThunk(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                           UINTN ModeNumber) {
  return This == nullptr ? EFI_INVALID_PARAMETER : From(This).SetMode(ModeNumber);
}

EFI_STATUS EFIAPI TextOutput::SetAttributeThunk(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                                UINTN Attribute) {
  return This == nullptr ? EFI_INVALID_PARAMETER : From(This).SetAttribute(Attribute);
}

EFI_STATUS EFIAPI TextOutput::ClearScreenThunk(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  return This == nullptr ? EFI_INVALID_PARAMETER : From(This).ClearScreen();
}

EFI_STATUS EFIAPI TextOutput::SetCursorPositionThunk(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                                     UINTN Column, UINTN Row) {
  return This == nullptr ? EFI_INVALID_PARAMETER : From(This).SetCursorPosition(Column, Row);
}

EFI_STATUS EFIAPI TextOutput::EnableCursorThunk(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                                BOOLEAN Visible) {
  return This == nullptr ? EFI_INVALID_PARAMETER : From(This).EnableCursor(Visible);
}

}  // namespace kest::console
