// The ordered collection as a red-black tree: nodes from pool memory, repairs after each change.
#include "support/uefi/OrderedCollection.h"

#include "support/base/debug/Debug.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

// A missing node counts as black.
BOOLEAN RedBlackTreeNodeIsBlack(const RB_TREE_NODE *Node) {
  // Counting nullptr as black lets the repairs test uncles and nephews without a separate null
  // check.
  return (Node == nullptr || Node->Color == RedBlackTreeBlack) ? TRUE : FALSE;
}

// Puts Replacement where Node hangs from its parent (or the root); Node's own links stay.
VOID ReplaceInParent(RB_TREE *Tree, const RB_TREE_NODE *Node, RB_TREE_NODE *Replacement) {
  // Node->Parent must still be the old parent here, so the rotations call this before they hang
  // Node under its child.
  RB_TREE_NODE *Parent = Node->Parent;
  if (Parent == nullptr) {
    Tree->Root = Replacement;
  } else if (Parent->Left == Node) {
    Parent->Left = Replacement;
  } else {
    Parent->Right = Replacement;
  }
  if (Replacement != nullptr) {
    Replacement->Parent = Parent;
  }
}

// Node's right child takes its place; Node becomes that child's left child.
VOID RedBlackTreeRotateLeft(RB_TREE *Tree, RB_TREE_NODE *Node) {
  // Node must have a right child. With Node 10, right child 20 and 15 as the left child of 20, the
  // result is 20 on top, 10 to its left and 15 to the right of 10; the order 10, 15, 20 is kept.
  RB_TREE_NODE *Right = Node->Right;
  Node->Right = Right->Left;
  if (Right->Left != nullptr) {
    Right->Left->Parent = Node;
  }
  ReplaceInParent(Tree, Node, Right);
  Right->Left = Node;
  Node->Parent = Right;
}

// The mirror of the above.
VOID RedBlackTreeRotateRight(RB_TREE *Tree, RB_TREE_NODE *Node) {
  RB_TREE_NODE *Left = Node->Left;
  Node->Left = Left->Right;
  if (Left->Right != nullptr) {
    Left->Right->Parent = Node;
  }
  ReplaceInParent(Tree, Node, Left);
  Left->Right = Node;
  Node->Parent = Left;
}

// Gives the smallest record of the subtree, Node itself when it has no left child. Node must not
// be nullptr.
RB_TREE_NODE *Leftmost(RB_TREE_NODE *Node) {
  while (Node->Left != nullptr) {
    Node = Node->Left;
  }
  return Node;
}

// Restores the colour rules after the red Node was linked in.
VOID RepairAfterInsert(RB_TREE *Tree, RB_TREE_NODE *Node) {
  // The only rule broken here is a red Node under a red parent; black counts are intact.
  // Recolouring moves the clash two levels up, while a rotation leaves a black parent and ends the
  // loop. The root test comes first because the root has no parent to read.
  while (Node != Tree->Root && Node->Parent->Color == RedBlackTreeRed) {
    RB_TREE_NODE *Parent = Node->Parent;
    // A red parent is never the root, so the grandparent exists.
    RB_TREE_NODE *GrandParent = Parent->Parent;
    if (Parent == GrandParent->Left) {
      RB_TREE_NODE *Uncle = GrandParent->Right;
      if (!RedBlackTreeNodeIsBlack(Uncle)) {
        // Red uncle: the black of GrandParent moves down to both its children, so path counts stay
        // equal. GrandParent, now red, may clash with its own parent and is checked next.
        Parent->Color = RedBlackTreeBlack;
        Uncle->Color = RedBlackTreeBlack;
        GrandParent->Color = RedBlackTreeRed;
        Node = GrandParent;
        continue;
      }
      // An inner child is first turned into an outer one. For GrandParent 30, Parent 10 and Node
      // 20, the left rotation puts 20 above 10, and Node and Parent then name 10 and 20. The right
      // rotation below leaves 20 on top of 10 and 30.
      if (Node == Parent->Right) {
        Node = Parent;
        RedBlackTreeRotateLeft(Tree, Node);
        Parent = Node->Parent;
        ASSERT(GrandParent == Parent->Parent);
      }
      Parent->Color = RedBlackTreeBlack;
      GrandParent->Color = RedBlackTreeRed;
      RedBlackTreeRotateRight(Tree, GrandParent);
    } else {
      RB_TREE_NODE *Uncle = GrandParent->Left;
      if (!RedBlackTreeNodeIsBlack(Uncle)) {
        Parent->Color = RedBlackTreeBlack;
        Uncle->Color = RedBlackTreeBlack;
        GrandParent->Color = RedBlackTreeRed;
        Node = GrandParent;
        continue;
      }
      // The mirrored inner case: GrandParent 10, Parent 30 and Node 20 also end with 20 on top.
      if (Node == Parent->Left) {
        Node = Parent;
        RedBlackTreeRotateRight(Tree, Node);
        Parent = Node->Parent;
        ASSERT(GrandParent == Parent->Parent);
      }
      Parent->Color = RedBlackTreeBlack;
      GrandParent->Color = RedBlackTreeRed;
      RedBlackTreeRotateLeft(Tree, GrandParent);
    }
  }
  // Recolouring can leave the root red. Making it black adds one to the black count of every path
  // alike.
  Tree->Root->Color = RedBlackTreeBlack;
}

// Restores the black heights after a black node left the tree. X took the vacated place (it
// may be missing, so its parent is passed along).
VOID RepairAfterRemove(RB_TREE *Tree, RB_TREE_NODE *X, RB_TREE_NODE *Parent) {
  // Paths through X are one black short. A red X ends the loop and is painted black below, which
  // fills the gap. When the last node was removed, X and the root are both nullptr and the loop
  // does not run.
  while (X != Tree->Root && RedBlackTreeNodeIsBlack(X)) {
    if (X == Parent->Left) {
      // The side of X lost a black node, so the other side holds at least one, and Sibling exists
      // even when X is nullptr.
      RB_TREE_NODE *Sibling = Parent->Right;
      // clang-format off
      ASSERT(Sibling != ((void *) 0));
      // clang-format on
      if (Sibling->Color == RedBlackTreeRed) {
        // A red sibling has black children, so this rotation gives X a black sibling for the cases
        // below. X is still one black short, now under a red Parent.
        Sibling->Color = RedBlackTreeBlack;
        Parent->Color = RedBlackTreeRed;
        RedBlackTreeRotateLeft(Tree, Parent);
        Sibling = Parent->Right;
      }
      if (RedBlackTreeNodeIsBlack(Sibling->Left) && RedBlackTreeNodeIsBlack(Sibling->Right)) {
        // Taking a black from the sibling's side evens out both sides, and the shortage moves up
        // to Parent. If Parent is red, the loop ends there.
        Sibling->Color = RedBlackTreeRed;
        X = Parent;
        Parent = X->Parent;
        continue;
      }
      // Only the near nephew is red. Rotating it above Sibling puts a red node on the far side, as
      // the last step needs.
      if (RedBlackTreeNodeIsBlack(Sibling->Right)) {
        Sibling->Left->Color = RedBlackTreeBlack;
        Sibling->Color = RedBlackTreeRed;
        RedBlackTreeRotateRight(Tree, Sibling);
        Sibling = Parent->Right;
      }
      RB_TREE_NODE *RightNephew = Sibling->Right;
      ASSERT(Sibling->Color == RedBlackTreeBlack);
      // clang-format off
      ASSERT(RightNephew != ((void *) 0));
      // clang-format on
      ASSERT(RightNephew->Color == RedBlackTreeRed);
      // Sibling rises into Parent's place and colour, Parent comes down black on the side of X to
      // supply the missing black, and the nephew turns black to replace Sibling on the far side.
      Sibling->Color = Parent->Color;
      Parent->Color = RedBlackTreeBlack;
      RightNephew->Color = RedBlackTreeBlack;
      RedBlackTreeRotateLeft(Tree, Parent);
    } else {
      // The same cases with left and right exchanged: the far nephew is now the left one.
      RB_TREE_NODE *Sibling = Parent->Left;
      // clang-format off
      ASSERT(Sibling != ((void *) 0));
      // clang-format on
      if (Sibling->Color == RedBlackTreeRed) {
        Sibling->Color = RedBlackTreeBlack;
        Parent->Color = RedBlackTreeRed;
        RedBlackTreeRotateRight(Tree, Parent);
        Sibling = Parent->Left;
      }
      if (RedBlackTreeNodeIsBlack(Sibling->Left) && RedBlackTreeNodeIsBlack(Sibling->Right)) {
        Sibling->Color = RedBlackTreeRed;
        X = Parent;
        Parent = X->Parent;
        continue;
      }
      if (RedBlackTreeNodeIsBlack(Sibling->Left)) {
        Sibling->Right->Color = RedBlackTreeBlack;
        Sibling->Color = RedBlackTreeRed;
        RedBlackTreeRotateLeft(Tree, Sibling);
        Sibling = Parent->Left;
      }
      RB_TREE_NODE *LeftNephew = Sibling->Left;
      ASSERT(Sibling->Color == RedBlackTreeBlack);
      // clang-format off
      ASSERT(LeftNephew != ((void *) 0));
      // clang-format on
      ASSERT(LeftNephew->Color == RedBlackTreeRed);
      Sibling->Color = Parent->Color;
      Parent->Color = RedBlackTreeBlack;
      LeftNephew->Color = RedBlackTreeBlack;
      RedBlackTreeRotateRight(Tree, Parent);
    }
    // The counts are even again; naming the root ends the loop.
    X = Tree->Root;
  }
  if (X != nullptr) {
    X->Color = RedBlackTreeBlack;
  }
}

}  // namespace

RB_TREE *OrderedCollectionCreate(RB_TREE_USER_COMPARE UserStructCompare,
                                 RB_TREE_KEY_COMPARE KeyCompare) {
  // Both routines must agree on one order, since adding places nodes by UserStructCompare and
  // finding descends by KeyCompare.
  auto *Tree = (RB_TREE *)AllocatePool(sizeof(RB_TREE));
  if (Tree == nullptr) {
    return nullptr;
  }
  Tree->Root = nullptr;
  Tree->UserStructCompare = UserStructCompare;
  Tree->KeyCompare = KeyCompare;
  return Tree;
}

BOOLEAN OrderedCollectionIsEmpty(const RB_TREE *Tree) {
  return Tree->Root == nullptr ? TRUE : FALSE;
}

// Nodes are not freed here. To empty a tree, remove the node given by OrderedCollectionFirst until
// there is none.
VOID OrderedCollectionDestroy(RB_TREE *Tree) {
  // clang-format off
  ASSERT (OrderedCollectionIsEmpty (Tree));
  // clang-format on
  FreePool(Tree);
}

RB_TREE_NODE *OrderedCollectionFind(const RB_TREE *Tree, const VOID *StandaloneKey) {
  RB_TREE_NODE *Node = Tree->Root;
  while (Node != nullptr) {
    INTN Result = Tree->KeyCompare(StandaloneKey, Node->UserStruct);
    if (Result == 0) {
      return Node;
    }
    Node = Result < 0 ? Node->Left : Node->Right;
  }
  return nullptr;
}

RB_TREE_NODE *OrderedCollectionFirst(const RB_TREE *Tree) {
  return Tree->Root == nullptr ? nullptr : Leftmost(Tree->Root);
}

RB_TREE_NODE *OrderedCollectionSuccessor(const RB_TREE_NODE *Node) {
  if (Node == nullptr) {
    return nullptr;
  }
  if (Node->Right != nullptr) {
    return Leftmost(Node->Right);
  }
  // Up to the first ancestor reached from its left subtree.
  RB_TREE_NODE *Parent = Node->Parent;
  // From 15, the right child of 10, which is the left child of 20, the climb passes 10 and stops
  // at 20. From the largest node it runs off the root and gives nullptr.
  while (Parent != nullptr && Node == Parent->Right) {
    Node = Parent;
    Parent = Parent->Parent;
  }
  return Parent;
}

// The tree keeps the UserStruct pointer, not a copy, so the record must outlive its node and the
// fields it is ordered by must not change meanwhile.
[[nodiscard]] RETURN_STATUS OrderedCollectionAdd(RB_TREE *Tree, VOID *UserStruct,
                                                 RB_TREE_NODE **Node) {
  RB_TREE_NODE *Parent = nullptr;
  INTN Result = 0;
  for (RB_TREE_NODE *Walk = Tree->Root; Walk != nullptr;) {
    Result = Tree->UserStructCompare(UserStruct, Walk->UserStruct);
    if (Result == 0) {
      if (Node != nullptr) {
        *Node = Walk;
      }
      return RETURN_ALREADY_STARTED;
    }
    Parent = Walk;
    Walk = Result < 0 ? Walk->Left : Walk->Right;
  }

  // Allocating after the search means that a duplicate costs no memory and a failure leaves the
  // tree untouched.
  auto *NewNode = (RB_TREE_NODE *)AllocatePool(sizeof(RB_TREE_NODE));
  if (NewNode == nullptr) {
    return RETURN_OUT_OF_RESOURCES;
  }
  NewNode->UserStruct = UserStruct;
  NewNode->Parent = Parent;
  NewNode->Left = nullptr;
  NewNode->Right = nullptr;
  if (Parent == nullptr) {
    Tree->Root = NewNode;
    NewNode->Color = RedBlackTreeBlack;
  } else {
    // Result still holds the comparison with Parent, the last node visited, and so picks the free
    // side.
    if (Result < 0) {
      Parent->Left = NewNode;
    } else {
      Parent->Right = NewNode;
    }
    // A red node leaves the black counts unchanged, so a red parent is all the repair has to deal
    // with.
    NewNode->Color = RedBlackTreeRed;
    RepairAfterInsert(Tree, NewNode);
  }
  if (Node != nullptr) {
    *Node = NewNode;
  }
  return RETURN_SUCCESS;
}

// Node must belong to Tree. Other nodes are relinked, never copied over, so pointers to them stay
// valid; in a walk, take the successor before removing a node.
VOID *OrderedCollectionRemove(RB_TREE *Tree, RB_TREE_NODE *Node) {
  VOID *UserStruct = Node->UserStruct;
  RB_TREE_COLOR RemovedColor;
  RB_TREE_NODE *X;
  RB_TREE_NODE *XParent;

  if (Node->Left == nullptr || Node->Right == nullptr) {
    X = Node->Left != nullptr ? Node->Left : Node->Right;
    XParent = Node->Parent;
    RemovedColor = Node->Color;
    ReplaceInParent(Tree, Node, X);
  } else {
    // The successor leaves its own place and takes Node's, links and colour.
    RB_TREE_NODE *Successor = Leftmost(Node->Right);
    // Successor will take Node's colour, so the colour lost to the tree is the one at Successor's
    // old place.
    RemovedColor = Successor->Color;
    X = Successor->Right;
    if (Successor->Parent == Node) {
      // Successor is Node's right child and keeps its own right subtree, so X stays below it. Node
      // would be wrong here, as it leaves the tree.
      XParent = Successor;
    } else {
      // With Node 20, right child 30 and 25 to the left of 30, 25 is lifted out, XParent is 30,
      // and 30 becomes the right child of 25.
      XParent = Successor->Parent;
      ReplaceInParent(Tree, Successor, X);
      Successor->Right = Node->Right;
      Successor->Right->Parent = Successor;
    }
    ReplaceInParent(Tree, Node, Successor);
    Successor->Left = Node->Left;
    Successor->Left->Parent = Successor;
    Successor->Color = Node->Color;
  }

  // Losing a red node changes no black count, so only a black one needs repair.
  if (RemovedColor == RedBlackTreeBlack) {
    RepairAfterRemove(Tree, X, XParent);
  }
  FreePool(Node);
  return UserStruct;
}
