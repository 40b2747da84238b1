// A screen sink for output that is no terminal (a pipe, a file): the text of each screen row as
// a plain UTF-8 line, written when the cursor leaves the row, without escape sequences or
// colours. What is overwritten on the row before it is left (a line editor's corrections) is
// written as it ends up.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "host/console/TextOutput.h"

namespace kest::console {

class PlainScreen : public ScreenSink {
 public:
  using Writer = std::function<void(std::string_view Bytes)>;
  explicit PlainScreen(Writer Write) : Write_(std::move(Write)) {}
  ~PlainScreen() override { Finish(); }

  void Resize(UINTN Columns, UINTN Rows, UINT8 Attribute) override;
  void Clear(UINT8 Attribute) override;
  void Put(UINTN Column, UINTN Row, CHAR16 Char, UINT8 Attribute, bool Wide) override;
  void ScrollUp(UINT8 Attribute) override;
  // Each line feed is a line: one call's "\r\n\r\n" leaves an empty row between.
  void LineFeed(UINTN Row) override { MoveTo(Row); }
  void Cursor(UINTN Column, UINTN Row, bool Visible) override;

  // Writes the row the cursor is on when it holds anything (at the end of the output).
  void Finish();

 private:
  void MoveTo(UINTN Row);
  void Leave(bool Wrapped = false);

  Writer Write_;
  UINTN Columns_ = 80;
  UINTN Row_ = 0;
  // The characters of row Row_, by column; 0 where nothing was written.
  std::u16string Line_;
  bool Touched_ = false;
};

}  // namespace kest::console
