// Lists and queues of packet buffers.
#include "support/net/NetBuffer.h"
#include "support/net/NetSignature.h"

// Keeps packets in order on an intrusive list linked through NBUF.List, so a packet can be on one
// such list at a time. NbufQueAppend adds each packet's TotalSize to BufSize, and NbufQueCopyOut
// relies on that sum to limit its reads, so a packet's size must not change while it is queued.
// Copying leaves the packets queued; NbufQueDiscardAll releases them and zeroes the counts, after
// which the queue can be filled again.
VOID NbufReleaseList(LIST_LINK *Head) {
  while (!IsListEmpty(Head)) {
    LIST_LINK *Link = GetFirstNode(Head);
    NBUF *Nbuf = CR(Link, NBUF, List, NBUF_SIGNATURE);
    NET_CHECK_SIGNATURE(Nbuf, NET_NBUF_SIGNATURE);
    // Unlinking comes first, because the release may free the packet and the link inside it.
    RemoveListNode(Link);
    NbufRelease(Nbuf);
  }
  // clang-format off
  ASSERT(IsListEmpty (Head));
  // clang-format on
}

VOID NbufQueInitialize(NBUF_QUE *Que) {
  Que->Signature = NBUF_QUE_SIGNATURE;
  Que->RefCnt = 1;
  InitListHeadUnchecked(&Que->List);
  InitListHeadUnchecked(&Que->BufList);
  Que->BufSize = 0;
  Que->BufNum = 0;
}

VOID NbufQueAppend(NBUF_QUE *Que, NBUF *Nbuf) {
  NET_CHECK_SIGNATURE(Que, NET_QUE_SIGNATURE);
  NET_CHECK_SIGNATURE(Nbuf, NET_NBUF_SIGNATURE);
  InsertNodeAtTail(&Que->BufList, &Nbuf->List);
  Que->BufSize += Nbuf->TotalSize;
  Que->BufNum++;
}

VOID NbufQueDiscardAll(NBUF_QUE *Que) {
  NET_CHECK_SIGNATURE(Que, NET_QUE_SIGNATURE);
  NbufReleaseList(&Que->BufList);
  Que->BufSize = 0;
  Que->BufNum = 0;
}

UINT32 NbufQueCopyOut(NBUF_QUE *Que, UINT32 Offset, UINT32 Len, UINT8 *Dest) {
  NET_CHECK_SIGNATURE(Que, NET_QUE_SIGNATURE);
  // clang-format off
  ASSERT(Dest != ((void *) 0));
  // clang-format on
  if (Dest == nullptr || Len == 0 || Offset >= Que->BufSize) {
    return 0;
  }
  Len = MIN(Len, Que->BufSize - Offset);
  UINT32 Copied = 0;
  LIST_LINK *Link = GetFirstNode(&Que->BufList);
  while (Copied < Len) {
    NBUF *Nbuf =
        IsListHeadNode(&Que->BufList, Link) ? nullptr : CR(Link, NBUF, List, NBUF_SIGNATURE);
    // BufSize promised more than the packets hold.
    // clang-format off
    ASSERT(Nbuf != ((void *) 0));
    // clang-format on
    if (Nbuf == nullptr) {
      break;
    }
    // Whole packets are skipped until Offset falls inside one. With packets of 10 and 20 bytes,
    // Offset 15 becomes 5 in the second, and later packets are read from their start.
    if (Offset >= Nbuf->TotalSize) {
      Offset -= Nbuf->TotalSize;
    } else {
      Copied += NbufCopyOut(Nbuf, Offset, Len - Copied, Dest + Copied);
      Offset = 0;
    }
    Link = GetNodeAfter(&Que->BufList, Link);
  }
  return Copied;
}

UINT32 NbufQueCopyOut(NBUF_QUE *Que, UINT32 Len, UINT8 *Dest) {
  return NbufQueCopyOut(Que, 0, Len, Dest);
}
