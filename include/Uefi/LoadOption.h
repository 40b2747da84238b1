// Load options and hot keys as UEFI 2.10 (3.1.3, 3.1.6) stores them in variables.
#pragma once

#include "Protocol/SimpleTextIn.h"
#include "Uefi/BaseType.h"

// EFI_LOAD_OPTION attributes.
inline constexpr UINT32 LOAD_OPTION_ACTIVE = 0x00000001;
inline constexpr UINT32 LOAD_OPTION_FORCE_RECONNECT = 0x00000002;
inline constexpr UINT32 LOAD_OPTION_HIDDEN = 0x00000008;
inline constexpr UINT32 LOAD_OPTION_CATEGORY = 0x00001F00;

// The fixed head of an EFI_LOAD_OPTION: Attributes and FilePathListLength; the description,
// the device path list and the optional data follow unaligned.
inline constexpr UINTN EFI_LOAD_OPTION_HEADER_SIZE = sizeof(UINT32) + sizeof(UINT16);

// EFI_KEY_OPTION: KeyData (bits 30-31: the number of keys), the CRC-32 of the boot option's
// variable, its number, then the keys. Packed: 10 bytes before the keys.
struct __attribute__((packed)) EFI_KEY_OPTION {
  UINT32 KeyData;
  UINT32 BootOptionCrc;
  UINT16 BootOption;
};
static_assert(sizeof(EFI_KEY_OPTION) == 10);
static_assert(offsetof(EFI_KEY_OPTION, BootOptionCrc) == 4 &&
              offsetof(EFI_KEY_OPTION, BootOption) == 8);
static_assert(sizeof(EFI_INPUT_KEY) == 4);

inline constexpr UINT32 EFI_KEY_OPTION_INPUT_KEY_COUNT_SHIFT = 30;
