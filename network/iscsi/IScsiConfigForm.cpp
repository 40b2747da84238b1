// The page's form set and its life: registered at the driver's entry with the keyword
// questions of the eight slots, the run-time lists between labels, and the unload.
#include "Guid/IfrExtension.h"
#include "IScsiConfigStrings.h"
#include "Protocol/DevicePath.h"
#include "network/iscsi/IScsiAttempts.h"
#include "network/iscsi/IScsiConfig.h"
#include "support/base/debug/Debug.h"
#include "support/base/list/List.h"
#include "support/base/memory/Memory.h"
#include "support/base/print/Print.h"
#include "support/uefi/DevicePathNode.h"
#include "support/uefi/HiiFormPackage.h"
#include "support/uefi/HiiOpCodeBuffer.h"
#include "support/uefi/HiiOpCodeCreators.h"
#include "support/uefi/HiiPackageList.h"
#include "support/uefi/HiiStringById.h"
#include "support/uefi/IfrBuilder.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

// Builds the iSCSI setup page as constant form data, registers it with the HII database and fills
// its changing parts while the driver runs. IScsiConfigFormInit allocates the record held by this
// pointer and has to succeed before IScsiAddKeywordQuestions, which uses the record without a
// test. Fixed questions map to offsets in ISCSI_CONFIG_IFR_NVDATA, while changing lists are
// collected between two labels and then swapped into a registered form. IScsiRefreshAttemptList
// does this for the attempts in mPrivate, the state shared with the keyword routing.
// IScsiRemoveConfigForm frees the loaded records and then takes the page down.
ISCSI_FORM_CALLBACK_INFO *mIScsiFormInfo = nullptr;

namespace {

using ifr::Question;

// Goes into the form set's class list, by which a setup browser picks the form sets it offers.
constexpr EFI_GUID gPlatformSetupClassGuid = {
    0x93039971, 0x8545, 0x4B04, {0xB4, 0x5E, 0x32, 0xEB, 0x83, 0x26, 0x04, 0x0E}};
// Ties a question's offset to the store declared in kForms. Questions that keep no value pass 0
// for both store and offset.
constexpr EFI_VARSTORE_ID kStore = CONFIGURATION_VARSTORE_ID;
// Makes the browser call the driver's config access callback when the question is chosen or
// changed.
constexpr UINT8 kAsk = EFI_IFR_FLAG_CALLBACK;
// The size bits fix how many bytes a question takes in the store, 1 here and 2 for kWord, so they
// must match the field's type. EFI_IFR_NUMERIC_SIZE_1 is 0, so it is the display bits that keep
// kByte non-zero; KEYWORD_QUESTION relies on that to tell a byte number from a string.
constexpr UINT8 kByte = EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_UINT_DEC;
constexpr UINT8 kWord = EFI_IFR_NUMERIC_SIZE_2 | EFI_IFR_DISPLAY_UINT_DEC;

// IFR stores a question's place as a 16-bit byte offset, hence the cast. The structure has to stay
// below 64 KiB or offsets would wrap.
#define NV_OFFSET(Field) UINT16(offsetof(ISCSI_CONFIG_IFR_NVDATA, Field))

// Where the driver puts the questions it makes at run time: between a label and the end label.
constexpr auto RunTimeList(UINT16 Label) {
  // Both labels start with nothing between them. Label has to equal the number later given to
  // IScsiCreateLabelHandles, or the update finds no place for its list.
  return ifr::Join(ifr::Label(Label), ifr::Label(LABEL_END));
}

// A page that lists what the driver puts there, with the actions that keep or drop the changes.
constexpr auto CommitListForm(EFI_FORM_ID Id, EFI_STRING_ID Title, UINT16 Label,
                              EFI_QUESTION_ID Commit, EFI_QUESTION_ID Discard) {
  // The two actions have no storage; kAsk is what hands the choice to the driver, and without it
  // selecting them would change nothing.
  return ifr::Form(Id, Title, RunTimeList(Label), ifr::Subtitle(STR_NULL),
                   ifr::Action({Commit, 0, 0, STR_COMMIT_CHANGES, STR_COMMIT_CHANGES, kAsk}, 0),
                   ifr::Action({Discard, 0, 0, STR_DISCARD_CHANGES, STR_DISCARD_CHANGES, kAsk}, 0));
}

// The first form in kForms and so the page's entry. The name is limited to ISCSI_NAME_MAX_SIZE - 1
// characters to leave room for the terminator. The attempt list is empty until
// IScsiRefreshAttemptList fills it. The links carry kAsk so that the driver hears of the choice
// and can prepare the form they lead to.
constexpr auto kMainForm = ifr::Form(
    FORMID_MAIN_FORM, STR_ISCSI_MAIN_FORM_TITLE,
    ifr::String({KEY_INITIATOR_NAME, kStore, NV_OFFSET(InitiatorName), STR_ISCSI_CONFIG_INIT_NAME,
                 STR_ISCSI_CONFIG_INIT_NAME_HELP, kAsk},
                4, ISCSI_NAME_MAX_SIZE - 1),
    ifr::Subtitle(STR_NULL),
    ifr::Ref({KEY_ADD_ATTEMPT, 0, 0, STR_ADD_ATTEMPT_ENTRY, STR_ADD_ATTEMPT_ENTRY, kAsk},
             FORMID_MAC_FORM),
    RunTimeList(ATTEMPT_ENTRY_LABEL), ifr::Subtitle(STR_NULL),
    ifr::Ref({KEY_DELETE_ATTEMPT, 0, 0, STR_DEL_ATTEMPT_ENTRY, STR_DEL_ATTEMPT_ENTRY_HELP, kAsk},
             FORMID_DELETE_FORM),
    ifr::Ref(
        {KEY_ORDER_ATTEMPT_CONFIG, 0, 0, STR_ORDER_ATTEMPT_ENTRY, STR_ORDER_ATTEMPT_ENTRY, kAsk},
        FORMID_ORDER_FORM));

// Has no fixed questions: until something is put between its labels, the form shows just its
// title.
constexpr auto kMacForm =
    ifr::Form(FORMID_MAC_FORM, STR_MAC_FORM_TITLE, RunTimeList(MAC_ENTRY_LABEL));

// The address questions: shown for IPv4 only, greyed out while DHCP gives them.
constexpr auto AddressString(EFI_QUESTION_ID Id, UINT16 Offset, EFI_STRING_ID Prompt) {
  return ifr::String({Id, kStore, Offset, Prompt, STR_ISCSI_IP_ADDRESS_HELP, kAsk}, 7,
                     IP4_STR_MAX_SIZE - 1);
}

// Either condition hides the whole group, since autoconfiguration or DHCP then supplies the
// target. The port accepts the full 16-bit range, 0 included; on the keyword path AttemptKeyword
// turns a 0 into ISCSI_WELL_KNOWN_PORT.
constexpr auto kTargetQuestions = ifr::SuppressIf(
    ifr::Or(ifr::EqIdVal(KEY_IP_MODE, IP_MODE_AUTOCONFIG), ifr::EqIdVal(KEY_TARGET_VIA_DHCP, 1)),
    ifr::String({KEY_TARGET_NAME, kStore, NV_OFFSET(TargetName), STR_ISCSI_TARGET_NAME,
                 STR_ISCSI_TARGET_NAME_HELP, kAsk},
                4, ISCSI_NAME_MAX_SIZE - 1),
    ifr::String({KEY_TARGET_IP, kStore, NV_OFFSET(TargetIp), STR_ISCSI_TARGET_ADDRESS,
                 STR_ISCSI_TARGET_ADDRESS_HELP, kAsk},
                0, ISCSI_TARGET_URI_MAX_SIZE),
    ifr::Numeric<kWord>({KEY_TARGET_PORT, kStore, NV_OFFSET(TargetPort), STR_ISCSI_TARGET_PORT,
                         STR_ISCSI_TARGET_PORT, 0},
                        0, 65535, 0),
    ifr::String({KEY_BOOT_LUN, kStore, NV_OFFSET(BootLun), STR_ISCSI_BOOT_LUN,
                 STR_ISCSI_BOOT_LUN_HELP, kAsk},
                1, ISCSI_LUN_STR_MAX_LEN - 1));

// The names and secrets of both directions of CHAP: one set of limits for each.
constexpr auto ChapName(EFI_QUESTION_ID Id, UINT16 Offset, EFI_STRING_ID Prompt) {
  // A minimum of 0 lets the name be cleared; the maximum keeps the last place of the storage for
  // the terminator.
  return ifr::String({Id, kStore, Offset, Prompt, Prompt, kAsk}, 0, ISCSI_CHAP_NAME_STORAGE - 1);
}
constexpr auto ChapSecret(EFI_QUESTION_ID Id, UINT16 Offset, EFI_STRING_ID Prompt) {
  // These limits act when the text is typed. A secret routed as a keyword does not pass through
  // this question, so AttemptKeyword measures it again.
  return ifr::String({Id, kStore, Offset, Prompt, STR_ISCSI_CHAP_SECRET_HELP, kAsk},
                     ISCSI_CHAP_SECRET_MIN_LEN, ISCSI_CHAP_SECRET_MAX_LEN);
}

// Two nested conditions decide what shows. Without CHAP the whole group is hidden; with CHAP and
// ISCSI_CHAP_UNI the type, name and secret appear but the reverse pair stays hidden; with
// ISCSI_CHAP_MUTUAL all of them appear. The conditions read the current answers by question id, so
// a new id has to be changed in the condition too.
constexpr auto kChapQuestions = ifr::SuppressIf(
    ifr::Not(ifr::EqIdVal(KEY_AUTH_TYPE, ISCSI_AUTH_TYPE_CHAP)),
    ifr::OneOf<kByte>(
        {KEY_CHAP_TYPE, kStore, NV_OFFSET(CHAPType), STR_CHAP_TYPE_PROMPT, STR_CHAP_TYPE_HELP, 0},
        ifr::Option<EFI_IFR_TYPE_NUM_SIZE_8>(STR_CHAP_TYPE_UNI, 0, ISCSI_CHAP_UNI),
        ifr::Option<EFI_IFR_TYPE_NUM_SIZE_8>(STR_CHAP_TYPE_MUTUAL, EFI_IFR_OPTION_DEFAULT,
                                             ISCSI_CHAP_MUTUAL)),
    ChapName(KEY_CHAP_NAME, NV_OFFSET(CHAPName), STR_ISCSI_CHAP_NAME),
    ChapSecret(KEY_CHAP_SECRET, NV_OFFSET(CHAPSecret), STR_ISCSI_CHAP_SECRET),
    ifr::SuppressIf(
        ifr::Not(ifr::EqIdVal(KEY_CHAP_TYPE, ISCSI_CHAP_MUTUAL)),
        ChapName(KEY_REVERSE_CHAP_NAME, NV_OFFSET(ReverseCHAPName), STR_ISCSI_REVERSE_CHAP_NAME),
        ChapSecret(KEY_REVERSE_CHAP_SECRET, NV_OFFSET(ReverseCHAPSecret),
                   STR_ISCSI_REVERSE_CHAP_SECRET)));

// The texts of the main operations' keywords, never shown.
constexpr auto KeywordString(EFI_QUESTION_ID Id, UINT16 Offset, EFI_STRING_ID Prompt,
                             UINT8 Flags = 0) {
  // A minimum of 0 lets the field stay empty, which is how MainOperation sees that an operation
  // was not asked for.
  return ifr::String({Id, kStore, Offset, Prompt, Prompt, Flags}, 0, KEYWORD_STR_MAX_SIZE);
}

// One form serves all attempts, because each entry of the main form links here with its own
// question id. The conditions start from the IP mode: with IPv4 and DHCP off the local address can
// be edited; with DHCP on it turns grey and the question about the target through DHCP appears;
// autoconfiguration hides them all. The keyword questions sit under a condition that is always
// true: they must be in the form to have a place in the store, yet stay off the screen. Moving
// their label outside it would show every slot's questions.
constexpr auto kAttemptForm = ifr::Form(
    FORMID_ATTEMPT_FORM, STR_ATTEMPT_FORM_TITLE,
    ifr::String({KEY_ATTEMPT_NAME, kStore, NV_OFFSET(AttemptName), STR_ISCSI_ATTEMPT_NAME,
                 STR_ISCSI_ATTEMPT_NAME_HELP, EFI_IFR_FLAG_READ_ONLY},
                0, ISCSI_ATTEMPT_NAME_SIZE),
    ifr::Subtitle(STR_NULL),
    ifr::OneOf<kByte>(
        {KEY_ISCSI_MODE, kStore, NV_OFFSET(Enabled), STR_ISCSI_MODE_PROMPT, STR_ISCSI_MODE_HELP, 0},
        ifr::Option<EFI_IFR_TYPE_NUM_SIZE_8>(STR_ISCSI_MODE_DISABLED, EFI_IFR_OPTION_DEFAULT,
                                             ISCSI_DISABLED),
        ifr::Option<EFI_IFR_TYPE_NUM_SIZE_8>(STR_ISCSI_MODE_ENABLED, 0, ISCSI_ENABLED),
        ifr::Option<EFI_IFR_TYPE_NUM_SIZE_8>(STR_ISCSI_MODE_ENABLED_FOR_MPIO, 0,
                                             ISCSI_ENABLED_FOR_MPIO)),
    ifr::OneOf<kByte>(
        {KEY_IP_MODE, kStore, NV_OFFSET(IpMode), STR_IP_MODE_PROMPT, STR_IP_MODE_HELP, kAsk},
        ifr::Option<EFI_IFR_TYPE_NUM_SIZE_8>(STR_IP_MODE_IP4, 0, IP_MODE_IP4),
        ifr::Option<EFI_IFR_TYPE_NUM_SIZE_8>(STR_IP_MODE_IP6, 0, IP_MODE_IP6),
        ifr::Option<EFI_IFR_TYPE_NUM_SIZE_8>(STR_IP_MODE_AUTOCONFIG, 0, IP_MODE_AUTOCONFIG)),
    ifr::Numeric<kByte>({KEY_CONNECT_RETRY, kStore, NV_OFFSET(ConnectRetryCount),
                         STR_ISCSI_CONFIG_RETRY, STR_ISCSI_CONFIG_RETRY_HELP, 0},
                        0, 16, 0),
    ifr::Numeric<kWord>({KEY_CONNECT_TIMEOUT, kStore, NV_OFFSET(ConnectTimeout),
                         STR_ISCSI_CONFIG_TIMEOUT, STR_ISCSI_CONFIG_TIMEOUT_HELP, 0},
                        100, 20000, 0,
                        ifr::Default<EFI_IFR_TYPE_NUM_SIZE_16>(0, CONNECT_DEFAULT_TIMEOUT)),
    ifr::String({KEY_CONFIG_ISID, kStore, NV_OFFSET(IsId), STR_ISCSI_CONFIG_ISID,
                 STR_ISCSI_CONFIG_ISID_HELP, kAsk},
                6, 12),
    ifr::Subtitle(STR_NULL),
    ifr::SuppressIf(ifr::EqIdVal(KEY_IP_MODE, IP_MODE_AUTOCONFIG),
                    ifr::CheckBox({KEY_DHCP_ENABLE, kStore, NV_OFFSET(InitiatorInfoFromDhcp),
                                   STR_ISCSI_ENABLE_DHCP, STR_ISCSI_ENABLE_DHCP, kAsk},
                                  0)),
    ifr::SuppressIf(
        ifr::Not(ifr::EqIdVal(KEY_IP_MODE, IP_MODE_IP4)),
        ifr::GrayOutIf(ifr::EqIdVal(KEY_DHCP_ENABLE, 1),
                       AddressString(KEY_LOCAL_IP, NV_OFFSET(LocalIp), STR_ISCSI_LOCAL_IP_ADDRESS),
                       AddressString(KEY_SUBNET_MASK, NV_OFFSET(SubnetMask), STR_ISCSI_LOCAL_MASK),
                       AddressString(KEY_GATEWAY, NV_OFFSET(Gateway), STR_ISCSI_LOCAL_GATEWAY))),
    ifr::SuppressIf(
        ifr::Or(ifr::EqIdVal(KEY_IP_MODE, IP_MODE_AUTOCONFIG), ifr::EqIdVal(KEY_DHCP_ENABLE, 0)),
        ifr::CheckBox({KEY_TARGET_VIA_DHCP, kStore, NV_OFFSET(TargetInfoFromDhcp),
                       STR_ISCSI_ENABLE_DHCP_ON_TARGET, STR_ISCSI_ENABLE_DHCP_ON_TARGET, 0},
                      0)),
    kTargetQuestions, ifr::Subtitle(STR_NULL),
    ifr::OneOf<kByte>(
        {KEY_AUTH_TYPE, kStore, NV_OFFSET(AuthenticationType), STR_AUTHEN_TYPE_PROMPT,
         STR_AUTHEN_TYPE_HELP, kAsk},
        ifr::Option<EFI_IFR_TYPE_NUM_SIZE_8>(STR_AUTHEN_TYPE_CHAP, 0, ISCSI_AUTH_TYPE_CHAP),
        ifr::Option<EFI_IFR_TYPE_NUM_SIZE_8>(STR_AUTHEN_TYPE_NONE, EFI_IFR_OPTION_DEFAULT,
                                             ISCSI_AUTH_TYPE_NONE)),
    kChapQuestions,
    ifr::SuppressIf(
        ifr::True(), KeywordString(KEY_KEYWORD_MAC, NV_OFFSET(ISCSIMacAddr), STR_ISCSI_MAC_ADDR),
        KeywordString(KEY_KEYWORD_ORDER, NV_OFFSET(ISCSIAttemptOrder), STR_ISCSI_ATTEMPT_ORDER),
        KeywordString(KEY_KEYWORD_ADD, NV_OFFSET(ISCSIAddAttempts), STR_ISCSI_ADD_ATTEMPTS),
        KeywordString(KEY_KEYWORD_DELETE, NV_OFFSET(ISCSIDeleteAttempts),
                      STR_ISCSI_DELETE_ATTEMPTS),
        KeywordString(KEY_KEYWORD_DISPLAY, NV_OFFSET(ISCSIDisplayAttemptList),
                      STR_ISCSI_DISPLAY_ATTEMPTS, EFI_IFR_FLAG_READ_ONLY),
        RunTimeList(KEYWORD_ENTRY_LABEL)),
    ifr::Subtitle(STR_NULL),
    ifr::Action({KEY_SAVE_ATTEMPT_CONFIG, 0, 0, STR_SAVE_CHANGES, STR_SAVE_CHANGES_HELP, kAsk}, 0),
    ifr::Ref({KEY_BACK, 0, 0, STR_RETURN_MAIN_FORM, STR_RETURN_MAIN_FORM, 0}, FORMID_MAIN_FORM));

// Has the same shape as the delete form but its own two question ids. A callback is told the
// question and not the form, so shared ids would mix up saving an order with deleting attempts.
constexpr auto kOrderForm =
    CommitListForm(FORMID_ORDER_FORM, STR_ORDER_ATTEMPT_ENTRY, ORDER_ENTRY_LABEL,
                   KEY_SAVE_ORDER_CHANGES, KEY_IGNORE_ORDER_CHANGES);

constexpr auto kDeleteForm =
    CommitListForm(FORMID_DELETE_FORM, STR_DEL_ATTEMPT_ENTRY, DELETE_ENTRY_LABEL,
                   KEY_SAVE_DELETE_ATTEMPT, KEY_IGNORE_DELETE_ATTEMPT);

// Put together at compile time, so registration passes on a finished package. The store comes
// before the forms because their questions refer to its id. Its GUID and name identify it in
// configuration strings, and its size covers the keyword fields as well as the visible ones.
constexpr auto kForms = ifr::FormPackageArray(
    ifr::FormSet(gIScsiConfigGuid, STR_ISCSI_CONFIG_FORM_TITLE, STR_ISCSI_CONFIG_FORM_HELP,
                 ifr::Classes(gPlatformSetupClassGuid), ifr::DefaultStore(STR_NULL, 0x0000),
                 ifr::DefaultStore(STR_NULL, 0x0001),
                 ifr::VarStore(gIScsiConfigGuid, kStore, UINT16(sizeof(ISCSI_CONFIG_IFR_NVDATA)),
                               "ISCSI_CONFIG_IFR_NVDATA"),
                 kMainForm, kMacForm, kAttemptForm, kOrderForm, kDeleteForm));

#undef NV_OFFSET

// The nodes have to lie back to back: a reader steps from one to the next by adding the node's
// length to its address, and a gap would make it miss the end node.
struct VENDOR_NODE_AND_END {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
// A 4-byte header and a 16-byte GUID, without padding. The sum has to fit the single low length
// byte filled in below.
static_assert(sizeof(VENDOR_DEVICE_PATH) == 20);

// Lengths are stored low byte first, so 20 becomes {20, 0}. The object is static because the
// handle keeps its address while installed, and the uninstall calls have to pass that same address
// again.
VENDOR_NODE_AND_END mIScsiHiiVendorDevicePath = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}}, gIScsiConfigGuid},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}}};

// The keyword questions of one slot, in the order of their ids.
struct KEYWORD_QUESTION {
  const CHAR16 *Keyword;  // "%d" is the slot
  const CHAR16 *Prompt;   // the en-US text
  UINT8 Kind;             // 0 string, else the numeric flags
  // Slot n has the id IdBase + n, so the base itself is not taken by this row: iSCSIBootEnable,
  // with base 0x9FD3, uses 0x9FD4 to 0x9FDB for eight slots.
  EFI_QUESTION_ID IdBase;
  UINT16 OffsetOf1;  // the offset for slot 1
  // Bytes from one slot's value to the next: the element width of an array, or kBlock for a text.
  UINT16 Stride;
  // Both limits count characters for a string and are plain values for a number. A string's limits
  // are narrowed to UINT8 when its opcode is made, so they must not exceed 255.
  UINT16 Minimum;
  UINT16 Maximum;
  UINT8 Flags;
};

// All texts of one slot lie together in one block, so the same text recurs at this distance. The
// numeric fields are arrays of their own with one element per slot.
constexpr UINT16 kBlock = sizeof(ISCSI_KEYWORD_TEXTS);
constexpr UINT16 KeywordText(UINTN Field) {
  // Field is an offset inside a block; adding the start of the Keyword array gives the place for
  // slot 1.
  return UINT16(offsetof(ISCSI_CONFIG_IFR_NVDATA, Keyword) + Field);
}
#define KW_OFFSET(Field) UINT16(offsetof(ISCSI_CONFIG_IFR_NVDATA, Field))
#define KW_TEXT(Field) KeywordText(offsetof(ISCSI_KEYWORD_TEXTS, Field))

// A row has to agree with the type of its field in ISCSI_CONFIG_IFR_NVDATA and, if it can be
// written, with the handling in AttemptKeyword. Id bases must be at least as far apart as there
// are slots: a ninth slot of iSCSIBootEnable would get 0x9FDC, which already belongs to slot 1 of
// iSCSIIpAddressType.
const KEYWORD_QUESTION kKeywordQuestions[] = {
    {u"iSCSIAttemptName:%d", u"STR_ISCSI_ATTEMPTT_NAME_PROMPT%d", 0, 0x9F13,
     KW_OFFSET(ISCSIAttemptName), ISCSI_ATTEMPT_NAME_SIZE * 2, 0, ISCSI_ATTEMPT_NAME_SIZE,
     EFI_IFR_FLAG_READ_ONLY},
    {u"iSCSIBootEnable:%d", u"STR_ISCSI_MODE_PROMPT%d", kByte, 0x9FD3,
     KW_OFFSET(ISCSIBootEnableList), 1, 0, 2, 0},
    {u"iSCSIIpAddressType:%d", u"STR_ISCSI_IP_MODE_PROMPT%d", kByte, 0x9FDB,
     KW_OFFSET(ISCSIIpAddressTypeList), 1, 0, 2, 0},
    {u"iSCSIConnectRetry:%d", u"STR_ISCSI_CONNECT_RETRY_PROMPT%d", kByte, 0x9FE3,
     KW_OFFSET(ISCSIConnectRetry), 1, 0, 16, 0},
    {u"iSCSIConnectTimeout:%d", u"STR_ISCSI_CONNECT_TIMEOUT_PROMPT%d", kWord, 0x9FEB,
     KW_OFFSET(ISCSIConnectTimeout), 2, 100, 20000, 0},
    {u"iSCSIInitiatorInfoViaDHCP:%d", u"STR_ISCSI_INITIATOR_VIA_DHCP_PROMPT%d", kByte, 0x9FFB,
     KW_OFFSET(ISCSIInitiatorInfoViaDhcp), 1, 0, 1, 0},
    {u"iSCSITargetInfoViaDHCP:%d", u"STR_ISCSI_TARGET_VIA_DHCP_PROMPT%d", kByte, 0xA003,
     KW_OFFSET(ISCSITargetInfoViaDhcp), 1, 0, 1, 0},
    {u"iSCSITargetTcpPort:%d", u"STR_ISCSI_TARGET_TCP_PORT_PROMPT%d", kWord, 0xA00B,
     KW_OFFSET(ISCSITargetTcpPort), 2, 0, 65535, 0},
    {u"iSCSIAuthenticationMethod:%d", u"STR_ISCSI_AUTHENTICATION_METHOD_PROMPT%d", kByte, 0xA01B,
     KW_OFFSET(ISCSIAuthenticationMethod), 1, 0, 1, 0},
    {u"iSCSIChapType:%d", u"STR_ISCSI_CHARTYPE_PROMPT%d", kByte, 0xA023, KW_OFFSET(ISCSIChapType),
     1, 0, 1, 0},
    {u"iSCSIISID:%d", u"STR_ISCSI_ISID_PROMPT%d", 0, 0xA02B, KW_TEXT(IsId), kBlock, 6, 13, 0},
    {u"iSCSIInitiatorIpAddress:%d", u"STR_ISCSI_INITIATOR_IP_ADDRESS_PROMPT%d", 0, 0xA045,
     KW_TEXT(LocalIp), kBlock, 7, 16, 0},
    {u"iSCSIInitiatorNetmask:%d", u"STR_ISCSI_INITIATOR_NET_MASK_PROMPT%d", 0, 0xA065,
     KW_TEXT(SubnetMask), kBlock, 7, 16, 0},
    {u"iSCSIInitiatorGateway:%d", u"STR_ISCSI_INITIATOR_GATE_PROMPT%d", 0, 0xA085, KW_TEXT(Gateway),
     kBlock, 7, 16, 0},
    {u"iSCSITargetName:%d", u"STR_ISCSI_TARGET_NAME_PROMPT%d", 0, 0xA0A5, KW_TEXT(TargetName),
     kBlock, 4, 223, 0},
    {u"iSCSITargetIpAddress:%d", u"STR_ISCSI_TARGET_IP_ADDRESS_PROMPT%d", 0, 0xA265,
     KW_TEXT(TargetIp), kBlock, 2, 40, 0},
    {u"iSCSILUN:%d", u"STR_ISCSI_LUN_PROMPT%d", 0, 0xA463, KW_TEXT(BootLun), kBlock, 1, 20, 0},
    {u"iSCSIChapUsername:%d", u"STR_ISCSI_CHAR_USER_NAME_PROMPT%d", 0, 0xA48D, KW_TEXT(CHAPName),
     kBlock, 0, 126, 0},
    {u"iSCSIChapSecret:%d", u"STR_ISCSI_CHAR_SECRET_PROMPT%d", 0, 0xA58B, KW_TEXT(CHAPSecret),
     kBlock, 12, 16, 0},
    {u"iSCSIReverseChapUsername:%d", u"STR_ISCSI_CHAR_REVERSE_USER_NAME_PROMPT%d", 0, 0xA5AD,
     KW_TEXT(ReverseCHAPName), kBlock, 0, 126, 0},
    {u"iSCSIReverseChapSecret:%d", u"STR_ISCSI_CHAR_REVERSE_SECRET_PROMPT%d", 0, 0xA6AB,
     KW_TEXT(ReverseCHAPSecret), kBlock, 12, 16, 0},
};

#undef KW_OFFSET
#undef KW_TEXT

// A new string whose en-US text is Prompt and whose keyword text is Keyword, both with the
// slot number; 0 when it cannot be made.
EFI_STRING_ID NewKeywordString(const KEYWORD_QUESTION &Question, UINTN Slot) {
  // The longest prompt, for the reverse CHAP user name, takes 40 characters with a one-digit slot,
  // plus the terminator. The print function wants the size in bytes, not characters.
  CHAR16 Text[48];
  UnicodeBufferPrint(Text, sizeof(Text), Question.Prompt, Slot);
  // An id of 0 asks for a new string.
  EFI_STRING_ID Id = HiiSetStringById(mIScsiFormInfo->RegisteredHandle, 0, Text, "en-US");
  if (Id == 0) {
    return 0;
  }
  // Reusing the id adds a second language to the same string. Languages that begin with x-UEFI-
  // are keyword namespaces: a keyword such as iSCSIBootEnable:3 leads to this string id, and the
  // id leads to the question that has it as its prompt.
  UnicodeBufferPrint(Text, sizeof(Text), Question.Keyword, Slot);
  return HiiSetStringById(mIScsiFormInfo->RegisteredHandle, Id, Text, "x-UEFI-ns");
}

// Takes the first entry until the list is empty, so nothing is read from a record after it is
// freed. FreePool gets the address of the link, which works as long as the link is the first
// member of both record types. The counts fall along with the records and reach 0 if they matched
// their lists.
VOID FreeLoadedRecords() {
  while (!IsListEmpty(&mPrivate->AttemptList)) {
    LIST_LINK *Entry = mPrivate->AttemptList.ForwardLink;
    RemoveListNode(Entry);
    FreePool(Entry);
    mPrivate->AttemptCount--;
  }
  while (!IsListEmpty(&mPrivate->NicInfoList)) {
    LIST_LINK *Entry = mPrivate->NicInfoList.ForwardLink;
    RemoveListNode(Entry);
    FreePool(Entry);
    mPrivate->NicCount--;
  }
}

}  // namespace

// Makes the two opcode buffers that a form update needs, each beginning with its label. On success
// the caller owns both and deletes them after the update; on failure they are already freed and
// set to null, so the caller can simply return.
EFI_STATUS IScsiCreateLabelHandles(UINT16 LabelNumber, VOID **StartOpCodeHandle,
                                   VOID **EndOpCodeHandle) {
  *StartOpCodeHandle = HiiNewOpCodeHandle();
  *EndOpCodeHandle = HiiNewOpCodeHandle();
  // Starting from null lets one test below catch both a missing handle and an opcode that could
  // not be added.
  EFI_IFR_GUID_LABEL *Start = nullptr, *End = nullptr;
  if (*StartOpCodeHandle != nullptr && *EndOpCodeHandle != nullptr) {
    // Without a payload the call reserves a full label opcode and returns its address. The label
    // fields are filled in before anything else is appended, since a growing buffer may move.
    Start = (EFI_IFR_GUID_LABEL *)HiiCreateGuidOpCode(*StartOpCodeHandle, &gIfrExtensionGuid,
                                                      nullptr, sizeof(EFI_IFR_GUID_LABEL));
    End = (EFI_IFR_GUID_LABEL *)HiiCreateGuidOpCode(*EndOpCodeHandle, &gIfrExtensionGuid, nullptr,
                                                    sizeof(EFI_IFR_GUID_LABEL));
  }
  if (Start == nullptr || End == nullptr) {
    // One handle can exist without the other, so each is tested before it is deleted.
    if (*StartOpCodeHandle != nullptr) {
      HiiDeleteOpCodeHandle(*StartOpCodeHandle);
    }
    if (*EndOpCodeHandle != nullptr) {
      HiiDeleteOpCodeHandle(*EndOpCodeHandle);
    }
    *StartOpCodeHandle = *EndOpCodeHandle = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }
  Start->ExtendOpCode = EFI_IFR_EXTEND_OP_LABEL;
  // The caller appends its opcodes behind this label; the end buffer holds nothing but its own
  // label.
  Start->Number = LabelNumber;
  End->ExtendOpCode = EFI_IFR_EXTEND_OP_LABEL;
  End->Number = LABEL_END;
  return EFI_SUCCESS;
}

// Each step needs the one before it: the handle publishes an interface that lies inside the
// record, and the packages are registered for that handle. If the packages cannot be added, the
// protocols and the record are taken back and mIScsiFormInfo is null again, the state that
// IScsiRefreshAttemptList and IScsiRemoveConfigForm test for.
EFI_STATUS IScsiConfigFormInit() {
  // 1. The callback record.
  mIScsiFormInfo = (ISCSI_FORM_CALLBACK_INFO *)AllocateZeroedPool(sizeof(ISCSI_FORM_CALLBACK_INFO));
  if (mIScsiFormInfo == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  mIScsiFormInfo->Signature = ISCSI_FORM_CALLBACK_INFO_SIGNATURE;
  // The address of this copy becomes the installed interface, so the record has to live as long as
  // the protocol does. DriverHandle is still null from the zeroed allocation, which makes the
  // install call create a new handle.
  mIScsiFormInfo->ConfigAccessProtocol = gIScsiConfigAccess;
  // 2. The page's handle.
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(
      &mIScsiFormInfo->DriverHandle, &gEfiDevicePathProtocolGuid, &mIScsiHiiVendorDevicePath,
      &gEfiHiiConfigAccessProtocolGuid, &mIScsiFormInfo->ConfigAccessProtocol, nullptr);
  // clang-format off
  ASSERT(!EFI_ERROR(Status));
  // clang-format on
  // 3. The packages.
  mIScsiFormInfo->RegisteredHandle = HiiAddPackageList(
      &gIScsiConfigGuid, mIScsiFormInfo->DriverHandle, kForms.Data, IScsiConfigStrings, nullptr);
  // The protocols are removed before the record is freed, because the handle still points into it.
  if (mIScsiFormInfo->RegisteredHandle == nullptr) {
    (VOID) gBS->UninstallMultipleProtocolInterfaces(
        mIScsiFormInfo->DriverHandle, &gEfiDevicePathProtocolGuid, &mIScsiHiiVendorDevicePath,
        &gEfiHiiConfigAccessProtocolGuid, &mIScsiFormInfo->ConfigAccessProtocol, nullptr);
    FreePool(mIScsiFormInfo);
    mIScsiFormInfo = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

// Makes one question for each table row and slot. Slot 3 of iSCSIConnectTimeout gets the id 0x9FEB
// + 3 = 0x9FEE and lies 2 * (3 - 1) = 4 bytes behind the value of slot 1. The form is updated
// once, after all opcodes exist, so a failure on the way leaves it unchanged.
EFI_STATUS IScsiAddKeywordQuestions() {
  VOID *Start = nullptr, *End = nullptr;
  EFI_STATUS Status = IScsiCreateLabelHandles(KEYWORD_ENTRY_LABEL, &Start, &End);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (const KEYWORD_QUESTION &Question : kKeywordQuestions) {
    // Once Status holds an error, the slots of the remaining rows are skipped too, and control
    // still reaches the code that deletes both buffers.
    for (UINTN Slot = 1; Slot <= ISCSI_MAX_ATTEMPTS_NUM && !EFI_ERROR(Status); Slot++) {
      EFI_STRING_ID Prompt = NewKeywordString(Question, Slot);
      auto Id = (EFI_QUESTION_ID)(Question.IdBase + Slot);
      auto Offset = (UINT16)(Question.OffsetOf1 + Question.Stride * (Slot - 1));
      UINT8 *Made = nullptr;
      // A Prompt of 0 enters neither branch, so Made stays null and the missing string is reported
      // like a missing opcode.
      if (Prompt != 0 && Question.Kind == 0) {
        Made = HiiCreateStringOpCode(Start, Id, kStore, Offset, Prompt, Prompt, Question.Flags, 0,
                                     (UINT8)Question.Minimum, (UINT8)Question.Maximum);
      } else if (Prompt != 0) {
        // Kind is passed on as the numeric flags, which set the width and the display format.
        Made =
            HiiCreateNumericOpCode(Start, Id, kStore, Offset, Prompt, Prompt, Question.Flags,
                                   Question.Kind, Question.Minimum, Question.Maximum, 0, nullptr);
      }
      if (Made == nullptr) {
        Status = EFI_OUT_OF_RESOURCES;
      }
    }
  }
  if (!EFI_ERROR(Status)) {
    Status = HiiUpdateFormOpCodes(mIScsiFormInfo->RegisteredHandle, &gIScsiConfigGuid,
                                  FORMID_ATTEMPT_FORM, Start, End);
  }
  HiiDeleteOpCodeHandle(Start);
  HiiDeleteOpCodeHandle(End);
  return Status;
}

// Expects mPrivate to be set, since it is used before any test, but accepts a page that was not
// registered. The records go first because their lists hang from mPrivate.
VOID IScsiRemoveConfigForm() {
  FreeLoadedRecords();
  // clang-format off
  ASSERT(mPrivate->AttemptCount == 0);
  ASSERT(mPrivate->NicCount == 0);
  // clang-format on
  FreePool(mPrivate);
  mPrivate = nullptr;
  if (mIScsiFormInfo == nullptr) {
    return;
  }
  // Undoes the registration in reverse: the forms leave the database while their handle still
  // answers, then the protocols go, and the record that holds the interface is freed last.
  HiiRemovePackageList(mIScsiFormInfo->RegisteredHandle);
  (VOID) gBS->UninstallMultipleProtocolInterfaces(
      mIScsiFormInfo->DriverHandle, &gEfiDevicePathProtocolGuid, &mIScsiHiiVendorDevicePath,
      &gEfiHiiConfigAccessProtocolGuid, &mIScsiFormInfo->ConfigAccessProtocol, nullptr);
  FreePool(mIScsiFormInfo);
  mIScsiFormInfo = nullptr;
}

// Rebuilds the main form's list from the loaded attempts. The new list replaces the earlier one,
// so with no attempt in use the page shows none. Attempt 3 gets the question id
// KEY_ATTEMPT_ENTRY_BASE + 3, by which a callback can tell which attempt was opened.
EFI_STATUS IScsiRefreshAttemptList() {
  if (mIScsiFormInfo == nullptr) {
    return EFI_NOT_READY;
  }
  VOID *Start = nullptr, *End = nullptr;
  EFI_STATUS Status = IScsiCreateLabelHandles(ATTEMPT_ENTRY_LABEL, &Start, &End);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  LIST_LINK *Head = &mPrivate->AttemptList;
  for (LIST_LINK *Entry = Head->ForwardLink; Entry != Head; Entry = Entry->ForwardLink) {
    auto *Attempt = (ISCSI_ATTEMPT_RECORD *)Entry;
    // A loaded record that is not in use stays in the list but gets neither a title nor an entry.
    if (Attempt->InUse != 1) {
      continue;
    }
    CHAR16 Title[ISCSI_ATTEMPT_NAME_SIZE + 4];
    UnicodeBufferPrint(Title, sizeof(Title), u"Attempt %d", (UINTN)Attempt->AttemptConfigIndex);
    // Each attempt keeps its title string: a refresh rewrites it instead of adding another.
    EFI_STRING_ID Token =
        HiiSetStringById(mIScsiFormInfo->RegisteredHandle, Attempt->AttemptTitleToken, Title);
    if (Token == 0) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    // Stored at once, so that the string is found again by the next refresh even if a later
    // attempt fails in this one.
    Attempt->AttemptTitleToken = Token;
    (VOID) HiiCreateRefOpCode(
        Start, FORMID_ATTEMPT_FORM, Token, Attempt->AttemptHelpToken, EFI_IFR_FLAG_CALLBACK,
        (EFI_QUESTION_ID)(KEY_ATTEMPT_ENTRY_BASE + Attempt->AttemptConfigIndex));
  }
  // After a failed title the page keeps its former list instead of a shortened one.
  if (!EFI_ERROR(Status)) {
    Status = HiiUpdateFormOpCodes(mIScsiFormInfo->RegisteredHandle, &gIScsiConfigGuid,
                                  FORMID_MAIN_FORM, Start, End);
  }
  HiiDeleteOpCodeHandle(Start);
  HiiDeleteOpCodeHandle(End);
  return Status;
}
