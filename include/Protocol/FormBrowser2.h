// The form browser 2 protocol: shows form sets and gives the pages the values it holds for a
// store (UEFI 2.10, 35.6).
#pragma once

#include "Protocol/HiiConfigAccess.h"

inline constexpr EFI_GUID gEfiFormBrowser2ProtocolGuid = {
    0xB9D4C360, 0xBCFB, 0x4F9B, {0x92, 0x98, 0x53, 0xC1, 0x36, 0x98, 0x22, 0x58}};

// The part of the screen the browser may draw in.
struct EFI_SCREEN_DESCRIPTOR {
  UINTN LeftColumn;
  UINTN RightColumn;
  UINTN TopRow;
  UINTN BottomRow;
};
static_assert(sizeof(EFI_SCREEN_DESCRIPTOR) == 32);

struct EFI_FORM_BROWSER2_PROTOCOL;

// Shows the form sets of HandleCount package lists, starting at FormId of FormSetGuid (0 and
// NULL: the first); ScreenDimensions and ActionRequest are optional.
using EFI_SEND_FORM2 = EFI_STATUS(EFIAPI *)(CONST EFI_FORM_BROWSER2_PROTOCOL *This,
                                            EFI_HII_HANDLE *Handle, UINTN HandleCount,
                                            EFI_GUID *FormSetGuid, EFI_FORM_ID FormId,
                                            CONST EFI_SCREEN_DESCRIPTOR *ScreenDimensions,
                                            EFI_BROWSER_ACTION_REQUEST *ActionRequest);
// With RetrieveData TRUE the browser's results string of the store (the form set's default
// store when VariableGuid and VariableName are NULL) is written to ResultsData; *ResultsDataSize
// is in bytes, and EFI_BUFFER_TOO_SMALL gives the size needed. With RetrieveData FALSE
// the browser takes the values in ResultsData.
using EFI_BROWSER_CALLBACK2 = EFI_STATUS(EFIAPI *)(CONST EFI_FORM_BROWSER2_PROTOCOL *This,
                                                   UINTN *ResultsDataSize, EFI_STRING ResultsData,
                                                   BOOLEAN RetrieveData,
                                                   CONST EFI_GUID *VariableGuid,
                                                   CONST CHAR16 *VariableName);

struct EFI_FORM_BROWSER2_PROTOCOL {
  [[nodiscard]] EFI_SEND_FORM2 SendForm;
  [[nodiscard]] EFI_BROWSER_CALLBACK2 BrowserCallback;
};
static_assert(sizeof(EFI_FORM_BROWSER2_PROTOCOL) == 16);
static_assert(offsetof(EFI_FORM_BROWSER2_PROTOCOL, BrowserCallback) == 8);
