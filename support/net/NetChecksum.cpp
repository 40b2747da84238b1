// The Internet checksum over blocks and packets, and the transport pseudo-headers.
#include "support/net/NetChecksum.h"

#include "support/base/memory/Memory.h"
#include "support/net/NetSignature.h"

namespace {

// The 16-bit words of a chunk, made signed by flipping their top bit, are added in pairs into
// four 32-bit lanes by one multiply-add against ones: each pass then costs three operations per
// chunk, and the bias is added back, once per word, when the lanes are folded into the total.
using CHUNK_WORDS = short __attribute__((vector_size(16)));
using PAIR_SUMS = int __attribute__((vector_size(16)));
constexpr UINTN kChunk = sizeof(CHUNK_WORDS);
constexpr UINTN kWordsPerPass = 2 * kChunk / 2;
constexpr UINT64 kBias = 0x8000;
// A lane moves by at most 0x10000 a pass: after this many passes the two sums' lanes, added,
// still fit 31 bits.
constexpr UINTN kPassesPerFold = 8192;

PAIR_SUMS PairSums(const UINT8 *Address) {
  CHUNK_WORDS Words;
  __builtin_memcpy(&Words, Address, sizeof(Words));
  constexpr CHUNK_WORDS Flip = {-0x8000, -0x8000, -0x8000, -0x8000,
                                -0x8000, -0x8000, -0x8000, -0x8000};
  constexpr CHUNK_WORDS Ones = {1, 1, 1, 1, 1, 1, 1, 1};
  return __builtin_ia32_pmaddwd128(Words ^ Flip, Ones);
}

INT64 LaneTotal(PAIR_SUMS Lanes) {
  return (INT64)Lanes[0] + (INT64)Lanes[1] + (INT64)Lanes[2] + (INT64)Lanes[3];
}

template <class Word>
Word LoadWord(const UINT8 *Address) {
  Word Value;
  __builtin_memcpy(&Value, Address, sizeof(Value));
  return Value;
}

UINT16 Fold(UINT64 Sum) {
  while ((Sum >> 16) != 0) {
    Sum = (Sum & 0xFFFF) + (Sum >> 16);
  }
  return (UINT16)Sum;
}

UINT16 SwapBytes16(UINT16 Value) { return (UINT16)((Value << 8) | (Value >> 8)); }

}  // namespace

// The sum does not depend on where the words are cut into lanes: ones'-complement addition is
// commutative and carries come back round, so any grouping of the 16-bit words gives it.
UINT16 NetBlockOnesSum(const VOID *Bulk, UINTN Len) {
  const UINT8 *Bytes = (const UINT8 *)Bulk;
  UINT64 Sum = 0;
  while (Len >= 2 * kChunk) {
    PAIR_SUMS First = {};
    PAIR_SUMS Second = {};
    UINTN Passes = MIN(Len / (2 * kChunk), kPassesPerFold);
    for (UINTN Pass = 0; Pass < Passes; Pass++, Bytes += 2 * kChunk) {
      First += PairSums(Bytes);
      Second += PairSums(Bytes + kChunk);
    }
    Len -= Passes * 2 * kChunk;
    Sum += (UINT64)LaneTotal(First + Second) + kBias * kWordsPerPass * Passes;
  }
  if (Len >= kChunk) {
    Sum += (UINT64)LaneTotal(PairSums(Bytes)) + kBias * (kChunk / 2);
    Bytes += kChunk;
    Len -= kChunk;
  }
  // Fewer than 16 bytes: words of 8, 4 and 2 bytes, each adding its halves.
  if (Len >= 8) {
    UINT64 Word = LoadWord<UINT64>(Bytes);
    Sum += (Word & 0xFFFFFFFF) + (Word >> 32);
    Bytes += 8;
    Len -= 8;
  }
  if (Len >= 4) {
    Sum += LoadWord<UINT32>(Bytes);
    Bytes += 4;
    Len -= 4;
  }
  if (Len >= 2) {
    Sum += LoadWord<UINT16>(Bytes);
    Bytes += 2;
    Len -= 2;
  }
  if (Len != 0) {
    Sum += Bytes[0];
  }
  return Fold(Sum);
}

UINT16 NetAddChecksum(UINT16 Checksum1, UINT16 Checksum2) {
  return Fold((UINT64)Checksum1 + Checksum2);
}

UINT16 NbufOnesSum(NBUF *Nbuf) {
  NET_CHECK_SIGNATURE(Nbuf, NET_NBUF_SIGNATURE);
  UINT16 Total = 0;
  UINT64 Offset = 0;
  for (UINT32 Index = 0; Index < Nbuf->BlockOpNum; Index++) {
    const NBUF_BLOCK_OP &Window = Nbuf->BlockOp[Index];
    if (Window.Size == 0) {
      continue;
    }
    UINT16 BlockSum = NetBlockOnesSum(Window.Head, Window.Size);
    // A block that starts at an odd offset has its bytes in the other halves of the words.
    if ((Offset & 1) != 0) {
      BlockSum = SwapBytes16(BlockSum);
    }
    Total = NetAddChecksum(Total, BlockSum);
    Offset += Window.Size;
  }
  return Total;
}

UINT16 NetPseudoHeadChecksum(UINT32 Src, UINT32 Dst, UINT8 Proto, UINT16 Len) {
  UINT8 Header[12] = {};
  CopyMem(Header, &Src, 4);
  CopyMem(Header + 4, &Dst, 4);
  Header[9] = Proto;
  Header[10] = (UINT8)(Len >> 8);
  Header[11] = (UINT8)Len;
  return NetBlockOnesSum(Header, sizeof(Header));
}

UINT16 NetIp6PseudoHeadChecksum(const EFI_IPv6_ADDRESS *Src, const EFI_IPv6_ADDRESS *Dst,
                                UINT8 NextHeader, UINT32 Len) {
  UINT8 Header[40] = {};
  CopyMem(Header, Src, 16);
  CopyMem(Header + 16, Dst, 16);
  Header[32] = (UINT8)(Len >> 24);
  Header[33] = (UINT8)(Len >> 16);
  Header[34] = (UINT8)(Len >> 8);
  Header[35] = (UINT8)Len;
  Header[39] = NextHeader;
  return NetBlockOnesSum(Header, sizeof(Header));
}
