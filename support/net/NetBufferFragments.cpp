// Packet buffers over caller storage: wrapping fragments, listing a packet's windows as
// fragments, and joining a list of packets into one.
#include "support/base/memory/Memory.h"
#include "support/net/NetBuffer.h"
#include "support/net/NetSignature.h"
#include "support/uefi/MemoryAllocation.h"

// Turns scattered storage into one packet, and a packet back into a fragment list, without copying
// more than a leading header. NbufJoinList collects the data windows of listed packets as
// fragments and passes them to NbufWrapFragments, which builds the windows and installs the
// caller's Free hook. The storage must stay valid until that hook runs, as no reference is taken
// on it. When a call returns null the hook has not run, and the storage is still the caller's to
// release.
NBUF *NbufWrapFragments(NBUF_FRAGMENT *ExtFragment, UINT32 ExtNum, UINT32 HeadSpace, UINT32 HeadLen,
                        NBUF_FREE ExtFree, VOID *Arg) {
  // clang-format off
  ASSERT((ExtFragment != ((void *) 0)) && (ExtNum > 0) && (ExtFree != ((void *) 0)));
  // clang-format on
  if (ExtFragment == nullptr || ExtNum == 0 || ExtFree == nullptr) {
    return nullptr;
  }
  // The fragments' lengths come from the outside: their sum, with the head space, must still
  // be a 32-bit packet size.
  UINT64 TotalLen = 0;
  for (UINT32 Index = 0; Index < ExtNum; Index++) {
    TotalLen += ExtFragment[Index].Len;
  }
  if (TotalLen + HeadSpace + HeadLen > 0xFFFFFFFFULL) {
    return nullptr;
  }
  // The copy exists to make the header contiguous, so it is dropped when the first fragment
  // already holds it all or is the only one.
  if (ExtFragment[0].Len >= HeadLen || ExtNum == 1) {
    HeadLen = 0;
  }
  HeadLen = (UINT32)MIN((UINT64)HeadLen, TotalLen);

  UINT8 *FirstBlock = nullptr;
  UINT32 Copied = 0;
  UINT32 Index = 0;
  // ExtNum is no valid index and means that no entry was altered.
  UINT32 SavedIndex = ExtNum;
  NBUF_FRAGMENT SavedFragment = {};
  if (HeadSpace != 0 || HeadLen != 0) {
    FirstBlock = (UINT8 *)AllocatePool(HeadSpace + HeadLen);
    if (FirstBlock == nullptr) {
      return nullptr;
    }
    UINT8 *Header = FirstBlock + HeadSpace;
    // With HeadLen 40 and fragments of 14, 20 and 100 bytes, the first two are copied whole and 6
    // bytes come from the third, whose other 94 are wrapped in place.
    while (Index < ExtNum && Copied < HeadLen) {
      UINT32 Need = HeadLen - Copied;
      NBUF_FRAGMENT *Fragment = &ExtFragment[Index];
      if (Fragment->Len <= Need) {
        CopyMem(Header + Copied, Fragment->Bulk, Fragment->Len);
        Copied += Fragment->Len;
        Index++;
        continue;
      }
      // Used in part: the rest of it is wrapped, and the caller's entry restored afterwards.
      CopyMem(Header + Copied, Fragment->Bulk, Need);
      Copied += Need;
      SavedIndex = Index;
      SavedFragment = *Fragment;
      Fragment->Bulk += Need;
      Fragment->Len -= Need;
    }
  }

  // Fragments copied whole need no window. The count is at least 1: either a first block exists or
  // every fragment is still to be wrapped.
  UINT32 Windows = (ExtNum - Index) + (FirstBlock != nullptr ? 1 : 0);
  NBUF *Nbuf = NbufCreateShell(Windows, Windows);
  if (Nbuf == nullptr) {
    if (FirstBlock != nullptr) {
      FreePool(FirstBlock);
    }
    if (SavedIndex < ExtNum) {
      ExtFragment[SavedIndex] = SavedFragment;
    }
    return nullptr;
  }
  NBUF_VECTOR *Vector = Nbuf->Vector;
  Vector->Free = ExtFree;
  Vector->Arg = Arg;
  Vector->Flag = FirstBlock != nullptr ? NBUF_VECTOR_FIRST_BLOCK_OWNED : 0;

  UINT32 Window = 0;
  if (FirstBlock != nullptr) {
    NbufAssignBlock(Nbuf, FirstBlock, HeadSpace + Copied, 0);
    // NbufAssignBlock made the whole block data; moving Head past the head space and setting Size
    // to the copied bytes leaves that space as room for NbufExtend.
    Nbuf->BlockOp[0].Head += HeadSpace;
    Nbuf->BlockOp[0].Size = Copied;
    Window++;
  }
  for (; Index < ExtNum; Index++, Window++) {
    NbufAssignBlock(Nbuf, ExtFragment[Index].Bulk, ExtFragment[Index].Len, Window);
  }
  if (SavedIndex < ExtNum) {
    ExtFragment[SavedIndex] = SavedFragment;
  }
  // Len counts the head space as storage, while TotalSize counts data only.
  Vector->Len = (UINT32)(HeadSpace + TotalLen);
  Nbuf->TotalSize = (UINT32)TotalLen;
  return Nbuf;
}

// ExtNum gives the capacity on entry and the number of fragments on success; if there are too
// many, it keeps its value although entries were already written. The fragments point into the
// packet's storage.
[[nodiscard]] EFI_STATUS NbufListFragments(NBUF *Nbuf, NBUF_FRAGMENT *ExtFragment, UINT32 *ExtNum) {
  NET_CHECK_SIGNATURE(Nbuf, NET_NBUF_SIGNATURE);
  UINT32 Count = 0;
  for (UINT32 Index = 0; Index < Nbuf->BlockOpNum; Index++) {
    const NBUF_BLOCK_OP &Window = Nbuf->BlockOp[Index];
    if (Window.Size == 0) {
      continue;
    }
    if (Count >= *ExtNum) {
      return EFI_BUFFER_TOO_SMALL;
    }
    ExtFragment[Count++] = {Window.Size, Window.Head};
  }
  *ExtNum = Count;
  return EFI_SUCCESS;
}

NBUF *NbufJoinList(LIST_LINK *BufList, UINT32 HeadSpace, UINT32 HeaderLen, NBUF_FREE ExtFree,
                   VOID *Arg) {
  // Counts empty windows too, so this is an upper limit for the array; the second pass fills in
  // only those with data.
  UINT64 Windows = 0;
  for (LIST_LINK *Link = GetFirstNode(BufList); !IsListHeadNode(BufList, Link);
       Link = GetNodeAfter(BufList, Link)) {
    NBUF *Nbuf = CR(Link, NBUF, List, NBUF_SIGNATURE);
    NET_CHECK_SIGNATURE(Nbuf, NET_NBUF_SIGNATURE);
    Windows += Nbuf->BlockOpNum;
  }
  if (Windows == 0 || Windows > 0xFFFFFFFFULL) {
    return nullptr;
  }
  NBUF_FRAGMENT *Fragments = (NBUF_FRAGMENT *)AllocatePool(Windows * sizeof(NBUF_FRAGMENT));
  if (Fragments == nullptr) {
    return nullptr;
  }
  UINT32 Count = 0;
  for (LIST_LINK *Link = GetFirstNode(BufList); !IsListHeadNode(BufList, Link);
       Link = GetNodeAfter(BufList, Link)) {
    NBUF *Nbuf = CR(Link, NBUF, List, NBUF_SIGNATURE);
    for (UINT32 Index = 0; Index < Nbuf->BlockOpNum; Index++) {
      if (Nbuf->BlockOp[Index].Size != 0) {
        Fragments[Count++] = {Nbuf->BlockOp[Index].Size, Nbuf->BlockOp[Index].Head};
      }
    }
  }
  NBUF *Joined = Count == 0
                     ? nullptr
                     : NbufWrapFragments(Fragments, Count, HeadSpace, HeaderLen, ExtFree, Arg);
  // The array was only input: the joined packet keeps the data pointers, not the entries.
  FreePool(Fragments);
  return Joined;
}

NBUF *NbufJoinList(LIST_LINK *BufList, NBUF_FREE ExtFree, VOID *Arg) {
  return NbufJoinList(BufList, 0, 0, ExtFree, Arg);
}
