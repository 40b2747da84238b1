// Packets received as the outside hands them over: fragments of the sizes a driver returns,
// then offsets and lengths read from the packet's own bytes, as a header parser reads them,
// driving slices, copies, trims and checksums. Every result is compared with a flat copy.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/net/NetBuffer.h"
#include "support/net/NetChecksum.h"
#include "tests/support/uefi/ImagePlatform.h"

namespace {

VOID EFIAPI KeepStorage(VOID *) {}

UINT16 ReferenceSum(const UINT8 *Bytes, size_t Size) {
  UINT64 Sum = 0;
  for (size_t Index = 0; Index + 1 < Size; Index += 2) {
    Sum += Bytes[Index] | (Bytes[Index + 1] << 8);
  }
  if (Size % 2 != 0) {
    Sum += Bytes[Size - 1];
  }
  while (Sum >> 16) {
    Sum = (Sum & 0xFFFF) + (Sum >> 16);
  }
  return (UINT16)Sum;
}

void Check(bool Condition) {
  if (!Condition) {
    std::abort();
  }
}

UINT32 Field(NBUF *Nbuf, UINT32 Offset) {
  UINT8 Bytes[4] = {};
  (void)NbufCopyOut(Nbuf, Offset, 4, Bytes);
  UINT32 Value;
  std::memcpy(&Value, Bytes, 4);
  return Value;
}

void CheckContents(NBUF *Nbuf, const UINT8 *Expected, size_t Size) {
  Check(Nbuf->TotalSize == Size);
  std::vector<UINT8> Out(Size + 1);
  Check(NbufCopyOut(Nbuf, 0, (UINT32)Size + 1, Out.data()) == Size);
  Check(Size == 0 || std::memcmp(Out.data(), Expected, Size) == 0);
  Check(NbufOnesSum(Nbuf) == ReferenceSum(Expected, Size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 3) {
    return 0;
  }
  // One platform for the whole run: making one per input would cost more than the input.
  static kest::test::ImagePlatform *Firmware = new kest::test::ImagePlatform;
  UINT32 Cuts = Data[0] % 16;
  UINT32 HeadSpace = Data[1];
  UINT32 HeadLen = Data[2] % 64;
  Data += 3;
  Size -= 3;
  // Each fragment is a heap block of its own, so that reading past one is reported.
  std::vector<std::vector<UINT8>> Blocks;
  size_t At = 0;
  for (UINT32 Cut = 0; Cut < Cuts && At < Size; Cut++) {
    size_t Length = Data[At] % 48;
    At++;
    Length = std::min(Length, Size - At);
    Blocks.emplace_back(Data + At, Data + At + Length);
    At += Length;
  }
  Blocks.emplace_back(Data + std::min(At, Size), Data + Size);
  std::vector<UINT8> Flat;
  std::vector<NBUF_FRAGMENT> Fragments;
  for (auto &Block : Blocks) {
    Flat.insert(Flat.end(), Block.begin(), Block.end());
    Fragments.push_back({(UINT32)Block.size(), Block.empty() ? nullptr : Block.data()});
  }
  NBUF *Packet = NbufWrapFragments(Fragments.data(), (UINT32)Fragments.size(), HeadSpace, HeadLen,
                                   KeepStorage, nullptr);
  Check(Packet != nullptr);
  CheckContents(Packet, Flat.data(), Flat.size());

  // Offsets and lengths from the packet, 32 bits wide as in a header.
  for (UINT32 Round = 0; Round < 4; Round++) {
    UINT32 Offset = Field(Packet, Round * 8);
    UINT32 Length = Field(Packet, Round * 8 + 4);
    if (Round % 2 == 1 && Flat.size() > 0) {
      Offset %= (UINT32)Flat.size() + 2;
      Length %= (UINT32)Flat.size() + 2;
    }
    NBUF *Slice = NbufSlice(Packet, Offset, Length, Round * 20);
    bool InRange = Length != 0 && (UINT64)Offset + Length <= Flat.size();
    Check((Slice != nullptr) == InRange);
    if (Slice == nullptr) {
      continue;
    }
    std::vector<UINT8> Expected(Flat.begin() + Offset, Flat.begin() + Offset + Length);
    CheckContents(Slice, Expected.data(), Expected.size());
    // A header in front goes into the slice's head space, never into the shared storage.
    if (Round * 20 >= 4) {
      UINT8 *Header = NbufExtend(Slice, 4, TRUE);
      Check(Header != nullptr);
      std::memset(Header, 0xA5, 4);
      Expected.insert(Expected.begin(), 4, 0xA5);
      CheckContents(Slice, Expected.data(), Expected.size());
    }
    Check(NbufExtend(Slice, 1, FALSE) == nullptr);
    UINT32 Cut = Field(Slice, 4) % ((UINT32)Expected.size() + 1);
    Check(NbufShrink(Slice, Cut, Round % 2) == Cut);
    if (Round % 2) {
      Expected.erase(Expected.begin(), Expected.begin() + Cut);
    } else {
      Expected.resize(Expected.size() - Cut);
    }
    CheckContents(Slice, Expected.data(), Expected.size());
    NbufRelease(Slice);
  }
  CheckContents(Packet, Flat.data(), Flat.size());
  NbufRelease(Packet);
  Check(Firmware->LivePool.empty());
  return 0;
}
