// Packet buffers: creation, sharing, copying, windows, slicing, extending and trimming.
// Offsets and lengths are 32-bit and often come from packet headers: every sum of two of them is
// formed in 64 bits, so that a value near 4 GiB cannot wrap into a small one.
#include "support/net/NetBuffer.h"

#include "support/base/memory/Memory.h"
#include "support/net/NetSignature.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

// Builds packets and changes their extent by moving window pointers, so the data bytes mostly stay
// where they are. An NBUF owns its array of windows, and these mark data inside storage held by an
// NBUF_VECTOR, which clones and slices keep alive through its reference count. NbufCreate gives an
// empty window that NbufReserveHead and NbufExtend open up, NbufShrink narrows windows, and
// NbufCopyOut gathers their data. TotalSize must equal the sum of the windows' Size fields,
// because FindWindow turns packet offsets into windows by adding those up.
constexpr UINT64 kMaxUint32 = 0xFFFFFFFFULL;

// BlockOp is declared with one element, so the size counts from its offset: two windows take 136 +
// 2 * 40 = 216 bytes.
UINTN NbufSize(UINT32 BlockOpNum) {
  return offsetof(NBUF, BlockOp) + (UINTN)BlockOpNum * sizeof(NBUF_BLOCK_OP);
}

UINTN VectorSize(UINT32 BlockNum) {
  return offsetof(NBUF_VECTOR, Block) + (UINTN)BlockNum * sizeof(NBUF_BLOCK);
}

// The window holding the data byte at Offset (which lies below TotalSize) and the byte's offset
// inside it.
UINT32 FindWindow(const NBUF *Nbuf, UINT32 Offset, UINT32 *Skip) {
  UINT64 Start = 0;
  for (UINT32 Index = 0; Index < Nbuf->BlockOpNum; Index++) {
    UINT32 Size = Nbuf->BlockOp[Index].Size;
    if (Size == 0) {
      continue;
    }
    // With window sizes 0, 8 and 12, offset 10 passes the first two and lands in window 2 with
    // Skip 2.
    if (Offset < Start + Size) {
      *Skip = (UINT32)(Offset - Start);
      return Index;
    }
    Start += Size;
  }
  *Skip = 0;
  // One past the last valid index means not found: NbufBytePointer and NbufSlice test for it, and
  // NbufCopyOut's loop ends at once on it.
  return Nbuf->BlockOpNum;
}

}  // namespace

// Makes descriptors only: windows and blocks are zeroed, TotalSize is 0 and no data storage is
// attached. With BlockNum 0 Vector stays null, and one must be set before NbufShare or NbufRelease
// gets the packet.
NBUF *NbufCreateShell(UINT32 BlockOpNum, UINT32 BlockNum) {
  ASSERT(BlockOpNum >= 1);
  if (BlockOpNum == 0) {
    return nullptr;
  }
  NBUF *Nbuf = (NBUF *)AllocateZeroedPool(NbufSize(BlockOpNum));
  if (Nbuf == nullptr) {
    return nullptr;
  }
  Nbuf->Signature = NBUF_SIGNATURE;
  Nbuf->RefCnt = 1;
  Nbuf->BlockOpNum = BlockOpNum;
  InitListHeadUnchecked(&Nbuf->List);
  if (BlockNum != 0) {
    NBUF_VECTOR *Vector = (NBUF_VECTOR *)AllocateZeroedPool(VectorSize(BlockNum));
    if (Vector == nullptr) {
      FreePool(Nbuf);
      return nullptr;
    }
    Vector->Signature = NBUF_VECTOR_SIGNATURE;
    Vector->RefCnt = 1;
    Vector->BlockNum = BlockNum;
    Nbuf->Vector = Vector;
  }
  return Nbuf;
}

NBUF *NbufCreate(UINT32 Len) {
  ASSERT(Len > 0);
  if (Len == 0) {
    return nullptr;
  }
  NBUF *Nbuf = NbufCreateShell(1, 1);
  if (Nbuf == nullptr) {
    return nullptr;
  }
  UINT8 *Bulk = (UINT8 *)AllocatePool(Len);
  if (Bulk == nullptr) {
    FreePool(Nbuf->Vector);
    FreePool(Nbuf);
    return nullptr;
  }
  Nbuf->Vector->Len = Len;
  Nbuf->Vector->Block[0] = {Len, Bulk};
  // Len is capacity, not data: Head and Tail both sit at the start, so all of it is tail room
  // until NbufReserveHead or NbufExtend moves them.
  Nbuf->BlockOp[0] = {Bulk, Bulk + Len, Bulk, Bulk, 0};
  return Nbuf;
}

// The vector is released only with the last reference to this NBUF, and before the NBUF that
// points to it is freed. A clone from NbufShare has its own count and holds its own reference on
// the vector.
VOID NbufRelease(NBUF *Nbuf) {
  // clang-format off
  ASSERT(Nbuf != ((void *) 0));
  // clang-format on
  NET_CHECK_SIGNATURE(Nbuf, NET_NBUF_SIGNATURE);
  ASSERT(Nbuf->RefCnt > 0);
  if (Nbuf == nullptr || Nbuf->Signature != NBUF_SIGNATURE || Nbuf->RefCnt <= 0) {
    return;
  }
  if (--Nbuf->RefCnt == 0) {
    NbufVectorRelease(Nbuf->Vector);
    FreePool(Nbuf);
  }
}

VOID NbufVectorRelease(NBUF_VECTOR *Vector) {
  // clang-format off
  ASSERT(Vector != ((void *) 0));
  // clang-format on
  NET_CHECK_SIGNATURE(Vector, NET_VECTOR_SIGNATURE);
  ASSERT(Vector->RefCnt > 0);
  if (Vector == nullptr || Vector->Signature != NBUF_VECTOR_SIGNATURE || Vector->RefCnt <= 0) {
    return;
  }
  if (--Vector->RefCnt > 0) {
    return;
  }
  if (Vector->Free != nullptr) {
    // The storage is its giver's, except a first block allocated here.
    if ((Vector->Flag & NBUF_VECTOR_FIRST_BLOCK_OWNED) != 0 && Vector->Block[0].Bulk != nullptr) {
      FreePool(Vector->Block[0].Bulk);
    }
    // For a slice, Arg is the source's vector, so this drops the reference NbufSlice took and may
    // in turn free the source's storage.
    Vector->Free(Vector->Arg);
  } else {
    // Without a Free hook each block must be a pool allocation of its own. Null entries are
    // skipped, so a shell whose blocks were never assigned can be released too.
    for (UINT32 Index = 0; Index < Vector->BlockNum; Index++) {
      if (Vector->Block[Index].Bulk != nullptr) {
        FreePool(Vector->Block[Index].Bulk);
      }
    }
  }
  FreePool(Vector);
}

VOID EFIAPI NbufVectorReleaseCallback(VOID *Arg) { NbufVectorRelease((NBUF_VECTOR *)Arg); }

// Copies the descriptors and takes a reference on the storage. Bytes written through one packet
// therefore show in the other, while NbufExtend and NbufShrink move the windows of just the packet
// they are given. The clone starts on no list.
NBUF *NbufShare(NBUF *Nbuf) {
  NET_CHECK_SIGNATURE(Nbuf, NET_NBUF_SIGNATURE);
  NET_CHECK_SIGNATURE(Nbuf->Vector, NET_VECTOR_SIGNATURE);
  NBUF *Clone = (NBUF *)AllocatePool(NbufSize(Nbuf->BlockOpNum));
  if (Clone == nullptr) {
    return nullptr;
  }
  Clone->Signature = NBUF_SIGNATURE;
  Clone->RefCnt = 1;
  InitListHeadUnchecked(&Clone->List);
  Clone->Ip = Nbuf->Ip;
  Clone->Tcp = Nbuf->Tcp;
  Clone->Scratch = Nbuf->Scratch;
  CopyMem(Clone->ProtoData, Nbuf->ProtoData, NBUF_PROTO_DATA_SIZE);
  Clone->Vector = Nbuf->Vector;
  Clone->BlockOpNum = Nbuf->BlockOpNum;
  Clone->TotalSize = Nbuf->TotalSize;
  CopyMem(Clone->BlockOp, Nbuf->BlockOp, (UINTN)Nbuf->BlockOpNum * sizeof(NBUF_BLOCK_OP));
  Nbuf->Vector->RefCnt++;
  return Clone;
}

// The copy has one window however many the source had, with HeadSpace bytes of head room and no
// tail room. Ip, Tcp and Scratch are not carried over. An empty packet with no head space gives
// null, since NbufCreate refuses length 0.
NBUF *NbufDeepCopy(NBUF *Nbuf, UINT32 HeadSpace) {
  NET_CHECK_SIGNATURE(Nbuf, NET_NBUF_SIGNATURE);
  UINT64 Size = (UINT64)Nbuf->TotalSize + HeadSpace;
  if (Size > kMaxUint32) {
    return nullptr;
  }
  NBUF *Duplicate = NbufCreate((UINT32)Size);
  if (Duplicate == nullptr) {
    return nullptr;
  }
  CopyMem(Duplicate->ProtoData, Nbuf->ProtoData, NBUF_PROTO_DATA_SIZE);
  // Head room can be reserved only while the packet is empty; the extension below then takes up
  // exactly what is left of the block.
  NbufReserveHead(Duplicate, HeadSpace);
  if (Nbuf->TotalSize != 0) {
    UINT8 *Destination = NbufExtend(Duplicate, Nbuf->TotalSize, FALSE);
    (VOID) NbufCopyOut(Nbuf, 0, Nbuf->TotalSize, Destination);
  }
  return Duplicate;
}

NBUF *NbufDeepCopy(NBUF *Nbuf, NBUF *Duplicate, UINT32 HeadSpace) {
  ASSERT(Duplicate == nullptr);
  if (Duplicate != nullptr) {
    return nullptr;
  }
  return NbufDeepCopy(Nbuf, HeadSpace);
}

// Records the block in the vector and opens a window over all of it. TotalSize and the vector's
// Len are left for the caller to set, as NbufWrapFragments does.
VOID NbufAssignBlock(NBUF *Nbuf, UINT8 *Bulk, UINT32 Len, UINT32 Index) {
  NET_CHECK_SIGNATURE(Nbuf, NET_NBUF_SIGNATURE);
  NET_CHECK_SIGNATURE(Nbuf->Vector, NET_VECTOR_SIGNATURE);
  ASSERT(Index < Nbuf->BlockOpNum);
  if (Index >= Nbuf->BlockOpNum || Index >= Nbuf->Vector->BlockNum) {
    return;
  }
  Nbuf->Vector->Block[Index] = {Len, Bulk};
  Nbuf->BlockOp[Index] = {Bulk, Bulk + Len, Bulk, Bulk + Len, Len};
}

// Sets the window alone. The vector does not learn of Bulk here, so its storage must be kept alive
// and released by other means.
VOID NbufAssignBlockOp(NBUF *Nbuf, UINT8 *Bulk, UINT32 Len, UINT32 Index) {
  NET_CHECK_SIGNATURE(Nbuf, NET_NBUF_SIGNATURE);
  ASSERT(Index < Nbuf->BlockOpNum);
  if (Index >= Nbuf->BlockOpNum) {
    return;
  }
  Nbuf->BlockOp[Index] = {Bulk, Bulk + Len, Bulk, Bulk + Len, Len};
}

// The pointer is good only up to the end of its window, as the next data byte may lie in another
// block.
UINT8 *NbufBytePointer(NBUF *Nbuf, UINT32 Offset, UINT32 *Index) {
  NET_CHECK_SIGNATURE(Nbuf, NET_NBUF_SIGNATURE);
  if (Offset >= Nbuf->TotalSize) {
    return nullptr;
  }
  UINT32 Skip;
  UINT32 Window = FindWindow(Nbuf, Offset, &Skip);
  if (Window >= Nbuf->BlockOpNum) {
    return nullptr;
  }
  if (Index != nullptr) {
    *Index = Window;
  }
  return Nbuf->BlockOp[Window].Head + Skip;
}

// With windows of 8 and 12 bytes, Offset 5 and Len 10 give First 0 with skip 5 and Last 1 with
// skip 6. The slice then has windows of 3 and 7 bytes behind its head space.
NBUF *NbufSlice(NBUF *Nbuf, UINT32 Offset, UINT32 Len, UINT32 HeadSpace) {
  NET_CHECK_SIGNATURE(Nbuf, NET_NBUF_SIGNATURE);
  NET_CHECK_SIGNATURE(Nbuf->Vector, NET_VECTOR_SIGNATURE);
  if (Len == 0 || (UINT64)Offset + Len > Nbuf->TotalSize) {
    return nullptr;
  }
  UINT32 FirstSkip;
  UINT32 LastSkip;
  UINT32 First = FindWindow(Nbuf, Offset, &FirstSkip);
  UINT32 Last = FindWindow(Nbuf, Offset + Len - 1, &LastSkip);
  ASSERT(Last >= First);
  if (Last < First || Last >= Nbuf->BlockOpNum) {
    return nullptr;
  }
  // One window more than the data needs, for the head space, which is also the only block the
  // slice owns.
  NBUF *Child = NbufCreateShell(Last - First + 2, 1);
  if (Child == nullptr) {
    return nullptr;
  }
  UINT8 *FirstBlock = (UINT8 *)AllocatePool(HeadSpace);
  if (FirstBlock == nullptr && HeadSpace != 0) {
    // The child's vector has neither a Free hook nor a block yet, so this frees the descriptors
    // and leaves the source's count alone.
    NbufRelease(Child);
    return nullptr;
  }
  NBUF_VECTOR *Vector = Child->Vector;
  Vector->Free = NbufVectorReleaseCallback;
  Vector->Arg = Nbuf->Vector;
  Vector->Flag = NBUF_VECTOR_FIRST_BLOCK_OWNED;
  Vector->Len = HeadSpace;
  Vector->Block[0] = {HeadSpace, FirstBlock};
  // The head space is room only: window 0 holds no data until a header is put in front.
  Child->BlockOp[0] = {FirstBlock, FirstBlock + HeadSpace, FirstBlock + HeadSpace,
                       FirstBlock + HeadSpace, 0};
  Nbuf->Vector->RefCnt++;

  // Each window covers its data and nothing around it: the storage around the data is the
  // source's, so a header put in front goes into the slice's own head space instead.
  UINT32 Window = 1;
  for (UINT32 Index = First; Index <= Last; Index++, Window++) {
    const NBUF_BLOCK_OP &Source = Nbuf->BlockOp[Index];
    UINT8 *Head = Source.Head + (Index == First ? FirstSkip : 0);
    UINT8 *Tail = Index == Last ? Source.Head + LastSkip + 1 : Source.Tail;
    Child->BlockOp[Window] = {Head, Tail, Head, Tail, (UINT32)(Tail - Head)};
  }
  Child->TotalSize = Len;
  CopyMem(Child->ProtoData, Nbuf->ProtoData, NBUF_PROTO_DATA_SIZE);
  return Child;
}

// Works only on an empty packet with one window. With 100 bytes of capacity, Len 14 leaves 14
// bytes of head room and 86 of tail room.
VOID NbufReserveHead(NBUF *Nbuf, UINT32 Len) {
  NET_CHECK_SIGNATURE(Nbuf, NET_NBUF_SIGNATURE);
  NET_CHECK_SIGNATURE(Nbuf->Vector, NET_VECTOR_SIGNATURE);
  ASSERT((Nbuf->BlockOpNum == 1) && (Nbuf->TotalSize == 0));
  // clang-format off
  ASSERT((Nbuf->Vector->Free == ((void *) 0)) && (Nbuf->Vector->Len >= Len));
  // clang-format on
  if (Nbuf->BlockOpNum != 1 || Nbuf->TotalSize != 0 || Nbuf->Vector->Len < Len) {
    return;
  }
  Nbuf->BlockOp[0].Head += Len;
  Nbuf->BlockOp[0].Tail += Len;
  ASSERT(Nbuf->BlockOp[0].Tail <= Nbuf->BlockOp[0].BlockTail);
}

// Returns the start of the added bytes, which the caller must fill. They have to fit into one
// window and are not split over two; without room the result is null and the packet is unchanged.
UINT8 *NbufExtend(NBUF *Nbuf, UINT32 Len, BOOLEAN FromHead) {
  NET_CHECK_SIGNATURE(Nbuf, NET_NBUF_SIGNATURE);
  ASSERT(Len > 0);
  if ((UINT64)Nbuf->TotalSize + Len > kMaxUint32) {
    return nullptr;
  }
  UINT32 Index = 0;
  UINT32 Skip;
  NBUF_BLOCK_OP *Window;
  UINT8 *Start;
  if (FromHead) {
    if (Nbuf->TotalSize != 0) {
      Index = FindWindow(Nbuf, 0, &Skip);
      // Windows before the first one with data are empty, so using the previous one keeps the byte
      // order. In a slice this is how a header reaches the head space in window 0.
      if (Index != 0 && (UINTN)(Nbuf->BlockOp[Index].Head - Nbuf->BlockOp[Index].BlockHead) < Len) {
        Index--;
      }
    }
    Window = &Nbuf->BlockOp[Index];
    if ((UINTN)(Window->Head - Window->BlockHead) < Len) {
      return nullptr;
    }
    Window->Head -= Len;
    Start = Window->Head;
  } else {
    if (Nbuf->TotalSize != 0) {
      Index = FindWindow(Nbuf, Nbuf->TotalSize - 1, &Skip);
      if ((UINTN)(Nbuf->BlockOp[Index].BlockTail - Nbuf->BlockOp[Index].Tail) < Len &&
          Index < Nbuf->BlockOpNum - 1) {
        Index++;
      }
    }
    Window = &Nbuf->BlockOp[Index];
    if ((UINTN)(Window->BlockTail - Window->Tail) < Len) {
      return nullptr;
    }
    Start = Window->Tail;
    Window->Tail += Len;
  }
  Window->Size += Len;
  Nbuf->TotalSize += Len;
  return Start;
}

// TotalSize is not adjusted here; NbufShrink takes the whole trim off it beforehand.
VOID NbufBlockOpShrink(NBUF_BLOCK_OP *BlockOp, UINT32 Len, BOOLEAN FromHead) {
  // clang-format off
  ASSERT((BlockOp != ((void *) 0)) && (BlockOp->Size >= Len));
  // clang-format on
  if (BlockOp == nullptr || BlockOp->Size < Len) {
    return;
  }
  BlockOp->Size -= Len;
  if (FromHead) {
    BlockOp->Head += Len;
  } else {
    BlockOp->Tail -= Len;
  }
}

// Trims across windows and returns the bytes removed, at most TotalSize. Cutting 25 bytes from the
// head of windows of 10 and 20 empties the first and takes 15 from the second. Emptied windows
// stay in the array and no storage is freed.
UINT32 NbufShrink(NBUF *Nbuf, UINT32 Len, BOOLEAN FromHead) {
  NET_CHECK_SIGNATURE(Nbuf, NET_NBUF_SIGNATURE);
  if (Len == 0 || Nbuf->TotalSize == 0) {
    return 0;
  }
  UINT32 Trim = MIN(Len, Nbuf->TotalSize);
  Nbuf->TotalSize -= Trim;
  UINT32 Left = Trim;
  for (UINT32 Step = 0; Step < Nbuf->BlockOpNum && Left != 0; Step++) {
    UINT32 Index = FromHead ? Step : Nbuf->BlockOpNum - 1 - Step;
    NBUF_BLOCK_OP *Window = &Nbuf->BlockOp[Index];
    if (Window->Size == 0) {
      continue;
    }
    UINT32 Cut = MIN(Window->Size, Left);
    NbufBlockOpShrink(Window, Cut, FromHead);
    Left -= Cut;
  }
  return Trim;
}

UINT32 NbufCopyOut(NBUF *Nbuf, UINT32 Offset, UINT32 Len, UINT8 *Dest) {
  NET_CHECK_SIGNATURE(Nbuf, NET_NBUF_SIGNATURE);
  ASSERT(Dest);
  if (Dest == nullptr || Len == 0 || Offset >= Nbuf->TotalSize) {
    return 0;
  }
  Len = MIN(Len, Nbuf->TotalSize - Offset);
  UINT32 Skip;
  UINT32 Index = FindWindow(Nbuf, Offset, &Skip);
  UINT32 Copied = 0;
  for (; Index < Nbuf->BlockOpNum && Copied < Len; Index++) {
    const NBUF_BLOCK_OP &Window = Nbuf->BlockOp[Index];
    if (Window.Size == 0) {
      continue;
    }
    UINT32 Count = MIN(Window.Size - Skip, Len - Copied);
    CopyMem(Dest + Copied, Window.Head + Skip, Count);
    Copied += Count;
    // Only the first window is entered part way; later ones are copied from their Head.
    Skip = 0;
  }
  return Copied;
}
