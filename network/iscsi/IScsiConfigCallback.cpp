// The page's callback: the lists of the forms made as they open, an attempt chosen or made,
// its fields checked as they change, and saving, deleting and ordering.
#include "IScsiConfigStrings.h"
#include "network/iscsi/IScsiAttempts.h"
#include "network/iscsi/IScsiConfig.h"
#include "network/iscsi/IScsiMisc.h"
#include "support/base/debug/Debug.h"
#include "support/base/list/List.h"
#include "support/base/memory/Memory.h"
#include "support/base/print/Print.h"
#include "support/base/string/String.h"
#include "support/net/NetAddress.h"
#include "support/uefi/HiiBrowserData.h"
#include "support/uefi/HiiFormPackage.h"
#include "support/uefi/HiiOpCodeBuffer.h"
#include "support/uefi/HiiOpCodeCreators.h"
#include "support/uefi/HiiStringById.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

// What the order or delete form held when it opened, for its discard.
constinit UINT8 mSavedList[ISCSI_MAX_ATTEMPTS_NUM] = {};
// The loaded attempt being edited as it was before the page changed it, for its save: what DHCP
// gave the start is told from what the user typed by it (its secrets are not kept here).
constinit ISCSI_ATTEMPT_RECORD mBeforeEdits = {};

// Shows the message and gives the error in one step, so that a check can end with a single return.
[[nodiscard]] EFI_STATUS Refuse(const CHAR16 *Message) {
  IScsiShowMessage(Message);
  return EFI_INVALID_PARAMETER;
}

// The pointer is compared, not just the index: a new attempt already has the index of its slot but
// is not in the list until it is saved.
BOOLEAN IsLoaded(const ISCSI_ATTEMPT_RECORD *Attempt) {
  return Attempt != nullptr && IScsiFindAttempt(Attempt->AttemptConfigIndex) == Attempt;
}

// The attempt being edited; a new one that was never saved is dropped when another is taken.
VOID SetCurrent(ISCSI_ATTEMPT_RECORD *Attempt) {
  ISCSI_ATTEMPT_RECORD *Old = mIScsiFormInfo->Current;
  // An attempt that is not in the list has no other owner than Current, so it is freed here. A
  // loaded one belongs to the list and stays.
  if (Old != nullptr && Old != Attempt && !IsLoaded(Old)) {
    FreePool(Old);
  }
  // Choosing the same attempt again keeps the first snapshot, so edits already made are still seen
  // as changes when it is saved.
  if (Old != Attempt && IsLoaded(Attempt)) {
    CopyMem(&mBeforeEdits, Attempt, sizeof(mBeforeEdits));
    ZeroMem(&mBeforeEdits.AuthConfig, sizeof(mBeforeEdits.AuthConfig));
  }
  mIScsiFormInfo->Current = Attempt;
}

UINT32 HostOrder(const VOID *Address) {
  UINT32 Value;
  CopyMem(&Value, Address, sizeof(Value));
  return NTOHL(Value);
}

// Form 4: the loaded attempts in list order as the options of one ordered list.
[[nodiscard]] EFI_STATUS BuildOrderForm(ISCSI_CONFIG_IFR_NVDATA *IfrData) {
  // The list is saved before it is rebuilt below; KEY_IGNORE_ORDER_CHANGES puts it back. The
  // delete form uses the same buffer, so it holds the list of whichever form opened last.
  CopyMem(mSavedList, IfrData->DynamicOrderedList, sizeof(mSavedList));
  VOID *Start = nullptr, *End = nullptr;
  EFI_STATUS Status = IScsiCreateLabelHandles(ORDER_ENTRY_LABEL, &Start, &End);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  VOID *Options = HiiNewOpCodeHandle();
  UINTN Count = 0;
  // Slots past the last attempt stay 0: with attempts 2 and 5 loaded the list reads 2, 5, 0 and so
  // on.
  ZeroMem(IfrData->DynamicOrderedList, sizeof(IfrData->DynamicOrderedList));
  LIST_LINK *Head = &mPrivate->AttemptList;
  for (LIST_LINK *Entry = Head->ForwardLink;
       Options != nullptr && Entry != Head && Count < ISCSI_MAX_ATTEMPTS_NUM;
       Entry = Entry->ForwardLink) {
    // The cast relies on the list link being the first member of the record; the same holds for
    // the NIC records in BuildMacForm.
    auto *Attempt = (ISCSI_ATTEMPT_RECORD *)Entry;
    (VOID) HiiCreateOneOfOptionOpCode(Options, Attempt->AttemptTitleToken, 0,
                                      EFI_IFR_TYPE_NUM_SIZE_8, Attempt->AttemptConfigIndex);
    // The option's value and the list entry are both the attempt's index, which is how the browser
    // matches the stored order to the options.
    IfrData->DynamicOrderedList[Count++] = Attempt->AttemptConfigIndex;
  }
  // This status stands when the option buffer or the ordered list could not be made; only a built
  // list reaches the form update.
  Status = EFI_OUT_OF_RESOURCES;
  if (Options != nullptr &&
      HiiCreateOrderedListOpCode(Start, DYNAMIC_ORDERED_LIST_QUESTION_ID, CONFIGURATION_VARSTORE_ID,
                                 (UINT16)offsetof(ISCSI_CONFIG_IFR_NVDATA, DynamicOrderedList),
                                 STR_ORDER_ATTEMPT_ENTRY, STR_ORDER_ATTEMPT_ENTRY, 0,
                                 EFI_IFR_UNIQUE_SET, EFI_IFR_TYPE_NUM_SIZE_8,
                                 ISCSI_MAX_ATTEMPTS_NUM, Options, nullptr) != nullptr) {
    Status = HiiUpdateFormOpCodes(mIScsiFormInfo->RegisteredHandle, &gIScsiConfigGuid,
                                  FORMID_ORDER_FORM, Start, End);
  }
  // The option buffer is separate from the Start buffer and needs its own release, also after a
  // failure.
  if (Options != nullptr) {
    HiiDeleteOpCodeHandle(Options);
  }
  HiiDeleteOpCodeHandle(Start);
  HiiDeleteOpCodeHandle(End);
  return Status;
}

// Form 5: a check box per loaded attempt, in list order.
[[nodiscard]] EFI_STATUS BuildDeleteForm(ISCSI_CONFIG_IFR_NVDATA *IfrData) {
  // Kept for KEY_IGNORE_DELETE_ATTEMPT, which restores it.
  CopyMem(mSavedList, IfrData->DeleteAttemptList, sizeof(mSavedList));
  VOID *Start = nullptr, *End = nullptr;
  EFI_STATUS Status = IScsiCreateLabelHandles(DELETE_ENTRY_LABEL, &Start, &End);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Position = 0;
  LIST_LINK *Head = &mPrivate->AttemptList;
  // The position in the list, not the attempt's index, ties a box to its store byte: the third
  // attempt gets ATTEMPT_DEL_QUESTION_ID + 2 and DeleteAttemptList[2].
  for (LIST_LINK *Entry = Head->ForwardLink; Entry != Head && Position < ISCSI_MAX_ATTEMPTS_NUM;
       Entry = Entry->ForwardLink, Position++) {
    auto *Attempt = (ISCSI_ATTEMPT_RECORD *)Entry;
    (VOID) HiiCreateCheckBoxOpCode(
        Start, (EFI_QUESTION_ID)(ATTEMPT_DEL_QUESTION_ID + Position), CONFIGURATION_VARSTORE_ID,
        (UINT16)(offsetof(ISCSI_CONFIG_IFR_NVDATA, DeleteAttemptList) + Position),
        Attempt->AttemptTitleToken, Attempt->AttemptHelpToken, 0, 0, nullptr);
    // Each box starts unchecked, whatever an earlier visit to the form left in the store.
    IfrData->DeleteAttemptList[Position] = 0;
  }
  Status = HiiUpdateFormOpCodes(mIScsiFormInfo->RegisteredHandle, &gIScsiConfigGuid,
                                FORMID_DELETE_FORM, Start, End);
  HiiDeleteOpCodeHandle(Start);
  HiiDeleteOpCodeHandle(End);
  return Status;
}

// Form 2: a goto to the attempt form per NIC.
[[nodiscard]] EFI_STATUS BuildMacForm() {
  VOID *Start = nullptr, *End = nullptr;
  EFI_STATUS Status = IScsiCreateLabelHandles(MAC_ENTRY_LABEL, &Start, &End);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  LIST_LINK *Head = &mPrivate->NicInfoList;
  // Each goto gets the question ID KEY_MAC_ENTRY_BASE plus the NIC's index; QuestionChanging
  // subtracts the base again to learn which NIC was picked.
  for (LIST_LINK *Entry = Head->ForwardLink; Entry != Head; Entry = Entry->ForwardLink) {
    auto *Nic = (ISCSI_NIC_RECORD *)Entry;
    CHAR16 Mac[ISCSI_MAX_MAC_STRING_LEN];
    IScsiNicMacText(Nic, Mac);
    CHAR16 Text[ISCSI_MAX_MAC_STRING_LEN + 8];
    UnicodeBufferPrint(Text, sizeof(Text), u"MAC %s", Mac);
    // String ID 0 asks for a new string. The text buffer can be used again for the help text once
    // this call has returned.
    EFI_STRING_ID Prompt = HiiSetStringById(mIScsiFormInfo->RegisteredHandle, 0, Text);
    UnicodeBufferPrint(Text, sizeof(Text), u"PFA: Bus %d | Dev %d | Func %d", Nic->BusNumber,
                       Nic->DeviceNumber, Nic->FunctionNumber);
    EFI_STRING_ID Help = HiiSetStringById(mIScsiFormInfo->RegisteredHandle, 0, Text);
    // An ID of 0 means that the string could not be made. The loop then stops and the form is not
    // updated, so no half-built list is shown.
    if (Prompt == 0 || Help == 0) {
      Status = EFI_INVALID_PARAMETER;
      break;
    }
    (VOID) HiiCreateRefOpCode(Start, FORMID_ATTEMPT_FORM, Prompt, Help, EFI_IFR_FLAG_CALLBACK,
                              (EFI_QUESTION_ID)(KEY_MAC_ENTRY_BASE + Nic->NicIndex));
  }
  if (!EFI_ERROR(Status)) {
    Status = HiiUpdateFormOpCodes(mIScsiFormInfo->RegisteredHandle, &gIScsiConfigGuid,
                                  FORMID_MAC_FORM, Start, End);
  }
  HiiDeleteOpCodeHandle(Start);
  HiiDeleteOpCodeHandle(End);
  return Status;
}

// The first free slot in "InitialAttemptOrder" order becomes a new attempt of the NIC.
[[nodiscard]] EFI_STATUS NewAttemptForNic(UINT8 NicIndex, ISCSI_CONFIG_IFR_NVDATA *IfrData) {
  // The NIC is looked up before anything is allocated, so this return has nothing to free.
  ISCSI_NIC_RECORD *Nic = IScsiFindNicInfo(NicIndex);
  if (Nic == nullptr) {
    return EFI_NOT_FOUND;
  }
  UINTN Size = 0;
  // The variable is a plain array of one-byte attempt indexes. If it is absent, the search below
  // finds nothing and the user gets the message about the limit.
  auto *Initial = (UINT8 *)IScsiReadConfigVariable(u"InitialAttemptOrder", &Size);
  auto *Attempt = (ISCSI_ATTEMPT_RECORD *)AllocateZeroedPool(sizeof(ISCSI_ATTEMPT_RECORD));
  if (Attempt == nullptr) {
    if (Initial != nullptr) {
      FreePool(Initial);
    }
    return EFI_OUT_OF_RESOURCES;
  }
  BOOLEAN Found = FALSE;
  for (UINTN Index = 0; Initial != nullptr && Index < Size && !Found; Index++) {
    // Each read overwrites the same record, and the loop stops at the first free slot, so Attempt
    // then holds that slot's contents. A slot that cannot be read is passed over.
    Found = !EFI_ERROR(IScsiReadAttempt(Initial[Index], Attempt)) && Attempt->InUse == 0;
  }
  if (Initial != nullptr) {
    FreePool(Initial);
  }
  if (!Found) {
    FreePool(Attempt);
    IScsiShowMessage(
        u"Can not create more attempts, Please configure the PcdMaxIScsiAttemptNumber if needed!");
    // Not EFI_UNSUPPORTED: a browser takes that as "no callback" and opens the attempt form
    // with nothing to edit.
    return EFI_OUT_OF_RESOURCES;
  }
  // Claiming comes before the help text and the form data, which are made from the claimed record.
  // Nothing is stored until the user saves.
  IScsiClaimSlot(Attempt, Nic);
  EFI_STATUS Status = IScsiSetAttemptHelp(Attempt, FALSE);
  if (EFI_ERROR(Status)) {
    FreePool(Attempt);
    return Status;
  }
  // The browser's store may still hold the CHAP fields of the attempt shown before; they are
  // cleared so that they do not appear in the new one.
  if (IfrData->AuthenticationType == ISCSI_AUTH_TYPE_CHAP) {
    ZeroMem(IfrData->CHAPName, sizeof(IfrData->CHAPName));
    ZeroMem(IfrData->CHAPSecret, sizeof(IfrData->CHAPSecret));
    ZeroMem(IfrData->ReverseCHAPName, sizeof(IfrData->ReverseCHAPName));
    ZeroMem(IfrData->ReverseCHAPSecret, sizeof(IfrData->ReverseCHAPSecret));
  }
  IScsiAttemptToIfrData(Attempt, IfrData);
  // Made current only after everything that can fail, so an error leaves the attempt edited before
  // in place.
  SetCurrent(Attempt);
  return EFI_SUCCESS;
}

// Every check of an attempt about to be saved enabled; the first failure's message.
[[nodiscard]] EFI_STATUS CheckEnabledAttempt(const ISCSI_ATTEMPT_RECORD *Attempt) {
  if (Attempt->ConnectTimeout < 100) {
    return Refuse(u"Connection Establishing Timeout is less than minimum value 100ms.");
  }
  UINT32 Gateway = HostOrder(&Attempt->Gateway.v4);
  // A gateway of 0 means none is set, and with DHCP the addresses come later, so in both cases the
  // subnet is not checked.
  if (!Attempt->InitiatorInfoFromDhcp && Gateway != 0) {
    UINT32 Mask = HostOrder(&Attempt->SubnetMask);
    if (Mask == 0) {
      return Refuse(u"Gateway address is set but subnet mask is zero.");
    }
    // Both addresses must agree in all bits of the mask: with 0xFFFFFF00 only their last byte may
    // differ.
    if ((HostOrder(&Attempt->LocalIp.v4) & Mask) != (Gateway & Mask)) {
      return Refuse(u"Local IP and Gateway are not in the same subnet.");
    }
  }
  // Target settings are checked only when the user must supply them: not when they come from DHCP,
  // nor in autoconfiguration mode.
  if (!Attempt->TargetInfoFromDhcp && Attempt->IpMode < IP_MODE_AUTOCONFIG) {
    // In DnsMode the target is a host name, so it only has to be present; otherwise the address
    // must suit the IP mode.
    if (Attempt->DnsMode && Attempt->TargetUrl[0] == 0) {
      return Refuse(u"iSCSI target Url should not be NULL!");
    }
    EFI_IP_ADDRESS Target;
    CopyMem(&Target, &Attempt->TargetIp, sizeof(Target));
    if (!Attempt->DnsMode && !IScsiIsTargetIpValid(Attempt->IpMode, &Target)) {
      return Refuse(u"Target IP is invalid!");
    }
    if (Attempt->TargetName[0] == 0) {
      return Refuse(u"iSCSI target name is NULL!");
    }
  }
  if (Attempt->AuthenticationType == ISCSI_AUTH_TYPE_CHAP) {
    const ISCSI_CHAP_AUTH_CONFIG_NVDATA &Chap = Attempt->AuthConfig;
    // The secrets are read from the attempt and not from the form's store, where they are blanked
    // after each callback.
    if (Chap.CHAPName[0] == 0 || Chap.CHAPSecret[0] == 0) {
      return Refuse(u"CHAP Name or CHAP Secret is invalid!");
    }
    // The reverse name and secret matter only for mutual CHAP, where the target must prove itself
    // too.
    if (Chap.CHAPType == ISCSI_CHAP_MUTUAL &&
        (Chap.ReverseCHAPName[0] == 0 || Chap.ReverseCHAPSecret[0] == 0)) {
      return Refuse(u"Reverse CHAP Name or Reverse CHAP Secret is invalid!");
    }
  }
  return EFI_SUCCESS;
}

// "Save Changes": the attempt form's values into the attempt, checked, counted and stored.
[[nodiscard]] EFI_STATUS SaveAttempt(const ISCSI_CONFIG_IFR_NVDATA *IfrData) {
  // The addresses, names, LUN and CHAP texts reached the attempt as each question changed; only
  // the remaining numeric fields are taken from the store here.
  ISCSI_ATTEMPT_RECORD *Attempt = mIScsiFormInfo->Current;
  if (Attempt == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Decided before the attempt can enter the list: after the insertion below IsLoaded would answer
  // TRUE for a new attempt as well.
  BOOLEAN Loaded = IsLoaded(Attempt);
  Attempt->ConnectRetryCount = IfrData->ConnectRetryCount;
  Attempt->ConnectTimeout = IfrData->ConnectTimeout;
  Attempt->IpMode = IfrData->IpMode;
  // In autoconfiguration mode the DHCP choices and the port keep their earlier values.
  if (IfrData->IpMode < IP_MODE_AUTOCONFIG) {
    Attempt->InitiatorInfoFromDhcp = IfrData->InitiatorInfoFromDhcp;
    // A port of 0 stands for "not given" and becomes the well-known iSCSI port.
    Attempt->TargetPort = IfrData->TargetPort == 0 ? ISCSI_WELL_KNOWN_PORT : IfrData->TargetPort;
    Attempt->TargetInfoFromDhcp = IfrData->TargetInfoFromDhcp;
  }
  Attempt->AuthenticationType = IfrData->AuthenticationType;
  if (Attempt->AuthenticationType == ISCSI_AUTH_TYPE_CHAP) {
    Attempt->AuthConfig.CHAPType = IfrData->CHAPType;
  }
  // The new mode is not written to Enabled here, because IScsiChangeMode needs the old one to move
  // the counters.
  UINT8 Mode = IfrData->Enabled;
  // A disabled attempt may be saved incomplete; the checks and the warning about a shared NIC
  // apply only to the other modes.
  if (Mode != ISCSI_DISABLED) {
    EFI_STATUS Status = CheckEnabledAttempt(Attempt);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    IScsiWarnSameNic(Attempt, Mode, u"Warning! Attempt \"%s\" uses same NIC as Attempt \"%s\".");
  }
  // The attempt can be saved only while its NIC is known; this comes before any counter or list
  // changes.
  if (IScsiFindNicInfo(Attempt->NicIndex) == nullptr) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  if (Loaded) {
    Status = IScsiChangeMode(Attempt, Mode);
  } else {
    // A new attempt: counted from "Disabled", which every free slot holds.
    Attempt->Enabled = ISCSI_DISABLED;
    Status = IScsiChangeMode(Attempt, Mode);
    // The index joins the stored order before the record joins the list, so if that fails the
    // attempt stays unloaded and SetCurrent can still free it.
    if (!EFI_ERROR(Status)) {
      Status = IScsiAppendToOrder(Attempt->AttemptConfigIndex);
    }
    if (!EFI_ERROR(Status)) {
      // From here the list owns the record, and SetCurrent no longer frees it when another attempt
      // is chosen.
      InsertNodeAtTail(&mPrivate->AttemptList, &Attempt->Link);
      mPrivate->AttemptCount++;
    }
  }
  if (!EFI_ERROR(Status)) {
    // The help text now includes the mode and IP version, so it is renewed before the main form's
    // list is built from it.
    Status = IScsiSetAttemptHelp(Attempt, TRUE);
  }
  if (!EFI_ERROR(Status)) {
    Status = IScsiRefreshAttemptList();
  }
  // The attempt itself is written last, only after the counters, the order and the form were
  // updated without error.
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // What DHCP gave this start and the user left as it was is not stored.
  return Loaded && mBeforeEdits.AttemptConfigIndex == Attempt->AttemptConfigIndex
             ? IScsiWriteAttemptState(Attempt, &mBeforeEdits)
             : IScsiWriteAttempt(Attempt);
}

// The Changed action of each question.
[[nodiscard]] EFI_STATUS QuestionChanged(EFI_QUESTION_ID QuestionId,
                                         ISCSI_CONFIG_IFR_NVDATA *IfrData,
                                         EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  ISCSI_ATTEMPT_RECORD *Attempt = mIScsiFormInfo->Current;
  // The test relies on the IDs between KEY_LOCAL_IP and KEY_BOOT_LUN being questions that write to
  // the attempt. A new question that does so must lie in this range or test Attempt itself, as
  // KEY_IP_MODE does.
  BOOLEAN NeedsAttempt = QuestionId >= KEY_LOCAL_IP && QuestionId <= KEY_BOOT_LUN;
  if ((NeedsAttempt || QuestionId == KEY_CONFIG_ISID) && Attempt == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  switch (QuestionId) {
    case KEY_INITIATOR_NAME: {
      CHAR8 Name[ISCSI_NAME_MAX_SIZE];
      IScsiUcs2ToAscii(IfrData->InitiatorName, Name, sizeof(Name));
      // The size includes the NUL.
      UINTN Size = AsciiStrSize(Name);
      if (EFI_ERROR(gIScsiInitiatorName.Set(&gIScsiInitiatorName, &Size, Name))) {
        return Refuse(u"Invalid iSCSI Name!");
      }
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_APPLY;
      return EFI_SUCCESS;
    }
    case KEY_DHCP_ENABLE:
      // Target data from DHCP needs initiator data from DHCP, so switching the first off switches
      // the second off too.
      if (IfrData->InitiatorInfoFromDhcp == 0) {
        IfrData->TargetInfoFromDhcp = 0;
      }
      return EFI_SUCCESS;
    case KEY_LOCAL_IP:
      return IScsiSetIp4Field(Attempt, IScsiLocalIp, IfrData->LocalIp);
    case KEY_SUBNET_MASK:
      return IScsiSetIp4Field(Attempt, IScsiSubnetMask, IfrData->SubnetMask);
    case KEY_GATEWAY:
      return IScsiSetIp4Field(Attempt, IScsiGateway, IfrData->Gateway);
    case KEY_TARGET_IP:
      // There is no refusal here: text that is not an address for this IP mode is taken as a host
      // name.
      IScsiSetTargetAddress(Attempt, IfrData->IpMode, IfrData->TargetIp);
      return EFI_SUCCESS;
    case KEY_CHAP_NAME:
      IScsiUcs2ToAscii(IfrData->CHAPName, Attempt->AuthConfig.CHAPName, ISCSI_CHAP_NAME_STORAGE);
      return EFI_SUCCESS;
    case KEY_CHAP_SECRET:
      // The secret must be taken over now: the callback blanks it in the store before handing the
      // store back, so it would be gone by the time of the save.
      IScsiUcs2ToAscii(IfrData->CHAPSecret, Attempt->AuthConfig.CHAPSecret,
                       ISCSI_CHAP_SECRET_STORAGE);
      return EFI_SUCCESS;
    case KEY_REVERSE_CHAP_NAME:
      IScsiUcs2ToAscii(IfrData->ReverseCHAPName, Attempt->AuthConfig.ReverseCHAPName,
                       ISCSI_CHAP_NAME_STORAGE);
      return EFI_SUCCESS;
    case KEY_REVERSE_CHAP_SECRET:
      IScsiUcs2ToAscii(IfrData->ReverseCHAPSecret, Attempt->AuthConfig.ReverseCHAPSecret,
                       ISCSI_CHAP_SECRET_STORAGE);
      return EFI_SUCCESS;
    case KEY_TARGET_NAME: {
      CHAR8 Name[ISCSI_NAME_MAX_SIZE];
      IScsiUcs2ToAscii(IfrData->TargetName, Name, sizeof(Name));
      // The name is checked and normalized in a local copy, so a refused one leaves the attempt's
      // old name in place.
      if (EFI_ERROR(IScsiCanonicalizeName(Name, AsciiStrLen(Name)))) {
        return Refuse(u"Invalid iSCSI Name!");
      }
      CopyMem(Attempt->TargetName, Name, sizeof(Name));
      return EFI_SUCCESS;
    }
    case KEY_BOOT_LUN: {
      CHAR8 Lun[ISCSI_LUN_STR_MAX_LEN];
      IScsiUcs2ToAscii(IfrData->BootLun, Lun, sizeof(Lun));
      // Parsed apart for the same reason: a bad LUN string does not disturb the eight bytes in
      // use.
      UINT8 Parsed[8];
      if (EFI_ERROR(IScsiStringToLun(Lun, Parsed))) {
        return Refuse(u"Invalid LUN string!");
      }
      CopyMem(Attempt->BootLun, Parsed, sizeof(Parsed));
      return EFI_SUCCESS;
    }
    case KEY_SAVE_ATTEMPT_CONFIG: {
      EFI_STATUS Status = SaveAttempt(IfrData);
      if (!EFI_ERROR(Status)) {
        *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT;
      }
      return Status;
    }
    case KEY_SAVE_ORDER_CHANGES:
    case KEY_SAVE_DELETE_ATTEMPT: {
      EFI_STATUS Status = QuestionId == KEY_SAVE_ORDER_CHANGES ? IScsiReorderAttempts(IfrData)
                                                               : IScsiDeleteAttempts(IfrData);
      // The list is rebuilt even when the operation failed, so the main form shows the attempts as
      // they now are; the operation's own error is the one returned.
      EFI_STATUS Refreshed = IScsiRefreshAttemptList();
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT;
      return EFI_ERROR(Status) ? Status : Refreshed;
    }
    case KEY_IGNORE_ORDER_CHANGES:
      // Puts back what BuildOrderForm saved; the callback then writes it to the browser before the
      // form is discarded.
      CopyMem(IfrData->DynamicOrderedList, mSavedList, sizeof(mSavedList));
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
      return EFI_SUCCESS;
    case KEY_IGNORE_DELETE_ATTEMPT:
      CopyMem(IfrData->DeleteAttemptList, mSavedList, sizeof(mSavedList));
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
      return EFI_SUCCESS;
    case KEY_IP_MODE: {
      // Without an attempt there are no addresses to reset, so the change is simply accepted.
      if (Attempt == nullptr) {
        return EFI_SUCCESS;
      }
      ISCSI_NIC_RECORD *Nic = IScsiFindNicInfo(Attempt->NicIndex);
      // The mode is set back in the store, which the callback returns to the browser, so the
      // question itself shows IPv4 again.
      if (IfrData->IpMode == IP_MODE_IP6 && Nic != nullptr && !Nic->Ipv6Available) {
        IfrData->IpMode = IP_MODE_IP4;
        IScsiShowMessage(u"Current NIC doesn't Support IPv6!");
      }
      // Addresses of one IP version mean nothing in the other, so they are cleared both on the
      // form and in the attempt. Autoconfiguration keeps them, and so does IPv6 when the NIC is
      // unknown.
      if (IfrData->IpMode != IP_MODE_AUTOCONFIG &&
          (Nic != nullptr || IfrData->IpMode != IP_MODE_IP6)) {
        ZeroMem(IfrData->LocalIp, sizeof(IfrData->LocalIp));
        ZeroMem(IfrData->SubnetMask, sizeof(IfrData->SubnetMask));
        ZeroMem(IfrData->Gateway, sizeof(IfrData->Gateway));
        ZeroMem(IfrData->TargetIp, sizeof(IfrData->TargetIp));
        Attempt->AutoConfigureMode = 0;
        ZeroMem(&Attempt->LocalIp, sizeof(Attempt->LocalIp));
        ZeroMem(&Attempt->SubnetMask, sizeof(Attempt->SubnetMask));
        ZeroMem(&Attempt->Gateway, sizeof(Attempt->Gateway));
        ZeroMem(&Attempt->TargetIp, sizeof(Attempt->TargetIp));
      }
      return EFI_SUCCESS;
    }
    case KEY_AUTH_TYPE:
      if (IfrData->AuthenticationType == ISCSI_AUTH_TYPE_CHAP) {
        // Switching to CHAP starts with one-way authentication, which asks for no reverse name or
        // secret.
        IfrData->CHAPType = ISCSI_CHAP_UNI;
      }
      return EFI_SUCCESS;
    case KEY_CONFIG_ISID:
      if (EFI_ERROR(IScsiParseIsIdString(IfrData->IsId, Attempt->IsId))) {
        return Refuse(u"Invalid ISID!");
      }
      // The accepted ISID is written back as text, so the form shows it in the driver's own
      // notation.
      IScsiIsIdToString(Attempt->IsId, IfrData->IsId);
      return EFI_SUCCESS;
    default:
      return EFI_SUCCESS;
  }
}

// The Changing action: the forms' lists, and the attempt to edit.
[[nodiscard]] EFI_STATUS QuestionChanging(EFI_QUESTION_ID QuestionId,
                                          ISCSI_CONFIG_IFR_NVDATA *IfrData) {
  if (QuestionId == KEY_ORDER_ATTEMPT_CONFIG) {
    return BuildOrderForm(IfrData);
  }
  if (QuestionId == KEY_DELETE_ATTEMPT) {
    return BuildDeleteForm(IfrData);
  }
  // The name itself is not used; reading it only proves that an initiator name exists before an
  // attempt may be added.
  if (QuestionId == KEY_ADD_ATTEMPT) {
    CHAR8 Name[ISCSI_NAME_MAX_SIZE];
    UINTN Size = sizeof(Name);
    if (EFI_ERROR(gIScsiInitiatorName.Get(&gIScsiInitiatorName, &Size, Name))) {
      return Refuse(u"Error: please configure iSCSI initiator name first!");
    }
    return BuildMacForm();
  }
  // NIC indexes start at 1, so the base itself is excluded: KEY_MAC_ENTRY_BASE + 3 means NIC 3.
  if (QuestionId > KEY_MAC_ENTRY_BASE && QuestionId <= KEY_MAC_ENTRY_BASE + mPrivate->MaxNic) {
    return NewAttemptForNic((UINT8)(QuestionId - KEY_MAC_ENTRY_BASE), IfrData);
  }
  // Attempt entries work alike: the distance from the base is the attempt's index, from 1 to
  // ISCSI_MAX_ATTEMPTS_NUM.
  if (QuestionId > KEY_ATTEMPT_ENTRY_BASE &&
      QuestionId <= KEY_ATTEMPT_ENTRY_BASE + ISCSI_MAX_ATTEMPTS_NUM) {
    ISCSI_ATTEMPT_RECORD *Attempt = IScsiFindAttempt((UINT8)(QuestionId - KEY_ATTEMPT_ENTRY_BASE));
    if (Attempt == nullptr) {
      DEBUG((DEBUG_LEVEL_ERROR, "Corresponding configuration data can not be retrieved!\n"));
      return EFI_NOT_FOUND;
    }
    IScsiAttemptToIfrData(Attempt, IfrData);
    // From now on the changed questions and the save work on this attempt.
    SetCurrent(Attempt);
  }
  return EFI_SUCCESS;
}

}  // namespace

// Each call fetches the browser's store, lets the handler for the action change it, and gives it
// back. Changing runs before a form opens and prepares its contents; Changed takes over or checks
// a new value.
EFI_STATUS EFIAPI IScsiFormCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                    EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId,
                                    UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                    EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  // Opening and closing need no work, so they succeed before the pointer arguments are looked at.
  if (Action == EFI_BROWSER_ACTION_FORM_OPEN || Action == EFI_BROWSER_ACTION_FORM_CLOSE) {
    return EFI_SUCCESS;
  }
  if (Action != EFI_BROWSER_ACTION_CHANGING && Action != EFI_BROWSER_ACTION_CHANGED) {
    return EFI_UNSUPPORTED;
  }
  if (Value == nullptr || ActionRequest == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto *IfrData = (ISCSI_CONFIG_IFR_NVDATA *)AllocateZeroedPool(sizeof(ISCSI_CONFIG_IFR_NVDATA));
  if (IfrData == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The handlers see the browser's uncommitted values, not those last routed to the driver.
  EFI_STATUS Status = HiiGetBrowserData(&gIScsiConfigGuid, kIScsiConfigStoreName,
                                        sizeof(ISCSI_CONFIG_IFR_NVDATA), (UINT8 *)IfrData);
  if (!EFI_ERROR(Status)) {
    Status = Action == EFI_BROWSER_ACTION_CHANGING
                 ? QuestionChanging(QuestionId, IfrData)
                 : QuestionChanged(QuestionId, IfrData, ActionRequest);
  }
  // The store goes back only on success; after a refusal the handler's changes to it are dropped.
  if (!EFI_ERROR(Status)) {
    // The browser shows what it holds: secrets stay with the attempt.
    IScsiHideSecrets(IfrData);
    Status = HiiSetBrowserData(&gIScsiConfigGuid, kIScsiConfigStoreName,
                               sizeof(ISCSI_CONFIG_IFR_NVDATA), (const UINT8 *)IfrData);
  }
  // The buffer may hold a secret just typed, so it is cleared on all paths before it is freed.
  ZeroMem(IfrData, sizeof(ISCSI_CONFIG_IFR_NVDATA));
  FreePool(IfrData);
  return Status;
}
