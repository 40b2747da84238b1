// The iSCSI boot firmware table ("iBFT", revision 1): its structures as written, and its
// publication through the ACPI table protocol after a start and a stop.
#pragma once

#include "IndustryStandard/Acpi.h"
#include "Uefi/BaseType.h"

inline constexpr UINT32 ISCSI_IBFT_SIGNATURE = AcpiSignature32('i', 'B', 'F', 'T');
inline constexpr UINT8 ISCSI_IBFT_REVISION = 1;
// The table's length; the structures are written from the front, the strings from here down.
inline constexpr UINTN ISCSI_IBFT_TABLE_SIZE = 2048;
// The builder's zeroed buffer.
inline constexpr UINTN ISCSI_IBFT_BUFFER_SIZE = 4096;
// Structures start on multiples of this.
inline constexpr UINTN ISCSI_IBFT_ALIGNMENT = 8;

// Structure ids.
inline constexpr UINT8 ISCSI_IBFT_CONTROL_ID = 1;
inline constexpr UINT8 ISCSI_IBFT_INITIATOR_ID = 2;
inline constexpr UINT8 ISCSI_IBFT_NIC_ID = 3;
inline constexpr UINT8 ISCSI_IBFT_TARGET_ID = 4;
inline constexpr UINT8 ISCSI_IBFT_STRUCTURE_VERSION = 1;

// Structure flags.
inline constexpr UINT8 ISCSI_IBFT_BLOCK_VALID = 0x01;
inline constexpr UINT8 ISCSI_IBFT_BOOT_SELECTED = 0x02;
inline constexpr UINT8 ISCSI_IBFT_GLOBAL = 0x04;

// NIC origin of the address, and target CHAP types.
inline constexpr UINT8 ISCSI_IBFT_ORIGIN_MANUAL = 1;
inline constexpr UINT8 ISCSI_IBFT_ORIGIN_DHCP = 3;
inline constexpr UINT8 ISCSI_IBFT_CHAP_NONE = 0;
inline constexpr UINT8 ISCSI_IBFT_CHAP = 1;
inline constexpr UINT8 ISCSI_IBFT_CHAP_MUTUAL = 2;

#pragma pack(push, 1)
struct ISCSI_IBFT_HEADER {
  EFI_ACPI_DESCRIPTION_HEADER Header;
  UINT8 Reserved[12];
};

struct ISCSI_IBFT_STRUCTURE_HEADER {
  UINT8 StructureId;
  UINT8 Version;
  UINT16 Length;
  UINT8 Index;
  UINT8 Flags;
};

// With two pairs; each further pair adds a NIC and a target offset.
struct ISCSI_IBFT_CONTROL {
  ISCSI_IBFT_STRUCTURE_HEADER Header;
  UINT16 Extensions;
  UINT16 InitiatorOffset;
  UINT16 NIC0Offset;
  UINT16 Target0Offset;
  UINT16 NIC1Offset;
  UINT16 Target1Offset;
};

struct ISCSI_IBFT_INITIATOR {
  ISCSI_IBFT_STRUCTURE_HEADER Header;
  EFI_IPv6_ADDRESS ISnsServer;
  EFI_IPv6_ADDRESS SlpServer;
  EFI_IPv6_ADDRESS PrimaryRadiusServer;
  EFI_IPv6_ADDRESS SecondaryRadiusServer;
  UINT16 IScsiNameLength;
  UINT16 IScsiNameOffset;
};

struct ISCSI_IBFT_NIC {
  ISCSI_IBFT_STRUCTURE_HEADER Header;
  EFI_IPv6_ADDRESS Ip;
  UINT8 SubnetMaskPrefix;
  UINT8 Origin;
  EFI_IPv6_ADDRESS Gateway;
  EFI_IPv6_ADDRESS PrimaryDns;
  EFI_IPv6_ADDRESS SecondaryDns;
  EFI_IPv6_ADDRESS DhcpServer;
  UINT16 VLanTag;
  UINT8 Mac[6];
  UINT16 PciLocation;
  UINT16 HostNameLength;
  UINT16 HostNameOffset;
};

struct ISCSI_IBFT_TARGET {
  ISCSI_IBFT_STRUCTURE_HEADER Header;
  EFI_IPv6_ADDRESS Ip;
  UINT16 Port;
  UINT8 BootLun[8];
  UINT8 CHAPType;
  UINT8 NicIndex;
  UINT16 IScsiNameLength;
  UINT16 IScsiNameOffset;
  UINT16 CHAPNameLength;
  UINT16 CHAPNameOffset;
  UINT16 CHAPSecretLength;
  UINT16 CHAPSecretOffset;
  UINT16 ReverseCHAPNameLength;
  UINT16 ReverseCHAPNameOffset;
  UINT16 ReverseCHAPSecretLength;
  UINT16 ReverseCHAPSecretOffset;
};
#pragma pack(pop)

static_assert(sizeof(ISCSI_IBFT_HEADER) == 48);
static_assert(sizeof(ISCSI_IBFT_STRUCTURE_HEADER) == 6);
static_assert(sizeof(ISCSI_IBFT_CONTROL) == 18 && offsetof(ISCSI_IBFT_CONTROL, Extensions) == 6 &&
              offsetof(ISCSI_IBFT_CONTROL, InitiatorOffset) == 8 &&
              offsetof(ISCSI_IBFT_CONTROL, NIC0Offset) == 10 &&
              offsetof(ISCSI_IBFT_CONTROL, Target0Offset) == 12);
static_assert(sizeof(ISCSI_IBFT_INITIATOR) == 74 &&
              offsetof(ISCSI_IBFT_INITIATOR, ISnsServer) == 6 &&
              offsetof(ISCSI_IBFT_INITIATOR, IScsiNameLength) == 70 &&
              offsetof(ISCSI_IBFT_INITIATOR, IScsiNameOffset) == 72);
static_assert(sizeof(ISCSI_IBFT_NIC) == 102 && offsetof(ISCSI_IBFT_NIC, Ip) == 6 &&
              offsetof(ISCSI_IBFT_NIC, SubnetMaskPrefix) == 22 &&
              offsetof(ISCSI_IBFT_NIC, Origin) == 23 && offsetof(ISCSI_IBFT_NIC, Gateway) == 24 &&
              offsetof(ISCSI_IBFT_NIC, PrimaryDns) == 40 &&
              offsetof(ISCSI_IBFT_NIC, SecondaryDns) == 56 &&
              offsetof(ISCSI_IBFT_NIC, DhcpServer) == 72 &&
              offsetof(ISCSI_IBFT_NIC, VLanTag) == 88 && offsetof(ISCSI_IBFT_NIC, Mac) == 90 &&
              offsetof(ISCSI_IBFT_NIC, PciLocation) == 96 &&
              offsetof(ISCSI_IBFT_NIC, HostNameLength) == 98);
static_assert(sizeof(ISCSI_IBFT_TARGET) == 54 && offsetof(ISCSI_IBFT_TARGET, Ip) == 6 &&
              offsetof(ISCSI_IBFT_TARGET, Port) == 22 &&
              offsetof(ISCSI_IBFT_TARGET, BootLun) == 24 &&
              offsetof(ISCSI_IBFT_TARGET, CHAPType) == 32 &&
              offsetof(ISCSI_IBFT_TARGET, NicIndex) == 33 &&
              offsetof(ISCSI_IBFT_TARGET, IScsiNameLength) == 34 &&
              offsetof(ISCSI_IBFT_TARGET, CHAPNameLength) == 38 &&
              offsetof(ISCSI_IBFT_TARGET, CHAPSecretLength) == 42 &&
              offsetof(ISCSI_IBFT_TARGET, ReverseCHAPNameLength) == 46 &&
              offsetof(ISCSI_IBFT_TARGET, ReverseCHAPSecretOffset) == 52);

// Builds the table of the attempts that may be published and installs it in place of the one
// installed before; with nothing to publish the old table is only removed. Called after a
// start and a stop, which ignore the result.
[[nodiscard]] EFI_STATUS IScsiInstallIbft();
