// Test-side IPv4 frames.
#include "tests/network/ipv4/Ip4Frames.h"

#include <algorithm>

namespace kest::test {

// Builds frames for the tests to send and takes apart those the driver sends, with 16-bit fields
// in network byte order. On the way out an ICMP message goes into Datagram, optionally through
// Fragments, and then into Ethernet; on the way back ParseFrame yields a Parsed that Reassembler
// joins with its siblings. Sum16 serves both directions: over data with a zeroed checksum field it
// gives the value to store, and over data with a correct one it gives 0.
uint16_t Sum16(const uint8_t *Data, size_t Size) {
  uint32_t Sum = 0;
  for (size_t Index = 0; Index + 1 < Size; Index += 2) {
    Sum += static_cast<uint32_t>(Data[Index] << 8 | Data[Index + 1]);
  }
  // An odd last byte counts as the high half of a word padded with zero.
  if (Size % 2 != 0) {
    Sum += static_cast<uint32_t>(Data[Size - 1] << 8);
  }
  // One fold can carry again: 0x1FFFF becomes 0x10000 and then 1.
  while (Sum >> 16 != 0) {
    Sum = (Sum & 0xFFFF) + (Sum >> 16);
  }
  return static_cast<uint16_t>(~Sum);
}

namespace {

void Put16(uint8_t *At, uint16_t Value) {
  At[0] = static_cast<uint8_t>(Value >> 8);
  At[1] = static_cast<uint8_t>(Value);
}
uint16_t Get16(const uint8_t *At) { return static_cast<uint16_t>(At[0] << 8 | At[1]); }

}  // namespace

Bytes Datagram(const Ip4Fields &Fields, const Bytes &Payload) {
  size_t HeadLen = 20 + Fields.Options.size();
  Bytes Out(HeadLen + Payload.size());
  // The low half counts 32-bit words, 0x45 for a plain 20-byte header, so Options must be a
  // multiple of 4 bytes and at most 40.
  Out[0] = static_cast<uint8_t>(0x40 | (HeadLen / 4));
  Put16(&Out[2], static_cast<uint16_t>(Out.size()));
  Put16(&Out[4], Fields.Id);
  Put16(&Out[6], Fields.Fragment);
  Out[8] = Fields.Ttl;
  Out[9] = Fields.Protocol;
  std::copy(Fields.Src.begin(), Fields.Src.end(), &Out[12]);
  std::copy(Fields.Dst.begin(), Fields.Dst.end(), &Out[16]);
  std::copy(Fields.Options.begin(), Fields.Options.end(), &Out[20]);
  // Computed after the other header fields are filled, while bytes 10 and 11 are still zero.
  Put16(&Out[10], Sum16(Out.data(), HeadLen));
  std::copy(Payload.begin(), Payload.end(), Out.begin() + static_cast<long>(HeadLen));
  return Out;
}

Bytes EchoRequest(uint16_t Id, uint16_t Sequence, size_t DataSize) {
  Bytes Icmp(8 + DataSize);
  Icmp[0] = 8;
  Put16(&Icmp[4], Id);
  Put16(&Icmp[6], Sequence);
  for (size_t Index = 0; Index < DataSize; Index++) {
    // Neighbouring bytes differ, so misplaced data shows in a comparison; sequence 1 starts 1, 8,
    // 15.
    Icmp[8 + Index] = static_cast<uint8_t>(Index * 7 + Sequence);
  }
  Put16(&Icmp[2], Sum16(Icmp.data(), Icmp.size()));
  return Icmp;
}

Bytes Ethernet(const Mac &To, const Mac &From, uint16_t Type, const Bytes &Payload) {
  Bytes Frame(14 + Payload.size());
  std::copy(To.begin(), To.end(), Frame.begin());
  std::copy(From.begin(), From.end(), Frame.begin() + 6);
  Put16(&Frame[12], Type);
  std::copy(Payload.begin(), Payload.end(), Frame.begin() + 14);
  return Frame;
}

// A datagram of 5028 bytes with Mtu 1500 gives payload offsets 0, 1480, 2960 and 4440, the last
// part 568 bytes long. An Mtu that does cut must leave at least 8 bytes after the header.
std::vector<Bytes> Fragments(const Bytes &Whole, size_t Mtu) {
  size_t HeadLen = static_cast<size_t>(Whole[0] & 0x0F) * 4;
  if (Mtu == 0 || Whole.size() <= Mtu) {
    return {Whole};
  }
  // Offsets are stored in units of 8 bytes, so the chunk is rounded down: 986 bytes of room carry
  // 984.
  size_t Chunk = (Mtu - HeadLen) & ~size_t{7};
  std::vector<Bytes> Out;
  for (size_t Offset = 0; Offset < Whole.size() - HeadLen; Offset += Chunk) {
    size_t Length = std::min(Chunk, Whole.size() - HeadLen - Offset);
    Bytes Part(Whole.begin(), Whole.begin() + static_cast<long>(HeadLen));
    Part.insert(Part.end(), Whole.begin() + static_cast<long>(HeadLen + Offset),
                Whole.begin() + static_cast<long>(HeadLen + Offset + Length));
    bool Last = Offset + Length >= Whole.size() - HeadLen;
    Put16(&Part[2], static_cast<uint16_t>(Part.size()));
    // 0x2000 says more fragments follow; the part at 1480 gets 0x2000 | 185.
    Put16(&Part[6], static_cast<uint16_t>((Last ? 0 : 0x2000) | (Offset / 8)));
    // The copied header still holds the whole datagram's checksum, which would spoil the new sum.
    Put16(&Part[10], 0);
    Put16(&Part[10], Sum16(Part.data(), HeadLen));
    Out.push_back(Part);
  }
  return Out;
}

std::optional<Parsed> ParseFrame(const Bytes &Frame) {
  if (Frame.size() < 34 || Get16(&Frame[12]) != 0x0800) {
    return std::nullopt;
  }
  const uint8_t *Ip = &Frame[14];
  size_t HeadLen = static_cast<size_t>(Ip[0] & 0x0F) * 4;
  size_t Total = Get16(&Ip[2]);
  // Total may be smaller than the frame, so link padding is dropped, but the header and payload
  // ranges must lie inside it.
  if (HeadLen < 20 || Total < HeadLen || Total > Frame.size() - 14) {
    return std::nullopt;
  }
  Parsed Out;
  std::copy(Ip + 12, Ip + 16, Out.Src.begin());
  std::copy(Ip + 16, Ip + 20, Out.Dst.begin());
  Out.Protocol = Ip[9];
  Out.Id = Get16(&Ip[4]);
  Out.Fragment = Get16(&Ip[6]);
  Out.Ttl = Ip[8];
  Out.HeaderLength = HeadLen;
  Out.Options.assign(Ip + 20, Ip + HeadLen);
  Out.Payload.assign(Ip + HeadLen, Ip + Total);
  // A bad header checksum is reported to the caller, not refused.
  Out.ChecksumOk = Sum16(Ip, HeadLen) == 0;
  return Out;
}

std::optional<Parsed> Reassembler::Add(const Parsed &Fragment) {
  // The mask covers the more-fragments bit and the offset, so a don't-fragment bit alone still
  // means a whole datagram.
  if ((Fragment.Fragment & 0x3FFF) == 0) {
    return Fragment;
  }
  Pending &Entry = Pending_[{Fragment.Src, Fragment.Id}];
  size_t Offset = static_cast<size_t>(Fragment.Fragment & 0x1FFF) * 8;
  if (Offset == 0) {
    Entry.First = Fragment;
  }
  // Keyed by offset, a repeated fragment replaces its earlier copy.
  Entry.Parts[Offset] = Fragment.Payload;
  if ((Fragment.Fragment & 0x2000) == 0) {
    Entry.Total = Offset + Fragment.Payload.size();
  }
  // Total stays 0 until the last fragment has told where the payload ends.
  if (Entry.Total == 0) {
    return std::nullopt;
  }
  Bytes Whole;
  for (const auto &[At, Part] : Entry.Parts) {
    // Parts at 0 and 2960 with 1480 bytes each leave a gap, so the entry is kept for later
    // fragments.
    if (At != Whole.size()) {
      return std::nullopt;
    }
    Whole.insert(Whole.end(), Part.begin(), Part.end());
  }
  if (Whole.size() != Entry.Total) {
    return std::nullopt;
  }
  // Copied before the erase, because Entry refers to the element being removed.
  Parsed Out = Entry.First;
  Out.Payload = Whole;
  Out.Fragment = 0;
  Pending_.erase({Fragment.Src, Fragment.Id});
  return Out;
}

}  // namespace kest::test
