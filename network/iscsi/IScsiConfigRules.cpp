// What the attempt form's questions and the attempt keywords share: address rules, the target
// address, the mode counters, help texts and claiming a slot for a NIC.
#include "network/iscsi/IScsiAttempts.h"
#include "network/iscsi/IScsiConfig.h"
#include "network/iscsi/IScsiMisc.h"
#include "support/base/memory/Memory.h"
#include "support/base/print/Print.h"
#include "support/base/string/String.h"
#include "support/net/NetAddress.h"
#include "support/uefi/HiiStringById.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Checks and applies changes to attempt records, reporting to the user where a value is refused or
// two attempts share a NIC. The setters work on the record in memory; only the order list is
// written to a variable here. The mode change also keeps the driver-wide counters in mPrivate in
// step with the records, so a record's mode has to change through it. A slot is first claimed for
// a NIC, which fills the NIC index and MAC text that building the help text later reads.
constexpr const CHAR16 *kModeNames[] = {u"Disabled", u"Enabled", u"Enabled for MPIO"};
// Indexed by IpMode, as the table above is by Enabled, so the order of the names must follow those
// values.
constexpr const CHAR16 *kIpNames[] = {u"IP4", u"IP6", u"Autoconfigure"};

// Copies the bytes out first because the address structure need not be aligned for a 32-bit read,
// then swaps them so that masks and addresses can be compared as numbers.
UINT32 HostOrder(const EFI_IPv4_ADDRESS &Address) {
  UINT32 Value;
  CopyMem(&Value, Address.Addr, sizeof(Value));
  return NTOHL(Value);
}

}  // namespace

// Checks one typed address and stores it only if it passes; on refusal a message is shown and the
// record stays unchanged. The local address and gateway are judged against the mask stored so far,
// and while that mask is zero any address that parses is taken.
EFI_STATUS IScsiSetIp4Field(ISCSI_ATTEMPT_RECORD *Attempt, ISCSI_IP4_FIELD Field,
                            const CHAR16 *Text) {
  CHAR8 Ascii[ISCSI_IP_TEXT_LENGTH];
  IScsiUcs2ToAscii(Text, Ascii, sizeof(Ascii));
  EFI_IP_ADDRESS Address = {};
  // Indexed by Field, so the texts must stay in the order local address, subnet mask, gateway.
  static constexpr const CHAR16 *kRefused[] = {u"Invalid IP address!", u"Invalid Subnet Mask!",
                                               u"Invalid Gateway!"};
  BOOLEAN Parsed = !EFI_ERROR(IScsiAsciiToIp(Ascii, IP_MODE_IP4, &Address));
  UINT32 Mask = HostOrder(Attempt->SubnetMask);
  UINT32 Value = HostOrder(Address.v4);
  BOOLEAN Good = Parsed;
  if (Good && Field == IScsiLocalIp) {
    Good = Mask == 0 || NetIp4IsUnicastAddress(Value, Mask);
  } else if (Good && Field == IScsiSubnetMask) {
    // A prefix length of 0 marks a mask that is refused, so the zero mask, which clears the field,
    // has to be let through before that test.
    Good = Value == 0 || IScsiMaskToPrefixLength(&Address.v4) != 0;
  } else if (Good && Field == IScsiGateway) {
    Good = Value == 0 || Mask == 0 || NetIp4IsUnicastAddress(Value, Mask);
  }
  if (!Good) {
    IScsiShowMessage(kRefused[Field]);
    return EFI_INVALID_PARAMETER;
  }
  if (Field == IScsiLocalIp) {
    CopyMem(&Attempt->LocalIp.v4, &Address.v4, sizeof(EFI_IPv4_ADDRESS));
  } else if (Field == IScsiSubnetMask) {
    CopyMem(&Attempt->SubnetMask, &Address.v4, sizeof(EFI_IPv4_ADDRESS));
  } else {
    CopyMem(&Attempt->Gateway.v4, &Address.v4, sizeof(EFI_IPv4_ADDRESS));
  }
  return EFI_SUCCESS;
}

// Cannot fail: text that is not a valid target address for IpMode is kept as a host name to be
// resolved later. DnsMode tells which of TargetIp and TargetUrl counts; taking an address leaves
// the old TargetUrl in place.
VOID IScsiSetTargetAddress(ISCSI_ATTEMPT_RECORD *Attempt, UINT8 IpMode, const CHAR16 *Text) {
  CHAR8 Ascii[ISCSI_TARGET_URI_MAX_SIZE - 31];  // 223 characters and the NUL
  IScsiUcs2ToAscii(Text, Ascii, sizeof(Ascii));
  EFI_IP_ADDRESS Address = {};
  if (!EFI_ERROR(IScsiAsciiToIp(Ascii, IpMode, &Address)) &&
      IScsiIsTargetIpValid(IpMode, &Address)) {
    Attempt->DnsMode = FALSE;
    CopyMem(&Attempt->TargetIp, &Address, sizeof(Address));
    return;
  }
  Attempt->DnsMode = TRUE;
  ZeroMem(&Attempt->TargetIp, sizeof(Attempt->TargetIp));
  ZeroMem(Attempt->TargetUrl, sizeof(Attempt->TargetUrl));
  // Copies without the NUL; the zeroing just above supplies it and removes the tail of a longer
  // earlier name.
  CopyMem(Attempt->TargetUrl, Ascii, AsciiStrLen(Ascii));
}

EFI_STATUS IScsiChangeMode(ISCSI_ATTEMPT_RECORD *Attempt, UINT8 NewMode) {
  UINT8 Old = Attempt->Enabled;
  if (Old == NewMode) {
    return EFI_SUCCESS;
  }
  // Runs before anything is changed, so that a counter at zero is never decremented and wrapped,
  // and a refused change leaves counters and record as they were.
  if ((Old == ISCSI_ENABLED_FOR_MPIO && mPrivate->MpioCount == 0) ||
      (Old == ISCSI_ENABLED && mPrivate->SinglePathCount == 0)) {
    return EFI_ABORTED;
  }
  // The old mode is taken out before the new one is counted. Going from MPIO to single path with
  // MpioCount 1 and SinglePathCount 0 gives 0 and 1, and EnableMpio becomes FALSE.
  if (Old == ISCSI_ENABLED_FOR_MPIO) {
    mPrivate->MpioCount--;
    if (mPrivate->MpioCount == 0) {
      mPrivate->EnableMpio = FALSE;
    }
  } else if (Old == ISCSI_ENABLED) {
    mPrivate->SinglePathCount--;
  }
  if (NewMode == ISCSI_ENABLED_FOR_MPIO) {
    mPrivate->MpioCount++;
    mPrivate->EnableMpio = TRUE;
  } else if (NewMode == ISCSI_ENABLED) {
    mPrivate->SinglePathCount++;
  }
  Attempt->Enabled = NewMode;
  return EFI_SUCCESS;
}

// Needs a claimed slot whose NIC is still known; otherwise it returns EFI_NOT_FOUND and the help
// text stays as it is.
EFI_STATUS IScsiSetAttemptHelp(ISCSI_ATTEMPT_RECORD *Attempt, BOOLEAN WithModes) {
  ISCSI_NIC_RECORD *Nic = IScsiFindNicInfo(Attempt->NicIndex);
  if (Nic == nullptr) {
    return EFI_NOT_FOUND;
  }
  CHAR16 Mac[ISCSI_MAX_MAC_STRING_LEN];
  IScsiAsciiToUcs2(Attempt->MacString, Mac, ISCSI_MAX_MAC_STRING_LEN);
  CHAR16 Help[2 * ISCSI_MAX_MAC_STRING_LEN];
  if (WithModes) {
    // Values beyond the name tables fall back to entry 0, as they would otherwise index past the
    // end.
    UINT8 Mode = Attempt->Enabled <= ISCSI_ENABLED_FOR_MPIO ? Attempt->Enabled : 0;
    UINT8 Ip = Attempt->IpMode <= IP_MODE_AUTOCONFIG ? Attempt->IpMode : 0;
    UnicodeBufferPrint(Help, sizeof(Help),
                       u"MAC: %s, PFA: Bus %d | Dev %d | Func %d, iSCSI mode: %s, IP version: %s",
                       Mac, Nic->BusNumber, Nic->DeviceNumber, Nic->FunctionNumber,
                       kModeNames[Mode], kIpNames[Ip]);
  } else {
    UnicodeBufferPrint(Help, sizeof(Help), u"MAC: %s, PFA: Bus %d | Dev %d | Func %d", Mac,
                       Nic->BusNumber, Nic->DeviceNumber, Nic->FunctionNumber);
  }
  // The returned id is kept so that the next call names the same string; on 0 the old token is
  // left in the record.
  EFI_STRING_ID Token =
      HiiSetStringById(mIScsiFormInfo->RegisteredHandle, Attempt->AttemptHelpToken, Help);
  if (Token == 0) {
    return EFI_OUT_OF_RESOURCES;
  }
  Attempt->AttemptHelpToken = Token;
  return EFI_SUCCESS;
}

// Format must take exactly two strings, this attempt's name and then the other's. The buffer holds
// 63 characters and each name up to 11, so the fixed text may have at most 41.
VOID IScsiWarnSameNic(const ISCSI_ATTEMPT_RECORD *Attempt, UINT8 Mode, const CHAR16 *Format) {
  ISCSI_ATTEMPT_RECORD *Same = IScsiFindAttemptOnSameNic(Attempt, Mode);
  if (Same == nullptr) {
    return;
  }
  CHAR16 Warning[64], Mine[ISCSI_ATTEMPT_NAME_SIZE], Theirs[ISCSI_ATTEMPT_NAME_SIZE];
  IScsiAsciiToUcs2(Attempt->AttemptName, Mine, ISCSI_ATTEMPT_NAME_SIZE);
  IScsiAsciiToUcs2(Same->AttemptName, Theirs, ISCSI_ATTEMPT_NAME_SIZE);
  UnicodeBufferPrint(Warning, sizeof(Warning), Format, Mine, Theirs);
  IScsiShowMessage(Warning);
}

VOID IScsiNicMacText(const ISCSI_NIC_RECORD *Nic, CHAR16 *Mac) {
  IScsiMacToString(&Nic->MacAddress, Nic->HwAddressSize, Nic->VlanId, Mac,
                   ISCSI_MAX_MAC_STRING_LEN);
}

// Ties the record to Nic in memory only; storing it and adding it to the order are left to the
// caller.
VOID IScsiClaimSlot(ISCSI_ATTEMPT_RECORD *Attempt, const ISCSI_NIC_RECORD *Nic) {
  CHAR16 Mac[ISCSI_MAX_MAC_STRING_LEN];
  IScsiNicMacText(Nic, Mac);
  IScsiUcs2ToAscii(Mac, Attempt->MacString, ISCSI_MAX_MAC_STRING_LEN);
  Attempt->NicIndex = Nic->NicIndex;
  Attempt->InUse = 1;
  IScsiIsIdFromMac(&Nic->MacAddress, Attempt->IsId);
}

// Moves Index to the end of the stored order, dropping zeros and its own earlier entry: 3, 1, 0, 2
// with Index 1 becomes 3, 2, 1. Without a stored order the result is Index alone.
EFI_STATUS IScsiAppendToOrder(UINT8 Index) {
  UINTN Size = 0;
  auto *Order = (UINT8 *)IScsiReadConfigVariable(u"AttemptOrder", &Size);
  UINT8 NewOrder[ISCSI_MAX_ATTEMPTS_NUM];
  UINTN Used = 0;
  // Stops at seven kept entries, which leaves the last of the eight places for Index.
  for (UINTN Place = 0; Order != nullptr && Place < Size && Used + 1 < sizeof(NewOrder); Place++) {
    if (Order[Place] != 0 && Order[Place] != Index) {
      NewOrder[Used++] = Order[Place];
    }
  }
  if (Order != nullptr) {
    FreePool(Order);
  }
  NewOrder[Used++] = Index;
  // Used is at least 1 here, which matters because SetVariable with size 0 would delete the
  // variable.
  return gRT->SetVariable(u"AttemptOrder", &gIScsiConfigGuid, ISCSI_CONFIG_VAR_ATTR, Used,
                          NewOrder);
}
