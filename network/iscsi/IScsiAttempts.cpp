// Attempt slots, their variables, the loaded attempts and the NIC records.
#include "network/iscsi/IScsiAttempts.h"

#include "network/iscsi/IScsiConfig.h"
#include "network/iscsi/IScsiDhcp.h"
#include "network/iscsi/IScsiMisc.h"
#include "support/base/debug/Debug.h"
#include "support/base/list/List.h"
#include "support/base/memory/Memory.h"
#include "support/base/print/Print.h"
#include "support/base/string/SafeString.h"
#include "support/base/string/String.h"
#include "support/net/NetNic.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

// Keeps iSCSI login attempts in UEFI variables, one record per slot plus variables that list the
// slots in order, and mirrors those of started NICs in the lists and counters of mPrivate.
// IScsiCreateAttempts fills the slots, IScsiLoadAttempts turns stored records into list entries
// and runs DHCP where they ask for it, and IScsiDropNic takes a NIC's entries out again. Before
// loading, mPrivate must be set, its list heads initialised and the NIC listed as CurrentNic. The
// DHCP and DNS queries at the end read the variables, not the lists.
ISCSI_DRIVER_STATE *mPrivate = nullptr;

namespace {

constexpr CHAR16 kAttemptOrder[] = u"AttemptOrder";
constexpr CHAR16 kInitialAttemptOrder[] = u"InitialAttemptOrder";
constexpr CHAR16 kInitiatorNameVariable[] = u"I_NAME";

[[nodiscard]] EFI_STATUS EFIAPI IScsiGetInitiatorName(EFI_ISCSI_INITIATOR_NAME_PROTOCOL *,
                                                      UINTN *BufferSize, VOID *Buffer) {
  if (BufferSize == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return gRT->GetVariable(kInitiatorNameVariable, &gIScsiInitiatorNameVariableGuid, nullptr,
                          BufferSize, Buffer);
}

// The name is checked on a copy: the caller's buffer is not changed, and what is stored is
// 2 to 224 bytes that end in their NUL.
[[nodiscard]] EFI_STATUS EFIAPI IScsiSetInitiatorName(EFI_ISCSI_INITIATOR_NAME_PROTOCOL *,
                                                      UINTN *BufferSize, VOID *Buffer) {
  if (BufferSize == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Name below holds ISCSI_NAME_MAX_SIZE bytes, so a longer input is refused before the copy, and
  // the caller gets the limit back in *BufferSize.
  if (*BufferSize > ISCSI_NAME_MAX_SIZE) {
    *BufferSize = ISCSI_NAME_MAX_SIZE;
    return EFI_INVALID_PARAMETER;
  }
  UINTN Size = *BufferSize;
  const auto *Given = (const CHAR8 *)Buffer;
  // The last byte must be the first NUL: with Size 5, four characters and a NUL give length 4 and
  // pass, while a NUL at index 2 gives 2 and fails. Size is tested first, as Given[Size - 1] has
  // no meaning for 0.
  if (Size < 2 || Given[Size - 1] != 0 || AsciiStrnLenS(Given, Size) != Size - 1) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR8 Name[ISCSI_NAME_MAX_SIZE];
  CopyMem(Name, Given, Size);
  EFI_STATUS Status = IScsiCanonicalizeName(Name, Size - 1);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return gRT->SetVariable(kInitiatorNameVariable, &gIScsiInitiatorNameVariableGuid,
                          ISCSI_CONFIG_VAR_ATTR, Size, Name);
}

// Size must not be 0: SetVariable takes an empty write as a deletion.
[[nodiscard]] EFI_STATUS WriteConfigVariable(const CHAR16 *Name, UINTN Size, const VOID *Data) {
  return gRT->SetVariable(Name, &gIScsiConfigGuid, ISCSI_CONFIG_VAR_ATTR, Size, (VOID *)Data);
}

// Compares the record's 8-bit string with a UCS-2 one. Both must end at the same index; strings
// that agree up to the bound without a NUL count as different.
BOOLEAN SameMacString(const ISCSI_ATTEMPT_RECORD *Attempt, const CHAR16 *MacString) {
  UINTN Index = 0;
  for (; Index < ISCSI_MAX_MAC_STRING_LEN; Index++) {
    // Going through UINT8 prevents sign extension where CHAR8 is signed: 0x80 becomes 0x0080, not
    // 0xFF80.
    if ((CHAR16)(UINT8)Attempt->MacString[Index] != MacString[Index]) {
      return FALSE;
    }
    if (MacString[Index] == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

// IScsiDropNic undoes these steps, so a counter added here needs its counterpart there. A disabled
// attempt counts in AttemptCount alone, which the caller raises.
VOID CountAttempt(const ISCSI_ATTEMPT_RECORD *Attempt) {
  if (Attempt->Enabled == ISCSI_ENABLED_FOR_MPIO) {
    mPrivate->MpioCount++;
    mPrivate->EnableMpio = TRUE;
    if (Attempt->AuthenticationType == ISCSI_AUTH_TYPE_KRB) {
      mPrivate->Krb5MpioCount++;
    }
  } else if (Attempt->Enabled == ISCSI_ENABLED) {
    mPrivate->SinglePathCount++;
  }
}

// Stops at 0, since an 8-bit counter would wrap to 255 and read as attempts still present.
VOID Lower(UINT8 *Counter) {
  if (*Counter != 0) {
    (*Counter)--;
  }
}

// The DHCP exchange of an attempt's stack: TRUE when it filled the attempt.
BOOLEAN RunDhcp(EFI_HANDLE Image, EFI_HANDLE Controller, ISCSI_ATTEMPT_RECORD *Attempt,
                BOOLEAN Ipv6) {
  EFI_STATUS Status =
      Ipv6 ? IScsiRunDhcp6(Image, Controller, Attempt) : IScsiRunDhcp4(Image, Controller, Attempt);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_LEVEL_WARNING, "iSCSI: DHCP%a of attempt %d failed: %r\n", Ipv6 ? "v6" : "v4",
           (UINTN)Attempt->AttemptConfigIndex, Status));
  }
  return !EFI_ERROR(Status);
}

// Whether a stored attempt of this controller's MAC string passes Test.
template <class Predicate>
BOOLEAN AnyStoredAttempt(EFI_HANDLE Controller, Predicate Test) {
  // Works from the stored variables, so it can answer before IScsiLoadAttempts has run. An
  // unreadable MAC address, a missing order variable or a failed allocation answers FALSE.
  CHAR16 MacString[ISCSI_MAX_MAC_STRING_LEN];
  if (EFI_ERROR(IScsiNicMacString(Controller, MacString))) {
    return FALSE;
  }
  UINTN Size = 0;
  auto *Order = (UINT8 *)IScsiReadConfigVariable(kAttemptOrder, &Size);
  if (Order == nullptr) {
    return FALSE;
  }
  BOOLEAN Found = FALSE;
  auto *Attempt = (ISCSI_ATTEMPT_RECORD *)AllocateZeroedPool(sizeof(ISCSI_ATTEMPT_RECORD));
  for (UINTN Index = 0; Attempt != nullptr && Index < Size && !Found; Index++) {
    // A slot that cannot be read is passed over, so one bad record does not hide the ones after
    // it.
    if (!EFI_ERROR(IScsiReadAttempt(Order[Index], Attempt)) && Attempt->Enabled != 0 &&
        SameMacString(Attempt, MacString)) {
      Found = Test(*Attempt);
    }
  }
  if (Attempt != nullptr) {
    FreePool(Attempt);
  }
  FreePool(Order);
  return Found;
}

}  // namespace

EFI_ISCSI_INITIATOR_NAME_PROTOCOL gIScsiInitiatorName = {IScsiGetInitiatorName,
                                                         IScsiSetInitiatorName};

VOID IScsiAttemptVariableName(UINT8 Index, CHAR16 *Name) {
  // The size is given in bytes, 32 for 16 characters. The longest name, "Attempt 255", takes 12
  // characters with its NUL.
  UnicodeBufferPrint(Name, ISCSI_VARIABLE_NAME_CHARS * sizeof(CHAR16), u"Attempt %d", (UINTN)Index);
}

// Asks twice: the call with size 0 fails with EFI_BUFFER_TOO_SMALL and reports the size, and the
// second call fills a buffer of that size. *Size changes from 0 only on success.
VOID *IScsiReadConfigVariable(const CHAR16 *Name, UINTN *Size) {
  *Size = 0;
  UINTN Needed = 0;
  EFI_STATUS Status = gRT->GetVariable(Name, &gIScsiConfigGuid, nullptr, &Needed, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL || Needed == 0) {
    return nullptr;
  }
  VOID *Data = AllocateZeroedPool(Needed);
  if (Data == nullptr) {
    return nullptr;
  }
  if (EFI_ERROR(gRT->GetVariable(Name, &gIScsiConfigGuid, nullptr, &Needed, Data))) {
    FreePool(Data);
    return nullptr;
  }
  *Size = Needed;
  return Data;
}

EFI_STATUS IScsiReadAttempt(UINT8 Index, ISCSI_ATTEMPT_RECORD *Attempt) {
  CHAR16 Name[ISCSI_VARIABLE_NAME_CHARS];
  IScsiAttemptVariableName(Index, Name);
  // Callers reuse one buffer for several slots; zeroing it keeps fields of the slot read before
  // from surviving a failed or short read.
  ZeroMem(Attempt, sizeof(*Attempt));
  UINTN Size = sizeof(*Attempt);
  EFI_STATUS Status =
      gRT->GetVariable(Name, &gIScsiInitiatorNameVariableGuid, nullptr, &Size, Attempt);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    return EFI_VOLUME_CORRUPTED;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A stored record of another size or slot is not trusted: the slot is skipped.
  if (Size != ISCSI_ATTEMPT_RECORD_SIZE || Attempt->AttemptConfigIndex != Index) {
    DEBUG((DEBUG_LEVEL_ERROR, "iSCSI: \"Attempt %d\" does not hold slot %d; ignored\n",
           (UINTN)Index, (UINTN)Index));
    return EFI_VOLUME_CORRUPTED;
  }
  // String ids belong to the run that wrote the record: the page makes its own.
  Attempt->AttemptTitleToken = 0;
  Attempt->AttemptHelpToken = 0;
  return EFI_SUCCESS;
}

// The slot number comes from the record, so AttemptConfigIndex must be set first: 3 writes
// "Attempt 3". Attempts live under the initiator-name GUID, the order variables under
// gIScsiConfigGuid.
EFI_STATUS IScsiWriteAttempt(const ISCSI_ATTEMPT_RECORD *Attempt) {
  CHAR16 Name[ISCSI_VARIABLE_NAME_CHARS];
  IScsiAttemptVariableName(Attempt->AttemptConfigIndex, Name);
  return gRT->SetVariable(Name, &gIScsiInitiatorNameVariableGuid, ISCSI_CONFIG_VAR_ATTR,
                          ISCSI_ATTEMPT_RECORD_SIZE, (VOID *)Attempt);
}

EFI_STATUS IScsiWriteAttemptState(const ISCSI_ATTEMPT_RECORD *Attempt,
                                  const ISCSI_ATTEMPT_RECORD *Given) {
  if (Given == nullptr) {
    Given = Attempt;
  }
  if (!Given->InitiatorInfoFromDhcp && !Given->TargetInfoFromDhcp) {
    return IScsiWriteAttempt(Attempt);
  }
  // DHCP's answer serves this start only: the stored attempt keeps its own addresses.
  auto *Record = (ISCSI_ATTEMPT_RECORD *)AllocatePoolCopy(sizeof(ISCSI_ATTEMPT_RECORD), Attempt);
  auto *Stored = (ISCSI_ATTEMPT_RECORD *)AllocateZeroedPool(sizeof(ISCSI_ATTEMPT_RECORD));
  EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
  if (Record != nullptr && Stored != nullptr) {
    // If the slot cannot be read, there are no configured addresses to restore and the copy is
    // written unmerged. The caller's Attempt keeps DHCP's addresses either way.
    if (!EFI_ERROR(IScsiReadAttempt(Attempt->AttemptConfigIndex, Stored))) {
      IScsiKeepConfiguredAddresses(Record, Stored, Given);
    }
    Status = IScsiWriteAttempt(Record);
  }
  if (Record != nullptr) {
    FreePool(Record);
  }
  if (Stored != nullptr) {
    FreePool(Stored);
  }
  return Status;
}

// Continues the stored order from its present length. With slots 1 and 2 listed and AttemptNum 8,
// Made is 2 and the second loop appends 3 to 8. AttemptNum must not exceed ISCSI_MAX_ATTEMPTS_NUM,
// the size of Order.
EFI_STATUS IScsiCreateAttempts(UINT8 AttemptNum) {
  UINTN Size = 0;
  auto *Existing = (UINT8 *)IScsiReadConfigVariable(kInitialAttemptOrder, &Size);
  UINT8 Order[ISCSI_MAX_ATTEMPTS_NUM] = {};
  // Slots made before an interrupted first start stay as they are; creation goes on after them.
  UINTN Made = Size < AttemptNum ? Size : AttemptNum;
  if (Existing != nullptr) {
    CopyMem(Order, Existing, Made);
    FreePool(Existing);
  }
  auto *Attempt = (ISCSI_ATTEMPT_RECORD *)AllocateZeroedPool(sizeof(ISCSI_ATTEMPT_RECORD));
  if (Attempt == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  // A slot listed before an interruption whose record was never written is written now.
  for (UINTN Index = 1; Index <= Made; Index++) {
    // Only an absent record is filled in here; a damaged one reads as EFI_VOLUME_CORRUPTED and is
    // left alone.
    if (IScsiReadAttempt(Order[Index - 1], Attempt) == EFI_NOT_FOUND) {
      IScsiDefaultAttempt(Order[Index - 1], Attempt);
      Status = IScsiWriteAttempt(Attempt);
      if (EFI_ERROR(Status)) {
        FreePool(Attempt);
        return Status;
      }
    }
  }
  for (UINTN Index = Made + 1; Index <= AttemptNum; Index++) {
    Order[Index - 1] = (UINT8)Index;
    // The order grows by one slot before that slot's record is written. An interruption between
    // the two leaves a listed slot without a record, which the loop above completes on the next
    // call.
    Status = WriteConfigVariable(kInitialAttemptOrder, Index, Order);
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_LEVEL_ERROR, "%a: Failed to set 'InitialAttemptOrder' with Guid (%g): %r\n",
             "IScsiCreateAttempts", &gIScsiConfigGuid, Status));
      break;
    }
    // A sound record already in the slot (the order variable lost, say) is kept.
    if (!EFI_ERROR(IScsiReadAttempt((UINT8)Index, Attempt))) {
      continue;
    }
    IScsiDefaultAttempt((UINT8)Index, Attempt);
    Status = IScsiWriteAttempt(Attempt);
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_LEVEL_ERROR,
             "%a: Failed to set variable (mPrivate->PortString) with Guid (%g): %r\n",
             "IScsiCreateAttempts", &gIScsiInitiatorNameVariableGuid, Status));
      break;
    }
  }
  FreePool(Attempt);
  return Status;
}

ISCSI_ATTEMPT_RECORD *IScsiFindAttempt(UINT8 Index) {
  LIST_LINK *Head = &mPrivate->AttemptList;
  for (LIST_LINK *Entry = Head->ForwardLink; Entry != Head; Entry = Entry->ForwardLink) {
    // The link is cast straight to the record, so Link must stay the first member of
    // ISCSI_ATTEMPT_RECORD. The NIC list relies on the same layout.
    auto *Attempt = (ISCSI_ATTEMPT_RECORD *)Entry;
    if (Attempt->AttemptConfigIndex == Index) {
      return Attempt;
    }
  }
  return nullptr;
}

// Attempt is left out by address, not by slot number, so a caller that passes a copy of a listed
// attempt can get the original back.
ISCSI_ATTEMPT_RECORD *IScsiFindAttemptOnSameNic(const ISCSI_ATTEMPT_RECORD *Attempt, UINT8 Mode) {
  LIST_LINK *Head = &mPrivate->AttemptList;
  for (LIST_LINK *Entry = Head->ForwardLink; Entry != Head; Entry = Entry->ForwardLink) {
    auto *Other = (ISCSI_ATTEMPT_RECORD *)Entry;
    if (Other != Attempt && Other->NicIndex == Attempt->NicIndex && Other->Enabled == Mode) {
      return Other;
    }
  }
  return nullptr;
}

ISCSI_NIC_RECORD *IScsiFindNicInfo(UINT8 NicIndex) {
  LIST_LINK *Head = &mPrivate->NicInfoList;
  for (LIST_LINK *Entry = Head->ForwardLink; Entry != Head; Entry = Entry->ForwardLink) {
    auto *Nic = (ISCSI_NIC_RECORD *)Entry;
    if (Nic->NicIndex == NicIndex) {
      return Nic;
    }
  }
  return nullptr;
}

EFI_STATUS IScsiNicMacString(EFI_HANDLE Controller, CHAR16 *Text) {
  EFI_MAC_ADDRESS Mac;
  UINTN Size = 0;
  EFI_STATUS Status = NetLibReadMacAddress(Controller, &Mac, &Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  IScsiMacToString(&Mac, (UINT32)Size, NetLibFindVlanId(Controller), Text,
                   ISCSI_MAX_MAC_STRING_LEN);
  return EFI_SUCCESS;
}

// Serves one IP stack, chosen by Ipv6Flag, and can be called again for the other. A slot not yet
// listed is read, checked and given its DHCP exchange if it asks for one; a slot that is already
// listed gets another exchange only where this stack can still help it.
EFI_STATUS IScsiLoadAttempts(EFI_HANDLE Image, EFI_HANDLE Controller) {
  UINTN OrderSize = 0;
  auto *Order = (UINT8 *)IScsiReadConfigVariable(kAttemptOrder, &OrderSize);
  if (Order == nullptr) {
    return EFI_NOT_FOUND;
  }
  UINTN NameSize = sizeof(mPrivate->InitiatorName);
  EFI_STATUS Status =
      gIScsiInitiatorName.Get(&gIScsiInitiatorName, &NameSize, mPrivate->InitiatorName);
  if (EFI_ERROR(Status)) {
    FreePool(Order);
    return Status;
  }
  // NameSize is the size of the stored variable, so this length counts the NUL.
  mPrivate->InitiatorNameLength = NameSize;
  ISCSI_NIC_RECORD *Nic = IScsiFindNicInfo(mPrivate->CurrentNic);
  CHAR16 MacString[ISCSI_MAX_MAC_STRING_LEN];
  Status = IScsiNicMacString(Controller, MacString);
  if (Nic == nullptr || EFI_ERROR(Status)) {
    FreePool(Order);
    return EFI_NOT_FOUND;
  }
  BOOLEAN Ipv6 = mPrivate->Ipv6Flag;
  UINT8 Stack = Ipv6 ? IP_MODE_AUTOCONFIG_IP6 : IP_MODE_AUTOCONFIG_IP4;
  for (UINTN Index = 0; Index < OrderSize; Index++) {
    ISCSI_ATTEMPT_RECORD *Attempt = IScsiFindAttempt(Order[Index]);
    if (Attempt == nullptr) {
      Attempt = (ISCSI_ATTEMPT_RECORD *)AllocateZeroedPool(sizeof(ISCSI_ATTEMPT_RECORD));
      if (Attempt == nullptr) {
        FreePool(Order);
        return EFI_OUT_OF_RESOURCES;
      }
      // The order variable may name slots of other NICs, so a MAC string that does not match is
      // skipped and is no error.
      if (EFI_ERROR(IScsiReadAttempt(Order[Index], Attempt)) || Attempt->InUse != 1 ||
          !SameMacString(Attempt, MacString)) {
        FreePool(Attempt);
        continue;
      }
      Attempt->NicIndex = Nic->NicIndex;
      Attempt->DhcpSuccess = FALSE;
      Attempt->ValidIbftPath = mPrivate->EnableMpio;
      Attempt->ValidPath = FALSE;
      // Autoconfiguration takes both initiator and target data from DHCP. AutoConfigureMode notes
      // the stack tried, so that a later call can tell whether the other one is left.
      if (Attempt->IpMode == IP_MODE_AUTOCONFIG) {
        Attempt->InitiatorInfoFromDhcp = TRUE;
        Attempt->TargetInfoFromDhcp = TRUE;
        Attempt->AutoConfigureSuccess = FALSE;
        Attempt->AutoConfigureMode = Stack;
      }
      if (Attempt->Enabled != ISCSI_DISABLED && Attempt->InitiatorInfoFromDhcp) {
        // An IPv4 attempt first seen while IPv6 starts, with no matching autoconfigure mode, runs
        // nothing here. It is listed with DhcpSuccess FALSE, and the branch for listed attempts
        // runs its exchange when IPv4 starts on this NIC.
        BOOLEAN Runs = Ipv6 ? (Attempt->IpMode == IP_MODE_IP6 ||
                               Attempt->AutoConfigureMode == IP_MODE_AUTOCONFIG_IP6)
                            : (Attempt->IpMode == IP_MODE_IP4 ||
                               Attempt->AutoConfigureMode == IP_MODE_AUTOCONFIG_IP4);
        if (Runs && RunDhcp(Image, Controller, Attempt, Ipv6)) {
          Attempt->DhcpSuccess = TRUE;
        }
        (VOID) IScsiWriteAttemptState(Attempt);
      }
      // The attempt is not in the list yet and can be freed directly. Attempts inserted in earlier
      // rounds stay listed and counted.
      if (EFI_ERROR(IScsiSetAttemptHelp(Attempt, TRUE))) {
        FreePool(Attempt);
        FreePool(Order);
        return EFI_OUT_OF_RESOURCES;
      }
      InsertNodeAtTail(&mPrivate->AttemptList, &Attempt->Link);
      mPrivate->AttemptCount++;
      CountAttempt(Attempt);
      continue;
    }
    if (Attempt->Enabled == ISCSI_DISABLED) {
      continue;
    }
    // A stack that has already been tried is not repeated. If the mode is IP_MODE_AUTOCONFIG_IP4
    // and IPv6 is starting, the mode switches to IP_MODE_AUTOCONFIG_IP6 and DHCPv6 runs.
    if (Attempt->IpMode == IP_MODE_AUTOCONFIG && !Attempt->AutoConfigureSuccess) {
      if (Attempt->AutoConfigureMode == Stack) {
        continue;
      }
      Attempt->AutoConfigureMode = Stack;
      Attempt->InitiatorInfoFromDhcp = TRUE;
      Attempt->TargetInfoFromDhcp = TRUE;
      Attempt->DhcpSuccess = RunDhcp(Image, Controller, Attempt, Ipv6);
      (VOID) IScsiWriteAttemptState(Attempt);
    } else if (Attempt->InitiatorInfoFromDhcp && !Attempt->ValidPath &&
               Attempt->NicIndex == mPrivate->CurrentNic) {
      // The result of an earlier exchange is cleared first, and becomes TRUE again only if the
      // attempt's IP version is the one starting and DHCP succeeds.
      Attempt->DhcpSuccess = FALSE;
      if ((Ipv6 && Attempt->IpMode == IP_MODE_IP6) || (!Ipv6 && Attempt->IpMode == IP_MODE_IP4)) {
        Attempt->DhcpSuccess = RunDhcp(Image, Controller, Attempt, Ipv6);
      }
      (VOID) IScsiWriteAttemptState(Attempt);
    }
  }
  // The list follows the order variable.
  for (UINTN Index = 0; Index < OrderSize; Index++) {
    ISCSI_ATTEMPT_RECORD *Attempt = IScsiFindAttempt(Order[Index]);
    if (Attempt != nullptr) {
      // Moving each slot to the tail in turn sorts the list: for order 3, 1, 2 the list 1, 2, 3
      // stays as it is, then becomes 2, 3, 1 and at last 3, 1, 2.
      RemoveListNode(&Attempt->Link);
      InsertNodeAtTail(&mPrivate->AttemptList, &Attempt->Link);
    }
  }
  FreePool(Order);
  // With MPIO on, single-path attempts do not affect the result and ValidSinglePathCount is left
  // as it was.
  if (mPrivate->EnableMpio) {
    return EFI_SUCCESS;
  }
  if (mPrivate->SinglePathCount != 0) {
    mPrivate->ValidSinglePathCount = mPrivate->SinglePathCount;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

// The NIC is recognised by address and VLAN id together, since several VLANs can share one
// address. Stored variables are not touched, so its slots can be loaded again later.
EFI_STATUS IScsiDropNic(EFI_HANDLE Controller) {
  EFI_MAC_ADDRESS Mac;
  UINTN Size = 0;
  EFI_STATUS Status = NetLibReadMacAddress(Controller, &Mac, &Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT16 VlanId = NetLibFindVlanId(Controller);
  ISCSI_NIC_RECORD *Found = nullptr;
  LIST_LINK *Head = &mPrivate->NicInfoList;
  for (LIST_LINK *Entry = Head->ForwardLink; Entry != Head; Entry = Entry->ForwardLink) {
    auto *Nic = (ISCSI_NIC_RECORD *)Entry;
    if (Nic->HwAddressSize == Size && CompareMem(Nic->MacAddress.Addr, Mac.Addr, Size) == 0 &&
        Nic->VlanId == VlanId) {
      Found = Nic;
      break;
    }
  }
  if (Found == nullptr) {
    return EFI_NOT_FOUND;
  }
  UINT8 NicIndex = Found->NicIndex;
  mPrivate->CurrentNic = NicIndex;
  RemoveListNode(&Found->Link);
  FreePool(Found);
  mPrivate->NicCount--;
  Head = &mPrivate->AttemptList;
  for (LIST_LINK *Entry = Head->ForwardLink; Entry != Head;) {
    auto *Attempt = (ISCSI_ATTEMPT_RECORD *)Entry;
    // Entry moves on before the attempt is freed, because the link it would follow lies in that
    // memory.
    Entry = Entry->ForwardLink;
    if (Attempt->NicIndex != NicIndex) {
      continue;
    }
    RemoveListNode(&Attempt->Link);
    mPrivate->AttemptCount--;
    if (Attempt->Enabled == ISCSI_ENABLED_FOR_MPIO) {
      Lower(&mPrivate->MpioCount);
      // EnableMpio follows the counter: with one MPIO attempt on each of two NICs, dropping the
      // first leaves it set, and dropping the second clears it.
      if (mPrivate->MpioCount == 0) {
        mPrivate->EnableMpio = FALSE;
      }
      if (Attempt->AuthenticationType == ISCSI_AUTH_TYPE_KRB) {
        Lower(&mPrivate->Krb5MpioCount);
      }
    } else if (Attempt->Enabled == ISCSI_ENABLED) {
      Lower(&mPrivate->SinglePathCount);
      Lower(&mPrivate->ValidSinglePathCount);
    }
    FreePool(Attempt);
  }
  return EFI_SUCCESS;
}

// Autoconfigured attempts count for both IP versions. An IPv4 attempt with a static initiator
// address but its target from DHCP still answers TRUE for version 4, provided it is in use.
BOOLEAN IScsiNicUsesDhcp(EFI_HANDLE Controller, UINT8 IpVersion) {
  return AnyStoredAttempt(Controller, [IpVersion](const ISCSI_ATTEMPT_RECORD &Attempt) {
    BOOLEAN Stack = Attempt.IpMode == IP_MODE_AUTOCONFIG ||
                    (IpVersion == 4 && Attempt.IpMode == IP_MODE_IP4) ||
                    (IpVersion == 6 && Attempt.IpMode == IP_MODE_IP6);
    return Stack && Attempt.InUse == 1 &&
           (Attempt.IpMode == IP_MODE_AUTOCONFIG || Attempt.InitiatorInfoFromDhcp ||
            Attempt.TargetInfoFromDhcp);
  });
}

BOOLEAN IScsiNicUsesDns(EFI_HANDLE Controller) {
  return AnyStoredAttempt(Controller, [](const ISCSI_ATTEMPT_RECORD &Attempt) {
    // A target that comes from DHCP counts even with DnsMode off, as a DHCP root path may give a
    // host name that has to be resolved.
    return Attempt.DnsMode || Attempt.TargetInfoFromDhcp;
  });
}
