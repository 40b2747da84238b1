// FormDisplayDriver's private interfaces: the module state of the one form being shown, the
// menu options it is drawn from, and the routines the frame, loop, editors and dialogs share.
// The engine serves one browser at a time, so its state is module-wide.
#pragma once

#include "Protocol/FormDisplayEngine.h"
#include "Protocol/HiiPopup.h"
#include "Protocol/SimpleTextOut.h"
#include "Uefi/SystemTable.h"

inline constexpr UINT64 FORM_DISPLAY_DRIVER_SIGNATURE = DisplaySignature('F', 'D', 'D', 'V');
inline constexpr UINT64 UI_MENU_OPTION_SIGNATURE = DisplaySignature('u', 'i', 'm', 'm');

struct FORM_DISPLAY_PRIVATE {
  UINT64 Signature;
  EFI_HANDLE Handle;
  FORM_DISPLAY_PROTOCOL FromDisplayProt;
  EFI_HII_POPUP_PROTOCOL HiiPopup;
};
static_assert(offsetof(FORM_DISPLAY_PRIVATE, FromDisplayProt) == 16);
static_assert(offsetof(FORM_DISPLAY_PRIVATE, HiiPopup) == 40);

// Console attributes of the engine.
inline constexpr UINTN ATTR_CLEAR = 0x00;
inline constexpr UINTN ATTR_HIGHLIGHT = 0x07;  // highlight, key help, input fields
inline constexpr UINTN ATTR_ERROR_MARK = 0x0C;
inline constexpr UINTN ATTR_CHANGED_MARK = 0x0E;
inline constexpr UINTN ATTR_POPUP = 0x17;
inline constexpr UINTN ATTR_TITLE = 0x1F;
inline constexpr UINTN ATTR_SELECTION_HIGHLIGHT = 0x3F;
inline constexpr UINTN ATTR_MENU = 0x70;
inline constexpr UINTN ATTR_SUBTITLE = 0x71;  // banner, subtitles, help text
inline constexpr UINTN ATTR_GREY = 0x78;
inline constexpr UINTN ATTR_ARROW = 0x7C;
inline constexpr UINTN ATTR_MORE = 0x7E;
inline constexpr UINTN ATTR_WIDE = 0x80;

inline constexpr UINTN FrameStyleBox = 1;
inline constexpr UINTN FrameStyleBanner = 2;

// UpdateStatusMark kinds.
inline constexpr UINTN STATUS_MARK_INPUT_ERROR = 1;
inline constexpr UINTN STATUS_MARK_CHANGED = 2;

// Pending direction of '+' and '-' on a number, date or time.
inline constexpr UINTN DIRECTION_NONE = 0;
inline constexpr UINTN DIRECTION_UP = 3;
inline constexpr UINTN DIRECTION_DOWN = 4;

// One drawn line group of a statement; a date or time has three, one per field.
struct DISPLAY_MENU_OPTION {
  UINT64 Signature;
  LIST_LINK Link;
  EFI_HII_HANDLE Handle;
  DISPLAY_STATEMENT *Statement;
  UINT16 EntryNumber;
  UINTN Row;  // 0 until first drawn
  UINTN Col;
  UINTN OptCol;
  CHAR16 *Description;
  UINTN Skip;      // screen lines the option takes
  UINTN Sequence;  // field of a date or time
  BOOLEAN Grayed;
  BOOLEAN ReadOnly;
  BOOLEAN IsQuestion;
  BOOLEAN Nested;
};

// The highlight and top of the screen of the last form, kept between ShowForm calls.
struct HIGHLIGHT_INFO {
  EFI_HII_HANDLE HiiHandle;
  UINT16 FormId;
  UINT16 HLTQuestionId;
  EFI_IFR_OP_HEADER *HLTOpCode;
  UINTN HLTIndex;
  UINTN HLTSequence;
  UINT16 TOSQuestionId;
  EFI_IFR_OP_HEADER *TOSOpCode;
  UINTN TOSIndex;
  UINT16 SkipValue;
};

inline DISPLAY_MENU_OPTION *MenuOptionFromLink(const LIST_LINK *Link);

// Module state (DriverEntry.cpp holds it).
extern FORM_DISPLAY_PRIVATE mPrivateData;
extern EFI_HII_HANDLE gHiiHandle;
extern EFI_HII_HANDLE mCDLStringPackHandle;
extern DISPLAY_FORM_DATA *gFormData;
extern DISPLAY_USER_INPUT *gUserInput;
extern LIST_LINK gMenuOption;
extern HIGHLIGHT_INFO gHighligthMenuInfo;
extern BOOLEAN RestoreHighlight;
extern CHAR16 *mSpaceBuffer;
extern BOOLEAN gFullClear;
extern UINTN gDirection;
// The last form shown.
extern EFI_HII_HANDLE gLastHiiHandle;
extern EFI_GUID gLastFormSetGuid;
extern UINT16 gLastFormId;

// Layout (ScreenLayout.cpp).
extern SCREEN_AREA ScreenWindow;
extern SCREEN_AREA StatementArea;
extern UINTN FooterHeight;
extern UINTN FrameStyle;
extern UINT16 *gBannerData;
extern UINT16 PromptBlockWidth;
extern UINT16 OptionBlockWidth;
extern UINT16 gHelpBlockWidth;
extern UINT16 ModalMargin;

inline constexpr UINTN SPACE_BUFFER_LENGTH = 1000;

// Cached strings (DriverEntry.cpp): the frame package's and the engine package's texts in the
// language chosen at entry, never NULL ("!" when missing).
const CHAR16 *FrameText(EFI_STRING_ID Id);
const CHAR16 *EngineText(EFI_STRING_ID Id);
// Pool copies that the caller frees; "!" when the string cannot be had.
CHAR16 *GetEngineString(EFI_STRING_ID Id, EFI_HII_HANDLE HiiHandle);
CHAR16 *GetFrameString(EFI_STRING_ID Id, EFI_HII_HANDLE HiiHandle);
// A string of the form's package, "!" when it is missing.
CHAR16 *GetFormString(EFI_STRING_ID Id);

// Console drawing (ConsoleDraw.cpp).
UINTN EFIAPI DrawFormattedAt(UINTN Width, UINTN Column, UINTN Row, const CHAR16 *Format, ...);
UINTN DrawTextAt(UINTN Column, UINTN Row, const CHAR16 *Text);
UINTN DrawTextAtWidth(UINTN Column, UINTN Row, const CHAR16 *Text, UINTN Width);
UINTN DrawCharAt(UINTN Column, UINTN Row, CHAR16 Character);
VOID FillArea(UINTN LeftColumn, UINTN RightColumn, UINTN TopRow, UINTN BottomRow, UINTN Attribute);
UINTN GetDisplayWidth(const CHAR16 *Text);
VOID WaitForKey(EFI_INPUT_KEY *Key);
VOID SetAttribute(UINTN Attribute);
UINTN CurrentAttribute();
VOID SetCursor(UINTN Column, UINTN Row);
VOID ShowCursor(BOOLEAN Visible);

// Frame and layout (ScreenLayout.cpp, KeyHelp.cpp).
[[nodiscard]] EFI_STATUS PrepareWindow(DISPLAY_FORM_DATA *FormData);
VOID ProcessFrameOpCode(DISPLAY_FORM_DATA *FormData, EFI_IFR_OP_HEADER *OpCode);
VOID ProcessFrameOpCodes(DISPLAY_FORM_DATA *FormData);
VOID DrawFrame(DISPLAY_FORM_DATA *FormData);
VOID ComputeStatementArea();
VOID UpdateStatusMark(UINTN Kind, BOOLEAN Set);
VOID SetMenuLineAttribute(DISPLAY_MENU_OPTION *MenuOption, BOOLEAN Highlight);
VOID DrawKeyHelp(DISPLAY_FORM_DATA *FormData, DISPLAY_STATEMENT *Statement, BOOLEAN Selected);
VOID DrawHotKeyHelp(DISPLAY_FORM_DATA *FormData, BOOLEAN Set);
BOOLEAN IsModalForm(const DISPLAY_FORM_DATA *FormData);

// Menu options (MenuOptions.cpp).
VOID BuildMenuOptions(DISPLAY_FORM_DATA *FormData);
VOID FreeMenuOptions();
UINTN GetPromptWidth(DISPLAY_MENU_OPTION *MenuOption, UINT16 *AdjustValue);
UINTN CountLines(const CHAR16 *Text, UINTN Width);
VOID RefreshOptionLineCount(DISPLAY_MENU_OPTION *MenuOption);
BOOLEAN IsOptionSelectable(DISPLAY_MENU_OPTION *MenuOption);
// FALSE for the statements whose prompt may use the option column.
BOOLEAN HasValueColumn(DISPLAY_MENU_OPTION *MenuOption);
INTN MoveToSelectable(BOOLEAN GoUp, LIST_LINK **Position, UINTN GapToTop, BOOLEAN FindInForm);
LIST_LINK *FindTopOfScreen(LIST_LINK *Position, UINTN Gap, UINTN *SkipValue);
VOID AdjustDateTimeField(BOOLEAN Up, LIST_LINK **Position);
UINTN OpCodeOccurrenceIndex(const EFI_IFR_OP_HEADER *OpCode);
UINT16 QuestionIdOf(const EFI_IFR_OP_HEADER *OpCode);
VOID SaveHighlightInfo(LIST_LINK *Highlight, LIST_LINK *Top, UINTN SkipValue);
VOID ClearHighlightInfo();
LIST_LINK *FindHighlightOption(DISPLAY_STATEMENT *Statement);
LIST_LINK *FindSavedTopOfScreen(LIST_LINK *Highlight);
BOOLEAN StatementMatchesSavedHighlight(DISPLAY_STATEMENT *Statement);

// The loop (FormDisplayLoop.cpp).
[[nodiscard]] EFI_STATUS EFIAPI ShowForm(DISPLAY_FORM_DATA *FormData,
                                         DISPLAY_USER_INPUT *UserInput);

// Value texts (OptionStrings.cpp).
[[nodiscard]] EFI_STATUS ProcessStatementValue(DISPLAY_MENU_OPTION *MenuOption, BOOLEAN Selected,
                                               CHAR16 **OptionString, BOOLEAN SkipErrorValue);
QUESTION_OPTION_ENTRY *FindOptionByValue(const QUESTION_VALUE *Value, DISPLAY_STATEMENT *Statement);
[[nodiscard]] EFI_STATUS CompareQuestionValues(const QUESTION_VALUE *Value1,
                                               const QUESTION_VALUE *Value2, INTN *Result,
                                               EFI_HII_HANDLE HiiHandle);
UINT64 ValueToUint64(const QUESTION_VALUE *Value);
VOID ReportValueMismatch(DISPLAY_MENU_OPTION *MenuOption);
VOID FormatNumericValue(DISPLAY_STATEMENT *Statement, CHAR16 *Buffer);
inline constexpr UINTN NUMERIC_TEXT_LENGTH = 21;
QUESTION_OPTION_ENTRY *OptionFromLink(const LIST_LINK *Link);
// The option's value as a QUESTION_VALUE (numbers, booleans; the bytes from byte 6 on).
VOID OptionValue(const EFI_IFR_ONE_OF_OPTION *Option, QUESTION_VALUE *Value);

// Line splitting (LineSplit.cpp).
UINTN NextLineByWidth(const CHAR16 *Text, UINTN Width, UINTN *GlyphWidth, UINTN *Index,
                      CHAR16 **Line);
UINTN SplitHelpText(const CHAR16 *Text, UINTN *EachLineWidth, CHAR16 **Lines);

// Numeric opcode fields: the size, display kind and limits, sign-extended for a signed
// question; a Max of 0 on an unsigned one means no maximum. FALSE for a truncated opcode.
struct NUMERIC_LIMITS {
  UINT64 Min;
  UINT64 Max;
  UINT64 Step;
  UINTN Size;  // bytes
  BOOLEAN Signed;
  BOOLEAN Hex;
};
BOOLEAN GetNumericLimits(const DISPLAY_STATEMENT *Statement, NUMERIC_LIMITS *Limits);
UINT64 GetNumericStep(const DISPLAY_STATEMENT *Statement);
UINTN DaysOfMonth(UINTN Month, UINTN Year);

// Editors (NumericInput.cpp, StringInput.cpp, SelectionInput.cpp).
[[nodiscard]] EFI_STATUS ReadNumericInput(DISPLAY_MENU_OPTION *MenuOption);
[[nodiscard]] EFI_STATUS ReadStringInput(DISPLAY_MENU_OPTION *MenuOption, const CHAR16 *Prompt,
                                         CHAR16 *Text, UINTN TextSize);
[[nodiscard]] EFI_STATUS ReadPasswordInput(DISPLAY_MENU_OPTION *MenuOption);
[[nodiscard]] EFI_STATUS ReadStringValue(DISPLAY_MENU_OPTION *MenuOption);
[[nodiscard]] EFI_STATUS ReadSelectionInput(DISPLAY_MENU_OPTION *MenuOption);
UINT64 GetArrayEntry(const VOID *Array, UINT8 Type, UINTN Index);
VOID SetArrayEntry(UINT64 Value, UINTN Index, UINT8 Type, VOID *Array);
UINTN ArrayEntrySize(UINT8 Type);
// The entries an ordered list holds at most; 0 for an opcode cut before the count.
UINTN MaxContainersOf(const DISPLAY_STATEMENT *Statement);
VOID CopyValueByType(UINT8 Type, const EFI_IFR_TYPE_VALUE *Source, EFI_IFR_TYPE_VALUE *Destination);

// Pop-ups and dialogs (PopUp.cpp, Dialogs.cpp, BrowserStatus.cpp).
[[nodiscard]] EFI_STATUS EFIAPI CreatePopup(EFI_HII_POPUP_PROTOCOL *This,
                                            EFI_HII_POPUP_STYLE PopupStyle,
                                            EFI_HII_POPUP_TYPE PopupType, EFI_HII_HANDLE HiiHandle,
                                            EFI_STRING_ID Message,
                                            EFI_HII_POPUP_SELECTION *UserSelection);
VOID EFIAPI ShowDialog(EFI_INPUT_KEY *Key, ...);
// Repeats the dialog "", Message, "Press ENTER to continue", "" until Enter.
VOID ShowMessageUntilEnter(const CHAR16 *Message);
VOID ShowInputBox(UINTN Width, const CHAR16 *Line1, const CHAR16 *Line2, const CHAR16 *Line3,
                  const CHAR16 *Line4);
VOID ShowBrowserStatus();
CHAR16 *NextMessageLine(const CHAR16 *Message, UINTN *Index, UINTN *Width);

// Driver entry (DriverEntry.cpp).
VOID EFIAPI ClearDisplay();
UINTN EFIAPI AskSubmitChanges();
[[nodiscard]] EFI_STATUS EFIAPI FormDisplayDriverUnload(EFI_HANDLE ImageHandle);
IMAGE_ENTRY EFI_STATUS EFIAPI FormDisplayDriverEntry(EFI_HANDLE ImageHandle,
                                                     EFI_SYSTEM_TABLE *SystemTable);

#include "support/base/debug/Debug.h"

inline DISPLAY_MENU_OPTION *MenuOptionFromLink(const LIST_LINK *Link) {
  return CR(Link, DISPLAY_MENU_OPTION, Link, UI_MENU_OPTION_SIGNATURE);
}
