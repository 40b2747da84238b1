// The attempt slots and their variables, the loaded attempts and NIC records of the driver,
// and the initiator-name protocol.
#pragma once

#include "Protocol/IScsiInitiatorName.h"
#include "network/iscsi/IScsiAttempt.h"

extern ISCSI_DRIVER_STATE *mPrivate;
extern EFI_ISCSI_INITIATOR_NAME_PROTOCOL gIScsiInitiatorName;

inline constexpr UINT32 ISCSI_CONFIG_VAR_ATTR =
    0x00000001 | 0x00000002;  // non-volatile, boot-service access
inline constexpr UINTN ISCSI_VARIABLE_NAME_CHARS = 16;

// "Attempt N" of slot Index, in Name (ISCSI_VARIABLE_NAME_CHARS characters).
VOID IScsiAttemptVariableName(UINT8 Index, CHAR16 *Name);
// Creates the missing default slots up to AttemptNum; an interrupted first start is continued,
// existing slots are never rewritten.
[[nodiscard]] EFI_STATUS IScsiCreateAttempts(UINT8 AttemptNum);
// A variable of the order GUID in new zeroed pool (the caller frees it); NULL and *Size 0 when
// absent.
VOID *IScsiReadConfigVariable(const CHAR16 *Name, UINTN *Size);
// Reads "Attempt N" whole into Attempt: EFI_NOT_FOUND when absent, EFI_VOLUME_CORRUPTED when
// its size or its slot number is not what a slot holds.
[[nodiscard]] EFI_STATUS IScsiReadAttempt(UINT8 Index, ISCSI_ATTEMPT_RECORD *Attempt);
[[nodiscard]] EFI_STATUS IScsiWriteAttempt(const ISCSI_ATTEMPT_RECORD *Attempt);
// Writes a loaded attempt back; the fields DHCP filled keep their stored values. Given is the
// attempt as the start left it (Attempt itself when nullptr): a field Attempt holds otherwise
// was changed since, by the user, and is written as it is.
[[nodiscard]] EFI_STATUS IScsiWriteAttemptState(const ISCSI_ATTEMPT_RECORD *Attempt,
                                                const ISCSI_ATTEMPT_RECORD *Given = nullptr);
ISCSI_ATTEMPT_RECORD *IScsiFindAttempt(UINT8 Index);
ISCSI_ATTEMPT_RECORD *IScsiFindAttemptOnSameNic(const ISCSI_ATTEMPT_RECORD *Attempt, UINT8 Mode);
ISCSI_NIC_RECORD *IScsiFindNicInfo(UINT8 NicIndex);
// The attempts of the current NIC for a start: EFI_NOT_FOUND when none may be tried.
[[nodiscard]] EFI_STATUS IScsiLoadAttempts(EFI_HANDLE Image, EFI_HANDLE Controller);
[[nodiscard]] EFI_STATUS IScsiDropNic(EFI_HANDLE Controller);
BOOLEAN IScsiNicUsesDhcp(EFI_HANDLE Controller, UINT8 IpVersion);
BOOLEAN IScsiNicUsesDns(EFI_HANDLE Controller);
// The MAC string of a NIC as the attempts store it (UCS-2, ISCSI_MAX_MAC_STRING_LEN).
[[nodiscard]] EFI_STATUS IScsiNicMacString(EFI_HANDLE Controller, CHAR16 *Text);
