// The tag search over a script's lines: nesting, labels outside nested blocks, wrapping up to
// the current line, moving onto or past the line found, and the first word it compares.
#include "shell/UefiShellLevel1CommandsLib/TagSearch.h"
#include "support/uefi/MemoryAllocation.h"
#include "tests/shell/UefiShellLevel1CommandsLib/Level1Fixture.h"

namespace kest::shell::test {
namespace {

using TagSearchTest = Level1Test;

// A script record over Lines whose current line is At.
struct Script {
  SCRIPT_RECORD Record = {};
  // The record's list links run through these elements, and each Cl points into Texts. Neither
  // vector may grow after the constructor, and a copied Script would still point into the first
  // one.
  std::vector<SCRIPT_LINE> Lines;
  std::vector<std::u16string> Texts;

  Script(const std::vector<std::u16string> &Source, size_t At)
      : Lines(Source.size()), Texts(Source) {
    InitListHead(&Record.CommandList);
    InitListHead(&Record.SubstList);
    for (size_t Index = 0; Index < Lines.size(); Index++) {
      Lines[Index].Cl = Texts[Index].data();
      Lines[Index].Line = Index + 1;
      InsertNodeAtTail(&Record.CommandList, &Lines[Index].Link);
    }
    // Using at() makes a wrong start index in a case throw instead of pointing past the lines.
    Record.CurrentCommand = &Lines.at(At);
  }
  // The current line's index; the number of lines at the end.
  size_t At() const {
    for (size_t Index = 0; Index < Lines.size(); Index++) {
      if (Record.CurrentCommand == &Lines[Index]) {
        return Index;
      }
    }
    // A search that moves past the last line leaves the record pointing at none of the elements,
    // which shows here as one more than the last index.
    return Lines.size();
  }
};

TEST_F(TagSearchTest, FindsTheMatchingLineAndMovesAsAsked) {
  const std::vector<std::u16string> Lines = {
      u"for %a in x",     // 0
      u"  FOR %b in y",   // 1
      u"\t endfor",       // 2
      u":label",          // 3
      u"endfor  # done",  // 4
      u":LABEL x",        // 5
      u"for %c in z",     // 6
      u":inner",          // 7
      u"endfor",          // 8
  };
  struct Case {
    const char *Name;
    size_t From;
    SCRIPT_DIRECTION Direction;
    const char16_t *Closing;
    const char16_t *Opening;
    const char16_t *Label;
    BOOLEAN MovePast;
    BOOLEAN FindOnly;
    BOOLEAN Wrap;
    BOOLEAN Found;
    size_t To;
  };
  const Case Cases[] = {
      {"nested block skipped", 0, ScriptNextLines, u"endfor", u"for", nullptr, FALSE, FALSE, FALSE,
       TRUE, 4},
      {"moved past", 0, ScriptNextLines, u"endfor", u"for", nullptr, TRUE, FALSE, FALSE, TRUE, 5},
      {"find only", 0, ScriptNextLines, u"endfor", u"for", nullptr, TRUE, TRUE, FALSE, TRUE, 0},
      {"back to its for", 4, ScriptPreviousLines, u"for", u"endfor", nullptr, FALSE, FALSE, FALSE,
       TRUE, 0},
      {"inner back", 2, ScriptPreviousLines, u"for", u"endfor", nullptr, FALSE, FALSE, FALSE, TRUE,
       1},
      {"no closing", 6, ScriptPreviousLines, u"endif", u"if", nullptr, FALSE, FALSE, FALSE, FALSE,
       6},
      {"label after a block", 0, ScriptNextLines, u"endfor", u"for", u":label", FALSE, FALSE, FALSE,
       TRUE, 3},
      {"label, any case", 4, ScriptNextLines, u"endfor", u"for", u":label", FALSE, FALSE, FALSE,
       TRUE, 5},
      {"label leaving", 2, ScriptNextLines, u"endfor", u"for", u":label", FALSE, FALSE, FALSE, TRUE,
       3},
      {"label in a later loop", 5, ScriptNextLines, u"endfor", u"for", u":inner", FALSE, FALSE,
       TRUE, FALSE, 5},
      {"label above by wrap", 8, ScriptNextLines, u"endfor", u"for", u":label", FALSE, FALSE, TRUE,
       TRUE, 5},
      {"wrap stops at the line", 3, ScriptNextLines, u"endfor", u"for", u":nowhere", FALSE, FALSE,
       TRUE, FALSE, 3},
      {"no wrap", 8, ScriptNextLines, u"endfor", u"for", u":label", FALSE, FALSE, FALSE, FALSE, 8},
  };
  for (const Case &C : Cases) {
    // A search changes the current line and the Reset marks, so every case builds its own record.
    Script S(Lines, C.From);
    EXPECT_EQ(ScriptMoveToTag(C.Direction, C.Closing, C.Opening, C.Label, &S.Record, C.MovePast,
                              C.FindOnly, C.Wrap),
              C.Found)
        << C.Name;
    EXPECT_EQ(S.At(), C.To) << C.Name;
    // Reset is expected only on a line that a forward search really moved to. With To equal to the
    // number of lines there would be no element to look at.
    if (!C.FindOnly && C.Found && C.Direction == ScriptNextLines && C.To < Lines.size()) {
      EXPECT_TRUE(S.Lines[C.To].Reset) << C.Name;
    }
  }
}

TEST_F(TagSearchTest, TheFirstWordIsCutAtASpaceAndLongOnesAreKept) {
  std::u16string Long = u"  :" + std::u16string(200, u'x') + u" rest";
  SCRIPT_LINE Line = {};
  Line.Cl = Long.data();
  SCRIPT_LINE_WORD Word(&Line);
  // The blanks before the word are skipped and all 201 characters are kept, so a long label is not
  // cut to some fixed length.
  EXPECT_EQ(Text(Word.Text()), u":" + std::u16string(200, u'x'));
  EXPECT_TRUE(Word.Is((u":" + std::u16string(200, u'X')).c_str()));
  std::u16string Empty = u" \t ";
  Line.Cl = Empty.data();
  SCRIPT_LINE_WORD None(&Line);
  // A line of nothing but blanks gives an empty text that can still be read, not a null pointer.
  EXPECT_EQ(Text(None.Text()), u"");
}

}  // namespace
}  // namespace kest::shell::test
