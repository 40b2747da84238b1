// The "iSCSI Configuration" page of IscsiInitiatorDriver: the form set with its configuration
// access protocol on a handle of its own, the run-time lists of its forms, and the conversions
// between the attempts and the page's store.
#pragma once

#include "Protocol/HiiConfigAccess.h"
#include "Uefi/SystemTable.h"
#include "network/iscsi/IScsiConfigNv.h"

inline constexpr UINT32 ISCSI_FORM_CALLBACK_INFO_SIGNATURE = 0x69636649;  // "Ifci"

struct ISCSI_FORM_CALLBACK_INFO {
  UINT32 Signature;
  EFI_HANDLE DriverHandle;
  EFI_HII_CONFIG_ACCESS_PROTOCOL ConfigAccessProtocol;
  EFI_HII_HANDLE RegisteredHandle;
  ISCSI_ATTEMPT_RECORD *Current;
};

extern ISCSI_FORM_CALLBACK_INFO *mIScsiFormInfo;

// Registers the page (the callback record, the page's handle with its vendor device path and
// configuration access, the packages); EFI_OUT_OF_RESOURCES when the packages cannot be
// registered.
[[nodiscard]] EFI_STATUS IScsiConfigFormInit();
// The keyword questions of the eight slots, added to the attempt form once the slots exist.
[[nodiscard]] EFI_STATUS IScsiAddKeywordQuestions();
// Frees the loaded attempts and NIC records and takes the page away.
VOID IScsiRemoveConfigForm();

// The goto of each loaded attempt on the main form.
[[nodiscard]] EFI_STATUS IScsiRefreshAttemptList();
// A start buffer holding the label LabelNumber and an end buffer holding label 0xFFFF.
[[nodiscard]] EFI_STATUS IScsiCreateLabelHandles(UINT16 LabelNumber, VOID **StartOpCodeHandle,
                                                 VOID **EndOpCodeHandle);

// The attempt's fields as the attempt form shows them.
VOID IScsiAttemptToIfrData(const ISCSI_ATTEMPT_RECORD *Attempt, ISCSI_CONFIG_IFR_NVDATA *IfrData);
// Every loaded attempt's keyword fields, the attempt list text and the NICs' MAC strings.
VOID IScsiAttemptsToKeywordData(ISCSI_CONFIG_IFR_NVDATA *IfrData);
// Blanks every CHAP secret of the store: what leaves the page never holds one.
VOID IScsiHideSecrets(ISCSI_CONFIG_IFR_NVDATA *IfrData);
// The attempt indexes of a keyword text ("attempt:1 attempt:3"), at most eight; for adding
// each must be a free slot number, otherwise a loaded attempt.
[[nodiscard]] EFI_STATUS IScsiParseAttemptList(BOOLEAN ForAdd, const CHAR16 *Text, UINT8 *Indexes);
[[nodiscard]] EFI_STATUS IScsiDeleteAttempts(const ISCSI_CONFIG_IFR_NVDATA *IfrData);
[[nodiscard]] EFI_STATUS IScsiReorderAttempts(const ISCSI_CONFIG_IFR_NVDATA *IfrData);

extern const EFI_HII_CONFIG_ACCESS_PROTOCOL gIScsiConfigAccess;

// Text copies between the attempt's ASCII and the store's UCS-2, cut to the target's capacity
// in characters (NUL included).
VOID IScsiCopyText(CHAR16 *Target, const CHAR16 *Source, UINTN TargetChars);
VOID IScsiAsciiToUcs2(const CHAR8 *Source, CHAR16 *Target, UINTN TargetChars);
VOID IScsiUcs2ToAscii(const CHAR16 *Source, CHAR8 *Target, UINTN TargetChars);

// What a configuration routed to the page changes: the initiator name, a keyword of the main
// operations, or one attempt's keyword field.
[[nodiscard]] EFI_STATUS IScsiRouteStore(const CHAR16 *Configuration,
                                         ISCSI_CONFIG_IFR_NVDATA *IfrData);
[[nodiscard]] EFI_STATUS EFIAPI IScsiFormCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                                  EFI_BROWSER_ACTION Action,
                                                  EFI_QUESTION_ID QuestionId, UINT8 Type,
                                                  EFI_IFR_TYPE_VALUE *Value,
                                                  EFI_BROWSER_ACTION_REQUEST *ActionRequest);
// A message in a pop-up, until Enter.
VOID IScsiShowMessage(const CHAR16 *Message);

// The rules that the form's questions and the keywords share; each shows its message and
// answers EFI_INVALID_PARAMETER when the value is refused.
enum ISCSI_IP4_FIELD { IScsiLocalIp, IScsiSubnetMask, IScsiGateway };
// A dotted IPv4 text into the attempt's address, mask or gateway.
[[nodiscard]] EFI_STATUS IScsiSetIp4Field(ISCSI_ATTEMPT_RECORD *Attempt, ISCSI_IP4_FIELD Field,
                                          const CHAR16 *Text);
// An address the IpMode accepts becomes TargetIp; any other text is a host name (DnsMode).
VOID IScsiSetTargetAddress(ISCSI_ATTEMPT_RECORD *Attempt, UINT8 IpMode, const CHAR16 *Text);
// The counters follow the attempt from its mode to NewMode, which it takes; EFI_ABORTED when a
// counter is already 0.
[[nodiscard]] EFI_STATUS IScsiChangeMode(ISCSI_ATTEMPT_RECORD *Attempt, UINT8 NewMode);
// The attempt's help text, with its mode and IP version when WithModes, into its help string
// (made when it has none).
[[nodiscard]] EFI_STATUS IScsiSetAttemptHelp(ISCSI_ATTEMPT_RECORD *Attempt, BOOLEAN WithModes);
// Shows Format (two "%s": the attempts' names) when another attempt of the NIC has Mode.
VOID IScsiWarnSameNic(const ISCSI_ATTEMPT_RECORD *Attempt, UINT8 Mode, const CHAR16 *Format);
// The NIC's MAC string (ISCSI_MAX_MAC_STRING_LEN characters).
VOID IScsiNicMacText(const ISCSI_NIC_RECORD *Nic, CHAR16 *Mac);
// A free slot taken for the NIC: InUse, its MAC string and index, the ISID from its MAC.
VOID IScsiClaimSlot(ISCSI_ATTEMPT_RECORD *Attempt, const ISCSI_NIC_RECORD *Nic);
// Index appended to "AttemptOrder".
[[nodiscard]] EFI_STATUS IScsiAppendToOrder(UINT8 Index);
