// The display engine protocol and the records that the form browser and the engine exchange:
// the browser fills a DISPLAY_FORM_DATA per page, the engine draws it, reads keys and answers in
// a DISPLAY_USER_INPUT. Both sides are built from this header, so every layout is asserted.
#pragma once

#include "Protocol/SimpleTextIn.h"
#include "Uefi/Ifr.h"
#include "Uefi/ListLink.h"

inline constexpr EFI_GUID gFormDisplayProtocolGuid = {
    0x9BBE29E9, 0xFDA1, 0x41EC, {0xAD, 0x52, 0x45, 0x22, 0x13, 0x74, 0x2D, 0x2E}};

// Four characters in the low bytes of a 64-bit signature word.
constexpr UINT64 DisplaySignature(char A, char B, char C, char D) {
  return UINT64(UINT8(A)) | UINT64(UINT8(B)) << 8 | UINT64(UINT8(C)) << 16 | UINT64(UINT8(D)) << 24;
}
inline constexpr UINT64 DISPLAY_STATEMENT_SIGNATURE = DisplaySignature('F', 'S', 'T', 'A');
inline constexpr UINT64 QUESTION_OPTION_ENTRY_SIGNATURE = DisplaySignature('Q', 'O', 'P', 'T');
inline constexpr UINT64 DISPLAY_HOT_KEY_SIGNATURE = DisplaySignature('B', 'H', 'K', 'S');

// Browser actions: a bit set in DISPLAY_USER_INPUT.Action and in hot-key records.
inline constexpr UINT32 FormActionDiscard = 0x1;
inline constexpr UINT32 FormActionDefault = 0x2;
inline constexpr UINT32 FormActionSubmit = 0x4;
inline constexpr UINT32 FormActionReset = 0x8;
inline constexpr UINT32 FormActionExit = 0x10;
// The user kept the changes in a browser-status question (go to the form, check the error,
// save before reconnecting).
inline constexpr UINT32 FormActionKeep = 0x20;
inline constexpr UINT32 FormActionNone = 0x10000;
inline constexpr UINT32 FormActionExitForm = 0x20000;

// Browser status codes, reported by the engine before it draws the form.
inline constexpr UINT32 BROWSER_SUBMIT_FAIL = 0x80000001;
inline constexpr UINT32 BROWSER_ERROR = 0x80000002;
inline constexpr UINT32 BROWSER_FORM_NOT_FOUND = 0x80000003;
inline constexpr UINT32 BROWSER_FORM_SUPPRESS = 0x80000004;
inline constexpr UINT32 BROWSER_PROTOCOL_NOT_FOUND = 0x80000005;
inline constexpr UINT32 BROWSER_INCONSISTENT_IF = 0x80000006;
inline constexpr UINT32 BROWSER_WARNING_IF = 0x80000007;
inline constexpr UINT32 BROWSER_SUBMIT_FAIL_NO_SUBMIT_IF = 0x80000008;
inline constexpr UINT32 BROWSER_RECONNECT_REQUIRED = 0x80000009;
inline constexpr UINT32 BROWSER_RECONNECT_FAIL = 0x8000000A;
inline constexpr UINT32 BROWSER_RECONNECT_SAVE_CHANGES = 0x8000000B;

// DISPLAY_FORM_DATA.Attribute.
inline constexpr UINT32 HII_DISPLAY_GRAYOUT = 0x2;  // every statement grey, none selectable
inline constexpr UINT32 HII_DISPLAY_MODAL = 0x8;    // no frame, help column or key help

// DISPLAY_STATEMENT.Attribute.
inline constexpr UINT32 HII_DISPLAY_STATEMENT_GRAYOUT = 0x1;
inline constexpr UINT32 HII_DISPLAY_STATEMENT_LOCK = 0x2;
inline constexpr UINT32 HII_DISPLAY_STATEMENT_READONLY = 0x4;

// The window a form is drawn in; RightColumn and BottomRow are one past the last usable cell.
struct SCREEN_AREA {
  UINTN LeftColumn;
  UINTN RightColumn;
  UINTN TopRow;
  UINTN BottomRow;
};
static_assert(sizeof(SCREEN_AREA) == 32);

// A question's value. Buffer carries string, buffer and ordered-list values; Value follows
// BufferLen without alignment.
struct QUESTION_VALUE {
  UINT8 Type;
  UINT8 *Buffer;
  UINT16 BufferLen;
  EFI_IFR_TYPE_VALUE Value;
};
static_assert(sizeof(QUESTION_VALUE) == 40);
static_assert(offsetof(QUESTION_VALUE, Type) == 0 && offsetof(QUESTION_VALUE, Buffer) == 8);
static_assert(offsetof(QUESTION_VALUE, BufferLen) == 16 && offsetof(QUESTION_VALUE, Value) == 18);

struct DISPLAY_FORM_DATA;
struct DISPLAY_STATEMENT;

// The browser's password check: Password NULL abandons a change, an empty text asks whether a
// password is set, any other text is checked or, after a check, taken as the new one.
using PASSWORD_CHECK = EFI_STATUS(EFIAPI *)(DISPLAY_FORM_DATA *FormData,
                                            DISPLAY_STATEMENT *Statement, CHAR16 *Password);

struct DISPLAY_STATEMENT {
  UINT64 Signature;
  UINT64 Version;  // not read by the engine
  LIST_LINK DisplayLink;
  EFI_IFR_OP_HEADER *OpCode;
  QUESTION_VALUE CurrentValue;
  UINT64 Reserved0;  // not read by the engine
  LIST_LINK NestedStatementList;
  LIST_LINK OptionList;
  UINT32 Attribute;
  UINT64 Reserved1;  // not read by the engine
  [[nodiscard]] PASSWORD_CHECK PasswordCheck;
};
static_assert(sizeof(DISPLAY_STATEMENT) == 144);
static_assert(offsetof(DISPLAY_STATEMENT, DisplayLink) == 16);
static_assert(offsetof(DISPLAY_STATEMENT, OpCode) == 32);
static_assert(offsetof(DISPLAY_STATEMENT, CurrentValue) == 40);
static_assert(offsetof(DISPLAY_STATEMENT, NestedStatementList) == 88);
static_assert(offsetof(DISPLAY_STATEMENT, OptionList) == 104);
static_assert(offsetof(DISPLAY_STATEMENT, Attribute) == 120);
static_assert(offsetof(DISPLAY_STATEMENT, PasswordCheck) == 136);

// One option of a one-of or ordered list; OptionOpCode points into the form's IFR.
struct QUESTION_OPTION_ENTRY {
  UINT64 Signature;
  LIST_LINK Link;
  EFI_IFR_ONE_OF_OPTION *OptionOpCode;
};
static_assert(sizeof(QUESTION_OPTION_ENTRY) == 32);
static_assert(offsetof(QUESTION_OPTION_ENTRY, Link) == 8);
static_assert(offsetof(QUESTION_OPTION_ENTRY, OptionOpCode) == 24);

// A browser hot key; only KeyData's scan code is compared.
struct DISPLAY_HOT_KEY {
  UINT64 Signature;
  LIST_LINK Link;
  EFI_INPUT_KEY *KeyData;
  UINT32 Action;
  UINT16 DefaultId;
  CHAR16 *HelpString;
};
static_assert(sizeof(DISPLAY_HOT_KEY) == 48);
static_assert(offsetof(DISPLAY_HOT_KEY, Link) == 8 && offsetof(DISPLAY_HOT_KEY, KeyData) == 24);
static_assert(offsetof(DISPLAY_HOT_KEY, Action) == 32);
static_assert(offsetof(DISPLAY_HOT_KEY, DefaultId) == 36);
static_assert(offsetof(DISPLAY_HOT_KEY, HelpString) == 40);

// One page as the browser hands it over; the engine reads it and never frees any of it.
struct DISPLAY_FORM_DATA {
  UINT64 Signature;  // not read by the engine
  UINT64 Version;    // not read by the engine
  LIST_LINK StatementList;
  LIST_LINK OutOfScopeStatementList;
  SCREEN_AREA *ScreenArea;  // NULL: the whole console
  EFI_GUID FormSetGuid;
  EFI_HII_HANDLE HiiHandle;
  UINT16 FormId;
  EFI_STRING_ID FormTitle;
  UINT32 Attribute;
  BOOLEAN SettingChanged;
  DISPLAY_STATEMENT *HighlightedStatement;
  EFI_EVENT RefreshEvent;
  LIST_LINK HotKeyList;
  UINT32 Reserved;  // not read by the engine
  UINT32 BrowserStatus;
  CHAR16 *ErrorString;
};
static_assert(sizeof(DISPLAY_FORM_DATA) == 144);
static_assert(offsetof(DISPLAY_FORM_DATA, StatementList) == 16);
static_assert(offsetof(DISPLAY_FORM_DATA, OutOfScopeStatementList) == 32);
static_assert(offsetof(DISPLAY_FORM_DATA, ScreenArea) == 48);
static_assert(offsetof(DISPLAY_FORM_DATA, FormSetGuid) == 56);
static_assert(offsetof(DISPLAY_FORM_DATA, HiiHandle) == 72);
static_assert(offsetof(DISPLAY_FORM_DATA, FormId) == 80);
static_assert(offsetof(DISPLAY_FORM_DATA, FormTitle) == 82);
static_assert(offsetof(DISPLAY_FORM_DATA, Attribute) == 84);
static_assert(offsetof(DISPLAY_FORM_DATA, SettingChanged) == 88);
static_assert(offsetof(DISPLAY_FORM_DATA, HighlightedStatement) == 96);
static_assert(offsetof(DISPLAY_FORM_DATA, RefreshEvent) == 104);
static_assert(offsetof(DISPLAY_FORM_DATA, HotKeyList) == 112);
static_assert(offsetof(DISPLAY_FORM_DATA, BrowserStatus) == 132);
static_assert(offsetof(DISPLAY_FORM_DATA, ErrorString) == 136);

// What the user chose. For string and password values InputValue.Buffer is a pool copy that
// the browser takes over.
struct DISPLAY_USER_INPUT {
  DISPLAY_STATEMENT *SelectedStatement;
  QUESTION_VALUE InputValue;
  UINT32 Action;
  UINT16 DefaultId;
};
static_assert(sizeof(DISPLAY_USER_INPUT) == 56);
static_assert(offsetof(DISPLAY_USER_INPUT, InputValue) == 8);
static_assert(offsetof(DISPLAY_USER_INPUT, Action) == 48);
static_assert(offsetof(DISPLAY_USER_INPUT, DefaultId) == 52);

// Draws FormData and reads keys until the browser must act; the answer is in UserInput.
using FORM_DISPLAY_SHOW_FORM = EFI_STATUS(EFIAPI *)(DISPLAY_FORM_DATA *FormData,
                                                    DISPLAY_USER_INPUT *UserInput);
// Light grey on black, a cleared screen, and a whole-screen clear before the next form.
using EXIT_DISPLAY = VOID(EFIAPI *)();
// Asks whether to save pending changes; returns FormActionSubmit, FormActionDiscard or
// FormActionNone.
using CONFIRM_DATA_CHANGE = UINTN(EFIAPI *)();

struct FORM_DISPLAY_PROTOCOL {
  [[nodiscard]] FORM_DISPLAY_SHOW_FORM ShowForm;
  EXIT_DISPLAY ClearDisplay;
  CONFIRM_DATA_CHANGE AskSubmitChanges;
};
static_assert(sizeof(FORM_DISPLAY_PROTOCOL) == 24);
static_assert(offsetof(FORM_DISPLAY_PROTOCOL, ClearDisplay) == 8);
static_assert(offsetof(FORM_DISPLAY_PROTOCOL, AskSubmitChanges) == 16);
