// The simple text output protocol of the host consoles: a grid of character cells with the
// UEFI output rules (wrap at the right edge, scroll at the bottom, wide characters after
// WIDE_CHAR), mirrored to a sink that draws it somewhere.
#pragma once

#include <string>
#include <vector>

#include "Protocol/SimpleTextOut.h"

namespace kest::console {

struct Cell {
  CHAR16 Char = u' ';
  UINT8 Attribute = 0;
  // The right half of a wide character; Char is then 0.
  bool WideTail = false;
};

struct ModeSize {
  UINTN Columns;
  UINTN Rows;
};

// What a console draws on: told each change of the grid after it is made.
class ScreenSink {
 public:
  virtual ~ScreenSink() = default;
  // A new mode: the screen is Columns x Rows, all blank in Attribute.
  virtual void Resize(UINTN Columns, UINTN Rows, UINT8 Attribute) = 0;
  virtual void Clear(UINT8 Attribute) = 0;
  // A character at (Column, Row); a wide one covers Column + 1 too.
  virtual void Put(UINTN Column, UINTN Row, CHAR16 Char, UINT8 Attribute, bool Wide) = 0;
  // Everything moves up a row; the bottom row comes in blank in Attribute.
  virtual void ScrollUp(UINT8 Attribute) = 0;
  // A line feed took the cursor down to Row (after a scroll, the bottom row again).
  virtual void LineFeed(UINTN Row) {}
  // Called at the end of every protocol call: where the cursor now is and whether it shows.
  virtual void Cursor(UINTN Column, UINTN Row, bool Visible) = 0;
  // Writes out what the sink still holds back; the console calls it whenever it looks for keys.
  virtual void Flush() {}
};

class TextOutput {
 public:
  // Modes is the list of QueryMode's answers; mode 0 must be 80 x 25. A mode of 0 x 0 is one
  // the device does not support (mode 1, 80 x 50, may be missing while mode 2 is there).
  // StartMode is the mode the console starts in and Reset returns to: the device's own size.
  TextOutput(std::vector<ModeSize> Modes, ScreenSink *Sink, UINTN StartMode = 0);
  TextOutput(const TextOutput &) = delete;
  TextOutput &operator=(const TextOutput &) = delete;

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Protocol() { return &Instance_.Protocol; }
  const SIMPLE_TEXT_OUTPUT_MODE &Mode() const { return Mode_; }

  UINTN Columns() const { return Columns_; }
  UINTN Rows() const { return Rows_; }
  const Cell &At(UINTN Column, UINTN Row) const { return Grid_[Row * Columns_ + Column]; }
  // The row's characters (a wide character once, its tail skipped), trailing blanks kept.
  std::u16string RowText(UINTN Row) const;

  [[nodiscard]] EFI_STATUS Reset(BOOLEAN ExtendedVerification);
  [[nodiscard]] EFI_STATUS OutputString(const CHAR16 *String);
  [[nodiscard]] EFI_STATUS TestString(const CHAR16 *String) const;
  [[nodiscard]] EFI_STATUS QueryMode(UINTN ModeNumber, UINTN *Columns, UINTN *Rows) const;
  [[nodiscard]] EFI_STATUS SetMode(UINTN ModeNumber);
  [[nodiscard]] EFI_STATUS SetAttribute(UINTN Attribute);
  [[nodiscard]] EFI_STATUS ClearScreen();
  [[nodiscard]] EFI_STATUS SetCursorPosition(UINTN Column, UINTN Row);
  [[nodiscard]] EFI_STATUS EnableCursor(BOOLEAN Visible);

 private:
  struct Instance {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol;
    TextOutput *Self;
  };
  static TextOutput &From(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This);
  [[nodiscard]] static EFI_STATUS EFIAPI ResetThunk(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                                    BOOLEAN ExtendedVerification);
  [[nodiscard]] static EFI_STATUS EFIAPI OutputStringThunk(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                                           const CHAR16 *String);
  [[nodiscard]] static EFI_STATUS EFIAPI TestStringThunk(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                                         const CHAR16 *String);
  [[nodiscard]] static EFI_STATUS EFIAPI QueryModeThunk(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                                        UINTN ModeNumber, UINTN *Columns,
                                                        UINTN *Rows);
  [[nodiscard]] static EFI_STATUS EFIAPI SetModeThunk(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                                      UINTN ModeNumber);
  [[nodiscard]] static EFI_STATUS EFIAPI SetAttributeThunk(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                                           UINTN Attribute);
  [[nodiscard]] static EFI_STATUS EFIAPI ClearScreenThunk(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This);
  [[nodiscard]] static EFI_STATUS EFIAPI
  SetCursorPositionThunk(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column, UINTN Row);
  [[nodiscard]] static EFI_STATUS EFIAPI EnableCursorThunk(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                                           BOOLEAN Visible);

  static bool Displayable(CHAR16 Char);
  void Put(CHAR16 Char, bool Wide);
  void LineFeed();
  void Blank(UINT8 Attribute);
  void ShowCursor();

  Instance Instance_;
  SIMPLE_TEXT_OUTPUT_MODE Mode_;
  std::vector<ModeSize> Modes_;
  ScreenSink *Sink_;
  UINTN StartMode_;
  UINTN Columns_ = 0;
  UINTN Rows_ = 0;
  std::vector<Cell> Grid_;
};

}  // namespace kest::console
