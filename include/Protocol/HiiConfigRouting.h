// The HII configuration routing protocol: configuration strings routed to the drivers that own
// the stores, and their conversion to and from byte blocks (UEFI 2.10, 35.4).
#pragma once

#include "Protocol/DevicePath.h"
#include "Uefi/HiiPackages.h"

inline constexpr EFI_GUID gEfiHiiConfigRoutingProtocolGuid = {
    0x587E72D7, 0xCC50, 0x4F79, {0x82, 0x09, 0xCA, 0x29, 0x1F, 0xC1, 0xA1, 0x0F}};

struct EFI_HII_CONFIG_ROUTING_PROTOCOL;

// Results, Config and AltCfgResp are allocated by the callee and freed by the caller; *Progress
// points into the string given, at the end on success or where the fault was found.
using EFI_HII_ROUTING_EXTRACT_CONFIG =
    EFI_STATUS(EFIAPI *)(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This, CONST CHAR16 *Request,
                         EFI_STRING *Progress, EFI_STRING *Results);
using EFI_HII_ROUTING_EXPORT_CONFIG =
    EFI_STATUS(EFIAPI *)(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This, EFI_STRING *Results);
using EFI_HII_ROUTING_ROUTE_CONFIG = EFI_STATUS(EFIAPI *)(
    CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This, CONST CHAR16 *Configuration, EFI_STRING *Progress);
using EFI_HII_ROUTING_BLOCK_TO_CONFIG = EFI_STATUS(EFIAPI *)(
    CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This, CONST CHAR16 *ConfigRequest, CONST UINT8 *Block,
    CONST UINTN BlockSize, EFI_STRING *Config, EFI_STRING *Progress);
using EFI_HII_ROUTING_CONFIG_TO_BLOCK =
    EFI_STATUS(EFIAPI *)(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This, CONST CHAR16 *ConfigResp,
                         UINT8 *Block, UINTN *BlockSize, EFI_STRING *Progress);
using EFI_HII_ROUTING_GET_ALT_CFG = EFI_STATUS(EFIAPI *)(
    CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This, CONST CHAR16 *ConfigResp, CONST EFI_GUID *Guid,
    CONST CHAR16 *Name, CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, CONST UINT16 *AltCfgId,
    EFI_STRING *AltCfgResp);

struct EFI_HII_CONFIG_ROUTING_PROTOCOL {
  [[nodiscard]] EFI_HII_ROUTING_EXTRACT_CONFIG ExtractConfig;
  [[nodiscard]] EFI_HII_ROUTING_EXPORT_CONFIG ExportConfig;
  [[nodiscard]] EFI_HII_ROUTING_ROUTE_CONFIG RouteConfig;
  [[nodiscard]] EFI_HII_ROUTING_BLOCK_TO_CONFIG BlockToConfig;
  [[nodiscard]] EFI_HII_ROUTING_CONFIG_TO_BLOCK ConfigToBlock;
  [[nodiscard]] EFI_HII_ROUTING_GET_ALT_CFG GetAltConfig;
};
static_assert(sizeof(EFI_HII_CONFIG_ROUTING_PROTOCOL) == 48);
static_assert(offsetof(EFI_HII_CONFIG_ROUTING_PROTOCOL, RouteConfig) == 16);
static_assert(offsetof(EFI_HII_CONFIG_ROUTING_PROTOCOL, GetAltConfig) == 40);
