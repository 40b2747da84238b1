// The attempt record of one iSCSI boot recipe (stored as the variable "Attempt N"), the NIC
// records and the driver-wide state that counts them.
#pragma once

#include <stddef.h>

#include "Uefi/BaseType.h"
#include "Uefi/ListLink.h"

// Defines the limits, mode values and packed layout of an iSCSI attempt, and the in-memory lists
// that hold attempts and NICs. An attempt is saved as a byte image of its first 1049 bytes, so the
// array sizes below are part of the stored format, and the assertions stop a build in which a
// field has moved. IScsiDefaultAttempt gives a slot its starting values. ISCSI_DRIVER_STATE heads
// one list of attempts and one of NICs, whose records are chained through their Link members.
inline constexpr UINT8 ISCSI_MAX_ATTEMPTS_NUM = 8;
inline constexpr UINTN ISCSI_NAME_MAX_SIZE = 224;
// Room for "Attempt 8", nine characters and a terminator, with two bytes to spare.
inline constexpr UINTN ISCSI_ATTEMPT_NAME_SIZE = 12;
inline constexpr UINTN ISCSI_MAX_MAC_STRING_LEN = 96;
inline constexpr UINTN ISCSI_TARGET_URI_MAX_SIZE = 255;
inline constexpr UINTN ISCSI_CHAP_NAME_STORAGE = 127;
// One byte more than ISCSI_CHAP_SECRET_MAX_LEN, so a secret of 16 characters still has its
// terminator.
inline constexpr UINTN ISCSI_CHAP_SECRET_STORAGE = 17;
inline constexpr UINTN ISCSI_CHAP_SECRET_MIN_LEN = 12;
inline constexpr UINTN ISCSI_CHAP_SECRET_MAX_LEN = 16;
inline constexpr UINT16 ISCSI_WELL_KNOWN_PORT = 3260;
inline constexpr UINT16 CONNECT_DEFAULT_TIMEOUT = 1000;

// `Enabled`
inline constexpr UINT8 ISCSI_DISABLED = 0;
inline constexpr UINT8 ISCSI_ENABLED = 1;
// Enabled has three states, so testing it for non-zero covers this value as well as ISCSI_ENABLED.
inline constexpr UINT8 ISCSI_ENABLED_FOR_MPIO = 2;
// IpMode, and AutoConfigureMode's two values
inline constexpr UINT8 IP_MODE_IP4 = 0;
inline constexpr UINT8 IP_MODE_IP6 = 1;
inline constexpr UINT8 IP_MODE_AUTOCONFIG = 2;
// Numbered on from the IpMode values, so an AutoConfigureMode of 3 or 4 cannot be mistaken for
// IP_MODE_IP4 or IP_MODE_IP6.
inline constexpr UINT8 IP_MODE_AUTOCONFIG_IP4 = 3;
inline constexpr UINT8 IP_MODE_AUTOCONFIG_IP6 = 4;
// AuthenticationType and `CHAPType`
inline constexpr UINT8 ISCSI_AUTH_TYPE_NONE = 0;
inline constexpr UINT8 ISCSI_AUTH_TYPE_CHAP = 1;
inline constexpr UINT8 ISCSI_AUTH_TYPE_KRB = 2;
inline constexpr UINT8 ISCSI_CHAP_UNI = 0;
inline constexpr UINT8 ISCSI_CHAP_MUTUAL = 1;

// The initiator name's vendor GUID (also the initiator-name protocol's) and the GUID of the
// order variables (also the configuration form set's).
inline constexpr EFI_GUID gIScsiInitiatorNameVariableGuid = {
    0x59324945, 0xEC44, 0x4C0D, {0xB1, 0xCD, 0x9D, 0xB1, 0x39, 0xDF, 0x07, 0x0C}};
inline constexpr EFI_GUID gIScsiConfigGuid = {
    0x4B47D616, 0xA8D6, 0x4552, {0x9D, 0x44, 0xCC, 0xAD, 0x2E, 0x0F, 0x4C, 0xF9}};

#pragma pack(push, 1)
// Bytes 758 to 1046 of the attempt: what CHAP reads.
struct ISCSI_CHAP_AUTH_CONFIG_NVDATA {
  UINT8 CHAPType;
  CHAR8 CHAPName[ISCSI_CHAP_NAME_STORAGE];
  CHAR8 CHAPSecret[ISCSI_CHAP_SECRET_STORAGE];
  CHAR8 ReverseCHAPName[ISCSI_CHAP_NAME_STORAGE];
  CHAR8 ReverseCHAPSecret[ISCSI_CHAP_SECRET_STORAGE];
};

// Packing removes the gaps between fields, while alignas(8) keeps the list pointers aligned and
// rounds the size up from 1049 to 1056. Use ISCSI_ATTEMPT_RECORD_SIZE, not sizeof, for the stored
// length.
struct alignas(8) ISCSI_ATTEMPT_RECORD {
  // Its 16 bytes are part of the stored image, but pointers read back from a variable mean
  // nothing; link the record anew before using it in a list. Their size also fixes NicIndex at
  // offset 16, which presumes 64-bit pointers.
  LIST_LINK Link;
  UINT8 NicIndex;
  UINT8 AttemptConfigIndex;
  BOOLEAN DhcpSuccess;
  BOOLEAN ValidIbftPath;
  BOOLEAN ValidPath;
  UINT8 AutoConfigureMode;
  UINT16 AttemptTitleToken;  // an EFI_STRING_ID
  UINT16 AttemptHelpToken;
  CHAR8 AttemptName[ISCSI_ATTEMPT_NAME_SIZE];
  CHAR8 MacString[ISCSI_MAX_MAC_STRING_LEN];
  // Each EFI_IP_ADDRESS takes 16 bytes whether it holds an IPv4 or an IPv6 address: 134, 150 and
  // 166 for these three.
  EFI_IP_ADDRESS PrimaryDns;
  EFI_IP_ADDRESS SecondaryDns;
  EFI_IP_ADDRESS DhcpServer;
  UINT16 TargetPort;
  UINT8 Enabled;
  UINT8 IpMode;
  EFI_IP_ADDRESS LocalIp;
  EFI_IPv4_ADDRESS SubnetMask;
  EFI_IP_ADDRESS Gateway;
  BOOLEAN InitiatorInfoFromDhcp;
  BOOLEAN TargetInfoFromDhcp;
  CHAR8 TargetName[ISCSI_NAME_MAX_SIZE];
  EFI_IP_ADDRESS TargetIp;
  UINT8 PrefixLength;
  UINT8 BootLun[8];
  // At the odd offset 473. Access it through the struct, where the compiler knows about the
  // packing; a plain UINT16 pointer to it would be misaligned.
  UINT16 ConnectTimeout;
  UINT8 ConnectRetryCount;
  UINT8 IsId[6];
  BOOLEAN RedirectFlag;
  UINT16 SavedTargetPort;
  EFI_IP_ADDRESS SavedTargetIp;
  BOOLEAN DnsMode;
  CHAR8 TargetUrl[ISCSI_TARGET_URI_MAX_SIZE];
  UINT8 AuthenticationType;
  // Starts at 758 and takes 289 bytes, which puts AutoConfigureSuccess at 1047.
  ISCSI_CHAP_AUTH_CONFIG_NVDATA AuthConfig;
  BOOLEAN AutoConfigureSuccess;
  UINT8 InUse;
};
#pragma pack(pop)

// The stored record's bytes (the variable holds exactly ISCSI_ATTEMPT_RECORD_SIZE).
inline constexpr UINTN ISCSI_ATTEMPT_RECORD_SIZE = 1049;
static_assert(offsetof(ISCSI_ATTEMPT_RECORD, NicIndex) == 16 &&
              offsetof(ISCSI_ATTEMPT_RECORD, AttemptConfigIndex) == 17 &&
              offsetof(ISCSI_ATTEMPT_RECORD, AutoConfigureMode) == 21 &&
              offsetof(ISCSI_ATTEMPT_RECORD, AttemptTitleToken) == 22 &&
              offsetof(ISCSI_ATTEMPT_RECORD, AttemptName) == 26 &&
              offsetof(ISCSI_ATTEMPT_RECORD, MacString) == 38 &&
              offsetof(ISCSI_ATTEMPT_RECORD, PrimaryDns) == 134 &&
              offsetof(ISCSI_ATTEMPT_RECORD, DhcpServer) == 166 &&
              offsetof(ISCSI_ATTEMPT_RECORD, TargetPort) == 182 &&
              offsetof(ISCSI_ATTEMPT_RECORD, Enabled) == 184 &&
              offsetof(ISCSI_ATTEMPT_RECORD, LocalIp) == 186 &&
              offsetof(ISCSI_ATTEMPT_RECORD, SubnetMask) == 202 &&
              offsetof(ISCSI_ATTEMPT_RECORD, Gateway) == 206 &&
              offsetof(ISCSI_ATTEMPT_RECORD, InitiatorInfoFromDhcp) == 222 &&
              offsetof(ISCSI_ATTEMPT_RECORD, TargetName) == 224 &&
              offsetof(ISCSI_ATTEMPT_RECORD, TargetIp) == 448 &&
              offsetof(ISCSI_ATTEMPT_RECORD, PrefixLength) == 464 &&
              offsetof(ISCSI_ATTEMPT_RECORD, BootLun) == 465 &&
              offsetof(ISCSI_ATTEMPT_RECORD, ConnectTimeout) == 473 &&
              offsetof(ISCSI_ATTEMPT_RECORD, ConnectRetryCount) == 475 &&
              offsetof(ISCSI_ATTEMPT_RECORD, IsId) == 476 &&
              offsetof(ISCSI_ATTEMPT_RECORD, RedirectFlag) == 482 &&
              offsetof(ISCSI_ATTEMPT_RECORD, SavedTargetPort) == 483 &&
              offsetof(ISCSI_ATTEMPT_RECORD, SavedTargetIp) == 485 &&
              offsetof(ISCSI_ATTEMPT_RECORD, DnsMode) == 501 &&
              offsetof(ISCSI_ATTEMPT_RECORD, TargetUrl) == 502 &&
              offsetof(ISCSI_ATTEMPT_RECORD, AuthenticationType) == 757 &&
              offsetof(ISCSI_ATTEMPT_RECORD, AuthConfig) == 758 &&
              offsetof(ISCSI_ATTEMPT_RECORD, AutoConfigureSuccess) == 1047 &&
              offsetof(ISCSI_ATTEMPT_RECORD, InUse) == ISCSI_ATTEMPT_RECORD_SIZE - 1);
// The running sums of the sizes: 1 + 127 = 128, + 17 = 145, + 127 = 272, + 17 = 289.
static_assert(offsetof(ISCSI_CHAP_AUTH_CONFIG_NVDATA, CHAPName) == 1 &&
              offsetof(ISCSI_CHAP_AUTH_CONFIG_NVDATA, CHAPSecret) == 128 &&
              offsetof(ISCSI_CHAP_AUTH_CONFIG_NVDATA, ReverseCHAPName) == 145 &&
              offsetof(ISCSI_CHAP_AUTH_CONFIG_NVDATA, ReverseCHAPSecret) == 272 &&
              sizeof(ISCSI_CHAP_AUTH_CONFIG_NVDATA) == 289);
// The in-memory record rounds up to its alignment; only the first 1049 bytes are stored.
static_assert(sizeof(ISCSI_ATTEMPT_RECORD) == 1056);

// Declared outside the packed region, so it has natural padding and its layout is not fixed as the
// attempt's is.
struct ISCSI_NIC_RECORD {
  LIST_LINK Link;
  // How many leading bytes of MacAddress count; EFI_MAC_ADDRESS is a 32-byte buffer, while an
  // Ethernet address fills 6.
  UINT32 HwAddressSize;
  EFI_MAC_ADDRESS MacAddress;
  UINT8 NicIndex;
  UINT16 VlanId;
  UINTN BusNumber;
  UINTN DeviceNumber;
  UINTN FunctionNumber;
  BOOLEAN Ipv6Available;
};

struct ISCSI_DRIVER_STATE {
  CHAR16 PortString[ISCSI_NAME_MAX_SIZE];
  // A list head, which like AttemptList must be initialised to point at itself before use; zeroed
  // memory is not an empty list.
  LIST_LINK NicInfoList;
  // The counters here are single bytes and wrap to 0 after 255.
  UINT8 NicCount;
  UINT8 CurrentNic;
  UINT8 MaxNic;
  BOOLEAN Ipv6Flag;
  BOOLEAN OneSessionEstablished;
  BOOLEAN EnableMpio;
  UINT8 MpioCount;
  UINT8 Krb5MpioCount;
  UINT8 SinglePathCount;
  UINT8 ValidSinglePathCount;
  UINT8 BootSelectedIndex;
  UINT8 AttemptCount;
  LIST_LINK AttemptList;
  CHAR8 InitiatorName[ISCSI_NAME_MAX_SIZE];
  UINTN InitiatorNameLength;
};

// The default record of slot Index (1..8): TargetPort 3260, ConnectTimeout 1000, CHAP one way,
// the name "Attempt N"; everything else zero.
VOID IScsiDefaultAttempt(UINT8 Index, ISCSI_ATTEMPT_RECORD *Attempt);
