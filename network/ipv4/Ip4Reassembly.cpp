// IPv4 reassembly (RFC 815 in spirit): overlapping parts of later fragments are cut away, so the
// kept fragments never overlap and the held byte count is exact. A datagram completes only when
// its fragments run without a gap from 0 to the length its last fragment gives, and its header
// and payload fit the 65,535 bytes of an IPv4 datagram.
#include "network/ipv4/Ip4Reassembly.h"

#include "support/base/memory/Memory.h"
#include "support/net/NetMap.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

UINTN AssembleBucket(IP4_ADDR Dst, IP4_ADDR Src, UINT16 Id, UINT8 Protocol) {
  return (UINT32)(Dst + Src + Protocol + ((UINT32)Id << 16)) % IP4_ASSEMLE_HASH_SIZE;
}

NBUF *FragmentOf(LIST_LINK *Entry) { return CR(Entry, NBUF, List, NBUF_SIGNATURE); }

IP4_REASSEMBLY_ENTRY *CreateAssembleEntry(IP4_ADDR Dst, IP4_ADDR Src, UINT16 Id, UINT8 Protocol) {
  auto *Assemble = (IP4_REASSEMBLY_ENTRY *)AllocatePool(sizeof(IP4_REASSEMBLY_ENTRY));
  if (Assemble == nullptr) {
    return nullptr;
  }
  InitListHead(&Assemble->Link);
  InitListHead(&Assemble->Fragments);
  Assemble->Dst = Dst;
  Assemble->Src = Src;
  Assemble->Id = Id;
  Assemble->Protocol = Protocol;
  Assemble->TotalLen = 0;
  Assemble->CurLen = 0;
  Assemble->Head = nullptr;
  Assemble->Info = nullptr;
  Assemble->Life = IP4_FRAGMENT_LIFE;
  return Assemble;
}

VOID FreeAssembleEntry(IP4_REASSEMBLY_ENTRY *Assemble) {
  while (!IsListEmpty(&Assemble->Fragments)) {
    LIST_LINK *Entry = Assemble->Fragments.ForwardLink;
    RemoveListNode(Entry);
    NbufRelease(FragmentOf(Entry));
  }
  FreePool(Assemble);
}

VOID EFIAPI OnFreeFragments(VOID *Arg) { FreeAssembleEntry((IP4_REASSEMBLY_ENTRY *)Arg); }

// Cuts the fragment down to [Start, End) of the datagram; the bytes removed.
INT32 TrimPacket(NBUF *Packet, INT32 Start, INT32 End) {
  IP4_CLIP_INFO *Info = IP4_GET_CLIP_INFO(Packet);
  ASSERT(Info->Start + Info->Length == Info->End);
  ASSERT(Info->Start < End && Start < Info->End);
  INT32 Removed = 0;
  if (Info->Start < Start) {
    INT32 Len = Start - Info->Start;
    NbufShrink(Packet, (UINT32)Len, TRUE);
    Info->Start = Start;
    Info->Length -= Len;
    Removed += Len;
  }
  if (End < Info->End) {
    INT32 Len = Info->End - End;
    NbufShrink(Packet, (UINT32)Len, FALSE);
    Info->End = End;
    Info->Length -= Len;
    Removed += Len;
  }
  return Removed;
}

// The first fragment that starts after Start. Fragments mostly come in order (or in reverse),
// so the ends of the list are looked at first and a datagram of many fragments is not quadratic.
LIST_LINK *FirstAfter(LIST_LINK *Head, INT32 Start) {
  if (IsListEmpty(Head) || IP4_GET_CLIP_INFO(FragmentOf(Head->BackLink))->Start <= Start) {
    return Head;
  }
  if (IP4_GET_CLIP_INFO(FragmentOf(Head->ForwardLink))->Start > Start) {
    return Head->ForwardLink;
  }
  LIST_LINK *Cur = Head->BackLink;
  while (Cur->BackLink != Head && IP4_GET_CLIP_INFO(FragmentOf(Cur->BackLink))->Start > Start) {
    Cur = Cur->BackLink;
  }
  return Cur;
}

BOOLEAN FragmentsAreContiguous(LIST_LINK *Head, INT32 TotalLen) {
  INT32 Expected = 0;
  for (LIST_LINK *Entry = Head->ForwardLink; Entry != Head; Entry = Entry->ForwardLink) {
    IP4_CLIP_INFO *Info = IP4_GET_CLIP_INFO(FragmentOf(Entry));
    if (Info->Start != Expected) {
      return FALSE;
    }
    Expected = Info->End;
  }
  return Expected == TotalLen;
}

// Drops the fragment; none is returned for the caller to pass on.
NBUF *Drop(NBUF *Packet) {
  NbufRelease(Packet);
  return nullptr;
}

NBUF *DropEntry(IP4_REASSEMBLY_ENTRY *Assemble) {
  RemoveListNode(&Assemble->Link);
  FreeAssembleEntry(Assemble);
  return nullptr;
}

}  // namespace

VOID Ip4InitAssembleTable(LIST_LINK *Table) {
  for (UINTN Index = 0; Index < IP4_ASSEMLE_HASH_SIZE; Index++) {
    InitListHead(&Table[Index]);
  }
}

VOID Ip4CleanAssembleTable(LIST_LINK *Table) {
  for (UINTN Index = 0; Index < IP4_ASSEMLE_HASH_SIZE; Index++) {
    while (!IsListEmpty(&Table[Index])) {
      LIST_LINK *Entry = Table[Index].ForwardLink;
      RemoveListNode(Entry);
      FreeAssembleEntry((IP4_REASSEMBLY_ENTRY *)Entry);
    }
  }
}

VOID Ip4AgeAssembleTable(LIST_LINK *Table) {
  for (UINTN Index = 0; Index < IP4_ASSEMLE_HASH_SIZE; Index++) {
    LIST_LINK *Head = &Table[Index];
    for (LIST_LINK *Entry = Head->ForwardLink, *Next = Entry->ForwardLink; Entry != Head;
         Entry = Next, Next = Entry->ForwardLink) {
      auto *Assemble = (IP4_REASSEMBLY_ENTRY *)Entry;
      if (Assemble->Life > 0 && --Assemble->Life == 0) {
        RemoveListNode(Entry);
        FreeAssembleEntry(Assemble);
      }
    }
  }
}

NBUF *Ip4Reassemble(LIST_LINK *Table, NBUF *Packet) {
  IP4_HEAD *IpHead = Packet->Ip.Ip4;
  IP4_CLIP_INFO *This = IP4_GET_CLIP_INFO(Packet);
  ASSERT(IpHead != nullptr);

  LIST_LINK *Bucket =
      &Table[AssembleBucket(IpHead->Dst, IpHead->Src, IpHead->Id, IpHead->Protocol)];
  IP4_REASSEMBLY_ENTRY *Assemble = nullptr;
  for (LIST_LINK *Entry = Bucket->ForwardLink; Entry != Bucket; Entry = Entry->ForwardLink) {
    auto *Candidate = (IP4_REASSEMBLY_ENTRY *)Entry;
    if (Candidate->Dst == IpHead->Dst && Candidate->Src == IpHead->Src &&
        Candidate->Id == IpHead->Id && Candidate->Protocol == IpHead->Protocol) {
      Assemble = Candidate;
      break;
    }
  }
  if (Assemble == nullptr) {
    Assemble = CreateAssembleEntry(IpHead->Dst, IpHead->Src, IpHead->Id, IpHead->Protocol);
    if (Assemble == nullptr) {
      return Drop(Packet);
    }
    InsertNodeAtHead(Bucket, &Assemble->Link);
  }
  // Nothing of the datagram lies past the end its last fragment gave.
  if (Assemble->TotalLen != 0 && This->End > Assemble->TotalLen) {
    return Drop(Packet);
  }

  LIST_LINK *Head = &Assemble->Fragments;
  LIST_LINK *Cur = FirstAfter(Head, This->Start);
  if (Cur->BackLink != Head) {
    IP4_CLIP_INFO *Prev = IP4_GET_CLIP_INFO(FragmentOf(Cur->BackLink));
    if (Prev->End > This->Start) {
      if (This->End <= Prev->End) {
        return Drop(Packet);
      }
      (void)TrimPacket(Packet, Prev->End, This->End);
    }
  }
  NetListInsertBeforeEntry(Cur, &Packet->List);
  while (Cur != Head) {
    NBUF *Fragment = FragmentOf(Cur);
    IP4_CLIP_INFO *Node = IP4_GET_CLIP_INFO(Fragment);
    if (Node->End <= This->End) {
      Cur = Cur->ForwardLink;
      RemoveListNode(&Fragment->List);
      Assemble->CurLen -= Node->Length;
      NbufRelease(Fragment);
      continue;
    }
    if (Node->Start < This->End) {
      if (This->Start == Node->Start) {
        RemoveListNode(&Packet->List);
        return Drop(Packet);
      }
      Assemble->CurLen -= TrimPacket(Fragment, This->End, Node->End);
    }
    break;
  }

  Assemble->CurLen += This->Length;
  if (This->Start == 0 && Assemble->Head == nullptr) {
    Assemble->Head = IpHead;
    Assemble->Info = This;
  }
  if ((IpHead->Fragment & IP4_HEAD_MF_MASK) == 0 && Assemble->TotalLen == 0) {
    // A kept fragment that reaches past the end makes the datagram inconsistent.
    if (IP4_GET_CLIP_INFO(FragmentOf(Head->BackLink))->End > This->End) {
      return DropEntry(Assemble);
    }
    Assemble->TotalLen = This->End;
  }
  if (Assemble->TotalLen == 0 || Assemble->CurLen < Assemble->TotalLen) {
    return nullptr;
  }

  RemoveListNode(&Assemble->Link);
  InitListHead(&Assemble->Link);
  if (Assemble->Head == nullptr || !FragmentsAreContiguous(Head, Assemble->TotalLen) ||
      (UINT32)Assemble->TotalLen + Ip4HeaderLength(Assemble->Head) > IP4_MAX_PACKET_SIZE) {
    FreeAssembleEntry(Assemble);
    return nullptr;
  }
  NBUF *NewPacket = NbufJoinList(Head, OnFreeFragments, Assemble);
  if (NewPacket == nullptr) {
    FreeAssembleEntry(Assemble);
    return nullptr;
  }
  NewPacket->Ip.Ip4 = Assemble->Head;
  IP4_CLIP_INFO *Info = IP4_GET_CLIP_INFO(NewPacket);
  CopyMem(Info, Assemble->Info, sizeof(*Info));
  Info->Start = 0;
  Info->Length = Assemble->TotalLen;
  Info->End = Assemble->TotalLen;
  return NewPacket;
}
