// The extended simple text input protocol: keys with shift and toggle state, and functions
// called when a registered key is pressed (UEFI 2.10, 12.2).
#pragma once

#include "Protocol/SimpleTextIn.h"

// Extends the plain text input interface: each key comes with the shift and toggle state at the
// time it was pressed, and a caller may register a function for a chosen key. Keys are read by
// waiting on WaitForKeyEx and calling ReadKeyStrokeEx, or arrive through the registered function,
// which gets the same EFI_KEY_DATA. RegisterKeyNotify yields a handle that UnregisterKeyNotify
// needs later.
inline constexpr EFI_GUID gEfiSimpleTextInputExProtocolGuid = {
    0xDD9E7534, 0x7762, 0x4698, {0x8C, 0x14, 0xF5, 0x85, 0x17, 0xA6, 0x25, 0xAA}};

using EFI_KEY_TOGGLE_STATE = UINT8;

// KeyShiftState and KeyToggleState mean something only with their VALID bit set.
struct EFI_KEY_STATE {
  UINT32 KeyShiftState;
  EFI_KEY_TOGGLE_STATE KeyToggleState;
};
// 4 + 1 bytes, padded to 8 for the alignment of the UINT32.
static_assert(sizeof(EFI_KEY_STATE) == 8);
static_assert(offsetof(EFI_KEY_STATE, KeyToggleState) == 4);

// For registration this is a pattern, and on delivery it is the key itself.
struct EFI_KEY_DATA {
  EFI_INPUT_KEY Key;
  EFI_KEY_STATE KeyState;
};
static_assert(sizeof(EFI_KEY_DATA) == 12);
static_assert(offsetof(EFI_KEY_DATA, KeyState) == 4);

// Zero shift bits without this one mean the state is unknown, not that no key is held. Left
// Control held reads 0x80000000 | 0x08 = 0x80000008.
inline constexpr UINT32 EFI_SHIFT_STATE_VALID = 0x80000000;
// Right and left keys have neighbouring bits, so testing for either Control key takes the mask
// 0x04 | 0x08 = 0x0C.
inline constexpr UINT32 EFI_RIGHT_SHIFT_PRESSED = 0x00000001;
inline constexpr UINT32 EFI_LEFT_SHIFT_PRESSED = 0x00000002;
inline constexpr UINT32 EFI_RIGHT_CONTROL_PRESSED = 0x00000004;
inline constexpr UINT32 EFI_LEFT_CONTROL_PRESSED = 0x00000008;
inline constexpr UINT32 EFI_RIGHT_ALT_PRESSED = 0x00000010;
inline constexpr UINT32 EFI_LEFT_ALT_PRESSED = 0x00000020;
inline constexpr UINT32 EFI_RIGHT_LOGO_PRESSED = 0x00000040;
inline constexpr UINT32 EFI_LEFT_LOGO_PRESSED = 0x00000080;
inline constexpr UINT32 EFI_MENU_KEY_PRESSED = 0x00000100;
inline constexpr UINT32 EFI_SYS_REQ_PRESSED = 0x00000200;

inline constexpr EFI_KEY_TOGGLE_STATE EFI_TOGGLE_STATE_VALID = 0x80;
// Passed to SetState to ask for partial keystrokes too: a shift key pressed alone then arrives
// with both halves of Key zero.
inline constexpr EFI_KEY_TOGGLE_STATE EFI_KEY_STATE_EXPOSED = 0x40;
inline constexpr EFI_KEY_TOGGLE_STATE EFI_SCROLL_LOCK_ACTIVE = 0x01;
inline constexpr EFI_KEY_TOGGLE_STATE EFI_NUM_LOCK_ACTIVE = 0x02;
// With the valid bit, Caps Lock on is 0x80 | 0x04 = 0x84.
inline constexpr EFI_KEY_TOGGLE_STATE EFI_CAPS_LOCK_ACTIVE = 0x04;

struct EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL;

using EFI_INPUT_RESET_EX = EFI_STATUS(EFIAPI *)(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                                BOOLEAN ExtendedVerification);
using EFI_INPUT_READ_KEY_EX = EFI_STATUS(EFIAPI *)(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                                   EFI_KEY_DATA *KeyData);
using EFI_SET_STATE = EFI_STATUS(EFIAPI *)(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                           EFI_KEY_TOGGLE_STATE *KeyToggleState);
using EFI_KEY_NOTIFY_FUNCTION = EFI_STATUS(EFIAPI *)(EFI_KEY_DATA *KeyData);
// A key matches KeyData when the key is equal and, where KeyData's states are valid, the
// states are too.
using EFI_REGISTER_KEYSTROKE_NOTIFY =
    EFI_STATUS(EFIAPI *)(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_DATA *KeyData,
                         EFI_KEY_NOTIFY_FUNCTION KeyNotificationFunction, VOID **NotifyHandle);
using EFI_UNREGISTER_KEYSTROKE_NOTIFY =
    EFI_STATUS(EFIAPI *)(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, VOID *NotificationHandle);

// The first three members sit where the plain protocol has its own, yet the tables are not
// interchangeable: ReadKeyStrokeEx fills 12 bytes where ReadKeyStroke fills 4.
struct EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL {
  [[nodiscard]] EFI_INPUT_RESET_EX Reset;
  [[nodiscard]] EFI_INPUT_READ_KEY_EX ReadKeyStrokeEx;
  EFI_EVENT WaitForKeyEx;
  [[nodiscard]] EFI_SET_STATE SetState;
  // Keep the returned handle; the notify function receives only the key data, with no context
  // pointer, so it must find its own state elsewhere.
  [[nodiscard]] EFI_REGISTER_KEYSTROKE_NOTIFY RegisterKeyNotify;
  // Needed before the code of the notify function goes away, or the next matching key calls into
  // freed memory.
  [[nodiscard]] EFI_UNREGISTER_KEYSTROKE_NOTIFY UnregisterKeyNotify;
};
static_assert(sizeof(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL) == 48);
static_assert(offsetof(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL, WaitForKeyEx) == 16);
static_assert(offsetof(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL, RegisterKeyNotify) == 32);
static_assert(offsetof(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL, UnregisterKeyNotify) == 40);
