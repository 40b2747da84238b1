// The ordered collection: order, duplicates, memory, and the red-black rules under a long
// random run checked against std::set.
#include "support/uefi/OrderedCollection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "host/vm/Machine.h"
#include "support/uefi/MemoryAllocation.h"
#include "tests/support/uefi/PoolFake.h"

namespace {

using kest::test::PoolAllocationsBeforeFailure;
using kest::test::PoolBuffersLive;
using kest::vm::TheMachine;

// The collection stores the address of a record, not a copy, so a record must stay in place for as
// long as its node exists.
struct RECORD {
  int Key;
};

// One operand is widened to INTN before the subtraction, so the difference of any two int keys
// fits and its sign is right. Keys 3 and 5 give -2, equal keys give 0.
INTN CompareRecords(const VOID *First, const VOID *Second) {
  return (INTN) static_cast<const RECORD *>(First)->Key - static_cast<const RECORD *>(Second)->Key;
}

// Here the first argument is a bare int and only the second is a RECORD. The order must agree with
// CompareRecords, or a lookup would turn the wrong way in a tree built by the other function.
INTN CompareKey(const VOID *Key, const VOID *Record) {
  return (INTN) * static_cast<const int *>(Key) - static_cast<const RECORD *>(Record)->Key;
}

int KeyOf(const RB_TREE_NODE *Node) { return static_cast<const RECORD *>(Node->UserStruct)->Key; }

// The keys in walk order; a walk that does not end gives {-1}.
std::vector<int> Walk(const RB_TREE *Tree, size_t Bound = 1u << 16) {
  std::vector<int> Keys;
  for (RB_TREE_NODE *Node = OrderedCollectionFirst(Tree); Node != nullptr;
       Node = OrderedCollectionSuccessor(Node)) {
    // The bound of 65536 is far above the 2048 records in use, so only a loop in the links can
    // reach it. No test key is negative, so {-1} never equals an expected list.
    if (Keys.size() == Bound) {
      return {-1};
    }
    Keys.push_back(KeyOf(Node));
  }
  return Keys;
}

// Checks the subtree below Node: parent links, order within (Low, High), no red node with a red
// child, the same number of black nodes on every path. Returns that black height, or -1 with
// the first fault in Fault.
int CheckSubtree(const RB_TREE_NODE *Node, const RB_TREE_NODE *Parent, long Low, long High,
                 std::string &Fault) {
  // An empty subtree counts as one black leaf. A lone black node therefore has height 2, and a
  // lone red one height 1.
  if (Node == nullptr) {
    return 1;
  }
  const std::string At = "at key " + std::to_string(KeyOf(Node)) + ": ";
  if (Node->Parent != Parent) {
    Fault = At + "wrong parent";
    return -1;
  }
  // The limits come from all ancestors, not just the parent. With 5 at the root, 3 on its left and
  // 7 on the right of 3, the 7 is above its parent but outside (3, 5). Both limits are exclusive,
  // so duplicate keys are caught as well.
  if (KeyOf(Node) <= Low || KeyOf(Node) >= High) {
    Fault = At + "out of order";
    return -1;
  }
  if (Node->Color != RedBlackTreeRed && Node->Color != RedBlackTreeBlack) {
    Fault = At + "no colour";
    return -1;
  }
  if (Node->Color == RedBlackTreeRed &&
      ((Node->Left != nullptr && Node->Left->Color == RedBlackTreeRed) ||
       (Node->Right != nullptr && Node->Right->Color == RedBlackTreeRed))) {
    Fault = At + "red node with a red child";
    return -1;
  }
  // A failure below is passed up at once, before anything else can write to Fault, so the text
  // names the place where the walk first met a broken rule.
  int Left = CheckSubtree(Node->Left, Node, Low, KeyOf(Node), Fault);
  if (Left < 0) {
    return -1;
  }
  int Right = CheckSubtree(Node->Right, Node, KeyOf(Node), High, Fault);
  if (Right < 0) {
    return -1;
  }
  if (Left != Right) {
    Fault = At + "black heights " + std::to_string(Left) + " and " + std::to_string(Right);
    return -1;
  }
  // Only black nodes add to the height. A black node with two red leaves gets 1 from either side
  // and returns 2.
  return Left + (Node->Color == RedBlackTreeBlack ? 1 : 0);
}

// Empty when the tree keeps every rule.
std::string RedBlackFault(const RB_TREE *Tree) {
  std::string Fault;
  if (Tree->Root != nullptr && Tree->Root->Color != RedBlackTreeBlack) {
    return "red root";
  }
  // The return value can be dropped because a fault always leaves text in Fault. The limits of
  // plus and minus 2 to the 40th lie outside the range of int, so they exclude no key; the root's
  // parent must be null.
  CheckSubtree(Tree->Root, nullptr, -1L << 40, 1L << 40, Fault);
  return Fault;
}

class OrderedCollectionTest : public testing::Test {
 protected:
  void SetUp() override {
    PoolAllocationsBeforeFailure = -1;
    // Taken before the tree is created, so that the comparison in TearDown covers the tree record
    // as well as its nodes.
    BuffersBefore = PoolBuffersLive;
    Tree = OrderedCollectionCreate(CompareRecords, CompareKey);
    ASSERT_NE(Tree, nullptr);
    // The vector gets its full size before the first add. Nodes keep addresses into it, and a
    // later resize could leave them dangling.
    Records.resize(RecordCount);
    for (int Key = 0; Key < RecordCount; Key++) {
      // Index and key are equal, so &Records[Key] is the exact address expected back for a key.
      Records[Key].Key = Key;
    }
  }
  void TearDown() override {
    // The nodes have to go first, since destroying a collection that still holds some raises an
    // assertion and does not free them.
    while (RB_TREE_NODE *Node = OrderedCollectionFirst(Tree)) {
      OrderedCollectionRemove(Tree, Node);
    }
    OrderedCollectionDestroy(Tree);
    PoolAllocationsBeforeFailure = -1;
    EXPECT_EQ(PoolBuffersLive, BuffersBefore) << "nodes or the tree not freed";
    // A sound tree never trips the repairs' assertions.
    EXPECT_EQ(TheMachine().Debug.Output(), "");
    EXPECT_EQ(TheMachine().Cpu.Breakpoints(), 0u);
  }
  // For keys from 0 to 2047 that are not yet in the tree; a duplicate fails the expectation,
  // though its existing node is still returned.
  RB_TREE_NODE *Add(int Key) {
    RB_TREE_NODE *Node = nullptr;
    EXPECT_EQ(OrderedCollectionAdd(Tree, &Records[Key], &Node), RETURN_SUCCESS) << "key " << Key;
    return Node;
  }

  static constexpr int RecordCount = 2048;
  RB_TREE *Tree = nullptr;
  std::vector<RECORD> Records;
  size_t BuffersBefore = 0;
};

TEST_F(OrderedCollectionTest, AnEmptyCollectionHasNoFirstNodeAndFindsNothing) {
  int Key = 7;
  EXPECT_TRUE(OrderedCollectionIsEmpty(Tree));
  EXPECT_EQ(OrderedCollectionFirst(Tree), nullptr);
  EXPECT_EQ(OrderedCollectionSuccessor(nullptr), nullptr);
  EXPECT_EQ(OrderedCollectionFind(Tree, &Key), nullptr);
}

TEST_F(OrderedCollectionTest, AscendingAddsWalkSortedAndRemovingEverySecondKeepsTheRest) {
  std::vector<int> Expected;
  // Ascending keys are the hard case for balance: without rotations the 1000 nodes would form a
  // single chain to the right.
  for (int Key = 1; Key <= 1000; Key++) {
    RB_TREE_NODE *Node = Add(Key);
    ASSERT_NE(Node, nullptr);
    EXPECT_EQ(Node->UserStruct, &Records[Key]);
    Expected.push_back(Key);
  }
  EXPECT_FALSE(OrderedCollectionIsEmpty(Tree));
  EXPECT_EQ(Walk(Tree), Expected);
  EXPECT_EQ(RedBlackFault(Tree), "");

  std::vector<int> Kept;
  for (int Key = 1; Key <= 1000; Key++) {
    if (Key % 2 == 0) {
      RB_TREE_NODE *Node = OrderedCollectionFind(Tree, &Key);
      ASSERT_NE(Node, nullptr) << "key " << Key;
      // Removal frees the node but hands back the record's address, so the caller keeps ownership
      // of the record.
      EXPECT_EQ(OrderedCollectionRemove(Tree, Node), &Records[Key]);
    } else {
      Kept.push_back(Key);
    }
  }
  EXPECT_EQ(Walk(Tree), Kept);
  EXPECT_EQ(RedBlackFault(Tree), "");
  // One buffer for the tree and 500 for the odd keys left: 501 more than before SetUp created the
  // tree.
  EXPECT_EQ(PoolBuffersLive, BuffersBefore + 1 + Kept.size());
}

TEST_F(OrderedCollectionTest, AnEqualRecordGivesAlreadyStartedAndTheExistingNode) {
  RB_TREE_NODE *Existing = Add(5);
  Add(3);
  Add(9);
  // Twin has an equal key at another address, which lets the checks below tell whether the tree
  // kept its first record or replaced it.
  RECORD Twin = {5};
  RB_TREE_NODE *Found = nullptr;
  size_t Buffers = PoolBuffersLive;
  EXPECT_EQ(OrderedCollectionAdd(Tree, &Twin, &Found), RETURN_ALREADY_STARTED);
  EXPECT_EQ(Found, Existing);
  EXPECT_EQ(Found->UserStruct, &Records[5]);
  // The node output is optional; with null the status alone reports the duplicate.
  EXPECT_EQ(OrderedCollectionAdd(Tree, &Twin, nullptr), RETURN_ALREADY_STARTED);
  EXPECT_EQ(PoolBuffersLive, Buffers);
  EXPECT_EQ(Walk(Tree), (std::vector<int>{3, 5, 9}));
}

TEST_F(OrderedCollectionTest, WithoutMemoryNothingIsAdded) {
  Add(1);
  Add(2);
  // This value is a marker and is never dereferenced. Finding it again shows that a failed add
  // leaves the output alone, unlike a duplicate, which sets it.
  RB_TREE_NODE *Untouched = reinterpret_cast<RB_TREE_NODE *>(0x1);
  PoolAllocationsBeforeFailure = 0;
  EXPECT_EQ(OrderedCollectionAdd(Tree, &Records[3], &Untouched), RETURN_OUT_OF_RESOURCES);
  EXPECT_EQ(Untouched, reinterpret_cast<RB_TREE_NODE *>(0x1));
  EXPECT_EQ(OrderedCollectionCreate(CompareRecords, CompareKey), nullptr);
  PoolAllocationsBeforeFailure = -1;
  EXPECT_EQ(Walk(Tree), (std::vector<int>{1, 2}));
  EXPECT_EQ(RedBlackFault(Tree), "");
}

// Adds, removals by key and of the first node, lookups and full walks, mirrored in std::set.
// Keys come from a range small enough that duplicates and misses are frequent.
TEST_F(OrderedCollectionTest, RandomOperationsAgreeWithStdSetAndKeepTheRules) {
  constexpr int Operations = 100000;
  constexpr int CheckEvery = 1000;
  // A fixed seed repeats the same run for a given standard library, so a failure can be reproduced
  // from the step number in the message.
  constexpr unsigned Seed = 20240611;
  std::mt19937 Random(Seed);
  std::uniform_int_distribution<int> AnyKey(0, RecordCount - 1);
  std::uniform_int_distribution<int> AnyOperation(0, 99);
  std::set<int> Reference;
  // Taken after SetUp made the tree, so the later difference counts nodes only.
  size_t NodesAtStart = PoolBuffersLive;
  size_t Largest = 0;

  for (int Step = 0; Step < Operations; Step++) {
    const std::string Where =
        "step " + std::to_string(Step) + " (seed " + std::to_string(Seed) + ")";
    int Key = AnyKey(Random);
    int Operation = AnyOperation(Random);
    // Adds outnumber removals early so the tree grows to its full range, then they balance.
    int AddShare = Step < Operations / 4 ? 55 : 35;
    // Of 100 draws the first quarter of the run gives 55 to adds, 15 to removal by key, 5 to
    // removal of the first node, 23 to lookups and 2 to full walks. Afterwards adds and removals
    // by key get 35 each.
    if (Operation < AddShare) {
      RB_TREE_NODE *Node = nullptr;
      RETURN_STATUS Status = OrderedCollectionAdd(Tree, &Records[Key], &Node);
      bool New = Reference.insert(Key).second;
      // ASSERT ends the test at the first disagreement. Once tree and set differ, later steps
      // would only report the same fault again.
      ASSERT_EQ(Status, New ? RETURN_SUCCESS : RETURN_ALREADY_STARTED) << Where;
      ASSERT_NE(Node, nullptr) << Where;
      // This holds for duplicates too, where the node returned is the one already in the tree.
      ASSERT_EQ(KeyOf(Node), Key) << Where;
    } else if (Operation < 70) {
      RB_TREE_NODE *Node = OrderedCollectionFind(Tree, &Key);
      ASSERT_EQ(Node != nullptr, Reference.count(Key) == 1) << Where;
      if (Node != nullptr) {
        ASSERT_EQ(OrderedCollectionRemove(Tree, Node), &Records[Key]) << Where;
        Reference.erase(Key);
      }
    } else if (Operation < 75) {
      RB_TREE_NODE *First = OrderedCollectionFirst(Tree);
      ASSERT_EQ(First == nullptr, Reference.empty()) << Where;
      if (First != nullptr) {
        ASSERT_EQ(KeyOf(First), *Reference.begin()) << Where;
        OrderedCollectionRemove(Tree, First);
        Reference.erase(Reference.begin());
      }
    } else if (Operation < 98) {
      RB_TREE_NODE *Node = OrderedCollectionFind(Tree, &Key);
      ASSERT_EQ(Node != nullptr, Reference.count(Key) == 1) << Where;
      if (Node != nullptr) {
        ASSERT_EQ(Node->UserStruct, &Records[Key]) << Where;
        // The successor is the next larger key held.
        auto Next = Reference.upper_bound(Key);
        RB_TREE_NODE *After = OrderedCollectionSuccessor(Node);
        ASSERT_EQ(After == nullptr, Next == Reference.end()) << Where;
        if (After != nullptr) {
          ASSERT_EQ(KeyOf(After), *Next) << Where;
        }
      }
    } else {
      ASSERT_EQ(Walk(Tree), std::vector<int>(Reference.begin(), Reference.end())) << Where;
    }

    ASSERT_EQ(OrderedCollectionIsEmpty(Tree) == TRUE, Reference.empty()) << Where;
    // One buffer per node is checked at each step, so a leaked node or one freed too early shows
    // up at the operation that caused it.
    ASSERT_EQ(PoolBuffersLive - NodesAtStart, Reference.size()) << Where;
    // In the first quarter adds and removals settle where 55 percent of the missing keys equals 15
    // percent of the held ones plus 5: about 71 percent held, or some 1460 of 2048. That is well
    // above the 1024 demanded at the end.
    Largest = std::max(Largest, Reference.size());
    // The full checks visit all nodes, so they run on steps 999, 1999 and so on. The last one
    // falls on step 99999, the final step.
    if (Step % CheckEvery == CheckEvery - 1) {
      ASSERT_EQ(RedBlackFault(Tree), "") << Where;
      ASSERT_EQ(Walk(Tree), std::vector<int>(Reference.begin(), Reference.end())) << Where;
    }
  }
  // The run reached a large tree, not only a handful of nodes.
  EXPECT_GT(Largest, size_t{RecordCount / 2});
}

// A plain TEST and not the fixture, whose TearDown demands an empty debug output and would fail on
// the assertion provoked here.
TEST(OrderedCollectionMisuse, DestroyingACollectionThatStillHoldsNodesIsReported) {
  RB_TREE *Tree = OrderedCollectionCreate(CompareRecords, CompareKey);
  ASSERT_NE(Tree, nullptr);
  RECORD Record = {1};
  ASSERT_EQ(OrderedCollectionAdd(Tree, &Record, nullptr), RETURN_SUCCESS);
  // The root is saved now because Tree itself is freed by the destroy call, while the node is not.
  RB_TREE_NODE *Root = Tree->Root;
  OrderedCollectionDestroy(Tree);
  const std::string &Output = TheMachine().Debug.Output();
  // A search backwards from position 0 can only match at the very start, so this tests the prefix.
  EXPECT_EQ(Output.rfind("ASSERT ", 0), 0u) << Output;
  EXPECT_NE(Output.find("support/uefi/OrderedCollection.cpp("), std::string::npos) << Output;
  EXPECT_TRUE(Output.ends_with("): OrderedCollectionIsEmpty (Tree)\r\n")) << Output;
  EXPECT_EQ(TheMachine().Cpu.Breakpoints(), 1u);
  // Only the tree record went back to the pool; the node is the caller's to free.
  FreePool(Root);
}

}  // namespace
