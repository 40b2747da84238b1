// The boot logo protocol: the platform's logo on the screen during boot, cleared before an
// image takes the screen.
#pragma once

#include "Protocol/GraphicsOutput.h"

inline constexpr EFI_GUID gEfiBootLogoProtocolGuid = {
    0xCDEA2BD3, 0xFC25, 0x4C1C, {0xB9, 0x7C, 0xB3, 0x11, 0x86, 0x06, 0x49, 0x90}};

struct EFI_BOOT_LOGO_PROTOCOL;

// A NULL BltBuffer says no logo is shown any more.
using EFI_SET_BOOT_LOGO = EFI_STATUS(EFIAPI *)(EFI_BOOT_LOGO_PROTOCOL *This,
                                               EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer,
                                               UINTN DestinationX, UINTN DestinationY, UINTN Width,
                                               UINTN Height);

struct EFI_BOOT_LOGO_PROTOCOL {
  [[nodiscard]] EFI_SET_BOOT_LOGO SetBootLogo;
};
static_assert(sizeof(EFI_BOOT_LOGO_PROTOCOL) == 8);
