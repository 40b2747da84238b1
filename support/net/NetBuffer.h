// Packet buffers: an NBUF is a list of data windows (block operations) over storage blocks held
// by a reference-counted NBUF_VECTOR, so packets are shared, sliced, trimmed and joined without
// copying. Queues of packets keep a running byte count.
#pragma once

#include "Uefi/BaseType.h"
#include "support/base/list/List.h"

inline constexpr UINT32 NBUF_SIGNATURE = SIGNATURE_32('n', 'b', 'u', 'f');
inline constexpr UINT32 NBUF_VECTOR_SIGNATURE = SIGNATURE_32('n', 'v', 'e', 'c');
inline constexpr UINT32 NBUF_QUE_SIGNATURE = SIGNATURE_32('n', 'b', 'q', 'u');

// Bit 0 of NBUF_VECTOR.Flag: block 0 was allocated by the vector and is freed with it even when
// the rest of the storage is returned through Free.
inline constexpr UINT32 NBUF_VECTOR_FIRST_BLOCK_OWNED = 0x01;
inline constexpr UINTN NBUF_PROTO_DATA_SIZE = 64;

using NBUF_FREE = VOID(EFIAPI *)(VOID *Arg);

struct NBUF_BLOCK {
  UINT32 Len;
  UINT8 *Bulk;
};
static_assert(sizeof(NBUF_BLOCK) == 16 && offsetof(NBUF_BLOCK, Bulk) == 8);

struct NBUF_VECTOR {
  UINT32 Signature;
  INTN RefCnt;
  NBUF_FREE Free;
  VOID *Arg;
  UINT32 Flag;
  UINT32 Len;
  UINT32 BlockNum;
  NBUF_BLOCK Block[1];
};
static_assert(offsetof(NBUF_VECTOR, RefCnt) == 8 && offsetof(NBUF_VECTOR, Free) == 16);
static_assert(offsetof(NBUF_VECTOR, Flag) == 32 && offsetof(NBUF_VECTOR, BlockNum) == 40);
static_assert(offsetof(NBUF_VECTOR, Block) == 48 && sizeof(NBUF_VECTOR) == 64);

// One data window: the storage block [BlockHead, BlockTail) and the data [Head, Tail) in it.
struct NBUF_BLOCK_OP {
  UINT8 *BlockHead;
  UINT8 *BlockTail;
  UINT8 *Head;
  UINT8 *Tail;
  UINT32 Size;
};
static_assert(sizeof(NBUF_BLOCK_OP) == 40 && offsetof(NBUF_BLOCK_OP, Size) == 32);

// The protocol headers themselves are defined by their drivers.
struct IP4_HEAD;
struct EFI_IP6_HEADER;
struct TCP_HEAD;
struct EFI_UDP_HEADER;

struct NBUF {
  UINT32 Signature;
  INTN RefCnt;
  LIST_LINK List;
  // Fast access to the network-layer and transport-layer headers of the packet.
  union {
    UINT8 *RawData;
    IP4_HEAD *Ip4;
    EFI_IP6_HEADER *Ip6;
  } Ip;
  union {
    UINT8 *RawData;
    TCP_HEAD *Tcp;
    EFI_UDP_HEADER *Udp;
  } Tcp;
  // Free for the owning layer (an address, a flag word).
  UINT64 Scratch;
  UINT8 ProtoData[NBUF_PROTO_DATA_SIZE];
  NBUF_VECTOR *Vector;
  UINT32 BlockOpNum;
  UINT32 TotalSize;
  NBUF_BLOCK_OP BlockOp[1];
};
static_assert(offsetof(NBUF, List) == 16 && offsetof(NBUF, Ip) == 32 && offsetof(NBUF, Tcp) == 40);
static_assert(offsetof(NBUF, ProtoData) == 56 && offsetof(NBUF, Vector) == 120);
static_assert(offsetof(NBUF, BlockOpNum) == 128 && offsetof(NBUF, TotalSize) == 132);
static_assert(offsetof(NBUF, BlockOp) == 136);

// Hands data to transmit calls and takes it from receive calls.
struct NBUF_FRAGMENT {
  UINT32 Len;
  UINT8 *Bulk;
};
static_assert(sizeof(NBUF_FRAGMENT) == 16 && offsetof(NBUF_FRAGMENT, Bulk) == 8);

struct NBUF_QUE {
  UINT32 Signature;
  INTN RefCnt;
  LIST_LINK List;
  LIST_LINK BufList;
  UINT32 BufSize;
  UINT32 BufNum;
};
static_assert(offsetof(NBUF_QUE, BufList) == 32 && offsetof(NBUF_QUE, BufSize) == 48);

// A packet is shared while its own or its storage's reference count is above 1.
inline BOOLEAN NbufIsShared(const NBUF *Nbuf) {
  return Nbuf->RefCnt > 1 || Nbuf->Vector->RefCnt > 1;
}

// Creation and release.
NBUF *NbufCreateShell(UINT32 BlockOpNum, UINT32 BlockNum);
NBUF *NbufCreate(UINT32 Len);
VOID NbufRelease(NBUF *Nbuf);
VOID NbufVectorRelease(NBUF_VECTOR *Vector);
VOID EFIAPI NbufVectorReleaseCallback(VOID *Arg);
NBUF *NbufShare(NBUF *Nbuf);
NBUF *NbufDeepCopy(NBUF *Nbuf, UINT32 HeadSpace);
// The form that also takes a packet to copy into; only NULL (a new packet) is supported.
NBUF *NbufDeepCopy(NBUF *Nbuf, NBUF *Duplicate, UINT32 HeadSpace);

// Windows and storage.
VOID NbufAssignBlock(NBUF *Nbuf, UINT8 *Bulk, UINT32 Len, UINT32 Index);
VOID NbufAssignBlockOp(NBUF *Nbuf, UINT8 *Bulk, UINT32 Len, UINT32 Index);
UINT8 *NbufBytePointer(NBUF *Nbuf, UINT32 Offset, UINT32 *Index);
NBUF *NbufWrapFragments(NBUF_FRAGMENT *ExtFragment, UINT32 ExtNum, UINT32 HeadSpace, UINT32 HeadLen,
                        NBUF_FREE ExtFree, VOID *Arg);
[[nodiscard]] EFI_STATUS NbufListFragments(NBUF *Nbuf, NBUF_FRAGMENT *ExtFragment, UINT32 *ExtNum);
NBUF *NbufJoinList(LIST_LINK *BufList, NBUF_FREE ExtFree, VOID *Arg);
// The form with a head space and a leading header copied in, as NbufWrapFragments takes them.
NBUF *NbufJoinList(LIST_LINK *BufList, UINT32 HeadSpace, UINT32 HeaderLen, NBUF_FREE ExtFree,
                   VOID *Arg);
NBUF *NbufSlice(NBUF *Nbuf, UINT32 Offset, UINT32 Len, UINT32 HeadSpace);
VOID NbufReserveHead(NBUF *Nbuf, UINT32 Len);
UINT8 *NbufExtend(NBUF *Nbuf, UINT32 Len, BOOLEAN FromHead);
UINT32 NbufShrink(NBUF *Nbuf, UINT32 Len, BOOLEAN FromHead);
VOID NbufBlockOpShrink(NBUF_BLOCK_OP *BlockOp, UINT32 Len, BOOLEAN FromHead);

// Copying out.
UINT32 NbufCopyOut(NBUF *Nbuf, UINT32 Offset, UINT32 Len, UINT8 *Dest);

// Lists and queues. NbufQueAppend takes no reference: the queue holds the caller's.
VOID NbufReleaseList(LIST_LINK *Head);
VOID NbufQueInitialize(NBUF_QUE *Que);
VOID NbufQueAppend(NBUF_QUE *Que, NBUF *Nbuf);
VOID NbufQueDiscardAll(NBUF_QUE *Que);
UINT32 NbufQueCopyOut(NBUF_QUE *Que, UINT32 Len, UINT8 *Dest);
// The form that starts Offset bytes into the queued data.
UINT32 NbufQueCopyOut(NBUF_QUE *Que, UINT32 Offset, UINT32 Len, UINT8 *Dest);
