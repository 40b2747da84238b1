// Intrusive doubly linked circular lists: records embed a LIST_LINK, a list is a head link.
#pragma once

#include "Base.h"
#include "Uefi/ListLink.h"

// Library-private: asserts that List and both its links are present; FALSE when one is missing.
BOOLEAN InternalBaseLibIsListValid(const LIST_LINK *List);

// Every operation but the initialisers asserts the list first. In the shell, where a failed
// assertion returns, a head with a missing link reads as an empty list and is never written.
LIST_LINK *InitListHead(LIST_LINK *ListHead);
// The same for a head known to exist: no assertion.
LIST_LINK *InitListHeadUnchecked(LIST_LINK *ListHead);
LIST_LINK *InsertNodeAtHead(LIST_LINK *ListHead, LIST_LINK *Entry);
LIST_LINK *InsertNodeAtTail(LIST_LINK *ListHead, LIST_LINK *Entry);
LIST_LINK *GetFirstNode(const LIST_LINK *List);
LIST_LINK *GetNodeAfter(const LIST_LINK *List, const LIST_LINK *Node);
LIST_LINK *GetNodeBefore(const LIST_LINK *List, const LIST_LINK *Node);
BOOLEAN IsListEmpty(const LIST_LINK *ListHead);
// TRUE when Node is the head itself: a walk has come round.
BOOLEAN IsListHeadNode(const LIST_LINK *List, const LIST_LINK *Node);
// Joins Entry's neighbours and returns the link that followed it; Entry's own links stay.
LIST_LINK *RemoveListNode(LIST_LINK *Entry);
// Exchanges the positions of two links of one list; returns SecondEntry.
LIST_LINK *SwapListNodes(LIST_LINK *FirstEntry, LIST_LINK *SecondEntry);
