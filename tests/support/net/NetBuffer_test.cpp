// Packet buffers against a flat reference: odd splits, slices across window borders, trimming,
// extending, sharing and releasing, under AddressSanitizer over malloc-backed pool.
#include "support/net/NetBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "support/net/NetChecksum.h"
#include "tests/support/AssertRecords.h"
#include "tests/support/uefi/ImagePlatform.h"

namespace {

using kest::test::ImagePlatform;

// Caller storage for wrapped packets: one heap block per fragment, so a read past a fragment's
// end is an AddressSanitizer report; Released counts the Free calls.
struct Storage {
  std::vector<std::vector<UINT8>> Blocks;
  int Released = 0;

  // Arg is the Storage given along with this callback. The call is counted but no block is freed,
  // so the blocks stay valid until the Storage itself goes; it must therefore outlive the packets
  // wrapped over it.
  static VOID EFIAPI Free(VOID *Arg) { ((Storage *)Arg)->Released++; }

  // Sizes must not add up to more than Data holds. The result lists every block in the object, so
  // a second call on the same Storage would return the earlier blocks as well.
  std::vector<NBUF_FRAGMENT> Split(const std::vector<UINT8> &Data,
                                   const std::vector<UINT32> &Sizes) {
    std::vector<NBUF_FRAGMENT> Fragments;
    size_t Offset = 0;
    for (UINT32 Size : Sizes) {
      Blocks.emplace_back(Data.begin() + Offset, Data.begin() + Offset + Size);
      Offset += Size;
    }
    for (auto &Block : Blocks) {
      // data() of an empty vector may or may not be null; the explicit nullptr gives empty
      // fragments one definite form.
      Fragments.push_back({(UINT32)Block.size(), Block.empty() ? nullptr : Block.data()});
    }
    return Fragments;
  }
};

// The fixed seed gives the same bytes on each run, so a failure can be repeated.
std::vector<UINT8> Pattern(size_t Size, unsigned Seed = 1) {
  std::vector<UINT8> Bytes(Size);
  std::mt19937 Random(Seed);
  for (auto &Byte : Bytes) {
    Byte = (UINT8)Random();
  }
  return Bytes;
}

std::vector<UINT8> Contents(NBUF *Nbuf) {
  std::vector<UINT8> Bytes(Nbuf->TotalSize);
  // This has to be EXPECT: ASSERT returns without a value and can't be used in a function that
  // returns one.
  EXPECT_EQ(NbufCopyOut(Nbuf, 0, Nbuf->TotalSize, Bytes.data()), Nbuf->TotalSize);
  return Bytes;
}

// Empty windows are listed as 0, which lets the tests see whether a window was dropped or just
// emptied.
std::vector<UINT32> WindowSizes(const NBUF *Nbuf) {
  std::vector<UINT32> Sizes;
  for (UINT32 Index = 0; Index < Nbuf->BlockOpNum; Index++) {
    Sizes.push_back(Nbuf->BlockOp[Index].Size);
  }
  return Sizes;
}

UINT16 ReferenceSum(const UINT8 *Bytes, size_t Size) {
  UINT64 Sum = 0;
  for (size_t Index = 0; Index + 1 < Size; Index += 2) {
    // The first byte of a pair is the low one, so bytes 0x01 0x02 add 0x0201. The pairs run over
    // the flat copy and ignore window borders, which the packet's own sum has to match even when a
    // window has an odd size.
    Sum += Bytes[Index] | (Bytes[Index + 1] << 8);
  }
  // An odd last byte counts as the low half of a word whose high half is zero.
  if (Size % 2 != 0) {
    Sum += Bytes[Size - 1];
  }
  // One fold may carry again: 0x2FFFF becomes 0xFFFF + 2 = 0x10001 and then 0x0002, hence a loop.
  while (Sum >> 16) {
    Sum = (Sum & 0xFFFF) + (Sum >> 16);
  }
  return (UINT16)Sum;
}

TEST(NetBuffer, CreateReservesAndExtendsWithinTheBlock) {
  ImagePlatform Firmware;
  NBUF *Nbuf = NbufCreate(100);
  ASSERT_NE(Nbuf, nullptr);
  EXPECT_EQ(Nbuf->TotalSize, 0u);
  EXPECT_EQ(NbufExtend(Nbuf, 101, FALSE), nullptr);
  // Reserving moves the start of the empty packet 20 bytes into the block, which leaves 100 - 20 =
  // 80 for the tail: 81 is refused and 80 fits.
  NbufReserveHead(Nbuf, 20);
  EXPECT_EQ(NbufExtend(Nbuf, 81, FALSE), nullptr);
  UINT8 *Tail = NbufExtend(Nbuf, 80, FALSE);
  ASSERT_NE(Tail, nullptr);
  std::memset(Tail, 0x11, 80);
  EXPECT_EQ(NbufExtend(Nbuf, 21, TRUE), nullptr);
  UINT8 *Head = NbufExtend(Nbuf, 20, TRUE);
  // Taking the full 20 bytes of head space brings the window back to the very start of the block.
  ASSERT_EQ(Head, Nbuf->BlockOp[0].BlockHead);
  std::memset(Head, 0x22, 20);
  EXPECT_EQ(Nbuf->TotalSize, 100u);
  EXPECT_EQ(NbufExtend(Nbuf, 1, FALSE), nullptr);
  EXPECT_EQ(*NbufBytePointer(Nbuf, 19, nullptr), 0x22);
  EXPECT_EQ(*NbufBytePointer(Nbuf, 20, nullptr), 0x11);
  // Valid offsets end at TotalSize - 1, so 100 in a packet of 100 bytes gives null.
  EXPECT_EQ(NbufBytePointer(Nbuf, 100, nullptr), nullptr);
  NbufRelease(Nbuf);

  NBUF *Fresh = NbufCreate(64);
  EXPECT_NE(NbufExtend(Fresh, 64, FALSE), nullptr);
  NbufRelease(Fresh);
  Fresh = NbufCreate(64);
  EXPECT_EQ(NbufExtend(Fresh, 65, FALSE), nullptr);
  NbufRelease(Fresh);
  EXPECT_TRUE(Firmware.LivePool.empty());
}

TEST(NetBuffer, ShrinkSkipsEmptyWindowsFromEitherEnd) {
  ImagePlatform Firmware;
  std::vector<UINT8> Data = Pattern(12);
  Storage Store;
  // The empty middle fragment makes both trims step over a window that has nothing to give.
  auto Fragments = Store.Split(Data, {4, 0, 8});
  NBUF *Nbuf = NbufWrapFragments(Fragments.data(), 3, 0, 0, Storage::Free, &Store);
  ASSERT_NE(Nbuf, nullptr);
  EXPECT_EQ(NbufShrink(Nbuf, 10, TRUE), 10u);
  // Trimming 10 from the front takes 4, 0 and then 6 of the 8 bytes. The used-up windows stay in
  // the list with size 0.
  EXPECT_EQ(WindowSizes(Nbuf), (std::vector<UINT32>{0, 0, 2}));
  EXPECT_EQ(Contents(Nbuf), std::vector<UINT8>(Data.begin() + 10, Data.end()));
  EXPECT_EQ(NbufShrink(Nbuf, 0, TRUE), 0u);
  // The return value is the number of bytes really removed: 50 are asked for but 2 are left. After
  // that the packet is empty and gives 0.
  EXPECT_EQ(NbufShrink(Nbuf, 50, FALSE), 2u);
  EXPECT_EQ(NbufShrink(Nbuf, 1, FALSE), 0u);
  NbufRelease(Nbuf);
  EXPECT_EQ(Store.Released, 1);
  EXPECT_TRUE(Firmware.LivePool.empty());
}

TEST(NetBuffer, WrapCopiesTheHeaderAndLeavesTheCallersFragments) {
  ImagePlatform Firmware;
  std::vector<UINT8> Data = Pattern(38);
  Storage Store;
  auto Fragments = Store.Split(Data, {8, 30});
  auto Before = Fragments;
  // The 20 header bytes span both fragments: 8 from the first and 12 from the second. They are
  // copied into a new block behind 16 bytes of head space, and the second fragment's window keeps
  // 30 - 12 = 18.
  NBUF *Nbuf = NbufWrapFragments(Fragments.data(), 2, 16, 20, Storage::Free, &Store);
  ASSERT_NE(Nbuf, nullptr);
  EXPECT_EQ(WindowSizes(Nbuf), (std::vector<UINT32>{20, 18}));
  EXPECT_EQ(Nbuf->BlockOp[1].Head, Store.Blocks[1].data() + 12);
  EXPECT_EQ(Nbuf->BlockOp[0].Head - Nbuf->BlockOp[0].BlockHead, 16);
  EXPECT_EQ(Contents(Nbuf), Data);
  // The second fragment was used in part, yet the caller's array must read as it did before the
  // call.
  for (size_t Index = 0; Index < 2; Index++) {
    EXPECT_EQ(Fragments[Index].Len, Before[Index].Len);
    EXPECT_EQ(Fragments[Index].Bulk, Before[Index].Bulk);
  }
  // The head space takes a header in front without touching the caller's storage.
  EXPECT_NE(NbufExtend(Nbuf, 16, TRUE), nullptr);
  // The 16 bytes just taken were the whole head space, so not one more is to be had.
  EXPECT_EQ(NbufExtend(Nbuf, 1, TRUE), nullptr);
  NbufRelease(Nbuf);
  EXPECT_EQ(Store.Released, 1);

  // A first fragment that holds the header already, or a single one, is wrapped as it is.
  Storage Whole;
  auto Single = Whole.Split(Data, {38});
  Nbuf = NbufWrapFragments(Single.data(), 1, 0, 20, Storage::Free, &Whole);
  // One window of 38 shows that no separate header block was made; a split would read 20 and 18.
  EXPECT_EQ(WindowSizes(Nbuf), (std::vector<UINT32>{38}));
  NbufRelease(Nbuf);
  EXPECT_TRUE(Firmware.LivePool.empty());
}

TEST(NetBuffer, FailedWrapRestoresTheFragmentItUsedInPart) {
  ImagePlatform Firmware;
  std::vector<UINT8> Data = Pattern(38);
  Storage Store;
  auto Fragments = Store.Split(Data, {8, 30});
  auto Before = Fragments;
  // The first block is had, the packet record is not.
  Firmware.PoolAllocationsBeforeFailure = 1;
  EXPECT_EQ(NbufWrapFragments(Fragments.data(), 2, 0, 20, Storage::Free, &Store), nullptr);
  // The header had already taken 12 bytes from this fragment when the second allocation failed, so
  // Bulk and Len must have been put back.
  EXPECT_EQ(Fragments[1].Bulk, Before[1].Bulk);
  EXPECT_EQ(Fragments[1].Len, Before[1].Len);
  // A failed wrap does not call Free: the storage still belongs to the caller, who may use it
  // again.
  EXPECT_EQ(Store.Released, 0);
  EXPECT_TRUE(Firmware.LivePool.empty());
}

TEST(NetBuffer, ListFragmentsNeedsRoomForEveryNonEmptyWindow) {
  ImagePlatform Firmware;
  std::vector<UINT8> Data = Pattern(10);
  Storage Store;
  auto Fragments = Store.Split(Data, {3, 0, 7});
  NBUF *Nbuf = NbufWrapFragments(Fragments.data(), 3, 0, 0, Storage::Free, &Store);
  NBUF_FRAGMENT Out[3] = {};
  // Count is the room in Out on entry and the number of entries filled on return. Two windows hold
  // bytes, so 1 is too small, while 3 is enough and comes back as 2.
  UINT32 Count = 1;
  EXPECT_EQ(NbufListFragments(Nbuf, Out, &Count), EFI_BUFFER_TOO_SMALL);
  Count = 3;
  ASSERT_EQ(NbufListFragments(Nbuf, Out, &Count), EFI_SUCCESS);
  EXPECT_EQ(Count, 2u);
  EXPECT_EQ(Out[0].Len, 3u);
  EXPECT_EQ(Out[1].Len, 7u);
  // The second entry comes from the third fragment, because the empty one in between is skipped.
  EXPECT_EQ(Out[1].Bulk, Store.Blocks[2].data());
  NbufRelease(Nbuf);
  EXPECT_TRUE(Firmware.LivePool.empty());
}

// Slices, shares and deep copies of packets cut in odd places, each compared with the bytes it
// should hold, and released in an order that differs from the order they were made in.
TEST(NetBuffer, SlicesOfOddSplitsHoldTheirBytesAndFreeTheStorageOnce) {
  struct Case {
    std::vector<UINT32> Sizes;
    UINT32 HeadLen;
  };
  // The header lengths end in different places: after three whole one-byte fragments, inside the
  // second fragment (3 + 1 of 3, or 31 + 29 of 33), inside a single fragment, or nowhere when the
  // length is 0.
  const Case Cases[] = {
      {{1, 1, 1, 1, 1, 1, 1}, 3},
      {{5, 0, 0, 9, 2}, 0},
      {{3, 3}, 4},
      {{1500}, 14},
      {{7, 1, 13, 0, 1, 64, 3}, 20},
      {{0, 17, 0, 4}, 0},
      {{31, 33, 35, 37, 39}, 60},
  };
  std::mt19937 Random(7);
  for (const Case &Row : Cases) {
    ImagePlatform Firmware;
    UINT32 Total = 0;
    for (UINT32 Size : Row.Sizes) {
      Total += Size;
    }
    std::vector<UINT8> Data = Pattern(Total, Total);
    Storage Store;
    auto Fragments = Store.Split(Data, Row.Sizes);
    NBUF *Packet = NbufWrapFragments(Fragments.data(), (UINT32)Fragments.size(), 8, Row.HeadLen,
                                     Storage::Free, &Store);
    ASSERT_NE(Packet, nullptr) << Total;
    ASSERT_EQ(Contents(Packet), Data) << Total;
    EXPECT_EQ(NbufOnesSum(Packet), ReferenceSum(Data.data(), Data.size())) << Total;

    std::vector<NBUF *> Made = {Packet};
    std::vector<NBUF *> Copies;
    for (int Round = 0; Round < 40; Round++) {
      UINT32 Offset = Random() % Total;
      // Len runs from 1 to Total - Offset, so each slice is in range and not empty. With Total 7
      // and Offset 6 it can only be 1.
      UINT32 Len = 1 + Random() % (Total - Offset);
      NBUF *Slice = NbufSlice(Packet, Offset, Len, Random() % 3 == 0 ? 0 : 60);
      ASSERT_NE(Slice, nullptr);
      std::vector<UINT8> Expected(Data.begin() + Offset, Data.begin() + Offset + Len);
      ASSERT_EQ(Contents(Slice), Expected) << Total << " at " << Offset << "+" << Len;
      EXPECT_EQ(NbufOnesSum(Slice), ReferenceSum(Expected.data(), Expected.size()));
      UINT32 Index = 0;
      EXPECT_EQ(*NbufBytePointer(Slice, Len - 1, &Index), Expected.back());
      // A slice of a slice, trimmed at both ends.
      if (Len > 2) {
        // Inner starts one byte in and then loses its last one, keeping Len - 2 bytes; the
        // condition above makes that at least 1.
        NBUF *Inner = NbufSlice(Slice, 1, Len - 1, 0);
        EXPECT_EQ(NbufShrink(Inner, 1, FALSE), 1u);
        EXPECT_EQ(Contents(Inner), std::vector<UINT8>(Expected.begin() + 1, Expected.end() - 1));
        Made.push_back(Inner);
      }
      // A deep copy owns storage of its own and outlives the rest.
      NBUF *Copy = Round % 2 ? NbufShare(Slice) : NbufDeepCopy(Slice, 4);
      EXPECT_EQ(Contents(Copy), Expected);
      (Round % 2 ? Made : Copies).push_back(Copy);
      Made.push_back(Slice);
    }
    EXPECT_EQ(NbufSlice(Packet, 0, 0, 0), nullptr);
    // 1 + Total ends one byte past the packet, the smallest overrun there is.
    EXPECT_EQ(NbufSlice(Packet, 1, Total, 0), nullptr);
    // The original packet is shuffled in too, so it may be released while slices of it are still
    // in use.
    std::shuffle(Made.begin(), Made.end(), Random);
    for (NBUF *Nbuf : Made) {
      // The check comes before the release, so even the last packet left must still be holding the
      // storage.
      EXPECT_EQ(Store.Released, 0) << Total;
      NbufRelease(Nbuf);
    }
    EXPECT_EQ(Store.Released, 1) << Total;
    for (NBUF *Copy : Copies) {
      NbufRelease(Copy);
    }
    EXPECT_TRUE(Firmware.LivePool.empty()) << Total;
  }
}

// Offsets and lengths from packet headers reach these routines unchecked: a sum that passes
// 4 GiB must not wrap into a small in-range one.
TEST(NetBuffer, OffsetsNear4GiBDoNotWrap) {
  ImagePlatform Firmware;
  NBUF *Nbuf = NbufCreate(100);
  ASSERT_NE(NbufExtend(Nbuf, 100, FALSE), nullptr);
  EXPECT_EQ(NbufSlice(Nbuf, 0xFFFFFF00u, 0x200, 0), nullptr);
  // In 32 bits 50 + 0xFFFFFFF0 would wrap to 34, which looks in range for 100 bytes.
  EXPECT_EQ(NbufSlice(Nbuf, 50, 0xFFFFFFF0u, 0), nullptr);
  // The head space plus 100 bytes of contents would wrap to 84, a block too small for the copy.
  EXPECT_EQ(NbufDeepCopy(Nbuf, 0xFFFFFFF0u), nullptr);
  UINT8 Byte;
  EXPECT_EQ(NbufCopyOut(Nbuf, 0xFFFFFFFFu, 2, &Byte), 0u);
  std::vector<UINT8> Out(100);
  // One byte is left after offset 99, so the huge length is cut down to 1.
  EXPECT_EQ(NbufCopyOut(Nbuf, 99, 0xFFFFFFFFu, Out.data()), 1u);
  NbufRelease(Nbuf);
  // Fragment lengths whose sum passes 4 GiB: refused before any of them is read.
  NBUF_FRAGMENT Huge[2] = {{0xFFFFFFF0u, (UINT8 *)&Byte}, {0x20, (UINT8 *)&Byte}};
  Storage Store;
  // The two lengths would wrap to 16. Neither has that much memory behind it, as both point at one
  // byte.
  EXPECT_EQ(NbufWrapFragments(Huge, 2, 0, 0, Storage::Free, &Store), nullptr);
  EXPECT_TRUE(Firmware.LivePool.empty());
}

TEST(NetBuffer, QueueKeepsTheCallersReferenceAndCopiesAcrossPackets) {
  ImagePlatform Firmware;
  std::vector<UINT8> Data = Pattern(30);
  NBUF_QUE Que;
  NbufQueInitialize(&Que);
  for (UINT32 Start : {0u, 7u, 19u}) {
    // The packets hold 0 to 7, 7 to 19 and 19 to 30, which makes 7, 12 and 11 bytes.
    UINT32 End = Start == 19 ? 30 : (Start == 0 ? 7 : 19);
    NBUF *Nbuf = NbufCreate(End - Start);
    std::memcpy(NbufExtend(Nbuf, End - Start, FALSE), Data.data() + Start, End - Start);
    NbufQueAppend(&Que, Nbuf);
    // Appending adds no reference: the caller's single one passes to the queue, and for that
    // reason the test never releases these packets itself.
    EXPECT_EQ(Nbuf->RefCnt, 1);
  }
  EXPECT_EQ(Que.BufNum, 3u);
  EXPECT_EQ(Que.BufSize, 30u);
  std::vector<UINT8> Out(40, 0xEE);
  EXPECT_EQ(NbufQueCopyOut(&Que, 40, Out.data()), 30u);
  EXPECT_EQ(std::vector<UINT8>(Out.begin(), Out.begin() + 30), Data);
  // Only 30 of the 40 bytes asked for exist, and the output behind them must stay untouched.
  EXPECT_EQ(Out[30], 0xEE);
  // Ten bytes from offset 5 cross a border: 2 come from the first packet and 8 from the second.
  EXPECT_EQ(NbufQueCopyOut(&Que, 5, 10, Out.data()), 10u);
  EXPECT_EQ(std::vector<UINT8>(Out.begin(), Out.begin() + 10),
            std::vector<UINT8>(Data.begin() + 5, Data.begin() + 15));
  EXPECT_EQ(NbufQueCopyOut(&Que, 30, 1, Out.data()), 0u);
  EXPECT_EQ(NbufQueCopyOut(&Que, 0, Out.data()), 0u);

  // Joined, the queued packets are one packet over the same storage.
  Storage Store;
  NBUF *Joined = NbufJoinList(&Que.BufList, Storage::Free, &Store);
  ASSERT_NE(Joined, nullptr);
  EXPECT_EQ(Contents(Joined), Data);
  // The joined packet goes before the queue is emptied, since it lies over storage that the queued
  // packets hold. Its release calls Free once and leaves those packets in the queue.
  NbufRelease(Joined);
  EXPECT_EQ(Store.Released, 1);
  NbufQueDiscardAll(&Que);
  EXPECT_EQ(Que.BufNum, 0u);
  EXPECT_EQ(Que.BufSize, 0u);
  EXPECT_TRUE(IsListEmpty(&Que.BufList));
  EXPECT_TRUE(Firmware.LivePool.empty());
}

TEST(NetBuffer, ReleasingARecordOfAnotherKindIsAssertedAndLeavesIt) {
  ImagePlatform Firmware;
  NBUF_QUE Que;
  NbufQueInitialize(&Que);
  NbufRelease((NBUF *)&Que);
  auto Records = kest::test::AssertRecords();
  // ASSERT ends the test here if nothing was recorded, so Records[0] below is never read from an
  // empty list.
  ASSERT_FALSE(Records.empty());
  EXPECT_EQ(
      Records[0].Text,
      "((Nbuf) != ((void *) 0)) && ((Nbuf)->Signature == (((('n') | ('b' << 8)) | ((('u') | ('f' << 8)) << 16))))");
  // The signature is still in place, which shows that the refused release did not write over it.
  EXPECT_EQ(Que.Signature, NBUF_QUE_SIGNATURE);
}

}  // namespace
