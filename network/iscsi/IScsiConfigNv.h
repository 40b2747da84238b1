// The store of the "iSCSI Configuration" page, "ISCSI_CONFIG_IFR_NVDATA": the attempt being
// edited, the hidden keyword texts and, per attempt slot, the fields its keywords reach. Its
// forms, labels and question ids are here too.
#pragma once

#include <stddef.h>

#include "Uefi/BaseType.h"
#include "network/iscsi/IScsiAttempt.h"
#include "network/iscsi/IScsiMisc.h"

// Fixes the binary layout shared by the page's store and the code that reads and writes it, and
// the ids that tie questions to that code. The store begins with the one attempt being edited,
// goes on with the lists and texts of the main operations, then holds one array per keyword field,
// and ends with an array of text blocks, one per attempt slot. Array index k - 1 belongs to slot k
// throughout. The structures are byte-packed and the asserts at the end pin their offsets, so a
// changed size or a moved member stops the build instead of silently shifting what a question
// reads.
inline constexpr CHAR16 kIScsiConfigStoreName[] = u"ISCSI_CONFIG_IFR_NVDATA";
inline constexpr EFI_VARSTORE_ID CONFIGURATION_VARSTORE_ID = 0x6666;

// Form ids start at 1 because HII reserves form id 0.
inline constexpr EFI_FORM_ID FORMID_MAIN_FORM = 1;
inline constexpr EFI_FORM_ID FORMID_MAC_FORM = 2;
inline constexpr EFI_FORM_ID FORMID_ATTEMPT_FORM = 3;
inline constexpr EFI_FORM_ID FORMID_ORDER_FORM = 4;
inline constexpr EFI_FORM_ID FORMID_DELETE_FORM = 5;

// The entry labels must differ from each other and from LABEL_END, since a label is found in a
// form by its number alone.
inline constexpr UINT16 ATTEMPT_ENTRY_LABEL = 0x9000;
inline constexpr UINT16 MAC_ENTRY_LABEL = 0x3000;
inline constexpr UINT16 ORDER_ENTRY_LABEL = 0x4000;
inline constexpr UINT16 DELETE_ENTRY_LABEL = 0x5000;
inline constexpr UINT16 KEYWORD_ENTRY_LABEL = 0x6000;
inline constexpr UINT16 LABEL_END = 0xFFFF;

// Questions of the fixed forms.
inline constexpr EFI_QUESTION_ID KEY_ATTEMPT_NAME = 0x1;
// Question ids must be unique across the whole form set, not just within one form, and 0 is not a
// valid id. The numbering has gaps, such as 0x10B and 0x113, so check the entire list before
// taking a number.
inline constexpr EFI_QUESTION_ID KEY_ISCSI_MODE = 0x2;
inline constexpr EFI_QUESTION_ID KEY_CONNECT_RETRY = 0x3;
inline constexpr EFI_QUESTION_ID KEY_CONNECT_TIMEOUT = 0x4;
inline constexpr EFI_QUESTION_ID KEY_TARGET_VIA_DHCP = 0x5;
inline constexpr EFI_QUESTION_ID KEY_TARGET_PORT = 0x6;
inline constexpr EFI_QUESTION_ID KEY_CHAP_TYPE = 0x7;
inline constexpr EFI_QUESTION_ID KEY_KEYWORD_MAC = 0x8;
inline constexpr EFI_QUESTION_ID KEY_KEYWORD_ORDER = 0x9;
inline constexpr EFI_QUESTION_ID KEY_KEYWORD_ADD = 0xA;
inline constexpr EFI_QUESTION_ID KEY_KEYWORD_DELETE = 0xB;
inline constexpr EFI_QUESTION_ID KEY_KEYWORD_DISPLAY = 0xC;
inline constexpr EFI_QUESTION_ID KEY_BACK = 0xD;
inline constexpr EFI_QUESTION_ID KEY_INITIATOR_NAME = 0x101;
inline constexpr EFI_QUESTION_ID KEY_DHCP_ENABLE = 0x102;
inline constexpr EFI_QUESTION_ID KEY_LOCAL_IP = 0x103;
inline constexpr EFI_QUESTION_ID KEY_SUBNET_MASK = 0x104;
inline constexpr EFI_QUESTION_ID KEY_GATEWAY = 0x105;
inline constexpr EFI_QUESTION_ID KEY_TARGET_IP = 0x106;
inline constexpr EFI_QUESTION_ID KEY_CHAP_NAME = 0x107;
inline constexpr EFI_QUESTION_ID KEY_CHAP_SECRET = 0x108;
inline constexpr EFI_QUESTION_ID KEY_REVERSE_CHAP_NAME = 0x109;
inline constexpr EFI_QUESTION_ID KEY_REVERSE_CHAP_SECRET = 0x10A;
inline constexpr EFI_QUESTION_ID KEY_TARGET_NAME = 0x10C;
inline constexpr EFI_QUESTION_ID KEY_BOOT_LUN = 0x10D;
inline constexpr EFI_QUESTION_ID KEY_ADD_ATTEMPT = 0x10E;
inline constexpr EFI_QUESTION_ID KEY_SAVE_ATTEMPT_CONFIG = 0x10F;
inline constexpr EFI_QUESTION_ID KEY_ORDER_ATTEMPT_CONFIG = 0x110;
inline constexpr EFI_QUESTION_ID KEY_SAVE_ORDER_CHANGES = 0x111;
inline constexpr EFI_QUESTION_ID KEY_IGNORE_ORDER_CHANGES = 0x112;
inline constexpr EFI_QUESTION_ID KEY_SAVE_DELETE_ATTEMPT = 0x114;
inline constexpr EFI_QUESTION_ID KEY_IGNORE_DELETE_ATTEMPT = 0x115;
inline constexpr EFI_QUESTION_ID KEY_DELETE_ATTEMPT = 0x116;
inline constexpr EFI_QUESTION_ID KEY_IP_MODE = 0x11C;
inline constexpr EFI_QUESTION_ID KEY_AUTH_TYPE = 0x11D;
inline constexpr EFI_QUESTION_ID KEY_CONFIG_ISID = 0x11E;
// Questions the page makes at run time.
inline constexpr EFI_QUESTION_ID KEY_MAC_ENTRY_BASE = 0x2000;
// Lies above the two list ids that follow, so ids counted upward from this base cannot meet 0x9B22
// or 0x9B2A.
inline constexpr EFI_QUESTION_ID KEY_ATTEMPT_ENTRY_BASE = 0xA000;
// Equals 0x9000 plus 2850, the offset of DynamicOrderedList in the store (2850 is 0xB22). If that
// member moves, the sum no longer holds.
inline constexpr EFI_QUESTION_ID DYNAMIC_ORDERED_LIST_QUESTION_ID = 0x9B22;
// Built the same way from DeleteAttemptList: 0x9000 plus 2858 (0xB2A) gives 0x9B2A.
inline constexpr EFI_QUESTION_ID ATTEMPT_DEL_QUESTION_ID = 0x9B2A;

// Room for the longest dotted IPv4 text, four groups of three digits with three dots, which is 15
// characters, and the NUL.
inline constexpr UINTN IP4_STR_MAX_SIZE = 16;
// Counted in CHAR16 units, so each such text takes 192 bytes; this is the step between the offsets
// 2900, 3092, 3284, 3476, 3668 and 3860 asserted below.
inline constexpr UINTN KEYWORD_STR_MAX_SIZE = 96;
// Written as a number rather than a sizeof so that the assert below has something independent to
// compare with: 4140 bytes before the slot blocks plus 8 blocks of 1698 bytes gives 17724.
inline constexpr UINTN ISCSI_CONFIG_IFR_NVDATA_SIZE = 17724;

#pragma pack(push, 1)
// One attempt's keyword texts, at 4140 + 1698 (k - 1) for slot k.
struct ISCSI_KEYWORD_TEXTS {
  // Each size here counts CHAR16 units including the NUL, so this member takes 26 bytes and
  // LocalIp starts at 26. For slot 2 the block starts at 4140 + 1698 = 5838, which puts its
  // LocalIp at 5838 + 26 = 5864.
  CHAR16 IsId[ISID_CONFIGURABLE_STORAGE];
  CHAR16 LocalIp[IP4_STR_MAX_SIZE];
  CHAR16 SubnetMask[IP4_STR_MAX_SIZE];
  CHAR16 Gateway[IP4_STR_MAX_SIZE];
  CHAR16 TargetName[ISCSI_NAME_MAX_SIZE];
  // Has the wider size of a target URI because the field takes a host name as well as an address.
  CHAR16 TargetIp[ISCSI_TARGET_URI_MAX_SIZE];
  CHAR16 BootLun[ISCSI_LUN_STR_MAX_LEN];
  CHAR16 CHAPName[ISCSI_CHAP_NAME_STORAGE];
  CHAR16 CHAPSecret[ISCSI_CHAP_SECRET_STORAGE];
  CHAR16 ReverseCHAPName[ISCSI_CHAP_NAME_STORAGE];
  CHAR16 ReverseCHAPSecret[ISCSI_CHAP_SECRET_STORAGE];
};

// The members up to ReverseCHAPSecret describe the attempt being edited; those from
// ISCSIAttemptName on repeat such fields for all slots. New members cannot simply be inserted:
// everything behind them would move, and the offsets are part of the contract with the form.
struct ISCSI_CONFIG_IFR_NVDATA {
  CHAR16 InitiatorName[ISCSI_NAME_MAX_SIZE];
  CHAR16 AttemptName[ISCSI_ATTEMPT_NAME_SIZE];
  UINT8 Enabled;
  UINT8 IpMode;
  UINT8 ConnectRetryCount;
  // Keeps ConnectTimeout on the even offset 476 after the three single bytes at 472 to 474. The
  // packing adds no filler, so without this byte that member and the ones behind it would move
  // down by one.
  UINT8 Padding1;
  UINT16 ConnectTimeout;
  UINT8 InitiatorInfoFromDhcp;
  UINT8 TargetInfoFromDhcp;
  CHAR16 LocalIp[IP4_STR_MAX_SIZE];
  CHAR16 SubnetMask[IP4_STR_MAX_SIZE];
  CHAR16 Gateway[IP4_STR_MAX_SIZE];
  CHAR16 TargetName[ISCSI_NAME_MAX_SIZE];
  CHAR16 TargetIp[ISCSI_TARGET_URI_MAX_SIZE];
  UINT16 TargetPort;
  CHAR16 BootLun[ISCSI_LUN_STR_MAX_LEN];
  // This byte and CHAPType form a pair, which brings CHAPName to the even offset 1580.
  UINT8 AuthenticationType;
  UINT8 CHAPType;
  CHAR16 CHAPName[ISCSI_CHAP_NAME_STORAGE];
  CHAR16 CHAPSecret[ISCSI_CHAP_SECRET_STORAGE];
  CHAR16 ReverseCHAPName[ISCSI_CHAP_NAME_STORAGE];
  CHAR16 ReverseCHAPSecret[ISCSI_CHAP_SECRET_STORAGE];
  // Fills bytes 2156 to 2849, so that DynamicOrderedList starts at 2850. A member placed in this
  // range must shrink the array by exactly its own size.
  UINT8 Reserved[694];
  // One byte per slot, as in the next two lists; with eight slots the three lists start at 2850,
  // 2858 and 2866.
  UINT8 DynamicOrderedList[ISCSI_MAX_ATTEMPTS_NUM];
  UINT8 DeleteAttemptList[ISCSI_MAX_ATTEMPTS_NUM];
  UINT8 AddAttemptList[ISCSI_MAX_ATTEMPTS_NUM];
  CHAR16 IsId[ISID_CONFIGURABLE_STORAGE];
  // The texts of the keywords of the main operations.
  CHAR16 ISCSIMacAddr[KEYWORD_STR_MAX_SIZE];
  CHAR16 ISCSIAttemptOrder[KEYWORD_STR_MAX_SIZE];
  CHAR16 ISCSIAddAttempts[KEYWORD_STR_MAX_SIZE];
  CHAR16 ISCSIDeleteAttempts[KEYWORD_STR_MAX_SIZE];
  CHAR16 ISCSIDisplayAttemptList[KEYWORD_STR_MAX_SIZE];
  // The fields of each slot's keywords, index k - 1.
  CHAR16 ISCSIAttemptName[ISCSI_MAX_ATTEMPTS_NUM][ISCSI_ATTEMPT_NAME_SIZE];
  // From here each keyword field is an array over the slots rather than a structure per slot, so
  // the values of one attempt lie apart: slot 3 has its enable byte at 4052 + 2 = 4054 and its
  // timeout at 4076 + 2 * 2 = 4080.
  UINT8 ISCSIBootEnableList[ISCSI_MAX_ATTEMPTS_NUM];
  UINT8 ISCSIIpAddressTypeList[ISCSI_MAX_ATTEMPTS_NUM];
  UINT8 ISCSIConnectRetry[ISCSI_MAX_ATTEMPTS_NUM];
  UINT16 ISCSIConnectTimeout[ISCSI_MAX_ATTEMPTS_NUM];
  UINT8 ISCSIInitiatorInfoViaDhcp[ISCSI_MAX_ATTEMPTS_NUM];
  UINT8 ISCSITargetInfoViaDhcp[ISCSI_MAX_ATTEMPTS_NUM];
  UINT16 ISCSITargetTcpPort[ISCSI_MAX_ATTEMPTS_NUM];
  UINT8 ISCSIAuthenticationMethod[ISCSI_MAX_ATTEMPTS_NUM];
  UINT8 ISCSIChapType[ISCSI_MAX_ATTEMPTS_NUM];
  // The last slot's block starts at 4140 + 7 * 1698 = 16026 and ends at 17724, the size of the
  // store.
  ISCSI_KEYWORD_TEXTS Keyword[ISCSI_MAX_ATTEMPTS_NUM];
};
#pragma pack(pop)

// Every member after the first is pinned here, and together with the total size this fixes the
// length of each one. A changed storage constant in another header therefore shows up as a build
// error.
static_assert(sizeof(ISCSI_KEYWORD_TEXTS) == 1698 && offsetof(ISCSI_KEYWORD_TEXTS, LocalIp) == 26 &&
              offsetof(ISCSI_KEYWORD_TEXTS, SubnetMask) == 58 &&
              offsetof(ISCSI_KEYWORD_TEXTS, Gateway) == 90 &&
              offsetof(ISCSI_KEYWORD_TEXTS, TargetName) == 122 &&
              offsetof(ISCSI_KEYWORD_TEXTS, TargetIp) == 570 &&
              offsetof(ISCSI_KEYWORD_TEXTS, BootLun) == 1080 &&
              offsetof(ISCSI_KEYWORD_TEXTS, CHAPName) == 1122 &&
              offsetof(ISCSI_KEYWORD_TEXTS, CHAPSecret) == 1376 &&
              offsetof(ISCSI_KEYWORD_TEXTS, ReverseCHAPName) == 1410 &&
              offsetof(ISCSI_KEYWORD_TEXTS, ReverseCHAPSecret) == 1664);
// Single bytes between pinned members, such as IpMode and ConnectRetryCount, are not named here;
// their order rests on the declaration alone, so exchanging two of them would still compile.
static_assert(sizeof(ISCSI_CONFIG_IFR_NVDATA) == ISCSI_CONFIG_IFR_NVDATA_SIZE &&
              offsetof(ISCSI_CONFIG_IFR_NVDATA, AttemptName) == 448 &&
              offsetof(ISCSI_CONFIG_IFR_NVDATA, Enabled) == 472 &&
              offsetof(ISCSI_CONFIG_IFR_NVDATA, ConnectTimeout) == 476 &&
              offsetof(ISCSI_CONFIG_IFR_NVDATA, InitiatorInfoFromDhcp) == 478 &&
              offsetof(ISCSI_CONFIG_IFR_NVDATA, LocalIp) == 480 &&
              offsetof(ISCSI_CONFIG_IFR_NVDATA, SubnetMask) == 512 &&
              offsetof(ISCSI_CONFIG_IFR_NVDATA, Gateway) == 544 &&
              offsetof(ISCSI_CONFIG_IFR_NVDATA, TargetName) == 576 &&
              offsetof(ISCSI_CONFIG_IFR_NVDATA, TargetIp) == 1024 &&
              offsetof(ISCSI_CONFIG_IFR_NVDATA, TargetPort) == 1534 &&
              offsetof(ISCSI_CONFIG_IFR_NVDATA, BootLun) == 1536 &&
              offsetof(ISCSI_CONFIG_IFR_NVDATA, AuthenticationType) == 1578 &&
              offsetof(ISCSI_CONFIG_IFR_NVDATA, CHAPName) == 1580 &&
              offsetof(ISCSI_CONFIG_IFR_NVDATA, CHAPSecret) == 1834 &&
              offsetof(ISCSI_CONFIG_IFR_NVDATA, ReverseCHAPName) == 1868 &&
              offsetof(ISCSI_CONFIG_IFR_NVDATA, ReverseCHAPSecret) == 2122 &&
              offsetof(ISCSI_CONFIG_IFR_NVDATA, DynamicOrderedList) == 2850 &&
              offsetof(ISCSI_CONFIG_IFR_NVDATA, DeleteAttemptList) == 2858 &&
              offsetof(ISCSI_CONFIG_IFR_NVDATA, AddAttemptList) == 2866 &&
              offsetof(ISCSI_CONFIG_IFR_NVDATA, IsId) == 2874 &&
              offsetof(ISCSI_CONFIG_IFR_NVDATA, ISCSIMacAddr) == 2900 &&
              offsetof(ISCSI_CONFIG_IFR_NVDATA, ISCSIAttemptOrder) == 3092 &&
              offsetof(ISCSI_CONFIG_IFR_NVDATA, ISCSIAddAttempts) == 3284 &&
              offsetof(ISCSI_CONFIG_IFR_NVDATA, ISCSIDeleteAttempts) == 3476 &&
              offsetof(ISCSI_CONFIG_IFR_NVDATA, ISCSIDisplayAttemptList) == 3668 &&
              offsetof(ISCSI_CONFIG_IFR_NVDATA, ISCSIAttemptName) == 3860 &&
              offsetof(ISCSI_CONFIG_IFR_NVDATA, ISCSIBootEnableList) == 4052 &&
              offsetof(ISCSI_CONFIG_IFR_NVDATA, ISCSIIpAddressTypeList) == 4060 &&
              offsetof(ISCSI_CONFIG_IFR_NVDATA, ISCSIConnectRetry) == 4068 &&
              offsetof(ISCSI_CONFIG_IFR_NVDATA, ISCSIConnectTimeout) == 4076 &&
              offsetof(ISCSI_CONFIG_IFR_NVDATA, ISCSIInitiatorInfoViaDhcp) == 4092 &&
              offsetof(ISCSI_CONFIG_IFR_NVDATA, ISCSITargetInfoViaDhcp) == 4100 &&
              offsetof(ISCSI_CONFIG_IFR_NVDATA, ISCSITargetTcpPort) == 4108 &&
              offsetof(ISCSI_CONFIG_IFR_NVDATA, ISCSIAuthenticationMethod) == 4124 &&
              offsetof(ISCSI_CONFIG_IFR_NVDATA, ISCSIChapType) == 4132 &&
              offsetof(ISCSI_CONFIG_IFR_NVDATA, Keyword) == 4140);
