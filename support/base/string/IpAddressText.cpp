// IPv4 and IPv6 address text, for UCS-2 and ASCII text alike.
#include "support/base/string/IpAddressText.h"

#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/Character.h"
#include "support/base/string/NumberText.h"
#include "support/base/string/SafeStringCheck.h"

namespace {

constexpr UINTN Ipv4AddressBytes = sizeof(IPv4_ADDRESS);
constexpr UINTN Ipv6AddressBytes = sizeof(IPv6_ADDRESS);
constexpr UINTN Ipv4PrefixLengthMax = 32;
constexpr UINTN Ipv6PrefixLengthMax = 128;
// Four hex digits reach at most 0xFFFF, so a group within this limit fits the two bytes it is
// stored in.
constexpr UINTN Ipv6GroupDigitsMax = 4;
// No "::" seen yet.
constexpr UINTN NoCompression = Ipv6AddressBytes;

template <class Char>
constexpr BOOLEAN IsDecimalDigit(Char Character) {
  return Character >= '0' && Character <= '9';
}

// The overloads from here to HexText pick the wide or the ASCII routine by argument type, so that
// each parser below is written once for both encodings.
BOOLEAN IsHexDigit(CHAR16 Character) { return IsWideHexDigit(Character); }
BOOLEAN IsHexDigit(CHAR8 Character) { return IsAsciiHexDigit(Character); }

[[nodiscard]] RETURN_STATUS DecimalText(const CHAR16 *String, const CHAR16 **EndPointer,
                                        UINTN *Data) {
  return StrDecimalToUintnS(String, EndPointer, Data);
}
[[nodiscard]] RETURN_STATUS DecimalText(const CHAR8 *String, const CHAR8 **EndPointer,
                                        UINTN *Data) {
  return AsciiStrDecimalToUintnS(String, EndPointer, Data);
}
[[nodiscard]] RETURN_STATUS HexText(const CHAR16 *String, const CHAR16 **EndPointer, UINTN *Data) {
  return InternalStrHexToUintnS(String, EndPointer, Data);
}
[[nodiscard]] RETURN_STATUS HexText(const CHAR8 *String, const CHAR8 **EndPointer, UINTN *Data) {
  return AsciiStrHexToUintnS(String, EndPointer, Data);
}

template <class Char>
[[nodiscard]] RETURN_STATUS TextToIpv4Address(const Char *String, IPv4_ADDRESS *Address) {
  UINT8 Bytes[Ipv4AddressBytes];
  UINTN AddressIndex = 0;
  const Char *Pointer = String;
  // The digit test has to come before DecimalText, which skips leading blanks and succeeds even
  // without a digit. In "1. 2.3.4" the blank ends the loop with one byte stored, and the text is
  // refused below.
  while (IsDecimalDigit(*Pointer)) {
    const Char *End;
    UINTN Value;
    if (RETURN_ERROR(DecimalText(Pointer, &End, &Value))) {
      return RETURN_INVALID_PARAMETER;
    }
    Pointer = End;
    if (AddressIndex < Ipv4AddressBytes) {
      // Leading zeros do not mean octal: "010" is 10.
      if (Value > 0xFF) {
        return RETURN_INVALID_PARAMETER;
      }
      Bytes[AddressIndex++] = (UINT8)Value;
      if (AddressIndex < Ipv4AddressBytes) {
        if (*Pointer != '.') {
          return RETURN_INVALID_PARAMETER;
        }
        Pointer++;
        // Passes over the slash test below, so a prefix length cannot follow fewer than four
        // bytes.
        continue;
      }
    } else if (Value > Ipv4PrefixLengthMax) {
      return RETURN_INVALID_PARAMETER;
    }
    // After the address, and after each prefix length, only "/" and a new prefix length go on.
    if (*Pointer != '/') {
      break;
    }
    Pointer++;
  }
  // A failed parse leaves Address as it was.
  if (AddressIndex < Ipv4AddressBytes || *Pointer != 0) {
    return RETURN_INVALID_PARAMETER;
  }
  CopyMem(Address->Addr, Bytes, Ipv4AddressBytes);
  return RETURN_SUCCESS;
}

// Collects the written groups back to back in Bytes and remembers in CompressStart where "::"
// stood. Only when the whole text has been accepted are the parts before and after it spread over
// Address.
template <class Char>
[[nodiscard]] RETURN_STATUS TextToIpv6Address(const Char *String, IPv6_ADDRESS *Address) {
  UINT8 Bytes[Ipv6AddressBytes];
  UINTN AddressIndex = 0;
  // An offset into Bytes. Sixteen can stand for "none" because "::" is refused once sixteen bytes
  // are stored, which leaves 14 as the highest real start.
  UINTN CompressStart = NoCompression;
  BOOLEAN ExpectPrefix = FALSE;
  const Char *Pointer = String;
  for (;;) {
    // The colon that ends a group is consumed at the bottom of the loop, so a colon met here after
    // a group is the second half of "::".
    if (!IsHexDigit(*Pointer)) {
      if (*Pointer != ':') {
        return RETURN_INVALID_PARAMETER;
      }
      if (ExpectPrefix || CompressStart != NoCompression || AddressIndex == Ipv6AddressBytes) {
        return RETURN_INVALID_PARAMETER;
      }
      CompressStart = AddressIndex;
      Pointer++;
      // At the start a colon comes only as the first half of "::".
      if (AddressIndex == 0) {
        if (*Pointer != ':') {
          return RETURN_INVALID_PARAMETER;
        }
        Pointer++;
      }
      if (!IsHexDigit(*Pointer)) {
        // Right after "::" only a prefix length may follow; anything else ends the text.
        if (*Pointer != '/') {
          break;
        }
        ExpectPrefix = TRUE;
        Pointer++;
        continue;
      }
    }
    const Char *End;
    UINTN Value;
    if (ExpectPrefix) {
      // The "a" in "::/a" passes the hex test at the top of the loop, but the decimal conversion
      // takes none of it. End then equals Pointer, which is the only sign that no number was
      // there.
      if (RETURN_ERROR(DecimalText(Pointer, &End, &Value)) || End == Pointer ||
          Value > Ipv6PrefixLengthMax) {
        return RETURN_INVALID_PARAMETER;
      }
      Pointer = End;
      break;
    }
    // The hexadecimal conversion takes a "0x" too; the four-character limit still holds.
    if (RETURN_ERROR(HexText(Pointer, &End, &Value)) ||
        (UINTN)(End - Pointer) > Ipv6GroupDigitsMax) {
      return RETURN_INVALID_PARAMETER;
    }
    // clang-format off
    ASSERT(AddressIndex + 1 < (sizeof (Address->Addr) / sizeof ((Address->Addr)[0])));
    // clang-format on
    Bytes[AddressIndex] = (UINT8)(Value >> 8);
    // High byte first, as in network order: "fe80" is stored as 0xFE, 0x80.
    Bytes[AddressIndex + 1] = (UINT8)Value;
    AddressIndex += 2;
    Pointer = End;
    if (*Pointer == '/') {
      ExpectPrefix = TRUE;
    } else if (*Pointer != ':' || AddressIndex == Ipv6AddressBytes) {
      // A colon after the eighth group is left in place, so the text does not end there.
      break;
    }
    // Having consumed a colon or slash, the loop needs more text: "1:" is refused on the next
    // pass, where the NUL is neither a digit nor a colon.
    Pointer++;
  }
  // "::" has to stand for at least one group, so it is refused beside eight written groups;
  // without it, all eight are required.
  BOOLEAN Compressed = CompressStart != NoCompression;
  // A failed parse leaves Address as it was.
  if ((AddressIndex == Ipv6AddressBytes && Compressed) ||
      (AddressIndex < Ipv6AddressBytes && !Compressed) || *Pointer != 0) {
    return RETURN_INVALID_PARAMETER;
  }
  // The groups after "::" move to the end; the gap between is zero.
  UINTN Tail = AddressIndex - MIN(CompressStart, AddressIndex);
  // For "fe80::1", Bytes holds four bytes and CompressStart is 2, so Head and Tail are both 2: two
  // bytes are copied to the front, twelve are zeroed and the last two land at offset 14. Without
  // "::" Tail is 0 and Head is 16.
  UINTN Head = AddressIndex - Tail;
  CopyMem(Address->Addr, Bytes, Head);
  ZeroMem(&Address->Addr[Head], Ipv6AddressBytes - AddressIndex);
  CopyMem(&Address->Addr[Ipv6AddressBytes - Tail], &Bytes[Head], Tail);
  return RETURN_SUCCESS;
}

}  // namespace

// The public functions refuse null pointers here because the templates dereference both arguments
// unchecked.
[[nodiscard]] RETURN_STATUS StrToIpv4Address(const CHAR16 *String, IPv4_ADDRESS *Address) {
  SAFE_STRING_CONSTRAINT_CHECK(String != nullptr, "(String != NULL)", RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(Address != nullptr, "(Address != NULL)", RETURN_INVALID_PARAMETER);
  return TextToIpv4Address(String, Address);
}

[[nodiscard]] RETURN_STATUS AsciiStrToIpv4Address(const CHAR8 *String, IPv4_ADDRESS *Address) {
  SAFE_STRING_CONSTRAINT_CHECK(String != nullptr, "(String != NULL)", RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(Address != nullptr, "(Address != NULL)", RETURN_INVALID_PARAMETER);
  return TextToIpv4Address(String, Address);
}

[[nodiscard]] RETURN_STATUS StrToIpv6Address(const CHAR16 *String, IPv6_ADDRESS *Address) {
  SAFE_STRING_CONSTRAINT_CHECK(String != nullptr, "(String != NULL)", RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(Address != nullptr, "(Address != NULL)", RETURN_INVALID_PARAMETER);
  return TextToIpv6Address(String, Address);
}

[[nodiscard]] RETURN_STATUS AsciiStrToIpv6Address(const CHAR8 *String, IPv6_ADDRESS *Address) {
  SAFE_STRING_CONSTRAINT_CHECK(String != nullptr, "(String != NULL)", RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(Address != nullptr, "(Address != NULL)", RETURN_INVALID_PARAMETER);
  return TextToIpv6Address(String, Address);
}
