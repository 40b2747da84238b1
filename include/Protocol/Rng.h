// The random number generator protocol (UEFI 2.10, 37.5).
#pragma once

#include "Uefi/BaseType.h"

inline constexpr EFI_GUID gEfiRngProtocolGuid = {
    0x3152BCA5, 0xEADE, 0x433D, {0x86, 0x2E, 0xC0, 0x1C, 0xDC, 0x29, 0x1F, 0x44}};
// The raw algorithm: bytes straight from the source of entropy.
inline constexpr EFI_GUID gEfiRngAlgorithmRaw = {
    0xE43176D7, 0xB6E8, 0x4827, {0xB7, 0x84, 0x7F, 0xFD, 0xC4, 0xB6, 0x85, 0x61}};

using EFI_RNG_ALGORITHM = EFI_GUID;

struct EFI_RNG_PROTOCOL;

using EFI_RNG_GET_INFO = EFI_STATUS(EFIAPI *)(EFI_RNG_PROTOCOL *This, UINTN *RNGAlgorithmListSize,
                                              EFI_RNG_ALGORITHM *RNGAlgorithmList);
// RNGAlgorithm NULL: the driver's default algorithm.
using EFI_RNG_GET_RNG = EFI_STATUS(EFIAPI *)(EFI_RNG_PROTOCOL *This,
                                             EFI_RNG_ALGORITHM *RNGAlgorithm, UINTN RNGValueLength,
                                             UINT8 *RNGValue);

struct EFI_RNG_PROTOCOL {
  [[nodiscard]] EFI_RNG_GET_INFO GetInfo;
  [[nodiscard]] EFI_RNG_GET_RNG GetRNG;
};
static_assert(sizeof(EFI_RNG_PROTOCOL) == 16);
