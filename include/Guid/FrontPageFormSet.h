// The setup pages' form-set GUIDs: the front page's own (a display engine draws a form set with
// this GUID, or with it among its class GUIDs, in the banner frame), the class of the pages the
// front page offers, and the class of the driver pages the device manager lists (UEFI 2.10,
// 33.2.5.1).
#pragma once

#include "Uefi/BaseType.h"

inline constexpr EFI_GUID gFrontPageFormSetGuid = {
    0x9E0C30BC, 0x3F06, 0x4BA6, {0x82, 0x88, 0x09, 0x17, 0x9B, 0x85, 0x5D, 0xBE}};
inline constexpr EFI_GUID gFrontPageClassGuid = {
    0xE58809F8, 0xFBC1, 0x48E2, {0x88, 0x3A, 0xA3, 0x0F, 0xDC, 0x4B, 0x44, 0x1E}};
inline constexpr EFI_GUID gEfiHiiPlatformSetupFormsetGuid = {
    0x93039971, 0x8545, 0x4B04, {0xB4, 0x5E, 0x32, 0xEB, 0x83, 0x26, 0x04, 0x0E}};
