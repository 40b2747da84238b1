// The PI configuration-database protocol: tokens always named by token-space GUID and number;
// 18 members in this order (PI 1.8, volume 3, 10.11).
#pragma once

#include "Protocol/Pcd.h"

// Lays out the table through which code reads, writes, watches and enumerates configuration
// tokens, looked up by this GUID. Members are found by position alone, so the groups must keep
// their order: SKU, getters, setters, callbacks, enumeration.
inline constexpr EFI_GUID gEfiPcdProtocolGuid = {
    0x13A3F0F6, 0x264A, 0x3EF0, {0xF2, 0xE0, 0xDE, 0xC5, 0x12, 0x34, 0x2F, 0x34}};

struct EFI_PCD_PROTOCOL {
  PCD_PROTOCOL_SET_SKU SetSku;
  PCD_PROTOCOL_GET_EX_8 Get8;
  PCD_PROTOCOL_GET_EX_16 Get16;
  PCD_PROTOCOL_GET_EX_32 Get32;
  PCD_PROTOCOL_GET_EX_64 Get64;
  PCD_PROTOCOL_GET_EX_POINTER GetPtr;
  PCD_PROTOCOL_GET_EX_BOOLEAN GetBool;
  // GetSize has no setter to match it, so there are seven getters but six setters.
  PCD_PROTOCOL_GET_EX_SIZE GetSize;
  [[nodiscard]] PCD_PROTOCOL_SET_EX_8 Set8;
  [[nodiscard]] PCD_PROTOCOL_SET_EX_16 Set16;
  [[nodiscard]] PCD_PROTOCOL_SET_EX_32 Set32;
  [[nodiscard]] PCD_PROTOCOL_SET_EX_64 Set64;
  [[nodiscard]] PCD_PROTOCOL_SET_EX_POINTER SetPtr;
  [[nodiscard]] PCD_PROTOCOL_SET_EX_BOOLEAN SetBool;
  [[nodiscard]] PCD_PROTOCOL_CALLBACK_ONSET CallbackOnSet;
  [[nodiscard]] PCD_PROTOCOL_CANCEL_CALLBACK CancelCallback;
  [[nodiscard]] PCD_PROTOCOL_GET_NEXT_TOKEN GetNextToken;
  [[nodiscard]] PCD_PROTOCOL_GET_NEXT_TOKENSPACE GetNextTokenSpace;
};
static_assert(sizeof(EFI_PCD_PROTOCOL) == 18 * sizeof(VOID *));
// SetSku and the getters fill slots 0 to 7, so the setters run from 8 to 13 and the callbacks
// start at 14.
static_assert(offsetof(EFI_PCD_PROTOCOL, Set8) == 8 * sizeof(VOID *));
static_assert(offsetof(EFI_PCD_PROTOCOL, CallbackOnSet) == 14 * sizeof(VOID *));
static_assert(offsetof(EFI_PCD_PROTOCOL, GetNextTokenSpace) == 17 * sizeof(VOID *));
