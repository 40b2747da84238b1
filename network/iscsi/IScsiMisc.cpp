// Conversions of names, addresses, LUNs, ISIDs and MAC strings.
#include "network/iscsi/IScsiMisc.h"

#include "network/iscsi/IScsiAttempt.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/base/print/Print.h"
#include "support/base/string/Character.h"
#include "support/base/string/IpAddressText.h"
#include "support/base/string/SafeString.h"
#include "support/base/string/String.h"

namespace {

// Converts iSCSI values between their stored bytes and their text, for display, for parsing
// configured or received strings, and for filling in a new attempt. The functions keep no state
// between calls and write only into buffers the caller supplies, so they can be called in any
// order. Formatters build UCS-2 text and rely on the capacities declared in the header; parsers
// report bad text through an EFI_STATUS, except the number parser, which stops or saturates
// instead. The two digit tables set the letter case of the output.
constexpr CHAR16 kUpperHex[] = u"0123456789ABCDEF";
constexpr CHAR16 kLowerHex[] = u"0123456789abcdef";
constexpr UINTN kMaxNumber = ~(UINTN)0;

// Hexadecimal digits of Value without leading zeros ("0" for 0); returns the end of the text.
CHAR16 *AppendHex(CHAR16 *Out, UINT32 Value, const CHAR16 *Digits) {
  CHAR16 Reversed[8];
  UINTN Count = 0;
  do {
    Reversed[Count++] = Digits[Value & 0xF];
    Value >>= 4;
  } while (Value != 0);
  while (Count > 0) {
    *Out++ = Reversed[--Count];
  }
  return Out;
}

}  // namespace

VOID IScsiDefaultAttempt(UINT8 Index, ISCSI_ATTEMPT_RECORD *Attempt) {
  // Clearing comes first: whatever is not set below stays zero.
  ZeroMem(Attempt, sizeof(*Attempt));
  Attempt->AttemptConfigIndex = Index;
  Attempt->TargetPort = ISCSI_WELL_KNOWN_PORT;
  Attempt->ConnectTimeout = CONNECT_DEFAULT_TIMEOUT;
  Attempt->AuthenticationType = ISCSI_AUTH_TYPE_CHAP;
  Attempt->AuthConfig.CHAPType = ISCSI_CHAP_UNI;
  AsciiBufferPrint(Attempt->AttemptName, sizeof(Attempt->AttemptName), "Attempt %d", (UINTN)Index);
}

EFI_STATUS IScsiCanonicalizeName(CHAR8 *Name, UINTN Length) {
  if (Name == nullptr) {
    return EFI_PROTOCOL_ERROR;
  }
  // Lower-casing precedes both tests, so "IQN.Com" is accepted as "iqn.com". Length must not count
  // the NUL, because a NUL inside the range is refused like any other foreign character.
  for (UINTN Index = 0; Index < Length; Index++) {
    CHAR8 Char = Name[Index];
    if (Char >= 'A' && Char <= 'Z') {
      Char = (CHAR8)(Char - 'A' + 'a');
      Name[Index] = Char;
    }
    if (!((Char >= 'a' && Char <= 'z') || (Char >= '0' && Char <= '9') || Char == ':' ||
          Char == '-' || Char == '.')) {
      return EFI_PROTOCOL_ERROR;
    }
  }
  if (Length < 4 || AsciiStrnCompare(Name, "iqn.", 4) != 0) {
    return EFI_PROTOCOL_ERROR;
  }
  return EFI_SUCCESS;
}

UINT8 IScsiMaskToPrefixLength(const EFI_IPv4_ADDRESS *Mask) {
  UINT32 Value = ((UINT32)Mask->Addr[0] << 24) | ((UINT32)Mask->Addr[1] << 16) |
                 ((UINT32)Mask->Addr[2] << 8) | Mask->Addr[3];
  UINT8 Length = 0;
  while ((Value & 0x80000000U) != 0) {
    Length++;
    Value <<= 1;
  }
  return Value == 0 ? Length : 0;
}

VOID IScsiIpToString(const EFI_IP_ADDRESS *Ip, BOOLEAN IsIpv6, CHAR16 *Text) {
  if (!IsIpv6) {
    UnicodeBufferPrint(Text, ISCSI_IP_TEXT_LENGTH * sizeof(CHAR16), u"%d.%d.%d.%d",
                       (UINTN)Ip->v4.Addr[0], (UINTN)Ip->v4.Addr[1], (UINTN)Ip->v4.Addr[2],
                       (UINTN)Ip->v4.Addr[3]);
    return;
  }
  UINT32 Groups[8];
  for (UINTN Index = 0; Index < 8; Index++) {
    Groups[Index] = ((UINT32)Ip->v6.Addr[2 * Index] << 8) | Ip->v6.Addr[2 * Index + 1];
  }
  // The first run of zero groups, even a single one, becomes "::".
  UINTN RunStart = 8;
  // A start of 8 means no zero group was found, and the output loop then never matches it.
  UINTN RunEnd = 8;
  for (UINTN Index = 0; Index < 8; Index++) {
    if (Groups[Index] == 0) {
      RunStart = Index;
      RunEnd = Index;
      while (RunEnd < 8 && Groups[RunEnd] == 0) {
        RunEnd++;
      }
      break;
    }
  }
  CHAR16 *Out = Text;
  for (UINTN Index = 0; Index < 8; Index++) {
    if (Index == RunStart) {
      *Out++ = L':';
      // After an earlier group its ':' is already written, so one more completes the "::"; a run
      // at the start needs both. fe80,0,0,0,0,0,0,1 becomes "fe80::1", and eight zero groups
      // become "::".
      if (Index == 0) {
        *Out++ = L':';
      }
      // The loop's own increment then lands on the first group after the run, or ends the loop.
      Index = RunEnd - 1;
      continue;
    }
    Out = AppendHex(Out, Groups[Index], kLowerHex);
    if (Index != 7) {
      *Out++ = L':';
    }
  }
  *Out = 0;
}

EFI_STATUS IScsiAsciiToIp(const CHAR8 *Text, UINT8 IpMode, EFI_IP_ADDRESS *Ip) {
  switch (IpMode) {
    case IP_MODE_IP4:
    case IP_MODE_AUTOCONFIG_IP4:
      ZeroMem(Ip, sizeof(*Ip));
      return AsciiStrToIpv4Address(Text, &Ip->v4);
    case IP_MODE_IP6:
    case IP_MODE_AUTOCONFIG_IP6:
      return AsciiStrToIpv6Address(Text, &Ip->v6);
    case IP_MODE_AUTOCONFIG:
      // EFI_IP_ADDRESS is a union and an IPv4 address fills only its first 4 bytes, so the rest is
      // cleared.
      ZeroMem(Ip, sizeof(*Ip));
      if (!EFI_ERROR(AsciiStrToIpv4Address(Text, &Ip->v4))) {
        return EFI_SUCCESS;
      }
      return AsciiStrToIpv6Address(Text, &Ip->v6);
    default:
      return EFI_INVALID_PARAMETER;
  }
}

BOOLEAN IScsiIsTargetIpValid(UINT8 IpMode, const EFI_IP_ADDRESS *Ip) {
  if (IpMode == IP_MODE_IP4) {
    UINT32 Value;
    CopyMem(&Value, Ip->v4.Addr, sizeof(Value));
    return Value != 0 && Value != 0xFFFFFFFFU;
  }
  if (IpMode == IP_MODE_IP6) {
    if (Ip->v6.Addr[0] == 0xFF) {
      return FALSE;
    }
    // Besides multicast (first byte 0xFF), this refuses the unspecified address "::" and the
    // loopback "::1".
    return !(IsZeroBuffer(Ip->v6.Addr, 15) && Ip->v6.Addr[15] < 2);
  }
  DEBUG((DEBUG_LEVEL_ERROR, "IpMode %d is invalid when configuring the iSCSI target IP!\n",
         (UINTN)IpMode));
  return FALSE;
}

// Text needs ISCSI_LUN_STR_MAX_LEN characters: up to 20 are written before the last '-' is turned
// into the NUL. Bytes 00 01 followed by zeros give "1-0-0-0", then "1". Testing for '-' before the
// '0' keeps "10" whole, and the zero LUN stays "0".
VOID IScsiLunToString(const UINT8 *Lun, CHAR16 *Text) {
  CHAR16 *Out = Text;
  for (UINTN Group = 0; Group < 4; Group++) {
    Out = AppendHex(Out, ((UINT32)Lun[2 * Group] << 8) | Lun[2 * Group + 1], kUpperHex);
    *Out++ = L'-';
  }
  *--Out = 0;
  // Trailing "-0" groups go.
  while (Out - Text >= 2 && Out[-1] == L'0' && Out[-2] == L'-') {
    Out -= 2;
    *Out = 0;
  }
  ASSERT(Text[0] != 0);
}

// Groups fill the LUN from the front and missing ones stay zero, which reverses the trimming in
// IScsiLunToString: "4001-2" gives 40 01 00 02 00 00 00 00.
EFI_STATUS IScsiStringToLun(const CHAR8 *Text, UINT8 *Lun) {
  ZeroMem(Lun, 8);
  UINTN Group = 0;
  UINTN Digits = 0;
  UINT32 Value = 0;
  for (const CHAR8 *Char = Text;; Char++) {
    if (*Char == '-' || *Char == 0) {
      if (Digits == 0) {
        // A '-' that is first, doubled or last; an empty text is the zero LUN.
        if (*Char == 0 && Group == 0) {
          return EFI_SUCCESS;
        }
        return EFI_INVALID_PARAMETER;
      }
      Lun[2 * Group] = (UINT8)(Value >> 8);
      Lun[2 * Group + 1] = (UINT8)Value;
      Group++;
      if (*Char == 0) {
        return EFI_SUCCESS;
      }
      // A '-' after the fourth group announces a fifth, which has no room in the 8 bytes.
      if (Group == 4) {
        ZeroMem(Lun, 8);
        return EFI_INVALID_PARAMETER;
      }
      Digits = 0;
      Value = 0;
      continue;
    }
    // The limit of four digits keeps Value within the 16 bits that are stored.
    if (!IsAsciiHexDigit(*Char) || Digits == 4) {
      ZeroMem(Lun, 8);
      return EFI_INVALID_PARAMETER;
    }
    Value = (Value << 4) | (UINT32)AsciiHexCharToValue(*Char);
    Digits++;
  }
}

VOID IScsiIsIdToString(const UINT8 *IsId, CHAR16 *Text) {
  // Leading zeros are kept, so the text is 12 digits and a NUL, which fills
  // ISID_CONFIGURABLE_STORAGE exactly.
  for (UINTN Index = 0; Index < 6; Index++) {
    Text[2 * Index] = kUpperHex[IsId[Index] >> 4];
    Text[2 * Index + 1] = kUpperHex[IsId[Index] & 0xF];
  }
  Text[12] = 0;
}

EFI_STATUS IScsiParseIsIdString(const CHAR16 *Text, UINT8 *IsId) {
  UINTN Length = StrnLenS(Text, ISID_CONFIGURABLE_STORAGE);
  if (Length != 6 && Length != 12) {
    return EFI_INVALID_PARAMETER;
  }
  const CHAR16 *Digits = Text + Length - 6;
  // The bytes are gathered here first, so a bad digit leaves IsId untouched.
  UINT8 Bytes[3];
  for (UINTN Index = 0; Index < 3; Index++) {
    if (!IsWideHexDigit(Digits[2 * Index]) || !IsWideHexDigit(Digits[2 * Index + 1])) {
      return EFI_INVALID_PARAMETER;
    }
    Bytes[Index] = (UINT8)((WideHexCharToValue(Digits[2 * Index]) << 4) |
                           WideHexCharToValue(Digits[2 * Index + 1]));
  }
  CopyMem(IsId + 3, Bytes, sizeof(Bytes));
  return EFI_SUCCESS;
}

VOID IScsiMacToString(const EFI_MAC_ADDRESS *Mac, UINT32 Length, UINT16 VlanId, CHAR16 *Text,
                      UINTN TextSize) {
  // Room for every byte ("XX:"), the VLAN ("\vvvv") and the NUL.
  UINTN Used = 0;
  for (UINT32 Index = 0; Index < Length && Index < sizeof(Mac->Addr); Index++) {
    // Three characters are added per byte and one place must remain for the NUL.
    if (Used + 3 >= TextSize) {
      break;
    }
    Text[Used++] = kUpperHex[Mac->Addr[Index] >> 4];
    Text[Used++] = kUpperHex[Mac->Addr[Index] & 0xF];
    Text[Used++] = L':';
  }
  if (Used > 0) {
    Used--;  // the last ':'
  }
  // Six places are the backslash, four digits and the NUL; if they do not fit, the VLAN is left
  // out whole. VLAN 10 is written "\000a", and ID 0 counts as no VLAN.
  if (VlanId != 0 && Used + 6 <= TextSize) {
    Text[Used++] = L'\\';
    for (INTN Shift = 12; Shift >= 0; Shift -= 4) {
      Text[Used++] = kLowerHex[(VlanId >> Shift) & 0xF];
    }
  }
  Text[Used] = 0;
}

UINTN IScsiAsciiToNumber(const CHAR8 *Text) {
  UINTN Value = 0;
  if (Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) {
    for (Text += 2; IsAsciiHexDigit(*Text); Text++) {
      // Above this bound the shift would push set bits out of the top.
      if (Value > (kMaxNumber >> 4)) {
        return kMaxNumber;
      }
      Value = (Value << 4) | AsciiHexCharToValue(*Text);
    }
    return Value;
  }
  // A number too large for UINTN reads as the largest, never as a wrapped small one.
  for (; *Text >= '0' && *Text <= '9'; Text++) {
    // The bound leaves room for a last digit of 9 whatever digit follows, so the few largest
    // values also return kMaxNumber. Text without a leading digit gives 0.
    if (Value > (kMaxNumber - 9) / 10) {
      return kMaxNumber;
    }
    Value = Value * 10 + (UINTN)(*Text - '0');
  }
  return Value;
}

VOID IScsiIsIdFromMac(const EFI_MAC_ADDRESS *Mac, UINT8 *IsId) {
  CopyMem(IsId, Mac->Addr, 6);
  // Clearing the top two bits sets the ISID type field to 00b, the OUI format of RFC 3720.
  IsId[0] &= 0x3F;
}
