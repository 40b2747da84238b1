// Echo requests on the wire (RFC 792, RFC 4443) as ping sends them.
#include "shell/UefiShellNetwork1CommandsLib/PingEcho.h"

#include "support/base/memory/Memory.h"
#include "support/net/NetChecksum.h"

namespace {

constexpr UINT8 kIcmpEchoRequest = 8;
constexpr UINT8 kIcmp6EchoRequest = 128;

}  // namespace

VOID PingFillEchoRequest(UINT8 *Request, UINT32 Size, UINT32 IpChoice, UINT16 Sequence,
                         UINT32 Tick) {
  ZeroMem(Request, Size);
  Request[0] = IpChoice == PING_IP_CHOICE_IP6 ? kIcmp6EchoRequest : kIcmpEchoRequest;
  Request[6] = (UINT8)Sequence;
  Request[7] = (UINT8)(Sequence >> 8);
  for (UINTN Byte = 0; Byte < 4; Byte++) {
    Request[8 + Byte] = (UINT8)(Tick >> (8 * Byte));
  }
  if (IpChoice != PING_IP_CHOICE_IP6) {
    // The sum of the words as they lie in memory, stored back the same way, is the checksum in
    // network order.
    UINT16 Checksum = (UINT16)~NetBlockOnesSum(Request, Size);
    Request[2] = (UINT8)Checksum;
    Request[3] = (UINT8)(Checksum >> 8);
  }
}

UINT16 PingEchoSequence(const UINT8 (&Head)[PING_ECHO_HEAD_SIZE]) {
  return (UINT16)(Head[6] | (Head[7] << 8));
}

UINT32 PingEchoTick(const UINT8 (&Head)[PING_ECHO_HEAD_SIZE]) {
  return (UINT32)Head[8] | ((UINT32)Head[9] << 8) | ((UINT32)Head[10] << 16) |
         ((UINT32)Head[11] << 24);
}
