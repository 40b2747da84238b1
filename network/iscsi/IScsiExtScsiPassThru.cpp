// The members of the extended SCSI pass-thru protocol.
#include "network/iscsi/IScsiExtScsiPassThru.h"

#include "network/iscsi/IScsiCommand.h"
#include "network/iscsi/IScsiLogin.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/String.h"
#include "support/uefi/DevicePathNode.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

// Steps back from the protocol member to the structure that embeds it, so This must be the copy
// inside an ISCSI_CONTROLLER_DATA; the shared template at the end has no such structure around it.
ISCSI_CONTROLLER_DATA *ControllerOf(EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This) {
  return CR(This, ISCSI_CONTROLLER_DATA, ExtScsiPassThru, ISCSI_CONTROLLER_DATA_SIGNATURE);
}

// The stored LUN is copied byte for byte, with no swap, so two values compare equal exactly when
// their eight bytes match. Bytes 00 01 followed by six zeros read as 0x100 on a little-endian CPU.
UINT64 BootLunOf(const ISCSI_SESSION_RECORD *Session) {
  UINT64 Lun;
  CopyMem(&Lun, Session->Attempt->BootLun, sizeof(Lun));
  return Lun;
}

// Sixteen 0xFF bytes are the value a caller passes to begin an enumeration.
BOOLEAN IsAllFf(const UINT8 *Target) {
  for (UINTN Index = 0; Index < TARGET_MAX_BYTES; Index++) {
    if (Target[Index] != 0xFF) {
      return FALSE;
    }
  }
  return TRUE;
}

// The first (and only) target: 0 followed by fifteen 0xFF bytes.
VOID SetFirstTarget(UINT8 *Target) {
  SetMem(Target, TARGET_MAX_BYTES, 0xFF);
  Target[0] = 0;
}

// Byte 0 is left out of the loop because it must be 0 while the rest must be 0xFF: 00 FF .. FF
// passes, sixteen zeros do not.
BOOLEAN IsFirstTarget(const UINT8 *Target) {
  for (UINTN Index = 1; Index < TARGET_MAX_BYTES; Index++) {
    if (Target[Index] != 0xFF) {
      return FALSE;
    }
  }
  return Target[0] == 0;
}

[[nodiscard]] EFI_STATUS EFIAPI IScsiPassThru(EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This, UINT8 *Target,
                                              UINT64 Lun,
                                              EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET *Packet,
                                              EFI_EVENT) {
  // Only byte 0 of the target is compared, so the other fifteen may hold anything. The LUN is not
  // checked against the boot LUN but goes to the command as given.
  if (Target == nullptr || Target[0] != 0 || Packet == nullptr || Packet->Cdb == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ISCSI_SESSION_RECORD *Session = ControllerOf(This)->Session;
  if (Session == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  UINT8 LunBytes[8];
  CopyMem(LunBytes, &Lun, sizeof(LunBytes));
  EFI_STATUS Status = IScsiExecuteCommand(Session, LunBytes, Packet);
  // EFI_NOT_READY goes straight back to the caller and leaves the session up; any other error
  // leads to the recovery below.
  if (!EFI_ERROR(Status) || Status == EFI_NOT_READY) {
    return Status;
  }
  // Recovery: a new login, then the request once more.
  ASSERT(Session->State != SESSION_STATE_FREE);
  // The order matters: the old session is torn down, its record is set up again, and only then can
  // the login run on it.
  IScsiAbortSession(Session);
  IScsiSessionInit(Session, TRUE);
  if (EFI_ERROR(IScsiLoginSession(Session))) {
    return EFI_DEVICE_ERROR;
  }
  // The second result is final, whatever it is, so one call executes the request at most twice.
  return IScsiExecuteCommand(Session, LunBytes, Packet);
}

[[nodiscard]] EFI_STATUS EFIAPI IScsiGetNextTargetLun(EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This,
                                                      UINT8 **Target, UINT64 *Lun) {
  if (Target == nullptr || *Target == nullptr || Lun == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ISCSI_SESSION_RECORD *Session = ControllerOf(This)->Session;
  if (Session == nullptr) {
    return EFI_NOT_FOUND;
  }
  UINT64 BootLun = BootLunOf(Session);
  // This test ends the enumeration and has to precede the all-0xFF test. The first call turns FF
  // .. FF into 00 FF .. FF with the boot LUN; the second call brings that pair back and stops here
  // instead of failing as invalid.
  if ((*Target)[0] == 0 && *Lun == BootLun) {
    return EFI_NOT_FOUND;
  }
  if (!IsAllFf(*Target)) {
    return EFI_INVALID_PARAMETER;
  }
  SetFirstTarget(*Target);
  *Lun = BootLun;
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS EFIAPI IScsiBuildDevicePath(EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This,
                                                     UINT8 *Target, UINT64 Lun,
                                                     EFI_DEVICE_PATH_PROTOCOL **DevicePath) {
  if (DevicePath == nullptr || Target == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ISCSI_SESSION_RECORD *Session = ControllerOf(This)->Session;
  if (Session == nullptr || Target[0] != 0 || Lun != BootLunOf(Session)) {
    return EFI_NOT_FOUND;
  }
  ISCSI_ATTEMPT_RECORD *Attempt = Session->Attempt;
  UINTN NameLength = AsciiStrLen(Attempt->TargetName);
  // The name follows the fixed part of the node together with its NUL: a 20-character name adds 21
  // bytes.
  UINTN Size = sizeof(ISCSI_DEVICE_PATH) + NameLength + 1;
  // The pool is zeroed, so LoginOption stays 0 when neither authentication branch below applies.
  // On success the node passes to the caller, and nothing here keeps a pointer to it.
  auto *Node = (ISCSI_DEVICE_PATH *)AllocateZeroedPool(Size);
  if (Node == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Node->Header.Type = MESSAGING_DEVICE_PATH;
  Node->Header.SubType = MSG_ISCSI_DP;
  WriteDevicePathNodeLength(&Node->Header, Size);
  Node->NetworkProtocol = 0;
  if (Session->AuthType == ISCSI_AUTH_TYPE_NONE) {
    Node->LoginOption = ISCSI_LOGIN_OPTION_AUTHMETHOD_NON;
  } else if (Session->AuthType == ISCSI_AUTH_TYPE_CHAP &&
             Attempt->AuthConfig.CHAPType == ISCSI_CHAP_UNI) {
    Node->LoginOption = ISCSI_LOGIN_OPTION_CHAP_UNI;
  }
  CopyMem(&Node->Lun, Attempt->BootLun, sizeof(Node->Lun));
  Node->TargetPortalGroupTag = Session->TargetPortalGroupTag;
  // Node + 1 is the first byte after the fixed structure, where IScsiGetTargetLun looks for the
  // name.
  CopyMem(Node + 1, Attempt->TargetName, NameLength + 1);
  *DevicePath = &Node->Header;
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS EFIAPI IScsiGetTargetLun(EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This,
                                                  EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                  UINT8 **Target, UINT64 *Lun) {
  if (DevicePath == nullptr || Target == nullptr || *Target == nullptr || Lun == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Length = GetDevicePathNodeLength(DevicePath);
  // A node with no byte beyond the fixed part is refused, which also keeps the subtraction for
  // NameRoom above zero.
  if (DevicePathType(DevicePath) != MESSAGING_DEVICE_PATH ||
      DevicePathSubType(DevicePath) != MSG_ISCSI_DP || Length <= sizeof(ISCSI_DEVICE_PATH)) {
    return EFI_UNSUPPORTED;
  }
  ISCSI_SESSION_RECORD *Session = ControllerOf(This)->Session;
  if (Session == nullptr) {
    return EFI_UNSUPPORTED;
  }
  SetFirstTarget(*Target);
  // The node's name is bounded by the node, with or without its NUL.
  const CHAR8 *Name = (const CHAR8 *)DevicePath + sizeof(ISCSI_DEVICE_PATH);
  UINTN NameRoom = Length - sizeof(ISCSI_DEVICE_PATH);
  const CHAR8 *Ours = Session->Attempt->TargetName;
  UINTN OurLength = AsciiStrLen(Ours);
  UINTN TheirLength = 0;
  // The bound is tested before the byte is read. With room for 5, "abc" and a NUL give 3, while
  // "abcde" without a NUL gives 5.
  while (TheirLength < NameRoom && Name[TheirLength] != 0) {
    TheirLength++;
  }
  // Equal lengths are required first, so "disk1" does not match "disk10" and the comparison stays
  // inside the node. The match is case-sensitive.
  if (TheirLength != OurLength || CompareMem(Name, Ours, OurLength) != 0) {
    return EFI_UNSUPPORTED;
  }
  *Lun = BootLunOf(Session);
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS EFIAPI IScsiResetChannel(EFI_EXT_SCSI_PASS_THRU_PROTOCOL *) {
  return EFI_UNSUPPORTED;
}

[[nodiscard]] EFI_STATUS EFIAPI IScsiResetTargetLun(EFI_EXT_SCSI_PASS_THRU_PROTOCOL *, UINT8 *,
                                                    UINT64) {
  return EFI_UNSUPPORTED;
}

[[nodiscard]] EFI_STATUS EFIAPI IScsiGetNextTarget(EFI_EXT_SCSI_PASS_THRU_PROTOCOL *,
                                                   UINT8 **Target) {
  if (Target == nullptr || *Target == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A full walk takes two calls: FF .. FF yields 00 FF .. FF, and passing that back yields
  // EFI_NOT_FOUND. Any other value is invalid, even one that merely starts with 0.
  if (IsAllFf(*Target)) {
    SetFirstTarget(*Target);
    return EFI_SUCCESS;
  }
  if (IsFirstTarget(*Target)) {
    return EFI_NOT_FOUND;
  }
  return EFI_INVALID_PARAMETER;
}

}  // namespace

// The initialisers are positional and must follow the protocol's member order. The leading null is
// Mode, which differs per controller and so cannot be set in a shared constant.
const EFI_EXT_SCSI_PASS_THRU_PROTOCOL gIScsiExtScsiPassThruProtocolTemplate = {
    nullptr,           IScsiPassThru,     IScsiGetNextTargetLun, IScsiBuildDevicePath,
    IScsiGetTargetLun, IScsiResetChannel, IScsiResetTargetLun,   IScsiGetNextTarget};

VOID IScsiInitPassThru(ISCSI_CONTROLLER_DATA *ControllerData) {
  // The whole-structure copy also writes the template's null Mode, so it must come before the next
  // assignment. Mode then points into this same ControllerData, which therefore has to stay at its
  // address while the protocol is in use.
  ControllerData->ExtScsiPassThru = gIScsiExtScsiPassThruProtocolTemplate;
  ControllerData->ExtScsiPassThru.Mode = &ControllerData->ExtScsiPassThruMode;
  ControllerData->ExtScsiPassThruMode.AdapterId = 2;
  ControllerData->ExtScsiPassThruMode.Attributes =
      EFI_EXT_SCSI_PASS_THRU_ATTRIBUTES_PHYSICAL | EFI_EXT_SCSI_PASS_THRU_ATTRIBUTES_LOGICAL;
  // Callers must align their transfer buffers to 4 bytes.
  ControllerData->ExtScsiPassThruMode.IoAlign = 4;
}
