// IPv4 and IPv6 address tests.
#include "support/net/NetAddress.h"

#include "support/base/debug/Debug.h"

namespace {

// The shift is done in 64 bits and the cast drops what moved past bit 31: length 24 shifts by 8
// and leaves 0xFFFFFF00.
constexpr IP4_ADDR MaskOf(INTN Length) {
  return Length == 0 ? 0 : (IP4_ADDR)(0xFFFFFFFFULL << (32 - Length));
}

}  // namespace

constinit const IP4_ADDR gIp4AllMasks[IP4_MASK_NUM] = {
    MaskOf(0),  MaskOf(1),  MaskOf(2),  MaskOf(3),  MaskOf(4),  MaskOf(5),  MaskOf(6),
    MaskOf(7),  MaskOf(8),  MaskOf(9),  MaskOf(10), MaskOf(11), MaskOf(12), MaskOf(13),
    MaskOf(14), MaskOf(15), MaskOf(16), MaskOf(17), MaskOf(18), MaskOf(19), MaskOf(20),
    MaskOf(21), MaskOf(22), MaskOf(23), MaskOf(24), MaskOf(25), MaskOf(26), MaskOf(27),
    MaskOf(28), MaskOf(29), MaskOf(30), MaskOf(31), MaskOf(32)};
static_assert(MaskOf(24) == 0xFFFFFF00 && MaskOf(32) == 0xFFFFFFFF && MaskOf(1) == 0x80000000);

// Searches the table, so the index of the match is the prefix length. 0xFF00FF00 matches no entry
// and gives 33.
INTN NetMaskToPrefixLength(IP4_ADDR NetMask) {
  for (INTN Index = 0; Index <= IP4_MASK_MAX; Index++) {
    if (gIp4AllMasks[Index] == NetMask) {
      return Index;
    }
  }
  return IP4_MASK_NUM;
}

INTN NetIp4AddressClass(IP4_ADDR Address) {
  UINT8 ByteOne = (UINT8)(Address >> 24);
  if (ByteOne <= 0x7F) {
    return IP4_ADDR_CLASSA;
  }
  if (ByteOne <= 0xBF) {
    return IP4_ADDR_CLASSB;
  }
  if (ByteOne <= 0xDF) {
    return IP4_ADDR_CLASSC;
  }
  if (ByteOne <= 0xEF) {
    return IP4_ADDR_CLASSD;
  }
  return IP4_ADDR_CLASSE;
}

// A mask with a gap, and multicast and reserved addresses, are refused: no host may hold
// them, whatever the prefix length.
BOOLEAN NetIp4IsUnicastAddress(IP4_ADDR Address, IP4_ADDR NetMask) {
  ASSERT(NetMask != 0);
  if (Address == 0 || Address == 0xFFFFFFFF) {
    return FALSE;
  }
  INTN MaskLength = NetMaskToPrefixLength(NetMask);
  // The assertion admits 33, so a mask with a gap is refused by the next test instead.
  ASSERT((MaskLength >= 0) && (MaskLength <= IP4_MASK_NUM));
  if (MaskLength > IP4_MASK_MAX) {
    return FALSE;
  }
  if (NetIp4AddressClass(Address) >= IP4_ADDR_CLASSD) {
    return FALSE;
  }
  if (MaskLength > 30) {
    return TRUE;
  }
  IP4_ADDR Host = Address & ~NetMask;
  return Host != 0 && Host != ~NetMask;
}

BOOLEAN NetIp6IsUnspecified(const EFI_IPv6_ADDRESS *Ip6) {
  // clang-format off
  ASSERT(Ip6 != ((void *) 0));
  // clang-format on
  for (UINTN Index = 0; Index < 16; Index++) {
    if (Ip6->Addr[Index] != 0) {
      return FALSE;
    }
  }
  return TRUE;
}

BOOLEAN NetIp6IsLinkLocal(const EFI_IPv6_ADDRESS *Ip6) {
  // clang-format off
  ASSERT(Ip6 != ((void *) 0));
  // clang-format on
  if (Ip6->Addr[0] != 0xFE || Ip6->Addr[1] != 0x80) {
    return FALSE;
  }
  // Bytes 2 to 7 must be zero as well, so fe80::1 passes but fe80:0:0:1::1 fails at byte 7.
  for (UINTN Index = 2; Index < 8; Index++) {
    if (Ip6->Addr[Index] != 0) {
      return FALSE;
    }
  }
  return TRUE;
}
