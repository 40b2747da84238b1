// FormDisplayDriver's entry and unload, its string cache, and the two small members of the
// display engine protocol (ClearDisplay, AskSubmitChanges).
#include "DisplayEngineStrings.h"
#include "DisplayFrameStrings.h"
#include "Protocol/FormBrowserExtension.h"
#include "Protocol/HiiConfigRouting.h"
#include "Protocol/LoadedImage.h"
#include "drivers/display-engine/FormDisplay.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/String.h"
#include "support/uefi/HiiPackageList.h"
#include "support/uefi/HiiProtocols.h"
#include "support/uefi/HiiStringById.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/ProtocolLookup.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Sets up the display engine as a driver and takes it down again: entry registers two string
// packages, caches their texts, and installs the form display and popup protocols on one handle.
// FrameText and EngineText lend pointers out of those caches, while the Get functions return pool
// copies that the caller frees. Drawing code elsewhere relies on the same caches and on the blanks
// in mSpaceBuffer. Unload removes the protocols first, then frees the strings and blanks, and
// resets the pointers to null.
constexpr EFI_GUID kEnginePackageListGuid = {
    0xE38C1029, 0xE38F, 0x45B9, {0x8F, 0x0D, 0xE2, 0xE6, 0x0B, 0xC9, 0xB2, 0x62}};
constexpr EFI_GUID kFramePackageListGuid = {
    0x99FDC8FD, 0x849B, 0x4EBA, {0xAD, 0x13, 0xFB, 0x96, 0x99, 0xC9, 0x0A, 0x4D}};

// The last resort when no string can be had. It is static and must not be freed, so functions
// whose result the caller frees return a pool copy of it.
constexpr CHAR16 kMissingText[] = u"!";

// Strings fetched once at entry: frame 2-19; engine 2-5, 8, 9, 12-48, 50-57 (10, 11 and 49 are
// fetched when needed, 6 and 7 only for the hot keys).
constexpr EFI_STRING_ID kFrameCacheFirst = STR_FRAME_SELECT_ENTRY;
constexpr EFI_STRING_ID kFrameCacheLast = STR_FRAME_SAVE_CHANGES_KEYS;
constexpr EFI_STRING_ID kEngineLast = STR_STYLE_INFO;
// String IDs index the caches directly; slots for IDs that are not cached stay null.
constinit CHAR16 *mFrameStrings[kFrameCacheLast + 1] = {};
constinit CHAR16 *mEngineStrings[kEngineLast + 1] = {};

// The entry's fill loop and EngineText share this test. An ID left out here reads as "!" through
// EngineText and has to be fetched with GetEngineString. The upper bound also keeps the array
// index in range.
constexpr bool IsCachedEngineString(EFI_STRING_ID Id) {
  return Id >= STR_MISSING_STRING && Id <= kEngineLast && Id != STR_F9_RESET_TO_DEFAULTS &&
         Id != STR_F10_SAVE && Id != STR_MORE_DOWN && Id != STR_MORE_UP &&
         Id != STR_DATE_TIME_FAILED;
}

CHAR16 *CopyOfMissingText() {
  return (CHAR16 *)AllocatePoolCopy(sizeof(kMissingText), kMissingText);
}

// Needs gHiiHandle for the help texts, so it runs after the engine's package is registered.
// Without the browser extension the driver still loads, just without its hot keys.
VOID RegisterHotKeys() {
  auto *Extension = (FORM_BROWSER_EXTENSION_PROTOCOL *)LocateProtocolInterface(
      &gFormBrowserExtensionProtocolGuid);
  if (Extension == nullptr || Extension->RegisterHotKey == nullptr) {
    return;
  }
  struct HotKey {
    UINT16 ScanCode;
    UINT32 Action;
    EFI_STRING_ID Help;
  };
  constexpr HotKey kHotKeys[] = {{SCAN_F10, FormActionSubmit, STR_F10_SAVE},
                                 {SCAN_F9, FormActionDefault, STR_F9_RESET_TO_DEFAULTS}};
  for (const HotKey &Key : kHotKeys) {
    // A function key has a scan code and no character, hence the 0.
    EFI_INPUT_KEY KeyData = {Key.ScanCode, 0};
    CHAR16 *Help = HiiGetStringById(gHiiHandle, Key.Help);
    ASSERT(Help != nullptr);
    if (Help == nullptr) {
      // A missing help text costs only its own key; the other is still registered.
      continue;
    }
    (VOID) Extension->RegisterHotKey(&KeyData, Key.Action, 0, Help);
    FreePool(Help);
  }
}

}  // namespace

// The null handle makes the first protocol installation create a new one and store it here.
constinit FORM_DISPLAY_PRIVATE mPrivateData = {
    FORM_DISPLAY_DRIVER_SIGNATURE,
    nullptr,
    {ShowForm, ClearDisplay, AskSubmitChanges},
    {EFI_HII_POPUP_PROTOCOL_REVISION, CreatePopup},
};

constinit EFI_HII_HANDLE gHiiHandle = nullptr;
constinit EFI_HII_HANDLE mCDLStringPackHandle = nullptr;
// SPACE_BUFFER_LENGTH blanks and a terminator. To print n blanks, the drawing code starts n
// characters before the terminator; while the pointer is null it skips the padding.
constinit CHAR16 *mSpaceBuffer = nullptr;
constinit BOOLEAN gFullClear = TRUE;

// The result is never null and belongs to the cache: callers must not free it, nor keep it past
// unload.
const CHAR16 *FrameText(EFI_STRING_ID Id) {
  if (Id >= kFrameCacheFirst && Id <= kFrameCacheLast && mFrameStrings[Id] != nullptr) {
    return mFrameStrings[Id];
  }
  return kMissingText;
}

const CHAR16 *EngineText(EFI_STRING_ID Id) {
  if (IsCachedEngineString(Id) && mEngineStrings[Id] != nullptr) {
    return mEngineStrings[Id];
  }
  return kMissingText;
}

// The result is a pool copy in either case, so the caller frees it the same way. It can still be
// null if the fallback's allocation fails.
CHAR16 *GetEngineString(EFI_STRING_ID Id, EFI_HII_HANDLE HiiHandle) {
  CHAR16 *String = HiiGetStringById(HiiHandle, Id);
  if (String != nullptr) {
    return String;
  }
  const CHAR16 *Fallback = EngineText(STR_MISSING_STRING);
  return (CHAR16 *)AllocatePoolCopy(StrSize(Fallback), Fallback);
}

CHAR16 *GetFrameString(EFI_STRING_ID Id, EFI_HII_HANDLE HiiHandle) {
  CHAR16 *String = HiiGetStringById(HiiHandle, Id);
  return String != nullptr ? String : CopyOfMissingText();
}

// ID 0 means no string and gives an allocated empty text, so the caller can free it like any
// other. Other IDs are looked up in the current form's package list, so gFormData must be set.
CHAR16 *GetFormString(EFI_STRING_ID Id) {
  if (Id == 0) {
    return (CHAR16 *)AllocateZeroedPool(sizeof(CHAR16));
  }
  return GetEngineString(Id, gFormData->HiiHandle);
}

VOID EFIAPI ClearDisplay() {
  // ClearScreen fills with the current attribute, so the colour has to be set first.
  SetAttribute(EFI_LIGHTGRAY);
  (VOID) gST->ConOut->ClearScreen(gST->ConOut);
  gFullClear = TRUE;
}

// Escape answers FormActionNone, the yes letter FormActionSubmit and the no letter
// FormActionDiscard, in either case of the letter. Any other key draws the question again.
UINTN EFIAPI AskSubmitChanges() {
  EFI_INPUT_KEY Key;
  // A key typed before the question must not answer it.
  (VOID) gST->ConIn->ReadKeyStroke(gST->ConIn, &Key);
  for (;;) {
    ShowDialog(&Key, FrameText(STR_FRAME_EMPTY), FrameText(STR_FRAME_SAVE_CHANGES_QUESTION),
               FrameText(STR_FRAME_SAVE_CHANGES_KEYS), FrameText(STR_FRAME_EMPTY), nullptr);
    if (Key.ScanCode == SCAN_ESC) {
      return FormActionNone;
    }
    CHAR16 Typed = Key.UnicodeChar | 0x20;
    // Keys without a character are excluded, since 0 with the case bit set would equal a space.
    if (Key.UnicodeChar != 0 && Typed == (FrameText(STR_FRAME_YES_LETTER)[0] | 0x20)) {
      return FormActionSubmit;
    }
    if (Key.UnicodeChar != 0 && Typed == (FrameText(STR_FRAME_NO_LETTER)[0] | 0x20)) {
      return FormActionDiscard;
    }
  }
}

[[nodiscard]] EFI_STATUS EFIAPI FormDisplayDriverEntry(EFI_HANDLE ImageHandle,
                                                       EFI_SYSTEM_TABLE *SystemTable) {
  UefiImageInitialize(ImageHandle, SystemTable);
  // Step 1: the HII services the engine draws from.
  ASSERT(LocateHiiDatabase() != nullptr);
  ASSERT(LocateHiiString() != nullptr);
  ASSERT(LocateProtocolInterface(&gEfiHiiConfigRoutingProtocolGuid) != nullptr);

  // Step 2: the frame's strings and the padding blanks.
  mCDLStringPackHandle =
      HiiAddPackageList(&kFramePackageListGuid, ImageHandle, DisplayFrameStrings, nullptr);
  ASSERT(mCDLStringPackHandle != nullptr);
  for (EFI_STRING_ID Id = kFrameCacheFirst; Id <= kFrameCacheLast; Id++) {
    // A failed lookup stores a copy of "!", so a slot is null only when memory ran out, and
    // FrameText covers that too.
    mFrameStrings[Id] = GetFrameString(Id, mCDLStringPackHandle);
  }
  mSpaceBuffer = (CHAR16 *)AllocatePool((SPACE_BUFFER_LENGTH + 1) * sizeof(CHAR16));
  ASSERT(mSpaceBuffer != nullptr);
  if (mSpaceBuffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN Index = 0; Index < SPACE_BUFFER_LENGTH; Index++) {
    mSpaceBuffer[Index] = u' ';
  }
  mSpaceBuffer[SPACE_BUFFER_LENGTH] = 0;

  // Step 3: the image can be unloaded.
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = nullptr;
  EFI_STATUS Status =
      gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&LoadedImage);
  // Failure here does not stop the driver; it merely stays without an unload routine.
  if (!EFI_ERROR(Status) && LoadedImage != nullptr) {
    LoadedImage->Unload = FormDisplayDriverUnload;
  }

  // Step 4: the engine's strings.
  gHiiHandle =
      HiiAddPackageList(&kEnginePackageListGuid, ImageHandle, DisplayEngineStrings, nullptr);
  ASSERT(gHiiHandle != nullptr);

  // Step 5: both interfaces on one new handle.
  Status = gBS->InstallProtocolInterface(&mPrivateData.Handle, &gFormDisplayProtocolGuid,
                                         EFI_NATIVE_INTERFACE, &mPrivateData.FromDisplayProt);
  ASSERT_EFI_ERROR(Status);
  // The first installation has filled in the handle, so this one adds the popup protocol to the
  // same handle.
  Status = gBS->InstallProtocolInterface(&mPrivateData.Handle, &gEfiHiiPopupProtocolGuid,
                                         EFI_NATIVE_INTERFACE, &mPrivateData.HiiPopup);
  ASSERT_EFI_ERROR(Status);

  // Step 6: the cached engine strings; no highlight and no last form yet.
  for (EFI_STRING_ID Id = STR_MISSING_STRING; Id <= kEngineLast; Id++) {
    if (IsCachedEngineString(Id)) {
      // STR_MISSING_STRING is the lowest ID and is fetched first, because GetEngineString falls
      // back on its cached text for the later ones. If it is missing itself, the fallback is "!".
      mEngineStrings[Id] = GetEngineString(Id, gHiiHandle);
    }
  }
  ClearHighlightInfo();
  gLastHiiHandle = nullptr;
  ZeroMem(&gLastFormSetGuid, sizeof(gLastFormSetGuid));
  gLastFormId = 0;

  // Step 7: F10 and F9 for every form the browser shows.
  RegisterHotKeys();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FormDisplayDriverUnload(EFI_HANDLE ImageHandle) {
  // No browser may call into the image once its memory is gone.
  (VOID) gBS->UninstallProtocolInterface(mPrivateData.Handle, &gEfiHiiPopupProtocolGuid,
                                         &mPrivateData.HiiPopup);
  (VOID) gBS->UninstallProtocolInterface(mPrivateData.Handle, &gFormDisplayProtocolGuid,
                                         &mPrivateData.FromDisplayProt);
  // A handle ceases to exist with its last protocol, so the old value must not be used again.
  mPrivateData.Handle = nullptr;

  HiiRemovePackageList(gHiiHandle);
  gHiiHandle = nullptr;
  // Taking each slot by reference lets the loop clear the slot itself; EngineText then answers "!"
  // and not a freed pointer. The cached texts are separate pool copies, so the package list can go
  // before them.
  for (CHAR16 *&String : mEngineStrings) {
    if (String != nullptr) {
      FreePool(String);
      String = nullptr;
    }
  }
  ClearHighlightInfo();

  HiiRemovePackageList(mCDLStringPackHandle);
  mCDLStringPackHandle = nullptr;
  for (CHAR16 *&String : mFrameStrings) {
    if (String != nullptr) {
      FreePool(String);
      String = nullptr;
    }
  }
  if (mSpaceBuffer != nullptr) {
    FreePool(mSpaceBuffer);
    // With the pointer null, FillArea and the padding in the text output skip their blanks.
    mSpaceBuffer = nullptr;
  }
  return EFI_SUCCESS;
}
