// The simple pointer protocol: relative movement and two buttons of a mouse (UEFI 2.10, 12.5).
#pragma once

#include "Uefi/BaseType.h"

inline constexpr EFI_GUID gEfiSimplePointerProtocolGuid = {
    0x31878C87, 0x0B75, 0x11D5, {0x9A, 0x4F, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

struct EFI_SIMPLE_POINTER_STATE {
  INT32 RelativeMovementX;
  INT32 RelativeMovementY;
  INT32 RelativeMovementZ;
  BOOLEAN LeftButton;
  BOOLEAN RightButton;
};
static_assert(sizeof(EFI_SIMPLE_POINTER_STATE) == 16);
static_assert(offsetof(EFI_SIMPLE_POINTER_STATE, LeftButton) == 12);

// Counts per millimetre of each axis; 0 for an axis the device does not have.
struct EFI_SIMPLE_POINTER_MODE {
  UINT64 ResolutionX;
  UINT64 ResolutionY;
  UINT64 ResolutionZ;
  BOOLEAN LeftButton;
  BOOLEAN RightButton;
};
static_assert(sizeof(EFI_SIMPLE_POINTER_MODE) == 32);
static_assert(offsetof(EFI_SIMPLE_POINTER_MODE, LeftButton) == 24);

struct EFI_SIMPLE_POINTER_PROTOCOL;

using EFI_SIMPLE_POINTER_RESET = EFI_STATUS(EFIAPI *)(EFI_SIMPLE_POINTER_PROTOCOL *This,
                                                      BOOLEAN ExtendedVerification);
// EFI_NOT_READY when the state has not changed since the last call.
using EFI_SIMPLE_POINTER_GET_STATE = EFI_STATUS(EFIAPI *)(EFI_SIMPLE_POINTER_PROTOCOL *This,
                                                          EFI_SIMPLE_POINTER_STATE *State);

struct EFI_SIMPLE_POINTER_PROTOCOL {
  [[nodiscard]] EFI_SIMPLE_POINTER_RESET Reset;
  [[nodiscard]] EFI_SIMPLE_POINTER_GET_STATE GetState;
  EFI_EVENT WaitForInput;
  EFI_SIMPLE_POINTER_MODE *Mode;
};
static_assert(sizeof(EFI_SIMPLE_POINTER_PROTOCOL) == 32);
static_assert(offsetof(EFI_SIMPLE_POINTER_PROTOCOL, WaitForInput) == 16);
static_assert(offsetof(EFI_SIMPLE_POINTER_PROTOCOL, Mode) == 24);
