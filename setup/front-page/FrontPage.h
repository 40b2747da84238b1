// SetupBrowserApp's entry and its front page: the banner filled from SMBIOS, the language list,
// one goto per form set of the front-page class, Continue and Reset; and the console mode
// record that the front page, the boot manager page and the boot maintenance pages each keep.
#pragma once

#include "Guid/FrontPageFormSet.h"
#include "Protocol/HiiConfigAccess.h"
#include "Uefi/SystemTable.h"

// The front page's question ids.
inline constexpr EFI_QUESTION_ID FRONT_PAGE_KEY_CONTINUE = 0x1000;
inline constexpr EFI_QUESTION_ID FRONT_PAGE_KEY_RESET = 0x1001;
inline constexpr EFI_QUESTION_ID FRONT_PAGE_KEY_LANGUAGE = 0x1002;
inline constexpr EFI_QUESTION_ID FRONT_PAGE_KEY_DRIVER = 0x2000;
inline constexpr EFI_FORM_ID FRONT_PAGE_FORM_ID = 0x1000;
inline constexpr UINT16 LABEL_FRONT_PAGE_START = 0x1000;
inline constexpr UINT16 LABEL_END = 0xFFFF;

// Configuration tokens the application reads and writes.
inline constexpr UINTN PCD_SETUP_HORIZONTAL_RESOLUTION = 29;
inline constexpr UINTN PCD_SETUP_VERTICAL_RESOLUTION = 30;
inline constexpr UINTN PCD_TEST_KEY_USED = 33;
inline constexpr UINTN PCD_VIDEO_HORIZONTAL_RESOLUTION = 34;
inline constexpr UINTN PCD_VIDEO_VERTICAL_RESOLUTION = 35;

// The console's mode when the application started (boot) and the one setup wants.
struct CONSOLE_MODE_RECORD {
  UINT32 BootRows;
  UINT32 BootColumns;
  UINT32 BootVerticalResolution;
  UINT32 BootHorizontalResolution;
  UINT32 SetupRows;
  UINT32 SetupColumns;
  UINT32 SetupVerticalResolution;
  UINT32 SetupHorizontalResolution;
  BOOLEAN Initialized;
};

// Fills the record once (guarded by Initialized).
VOID ConsoleModeRecordFill(CONSOLE_MODE_RECORD *Record);
// Switches the console-out handle to the record's setup or boot mode; after a graphics mode
// change the video resolution tokens are set and every text console is restarted.
[[nodiscard]] EFI_STATUS ConsoleModeRecordApply(const CONSOLE_MODE_RECORD *Record,
                                                BOOLEAN IsSetupMode);

// One entry of the front page's list of front-page-class form sets; the list ends at the
// first entry whose PromptId is 0.
struct HII_DRIVER_ENTRY {
  EFI_STRING_ID PromptId;
  EFI_STRING_ID HelpId;
  EFI_STRING_ID DevicePathId;
  EFI_GUID FormSetGuid;
  BOOLEAN EmptyLineAfter;
};

struct FRONT_PAGE_PRIVATE {
  EFI_HANDLE DriverHandle;
  EFI_HII_HANDLE HiiHandle;
  EFI_HII_CONFIG_ACCESS_PROTOCOL ConfigAccess;
};

extern FRONT_PAGE_PRIVATE gFrontPagePrivate;
extern CHAR8 *gLanguageString;
extern EFI_STRING_ID *gLanguageToken;
extern HII_DRIVER_ENTRY *gHiiDriverList;
extern EFI_HII_HANDLE gStringPackHandle;
extern CONSOLE_MODE_RECORD mFrontPageConsoleMode;

IMAGE_ENTRY EFI_STATUS EFIAPI SetupBrowserAppEntry(EFI_HANDLE ImageHandle,
                                                   EFI_SYSTEM_TABLE *SystemTable);

[[nodiscard]] EFI_STATUS EFIAPI FrontPageExtractConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                                       CONST CHAR16 *Request, EFI_STRING *Progress,
                                                       EFI_STRING *Results);
// Also the RouteConfig of the boot manager, device manager and file explorer pages.
[[nodiscard]] EFI_STATUS EFIAPI FrontPageRouteConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                                     CONST CHAR16 *Configuration,
                                                     EFI_STRING *Progress);
[[nodiscard]] EFI_STATUS EFIAPI FrontPageFormCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                                      EFI_BROWSER_ACTION Action,
                                                      EFI_QUESTION_ID QuestionId, UINT8 Type,
                                                      EFI_IFR_TYPE_VALUE *Value,
                                                      EFI_BROWSER_ACTION_REQUEST *ActionRequest);

[[nodiscard]] EFI_STATUS FrontPageSetConsoleMode(BOOLEAN IsSetupMode);
VOID FrontPageBuildForm();
// Installs the page's handle and adds its package list; FALSE when either failed.
BOOLEAN FrontPageInstall();
VOID FrontPageFree();
// Shows the reset pop-up until Enter is pressed, then resets the machine cold.
VOID FrontPageResetReminder();
// The hook every banner string passes before it is stored: line 5 left warns of a test key.
VOID FrontPageCustomizeBanner(UINTN LineNumber, BOOLEAN IsLeft, CHAR16 **String);
// Fills the banner strings from the SMBIOS records.
VOID FrontPageUpdateBanner();

// Reads the form-set opcodes of HiiHandle's package list: TRUE when one lists ClassGuid among
// its classes (a later one overwrites an earlier one's title, help and GUID).
BOOLEAN FindFormSetOfClass(EFI_HII_HANDLE HiiHandle, const EFI_GUID *ClassGuid,
                           EFI_GUID *FormSetGuid, EFI_STRING_ID *TitleId, EFI_STRING_ID *HelpId);
// The next form-set opcode from *Offset of a buffer of them that lists ClassGuid among its
// classes (only its first matching class counts): TRUE with its GUID, title and help, and
// *Offset behind it.
BOOLEAN NextFormSetOfClass(const UINT8 *Buffer, UINTN Size, UINTN *Offset,
                           const EFI_GUID *ClassGuid, EFI_GUID *FormSetGuid, EFI_STRING_ID *TitleId,
                           EFI_STRING_ID *HelpId);
// Copies the code at *Cursor into Lang (NUL-terminated) and moves *Cursor past it and its ';'.
VOID NextLanguageCode(CHAR8 **Cursor, CHAR8 *Lang);
// The index-th string (1-based) of a record's string area, a UCS-2 copy in new pool memory:
// "" for index 0, "Missing String" when the area has no such string or it is empty.
[[nodiscard]] EFI_STATUS SmbiosStringByIndex(const CHAR8 *StringArea, UINTN Index, CHAR16 **String);

// A new opcode buffer holding one label (IFR extension opcode 0) numbered Label, or NULL.
VOID *NewLabelOpCodes(UINT16 Label);
// The text of the device path of the driver handle that published HiiHandle's package list, in
// new pool memory; NULL when there is none.
CHAR16 *HiiDriverPathText(EFI_HII_HANDLE HiiHandle);
