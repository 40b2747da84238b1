// Reassembly on its own: fragments in any order, overlapping, repeated or inconsistent, with
// the datagram built only when its bytes run without a gap to the end its last fragment gave
// and fit an IPv4 datagram; a table of fragment sequences, each with what must come out.
#include "network/ipv4/Ip4Reassembly.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/uefi/ImagePlatform.h"

namespace kest::test {
namespace {

// Byte k of every datagram here is Pattern(k), whichever fragment brings it.
uint8_t Pattern(size_t Offset) { return static_cast<uint8_t>(Offset * 13 + 5); }

struct Piece {
  int32_t Start;
  int32_t End;
  bool More;
  uint8_t OptionBytes = 0;
};

NBUF *MakeFragment(const Piece &P) {
  uint32_t HeadLen = 20 + P.OptionBytes;
  uint32_t Length = static_cast<uint32_t>(P.End - P.Start);
  NBUF *Packet = NbufCreate(HeadLen + Length);
  UINT8 *Bytes = NbufExtend(Packet, HeadLen + Length, FALSE);
  auto *Head = reinterpret_cast<IP4_HEAD *>(Bytes);
  *Head = {};
  Head->Ver = 4;
  Head->HeadLen = static_cast<UINT8>(HeadLen / 4);
  Head->TotalLen = static_cast<UINT16>(HeadLen + Length);
  Head->Id = 0x1234;
  Head->Fragment = static_cast<UINT16>((P.More ? IP4_HEAD_MF_MASK : 0) | (P.Start / 8));
  Head->Protocol = 17;
  Head->Src = 0x0A000202;
  Head->Dst = 0x0A00020F;
  for (uint32_t Index = 0; Index < Length; Index++) {
    Bytes[HeadLen + Index] = Pattern(static_cast<size_t>(P.Start) + Index);
  }
  Packet->Ip.Ip4 = Head;
  NbufShrink(Packet, HeadLen, TRUE);
  IP4_CLIP_INFO *Info = IP4_GET_CLIP_INFO(Packet);
  *Info = {};
  Info->CastType = IP4_LOCAL_HOST;
  Info->Start = P.Start;
  Info->Length = P.End - P.Start;
  Info->End = P.End;
  return Packet;
}

struct SequenceCase {
  const char *Name;
  std::vector<Piece> Pieces;
  int CompletedAt;  // index of the piece that completes the datagram, -1: none does
  int32_t Length;
};

const SequenceCase kSequences[] = {
    {"in order", {{0, 1480, true}, {1480, 2960, true}, {2960, 3000, false}}, 2, 3000},
    {"last first", {{2960, 3000, false}, {1480, 2960, true}, {0, 1480, true}}, 2, 3000},
    {"the middle last", {{0, 8, true}, {16, 24, false}, {8, 16, true}}, 2, 24},
    {"a repeated fragment", {{0, 8, true}, {0, 8, true}, {8, 16, false}}, 2, 16},
    {"a fragment inside an earlier one", {{0, 32, true}, {8, 16, true}, {32, 40, false}}, 2, 40},
    {"an overlap cut to the end of the one before",
     {{0, 16, true}, {8, 24, true}, {24, 32, false}},
     2,
     32},
    {"a later fragment wholly covered", {{8, 16, true}, {0, 24, true}, {24, 32, false}}, 2, 32},
    // The head is missing while the held bytes already add up to the total: the gap at 0
    // must keep the datagram waiting, not complete it.
    {"a hole at the head after a cut",
     {{8, 16, true}, {24, 40, false}, {16, 32, true}, {0, 8, true}},
     3,
     40},
    {"nothing past the end the last fragment gave",
     {{16, 24, false}, {0, 32, true}, {0, 16, true}},
     2,
     24},
    {"a last fragment inside what is held is dropped as covered",
     {{0, 32, true}, {8, 16, false}, {16, 40, false}},
     2,
     40},
    {"a last fragment short of what is held drops the datagram",
     {{16, 40, true}, {0, 24, false}, {0, 8, true}},
     -1,
     0},
    {"no last fragment", {{0, 8, true}, {8, 16, true}}, -1, 0},
    // The last fragment's own header fits, but with the first fragment's options the whole
    // datagram would be 65,536 bytes.
    {"too long with the first fragment's header",
     {{0, 32768, true, 4}, {32768, 65512, false}},
     -1,
     0},
    {"the longest datagram", {{0, 32768, true}, {32768, 65515, false}}, 1, 65515},
};

TEST(Ip4Reassembly, FragmentSequences) {
  ImagePlatform Platform;
  for (const SequenceCase &Case : kSequences) {
    SCOPED_TRACE(Case.Name);
    LIST_LINK Table[IP4_ASSEMLE_HASH_SIZE];
    Ip4InitAssembleTable(Table);
    for (size_t Index = 0; Index < Case.Pieces.size(); Index++) {
      NBUF *Whole = Ip4Reassemble(Table, MakeFragment(Case.Pieces[Index]));
      if (static_cast<int>(Index) != Case.CompletedAt) {
        EXPECT_EQ(Whole, nullptr) << "completed at piece " << Index;
        if (Whole != nullptr) {
          NbufRelease(Whole);
        }
        continue;
      }
      ASSERT_NE(Whole, nullptr) << "not completed at piece " << Index;
      ASSERT_EQ(Whole->TotalSize, static_cast<UINT32>(Case.Length));
      std::vector<UINT8> Bytes(Whole->TotalSize);
      NbufCopyOut(Whole, 0, Whole->TotalSize, Bytes.data());
      for (size_t Offset = 0; Offset < Bytes.size(); Offset++) {
        ASSERT_EQ(Bytes[Offset], Pattern(Offset)) << "at " << Offset;
      }
      EXPECT_EQ(Whole->Ip.Ip4->Fragment & IP4_HEAD_OFFSET_MASK, 0);
      EXPECT_EQ(IP4_GET_CLIP_INFO(Whole)->Length, Case.Length);
      NbufRelease(Whole);
    }
    Ip4CleanAssembleTable(Table);
  }
  EXPECT_TRUE(Platform.LivePool.empty());
}

TEST(Ip4Reassembly, AnUnfinishedDatagramGoesAfterTwoMinutes) {
  ImagePlatform Platform;
  LIST_LINK Table[IP4_ASSEMLE_HASH_SIZE];
  Ip4InitAssembleTable(Table);
  ASSERT_EQ(Ip4Reassemble(Table, MakeFragment({0, 8, true})), nullptr);
  for (int Second = 0; Second < IP4_FRAGMENT_LIFE - 1; Second++) {
    Ip4AgeAssembleTable(Table);
  }
  // Still held a second before the end: the last fragment completes it.
  NBUF *Whole = Ip4Reassemble(Table, MakeFragment({8, 16, false}));
  ASSERT_NE(Whole, nullptr);
  NbufRelease(Whole);

  ASSERT_EQ(Ip4Reassemble(Table, MakeFragment({0, 8, true})), nullptr);
  for (int Second = 0; Second < IP4_FRAGMENT_LIFE; Second++) {
    Ip4AgeAssembleTable(Table);
  }
  EXPECT_EQ(Ip4Reassemble(Table, MakeFragment({8, 16, false})), nullptr);
  Ip4CleanAssembleTable(Table);
  EXPECT_TRUE(Platform.LivePool.empty());
}

}  // namespace
}  // namespace kest::test
