// Dotted-decimal texts of the page: one address, a blank-separated list, and back.
#include "network/ipv4/Ip4Config2Nv.h"
#include "support/base/print/Print.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

BOOLEAN IsDigit(CHAR16 C) { return C >= u'0' && C <= u'9'; }

// Up to four numbers of at most 255 separated by "." (an empty number is 0), one "." allowed
// after the fourth; the text runs from Str to End.
[[nodiscard]] EFI_STATUS ParseAddress(const CHAR16 *Str, const CHAR16 *End,
                                      EFI_IPv4_ADDRESS *Address) {
  for (UINTN Index = 0; Index < 4; Index++) {
    UINTN Number = 0;
    while (Str < End && IsDigit(*Str)) {
      Number = Number * 10 + (*Str - u'0');
      // Checking after each digit keeps Number small however long the text is: "256" fails on its
      // third digit.
      if (Number > 255) {
        return EFI_INVALID_PARAMETER;
      }
      Str++;
    }
    Address->Addr[Index] = (UINT8)Number;
    // "1.2.3." passes because the empty fourth number counts as 0, while "1.2.3" ends at Index 2
    // and is refused.
    if (Str < End && *Str == u'.') {
      Str++;
    } else if (Str != End || Index != 3) {
      return EFI_INVALID_PARAMETER;
    }
  }
  return Str == End ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

const CHAR16 *TextEnd(const CHAR16 *Str) {
  while (*Str != u'\0') {
    Str++;
  }
  return Str;
}

}  // namespace

// Octets are stored as they are parsed, so a failed call can leave Address partly written.
EFI_STATUS Ip4StrToIp(const CHAR16 *Str, EFI_IPv4_ADDRESS *Address) {
  return ParseAddress(Str, TextEnd(Str), Address);
}

// Counts the words first to size one array, then parses each. A blank text succeeds with a null
// List and a Count of 0; one bad word fails the whole list. On success the caller owns the pool
// array.
EFI_STATUS Ip4StrToIpList(const CHAR16 *Str, EFI_IPv4_ADDRESS **List, UINTN *Count) {
  *List = nullptr;
  *Count = 0;
  UINTN Words = 0;
  for (const CHAR16 *At = Str; *At != u'\0'; At++) {
    if (*At != u' ' && (At == Str || At[-1] == u' ')) {
      Words++;
    }
  }
  if (Words == 0) {
    return EFI_SUCCESS;
  }
  auto *Addresses = (EFI_IPv4_ADDRESS *)AllocatePool(Words * sizeof(EFI_IPv4_ADDRESS));
  if (Addresses == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Index = 0;
  for (const CHAR16 *At = Str; *At != u'\0';) {
    if (*At == u' ') {
      At++;
      continue;
    }
    const CHAR16 *WordEnd = At;
    while (*WordEnd != u'\0' && *WordEnd != u' ') {
      WordEnd++;
    }
    if (EFI_ERROR(ParseAddress(At, WordEnd, &Addresses[Index]))) {
      FreePool(Addresses);
      return EFI_INVALID_PARAMETER;
    }
    Index++;
    At = WordEnd;
  }
  *List = Addresses;
  *Count = Words;
  return EFI_SUCCESS;
}

// Str must have room for IP4_STR_MAX_SIZE characters; the print call takes that size in bytes.
VOID Ip4IpToStr(const EFI_IPv4_ADDRESS *Address, CHAR16 *Str) {
  UnicodeBufferPrint(Str, IP4_STR_MAX_SIZE * sizeof(CHAR16), u"%d.%d.%d.%d", Address->Addr[0],
                     Address->Addr[1], Address->Addr[2], Address->Addr[3]);
}

INTN Ip4GetMaskLength(IP4_ADDR SubnetMask) {
  IP4_ADDR Rest = ~SubnetMask;
  if ((Rest & (Rest + 1)) != 0) {
    return 0;
  }
  INTN Bits = 0;
  while (Rest != 0) {
    Bits++;
    Rest >>= 1;
  }
  return 32 - Bits;
}
