// The bytes of ping's echo requests and what it reads of a reply, apart from the protocols so
// that both can be checked on their own.
#pragma once

#include "Uefi/BaseType.h"

inline constexpr UINT32 PING_IP_CHOICE_IP4 = 1;
inline constexpr UINT32 PING_IP_CHOICE_IP6 = 2;

// What a reply's first bytes must hold: type, code, identifier, sequence and the sending tick.
inline constexpr UINTN PING_ECHO_HEAD_SIZE = 12;

// Fills an echo request of Size bytes (at least PING_ECHO_HEAD_SIZE): type 8 (IPv4) or 128
// (IPv6), code 0, identifier 0, Sequence and Tick little-endian at bytes 6 and 8, zeros after;
// for IPv4 the Internet checksum last, over every byte.
VOID PingFillEchoRequest(UINT8 *Request, UINT32 Size, UINT32 IpChoice, UINT16 Sequence,
                         UINT32 Tick);

// The first PING_ECHO_HEAD_SIZE bytes of a received datagram, gathered from its fragments in
// order. FALSE when the fragments hold fewer: a short first fragment is never read past its end.
template <class FRAGMENT>
BOOLEAN PingGatherEchoHead(const FRAGMENT *Fragments, UINT32 FragmentCount,
                           UINT8 (&Head)[PING_ECHO_HEAD_SIZE]) {
  UINTN Taken = 0;
  for (UINT32 Index = 0; Index < FragmentCount && Taken < PING_ECHO_HEAD_SIZE; Index++) {
    const auto *Bytes = static_cast<const UINT8 *>(Fragments[Index].FragmentBuffer);
    UINTN Length = Fragments[Index].FragmentLength;
    if (Bytes == nullptr) {
      continue;
    }
    for (UINTN Offset = 0; Offset < Length && Taken < PING_ECHO_HEAD_SIZE; Offset++) {
      Head[Taken++] = Bytes[Offset];
    }
  }
  return Taken == PING_ECHO_HEAD_SIZE;
}

// The sequence number and sending tick of a gathered head.
UINT16 PingEchoSequence(const UINT8 (&Head)[PING_ECHO_HEAD_SIZE]);
UINT32 PingEchoTick(const UINT8 (&Head)[PING_ECHO_HEAD_SIZE]);
