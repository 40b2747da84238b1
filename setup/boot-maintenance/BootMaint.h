// The boot maintenance pages ("Boot Maintenance Manager"): the form map the browser edits as
// the store "BmmData", the menus of boot and driver options, consoles and serial terminals
// behind it, the pages generated from them, and the commit that writes what changed to the
// load-option and console variables.
#pragma once

#include "Guid/BootMaintenanceFormSet.h"
#include "Protocol/DevicePath.h"
#include "Protocol/FormBrowser2.h"
#include "Protocol/HiiConfigAccess.h"
#include "Uefi/ListLink.h"

inline constexpr EFI_VARSTORE_ID VARSTORE_ID_BOOT_MAINT = 0x1000;
inline constexpr UINTN MAX_MENU_NUMBER = 100;
inline constexpr UINT32 NO_BOOT_NEXT = 0x10000;

// Forms.
inline constexpr EFI_FORM_ID FORM_MAIN_ID = 0x1001;
inline constexpr EFI_FORM_ID FORM_BOOT_ADD_ID = 0x1002;
inline constexpr EFI_FORM_ID FORM_BOOT_DEL_ID = 0x1003;
inline constexpr EFI_FORM_ID FORM_BOOT_CHG_ID = 0x1004;
inline constexpr EFI_FORM_ID FORM_DRV_ADD_ID = 0x1005;
inline constexpr EFI_FORM_ID FORM_DRV_DEL_ID = 0x1006;
inline constexpr EFI_FORM_ID FORM_DRV_CHG_ID = 0x1007;
inline constexpr EFI_FORM_ID FORM_CON_MAIN_ID = 0x1008;
inline constexpr EFI_FORM_ID FORM_CON_IN_ID = 0x1009;
inline constexpr EFI_FORM_ID FORM_CON_OUT_ID = 0x100A;
inline constexpr EFI_FORM_ID FORM_CON_ERR_ID = 0x100B;
inline constexpr EFI_FORM_ID FORM_FILE_SEEK_ID = 0x100C;
inline constexpr EFI_FORM_ID FORM_FILE_NEW_SEEK_ID = 0x100D;
inline constexpr EFI_FORM_ID FORM_DRV_ADD_FILE_ID = 0x100E;
inline constexpr EFI_FORM_ID FORM_DRV_ADD_HANDLE_ID = 0x100F;
inline constexpr EFI_FORM_ID FORM_DRV_ADD_HANDLE_DESC_ID = 0x1010;
inline constexpr EFI_FORM_ID FORM_TIME_OUT_ID = 0x1012;
inline constexpr EFI_FORM_ID FORM_BOOT_SETUP_ID = 0x1014;
inline constexpr EFI_FORM_ID FORM_DRIVER_SETUP_ID = 0x1015;
inline constexpr EFI_FORM_ID FORM_CON_COM_ID = 0x1017;
inline constexpr EFI_FORM_ID FORM_CON_COM_SETUP_ID = 0x1018;
inline constexpr EFI_FORM_ID FORM_CON_MODE_ID = 0x1021;

// Question ids the callback acts on.
inline constexpr EFI_QUESTION_ID KEY_VALUE_SAVE_AND_EXIT = 0x110B;
inline constexpr EFI_QUESTION_ID KEY_VALUE_NO_SAVE_AND_EXIT = 0x110C;
inline constexpr EFI_QUESTION_ID KEY_VALUE_BOOT_FROM_FILE = 0x110D;
inline constexpr EFI_QUESTION_ID KEY_VALUE_BOOT_DESCRIPTION = 0x110F;
inline constexpr EFI_QUESTION_ID KEY_VALUE_BOOT_OPTION = 0x1110;
inline constexpr EFI_QUESTION_ID KEY_VALUE_DRIVER_DESCRIPTION = 0x1111;
inline constexpr EFI_QUESTION_ID KEY_VALUE_DRIVER_OPTION = 0x1112;
inline constexpr EFI_QUESTION_ID KEY_VALUE_SAVE_AND_EXIT_BOOT = 0x1113;
inline constexpr EFI_QUESTION_ID KEY_VALUE_NO_SAVE_AND_EXIT_BOOT = 0x1114;
inline constexpr EFI_QUESTION_ID KEY_VALUE_SAVE_AND_EXIT_DRIVER = 0x1115;
inline constexpr EFI_QUESTION_ID KEY_VALUE_NO_SAVE_AND_EXIT_DRIVER = 0x1116;
inline constexpr EFI_QUESTION_ID KEY_VALUE_TRIGGER_FORM_OPEN_ACTION = 0x1117;
inline constexpr EFI_QUESTION_ID FORM_BOOT_ADD_QUESTION = 0x1002;
inline constexpr EFI_QUESTION_ID FORM_DRV_ADD_FILE_QUESTION = 0x100E;
inline constexpr EFI_QUESTION_ID QUESTION_ID_OFFSET = 0x1200;
inline constexpr EFI_QUESTION_ID BOOT_TIME_OUT_QUESTION_ID = 0x1012;
inline constexpr EFI_QUESTION_ID FORM_GO_BACK_QUESTION = 0x1001;
// The goto of terminal t's COM page is COM_PAGE_QUESTION + t.
inline constexpr EFI_QUESTION_ID COM_PAGE_QUESTION = 0x5000;

#pragma pack(push, 1)
struct BMM_FAKE_NV_DATA {
  UINT16 Timeout;
  UINT16 Reserved0;
  UINT32 BootNextIndex;
  UINT8 Reserved1[518];
  UINT8 ConInSelected[MAX_MENU_NUMBER];
  UINT8 ConOutSelected[MAX_MENU_NUMBER];
  UINT8 ErrOutSelected[MAX_MENU_NUMBER];
  UINT8 Reserved2[2];
  UINT32 BootOptionOrder[MAX_MENU_NUMBER];
  UINT32 DriverOptionOrder[MAX_MENU_NUMBER];
  UINT8 BootOptionDel[MAX_MENU_NUMBER];
  UINT8 DriverOptionDel[MAX_MENU_NUMBER];
  UINT8 BootOptionDelMark[MAX_MENU_NUMBER];
  UINT8 DriverOptionDelMark[MAX_MENU_NUMBER];
  UINT8 COMBaudRate[MAX_MENU_NUMBER];
  UINT8 COMDataRate[MAX_MENU_NUMBER];
  UINT8 COMStopBits[MAX_MENU_NUMBER];
  UINT8 COMParity[MAX_MENU_NUMBER];
  UINT8 COMTerminalType[MAX_MENU_NUMBER];
  UINT8 COMFlowControl[MAX_MENU_NUMBER];
  UINT8 Reserved3[32];
  UINT16 ConOutModeIndex;
  CHAR16 BootDescriptionData[100];
  CHAR16 BootOptionalData[127];
  CHAR16 DriverDescriptionData[100];
  CHAR16 DriverOptionalData[127];
  UINT8 BootOptionChanged;
  UINT8 DriverOptionChanged;
  UINT8 Reserved4;
  UINT8 DriverForceReconnect;
  UINT8 Reserved5[2];
};
#pragma pack(pop)
static_assert(sizeof(BMM_FAKE_NV_DATA) == 3576);
static_assert(offsetof(BMM_FAKE_NV_DATA, BootNextIndex) == 4 &&
              offsetof(BMM_FAKE_NV_DATA, ConInSelected) == 526 &&
              offsetof(BMM_FAKE_NV_DATA, ConOutSelected) == 626 &&
              offsetof(BMM_FAKE_NV_DATA, ErrOutSelected) == 726);
static_assert(offsetof(BMM_FAKE_NV_DATA, BootOptionOrder) == 828 &&
              offsetof(BMM_FAKE_NV_DATA, DriverOptionOrder) == 1228 &&
              offsetof(BMM_FAKE_NV_DATA, BootOptionDel) == 1628 &&
              offsetof(BMM_FAKE_NV_DATA, DriverOptionDel) == 1728 &&
              offsetof(BMM_FAKE_NV_DATA, BootOptionDelMark) == 1828 &&
              offsetof(BMM_FAKE_NV_DATA, DriverOptionDelMark) == 1928);
static_assert(offsetof(BMM_FAKE_NV_DATA, COMBaudRate) == 2028 &&
              offsetof(BMM_FAKE_NV_DATA, COMFlowControl) == 2528 &&
              offsetof(BMM_FAKE_NV_DATA, ConOutModeIndex) == 2660 &&
              offsetof(BMM_FAKE_NV_DATA, BootDescriptionData) == 2662 &&
              offsetof(BMM_FAKE_NV_DATA, BootOptionalData) == 2862 &&
              offsetof(BMM_FAKE_NV_DATA, DriverDescriptionData) == 3116 &&
              offsetof(BMM_FAKE_NV_DATA, DriverOptionalData) == 3316);
static_assert(offsetof(BMM_FAKE_NV_DATA, BootOptionChanged) == 3570 &&
              offsetof(BMM_FAKE_NV_DATA, DriverOptionChanged) == 3571 &&
              offsetof(BMM_FAKE_NV_DATA, DriverForceReconnect) == 3573);

#define BMM_QUESTION(Field) \
  ((EFI_QUESTION_ID)(QUESTION_ID_OFFSET + offsetof(BMM_FAKE_NV_DATA, Field)))
inline constexpr EFI_QUESTION_ID CON_IN_QUESTION = BMM_QUESTION(ConInSelected);
inline constexpr EFI_QUESTION_ID CON_OUT_QUESTION = BMM_QUESTION(ConOutSelected);
inline constexpr EFI_QUESTION_ID CON_ERR_QUESTION = BMM_QUESTION(ErrOutSelected);
inline constexpr EFI_QUESTION_ID COM_BAUD_RATE_QUESTION = BMM_QUESTION(COMBaudRate);
inline constexpr EFI_QUESTION_ID COM_DATA_RATE_QUESTION = BMM_QUESTION(COMDataRate);
inline constexpr EFI_QUESTION_ID COM_STOP_BITS_QUESTION = BMM_QUESTION(COMStopBits);
inline constexpr EFI_QUESTION_ID COM_PARITY_QUESTION = BMM_QUESTION(COMParity);
inline constexpr EFI_QUESTION_ID COM_TERMINAL_QUESTION = BMM_QUESTION(COMTerminalType);
inline constexpr EFI_QUESTION_ID COM_FLOW_CONTROL_QUESTION = BMM_QUESTION(COMFlowControl);
inline constexpr EFI_QUESTION_ID CON_MODE_QUESTION = BMM_QUESTION(ConOutModeIndex);
static_assert(CON_IN_QUESTION == 0x140E && CON_OUT_QUESTION == 0x1472 &&
              CON_ERR_QUESTION == 0x14D6 && CON_MODE_QUESTION == 0x1C64);
static_assert(COM_BAUD_RATE_QUESTION == 0x19EC && COM_DATA_RATE_QUESTION == 0x1A50 &&
              COM_STOP_BITS_QUESTION == 0x1AB4 && COM_PARITY_QUESTION == 0x1B18 &&
              COM_TERMINAL_QUESTION == 0x1B7C && COM_FLOW_CONTROL_QUESTION == 0x1BE0);

// A boot or driver option of a menu.
struct BMM_LOAD_CONTEXT {
  BOOLEAN IsNextBoot;
  BOOLEAN ToDelete;
  BOOLEAN IsLegacyBoot;
  UINT32 Attributes;
  UINT16 FilePathLength;
  CHAR16 *Description;
  EFI_DEVICE_PATH_PROTOCOL *FilePathList;
  UINT8 *OptionalData;
};

inline constexpr UINTN BMM_MENU_SIGNATURE = 0x756E656D;     // "menu"
inline constexpr UINTN BMM_ENTRY_SIGNATURE = 0x72746E65;    // "entr"
inline constexpr UINTN BMM_PRIVATE_SIGNATURE = 0x6B636243;  // "Cbck"

// A device of a console's device variable ("ConOutDev" and the like).
struct BMM_CONSOLE_CONTEXT {
  BOOLEAN Selected;
  BOOLEAN IsSerialTerminal;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;
};

// A serial port, which any console may use as a terminal of one of the terminal types.
struct BMM_TERMINAL_CONTEXT {
  UINT64 BaudRate;
  UINT8 DataBits;
  UINT8 Parity;
  UINT8 StopBits;
  UINT8 BaudRateIndex;
  UINT8 DataBitsIndex;
  UINT8 ParityIndex;
  UINT8 StopBitsIndex;
  UINT8 FlowControl;
  BOOLEAN InConIn;
  BOOLEAN InConOut;
  BOOLEAN InErrOut;
  UINT8 TerminalType;
  // The port's path, ending in its UART node.
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;
};

enum class BMM_CONTEXT_KIND : UINTN { Load = 1, Console = 2, Terminal = 3 };

struct BMM_MENU_ENTRY {
  UINTN Signature;
  LIST_LINK Link;
  UINTN OptionNumber;
  CHAR16 *DisplayString;
  CHAR16 *HelpString;
  EFI_STRING_ID DisplayStringToken;
  EFI_STRING_ID HelpStringToken;
  BMM_CONTEXT_KIND ContextKind;
  VOID *Context;
};

struct BMM_MENU {
  UINTN Signature;
  LIST_LINK Head;
  UINTN MenuNumber;
};

struct BMM_PRIVATE {
  UINTN Signature;
  EFI_HII_HANDLE BmmHiiHandle;
  EFI_HANDLE DriverHandle;
  EFI_HII_CONFIG_ACCESS_PROTOCOL ConfigAccess;
  EFI_FORM_BROWSER2_PROTOCOL *FormBrowser;
  BMM_LOAD_CONTEXT *PendingLoadContext;
  UINTN CurrentTerminal;
  EFI_FORM_ID CurrentPageId;
  EFI_FORM_ID PreviousPageId;
  BOOLEAN AskSave;
  // Aligned, so that its 16- and 32-bit fields (at offsets of their size) are too.
  alignas(8) BMM_FAKE_NV_DATA BmmFakeNvData;
  alignas(8) BMM_FAKE_NV_DATA SavedNvData;
};
static_assert(offsetof(BMM_PRIVATE, ConfigAccess) == 24);

extern BMM_PRIVATE *mBmmCallbackInfo;
extern BMM_MENU BootOptionMenu;
extern BMM_MENU DriverOptionMenu;
extern BMM_MENU ConsoleInpMenu;
extern BMM_MENU ConsoleOutMenu;
extern BMM_MENU ConsoleErrMenu;
extern BMM_MENU SerialTerminalMenu;

// A serial attribute: the value the serial I/O protocol takes and the text of its option.
struct BMM_SERIAL_VALUE {
  UINT64 Value;
  EFI_STRING_ID StringId;
};
inline constexpr UINTN BAUD_RATE_COUNT = 19;
inline constexpr UINTN DATA_BITS_COUNT = 4;
inline constexpr UINTN PARITY_COUNT = 5;
inline constexpr UINTN STOP_BITS_COUNT = 3;
inline constexpr UINTN TERMINAL_TYPE_COUNT = 9;
extern const BMM_SERIAL_VALUE BaudRateList[BAUD_RATE_COUNT];
extern const BMM_SERIAL_VALUE DataBitsList[DATA_BITS_COUNT];
extern const BMM_SERIAL_VALUE ParityList[PARITY_COUNT];
extern const BMM_SERIAL_VALUE StopBitsList[STOP_BITS_COUNT];
// Indexed by BMM_TERMINAL_CONTEXT::TerminalType; the option texts are TERMINAL_TYPE_STRING + i.
extern const EFI_GUID TerminalTypeGuid[TERMINAL_TYPE_COUNT];

// One console as the pages handle it: its variables, menu, page, form map array and the
// terminal flag that says a terminal is in it.
struct BMM_CONSOLE_KIND {
  const CHAR16 *Variable;
  const CHAR16 *DeviceVariable;
  BMM_MENU *Menu;
  EFI_FORM_ID FormId;
  EFI_QUESTION_ID FirstQuestion;
  UINT16 SelectedOffset;
  BOOLEAN BMM_TERMINAL_CONTEXT::*InConsole;
};
// ConIn, ConOut, ErrOut in this order.
extern const BMM_CONSOLE_KIND BmmConsoleKinds[3];
// The kind whose page is FormId, or NULL.
const BMM_CONSOLE_KIND *BmmConsoleKindOfForm(EFI_FORM_ID FormId);

// Built once per run of the application, before the front page; destroyed after it.
VOID BootMaintConstruct();
VOID BootMaintDestroy();

// Menus.
BMM_MENU_ENTRY *BmmMenuCreateEntry(BMM_CONTEXT_KIND Kind);
VOID BmmMenuDestroyEntry(BMM_MENU_ENTRY *Entry);
BMM_MENU_ENTRY *BmmMenuEntryAt(BMM_MENU *Menu, UINTN Index);
VOID BmmMenuFree(BMM_MENU *Menu);
[[nodiscard]] EFI_STATUS BmmReadBootOptions(BMM_PRIVATE *Private);
[[nodiscard]] EFI_STATUS BmmReadDriverOptions(BMM_PRIVATE *Private);
VOID BmmFillBootOrder(BMM_PRIVATE *Private);
VOID BmmFillDriverOrder(BMM_PRIVATE *Private);
// The lowest four-digit number of the kind ("Boot" or "Driver") that neither the order lists
// nor an existing option variable holds.
UINT16 BmmFreeOptionNumber(const CHAR16 *KindWord);
CHAR16 *BmmPathText(const EFI_DEVICE_PATH_PROTOCOL *Path);
CHAR16 *BmmFileNameOfPath(const EFI_DEVICE_PATH_PROTOCOL *Path);
// The form map as the variables give it (run when the pages are built).
VOID BmmInitialFormMap(BMM_PRIVATE *Private);

// Consoles and terminals.
// The serial ports with an ISA serial node before their UART node, by ascending UID, with the
// line settings and consoles the console variables give them.
VOID BmmReadTerminalMenu();
VOID BmmReadConsoleMenu(const BMM_CONSOLE_KIND *Kind);
VOID BmmUpdateComFromConsoleVariable(const EFI_DEVICE_PATH_PROTOCOL *ConsolePath);
VOID BmmFindConOutModeIndex(BMM_PRIVATE *Private);
BOOLEAN BmmIsIsaSerialNode(const EFI_DEVICE_PATH_PROTOCOL *Node);
BOOLEAN BmmSerialUid(EFI_HANDLE Handle, UINT32 *Uid);
VOID BmmUpdateUartNodes(EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN Whole);
// The terminal's console path for a terminal type: its port's path and the type's vendor node.
EFI_DEVICE_PATH_PROTOCOL *BmmTerminalConsolePath(const BMM_TERMINAL_CONTEXT *Terminal,
                                                 UINT8 TerminalType);
// The terminal whose port has the ISA serial UID, or NULL.
BMM_MENU_ENTRY *BmmTerminalOfUid(UINTN Uid);
// The form map's console arrays and COM attributes as the menus hold them.
VOID BmmFillConsoleSelections(BMM_PRIVATE *Private);
VOID BmmFillComAttributes(BMM_PRIVATE *Private);
VOID BmmUpdateConsoleContent(const BMM_CONSOLE_KIND *Kind, const BMM_FAKE_NV_DATA *Map);
// The terminals' settings from the form map's COM arrays, into their contexts and paths.
VOID BmmUpdateTerminalsFromMap(const BMM_FAKE_NV_DATA *BmmData);
[[nodiscard]] EFI_STATUS BmmWriteConsoleVariable(const BMM_CONSOLE_KIND *Kind);
// The text mode the console output mode page offers first, as the setup uses it.
extern UINT32 mBmmSetupTextModeColumns;
extern UINT32 mBmmSetupTextModeRows;

// Pages.
VOID BmmRefreshUpdateData();
// The buffer a page being built adds its opcodes to.
VOID *BmmStartOpCodeHandle();
VOID BmmUpdatePageStart(BMM_PRIVATE *Private);
VOID BmmUpdatePageEnd(BMM_PRIVATE *Private);
VOID BmmCleanUpPage(EFI_FORM_ID FormId, BMM_PRIVATE *Private);
VOID BmmUpdatePageBody(EFI_FORM_ID FormId, BMM_PRIVATE *Private);
VOID BmmBuildMainPage(BMM_PRIVATE *Private);
VOID BmmBuildDeletePage(BMM_PRIVATE *Private, BOOLEAN Boot);
VOID BmmBuildOrderPage(BMM_PRIVATE *Private, BOOLEAN Boot);
VOID BmmBuildConsolePage(BMM_PRIVATE *Private, const BMM_CONSOLE_KIND *Kind);
VOID BmmBuildComListPage(BMM_PRIVATE *Private);
VOID BmmBuildComPage(BMM_PRIVATE *Private, UINTN Terminal);
VOID BmmBuildModePage(BMM_PRIVATE *Private);
BOOLEAN BmmUpdateOptionPage(EFI_FORM_ID FormId, EFI_DEVICE_PATH_PROTOCOL *FilePath);
BOOLEAN BootOptionFileChosen(EFI_DEVICE_PATH_PROTOCOL *FilePath);
BOOLEAN DriverOptionFileChosen(EFI_DEVICE_PATH_PROTOCOL *FilePath);
BOOLEAN BootFromFileChosen(EFI_DEVICE_PATH_PROTOCOL *FilePath);
[[nodiscard]] EFI_STATUS BmmSwitchConsoleMode(BOOLEAN IsSetupMode);

// The configuration access of the pages.
[[nodiscard]] EFI_STATUS EFIAPI BootMaintUiExtractConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                                         CONST CHAR16 *Request,
                                                         EFI_STRING *Progress, EFI_STRING *Results);
[[nodiscard]] EFI_STATUS EFIAPI BootMaintUiRouteConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                                       CONST CHAR16 *Configuration,
                                                       EFI_STRING *Progress);
[[nodiscard]] EFI_STATUS EFIAPI BootMaintUiCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                                    EFI_BROWSER_ACTION Action,
                                                    EFI_QUESTION_ID QuestionId, UINT8 Type,
                                                    EFI_IFR_TYPE_VALUE *Value,
                                                    EFI_BROWSER_ACTION_REQUEST *ActionRequest);
VOID BmmCommitDeleteMarks(BMM_PRIVATE *Private);
VOID BmmFreeUpdateData();
// The main page is built again at the next run.
VOID BmmResetMainPage();
BOOLEAN BmmMainPageBuilt();
