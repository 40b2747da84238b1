// The resolution list of the page: when a graphics output arrives, its modes are read and a
// one-of over them is inserted after label 1 of the form, once.
#include "Guid/IfrExtension.h"
#include "Protocol/GraphicsOutput.h"
#include "VmSettingsStrings.h"
#include "drivers/platform-settings/VmSettings.h"
#include "support/base/debug/Debug.h"
#include "support/base/print/Print.h"
#include "support/uefi/HiiFormPackage.h"
#include "support/uefi/HiiOpCodeBuffer.h"
#include "support/uefi/HiiOpCodeCreators.h"
#include "support/uefi/HiiStringById.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

constinit GOP_MODE *mGopModes = nullptr;
constinit UINT32 mNumGopModes = 0;
constinit EFI_EVENT mGopEvent = nullptr;
constinit VOID *mGopRegistration = nullptr;

namespace {

constexpr EFI_QUESTION_ID kModeQuestion = 2;
constexpr EFI_VARSTORE_ID kStore = 1;
constexpr UINT16 kModeListLabel = 1;

VOID DropModes() {
  if (mGopModes != nullptr) {
    FreePool(mGopModes);
  }
  mGopModes = nullptr;
  mNumGopModes = 0;
}

// Every mode's resolution, in mode order; FALSE (nothing kept) for an output without modes or
// with a mode that cannot be queried.
BOOLEAN ReadModes(EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop) {
  UINT32 MaxMode = Gop->Mode->MaxMode;
  if (MaxMode == 0) {
    return FALSE;
  }
  mGopModes = (GOP_MODE *)AllocatePool(MaxMode * sizeof(GOP_MODE));
  if (mGopModes == nullptr) {
    return FALSE;
  }
  mNumGopModes = MaxMode;
  for (UINT32 Mode = 0; Mode < MaxMode; Mode++) {
    UINTN SizeOfInfo = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = nullptr;
    if (EFI_ERROR(Gop->QueryMode(Gop, Mode, &SizeOfInfo, &Info))) {
      DropModes();
      return FALSE;
    }
    mGopModes[Mode] = {Info->HorizontalResolution, Info->VerticalResolution};
    FreePool(Info);
  }
  return TRUE;
}

// The one-of over mGopModes after label 1, in StartLabel's buffer.
BOOLEAN BuildModeList(VOID *StartLabel) {
  VOID *Options = HiiNewOpCodeHandle();
  if (Options == nullptr) {
    return FALSE;
  }
  BOOLEAN Built = TRUE;
  for (UINT32 Mode = 0; Built && Mode < mNumGopModes; Mode++) {
    CHAR16 Text[32];
    (VOID) UnicodeBufferPrint(Text, sizeof(Text), u"%Ldx%Ld",
                              (INT64)mGopModes[Mode].HorizontalResolution,
                              (INT64)mGopModes[Mode].VerticalResolution);
    EFI_STRING_ID Id = HiiSetStringById(mVmSettingsHiiHandle, 0, Text);
    Built = Id != 0 &&
            HiiCreateOneOfOptionOpCode(Options, Id, 0, EFI_IFR_TYPE_NUM_SIZE_32, Mode) != nullptr;
  }
  EFI_IFR_GUID_LABEL Label{};
  Label.ExtendOpCode = EFI_IFR_EXTEND_OP_LABEL;
  Label.Number = kModeListLabel;
  Built = Built &&
          HiiCreateGuidOpCode(StartLabel, &gIfrExtensionGuid, &Label, sizeof(Label)) != nullptr &&
          HiiCreateOneOfOpCode(StartLabel, kModeQuestion, kStore,
                               offsetof(MAIN_FORM_STATE, NextModeIndex),
                               STR_CHANGE_PREFERENCE_PROMPT, STR_CHANGE_PREFERENCE_HELP, 0,
                               EFI_IFR_NUMERIC_SIZE_4, Options) != nullptr;
  HiiDeleteOpCodeHandle(Options);
  return Built;
}

// The page lists Gop's modes; FALSE (nothing kept) when they cannot be read or listed.
BOOLEAN ListModesOf(EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop) {
  if (!ReadModes(Gop)) {
    return FALSE;
  }
  VOID *StartLabel = HiiNewOpCodeHandle();
  BOOLEAN Listed = StartLabel != nullptr && BuildModeList(StartLabel);
  if (Listed) {
    // The form keeps what it holds: the list goes in after the label.
    Listed = !EFI_ERROR(HiiUpdateFormOpCodes(mVmSettingsHiiHandle, &gPlatformConfigFormSetGuid, 1,
                                             StartLabel, nullptr));
  }
  if (StartLabel != nullptr) {
    HiiDeleteOpCodeHandle(StartLabel);
  }
  if (!Listed) {
    DropModes();
  }
  return Listed;
}

// A registration hands out only what is installed after it: the outputs that were already
// there are looked up once, on the first signal.
BOOLEAN ListInstalledOutput() {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, (EFI_GUID *)&gEfiGraphicsOutputProtocolGuid,
                                        nullptr, &Count, &Handles))) {
    return FALSE;
  }
  BOOLEAN Listed = FALSE;
  for (UINTN Index = 0; !Listed && Index < Count; Index++) {
    VOID *Interface = nullptr;
    Listed = !EFI_ERROR(gBS->HandleProtocol(
                 Handles[Index], (EFI_GUID *)&gEfiGraphicsOutputProtocolGuid, &Interface)) &&
             ListModesOf((EFI_GRAPHICS_OUTPUT_PROTOCOL *)Interface);
  }
  FreePool(Handles);
  return Listed;
}

constinit BOOLEAN mInstalledOutputsSeen = FALSE;

}  // namespace

VOID EFIAPI GopInstalledNotify(EFI_EVENT Event, VOID *Context) {
  ASSERT(Event == mGopEvent);
  BOOLEAN Listed = FALSE;
  if (!mInstalledOutputsSeen) {
    mInstalledOutputsSeen = TRUE;
    Listed = ListInstalledOutput();
  }
  while (!Listed) {
    VOID *Interface = nullptr;
    if (EFI_ERROR(
            gBS->LocateProtocol(&gEfiGraphicsOutputProtocolGuid, mGopRegistration, &Interface))) {
      return;  // the event stays for a later output
    }
    Listed = ListModesOf((EFI_GRAPHICS_OUTPUT_PROTOCOL *)Interface);
  }
  EFI_STATUS Status = gBS->CloseEvent(mGopEvent);
  ASSERT_EFI_ERROR(Status);
  mGopEvent = nullptr;
  mGopRegistration = nullptr;
}
