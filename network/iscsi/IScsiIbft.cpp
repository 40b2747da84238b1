// The iBFT: the published attempt and the other attempts that may be published, each as a NIC
// and a target structure, written into 2048 bytes and installed through the ACPI table
// protocol in place of the table of the previous call.
#include "network/iscsi/IScsiIbft.h"

#include "Protocol/AcpiTable.h"
#include "network/iscsi/IScsiAttempts.h"
#include "network/iscsi/IScsiMisc.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Checksum.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/SafeString.h"
#include "support/uefi/ConfigurationTable.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

constinit BOOLEAN mIbftInstalled = FALSE;
constinit UINTN mIbftTableKey = 0;

constexpr UINTN kControlOffset = sizeof(ISCSI_IBFT_HEADER);
// Control bytes before the first NIC offset, and per NIC/target pair.
constexpr UINTN kControlFixed = offsetof(ISCSI_IBFT_CONTROL, NIC0Offset);
constexpr UINTN kControlPerPair = 2 * sizeof(UINT16);

constexpr UINTN AlignUp(UINTN Value) {
  return (Value + ISCSI_IBFT_ALIGNMENT - 1) & ~(ISCSI_IBFT_ALIGNMENT - 1);
}

// The control structure always has room for two pairs.
constexpr UINTN ControlLength(UINTN Pairs) {
  return Pairs > 2 ? kControlFixed + kControlPerPair * Pairs : sizeof(ISCSI_IBFT_CONTROL);
}
constexpr UINTN InitiatorOffset(UINTN Pairs) {
  return kControlOffset + AlignUp(ControlLength(Pairs));
}
constexpr UINTN NicOffset(UINTN Pairs, UINTN Index) {
  return InitiatorOffset(Pairs) + AlignUp(sizeof(ISCSI_IBFT_INITIATOR)) +
         Index * (AlignUp(sizeof(ISCSI_IBFT_NIC)) + AlignUp(sizeof(ISCSI_IBFT_TARGET)));
}
constexpr UINTN TargetOffset(UINTN Pairs, UINTN Index) {
  return NicOffset(Pairs, Index) + AlignUp(sizeof(ISCSI_IBFT_NIC));
}
// The first byte after the last target structure.
constexpr UINTN StructuresEnd(UINTN Pairs) {
  return TargetOffset(Pairs, Pairs - 1) + sizeof(ISCSI_IBFT_TARGET);
}
static_assert(InitiatorOffset(1) == 72 && NicOffset(1, 0) == 152 && TargetOffset(1, 0) == 256);
static_assert(ControlLength(3) == 22 && InitiatorOffset(3) == 72);

// A string of a fixed-size field: never read past the field, whatever the stored bytes hold.
struct IbftString {
  const CHAR8 *Text;
  UINTN Length;
};
IbftString FieldString(const CHAR8 *Field, UINTN FieldSize) {
  return {Field, AsciiStrnLenS(Field, FieldSize - 1)};
}

BOOLEAN IsMutual(const ISCSI_ATTEMPT_RECORD *Attempt) {
  return Attempt->AuthConfig.CHAPType == ISCSI_CHAP_MUTUAL;
}

// The target strings of one pair, in the order they are written; returns how many.
UINTN PairStrings(const ISCSI_ATTEMPT_RECORD *Attempt, IbftString *Strings) {
  UINTN Count = 0;
  Strings[Count++] = FieldString(Attempt->TargetName, sizeof(Attempt->TargetName));
  if (Attempt->AuthenticationType == ISCSI_AUTH_TYPE_CHAP) {
    const ISCSI_CHAP_AUTH_CONFIG_NVDATA &Chap = Attempt->AuthConfig;
    Strings[Count++] = FieldString(Chap.CHAPName, sizeof(Chap.CHAPName));
    Strings[Count++] = FieldString(Chap.CHAPSecret, sizeof(Chap.CHAPSecret));
    if (IsMutual(Attempt)) {
      Strings[Count++] = FieldString(Chap.ReverseCHAPName, sizeof(Chap.ReverseCHAPName));
      Strings[Count++] = FieldString(Chap.ReverseCHAPSecret, sizeof(Chap.ReverseCHAPSecret));
    }
  }
  return Count;
}
constexpr UINTN kMaxPairStrings = 5;

UINTN PairStringBytes(const ISCSI_ATTEMPT_RECORD *Attempt) {
  IbftString Strings[kMaxPairStrings];
  UINTN Count = PairStrings(Attempt, Strings);
  UINTN Bytes = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    Bytes += Strings[Index].Length + 1;
  }
  return Bytes;
}

// The initiator name as the initiator-name protocol gave its size (the NUL not counted).
IbftString InitiatorString() {
  UINTN Length = mPrivate->InitiatorNameLength > 0 ? mPrivate->InitiatorNameLength - 1 : 0;
  if (Length > sizeof(mPrivate->InitiatorName) - 1) {
    Length = sizeof(mPrivate->InitiatorName) - 1;
  }
  return {mPrivate->InitiatorName, Length};
}

BOOLEAN MayPublish(const ISCSI_ATTEMPT_RECORD *Attempt) {
  return Attempt->Enabled != ISCSI_DISABLED && Attempt->AuthenticationType != ISCSI_AUTH_TYPE_KRB &&
         (!mPrivate->EnableMpio || Attempt->Enabled == ISCSI_ENABLED_FOR_MPIO) &&
         Attempt->ValidIbftPath && IScsiFindNicInfo(Attempt->NicIndex) != nullptr;
}

// The attempts to describe: the published one first, then the others in list order.
UINTN ChoosePairs(ISCSI_ATTEMPT_RECORD **Pairs) {
  UINTN Count = 0;
  ISCSI_ATTEMPT_RECORD *Selected = IScsiFindAttempt(mPrivate->BootSelectedIndex);
  if (Selected == nullptr) {
    return 0;
  }
  if (MayPublish(Selected)) {
    Pairs[Count++] = Selected;
  }
  LIST_LINK *Head = &mPrivate->AttemptList;
  for (LIST_LINK *Entry = Head->ForwardLink; Entry != Head && Count < ISCSI_MAX_ATTEMPTS_NUM;
       Entry = Entry->ForwardLink) {
    auto *Attempt = (ISCSI_ATTEMPT_RECORD *)Entry;
    if (Attempt != Selected && MayPublish(Attempt)) {
      Pairs[Count++] = Attempt;
    }
  }
  return Count;
}

// How many of the chosen pairs fit whole into the table: the structures grow from the front
// and the strings from the end, and they must not meet.
UINTN PairsThatFit(ISCSI_ATTEMPT_RECORD *const *Pairs, UINTN Count) {
  UINTN StringBytes = InitiatorString().Length + 1;
  UINTN Fit = 0;
  while (Fit < Count) {
    UINTN Needed = StringBytes + PairStringBytes(Pairs[Fit]);
    if (StructuresEnd(Fit + 1) + Needed > ISCSI_IBFT_TABLE_SIZE) {
      break;
    }
    StringBytes = Needed;
    Fit++;
  }
  return Fit;
}

// Places a string directly below the previous one; returns its offset.
UINT16 AddString(UINT8 *Table, UINTN *StringStart, IbftString String) {
  *StringStart -= String.Length + 1;
  CopyMem(Table + *StringStart, String.Text, String.Length);
  Table[*StringStart + String.Length] = 0;
  return (UINT16)*StringStart;
}

BOOLEAN RanOverIpv6(const ISCSI_ATTEMPT_RECORD *Attempt) {
  return Attempt->IpMode == IP_MODE_IP6 || (Attempt->IpMode == IP_MODE_AUTOCONFIG &&
                                            Attempt->AutoConfigureMode == IP_MODE_AUTOCONFIG_IP6);
}

// IPv6 addresses as stored; an IPv4 address as an IPv4-mapped IPv6 address.
VOID FillAddress(const ISCSI_ATTEMPT_RECORD *Attempt, EFI_IP_ADDRESS Source,
                 EFI_IPv6_ADDRESS *Field) {
  if (RanOverIpv6(Attempt)) {
    CopyMem(Field, &Source.v6, sizeof(*Field));
    return;
  }
  ZeroMem(Field, sizeof(*Field));
  Field->Addr[10] = 0xFF;
  Field->Addr[11] = 0xFF;
  CopyMem(&Field->Addr[12], &Source.v4, sizeof(Source.v4));
}

VOID FillHeader(UINT8 *Table, const EFI_ACPI_DESCRIPTION_HEADER *Oem) {
  auto *Header = (ISCSI_IBFT_HEADER *)Table;
  Header->Header.Signature = ISCSI_IBFT_SIGNATURE;
  Header->Header.Length = (UINT32)ISCSI_IBFT_TABLE_SIZE;
  Header->Header.Revision = ISCSI_IBFT_REVISION;
  CopyMem(Header->Header.OemId, Oem->OemId, sizeof(Header->Header.OemId));
  Header->Header.OemTableId = Oem->OemTableId;
}

VOID FillStructureHeader(ISCSI_IBFT_STRUCTURE_HEADER *Header, UINT8 Id, UINTN Length, UINTN Index,
                         UINT8 Flags) {
  Header->StructureId = Id;
  Header->Version = ISCSI_IBFT_STRUCTURE_VERSION;
  Header->Length = (UINT16)Length;
  Header->Index = (UINT8)Index;
  Header->Flags = Flags;
}

VOID FillNic(UINT8 *Table, UINTN Offset, UINTN Index, const ISCSI_ATTEMPT_RECORD *Attempt) {
  const ISCSI_NIC_RECORD *Record = IScsiFindNicInfo(Attempt->NicIndex);
  ISCSI_IBFT_NIC Nic = {};
  FillStructureHeader(&Nic.Header, ISCSI_IBFT_NIC_ID, sizeof(Nic), Index,
                      Index == 0
                          ? ISCSI_IBFT_BLOCK_VALID | ISCSI_IBFT_BOOT_SELECTED | ISCSI_IBFT_GLOBAL
                          : ISCSI_IBFT_BLOCK_VALID | ISCSI_IBFT_GLOBAL);
  FillAddress(Attempt, Attempt->LocalIp, &Nic.Ip);
  Nic.SubnetMaskPrefix =
      RanOverIpv6(Attempt) ? Attempt->PrefixLength : IScsiMaskToPrefixLength(&Attempt->SubnetMask);
  Nic.Origin = Attempt->InitiatorInfoFromDhcp ? ISCSI_IBFT_ORIGIN_DHCP : ISCSI_IBFT_ORIGIN_MANUAL;
  FillAddress(Attempt, Attempt->Gateway, &Nic.Gateway);
  FillAddress(Attempt, Attempt->PrimaryDns, &Nic.PrimaryDns);
  FillAddress(Attempt, Attempt->SecondaryDns, &Nic.SecondaryDns);
  FillAddress(Attempt, Attempt->DhcpServer, &Nic.DhcpServer);
  Nic.VLanTag = Record->VlanId;
  CopyMem(Nic.Mac, Record->MacAddress.Addr, sizeof(Nic.Mac));
  Nic.PciLocation =
      (UINT16)(Record->BusNumber << 8 | Record->DeviceNumber << 3 | Record->FunctionNumber);
  CopyMem(Table + Offset, &Nic, sizeof(Nic));
}

VOID FillTarget(UINT8 *Table, UINTN Offset, UINTN Index, const ISCSI_ATTEMPT_RECORD *Attempt,
                UINTN *StringStart) {
  ISCSI_IBFT_TARGET Target = {};
  FillStructureHeader(
      &Target.Header, ISCSI_IBFT_TARGET_ID, sizeof(Target), Index,
      Index == 0 ? ISCSI_IBFT_BLOCK_VALID | ISCSI_IBFT_BOOT_SELECTED : ISCSI_IBFT_BLOCK_VALID);
  FillAddress(Attempt, Attempt->TargetIp, &Target.Ip);
  Target.Port = Attempt->TargetPort;
  CopyMem(Target.BootLun, Attempt->BootLun, sizeof(Target.BootLun));
  Target.NicIndex = (UINT8)Index;
  Target.CHAPType = ISCSI_IBFT_CHAP_NONE;
  if (Attempt->AuthenticationType == ISCSI_AUTH_TYPE_CHAP) {
    Target.CHAPType = IsMutual(Attempt) ? ISCSI_IBFT_CHAP_MUTUAL : ISCSI_IBFT_CHAP;
  }
  // The strings in PairStrings' order: target name, CHAP name and secret, reverse name and
  // secret.
  UINT16 *Fields[kMaxPairStrings][2] = {
      {&Target.IScsiNameLength, &Target.IScsiNameOffset},
      {&Target.CHAPNameLength, &Target.CHAPNameOffset},
      {&Target.CHAPSecretLength, &Target.CHAPSecretOffset},
      {&Target.ReverseCHAPNameLength, &Target.ReverseCHAPNameOffset},
      {&Target.ReverseCHAPSecretLength, &Target.ReverseCHAPSecretOffset}};
  IbftString Strings[kMaxPairStrings];
  UINTN Count = PairStrings(Attempt, Strings);
  for (UINTN String = 0; String < Count; String++) {
    *Fields[String][0] = (UINT16)Strings[String].Length;
    *Fields[String][1] = AddString(Table, StringStart, Strings[String]);
  }
  CopyMem(Table + Offset, &Target, sizeof(Target));
}

// Writes the whole table of Count pairs (all of which fit) into the zeroed Table.
VOID BuildTable(UINT8 *Table, const EFI_ACPI_DESCRIPTION_HEADER *Oem,
                ISCSI_ATTEMPT_RECORD *const *Pairs, UINTN Count) {
  FillHeader(Table, Oem);
  UINTN StringStart = ISCSI_IBFT_TABLE_SIZE;

  ISCSI_IBFT_INITIATOR Initiator = {};
  FillStructureHeader(&Initiator.Header, ISCSI_IBFT_INITIATOR_ID, sizeof(Initiator), 0,
                      ISCSI_IBFT_BLOCK_VALID | ISCSI_IBFT_BOOT_SELECTED);
  IbftString Name = InitiatorString();
  Initiator.IScsiNameLength = (UINT16)Name.Length;
  Initiator.IScsiNameOffset = AddString(Table, &StringStart, Name);
  CopyMem(Table + InitiatorOffset(Count), &Initiator, sizeof(Initiator));

  UINT8 *Control = Table + kControlOffset;
  ISCSI_IBFT_STRUCTURE_HEADER ControlHeader = {};
  FillStructureHeader(&ControlHeader, ISCSI_IBFT_CONTROL_ID, ControlLength(Count), 0, 0);
  CopyMem(Control, &ControlHeader, sizeof(ControlHeader));
  UINT16 Offset = (UINT16)InitiatorOffset(Count);
  CopyMem(Control + offsetof(ISCSI_IBFT_CONTROL, InitiatorOffset), &Offset, sizeof(Offset));

  for (UINTN Index = 0; Index < Count; Index++) {
    FillNic(Table, NicOffset(Count, Index), Index, Pairs[Index]);
    FillTarget(Table, TargetOffset(Count, Index), Index, Pairs[Index], &StringStart);
    UINT16 Offsets[2] = {(UINT16)NicOffset(Count, Index), (UINT16)TargetOffset(Count, Index)};
    CopyMem(Control + kControlFixed + kControlPerPair * Index, Offsets, sizeof(Offsets));
  }
  auto *Header = (EFI_ACPI_DESCRIPTION_HEADER *)Table;
  Header->Checksum = ComputeCheckSum8(Table, ISCSI_IBFT_TABLE_SIZE);
}

// The table whose OEM id and OEM table id the iBFT copies: the XSDT when the RSDP has one,
// else the RSDT; NULL when there is neither.
[[nodiscard]] EFI_STATUS FindOemSource(const EFI_ACPI_DESCRIPTION_HEADER **Source) {
  VOID *Found = nullptr;
  EFI_STATUS Status = FindConfigurationTable(&gEfiAcpi20TableGuid, &Found);
  if (EFI_ERROR(Status)) {
    Status = FindConfigurationTable(&gEfiAcpi10TableGuid, &Found);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const auto *Rsdp = (const EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER *)Found;
  *Source = nullptr;
  if (Rsdp->Revision >= EFI_ACPI_RSDP_REVISION_2 && Rsdp->XsdtAddress != 0) {
    *Source = (const EFI_ACPI_DESCRIPTION_HEADER *)(UINTN)Rsdp->XsdtAddress;
  } else if (Rsdp->RsdtAddress != 0) {
    *Source = (const EFI_ACPI_DESCRIPTION_HEADER *)(UINTN)Rsdp->RsdtAddress;
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS IScsiInstallIbft() {
  EFI_ACPI_TABLE_PROTOCOL *AcpiTable = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiAcpiTableProtocolGuid, nullptr, (VOID **)&AcpiTable);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const EFI_ACPI_DESCRIPTION_HEADER *Oem = nullptr;
  Status = FindOemSource(&Oem);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Oem == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (mIbftInstalled) {
    // A table that is gone already (removed by another) is what the uninstall wants.
    Status = AcpiTable->UninstallAcpiTable(AcpiTable, mIbftTableKey);
    if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) {
      return Status;
    }
    mIbftInstalled = FALSE;
  }
  // The pairs are counted as they are chosen, so the control structure lists exactly the
  // pairs written.
  ISCSI_ATTEMPT_RECORD *Pairs[ISCSI_MAX_ATTEMPTS_NUM];
  UINTN Chosen = ChoosePairs(Pairs);
  if (Chosen == 0) {
    return EFI_SUCCESS;
  }
  UINTN Count = PairsThatFit(Pairs, Chosen);
  if (Count < Chosen) {
    DEBUG((DEBUG_LEVEL_WARNING,
           "iSCSI: %d of %d targets left out of the iBFT: no room in %d bytes\n", Chosen - Count,
           Chosen, ISCSI_IBFT_TABLE_SIZE));
  }
  auto *Table = (UINT8 *)AllocateZeroedPool(ISCSI_IBFT_BUFFER_SIZE);
  if (Table == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  BuildTable(Table, Oem, Pairs, Count);
  Status = AcpiTable->InstallAcpiTable(AcpiTable, Table, ISCSI_IBFT_TABLE_SIZE, &mIbftTableKey);
  mIbftInstalled = !EFI_ERROR(Status);
  FreePool(Table);
  return Status;
}
