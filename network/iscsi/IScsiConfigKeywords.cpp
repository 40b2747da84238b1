// A configuration routed to the page: the initiator name, the keywords of the main operations
// (add, delete, order, choose a NIC) and each attempt's keyword fields.
#include "Protocol/SimpleTextOut.h"
#include "network/iscsi/IScsiAttempts.h"
#include "network/iscsi/IScsiConfig.h"
#include "network/iscsi/IScsiMisc.h"
#include "support/base/debug/Debug.h"
#include "support/base/list/List.h"
#include "support/base/memory/Memory.h"
#include "support/base/print/Print.h"
#include "support/base/string/Character.h"
#include "support/base/string/SafeString.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/PopUpBox.h"
#include "support/uefi/UefiGlobals.h"

namespace {}  // namespace

// Blocks until Enter is pressed; after another key the box is drawn again. Both console ends are
// tested because ConOut has to draw the box and ConIn has to supply the key.
VOID IScsiShowMessage(const CHAR16 *Message) {
  // Without a console (keywords set before one exists) the message goes to the log.
  if (gST->ConOut == nullptr || gST->ConIn == nullptr) {
    DEBUG((DEBUG_LEVEL_WARNING, "iSCSI: %s\n", Message));
    return;
  }
  EFI_INPUT_KEY Key = {};
  do {
    // A box that cannot be shown ends the wait, as the loop would otherwise go on without a key to
    // stop it.
    if (EFI_ERROR(DisplayPopUpBox(EFI_LIGHTGRAY | EFI_BACKGROUND_BLUE, &Key, Message, nullptr))) {
      return;
    }
  } while (Key.UnicodeChar != CHAR_CARRIAGE_RETURN);
}

namespace {

// The largest UINTN, which no field offset reaches.
constexpr UINTN kNoOffset = ~(UINTN)0;
// The attempt a keyword changes as it was before, for its write: the fields DHCP gave the start
// and the keyword leaves are not stored (its secrets are not kept here).
constinit ISCSI_ATTEMPT_RECORD mBeforeKeyword = {};

// Fails with the message shown.
[[nodiscard]] EFI_STATUS Refuse(const CHAR16 *Message) {
  // With a console this waits for Enter, so the caller gets its error after the message has been
  // acknowledged.
  IScsiShowMessage(Message);
  return EFI_INVALID_PARAMETER;
}

// The first "&OFFSET=" of the configuration, its hexadecimal digits read as bytes from the
// last two toward the first; kNoOffset without one.
UINTN FirstOffset(const CHAR16 *Configuration) {
  // The search stops at the first match, so a configuration with several blocks is judged by its
  // first one.
  const CHAR16 *At = StrStr(Configuration, u"&OFFSET=");
  if (At == nullptr) {
    return kNoOffset;
  }
  // Steps over the 8 characters of the search text to the first digit.
  At += 8;
  UINTN Digits = 0;
  while (IsWideHexDigit(At[Digits])) {
    Digits++;
  }
  UINTN Value = 0;
  // The most significant digit comes first: "&OFFSET=01A4&" gives 0x01A4, which is 420. With a
  // 64-bit UINTN at most 16 digits are used, so a longer number does not push its leading digits
  // out. If no digit follows, the result is 0.
  for (UINTN Index = 0; Index < Digits && Index < 2 * sizeof(UINTN); Index++) {
    Value = (Value << 4) | WideHexCharToValue(At[Index]);
  }
  return Value;
}

// The keywords of the main operations, in their order of precedence.
[[nodiscard]] EFI_STATUS AddAttempts(ISCSI_CONFIG_IFR_NVDATA *IfrData) {
  if (EFI_ERROR(IScsiParseAttemptList(TRUE, IfrData->ISCSIAddAttempts, IfrData->AddAttemptList))) {
    return Refuse(u"Error: The add attempt list is invalid");
  }
  // New attempts belong to the current NIC, which the MAC address branch of MainOperation selects.
  // That keyword therefore has to be routed before the attempts are added.
  ISCSI_NIC_RECORD *Nic = IScsiFindNicInfo(mPrivate->CurrentNic);
  if (Nic == nullptr) {
    return EFI_NOT_FOUND;
  }
  for (UINT8 Index : IfrData->AddAttemptList) {
    // Zero marks an empty place in the list and not a slot.
    if (Index == 0) {
      continue;
    }
    auto *Attempt = (ISCSI_ATTEMPT_RECORD *)AllocateZeroedPool(sizeof(ISCSI_ATTEMPT_RECORD));
    if (Attempt == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    EFI_STATUS Status = IScsiReadAttempt(Index, Attempt);
    // A slot already in use is refused so that adding does not overwrite it. Attempts added
    // earlier in the same list stay.
    if (EFI_ERROR(Status) || Attempt->InUse != 0) {
      FreePool(Attempt);
      return EFI_INVALID_PARAMETER;
    }
    IScsiClaimSlot(Attempt, Nic);
    Status = IScsiSetAttemptHelp(Attempt, TRUE);
    if (!EFI_ERROR(Status)) {
      Status = IScsiAppendToOrder(Index);
    }
    // Up to here the record is in no list, so it has to be freed on an error. Once inserted it
    // belongs to AttemptList, which is why a failed write below returns without freeing it.
    if (EFI_ERROR(Status)) {
      FreePool(Attempt);
      return Status;
    }
    InsertNodeAtTail(&mPrivate->AttemptList, &Attempt->Link);
    mPrivate->AttemptCount++;
    Status = IScsiWriteAttempt(Attempt);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return IScsiRefreshAttemptList();
}

// Carries out one operation per call, the first that has a text: add, delete, order, then the NIC.
// If a configuration holds both an add and a delete list, the delete list is left alone.
[[nodiscard]] EFI_STATUS MainOperation(ISCSI_CONFIG_IFR_NVDATA *IfrData) {
  if (IfrData->ISCSIAddAttempts[0] != 0) {
    return AddAttempts(IfrData);
  }
  if (IfrData->ISCSIDeleteAttempts[0] != 0) {
    UINT8 Listed[ISCSI_MAX_ATTEMPTS_NUM];
    if (EFI_ERROR(IScsiParseAttemptList(FALSE, IfrData->ISCSIDeleteAttempts, Listed))) {
      return Refuse(u"Error: The delete attempt list is invalid");
    }
    // IScsiDeleteAttempts gets marks by list position, while the keyword gives attempt numbers, so
    // the numbers are translated here. With attempts 2, 5 and 7 loaded and 5 named, position 1 is
    // marked and the array begins 0, 1, 0. Marks from an earlier request have to be cleared first.
    ZeroMem(IfrData->DeleteAttemptList, sizeof(IfrData->DeleteAttemptList));
    UINTN Position = 0;
    LIST_LINK *Head = &mPrivate->AttemptList;
    for (LIST_LINK *Entry = Head->ForwardLink; Entry != Head && Position < ISCSI_MAX_ATTEMPTS_NUM;
         Entry = Entry->ForwardLink) {
      UINT8 Index = ((ISCSI_ATTEMPT_RECORD *)Entry)->AttemptConfigIndex;
      for (UINT8 Wanted : Listed) {
        if (Wanted != 0 && Wanted == Index) {
          IfrData->DeleteAttemptList[Position] = 1;
        }
      }
      // Counts each loaded attempt, named or not, to keep the position in step with the list.
      Position++;
    }
    EFI_STATUS Status = IScsiDeleteAttempts(IfrData);
    // The page is refreshed even after an error, since some attempts may already be gone; the
    // error of the deletion is the one returned.
    EFI_STATUS Refreshed = IScsiRefreshAttemptList();
    return EFI_ERROR(Status) ? Status : Refreshed;
  }
  if (IfrData->ISCSIAttemptOrder[0] != 0) {
    if (EFI_ERROR(IScsiParseAttemptList(FALSE, IfrData->ISCSIAttemptOrder,
                                        IfrData->DynamicOrderedList))) {
      return Refuse(u"Error: The new attempt order list is invalid");
    }
    // As with deletion, the page is refreshed whatever the outcome, and the first error wins.
    EFI_STATUS Status = IScsiReorderAttempts(IfrData);
    EFI_STATUS Refreshed = IScsiRefreshAttemptList();
    return EFI_ERROR(Status) ? Status : Refreshed;
  }
  if (IfrData->ISCSIMacAddr[0] != 0) {
    LIST_LINK *Head = &mPrivate->NicInfoList;
    for (LIST_LINK *Entry = Head->ForwardLink; Entry != Head; Entry = Entry->ForwardLink) {
      auto *Nic = (ISCSI_NIC_RECORD *)Entry;
      CHAR16 Mac[ISCSI_MAX_MAC_STRING_LEN];
      IScsiNicMacText(Nic, Mac);
      // The text has to match exactly, letter case included, the form that IScsiNicMacText
      // produces.
      if (StrCompare(Mac, IfrData->ISCSIMacAddr) == 0) {
        mPrivate->CurrentNic = Nic->NicIndex;
        return IScsiRefreshAttemptList();
      }
    }
    return EFI_NOT_FOUND;
  }
  // Reached when the offset lies among the main operations but all their texts are empty.
  return IScsiRefreshAttemptList();
}

// The field of slot k's keywords at Offset, applied to the loaded attempt k.
[[nodiscard]] EFI_STATUS AttemptKeyword(UINTN Offset, ISCSI_CONFIG_IFR_NVDATA *IfrData) {
  // Gives the slot, counted from 1, whose element contains Offset, or 0 if it lies outside the
  // array. With Start 100, Width 2 and Count 8, offset 105 gives 5 / 2 + 1 = 3, and 116 gives 0.
  auto At = [Offset](UINTN Start, UINTN Width, UINTN Count) -> UINTN {
    return Offset >= Start && Offset < Start + Width * Count ? (Offset - Start) / Width + 1 : 0;
  };
#define FIELD(Name) offsetof(ISCSI_CONFIG_IFR_NVDATA, Name)
  UINTN Slot = 0;
  UINTN Kind = 0;
  // The index in this array is the case number in the switch below, and kWidths runs parallel to
  // it. A new field needs its entry at the same index in both arrays and a matching case.
  constexpr UINTN kFields[] = {
      FIELD(ISCSIBootEnableList), FIELD(ISCSIIpAddressTypeList),    FIELD(ISCSIConnectRetry),
      FIELD(ISCSIConnectTimeout), FIELD(ISCSIInitiatorInfoViaDhcp), FIELD(ISCSITargetInfoViaDhcp),
      FIELD(ISCSITargetTcpPort),  FIELD(ISCSIAuthenticationMethod), FIELD(ISCSIChapType)};
  constexpr UINTN kWidths[] = {1, 1, 1, 2, 1, 1, 2, 1, 1};
  // Kind is raised once more after a match before the loop ends: a hit on ISCSIConnectTimeout,
  // index 3, leaves it at 4. The else branch below takes that step back.
  for (; Kind < sizeof(kFields) / sizeof(kFields[0]) && Slot == 0; Kind++) {
    Slot = At(kFields[Kind], kWidths[Kind], ISCSI_MAX_ATTEMPTS_NUM);
  }
  UINTN TextOffset = 0;
  if (Slot == 0) {
    Slot = At(FIELD(Keyword), sizeof(ISCSI_KEYWORD_TEXTS), ISCSI_MAX_ATTEMPTS_NUM);
    // Leaves the distance from the start of the slot's own block. If no slot matched, Slot - 1
    // wraps around, but the result is not used because Attempt is then null.
    TextOffset = Offset - FIELD(Keyword) - (Slot - 1) * sizeof(ISCSI_KEYWORD_TEXTS);
  } else {
    Kind--;
  }
#undef FIELD
  // The attempt has to be loaded already; a keyword for a slot without one is rejected and does
  // not create it.
  ISCSI_ATTEMPT_RECORD *Attempt = Slot == 0 ? nullptr : IScsiFindAttempt((UINT8)Slot);
  if (Attempt == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Has to be taken before the first field changes, because the write at the end receives it as
  // the earlier state.
  CopyMem(&mBeforeKeyword, Attempt, sizeof(mBeforeKeyword));
  ZeroMem(&mBeforeKeyword.AuthConfig, sizeof(mBeforeKeyword.AuthConfig));
  UINTN K = Slot - 1;
  ISCSI_KEYWORD_TEXTS &Texts = IfrData->Keyword[K];
  // These conditions come from the attempt's settings before this keyword. The order of keywords
  // therefore matters: the IP mode and DHCP choices have to be routed before the addresses that
  // depend on them.
  BOOLEAN TargetStatic = Attempt->IpMode < IP_MODE_AUTOCONFIG && !Attempt->TargetInfoFromDhcp;
  BOOLEAN AddressStatic = Attempt->IpMode == IP_MODE_IP4 && !Attempt->InitiatorInfoFromDhcp;
  // Some missing values are refused just for an enabled attempt, so a disabled one can be filled
  // in step by step.
  BOOLEAN Enabled = Attempt->Enabled != ISCSI_DISABLED;
  EFI_STATUS Status = EFI_SUCCESS;
  if (TextOffset == 0) {
    switch (Kind) {
      case 0: {  // iSCSIBootEnable
        UINT8 Mode = IfrData->ISCSIBootEnableList[K];
        if (Mode > ISCSI_ENABLED_FOR_MPIO) {
          return Refuse(u"Invalid Configuration, Check value of iSCSI Mode!");
        }
        // A shared NIC brings a warning and does not stop the change.
        if (Mode != ISCSI_DISABLED) {
          IScsiWarnSameNic(Attempt, Mode, u"Warning! \"%s\" uses same NIC as Attempt \"%s\".");
        }
        Status = IScsiChangeMode(Attempt, Mode);
        break;
      }
      case 1:  // iSCSIIpAddressType
        if (IfrData->ISCSIIpAddressTypeList[K] > IP_MODE_AUTOCONFIG) {
          return Refuse(u"Invalid Configuration, Check value of IpMode!");
        }
        Attempt->IpMode = IfrData->ISCSIIpAddressTypeList[K];
        // Leaving autoconfiguration also clears the mode it had found.
        if (Attempt->IpMode < IP_MODE_AUTOCONFIG) {
          Attempt->AutoConfigureMode = 0;
        }
        break;
      case 2:  // iSCSIConnectRetry
        if (IfrData->ISCSIConnectRetry[K] > 16) {
          return Refuse(u"The minimum value is 0 and the maximum is 16. 0 means no retry.");
        }
        Attempt->ConnectRetryCount = IfrData->ISCSIConnectRetry[K];
        break;
      case 3:  // iSCSIConnectTimeout
        // Both ends are accepted: 100 and 20000 pass, 99 and 20001 are refused. A routed value has
        // not been through the browser's own limits.
        if (IfrData->ISCSIConnectTimeout[K] < 100 || IfrData->ISCSIConnectTimeout[K] > 20000) {
          return Refuse(u"The minimum value is 100 milliseconds and the maximum is 20 seconds.");
        }
        Attempt->ConnectTimeout = IfrData->ISCSIConnectTimeout[K];
        break;
      case 4:  // iSCSIInitiatorInfoViaDHCP
        if (IfrData->ISCSIInitiatorInfoViaDhcp[K] > 1) {
          return Refuse(u"Invalid Configuration, Check value of IpMode or Enable DHCP!");
        }
        Attempt->InitiatorInfoFromDhcp = IfrData->ISCSIInitiatorInfoViaDhcp[K];
        break;
      case 5:  // iSCSITargetInfoViaDHCP
        // DHCP can supply the target only if it also supplies the initiator's address, so
        // iSCSIInitiatorInfoViaDHCP has to be set first. Without it even a 0 is refused here.
        if (Attempt->IpMode >= IP_MODE_AUTOCONFIG || !Attempt->InitiatorInfoFromDhcp ||
            IfrData->ISCSITargetInfoViaDhcp[K] > 1) {
          return Refuse(u"Invalid Configuration, Check value of IpMode or Enable DHCP!");
        }
        Attempt->TargetInfoFromDhcp = IfrData->ISCSITargetInfoViaDhcp[K];
        break;
      case 6:  // iSCSITargetTcpPort
        if (!TargetStatic) {
          return Refuse(u"Invalid Configuration, Check value of IpMode or Target Via DHCP!");
        }
        // A port of 0 stands for the default port.
        Attempt->TargetPort = IfrData->ISCSITargetTcpPort[K] == 0 ? ISCSI_WELL_KNOWN_PORT
                                                                  : IfrData->ISCSITargetTcpPort[K];
        break;
      case 7:  // iSCSIAuthenticationMethod
        if (IfrData->ISCSIAuthenticationMethod[K] > ISCSI_AUTH_TYPE_CHAP) {
          return Refuse(u"Invalid Configuration, Check value of AuthenticationType!");
        }
        Attempt->AuthenticationType = IfrData->ISCSIAuthenticationMethod[K];
        break;
      default:  // iSCSIChapType
        if (IfrData->ISCSIChapType[K] > ISCSI_CHAP_MUTUAL) {
          return Refuse(u"Invalid Configuration, Check value of AuthenticationType or Chap Type!");
        }
        // With another authentication method a valid type is accepted but not stored, so the
        // method has to be routed first.
        if (Attempt->AuthenticationType == ISCSI_AUTH_TYPE_CHAP) {
          Attempt->AuthConfig.CHAPType = IfrData->ISCSIChapType[K];
        }
        break;
    }
  } else {
#define TEXT(Name) offsetof(ISCSI_KEYWORD_TEXTS, Name)
    ISCSI_CHAP_AUTH_CONFIG_NVDATA &Chap = Attempt->AuthConfig;
    // The chain of comparisons depends on the order of the members in ISCSI_KEYWORD_TEXTS. Moving
    // a member there without changing the tests here would apply a text to the wrong field.
    if (TextOffset < TEXT(LocalIp)) {
      Status = IScsiParseIsIdString(Texts.IsId, Attempt->IsId);
      if (EFI_ERROR(Status)) {
        return Refuse(u"Invalid ISID!");
      }
    } else if (TextOffset < TEXT(TargetName)) {
      // Local addresses can be set just for IPv4 without DHCP, as on the page.
      if (!AddressStatic) {
        return Refuse(u"Invalid Configuration, Check value of IpMode or Enable DHCP!");
      }
      ISCSI_IP4_FIELD Field = TextOffset < TEXT(SubnetMask) ? IScsiLocalIp
                              : TextOffset < TEXT(Gateway)  ? IScsiSubnetMask
                                                            : IScsiGateway;
      const CHAR16 *Given = Field == IScsiLocalIp      ? Texts.LocalIp
                            : Field == IScsiSubnetMask ? Texts.SubnetMask
                                                       : Texts.Gateway;
      Status = IScsiSetIp4Field(Attempt, Field, Given);
    } else if (TextOffset < TEXT(CHAPName)) {
      if (!TargetStatic) {
        return Refuse(u"Invalid Configuration, Check value of IpMode or Target Via DHCP!");
      }
      if (TextOffset < TEXT(TargetIp)) {
        CHAR8 Name[ISCSI_NAME_MAX_SIZE];
        IScsiUcs2ToAscii(Texts.TargetName, Name, sizeof(Name));
        // Checked in a local copy, so an invalid name is reported and the attempt keeps the name
        // it had. The test that follows looks at that kept name and refuses an enabled attempt
        // without one.
        if (EFI_ERROR(IScsiCanonicalizeName(Name, AsciiStrLen(Name)))) {
          IScsiShowMessage(u"Invalid iSCSI Name!");
        } else {
          CopyMem(Attempt->TargetName, Name, sizeof(Name));
        }
        if (Enabled && Attempt->TargetName[0] == 0) {
          return Refuse(u"iSCSI target name is NULL!");
        }
      } else if (TextOffset < TEXT(BootLun)) {
        CHAR16 Short[ISCSI_IP_TEXT_LENGTH];
        IScsiCopyText(Short, Texts.TargetIp, ISCSI_IP_TEXT_LENGTH);
        // The text goes along with the attempt's current IP mode, so iSCSIIpAddressType has to be
        // routed before the address.
        IScsiSetTargetAddress(Attempt, Attempt->IpMode, Short);
      } else {
        CHAR8 Lun[ISCSI_LUN_STR_MAX_LEN];
        IScsiUcs2ToAscii(Texts.BootLun, Lun, sizeof(Lun));
        // Parsed into a local array first, so a malformed LUN leaves the attempt's 8 bytes
        // untouched.
        UINT8 Parsed[8];
        if (EFI_ERROR(IScsiStringToLun(Lun, Parsed))) {
          return Refuse(
              u"Invalid LUN string, Examples are: 4752-3A4F-6b7e-2F99, 6734-9-156f-127, 4186-9!");
        }
        CopyMem(Attempt->BootLun, Parsed, sizeof(Parsed));
      }
    } else if (TextOffset < TEXT(ReverseCHAPName)) {
      if (Attempt->AuthenticationType != ISCSI_AUTH_TYPE_CHAP) {
        return Refuse(u"Invalid Configuration, Check value of AuthenticationType!");
      }
      if (TextOffset < TEXT(CHAPSecret)) {
        // An empty name can be stored while the attempt is disabled.
        if (Enabled && Texts.CHAPName[0] == 0) {
          return Refuse(u"CHAP Name is invalid!");
        }
        IScsiUcs2ToAscii(Texts.CHAPName, Chap.CHAPName, ISCSI_CHAP_NAME_STORAGE);
      } else {
        // The count stops at the storage size, so a text without a terminator is not read further.
        // For an enabled attempt 11 characters are refused, 12 and 16 pass, and 17 are refused.
        UINTN Length = StrnLenS(Texts.CHAPSecret, ISCSI_CHAP_SECRET_STORAGE);
        if (Enabled && (Length < ISCSI_CHAP_SECRET_MIN_LEN || Length > ISCSI_CHAP_SECRET_MAX_LEN)) {
          return Refuse(
              u"The Chap Secret minimum length is 12 bytes and the maximum length is 16 bytes.");
        }
        IScsiUcs2ToAscii(Texts.CHAPSecret, Chap.CHAPSecret, ISCSI_CHAP_SECRET_STORAGE);
      }
    } else {
      // The reverse direction exists just in mutual CHAP, so both the method and the type have to
      // be routed before these texts.
      if (Attempt->AuthenticationType != ISCSI_AUTH_TYPE_CHAP ||
          Chap.CHAPType != ISCSI_CHAP_MUTUAL) {
        return Refuse(u"Invalid Configuration, Check value of AuthenticationType or Chap Type!");
      }
      if (TextOffset < TEXT(ReverseCHAPSecret)) {
        if (Enabled && Texts.ReverseCHAPName[0] == 0) {
          return Refuse(u"Reverse CHAP Name is invalid!");
        }
        IScsiUcs2ToAscii(Texts.ReverseCHAPName, Chap.ReverseCHAPName, ISCSI_CHAP_NAME_STORAGE);
      } else {
        // Measured like the secret of the forward direction, with the same limits.
        UINTN Length = StrnLenS(Texts.ReverseCHAPSecret, ISCSI_CHAP_SECRET_STORAGE);
        if (Enabled && (Length < ISCSI_CHAP_SECRET_MIN_LEN || Length > ISCSI_CHAP_SECRET_MAX_LEN)) {
          return Refuse(
              u"The Reverse CHAP Secret minimum length is 12 bytes and the maximum "
              u"length is 16 bytes.");
        }
        IScsiUcs2ToAscii(Texts.ReverseCHAPSecret, Chap.ReverseCHAPSecret,
                         ISCSI_CHAP_SECRET_STORAGE);
      }
    }
#undef TEXT
  }
  // A failed setter ends here, before anything is written to storage.
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The refresh runs even if the write failed, so the page follows the record in memory; the error
  // of the write takes precedence.
  Status = IScsiWriteAttemptState(Attempt, &mBeforeKeyword);
  EFI_STATUS Refreshed = IScsiRefreshAttemptList();
  return EFI_ERROR(Status) ? Status : Refreshed;
}

}  // namespace

// Handles one change per call. A given initiator name comes first and ends the call, so other
// fields routed with it are not looked at. After that the offset separates the page's own fields
// from the main operations and from the fields of a single attempt.
EFI_STATUS IScsiRouteStore(const CHAR16 *Configuration, ISCSI_CONFIG_IFR_NVDATA *IfrData) {
  // 1. A new initiator name.
  if (IfrData->InitiatorName[0] != 0) {
    CHAR8 Name[ISCSI_NAME_MAX_SIZE];
    IScsiUcs2ToAscii(IfrData->InitiatorName, Name, sizeof(Name));
    // The size includes the terminator. The name protocol judges the text, so its error is what
    // the message reports.
    UINTN Size = AsciiStrSize(Name);
    EFI_STATUS Status = gIScsiInitiatorName.Set(&gIScsiInitiatorName, &Size, Name);
    if (EFI_ERROR(Status)) {
      return Refuse(u"Invalid iSCSI Name!");
    }
    return IScsiRefreshAttemptList();
  }
  // 2. Otherwise the first offset says what changed.
  UINTN Offset = FirstOffset(Configuration);
  // Fields before ISCSIMacAddr belong to the visible page and need no action here. kNoOffset is
  // the largest number and passes the first comparison, so it needs its own test.
  if (Offset < offsetof(ISCSI_CONFIG_IFR_NVDATA, ISCSIMacAddr) || Offset == kNoOffset) {
    return EFI_SUCCESS;
  }
  CHAR8 Name[ISCSI_NAME_MAX_SIZE];
  UINTN NameSize = sizeof(Name);
  // Just the result matters: without a stored initiator name no keyword for an attempt is
  // accepted. The buffer has the full name size so that a long name is not taken for a missing
  // one.
  if (EFI_ERROR(gIScsiInitiatorName.Get(&gIScsiInitiatorName, &NameSize, Name))) {
    return Refuse(u"Error: please configure iSCSI initiator name first!");
  }
  // A filled text of a main operation wins over the offset, even when the first offset points to
  // an attempt's field. The offset test catches the case where all those texts are empty.
  if (IfrData->ISCSIAddAttempts[0] != 0 || IfrData->ISCSIDeleteAttempts[0] != 0 ||
      IfrData->ISCSIAttemptOrder[0] != 0 || IfrData->ISCSIMacAddr[0] != 0 ||
      Offset < offsetof(ISCSI_CONFIG_IFR_NVDATA, ISCSIBootEnableList)) {
    return MainOperation(IfrData);
  }
  return AttemptKeyword(Offset, IfrData);
}
