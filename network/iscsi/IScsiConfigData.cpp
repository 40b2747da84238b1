// The page's store and the attempts: an attempt's fields as the forms show them, every
// attempt's keyword fields, and the lists the keywords and the forms add, delete and order.
#include "network/iscsi/IScsiAttempts.h"
#include "network/iscsi/IScsiConfig.h"
#include "network/iscsi/IScsiMisc.h"
#include "support/base/list/List.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Holds one byte per attempt index, in the order wanted; IScsiDeleteAttempts and
// IScsiReorderAttempts read it, edit a copy and store it through WriteOrder.
constexpr CHAR16 kAttemptOrder[] = u"AttemptOrder";

// An address of the packed record as text.
VOID AddressText(const VOID *Field, UINTN Size, BOOLEAN IsIpv6, CHAR16 *Target, UINTN TargetChars) {
  // Zeroed first because an IPv4 field fills only four bytes of the union; copying also gives
  // IScsiIpToString an aligned address whatever the field's place in the record.
  EFI_IP_ADDRESS Address = {};
  CopyMem(&Address, Field, Size);
  // The text is built at full length here and then cut to the caller's buffer, which may be the
  // shorter one.
  CHAR16 Text[ISCSI_IP_TEXT_LENGTH];
  IScsiIpToString(&Address, IsIpv6, Text);
  IScsiCopyText(Target, Text, TargetChars);
}

// The address texts of an attempt, as both the attempt form and the keywords hold them.
VOID AddressesToText(const ISCSI_ATTEMPT_RECORD *Attempt, CHAR16 *LocalIp, CHAR16 *SubnetMask,
                     CHAR16 *Gateway, CHAR16 *TargetIp) {
  // Only IPv4 attempts fill the local address, mask and gateway; in any other mode those three
  // buffers are left as the caller had them.
  if (Attempt->IpMode == IP_MODE_IP4) {
    AddressText(&Attempt->LocalIp, sizeof(EFI_IPv4_ADDRESS), FALSE, LocalIp, IP4_STR_MAX_SIZE);
    AddressText(&Attempt->SubnetMask, sizeof(EFI_IPv4_ADDRESS), FALSE, SubnetMask,
                IP4_STR_MAX_SIZE);
    AddressText(&Attempt->Gateway, sizeof(EFI_IPv4_ADDRESS), FALSE, Gateway, IP4_STR_MAX_SIZE);
  }
  if (Attempt->IpMode == IP_MODE_IP4 || Attempt->IpMode == IP_MODE_IP6) {
    // Clearing first makes an unset target show as an empty text instead of an all-zero address.
    ZeroMem(TargetIp, ISCSI_TARGET_URI_MAX_SIZE * sizeof(CHAR16));
    if (Attempt->TargetIp.Addr[0] != 0) {
      AddressText(&Attempt->TargetIp, sizeof(EFI_IP_ADDRESS), Attempt->IpMode == IP_MODE_IP6,
                  TargetIp, ISCSI_TARGET_URI_MAX_SIZE);
    }
  }
  // Runs last so that a target given by URL replaces any address text written above; both share
  // the one buffer.
  if (Attempt->DnsMode) {
    IScsiAsciiToUcs2(Attempt->TargetUrl, TargetIp, ISCSI_TARGET_URI_MAX_SIZE);
  }
}

// "AttemptOrder" written with the Count indexes of Order that are not 0.
[[nodiscard]] EFI_STATUS WriteOrder(const UINT8 *Order, UINTN Count) {
  // Reads and writes are separate, so the caller's array stays unchanged. Gaps close up: {1, 0, 3}
  // is stored as {1, 3}. At most ISCSI_MAX_ATTEMPTS_NUM indexes are kept.
  UINT8 Kept[ISCSI_MAX_ATTEMPTS_NUM];
  UINTN Used = 0;
  for (UINTN Index = 0; Index < Count && Used < sizeof(Kept); Index++) {
    if (Order[Index] != 0) {
      Kept[Used++] = Order[Index];
    }
  }
  // When no index is left, Used is 0, and SetVariable with a size of 0 deletes the variable.
  return gRT->SetVariable(kAttemptOrder, &gIScsiConfigGuid, ISCSI_CONFIG_VAR_ATTR, Used, Kept);
}

}  // namespace

// Copies at most TargetChars - 1 characters and always terminates: with TargetChars 4, "abcdef"
// becomes "abc". TargetChars counts characters, not bytes, and must be at least 1 because the
// terminator is written in every case.
VOID IScsiCopyText(CHAR16 *Target, const CHAR16 *Source, UINTN TargetChars) {
  UINTN Index = 0;
  for (; Index + 1 < TargetChars && Source[Index] != 0; Index++) {
    Target[Index] = Source[Index];
  }
  Target[Index] = 0;
}

VOID IScsiAsciiToUcs2(const CHAR8 *Source, CHAR16 *Target, UINTN TargetChars) {
  UINTN Index = 0;
  for (; Index + 1 < TargetChars && Source[Index] != 0; Index++) {
    // The cast to UINT8 stops a signed CHAR8 from being sign-extended: byte 0xE9 must become
    // 0x00E9, not 0xFFE9.
    Target[Index] = (UINT8)Source[Index];
  }
  Target[Index] = 0;
}

VOID IScsiUcs2ToAscii(const CHAR16 *Source, CHAR8 *Target, UINTN TargetChars) {
  UINTN Index = 0;
  for (; Index + 1 < TargetChars && Source[Index] != 0; Index++) {
    // Only the low byte survives, so 0x0141 becomes 0x41; text outside the 8-bit range does not
    // come back the same.
    Target[Index] = (CHAR8)Source[Index];
  }
  Target[Index] = 0;
}

// Fills the fields of the single attempt being edited, while IScsiAttemptsToKeywordData fills the
// per-slot arrays of the same store. The CHAP secrets are copied in plain text; IScsiHideSecrets
// clears them in both places.
VOID IScsiAttemptToIfrData(const ISCSI_ATTEMPT_RECORD *Attempt, ISCSI_CONFIG_IFR_NVDATA *IfrData) {
  IfrData->Enabled = Attempt->Enabled;
  IfrData->IpMode = Attempt->IpMode;
  IfrData->InitiatorInfoFromDhcp = Attempt->InitiatorInfoFromDhcp;
  IfrData->TargetInfoFromDhcp = Attempt->TargetInfoFromDhcp;
  IfrData->TargetPort = Attempt->TargetPort;
  IfrData->ConnectRetryCount = Attempt->ConnectRetryCount;
  IfrData->ConnectTimeout = Attempt->ConnectTimeout;
  IfrData->AuthenticationType = Attempt->AuthenticationType;
  AddressesToText(Attempt, IfrData->LocalIp, IfrData->SubnetMask, IfrData->Gateway,
                  IfrData->TargetIp);
  IScsiAsciiToUcs2(Attempt->TargetName, IfrData->TargetName, ISCSI_NAME_MAX_SIZE);
  IScsiLunToString(Attempt->BootLun, IfrData->BootLun);
  IScsiIsIdToString(Attempt->IsId, IfrData->IsId);
  // For other authentication types the CHAP fields of the store are not written at all.
  if (Attempt->AuthenticationType == ISCSI_AUTH_TYPE_CHAP) {
    const ISCSI_CHAP_AUTH_CONFIG_NVDATA &Chap = Attempt->AuthConfig;
    IfrData->CHAPType = Chap.CHAPType;
    IScsiAsciiToUcs2(Chap.CHAPName, IfrData->CHAPName, ISCSI_CHAP_NAME_STORAGE);
    IScsiAsciiToUcs2(Chap.CHAPSecret, IfrData->CHAPSecret, ISCSI_CHAP_SECRET_STORAGE);
    IScsiAsciiToUcs2(Chap.ReverseCHAPName, IfrData->ReverseCHAPName, ISCSI_CHAP_NAME_STORAGE);
    IScsiAsciiToUcs2(Chap.ReverseCHAPSecret, IfrData->ReverseCHAPSecret, ISCSI_CHAP_SECRET_STORAGE);
  }
  IScsiAsciiToUcs2(Attempt->AttemptName, IfrData->AttemptName, ISCSI_ATTEMPT_NAME_SIZE);
}

VOID IScsiAttemptsToKeywordData(ISCSI_CONFIG_IFR_NVDATA *IfrData) {
  LIST_LINK *Head = &mPrivate->AttemptList;
  UINTN Shown = 0;
  for (LIST_LINK *Entry = Head->ForwardLink; Entry != Head; Entry = Entry->ForwardLink) {
    // The cast relies on the link being the first member of the record.
    auto *Attempt = (ISCSI_ATTEMPT_RECORD *)Entry;
    UINT8 Index = Attempt->AttemptConfigIndex;
    // Checked before the subtraction, since index 0 would wrap to a huge slot and a larger index
    // would write past the arrays.
    if (Index < 1 || Index > ISCSI_MAX_ATTEMPTS_NUM) {
      continue;
    }
    // Slots follow the attempt's index, not its place in the list, so attempt 3 uses slot 2 even
    // when attempts 1 and 2 do not exist.
    UINTN Slot = Index - 1U;
    // "Attempt 1" is listed as "Attempt:1 ".
    CHAR16 Name[ISCSI_ATTEMPT_NAME_SIZE];
    IScsiAsciiToUcs2(Attempt->AttemptName, Name, ISCSI_ATTEMPT_NAME_SIZE);
    UINTN Length = StrLen(Name);
    // The 2 leaves room for the trailing space and the terminator. A name that does not fit is
    // left out of the list, but its slot is still filled.
    if (Length >= 2 && Shown + Length + 2 <= KEYWORD_STR_MAX_SIZE) {
      // The character before the last one is the space: "Attempt 1" has length 9, so position 7
      // turns into ':'. This assumes a one-digit index at the end of the name.
      Name[Length - 2] = u':';
      CopyMem(&IfrData->ISCSIDisplayAttemptList[Shown], Name, Length * sizeof(CHAR16));
      Shown += Length;
      IfrData->ISCSIDisplayAttemptList[Shown++] = u' ';
      IfrData->ISCSIDisplayAttemptList[Shown] = 0;
    }
    IScsiAsciiToUcs2(Attempt->AttemptName, IfrData->ISCSIAttemptName[Slot],
                     ISCSI_ATTEMPT_NAME_SIZE);
    IfrData->ISCSIBootEnableList[Slot] = Attempt->Enabled;
    IfrData->ISCSIIpAddressTypeList[Slot] = Attempt->IpMode;
    IfrData->ISCSIInitiatorInfoViaDhcp[Slot] = Attempt->InitiatorInfoFromDhcp;
    IfrData->ISCSITargetInfoViaDhcp[Slot] = Attempt->TargetInfoFromDhcp;
    IfrData->ISCSIConnectRetry[Slot] = Attempt->ConnectRetryCount;
    IfrData->ISCSIConnectTimeout[Slot] = Attempt->ConnectTimeout;
    IfrData->ISCSITargetTcpPort[Slot] = Attempt->TargetPort;
    IfrData->ISCSIAuthenticationMethod[Slot] = Attempt->AuthenticationType;
    ISCSI_KEYWORD_TEXTS &Texts = IfrData->Keyword[Slot];
    if (Attempt->AuthenticationType == ISCSI_AUTH_TYPE_CHAP) {
      const ISCSI_CHAP_AUTH_CONFIG_NVDATA &Chap = Attempt->AuthConfig;
      IfrData->ISCSIChapType[Slot] = Chap.CHAPType;
      IScsiAsciiToUcs2(Chap.CHAPName, Texts.CHAPName, ISCSI_CHAP_NAME_STORAGE);
      IScsiAsciiToUcs2(Chap.CHAPSecret, Texts.CHAPSecret, ISCSI_CHAP_SECRET_STORAGE);
      IScsiAsciiToUcs2(Chap.ReverseCHAPName, Texts.ReverseCHAPName, ISCSI_CHAP_NAME_STORAGE);
      IScsiAsciiToUcs2(Chap.ReverseCHAPSecret, Texts.ReverseCHAPSecret, ISCSI_CHAP_SECRET_STORAGE);
    }
    AddressesToText(Attempt, Texts.LocalIp, Texts.SubnetMask, Texts.Gateway, Texts.TargetIp);
    IScsiAsciiToUcs2(Attempt->TargetName, Texts.TargetName, ISCSI_NAME_MAX_SIZE);
    IScsiLunToString(Attempt->BootLun, Texts.BootLun);
    IScsiIsIdToString(Attempt->IsId, Texts.IsId);
  }
  // The NICs' MAC strings, separated by '/'.
  UINTN Used = 0;
  Head = &mPrivate->NicInfoList;
  for (LIST_LINK *Entry = Head->ForwardLink; Entry != Head; Entry = Entry->ForwardLink) {
    auto *Nic = (ISCSI_NIC_RECORD *)Entry;
    CHAR16 Mac[ISCSI_MAX_MAC_STRING_LEN];
    IScsiNicMacText(Nic, Mac);
    UINTN Length = StrLen(Mac);
    // Stops at the first MAC string that would not fit with its separator, so the list never holds
    // a partial address.
    if (Used + Length + 1 >= KEYWORD_STR_MAX_SIZE) {
      break;
    }
    CopyMem(&IfrData->ISCSIMacAddr[Used], Mac, Length * sizeof(CHAR16));
    Used += Length;
    IfrData->ISCSIMacAddr[Used++] = u'/';
  }
  // Puts the terminator over the last '/', or at position 0 when no NIC was added.
  IfrData->ISCSIMacAddr[Used == 0 ? 0 : Used - 1] = 0;
}

VOID IScsiHideSecrets(ISCSI_CONFIG_IFR_NVDATA *IfrData) {
  ZeroMem(IfrData->CHAPSecret, sizeof(IfrData->CHAPSecret));
  ZeroMem(IfrData->ReverseCHAPSecret, sizeof(IfrData->ReverseCHAPSecret));
  for (ISCSI_KEYWORD_TEXTS &Texts : IfrData->Keyword) {
    ZeroMem(Texts.CHAPSecret, sizeof(Texts.CHAPSecret));
    ZeroMem(Texts.ReverseCHAPSecret, sizeof(Texts.ReverseCHAPSecret));
  }
}

// Turns a text such as "attempt:1 attempt:3" into {1, 3, 0, ...}. For adding, each index must be
// in range and not yet loaded; otherwise each must belong to a loaded attempt. Indexes must have
// room for ISCSI_MAX_ATTEMPTS_NUM bytes and is written only on success.
EFI_STATUS IScsiParseAttemptList(BOOLEAN ForAdd, const CHAR16 *Text, UINT8 *Indexes) {
  constexpr CHAR16 kMark[] = u"attempt:";
  constexpr UINTN kMarkLength = sizeof(kMark) / sizeof(CHAR16) - 1;
  if (Text == nullptr || Text[0] == 0) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 Found[ISCSI_MAX_ATTEMPTS_NUM] = {};
  UINTN Count = 0;
  const CHAR16 *Cursor = Text;
  while (*Cursor != 0) {
    const CHAR16 *Mark = StrStr(Cursor, kMark);
    // At most eight: the lists hold no more.
    if (Mark == nullptr || Count == ISCSI_MAX_ATTEMPTS_NUM) {
      return EFI_INVALID_PARAMETER;
    }
    // If the text ends right after the mark, this reads the terminator, which the digit test
    // refuses.
    CHAR16 Digit = Mark[kMarkLength];
    if (Digit < u'0' || Digit > u'9') {
      return EFI_INVALID_PARAMETER;
    }
    auto Index = (UINT8)(Digit - u'0');
    BOOLEAN Loaded = Index != 0 && IScsiFindAttempt(Index) != nullptr;
    if (ForAdd ? (Index == 0 || Index > ISCSI_MAX_ATTEMPTS_NUM || Loaded) : !Loaded) {
      return EFI_INVALID_PARAMETER;
    }
    Found[Count++] = Index;
    Cursor = Mark + kMarkLength + 1;
    // Steps over one separator, whatever it is, but never past the terminator, so a trailing space
    // does not start another search.
    if (*Cursor != 0) {
      Cursor++;
    }
  }
  CopyMem(Indexes, Found, sizeof(Found));
  return EFI_SUCCESS;
}

// Marks in DeleteAttemptList go by position in the attempt list, not by index. Each marked attempt
// is unlinked and freed, its stored record is overwritten with the one IScsiDefaultAttempt
// prepares, and its index is dropped from the order.
EFI_STATUS IScsiDeleteAttempts(const ISCSI_CONFIG_IFR_NVDATA *IfrData) {
  UINTN OrderSize = 0;
  auto *Order = (UINT8 *)IScsiReadConfigVariable(kAttemptOrder, &OrderSize);
  if (Order == nullptr) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  auto *Default = (ISCSI_ATTEMPT_RECORD *)AllocateZeroedPool(sizeof(ISCSI_ATTEMPT_RECORD));
  LIST_LINK *Head = &mPrivate->AttemptList;
  UINTN Position = 0;
  // Position also advances for deleted entries, so it keeps matching the list as it stood at the
  // start: marks at positions 0 and 1 remove the first two original attempts.
  for (LIST_LINK *Entry = Head->ForwardLink; Entry != Head && Default != nullptr; Position++) {
    auto *Attempt = (ISCSI_ATTEMPT_RECORD *)Entry;
    // The next link is taken now because the record may be freed below.
    Entry = Entry->ForwardLink;
    if (Position >= ISCSI_MAX_ATTEMPTS_NUM || IfrData->DeleteAttemptList[Position] == 0) {
      continue;
    }
    // Picks the count this attempt belongs to; one that is neither MPIO nor single-path enabled
    // has none.
    UINT8 *Counter = Attempt->Enabled == ISCSI_ENABLED_FOR_MPIO ? &mPrivate->MpioCount
                     : Attempt->Enabled == ISCSI_ENABLED        ? &mPrivate->SinglePathCount
                                                                : nullptr;
    // A count already at 0 disagrees with the list; stopping before the unlinking keeps the UINT8
    // from wrapping to 255.
    if (Counter != nullptr && *Counter == 0) {
      Status = EFI_ABORTED;
      break;
    }
    RemoveListNode(&Attempt->Link);
    mPrivate->AttemptCount--;
    if (Counter != nullptr) {
      (*Counter)--;
      if (Counter == &mPrivate->MpioCount && mPrivate->MpioCount == 0) {
        mPrivate->EnableMpio = FALSE;
      }
    }
    // Saved before the record is freed, as the default record and the order still need it.
    UINT8 Index = Attempt->AttemptConfigIndex;
    // The form may still point at this record, and would otherwise keep a dangling pointer.
    if (mIScsiFormInfo != nullptr && mIScsiFormInfo->Current == Attempt) {
      mIScsiFormInfo->Current = nullptr;
    }
    FreePool(Attempt);
    IScsiDefaultAttempt(Index, Default);
    Status = IScsiWriteAttempt(Default);
    if (EFI_ERROR(Status)) {
      break;
    }
    for (UINTN Place = 0; Place < OrderSize; Place++) {
      if (Order[Place] == Index) {
        Order[Place] = 0;
      }
    }
  }
  if (Default == nullptr) {
    Status = EFI_OUT_OF_RESOURCES;
  } else {
    FreePool(Default);
  }
  // Also runs after an early stop, so that the deletions already completed are reflected in the
  // stored order. The earlier error takes precedence in the return value.
  EFI_STATUS Written = WriteOrder(Order, OrderSize);
  FreePool(Order);
  return EFI_ERROR(Status) ? Status : Written;
}

EFI_STATUS IScsiReorderAttempts(const ISCSI_CONFIG_IFR_NVDATA *IfrData) {
  UINTN OrderSize = 0;
  auto *Order = (UINT8 *)IScsiReadConfigVariable(kAttemptOrder, &OrderSize);
  if (Order == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Twice the maximum, as up to ISCSI_MAX_ATTEMPTS_NUM listed indexes may be followed by leftovers
  // from the stored order.
  UINT8 NewOrder[2 * ISCSI_MAX_ATTEMPTS_NUM] = {};
  UINTN Used = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN Place = 0; Place < ISCSI_MAX_ATTEMPTS_NUM; Place++) {
    UINT8 Index = IfrData->DynamicOrderedList[Place];
    if (Index == 0) {
      continue;
    }
    ISCSI_ATTEMPT_RECORD *Attempt = IScsiFindAttempt(Index);
    if (Attempt == nullptr) {
      Status = EFI_NOT_FOUND;
      break;
    }
    // Moving each attempt to the tail in turn leaves the listed ones in the requested sequence.
    RemoveListNode(&Attempt->Link);
    InsertNodeAtTail(&mPrivate->AttemptList, &Attempt->Link);
    NewOrder[Used++] = Index;
    // Clearing the index in the old order leaves only the unlisted ones for the step below.
    for (UINTN Old = 0; Old < OrderSize; Old++) {
      if (Order[Old] == Index) {
        Order[Old] = 0;
      }
    }
  }
  // Unlisted indexes follow in their old sequence: stored {1, 2, 3} with a request of {3, 1} gives
  // {3, 1, 2}. After an unknown index the variable is not written.
  if (!EFI_ERROR(Status)) {
    for (UINTN Old = 0; Old < OrderSize && Used < sizeof(NewOrder); Old++) {
      if (Order[Old] != 0) {
        NewOrder[Used++] = Order[Old];
      }
    }
    Status = WriteOrder(NewOrder, Used);
  }
  FreePool(Order);
  return Status;
}
