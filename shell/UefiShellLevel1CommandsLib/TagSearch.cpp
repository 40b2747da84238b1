// The tag search over a script's lines. Blocks nest by counting opening and closing tags; a
// label is only seen outside every block that begins after the search started.
#include "shell/UefiShellLevel1CommandsLib/TagSearch.h"

#include "support/base/memory/Memory.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

// Walks the circular list of script lines for a tag or label and makes the line found the script's
// current one. ScriptMoveToTag drives the walk and carries one depth count through
// ScriptLineMatchesTag, which compares first words and calls MoveTo on a match. Links are cast
// straight to lines, so Link must stay the first member of SCRIPT_LINE. The list head is no line:
// CurrentCommand may point at it after the last line, and must be compared with it before its
// fields are used.
SCRIPT_LINE *AsLine(LIST_LINK *Link) { return reinterpret_cast<SCRIPT_LINE *>(Link); }

LIST_LINK *Step(SCRIPT_DIRECTION Direction, LIST_LINK *Link) {
  return Direction == ScriptNextLines ? Link->ForwardLink : Link->BackLink;
}

VOID MoveTo(SCRIPT_DIRECTION Direction, SCRIPT_RECORD *Script, SCRIPT_LINE *Line,
            BOOLEAN MovePast) {
  LIST_LINK *Target = MovePast ? Step(Direction, &Line->Link) : &Line->Link;
  Script->CurrentCommand = AsLine(Target);
  // A line reached going forward continues the run as the normal step would: a for line
  // reached this way starts its loop again rather than resuming one a goto left.
  if (Direction == ScriptNextLines && Target != &Script->CommandList) {
    Script->CurrentCommand->Reset = TRUE;
  }
}

}  // namespace

SCRIPT_LINE_WORD::SCRIPT_LINE_WORD(const SCRIPT_LINE *Line) : Inline_{}, Text_(Inline_) {
  // A line without text gives an empty word. "  endif x" gives "endif".
  const CHAR16 *Start = Line->Cl == nullptr ? u"" : Line->Cl;
  while (*Start == u' ' || *Start == u'\t') {
    Start++;
  }
  UINTN Length = 0;
  while (Start[Length] != u'\0' && Start[Length] != u' ') {
    Length++;
  }
  // The terminator needs a place too: 47 characters still fit inline, 48 go to a pool buffer of
  // 49.
  if (Length >= kInlineCharacters) {
    Text_ = static_cast<CHAR16 *>(AllocatePool((Length + 1) * sizeof(CHAR16)));
    if (Text_ == nullptr) {
      return;
    }
  }
  CopyMem(Text_, Start, Length * sizeof(CHAR16));
  Text_[Length] = u'\0';
}

SCRIPT_LINE_WORD::~SCRIPT_LINE_WORD() {
  // Only a pool copy is freed; Text_ may also point at the inline buffer or be null after a failed
  // allocation.
  if (Text_ != nullptr && Text_ != Inline_) {
    FreePool(Text_);
  }
}

BOOLEAN SCRIPT_LINE_WORD::Is(const CHAR16 *Text) const {
  return Text_ != nullptr && ShellCommandCompareNames(Text_, Text) == 0;
}

BOOLEAN ScriptLineMatchesTag(SCRIPT_DIRECTION Direction, const CHAR16 *ClosingTag,
                             const CHAR16 *OpeningTag, const CHAR16 *Label, SCRIPT_RECORD *Script,
                             BOOLEAN MovePast, BOOLEAN FindOnly, SCRIPT_LINE *Line, UINTN *Depth) {
  SCRIPT_LINE_WORD Word(Line);
  if (Word.Text() == nullptr) {
    // A line that cannot be looked at is passed over.
    return FALSE;
  }
  BOOLEAN Match = FALSE;
  if (Word.Is(OpeningTag)) {
    (*Depth)++;
  } else if (Word.Is(ClosingTag)) {
    // From depth 1, the lines if, endif, endif take the count to 2, 1 and 0, so the second endif
    // is the match.
    if (*Depth > 0) {
      (*Depth)--;
      Match = Label == nullptr && *Depth == 0;
    } else {
      // With a label, this closes a block the search began inside. It is passed over and the
      // unsigned depth stays 0 instead of wrapping.
      Match = Label == nullptr;
    }
  } else if (*Depth == 0) {
    Match = Label == nullptr || Word.Is(Label);
  }
  if (Match && !FindOnly) {
    MoveTo(Direction, Script, Line, MovePast);
  }
  return Match;
}

BOOLEAN ScriptMoveToTag(SCRIPT_DIRECTION Direction, const CHAR16 *ClosingTag,
                        const CHAR16 *OpeningTag, const CHAR16 *Label, SCRIPT_RECORD *Script,
                        BOOLEAN MovePast, BOOLEAN FindOnly, BOOLEAN WrapAround) {
  if (Script == nullptr || Script->CurrentCommand == nullptr) {
    return FALSE;
  }
  LIST_LINK *Head = &Script->CommandList;
  LIST_LINK *Current = &Script->CurrentCommand->Link;
  // Without a label the search starts inside the block to be closed, which counts as the first
  // level.
  UINTN Depth = Label == nullptr ? 1 : 0;
  // A script already at the list head has no line to step from, so this loop is skipped and only
  // the wrap-around can find something.
  for (LIST_LINK *Link = Current == Head ? Head : Step(Direction, Current); Link != Head;
       Link = Step(Direction, Link)) {
    if (ScriptLineMatchesTag(Direction, ClosingTag, OpeningTag, Label, Script, MovePast, FindOnly,
                             AsLine(Link), &Depth)) {
      return TRUE;
    }
  }
  if (!WrapAround) {
    return FALSE;
  }
  // Stops before the starting line, which neither loop tests. When the start was the head, this
  // covers the whole script.
  for (LIST_LINK *Link = Step(Direction, Head); Link != Head && Link != Current;
       Link = Step(Direction, Link)) {
    if (ScriptLineMatchesTag(Direction, ClosingTag, OpeningTag, Label, Script, MovePast, FindOnly,
                             AsLine(Link), &Depth)) {
      return TRUE;
    }
  }
  return FALSE;
}

SCRIPT_LINE *ScriptNextLine(SCRIPT_RECORD *Script, SCRIPT_LINE *Line) {
  LIST_LINK *Next = Line->Link.ForwardLink;
  return Next == &Script->CommandList ? nullptr : AsLine(Next);
}

UINTN ScriptCurrentLineNumber() {
  SCRIPT_RECORD *Script = ShellCommandCurrentScript();
  if (Script == nullptr || Script->CurrentCommand == nullptr ||
      &Script->CurrentCommand->Link == &Script->CommandList) {
    return 0;
  }
  return Script->CurrentCommand->Line;
}
