// A screen sink that draws on a VT100-compatible terminal: UTF-8 text, SGR colours, cursor
// moves, a scroll region of the mode's rows. It keeps what the terminal shows, so that a
// character written again over the same one (a page drawn again) costs no bytes. What it draws
// is held until the console looks for keys (every poll of the input, at most a poll period
// later) or a buffer's worth is pending: one write per screenful, not one per line.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/console/TextOutput.h"

namespace kest::console {

class AnsiScreen : public ScreenSink {
 public:
  using Writer = std::function<void(std::string_view Bytes)>;
  explicit AnsiScreen(Writer Write) : Write_(std::move(Write)) {}

  void Resize(UINTN Columns, UINTN Rows, UINT8 Attribute) override;
  void Clear(UINT8 Attribute) override;
  void Put(UINTN Column, UINTN Row, CHAR16 Char, UINT8 Attribute, bool Wide) override;
  void ScrollUp(UINT8 Attribute) override;
  void Cursor(UINTN Column, UINTN Row, bool Visible) override;
  void Flush() override;

 private:
  void MoveTo(UINTN Column, UINTN Row);
  void Colour(UINT8 Attribute);
  void Emit();

  static constexpr size_t kFlushBytes = 64 * 1024;

  // What a cell of the terminal shows; the right half of a wide character is Char 0.
  struct Shown {
    CHAR16 Char;
    UINT8 Attribute;
    bool Wide;
    bool operator==(const Shown &) const = default;
  };
  Shown &At(UINTN Column, UINTN Row) { return Shown_[Row * Columns_ + Column]; }

  Writer Write_;
  std::string Pending_;
  UINTN Columns_ = 0;
  UINTN Rows_ = 0;
  std::vector<Shown> Shown_;
  // Where the terminal's cursor is, when we know it, and its colours.
  std::optional<std::pair<UINTN, UINTN>> At_;
  std::optional<UINT8> Colour_;
  std::optional<bool> Visible_;
};

// UCS-2 character to UTF-8.
void AppendUtf8(std::string &Out, CHAR16 Char);

}  // namespace kest::console
