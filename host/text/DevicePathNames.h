// The names that device node texts share in both directions (UEFI 2.10, 10.6): the ACPI
// devices with names of their own, the vendor GUIDs with shortcut forms, RAM disk kinds, BBS
// device types, GUID and EISA id texts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Protocol/DevicePath.h"

namespace kest::text {

// ACPI nodes whose _HID has a name of its own in place of Acpi(HID,UID).
struct AcpiName {
  uint32_t Hid;
  std::string_view Name;
};
inline constexpr AcpiName kAcpiNames[] = {
    {EISA_PNP_ID(0x0A03), "PciRoot"}, {EISA_PNP_ID(0x0A08), "PcieRoot"},
    {EISA_PNP_ID(0x0604), "Floppy"},  {EISA_PNP_ID(0x0301), "Keyboard"},
    {EISA_PNP_ID(0x0501), "Serial"},  {EISA_PNP_ID(0x0401), "ParallelPort"},
};

// Messaging vendor nodes of the terminal types, written as shortcuts when asked.
struct VendorShortcut {
  EFI_GUID Guid;
  std::string_view Name;
};
inline constexpr VendorShortcut kVendorShortcuts[] = {
    {{0xE0C14753, 0xF9BE, 0x11D2, {0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}}, "VenPcAnsi"},
    {{0xDFA66065, 0xB419, 0x11D3, {0x9A, 0x2D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}}, "VenVt100"},
    {{0x7BAEC70B, 0x57E0, 0x4C76, {0x8E, 0x87, 0x2F, 0x9E, 0x28, 0x08, 0x83, 0x43}},
     "VenVt100Plus"},
    {{0xAD15A0D6, 0x8BEC, 0x4ACF, {0xA0, 0x73, 0xD0, 0x1D, 0xE7, 0x7E, 0x2D, 0x88}}, "VenUtf8"},
};

// A UART node's parity and stop bits by their values (0 is the port's default).
inline constexpr std::string_view kUartParities = "DNEOMS";
inline constexpr std::array<std::string_view, 4> kUartStopBits = {"D", "1", "1.5", "2"};

// RAM disk nodes of the four standard kinds; any other type GUID is RamDisk(...,GUID).
struct RamDiskKind {
  const EFI_GUID *Guid;
  std::string_view Name;
};
inline constexpr RamDiskKind kRamDiskKinds[] = {
    {&gEfiVirtualDiskGuid, "VirtualDisk"},
    {&gEfiVirtualCdGuid, "VirtualCD"},
    {&gEfiPersistentVirtualDiskGuid, "PersistentVirtualDisk"},
    {&gEfiPersistentVirtualCdGuid, "PersistentVirtualCD"},
};

struct BbsTypeName {
  uint16_t Type;
  std::string_view Name;
};
inline constexpr BbsTypeName kBbsTypeNames[] = {
    {BBS_TYPE_FLOPPY, "Floppy"}, {BBS_TYPE_HARDDRIVE, "HD"}, {BBS_TYPE_CDROM, "CDROM"},
    {BBS_TYPE_PCMCIA, "PCMCIA"}, {BBS_TYPE_USB, "USB"},      {BBS_TYPE_EMBEDDED_NETWORK, "Network"},
};

inline bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) {
  return __builtin_memcmp(&A, &B, sizeof(EFI_GUID)) == 0;
}

// 8-4-4-4-12 upper-case hexadecimal digits.
std::string GuidText(const EFI_GUID &Guid);
std::optional<EFI_GUID> ParseGuid(std::string_view Text);

// An EISA id as three letters and four hexadecimal digits (PNP0A03), or 0x and eight digits
// when its letters are not letters.
std::string EisaIdText(uint32_t Id);
std::optional<uint32_t> ParseEisaId(std::string_view Text);

}  // namespace kest::text
