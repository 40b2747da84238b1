// The simple text input protocol: one key at a time, as a scan code or a UCS-2 character
// (UEFI 2.10, 12.3).
#pragma once

#include "Uefi/BaseType.h"

// Declares how a console hands over keystrokes: a key structure of two 16-bit halves, the codes
// each half may hold, and a table of two functions and an event. A caller waits on WaitForKey,
// then calls ReadKeyStroke, which does not block, and looks at ScanCode first to know which half
// carries the key. The GUID differs from that of the text output protocol only in the last digit
// of its first word, so compare it whole.
inline constexpr EFI_GUID gEfiSimpleTextInProtocolGuid = {
    0x387477C1, 0x69C7, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

// A key: ScanCode is SCAN_NULL when UnicodeChar carries the key, UnicodeChar 0 otherwise.
struct EFI_INPUT_KEY {
  // Must be checked along with UnicodeChar, since the number spaces overlap: 0x0008 is SCAN_DELETE
  // here but CHAR_BACKSPACE in the other field.
  UINT16 ScanCode;
  CHAR16 UnicodeChar;
};
static_assert(sizeof(EFI_INPUT_KEY) == 4);
static_assert(offsetof(EFI_INPUT_KEY, UnicodeChar) == 2);

// UEFI 2.10, 12.3, scan codes.
inline constexpr UINT16 SCAN_NULL = 0x0000;
// The arrows run up, down, right, left, an order that differs from the ARROW_ characters of the
// output protocol, so one cannot be turned into the other by adding a constant.
inline constexpr UINT16 SCAN_UP = 0x0001;
inline constexpr UINT16 SCAN_DOWN = 0x0002;
inline constexpr UINT16 SCAN_RIGHT = 0x0003;
inline constexpr UINT16 SCAN_LEFT = 0x0004;
inline constexpr UINT16 SCAN_HOME = 0x0005;
inline constexpr UINT16 SCAN_END = 0x0006;
inline constexpr UINT16 SCAN_INSERT = 0x0007;
inline constexpr UINT16 SCAN_DELETE = 0x0008;
inline constexpr UINT16 SCAN_PAGE_UP = 0x0009;
inline constexpr UINT16 SCAN_PAGE_DOWN = 0x000A;
// F1 to F12 are consecutive: key n has code 0x0A + n, so F12 is 0x0A + 12 = 0x16.
inline constexpr UINT16 SCAN_F1 = 0x000B;
inline constexpr UINT16 SCAN_F2 = 0x000C;
inline constexpr UINT16 SCAN_F3 = 0x000D;
inline constexpr UINT16 SCAN_F4 = 0x000E;
inline constexpr UINT16 SCAN_F5 = 0x000F;
inline constexpr UINT16 SCAN_F6 = 0x0010;
inline constexpr UINT16 SCAN_F7 = 0x0011;
inline constexpr UINT16 SCAN_F8 = 0x0012;
inline constexpr UINT16 SCAN_F9 = 0x0013;
inline constexpr UINT16 SCAN_F10 = 0x0014;
inline constexpr UINT16 SCAN_F11 = 0x0015;
inline constexpr UINT16 SCAN_F12 = 0x0016;
// Escape comes as a scan code, so a test of UnicodeChar alone misses it.
inline constexpr UINT16 SCAN_ESC = 0x0017;
inline constexpr UINT16 SCAN_PAUSE = 0x0048;
// The function keys resume here after a gap: key n from 13 to 24 has code 0x5B + n, so F24 is 0x5B
// + 24 = 0x73. A single range check from F1 to F24 would also take in SCAN_ESC and SCAN_PAUSE.
inline constexpr UINT16 SCAN_F13 = 0x0068;
inline constexpr UINT16 SCAN_F14 = 0x0069;
inline constexpr UINT16 SCAN_F15 = 0x006A;
inline constexpr UINT16 SCAN_F16 = 0x006B;
inline constexpr UINT16 SCAN_F17 = 0x006C;
inline constexpr UINT16 SCAN_F18 = 0x006D;
inline constexpr UINT16 SCAN_F19 = 0x006E;
inline constexpr UINT16 SCAN_F20 = 0x006F;
inline constexpr UINT16 SCAN_F21 = 0x0070;
inline constexpr UINT16 SCAN_F22 = 0x0071;
inline constexpr UINT16 SCAN_F23 = 0x0072;
inline constexpr UINT16 SCAN_F24 = 0x0073;
inline constexpr UINT16 SCAN_MUTE = 0x007F;
inline constexpr UINT16 SCAN_VOLUME_UP = 0x0080;
inline constexpr UINT16 SCAN_VOLUME_DOWN = 0x0081;
inline constexpr UINT16 SCAN_BRIGHTNESS_UP = 0x0100;
inline constexpr UINT16 SCAN_BRIGHTNESS_DOWN = 0x0101;
inline constexpr UINT16 SCAN_SUSPEND = 0x0102;
inline constexpr UINT16 SCAN_HIBERNATE = 0x0103;
inline constexpr UINT16 SCAN_TOGGLE_DISPLAY = 0x0104;
inline constexpr UINT16 SCAN_RECOVERY = 0x0105;
inline constexpr UINT16 SCAN_EJECT = 0x0106;

// The control characters a key may carry.
inline constexpr CHAR16 CHAR_NULL = 0x0000;
inline constexpr CHAR16 CHAR_BACKSPACE = 0x0008;
inline constexpr CHAR16 CHAR_TAB = 0x0009;
inline constexpr CHAR16 CHAR_LINEFEED = 0x000A;
// What the Enter key delivers; a line reader that waits for CHAR_LINEFEED alone would not see it.
inline constexpr CHAR16 CHAR_CARRIAGE_RETURN = 0x000D;

struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL;

using EFI_INPUT_RESET = EFI_STATUS(EFIAPI *)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This,
                                             BOOLEAN ExtendedVerification);
// EFI_NOT_READY when no key is waiting.
using EFI_INPUT_READ_KEY = EFI_STATUS(EFIAPI *)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This,
                                                EFI_INPUT_KEY *Key);

// Callers reach the members by offset, so their order is fixed.
struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL {
  [[nodiscard]] EFI_INPUT_RESET Reset;
  // Removes the key it returns, so a caller that only wants to look must keep the key itself.
  [[nodiscard]] EFI_INPUT_READ_KEY ReadKeyStroke;
  // Signalled while a key is waiting; for WaitForEvent.
  EFI_EVENT WaitForKey;
};
static_assert(sizeof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL) == 24);
static_assert(offsetof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL, ReadKeyStroke) == 8);
static_assert(offsetof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL, WaitForKey) == 16);
