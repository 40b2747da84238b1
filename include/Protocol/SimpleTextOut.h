// The simple text output protocol: UCS-2 text on a grid of character cells with colours and a
// cursor (UEFI 2.10, 12.4).
#pragma once

#include "Uefi/BaseType.h"

// Declares the text console's interface: the device's published state, colour attributes, the code
// points for frames, blocks and arrows, and a table of functions that draw on a grid of cells. A
// caller asks QueryMode for the size of a mode, picks one with SetMode, then sets colour and
// cursor and sends zero-terminated strings to OutputString. Each of these calls changes shared
// device state, which Mode lets callers read, so code that borrows the console should save
// attribute and cursor first and restore them afterwards.
inline constexpr EFI_GUID gEfiSimpleTextOutProtocolGuid = {
    0x387477C2, 0x69C7, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

// The device's state, read by callers and kept up to date by the device.
struct SIMPLE_TEXT_OUTPUT_MODE {
  // The number of modes, not the highest one: valid mode numbers run from 0 to MaxMode - 1.
  // QueryMode may still refuse one of them, so a loop over modes must skip failures instead of
  // stopping.
  INT32 MaxMode;
  INT32 Mode;
  // The current colours in the form SetAttribute takes, so a saved value can be passed straight
  // back.
  INT32 Attribute;
  // Column and row count from 0, with the top left cell at 0, 0.
  INT32 CursorColumn;
  INT32 CursorRow;
  BOOLEAN CursorVisible;
};
// Five INT32 fields and one BOOLEAN make 21 bytes, padded to 24.
static_assert(sizeof(SIMPLE_TEXT_OUTPUT_MODE) == 24);
static_assert(offsetof(SIMPLE_TEXT_OUTPUT_MODE, Attribute) == 8);
static_assert(offsetof(SIMPLE_TEXT_OUTPUT_MODE, CursorRow) == 16);
static_assert(offsetof(SIMPLE_TEXT_OUTPUT_MODE, CursorVisible) == 20);

// Attributes: foreground in bits 0-3, background in bits 4-6.
inline constexpr UINTN EFI_BLACK = 0x00;
inline constexpr UINTN EFI_BLUE = 0x01;
inline constexpr UINTN EFI_GREEN = 0x02;
inline constexpr UINTN EFI_CYAN = 0x03;
inline constexpr UINTN EFI_RED = 0x04;
inline constexpr UINTN EFI_MAGENTA = 0x05;
inline constexpr UINTN EFI_BROWN = 0x06;
inline constexpr UINTN EFI_LIGHTGRAY = 0x07;
// The intensity bit, which turns a dark colour into its light partner: EFI_BLUE | EFI_BRIGHT is
// 0x01 | 0x08 = 0x09, EFI_LIGHTBLUE. Alone it brightens black, hence the same value as
// EFI_DARKGRAY.
inline constexpr UINTN EFI_BRIGHT = 0x08;
inline constexpr UINTN EFI_DARKGRAY = 0x08;
inline constexpr UINTN EFI_LIGHTBLUE = 0x09;
inline constexpr UINTN EFI_LIGHTGREEN = 0x0A;
inline constexpr UINTN EFI_LIGHTCYAN = 0x0B;
inline constexpr UINTN EFI_LIGHTRED = 0x0C;
inline constexpr UINTN EFI_LIGHTMAGENTA = 0x0D;
inline constexpr UINTN EFI_YELLOW = 0x0E;
inline constexpr UINTN EFI_WHITE = 0x0F;

// Background values are already shifted into place, so they combine with a foreground by OR and
// must not go through EFI_TEXT_ATTR. Only eight exist, as three bits leave no room for the bright
// colours.
inline constexpr UINTN EFI_BACKGROUND_BLACK = 0x00;
inline constexpr UINTN EFI_BACKGROUND_BLUE = 0x10;
inline constexpr UINTN EFI_BACKGROUND_GREEN = 0x20;
inline constexpr UINTN EFI_BACKGROUND_CYAN = 0x30;
inline constexpr UINTN EFI_BACKGROUND_RED = 0x40;
inline constexpr UINTN EFI_BACKGROUND_MAGENTA = 0x50;
inline constexpr UINTN EFI_BACKGROUND_BROWN = 0x60;
inline constexpr UINTN EFI_BACKGROUND_LIGHTGRAY = 0x70;

// Foreground and background colour numbers (0-15, 0-7) to an attribute.
constexpr UINTN EFI_TEXT_ATTR(UINTN Foreground, UINTN Background) {
  // Yellow on blue is EFI_TEXT_ATTR(0x0E, 0x01) = 0x0E | 0x10 = 0x1E. Nothing is masked, so the
  // shifted EFI_BACKGROUND_BLUE given as Background would yield 0x100, outside the attribute bits.
  return Foreground | (Background << 4);
}

// Marks inside a string: the characters after NARROW_CHAR take one cell, after WIDE_CHAR two.
// The marks take no cell; a string starts narrow.
inline constexpr CHAR16 NARROW_CHAR = 0xFFF0;
// Counts matter for alignment: after this mark three characters advance the cursor by 6 columns,
// so string length is not display width.
inline constexpr CHAR16 WIDE_CHAR = 0xFFF1;

// The characters every device must be able to show (UEFI 2.10, 12.4, required characters).
inline constexpr CHAR16 BOXDRAW_HORIZONTAL = 0x2500;
inline constexpr CHAR16 BOXDRAW_VERTICAL = 0x2502;
// Corners are named by where their lines lead, not by where they sit: DOWN_RIGHT is the top left
// corner of a box and UP_LEFT the bottom right.
inline constexpr CHAR16 BOXDRAW_DOWN_RIGHT = 0x250C;
inline constexpr CHAR16 BOXDRAW_DOWN_LEFT = 0x2510;
inline constexpr CHAR16 BOXDRAW_UP_RIGHT = 0x2514;
inline constexpr CHAR16 BOXDRAW_UP_LEFT = 0x2518;
inline constexpr CHAR16 BOXDRAW_VERTICAL_RIGHT = 0x251C;
inline constexpr CHAR16 BOXDRAW_VERTICAL_LEFT = 0x2524;
inline constexpr CHAR16 BOXDRAW_DOWN_HORIZONTAL = 0x252C;
inline constexpr CHAR16 BOXDRAW_UP_HORIZONTAL = 0x2534;
inline constexpr CHAR16 BOXDRAW_VERTICAL_HORIZONTAL = 0x253C;
// From here to 0x256C the codes are consecutive, unlike the single-line ones above, which are
// spaced unevenly.
inline constexpr CHAR16 BOXDRAW_DOUBLE_HORIZONTAL = 0x2550;
inline constexpr CHAR16 BOXDRAW_DOUBLE_VERTICAL = 0x2551;
// DOUBLE after a direction doubles that line only, and in front it doubles both: here the right
// arm is double and the down arm single, the next is the reverse, and the third has both double.
inline constexpr CHAR16 BOXDRAW_DOWN_RIGHT_DOUBLE = 0x2552;
inline constexpr CHAR16 BOXDRAW_DOWN_DOUBLE_RIGHT = 0x2553;
inline constexpr CHAR16 BOXDRAW_DOUBLE_DOWN_RIGHT = 0x2554;
inline constexpr CHAR16 BOXDRAW_DOWN_LEFT_DOUBLE = 0x2555;
inline constexpr CHAR16 BOXDRAW_DOWN_DOUBLE_LEFT = 0x2556;
inline constexpr CHAR16 BOXDRAW_DOUBLE_DOWN_LEFT = 0x2557;
inline constexpr CHAR16 BOXDRAW_UP_RIGHT_DOUBLE = 0x2558;
inline constexpr CHAR16 BOXDRAW_UP_DOUBLE_RIGHT = 0x2559;
inline constexpr CHAR16 BOXDRAW_DOUBLE_UP_RIGHT = 0x255A;
inline constexpr CHAR16 BOXDRAW_UP_LEFT_DOUBLE = 0x255B;
inline constexpr CHAR16 BOXDRAW_UP_DOUBLE_LEFT = 0x255C;
inline constexpr CHAR16 BOXDRAW_DOUBLE_UP_LEFT = 0x255D;
inline constexpr CHAR16 BOXDRAW_VERTICAL_RIGHT_DOUBLE = 0x255E;
inline constexpr CHAR16 BOXDRAW_VERTICAL_DOUBLE_RIGHT = 0x255F;
inline constexpr CHAR16 BOXDRAW_DOUBLE_VERTICAL_RIGHT = 0x2560;
inline constexpr CHAR16 BOXDRAW_VERTICAL_LEFT_DOUBLE = 0x2561;
inline constexpr CHAR16 BOXDRAW_VERTICAL_DOUBLE_LEFT = 0x2562;
inline constexpr CHAR16 BOXDRAW_DOUBLE_VERTICAL_LEFT = 0x2563;
inline constexpr CHAR16 BOXDRAW_DOWN_HORIZONTAL_DOUBLE = 0x2564;
inline constexpr CHAR16 BOXDRAW_DOWN_DOUBLE_HORIZONTAL = 0x2565;
inline constexpr CHAR16 BOXDRAW_DOUBLE_DOWN_HORIZONTAL = 0x2566;
inline constexpr CHAR16 BOXDRAW_UP_HORIZONTAL_DOUBLE = 0x2567;
inline constexpr CHAR16 BOXDRAW_UP_DOUBLE_HORIZONTAL = 0x2568;
inline constexpr CHAR16 BOXDRAW_DOUBLE_UP_HORIZONTAL = 0x2569;
inline constexpr CHAR16 BOXDRAW_VERTICAL_HORIZONTAL_DOUBLE = 0x256A;
inline constexpr CHAR16 BOXDRAW_VERTICAL_DOUBLE_HORIZONTAL = 0x256B;
inline constexpr CHAR16 BOXDRAW_DOUBLE_VERTICAL_HORIZONTAL = 0x256C;

inline constexpr CHAR16 BLOCKELEMENT_FULL_BLOCK = 0x2588;
inline constexpr CHAR16 BLOCKELEMENT_LIGHT_SHADE = 0x2591;

inline constexpr CHAR16 GEOMETRICSHAPE_UP_TRIANGLE = 0x25B2;
// The right and left shapes are Unicode's pointer forms, so the four codes are not evenly spaced
// and cannot be computed from one another.
inline constexpr CHAR16 GEOMETRICSHAPE_RIGHT_TRIANGLE = 0x25BA;
inline constexpr CHAR16 GEOMETRICSHAPE_DOWN_TRIANGLE = 0x25BC;
inline constexpr CHAR16 GEOMETRICSHAPE_LEFT_TRIANGLE = 0x25C4;

// Runs clockwise from the left: left, up, right, down.
inline constexpr CHAR16 ARROW_LEFT = 0x2190;
inline constexpr CHAR16 ARROW_UP = 0x2191;
inline constexpr CHAR16 ARROW_RIGHT = 0x2192;
inline constexpr CHAR16 ARROW_DOWN = 0x2193;

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;

using EFI_TEXT_RESET = EFI_STATUS(EFIAPI *)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                            BOOLEAN ExtendedVerification);
// EFI_WARN_UNKNOWN_GLYPH when some characters could not be shown.
using EFI_TEXT_STRING = EFI_STATUS(EFIAPI *)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                             CONST CHAR16 *String);
using EFI_TEXT_TEST_STRING = EFI_STATUS(EFIAPI *)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                                  CONST CHAR16 *String);
using EFI_TEXT_QUERY_MODE = EFI_STATUS(EFIAPI *)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                                 UINTN ModeNumber, UINTN *Columns, UINTN *Rows);
using EFI_TEXT_SET_MODE = EFI_STATUS(EFIAPI *)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                               UINTN ModeNumber);
using EFI_TEXT_SET_ATTRIBUTE = EFI_STATUS(EFIAPI *)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                                    UINTN Attribute);
using EFI_TEXT_CLEAR_SCREEN = EFI_STATUS(EFIAPI *)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This);
using EFI_TEXT_SET_CURSOR_POSITION = EFI_STATUS(EFIAPI *)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                                          UINTN Column, UINTN Row);
using EFI_TEXT_ENABLE_CURSOR = EFI_STATUS(EFIAPI *)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                                    BOOLEAN Visible);

// The member order is the binary interface; a caller compiled against it finds each function by
// offset.
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  [[nodiscard]] EFI_TEXT_RESET Reset;
  // Starts at the cursor and moves it along. A line feed only moves down, so a new line needs
  // carriage return and line feed together. An unknown glyph gives a warning, which is not an
  // error status, and the rest is still written.
  [[nodiscard]] EFI_TEXT_STRING OutputString;
  // Checks whether a string can be shown without writing it, which allows a plain fallback to be
  // chosen first.
  [[nodiscard]] EFI_TEXT_TEST_STRING TestString;
  [[nodiscard]] EFI_TEXT_QUERY_MODE QueryMode;
  // Also clears the screen and puts the cursor at 0, 0, so anything worth keeping must be drawn
  // again.
  [[nodiscard]] EFI_TEXT_SET_MODE SetMode;
  [[nodiscard]] EFI_TEXT_SET_ATTRIBUTE SetAttribute;
  // Fills with the current background, so SetAttribute has to come first for a coloured screen.
  [[nodiscard]] EFI_TEXT_CLEAR_SCREEN ClearScreen;
  // Both values must be below the Columns and Rows that QueryMode gives for the current mode: on
  // an 80 by 25 screen the last cell is 79, 24.
  [[nodiscard]] EFI_TEXT_SET_CURSOR_POSITION SetCursorPosition;
  [[nodiscard]] EFI_TEXT_ENABLE_CURSOR EnableCursor;
  SIMPLE_TEXT_OUTPUT_MODE *Mode;
};
static_assert(sizeof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL) == 80);
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString) == 8);
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, QueryMode) == 24);
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, SetAttribute) == 40);
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, SetCursorPosition) == 56);
// Nine function pointers of 8 bytes come first: 9 * 8 = 72.
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, Mode) == 72);
