// The generic device path node and the end nodes that close a path or one of its instances
// (UEFI 2.10, 10.2 and 10.3.1).
#pragma once

#include "Uefi/BaseType.h"

inline constexpr EFI_GUID gEfiDevicePathProtocolGuid = {
    0x09576E91, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

// Length counts the whole node, these four bytes included, and is stored little-endian at any
// alignment, hence the byte array.
struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];
};
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4 && alignof(EFI_DEVICE_PATH_PROTOCOL) == 1);
static_assert(offsetof(EFI_DEVICE_PATH_PROTOCOL, SubType) == 1);
static_assert(offsetof(EFI_DEVICE_PATH_PROTOCOL, Length) == 2);

inline constexpr UINT8 END_DEVICE_PATH_TYPE = 0x7F;
inline constexpr UINT8 END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xFF;
inline constexpr UINT8 END_INSTANCE_DEVICE_PATH_SUBTYPE = 0x01;
inline constexpr UINT16 END_DEVICE_PATH_LENGTH = sizeof(EFI_DEVICE_PATH_PROTOCOL);

// Node types and subtypes (UEFI 2.10, 10.3). Every node is byte-aligned in the path, so the node
// records are packed; their sizes are the node lengths without trailing variable data.
inline constexpr UINT8 HARDWARE_DEVICE_PATH = 0x01;
inline constexpr UINT8 HW_PCI_DP = 0x01;
inline constexpr UINT8 HW_MEMMAP_DP = 0x03;
inline constexpr UINT8 HW_VENDOR_DP = 0x04;
inline constexpr UINT8 HW_CONTROLLER_DP = 0x05;

inline constexpr UINT8 ACPI_DEVICE_PATH = 0x02;
inline constexpr UINT8 ACPI_DP = 0x01;
inline constexpr UINT8 ACPI_EXTENDED_DP = 0x02;
inline constexpr UINT8 ACPI_ADR_DP = 0x03;

inline constexpr UINT8 MESSAGING_DEVICE_PATH = 0x03;
inline constexpr UINT8 MSG_ATAPI_DP = 0x01;
inline constexpr UINT8 MSG_SCSI_DP = 0x02;
inline constexpr UINT8 MSG_USB_DP = 0x05;
inline constexpr UINT8 MSG_USB_CLASS_DP = 0x0F;
inline constexpr UINT8 MSG_USB_WWID_DP = 0x10;
inline constexpr UINT8 MSG_DEVICE_LOGICAL_UNIT_DP = 0x11;
inline constexpr UINT8 MSG_VENDOR_DP = 0x0A;
inline constexpr UINT8 MSG_MAC_ADDR_DP = 0x0B;
inline constexpr UINT8 MSG_IPv4_DP = 0x0C;
inline constexpr UINT8 MSG_IPv6_DP = 0x0D;
inline constexpr UINT8 MSG_UART_DP = 0x0E;
inline constexpr UINT8 MSG_SATA_DP = 0x12;
inline constexpr UINT8 MSG_ISCSI_DP = 0x13;
inline constexpr UINT8 MSG_VLAN_DP = 0x14;
inline constexpr UINT8 MSG_NVME_NAMESPACE_DP = 0x17;
inline constexpr UINT8 MSG_URI_DP = 0x18;
inline constexpr UINT8 MSG_SD_DP = 0x1A;
inline constexpr UINT8 MSG_WIFI_DP = 0x1C;
inline constexpr UINT8 MSG_EMMC_DP = 0x1D;
inline constexpr UINT8 MSG_DNS_DP = 0x1F;

inline constexpr UINT8 MEDIA_DEVICE_PATH = 0x04;
inline constexpr UINT8 MEDIA_HARDDRIVE_DP = 0x01;
inline constexpr UINT8 MEDIA_CDROM_DP = 0x02;
inline constexpr UINT8 MEDIA_VENDOR_DP = 0x03;
inline constexpr UINT8 MEDIA_FILEPATH_DP = 0x04;
inline constexpr UINT8 MEDIA_PIWG_FW_FILE_DP = 0x06;
inline constexpr UINT8 MEDIA_PIWG_FW_VOL_DP = 0x07;
inline constexpr UINT8 MEDIA_RAM_DISK_DP = 0x09;

inline constexpr UINT8 BBS_DEVICE_PATH = 0x05;
inline constexpr UINT8 BBS_BBS_DP = 0x01;

// ACPI _HID values are a compressed EISA id in the low 16 bits and the product id above.
inline constexpr UINT32 PNP_EISA_ID_CONST = 0x41D0;
constexpr UINT32 EISA_ID(UINT32 Name, UINT32 Number) { return Name | (Number << 16); }
constexpr UINT32 EISA_PNP_ID(UINT32 Number) { return EISA_ID(PNP_EISA_ID_CONST, Number); }
inline constexpr UINT32 PNP_EISA_ID_MASK = 0xFFFF;

#pragma pack(push, 1)

struct PCI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Function;
  UINT8 Device;
};
static_assert(sizeof(PCI_DEVICE_PATH) == 6 && offsetof(PCI_DEVICE_PATH, Device) == 5);

struct CONTROLLER_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ControllerNumber;
};
static_assert(sizeof(CONTROLLER_DEVICE_PATH) == 8);

// Hardware, messaging and media vendor nodes share this shape; vendor data may follow.
struct VENDOR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
};
static_assert(sizeof(VENDOR_DEVICE_PATH) == 20 && offsetof(VENDOR_DEVICE_PATH, Guid) == 4);

struct ACPI_HID_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 HID;
  UINT32 UID;
};
static_assert(sizeof(ACPI_HID_DEVICE_PATH) == 12 && offsetof(ACPI_HID_DEVICE_PATH, UID) == 8);

// Followed by three NUL-terminated ASCII strings: HIDSTR, UIDSTR and CIDSTR.
struct ACPI_EXTENDED_HID_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 HID;
  UINT32 UID;
  UINT32 CID;
};
static_assert(sizeof(ACPI_EXTENDED_HID_DEVICE_PATH) == 16);
static_assert(offsetof(ACPI_EXTENDED_HID_DEVICE_PATH, CID) == 12);

// Further _ADR values may follow the first.
struct ACPI_ADR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ADR;
};
static_assert(sizeof(ACPI_ADR_DEVICE_PATH) == 8);

struct SCSI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 Pun;
  UINT16 Lun;
};
static_assert(sizeof(SCSI_DEVICE_PATH) == 8 && offsetof(SCSI_DEVICE_PATH, Lun) == 6);

struct USB_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 ParentPortNumber;
  UINT8 InterfaceNumber;
};
static_assert(sizeof(USB_DEVICE_PATH) == 6 && offsetof(USB_DEVICE_PATH, InterfaceNumber) == 5);

struct USB_CLASS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 VendorId;
  UINT16 ProductId;
  UINT8 DeviceClass;
  UINT8 DeviceSubClass;
  UINT8 DeviceProtocol;
};
static_assert(sizeof(USB_CLASS_DEVICE_PATH) == 11 &&
              offsetof(USB_CLASS_DEVICE_PATH, DeviceProtocol) == 10);

// Followed by the serial number: UCS-2 characters up to the node's end.
struct USB_WWID_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 InterfaceNumber;
  UINT16 VendorId;
  UINT16 ProductId;
};
static_assert(sizeof(USB_WWID_DEVICE_PATH) == 10 && offsetof(USB_WWID_DEVICE_PATH, ProductId) == 8);

struct MAC_ADDR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_MAC_ADDRESS MacAddress;
  UINT8 IfType;
};
static_assert(sizeof(MAC_ADDR_DEVICE_PATH) == 37 && offsetof(MAC_ADDR_DEVICE_PATH, IfType) == 36);

struct IPv4_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_IPv4_ADDRESS LocalIpAddress;
  EFI_IPv4_ADDRESS RemoteIpAddress;
  UINT16 LocalPort;
  UINT16 RemotePort;
  UINT16 Protocol;
  BOOLEAN StaticIpAddress;
  EFI_IPv4_ADDRESS GatewayIpAddress;
  EFI_IPv4_ADDRESS SubnetMask;
};
static_assert(sizeof(IPv4_DEVICE_PATH) == 27);
static_assert(offsetof(IPv4_DEVICE_PATH, LocalPort) == 12 &&
              offsetof(IPv4_DEVICE_PATH, Protocol) == 16);
static_assert(offsetof(IPv4_DEVICE_PATH, StaticIpAddress) == 18);
static_assert(offsetof(IPv4_DEVICE_PATH, GatewayIpAddress) == 19 &&
              offsetof(IPv4_DEVICE_PATH, SubnetMask) == 23);

struct IPv6_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_IPv6_ADDRESS LocalIpAddress;
  EFI_IPv6_ADDRESS RemoteIpAddress;
  UINT16 LocalPort;
  UINT16 RemotePort;
  UINT16 Protocol;
  // 0 manual, 1 stateless auto-configuration, 2 stateful configuration.
  UINT8 IpAddressOrigin;
  UINT8 PrefixLength;
  EFI_IPv6_ADDRESS GatewayIpAddress;
};
static_assert(sizeof(IPv6_DEVICE_PATH) == 60);
static_assert(offsetof(IPv6_DEVICE_PATH, LocalPort) == 36 &&
              offsetof(IPv6_DEVICE_PATH, IpAddressOrigin) == 42);
static_assert(offsetof(IPv6_DEVICE_PATH, GatewayIpAddress) == 44);

struct SATA_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 HBAPortNumber;
  // 0xFFFF when the device is attached directly to the port.
  UINT16 PortMultiplierPortNumber;
  UINT16 Lun;
};
static_assert(sizeof(SATA_DEVICE_PATH) == 10 && offsetof(SATA_DEVICE_PATH, Lun) == 8);

// Followed by the iSCSI target name (ASCII; the node length bounds it). This firmware's iSCSI
// driver ends the name with a NUL inside the node.
struct ISCSI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 NetworkProtocol;
  UINT16 LoginOption;
  UINT64 Lun;
  UINT16 TargetPortalGroupTag;
};
static_assert(sizeof(ISCSI_DEVICE_PATH) == 18);
static_assert(offsetof(ISCSI_DEVICE_PATH, Lun) == 8 &&
              offsetof(ISCSI_DEVICE_PATH, TargetPortalGroupTag) == 16);

// LoginOption: bits 0-1 header digest (2 = CRC32C), bits 2-3 data digest (2 = CRC32C), bits
// 10-11 authentication method (0 = CHAP, 2 = none), bit 12 CHAP kind (0 = mutual, 1 = one-way).
inline constexpr UINT16 ISCSI_LOGIN_OPTION_NO_HEADER_DIGEST = 0x0000;
inline constexpr UINT16 ISCSI_LOGIN_OPTION_HEADER_DIGEST_USING_CRC32C = 0x0002;
inline constexpr UINT16 ISCSI_LOGIN_OPTION_NO_DATA_DIGEST = 0x0000;
inline constexpr UINT16 ISCSI_LOGIN_OPTION_DATA_DIGEST_USING_CRC32C = 0x0008;
inline constexpr UINT16 ISCSI_LOGIN_OPTION_AUTHMETHOD_CHAP = 0x0000;
inline constexpr UINT16 ISCSI_LOGIN_OPTION_AUTHMETHOD_NON = 0x0800;
inline constexpr UINT16 ISCSI_LOGIN_OPTION_CHAP_BI = 0x0000;
inline constexpr UINT16 ISCSI_LOGIN_OPTION_CHAP_UNI = 0x1000;

// A serial port's line settings, in the serial I/O protocol's values.
struct UART_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 BaudRate;
  UINT8 DataBits;
  UINT8 Parity;
  UINT8 StopBits;
};
static_assert(sizeof(UART_DEVICE_PATH) == 19 && offsetof(UART_DEVICE_PATH, BaudRate) == 8 &&
              offsetof(UART_DEVICE_PATH, StopBits) == 18);

struct VLAN_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 VlanId;
};
static_assert(sizeof(VLAN_DEVICE_PATH) == 6);

struct NVME_NAMESPACE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 NamespaceId;
  // The IEEE EUI-64, stored as the 64-bit value the controller reports.
  UINT64 NamespaceUuid;
};
static_assert(sizeof(NVME_NAMESPACE_DEVICE_PATH) == 16);
static_assert(offsetof(NVME_NAMESPACE_DEVICE_PATH, NamespaceUuid) == 8);

// Followed by the URI (ASCII, not NUL-terminated; the node length bounds it).
struct URI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
};
static_assert(sizeof(URI_DEVICE_PATH) == 4);

struct HARDDRIVE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 PartitionNumber;
  UINT64 PartitionStart;
  UINT64 PartitionSize;
  UINT8 Signature[16];
  UINT8 MBRType;
  UINT8 SignatureType;
};
static_assert(sizeof(HARDDRIVE_DEVICE_PATH) == 42);
static_assert(offsetof(HARDDRIVE_DEVICE_PATH, PartitionStart) == 8 &&
              offsetof(HARDDRIVE_DEVICE_PATH, Signature) == 24);
static_assert(offsetof(HARDDRIVE_DEVICE_PATH, MBRType) == 40 &&
              offsetof(HARDDRIVE_DEVICE_PATH, SignatureType) == 41);

inline constexpr UINT8 MBR_TYPE_PCAT = 0x01;
inline constexpr UINT8 MBR_TYPE_EFI_PARTITION_TABLE_HEADER = 0x02;
inline constexpr UINT8 NO_DISK_SIGNATURE = 0x00;
inline constexpr UINT8 SIGNATURE_TYPE_MBR = 0x01;
inline constexpr UINT8 SIGNATURE_TYPE_GUID = 0x02;

struct CDROM_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 BootEntry;
  UINT64 PartitionStart;
  UINT64 PartitionSize;
};
static_assert(sizeof(CDROM_DEVICE_PATH) == 24 && offsetof(CDROM_DEVICE_PATH, PartitionSize) == 16);

// Followed by the NUL-terminated UCS-2 path name.
struct FILEPATH_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  CHAR16 PathName[1];
};
inline constexpr UINTN SIZE_OF_FILEPATH_DEVICE_PATH = offsetof(FILEPATH_DEVICE_PATH, PathName);
static_assert(SIZE_OF_FILEPATH_DEVICE_PATH == 4);

// Firmware-volume file and firmware volume (PI 1.8, volume 2, 8.2).
struct MEDIA_FW_VOL_FILEPATH_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID FvFileName;
};
static_assert(sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH) == 20);

struct MEDIA_FW_VOL_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID FvName;
};
static_assert(sizeof(MEDIA_FW_VOL_DEVICE_PATH) == 20);

// The addresses are 64-bit values split in two 32-bit halves, low half first.
struct MEDIA_RAM_DISK_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 StartingAddr[2];
  UINT32 EndingAddr[2];
  EFI_GUID TypeGuid;
  UINT16 Instance;
};
static_assert(sizeof(MEDIA_RAM_DISK_DEVICE_PATH) == 38);
static_assert(offsetof(MEDIA_RAM_DISK_DEVICE_PATH, TypeGuid) == 20);
static_assert(offsetof(MEDIA_RAM_DISK_DEVICE_PATH, Instance) == 36);

// RAM disk types (UEFI 2.10, 10.3.5).
inline constexpr EFI_GUID gEfiVirtualDiskGuid = {
    0x77AB535A, 0x45FC, 0x624B, {0x55, 0x60, 0xF7, 0xB2, 0x81, 0xD1, 0xF9, 0x6E}};
inline constexpr EFI_GUID gEfiVirtualCdGuid = {
    0x3D5ABD30, 0x4175, 0x87CE, {0x6D, 0x64, 0xD2, 0xAD, 0xE5, 0x23, 0xC4, 0xBB}};
inline constexpr EFI_GUID gEfiPersistentVirtualDiskGuid = {
    0x5CEA02C9, 0x4D07, 0x69D3, {0x26, 0x9F, 0x44, 0x96, 0xFB, 0xE0, 0x96, 0xF9}};
inline constexpr EFI_GUID gEfiPersistentVirtualCdGuid = {
    0x08018188, 0x42CD, 0xBB48, {0x10, 0x0F, 0x53, 0x87, 0xD5, 0x3D, 0xED, 0x3D}};

// Followed by the rest of the NUL-terminated ASCII description (String holds its first byte).
struct BBS_BBS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 DeviceType;
  UINT16 StatusFlag;
  CHAR8 String[1];
};
static_assert(sizeof(BBS_BBS_DEVICE_PATH) == 9 && offsetof(BBS_BBS_DEVICE_PATH, String) == 8);

inline constexpr UINT16 BBS_TYPE_FLOPPY = 0x01;
inline constexpr UINT16 BBS_TYPE_HARDDRIVE = 0x02;
inline constexpr UINT16 BBS_TYPE_CDROM = 0x03;
inline constexpr UINT16 BBS_TYPE_PCMCIA = 0x04;
inline constexpr UINT16 BBS_TYPE_USB = 0x05;
inline constexpr UINT16 BBS_TYPE_EMBEDDED_NETWORK = 0x06;
inline constexpr UINT16 BBS_TYPE_BEV = 0x80;
inline constexpr UINT16 BBS_TYPE_UNKNOWN = 0xFF;

#pragma pack(pop)
