// Information on configuration tokens: type, size and name, and the current SKU; the service
// form (3 members) and the PI form (2 members, PI 1.8, volume 3, 10.12).
#pragma once

#include "Uefi/BaseType.h"

inline constexpr EFI_GUID gGetPcdInfoServiceProtocolGuid = {
    0x5BE40F57, 0xFA68, 0x4610, {0xBB, 0xBF, 0xE9, 0xC5, 0xFC, 0xDA, 0xD3, 0x65}};
inline constexpr EFI_GUID gEfiGetPcdInfoProtocolGuid = {
    0xFD0F4478, 0x0EFD, 0x461D, {0xBA, 0x2D, 0xE5, 0x8C, 0x45, 0xFD, 0x5F, 0x5E}};

enum EFI_PCD_TYPE : UINT32 {
  EFI_PCD_TYPE_8 = 0,
  EFI_PCD_TYPE_16 = 1,
  EFI_PCD_TYPE_32 = 2,
  EFI_PCD_TYPE_64 = 3,
  EFI_PCD_TYPE_BOOL = 4,
  EFI_PCD_TYPE_PTR = 5,
};

struct EFI_PCD_INFO {
  EFI_PCD_TYPE PcdType;
  UINTN PcdSize;
  CHAR8 *PcdName;  // from pool, owned by the caller; NULL when the database has no names
};
static_assert(sizeof(EFI_PCD_INFO) == 24);
static_assert(offsetof(EFI_PCD_INFO, PcdSize) == 8);

using GET_PCD_INFO_PROTOCOL_GET_INFO = EFI_STATUS(EFIAPI *)(UINTN TokenNumber,
                                                            EFI_PCD_INFO *PcdInfo);
using EFI_GET_PCD_INFO_PROTOCOL_GET_INFO = EFI_STATUS(EFIAPI *)(CONST EFI_GUID *Guid,
                                                                UINTN TokenNumber,
                                                                EFI_PCD_INFO *PcdInfo);
using EFI_GET_PCD_INFO_PROTOCOL_GET_SKU = UINTN(EFIAPI *)();

struct GET_PCD_INFO_SERVICE_PROTOCOL {
  [[nodiscard]] GET_PCD_INFO_PROTOCOL_GET_INFO GetInfo;
  [[nodiscard]] EFI_GET_PCD_INFO_PROTOCOL_GET_INFO GetInfoEx;
  EFI_GET_PCD_INFO_PROTOCOL_GET_SKU GetSku;
};
static_assert(sizeof(GET_PCD_INFO_SERVICE_PROTOCOL) == 24);

struct EFI_GET_PCD_INFO_PROTOCOL {
  [[nodiscard]] EFI_GET_PCD_INFO_PROTOCOL_GET_INFO GetInfo;
  EFI_GET_PCD_INFO_PROTOCOL_GET_SKU GetSku;
};
static_assert(sizeof(EFI_GET_PCD_INFO_PROTOCOL) == 16);
