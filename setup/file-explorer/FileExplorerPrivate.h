// The explorer's state: one static record per image, the menu of the view shown (the volume
// list or one directory), and the page's ids.
#pragma once

#include "Protocol/FormBrowser2.h"
#include "Protocol/HiiConfigAccess.h"
#include "Protocol/SimpleFileSystem.h"
#include "Uefi/ListLink.h"
#include "setup/file-explorer/FileExplorer.h"

inline constexpr UINTN FILE_EXPLORER_PRIVATE_SIGNATURE = 'f' | 'e' << 8 | 'c' << 16 | 'k' << 24;
inline constexpr UINTN FE_MENU_SIGNATURE = 'm' | 'e' << 8 | 'n' << 16 | 'u' << 24;
inline constexpr UINTN FE_MENU_ENTRY_SIGNATURE = 'e' | 'n' << 8 | 't' << 16 | 'r' << 24;

inline constexpr EFI_GUID gFileExplorerFormSetGuid = {
    0xFE561596, 0xE6BF, 0x41A6, {0x83, 0x76, 0xC7, 0x2B, 0x71, 0x98, 0x74, 0xD0}};

inline constexpr EFI_FORM_ID FORM_FILE_EXPLORER_ID = 0x1000;
inline constexpr EFI_FORM_ID FORM_ADD_NEW_FILE_ID = 0x2000;
inline constexpr EFI_FORM_ID FORM_ADD_NEW_DIR_ID = 0x3000;
inline constexpr UINT16 LABEL_FILE_EXPLORER_START = 0x1000;
inline constexpr UINT16 LABEL_END = 0xFFFF;

inline constexpr EFI_QUESTION_ID KEY_VALUE_INPUT_FILE_NAME = 0x2001;
inline constexpr EFI_QUESTION_ID KEY_VALUE_CREATE_FILE_AND_EXIT = 0x2002;
inline constexpr EFI_QUESTION_ID KEY_VALUE_NO_CREATE_FILE_AND_EXIT = 0x2003;
inline constexpr EFI_QUESTION_ID KEY_VALUE_INPUT_FOLDER_NAME = 0x3001;
inline constexpr EFI_QUESTION_ID KEY_VALUE_CREATE_FOLDER_AND_EXIT = 0x3002;
inline constexpr EFI_QUESTION_ID KEY_VALUE_NO_CREATE_FOLDER_AND_EXIT = 0x3003;
// Entries of the view: FILE_OPTION_OFFSET + FileQuestionBase + index.
inline constexpr EFI_QUESTION_ID FILE_OPTION_OFFSET = 0x8000;
inline constexpr UINTN FILE_OPTION_MASK = 0x7FFF;
// The two "new" gotos take the next id of their own range at each rebuild.
inline constexpr EFI_QUESTION_ID NEW_FILE_GOTO_BASE = 0x5000;
inline constexpr EFI_QUESTION_ID NEW_FOLDER_GOTO_BASE = 0x6000;
inline constexpr UINT16 NEW_GOTO_RANGE = 0x1000;

// A name typed on the create forms: 20 characters and the NUL.
inline constexpr UINTN FILE_EXPLORER_NAME_LENGTH = 20;

struct FE_FILE_CONTEXT {
  EFI_HANDLE VolumeHandle;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;
  EFI_FILE_HANDLE OpenFile;
  CHAR16 *FileName;
  BOOLEAN IsVolumeRoot;
  BOOLEAN IsDirectory;
};

struct FE_MENU_ENTRY {
  UINTN Signature;
  LIST_LINK Link;
  CHAR16 *DisplayString;
  CHAR16 *HelpString;
  EFI_STRING_ID DisplayStringToken;
  EFI_STRING_ID HelpStringToken;
  FE_FILE_CONTEXT *FileContext;
};

struct FE_MENU {
  UINTN Signature;
  LIST_LINK Head;
  UINTN MenuNumber;
};

struct FILE_EXPLORER_PRIVATE {
  UINTN Signature;
  EFI_HII_HANDLE FeHiiHandle;
  EFI_HANDLE DriverHandle;
  EFI_HII_CONFIG_ACCESS_PROTOCOL ConfigAccess;
  EFI_FORM_BROWSER2_PROTOCOL *FormBrowser;
  FE_MENU *CurrentMenu;
  CHAR16 *FileType;
  FILE_EXPLORER_CHOOSE_HANDLER ChosenHandler;
  EFI_DEVICE_PATH_PROTOCOL *ChosenPath;
};

extern FILE_EXPLORER_PRIVATE gFileExplorerPrivate;
// The one menu the views take turns in.
extern FE_MENU mFsOptionMenu;
extern UINT16 FileQuestionBase;
extern UINT16 NewFileGotoId;
extern UINT16 NewFolderGotoId;
extern CHAR16 PendingFileName[FILE_EXPLORER_NAME_LENGTH + 1];
extern CHAR16 PendingFolderName[FILE_EXPLORER_NAME_LENGTH + 1];
// The directory last entered (where new files and folders go): its volume, its name and its
// open handle, which the entries of its view share; whether the user chose a file or created an
// item (the run's result); the failure that ended the run, which FileExplorerPickFile returns.
extern EFI_HANDLE mCurrentVolume;
extern CHAR16 *mCurrentDirectoryName;
extern EFI_FILE_HANDLE mViewDirectory;
extern BOOLEAN mChoiceMade;
extern EFI_STATUS mExplorerError;

// Menus.
FE_MENU_ENTRY *FileExplorerCreateMenuEntry();
VOID FileExplorerDestroyMenuEntry(FE_MENU_ENTRY *MenuEntry);
VOID FileExplorerFreeMenu(FE_MENU *Menu);
FE_MENU_ENTRY *FileExplorerMenuEntryAt(FE_MENU *MenuOption, UINTN MenuNumber);
CHAR16 *FileExplorerStrDup(const CHAR16 *Src);
VOID FileExplorerStrLower(CHAR16 *Str);

// The page: a run starts its question ids afresh, then each view rebuilds it.
VOID FileExplorerStartPage();
VOID FileExplorerUpdatePage();
// The entry of the current view that QuestionId names, or NULL for an id of no entry shown.
FE_MENU_ENTRY *FileExplorerEntryOfQuestion(EFI_QUESTION_ID QuestionId);
VOID FileExplorerSelectEntry(FE_MENU_ENTRY *MenuEntry);
[[nodiscard]] EFI_STATUS FileExplorerEnterDirectory(FE_MENU_ENTRY *MenuEntry);
[[nodiscard]] EFI_STATUS FileExplorerCreateNewItem(const CHAR16 *Name, BOOLEAN IsFile);

[[nodiscard]] EFI_STATUS EFIAPI
FileExplorerExtractConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST CHAR16 *Request,
                          EFI_STRING *Progress, EFI_STRING *Results);
[[nodiscard]] EFI_STATUS EFIAPI FileExplorerRouteConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                                        CONST CHAR16 *Configuration,
                                                        EFI_STRING *Progress);
[[nodiscard]] EFI_STATUS EFIAPI FileExplorerCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                                     EFI_BROWSER_ACTION Action,
                                                     EFI_QUESTION_ID QuestionId, UINT8 Type,
                                                     EFI_IFR_TYPE_VALUE *Value,
                                                     EFI_BROWSER_ACTION_REQUEST *ActionRequest);
