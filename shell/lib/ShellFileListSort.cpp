// The file-list sort: one ordered-collection node per distinct name, each holding the entries
// of that name in list order.
#include "shell/lib/ShellFileListSort.h"

#include "shell/lib/ShellCommandLib.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/OrderedCollection.h"

namespace {

// Sorts a linked file list in three passes. The first adds one tree node per distinct key, the
// second moves each entry from the list to its node, and the third walks the tree in order and
// links the entries back, sending repeats to Duplicates if given. Entries are only relinked, not
// copied or freed. All allocation happens before the second pass, so running out of memory leaves
// the list unchanged.
struct SAME_NAME_NODE {
  // Borrowed from the first entry with this name; it stays valid because entries outlive the tree.
  const CHAR16 *Key;
  LIST_LINK Entries;
};

INTN CompareKeys(const CHAR16 *First, const CHAR16 *Second) {
  return ShellCommandCompareNames(First, Second);
}

INTN CompareNodes(const VOID *First, const VOID *Second) {
  return CompareKeys(((const SAME_NAME_NODE *)First)->Key, ((const SAME_NAME_NODE *)Second)->Key);
}

// Lets a lookup pass the bare name, so no temporary node has to be built.
INTN CompareKeyWithNode(const VOID *Key, const VOID *Node) {
  return CompareKeys((const CHAR16 *)Key, ((const SAME_NAME_NODE *)Node)->Key);
}

const CHAR16 *EntryKey(const EFI_SHELL_FILE_INFO *Entry, UINT32 Order) {
  return Order == ShellSortFileListByFileName ? Entry->FileName : Entry->FullName;
}

// The collection does not free its user structures, so each is removed and freed before the tree
// is destroyed. By then their Entries lists must be empty, or the entries on them would be lost.
VOID FreeCollection(RB_TREE *Tree) {
  while (!OrderedCollectionIsEmpty(Tree)) {
    FreePool(OrderedCollectionRemove(Tree, OrderedCollectionFirst(Tree)));
  }
  OrderedCollectionDestroy(Tree);
}

}  // namespace

[[nodiscard]] EFI_STATUS ShellFileListSort(EFI_SHELL_FILE_INFO **FileList,
                                           EFI_SHELL_FILE_INFO **Duplicates, UINT32 Order) {
  if (FileList == nullptr) {
    if (Duplicates != nullptr) {
      *Duplicates = nullptr;
    }
    return EFI_SUCCESS;
  }
  if (*FileList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The first record is only the list head; its name fields are not read.
  LIST_LINK *List = &(*FileList)->Link;

  RB_TREE *Tree = OrderedCollectionCreate(CompareNodes, CompareKeyWithNode);
  if (Tree == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Every allocation comes before the list is touched, so a failure leaves it as it was.
  EFI_SHELL_FILE_INFO *DuplicateHead = nullptr;
  if (Duplicates != nullptr) {
    DuplicateHead = (EFI_SHELL_FILE_INFO *)AllocateZeroedPool(sizeof(EFI_SHELL_FILE_INFO));
    if (DuplicateHead == nullptr) {
      FreeCollection(Tree);
      return EFI_OUT_OF_RESOURCES;
    }
    InitListHead(&DuplicateHead->Link);
  }
  for (LIST_LINK *Node = GetFirstNode(List); !IsListHeadNode(List, Node);
       Node = GetNodeAfter(List, Node)) {
    const CHAR16 *Key = EntryKey((const EFI_SHELL_FILE_INFO *)Node, Order);
    if (OrderedCollectionFind(Tree, Key) != nullptr) {
      continue;
    }
    auto *SameName = (SAME_NAME_NODE *)AllocateZeroedPool(sizeof(SAME_NAME_NODE));
    EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
    if (SameName != nullptr) {
      SameName->Key = Key;
      InitListHead(&SameName->Entries);
      Status = OrderedCollectionAdd(Tree, SameName, nullptr);
    }
    if (EFI_ERROR(Status)) {
      if (SameName != nullptr) {
        FreePool(SameName);
      }
      FreeCollection(Tree);
      if (DuplicateHead != nullptr) {
        FreePool(DuplicateHead);
      }
      return EFI_OUT_OF_RESOURCES;
    }
  }

  // Taking from the front and adding at the tail keeps equal names in their old order.
  while (!IsListEmpty(List)) {
    LIST_LINK *Node = GetFirstNode(List);
    RemoveListNode(Node);
    // Cannot be NULL: the first pass added a node for every key under the same comparison.
    RB_TREE_NODE *Found =
        OrderedCollectionFind(Tree, EntryKey((const EFI_SHELL_FILE_INFO *)Node, Order));
    InsertNodeAtTail(&((SAME_NAME_NODE *)Found->UserStruct)->Entries, Node);
  }

  // With names compared without case, B, a, b, A becomes a, A, B, b; with Duplicates the list is
  // a, B and the duplicates are A, b.
  for (RB_TREE_NODE *TreeNode = OrderedCollectionFirst(Tree); TreeNode != nullptr;
       TreeNode = OrderedCollectionSuccessor(TreeNode)) {
    LIST_LINK *Entries = &((SAME_NAME_NODE *)TreeNode->UserStruct)->Entries;
    BOOLEAN First = TRUE;
    while (!IsListEmpty(Entries)) {
      LIST_LINK *Node = GetFirstNode(Entries);
      RemoveListNode(Node);
      InsertNodeAtTail(First || DuplicateHead == nullptr ? List : &DuplicateHead->Link, Node);
      First = FALSE;
    }
  }
  FreeCollection(Tree);

  if (Duplicates != nullptr) {
    // An empty duplicate list is reported as NULL, so the caller has no bare head to free.
    if (IsListEmpty(&DuplicateHead->Link)) {
      FreePool(DuplicateHead);
      DuplicateHead = nullptr;
    }
    *Duplicates = DuplicateHead;
  }
  return EFI_SUCCESS;
}
