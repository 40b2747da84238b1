// Doubly linked circular lists.
#include "support/base/list/List.h"

#include "support/base/debug/Debug.h"

namespace {

// The silent form of the validity check: after a failed assertion the shell carries on, and
// an operation must then not follow a missing link.
bool LinksPresent(const LIST_LINK *List) {
  return List != nullptr && List->ForwardLink != nullptr && List->BackLink != nullptr;
}

}  // namespace

BOOLEAN InternalBaseLibIsListValid(const LIST_LINK *List) {
  // clang-format off
  ASSERT(List != ((void *) 0));
  // clang-format on
  if (List == nullptr) {
    return FALSE;
  }
  // clang-format off
  ASSERT(List->ForwardLink != ((void *) 0));
  ASSERT(List->BackLink != ((void *) 0));
  // clang-format on
  return LinksPresent(List) ? TRUE : FALSE;
}

LIST_LINK *InitListHead(LIST_LINK *ListHead) {
  // clang-format off
  ASSERT(ListHead != ((void *) 0));
  // clang-format on
  if (ListHead == nullptr) {
    return nullptr;
  }
  return InitListHeadUnchecked(ListHead);
}

LIST_LINK *InitListHeadUnchecked(LIST_LINK *ListHead) {
  ListHead->ForwardLink = ListHead;
  ListHead->BackLink = ListHead;
  return ListHead;
}

LIST_LINK *InsertNodeAtHead(LIST_LINK *ListHead, LIST_LINK *Entry) {
  // clang-format off
  ASSERT (InternalBaseLibIsListValid (ListHead));
  // clang-format on
  if (!LinksPresent(ListHead)) {
    return ListHead;
  }
  Entry->ForwardLink = ListHead->ForwardLink;
  Entry->BackLink = ListHead;
  Entry->ForwardLink->BackLink = Entry;
  ListHead->ForwardLink = Entry;
  return ListHead;
}

LIST_LINK *InsertNodeAtTail(LIST_LINK *ListHead, LIST_LINK *Entry) {
  // clang-format off
  ASSERT (InternalBaseLibIsListValid (ListHead));
  // clang-format on
  if (!LinksPresent(ListHead)) {
    return ListHead;
  }
  Entry->ForwardLink = ListHead;
  Entry->BackLink = ListHead->BackLink;
  Entry->BackLink->ForwardLink = Entry;
  ListHead->BackLink = Entry;
  return ListHead;
}

LIST_LINK *GetFirstNode(const LIST_LINK *List) {
  // clang-format off
  ASSERT (InternalBaseLibIsListValid (List));
  // clang-format on
  if (!LinksPresent(List)) {
    return const_cast<LIST_LINK *>(List);
  }
  return List->ForwardLink;
}

LIST_LINK *GetNodeAfter(const LIST_LINK *List, const LIST_LINK *Node) {
  // clang-format off
  ASSERT (InternalBaseLibIsListValid (List));
  // clang-format on
  return Node->ForwardLink;
}

LIST_LINK *GetNodeBefore(const LIST_LINK *List, const LIST_LINK *Node) {
  // clang-format off
  ASSERT (InternalBaseLibIsListValid (List));
  // clang-format on
  return Node->BackLink;
}

BOOLEAN IsListEmpty(const LIST_LINK *ListHead) {
  // clang-format off
  ASSERT (InternalBaseLibIsListValid (ListHead));
  // clang-format on
  if (!LinksPresent(ListHead)) {
    return TRUE;
  }
  return ListHead->ForwardLink == ListHead ? TRUE : FALSE;
}

BOOLEAN IsListHeadNode(const LIST_LINK *List, const LIST_LINK *Node) {
  // clang-format off
  ASSERT (InternalBaseLibIsListValid (List));
  // clang-format on
  return Node == List ? TRUE : FALSE;
}

LIST_LINK *RemoveListNode(LIST_LINK *Entry) {
  // clang-format off
  ASSERT (!IsListEmpty (Entry));
  // clang-format on
  if (!LinksPresent(Entry)) {
    return Entry == nullptr ? nullptr : Entry->ForwardLink;
  }
  Entry->ForwardLink->BackLink = Entry->BackLink;
  Entry->BackLink->ForwardLink = Entry->ForwardLink;
  return Entry->ForwardLink;
}

LIST_LINK *SwapListNodes(LIST_LINK *FirstEntry, LIST_LINK *SecondEntry) {
  // clang-format off
  ASSERT (InternalBaseLibIsListValid (FirstEntry));
  // clang-format on
  if (FirstEntry == SecondEntry) {
    return SecondEntry;
  }
  // Nothing is unlinked unless both can be linked in again.
  if (!LinksPresent(FirstEntry) || !InternalBaseLibIsListValid(SecondEntry)) {
    return SecondEntry;
  }

  LIST_LINK *Next = RemoveListNode(FirstEntry);
  if (SecondEntry == Next->BackLink) {
    // FirstEntry directly followed SecondEntry.
    InsertNodeAtTail(SecondEntry, FirstEntry);
    return SecondEntry;
  }
  InsertNodeAtHead(SecondEntry, FirstEntry);
  if (SecondEntry == Next) {
    // SecondEntry directly followed FirstEntry.
    return SecondEntry;
  }
  RemoveListNode(SecondEntry);
  InsertNodeAtTail(Next, SecondEntry);
  return SecondEntry;
}
