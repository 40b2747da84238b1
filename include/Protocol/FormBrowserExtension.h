// The form browser's extension protocol: browser hot keys that a display engine registers, and
// whether a submitted change asks for a reset. The browser is the provider; the GUID is defined
// here once for every user.
#pragma once

#include "Protocol/SimpleTextIn.h"

inline constexpr EFI_GUID gFormBrowserExtensionProtocolGuid = {
    0xA770C357, 0xB693, 0x4E6D, {0xA6, 0xCF, 0xD2, 0x1C, 0x72, 0x8E, 0x55, 0x0B}};

// Adds a hot key to every form the browser shows from now on: KeyData's scan code, the browser
// action bits it triggers (FormDisplayEngine.h), the default id for a load-defaults action and
// the text of the key-help bar. The browser keeps its own copies of KeyData and HelpString.
using BROWSER_REGISTER_HOT_KEY = EFI_STATUS(EFIAPI *)(EFI_INPUT_KEY *KeyData, UINT32 Action,
                                                      UINT16 DefaultId, CHAR16 *HelpString);
// TRUE when a change submitted since the browser started asks for a reset.
using BROWSER_IS_RESET_REQUIRED = BOOLEAN(EFIAPI *)();

// Slots 0 and 1 belong to browser services that no image of this system calls; a provider
// may leave them NULL.
struct FORM_BROWSER_EXTENSION_PROTOCOL {
  VOID *Reserved0;
  VOID *Reserved1;
  [[nodiscard]] BROWSER_REGISTER_HOT_KEY RegisterHotKey;
  BROWSER_IS_RESET_REQUIRED IsResetRequired;
};
static_assert(sizeof(FORM_BROWSER_EXTENSION_PROTOCOL) == 32);
static_assert(offsetof(FORM_BROWSER_EXTENSION_PROTOCOL, RegisterHotKey) == 16);
static_assert(offsetof(FORM_BROWSER_EXTENSION_PROTOCOL, IsResetRequired) == 24);
