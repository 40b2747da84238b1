// The setup front page's form set GUID: a display engine draws a form set with this GUID, or
// with it among its class GUIDs, in the banner frame.
#pragma once

#include "Uefi/BaseType.h"

inline constexpr EFI_GUID gFrontPageFormSetGuid = {
    0x9E0C30BC, 0x3F06, 0x4BA6, {0x82, 0x88, 0x09, 0x17, 0x9B, 0x85, 0x5D, 0xBE}};
