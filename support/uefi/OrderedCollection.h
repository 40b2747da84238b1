// The ordered collection: a red-black tree of caller records ordered by a comparison routine.
#pragma once

#include "Base.h"

enum RB_TREE_COLOR : UINT32 {
  RedBlackTreeRed = 0,
  RedBlackTreeBlack = 1,
};

// Both return < 0, 0 or > 0 as the first argument orders before, with or after the record.
using RB_TREE_USER_COMPARE = INTN (*)(const VOID *UserStruct1, const VOID *UserStruct2);
using RB_TREE_KEY_COMPARE = INTN (*)(const VOID *StandaloneKey, const VOID *UserStruct);

struct RB_TREE_NODE {
  VOID *UserStruct;
  RB_TREE_NODE *Parent;  // nullptr at the root
  RB_TREE_NODE *Left;
  RB_TREE_NODE *Right;
  RB_TREE_COLOR Color;
};

struct RB_TREE {
  RB_TREE_NODE *Root;  // nullptr when empty
  RB_TREE_USER_COMPARE UserStructCompare;
  RB_TREE_KEY_COMPARE KeyCompare;
};

// An empty tree from pool memory, or nullptr.
RB_TREE *OrderedCollectionCreate(RB_TREE_USER_COMPARE UserStructCompare,
                                 RB_TREE_KEY_COMPARE KeyCompare);
BOOLEAN OrderedCollectionIsEmpty(const RB_TREE *Tree);
// The tree record only: the tree must be empty.
VOID OrderedCollectionDestroy(RB_TREE *Tree);

// The node whose record KeyCompare finds equal to StandaloneKey, or nullptr.
RB_TREE_NODE *OrderedCollectionFind(const RB_TREE *Tree, const VOID *StandaloneKey);
// In-order walk: First, then Successor until nullptr.
RB_TREE_NODE *OrderedCollectionFirst(const RB_TREE *Tree);
RB_TREE_NODE *OrderedCollectionSuccessor(const RB_TREE_NODE *Node);

// Adds UserStruct; Node (when not nullptr) receives the new node. A record comparing equal to
// one already held gives RETURN_ALREADY_STARTED and that node, and nothing is added; no memory
// gives RETURN_OUT_OF_RESOURCES.
[[nodiscard]] RETURN_STATUS OrderedCollectionAdd(RB_TREE *Tree, VOID *UserStruct,
                                                 RB_TREE_NODE **Node);
// Unlinks and frees Node; returns its record.
VOID *OrderedCollectionRemove(RB_TREE *Tree, RB_TREE_NODE *Node);
