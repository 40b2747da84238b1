// Doubly linked lists: order after every operation, the swap of every pair, and misuse.
#include "support/base/list/List.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "host/vm/Machine.h"
#include "tests/support/AssertRecords.h"

namespace {

using kest::vm::TheMachine;

// Exercises circular lists whose head is a link like any other, with the links embedded in
// records. Values walks the ring, checks it both ways and returns the records' numbers, which the
// tests compare after an operation. ListTest covers well-formed lists and fails at the end of a
// test if anything was reported. ListMisuse passes in missing, damaged or empty lists; since
// assertions return, it can also check the result and that memory was left alone.
struct RECORD {
  int Value;
  LIST_LINK Link;
};

RECORD *RecordOf(LIST_LINK *Link) {
  // Steps back from the embedded link to the start of its record. The head is not inside a RECORD,
  // so it must never be passed here.
  return reinterpret_cast<RECORD *>(reinterpret_cast<char *>(Link) - offsetof(RECORD, Link));
}

// The values from the head round to the head, after checking that every link's neighbours
// point back at it. A broken ring gives {-1}.
std::vector<int> Values(LIST_LINK *Head) {
  std::vector<int> Result;
  LIST_LINK *Link = Head;
  // The body runs before the test, so the head's own links are checked even when the list is
  // empty.
  do {
    // Both neighbours must point back before the forward link is followed. The size limit ends a
    // walk that doesn't come back to the head.
    if (Link->ForwardLink->BackLink != Link || Link->BackLink->ForwardLink != Link ||
        Result.size() > 64) {
      return {-1};
    }
    Link = Link->ForwardLink;
    if (Link != Head) {
      Result.push_back(RecordOf(Link)->Value);
    }
  } while (Link != Head);
  return Result;
}

// The assertion texts in the debug output, each checked to come from the list source.
std::vector<std::string> AssertTexts() {
  std::vector<std::string> Texts;
  for (const kest::test::AssertRecord &Record : kest::test::AssertRecords()) {
    // An assertion from another source file gets a prefix, so it can't match an expected text and
    // the failure shows where it came from.
    Texts.push_back(Record.File == "List.cpp" ? Record.Text
                                              : "from " + Record.File + ": " + Record.Text);
  }
  return Texts;
}

// Each test starts with an empty list and five records, not yet linked, whose values equal their
// index.
class ListTest : public testing::Test {
 protected:
  void SetUp() override {
    InitListHead(&Head);
    for (int Index = 0; Index < 5; Index++) {
      Records[Index].Value = Index;
    }
  }
  // Well-formed lists never assert.
  void TearDown() override {
    EXPECT_EQ(TheMachine().Debug.Output(), "");
    EXPECT_EQ(TheMachine().Cpu.Breakpoints(), 0u);
  }
  // Appends the first Count records, at most 5. A record that is already linked may be added again
  // only after the head has been initialised anew, as the swap test does.
  void Fill(int Count) {
    for (int Index = 0; Index < Count; Index++) {
      InsertNodeAtTail(&Head, &Records[Index].Link);
    }
  }

  LIST_LINK Head;
  RECORD Records[5];
};

TEST_F(ListTest, AnInitialisedHeadIsEmptyAndIsItsOwnFirstNode) {
  LIST_LINK Other = {nullptr, nullptr};
  EXPECT_EQ(InitListHeadUnchecked(&Other), &Other);
  for (LIST_LINK *List : {&Head, &Other}) {
    EXPECT_TRUE(IsListEmpty(List));
    EXPECT_EQ(GetFirstNode(List), List);
    EXPECT_TRUE(IsListHeadNode(List, GetFirstNode(List)));
    EXPECT_EQ(List->ForwardLink, List);
    EXPECT_EQ(List->BackLink, List);
  }
}

TEST_F(ListTest, InsertsAtEitherEndAndWalksBothWays) {
  EXPECT_EQ(InsertNodeAtTail(&Head, &Records[1].Link), &Head);
  EXPECT_EQ(InsertNodeAtTail(&Head, &Records[2].Link), &Head);
  // Insertion returns the head rather than the new entry. Adding 1 and 2 at the tail, 0 at the
  // head and 3 at the tail gives 0, 1, 2, 3.
  EXPECT_EQ(InsertNodeAtHead(&Head, &Records[0].Link), &Head);
  EXPECT_EQ(InsertNodeAtTail(&Head, &Records[3].Link), &Head);
  EXPECT_EQ(Values(&Head), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_FALSE(IsListEmpty(&Head));

  std::vector<int> Forward;
  for (LIST_LINK *Link = GetFirstNode(&Head); !IsListHeadNode(&Head, Link);
       Link = GetNodeAfter(&Head, Link)) {
    Forward.push_back(RecordOf(Link)->Value);
  }
  EXPECT_EQ(Forward, (std::vector<int>{0, 1, 2, 3}));
  std::vector<int> Backward;
  // The node before the head is the last one, so the backward walk starts there and ends on
  // reaching the head again.
  for (LIST_LINK *Link = GetNodeBefore(&Head, &Head); !IsListHeadNode(&Head, Link);
       Link = GetNodeBefore(&Head, Link)) {
    Backward.push_back(RecordOf(Link)->Value);
  }
  EXPECT_EQ(Backward, (std::vector<int>{3, 2, 1, 0}));
  EXPECT_EQ(GetNodeBefore(&Head, &Records[0].Link), &Head);
  EXPECT_EQ(GetNodeAfter(&Head, &Records[3].Link), &Head);
}

TEST_F(ListTest, RemovingReturnsTheFollowingLinkAndLeavesTheEntrysLinks) {
  Fill(3);
  EXPECT_EQ(RemoveListNode(&Records[1].Link), &Records[2].Link);
  EXPECT_EQ(Values(&Head), (std::vector<int>{0, 2}));
  // The removed entry still points at its old neighbours.
  EXPECT_EQ(Records[1].Link.ForwardLink, &Records[2].Link);
  EXPECT_EQ(Records[1].Link.BackLink, &Records[0].Link);

  // The entry after the last one is the head, so removing the last entry returns the head.
  EXPECT_EQ(RemoveListNode(&Records[2].Link), &Head);
  EXPECT_EQ(RemoveListNode(&Records[0].Link), &Head);
  EXPECT_TRUE(IsListEmpty(&Head));
  EXPECT_EQ(Values(&Head), std::vector<int>{});
}

// Every ordered pair of the ring (head included, as position 0): adjacent in both orders, far
// apart, with itself. Swapping with the head moves the head, so the ring is read from it.
TEST_F(ListTest, SwapExchangesEveryPairOfPositions) {
  constexpr int Count = 4;
  for (int First = 0; First <= Count; First++) {
    for (int Second = 0; Second <= Count; Second++) {
      // Each pair starts from a fresh ring. Dropping the old links is harmless, because Fill
      // writes every link again.
      InitListHead(&Head);
      Fill(Count);
      // Ring is a model of the positions: exchanging two of its elements gives the order the real
      // list must have afterwards.
      std::vector<LIST_LINK *> Ring = {&Head};
      for (int Index = 0; Index < Count; Index++) {
        Ring.push_back(&Records[Index].Link);
      }
      LIST_LINK *FirstLink = Ring[First];
      LIST_LINK *SecondLink = Ring[Second];
      // For positions 0 and 2, the ring head, 0, 1, 2, 3 becomes 1, 0, head, 2, 3. The head is
      // then at index 2, and reading on from it gives 2, 3, 1, 0.
      std::swap(Ring[First], Ring[Second]);
      size_t HeadAt = 0;
      while (Ring[HeadAt] != &Head) {
        HeadAt++;
      }
      std::vector<int> Expected;
      // Starting at step 1 skips the head, which has no record, and the remainder wraps the walk
      // past the end of the vector.
      for (size_t Step = 1; Step < Ring.size(); Step++) {
        Expected.push_back(RecordOf(Ring[(HeadAt + Step) % Ring.size()])->Value);
      }

      // The second link is returned in every case, also when both arguments are the same link.
      EXPECT_EQ(SwapListNodes(FirstLink, SecondLink), SecondLink)
          << "positions " << First << " and " << Second;
      EXPECT_EQ(Values(&Head), Expected) << "positions " << First << " and " << Second;
    }
  }
}

// A head with a missing link: each kind of damage, under every operation. The check reports
// which link is missing, then the operation's own text; the operation writes nothing.
enum class Damage { NullHead, NoForwardLink, NoBackLink };

// One operation with the assertion texts it must give, in order. Run gets the damaged head, which
// may be null, the first node of a well-formed list, and an entry that is in no list.
struct MisuseRow {
  const char *Name;
  // Runs the operation on Bad; true when its result is the one expected.
  bool (*Run)(LIST_LINK *Bad, LIST_LINK *GoodFirst, LIST_LINK *Loose);
  std::vector<std::string> Texts;  // MissingLink stands for the damage's own text
};

// Stands in the rows until the loop below replaces it with the text for the current damage, so one
// row serves all three kinds.
const std::string MissingLink = "<the missing link>";

TEST(ListMisuse, AnIllFormedListIsReportedAndNotWrittenThrough) {
  const std::string &D = MissingLink;
  const std::string Wrap = "InternalBaseLibIsListValid (ListHead)";
  const std::string WrapList = "InternalBaseLibIsListValid (List)";
  const MisuseRow Rows[] = {
      {"InsertNodeAtHead",
       [](LIST_LINK *Bad, LIST_LINK *, LIST_LINK *Loose) {
         return InsertNodeAtHead(Bad, Loose) == Bad;
       },
       {D, Wrap}},
      {"InsertNodeAtTail",
       [](LIST_LINK *Bad, LIST_LINK *, LIST_LINK *Loose) {
         return InsertNodeAtTail(Bad, Loose) == Bad;
       },
       {D, Wrap}},
      {"GetFirstNode",
       [](LIST_LINK *Bad, LIST_LINK *, LIST_LINK *) { return GetFirstNode(Bad) == Bad; },
       {D, WrapList}},
      {"GetNodeAfter",
       [](LIST_LINK *Bad, LIST_LINK *GoodFirst, LIST_LINK *) {
         // The damaged list is only checked; the result comes from the node's own link, which is
         // intact.
         return GetNodeAfter(Bad, GoodFirst) == GoodFirst->ForwardLink;
       },
       {D, WrapList}},
      {"GetNodeBefore",
       [](LIST_LINK *Bad, LIST_LINK *GoodFirst, LIST_LINK *) {
         return GetNodeBefore(Bad, GoodFirst) == GoodFirst->BackLink;
       },
       {D, WrapList}},
      {"IsListEmpty",
       [](LIST_LINK *Bad, LIST_LINK *, LIST_LINK *) { return IsListEmpty(Bad) == TRUE; },
       {D, Wrap}},
      {"IsListHeadNode",
       [](LIST_LINK *Bad, LIST_LINK *GoodFirst, LIST_LINK *) {
         // Two calls are made, so the pair of texts is expected twice.
         return IsListHeadNode(Bad, Bad) == TRUE && IsListHeadNode(Bad, GoodFirst) == FALSE;
       },
       {D, WrapList, D, WrapList}},
      {"RemoveListNode",
       [](LIST_LINK *Bad, LIST_LINK *, LIST_LINK *) {
         // The result is still the entry's forward link: null when that is the missing one,
         // otherwise the decoy. The third text follows because IsListEmpty answers TRUE for a
         // damaged list.
         return RemoveListNode(Bad) == (Bad == nullptr ? nullptr : Bad->ForwardLink);
       },
       {D, Wrap, "!IsListEmpty (Entry)"}},
      {"SwapListNodes first",
       [](LIST_LINK *Bad, LIST_LINK *GoodFirst, LIST_LINK *) {
         return SwapListNodes(Bad, GoodFirst) == GoodFirst;
       },
       {D, "InternalBaseLibIsListValid (FirstEntry)"}},
      {"SwapListNodes second",
       [](LIST_LINK *Bad, LIST_LINK *GoodFirst, LIST_LINK *) {
         // A damaged second entry gives just the missing-link text, with no line naming
         // SecondEntry.
         return SwapListNodes(GoodFirst, Bad) == Bad;
       },
       {D}},
  };
  const std::pair<Damage, std::string> Damages[] = {
      {Damage::NullHead, "List != ((void *) 0)"},
      {Damage::NoForwardLink, "List->ForwardLink != ((void *) 0)"},
      {Damage::NoBackLink, "List->BackLink != ((void *) 0)"},
  };

  for (const MisuseRow &Row : Rows) {
    for (const auto &[Kind, DamageText] : Damages) {
      // Clears the output and the breakpoint count, so each pairing of operation and damage is
      // judged alone.
      kest::vm::ResetMachine();
      LIST_LINK Head;
      RECORD Records[2] = {{0, {}}, {1, {}}};
      InitListHead(&Head);
      InsertNodeAtTail(&Head, &Records[0].Link);
      InsertNodeAtTail(&Head, &Records[1].Link);
      // The link that is still there leads to a decoy, which must not be written either.
      LIST_LINK Decoy = {&Decoy, &Decoy};
      LIST_LINK Damaged = {&Decoy, &Decoy};
      if (Kind == Damage::NoForwardLink) {
        Damaged.ForwardLink = nullptr;
      } else if (Kind == Damage::NoBackLink) {
        Damaged.BackLink = nullptr;
      }
      // With a null head, Damaged keeps both links and is not passed to the operation.
      LIST_LINK *Bad = Kind == Damage::NullHead ? nullptr : &Damaged;
      const LIST_LINK DamagedBefore = Damaged;
      LIST_LINK Loose = {nullptr, nullptr};

      std::string Where = std::string(Row.Name) + " with " + DamageText;
      EXPECT_TRUE(Row.Run(Bad, &Records[0].Link, &Loose)) << Where;

      // A copy is changed, so the row keeps its placeholder for the next kind of damage.
      std::vector<std::string> Expected = Row.Texts;
      for (std::string &Text : Expected) {
        if (Text == MissingLink) {
          Text = DamageText;
        }
      }
      EXPECT_EQ(AssertTexts(), Expected) << Where;
      EXPECT_EQ(TheMachine().Cpu.Breakpoints(), Expected.size()) << Where;
      // From here on, everything the operation could have reached must be as before: the good
      // list, the damaged head, the decoy and the loose entry.
      EXPECT_EQ(Values(&Head), (std::vector<int>{0, 1})) << Where;
      EXPECT_TRUE(Damaged.ForwardLink == DamagedBefore.ForwardLink &&
                  Damaged.BackLink == DamagedBefore.BackLink)
          << Where;
      EXPECT_TRUE(Decoy.ForwardLink == &Decoy && Decoy.BackLink == &Decoy) << Where;
      EXPECT_TRUE(Loose.ForwardLink == nullptr && Loose.BackLink == nullptr) << Where;
    }
  }
}

TEST(ListMisuse, InitialisingNoHeadIsReported) {
  EXPECT_EQ(InitListHead(nullptr), nullptr);
  EXPECT_EQ(AssertTexts(), std::vector<std::string>{"ListHead != ((void *) 0)"});
  EXPECT_EQ(TheMachine().Cpu.Breakpoints(), 1u);
}

// The shell goes on after the report: removing the head of an empty list leaves it empty.
TEST(ListMisuse, RemovingFromAnEmptyListIsReportedAndHarmless) {
  LIST_LINK Head;
  InitListHead(&Head);
  // The head's neighbours are the head itself, so unlinking it writes its own address back into
  // both links.
  EXPECT_EQ(RemoveListNode(&Head), &Head);
  EXPECT_EQ(AssertTexts(), std::vector<std::string>{"!IsListEmpty (Entry)"});
  EXPECT_TRUE(IsListEmpty(&Head));
  EXPECT_TRUE(Head.ForwardLink == &Head && Head.BackLink == &Head);
}

}  // namespace
