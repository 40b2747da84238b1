// The HII configuration routing protocol of the host platform (UEFI 2.10, 35.4): requests and
// configurations routed by the device path in their headers to the configuration access
// protocol on the driver handle of a registered package list, and the conversions between
// <BlockName> strings and byte blocks.
#pragma once

#include <string>

#include "Protocol/HiiConfigAccess.h"
#include "Protocol/HiiConfigRouting.h"
#include "host/dxe/Handles.h"
#include "host/dxe/Memory.h"
#include "host/hii/HiiDatabase.h"

namespace kest::hii {

// Offers HII configuration routing both as C++ methods and as the protocol structure that firmware
// code calls. Static thunks, each with the parameters of one public method plus This, stand
// between the structure's function pointers and those methods. The object refers to a HII
// database, a handle database and a memory arena without owning them, so all three must outlive
// it.
class ConfigRouting {
 public:
  ConfigRouting(HiiDatabase &Database, dxe::HandleDatabase &Handles, dxe::MemoryArena &Memory);
  // A member-wise copy would carry over the Self of the original's Instance_, and calls through
  // the copy's protocol would then reach the original object.
  ConfigRouting(const ConfigRouting &) = delete;
  ConfigRouting &operator=(const ConfigRouting &) = delete;

  // The pointer leads into this object, so it can be used only while the object lives.
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Protocol() { return &Instance_.Protocol; }

  [[nodiscard]] EFI_STATUS ExtractConfig(const CHAR16 *Request, EFI_STRING *Progress,
                                         EFI_STRING *Results);
  [[nodiscard]] EFI_STATUS ExportConfig(EFI_STRING *Results);
  [[nodiscard]] EFI_STATUS RouteConfig(const CHAR16 *Configuration, EFI_STRING *Progress);
  [[nodiscard]] EFI_STATUS BlockToConfig(const CHAR16 *ConfigRequest, const UINT8 *Block,
                                         UINTN BlockSize, EFI_STRING *Config, EFI_STRING *Progress);
  // BlockSize is a pointer here but a plain value in BlockToConfig, because this direction reports
  // a size back as well as taking one.
  [[nodiscard]] EFI_STATUS ConfigToBlock(const CHAR16 *ConfigResp, UINT8 *Block, UINTN *BlockSize,
                                         EFI_STRING *Progress);
  [[nodiscard]] EFI_STATUS GetAltConfig(const CHAR16 *ConfigResp, const EFI_GUID *Guid,
                                        const CHAR16 *Name,
                                        const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                        const UINT16 *AltCfgId, EFI_STRING *AltCfgResp);

 private:
  // Protocol comes first, so its address is also that of the Instance, and a This pointer can lead
  // back to Self. A member placed before it would break that.
  struct Instance {
    EFI_HII_CONFIG_ROUTING_PROTOCOL Protocol;
    ConfigRouting *Self;
  };
  // The configuration access protocol of the driver whose device path the header names.
  EFI_HII_CONFIG_ACCESS_PROTOCOL *FindAccess(std::u16string_view Config) const;
  EFI_STRING PoolString(std::u16string_view Text);
  [[nodiscard]] EFI_STATUS Route(const CHAR16 *Strings, EFI_STRING *Progress, EFI_STRING *Results);

  static ConfigRouting &From(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This);
  // The protocol holds plain function pointers with the EFIAPI calling convention; a non-static
  // member function cannot be stored in one, so each entry has a static function.
  [[nodiscard]] static EFI_STATUS EFIAPI
  ExtractConfigThunk(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *Request,
                     EFI_STRING *Progress, EFI_STRING *Results);
  [[nodiscard]] static EFI_STATUS EFIAPI
  ExportConfigThunk(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, EFI_STRING *Results);
  [[nodiscard]] static EFI_STATUS EFIAPI
  RouteConfigThunk(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *Configuration,
                   EFI_STRING *Progress);
  [[nodiscard]] static EFI_STATUS EFIAPI BlockToConfigThunk(
      const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *ConfigRequest, const UINT8 *Block,
      const UINTN BlockSize, EFI_STRING *Config, EFI_STRING *Progress);
  [[nodiscard]] static EFI_STATUS EFIAPI
  ConfigToBlockThunk(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *ConfigResp,
                     UINT8 *Block, UINTN *BlockSize, EFI_STRING *Progress);
  [[nodiscard]] static EFI_STATUS EFIAPI GetAltConfigThunk(
      const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *ConfigResp, const EFI_GUID *Guid,
      const CHAR16 *Name, const EFI_DEVICE_PATH_PROTOCOL *DevicePath, const UINT16 *AltCfgId,
      EFI_STRING *AltCfgResp);

  HiiDatabase &Database_;
  dxe::HandleDatabase &Handles_;
  dxe::MemoryArena &Memory_;
  Instance Instance_;
};

}  // namespace kest::hii
