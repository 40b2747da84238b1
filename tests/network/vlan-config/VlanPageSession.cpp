// The VLAN page tests' session.
#include "tests/network/vlan-config/VlanPageSession.h"

#include <cstring>

#include "Protocol/DevicePath.h"
#include "Protocol/HiiDatabase.h"
#include "Protocol/HiiString.h"

namespace kest::hii::test {

namespace {

// VlanHii finds the page's package list by this value, so it must equal the form set's GUID.
constexpr EFI_GUID kVlanFormSetGuid = {
    0xD79DF6B0, 0xEF44, 0x43BD, {0x97, 0x97, 0x43, 0xE9, 0x3B, 0xCF, 0x5F, 0xA8}};

}  // namespace

EFI_VLAN_CONFIG_PROTOCOL *VlanPageSession::VlanConfig() {
  VOID *Interface = nullptr;
  if (EFI_ERROR(Host().BootServices()->HandleProtocol(
          Network().Handle(0), const_cast<EFI_GUID *>(&gEfiVlanConfigProtocolGuid), &Interface))) {
    return nullptr;
  }
  return static_cast<EFI_VLAN_CONFIG_PROTOCOL *>(Interface);
}

// A null VLAN ID asks Find for every VLAN on the NIC. The result is empty both when there are none
// and when the protocol is missing or Find fails.
std::vector<std::pair<UINT16, UINT8>> VlanPageSession::Vlans() {
  EFI_VLAN_CONFIG_PROTOCOL *Config = VlanConfig();
  UINT16 Count = 0;
  EFI_VLAN_FIND_DATA *Entries = nullptr;
  std::vector<std::pair<UINT16, UINT8>> Found;
  if (Config == nullptr || EFI_ERROR(Config->Find(Config, nullptr, &Count, &Entries))) {
    return Found;
  }
  for (UINT16 Index = 0; Index < Count; Index++) {
    Found.emplace_back(Entries[Index].VlanId, Entries[Index].Priority);
  }
  // Find allocates the array for its caller, so it is freed once the pairs are copied.
  Free(Entries);
  return Found;
}

// Finds the VLAN's child handle by building the device path it should have and looking that up.
EFI_HANDLE VlanPageSession::VlanNic(UINT16 Id) {
  EFI_HANDLE Parent = Network().Handle(0);
  VOID *Interface = nullptr;
  if (EFI_ERROR(Host().BootServices()->HandleProtocol(
          Parent, const_cast<EFI_GUID *>(&gEfiDevicePathProtocolGuid), &Interface))) {
    return nullptr;
  }
  // The parent's path without its end, the VLAN node, the end.
  std::vector<UINT8> Path;
  const auto *At = static_cast<const UINT8 *>(Interface);
  while (At[0] != END_DEVICE_PATH_TYPE) {
    // A node's length is little-endian in bytes 2 and 3 and includes its 4-byte header, so adding
    // it reaches the next node.
    size_t Length = At[2] | At[3] << 8;
    Path.insert(Path.end(), At, At + Length);
    At += Length;
  }
  // The VLAN node is 6 bytes with the ID low byte first: ID 300 (0x012C) is stored as 2C 01. The
  // end node takes 4 bytes.
  Path.insert(Path.end(), {MESSAGING_DEVICE_PATH, MSG_VLAN_DP, 6, 0, UINT8(Id), UINT8(Id >> 8),
                           END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  auto *Remaining = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data());
  EFI_HANDLE Found = nullptr;
  // LocateDevicePath accepts the longest matching prefix and moves Remaining past it. Without such
  // a VLAN the parent NIC would match and leave the VLAN node over, so only a path used up to its
  // end node counts as found.
  if (EFI_ERROR(Host().BootServices()->LocateDevicePath(
          const_cast<EFI_GUID *>(&gEfiDevicePathProtocolGuid), &Remaining, &Found)) ||
      Remaining->Type != END_DEVICE_PATH_TYPE) {
    return nullptr;
  }
  return Found;
}

EFI_HII_HANDLE VlanPageSession::VlanHii() {
  std::vector<EFI_HII_HANDLE> Lists = PackageListsOf(Host(), kVlanFormSetGuid);
  return Lists.empty() ? nullptr : Lists[0];
}

// Goes from the page's package list to the driver handle that registered it, then to the config
// access protocol on that handle. Returns null if a step fails.
EFI_HII_CONFIG_ACCESS_PROTOCOL *VlanPageSession::VlanAccess() {
  EFI_HII_DATABASE_PROTOCOL *Database = nullptr;
  (void)Host().BootServices()->LocateProtocol(const_cast<EFI_GUID *>(&gEfiHiiDatabaseProtocolGuid),
                                              nullptr, (VOID **)&Database);
  EFI_HANDLE Driver = nullptr;
  VOID *Interface = nullptr;
  if (Database == nullptr ||
      EFI_ERROR(Database->GetPackageListHandle(Database, VlanHii(), &Driver)) ||
      EFI_ERROR(Host().BootServices()->HandleProtocol(
          Driver, const_cast<EFI_GUID *>(&gEfiHiiConfigAccessProtocolGuid), &Interface))) {
    return nullptr;
  }
  return static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(Interface);
}

std::u16string VlanPageSession::VlanString(EFI_STRING_ID Id) {
  EFI_HII_STRING_PROTOCOL *Strings = nullptr;
  (void)Host().BootServices()->LocateProtocol(const_cast<EFI_GUID *>(&gEfiHiiStringProtocolGuid),
                                              nullptr, (VOID **)&Strings);
  CHAR16 Text[256] = {};
  // The size is in bytes, 512 for 256 characters including the terminator. A longer string makes
  // GetString fail, and the caller gets "?" as for an unknown ID.
  UINTN Size = sizeof(Text);
  if (Strings == nullptr ||
      EFI_ERROR(Strings->GetString(Strings, "en-US", VlanHii(), Id, Text, &Size, nullptr))) {
    return u"?";
  }
  return Text;
}

}  // namespace kest::hii::test
