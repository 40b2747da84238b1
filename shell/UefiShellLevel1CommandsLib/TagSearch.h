// Moving a running script to the line that closes or matches a tag: the search that goto, for,
// endfor, if, else and endif share, and the first word of a script line that it compares.
#pragma once

#include "shell/lib/ShellCommandLib.h"

enum SCRIPT_DIRECTION : UINT32 {
  ScriptNextLines = 0,
  ScriptPreviousLines = 1,
};

// Looks from the line after (or before) the script's current line for the line whose first word
// closes the current block (no label: depth from 1) or equals Label outside any nested block
// (depth from 0); OpeningTag lines nest, ClosingTag lines close. Unless FindOnly the found line,
// or with MovePast the one after it, becomes current; a forward move marks that line as reached
// by the normal step. WrapAround goes on from the script's first (or last) line up to the
// current one.
BOOLEAN ScriptMoveToTag(SCRIPT_DIRECTION Direction, const CHAR16 *ClosingTag,
                        const CHAR16 *OpeningTag, const CHAR16 *Label, SCRIPT_RECORD *Script,
                        BOOLEAN MovePast, BOOLEAN FindOnly, BOOLEAN WrapAround);

// The test of one line, carrying *Depth from line to line; on a match it moves the script as
// ScriptMoveToTag does.
BOOLEAN ScriptLineMatchesTag(SCRIPT_DIRECTION Direction, const CHAR16 *ClosingTag,
                             const CHAR16 *OpeningTag, const CHAR16 *Label, SCRIPT_RECORD *Script,
                             BOOLEAN MovePast, BOOLEAN FindOnly, SCRIPT_LINE *Line, UINTN *Depth);

// The first word of a script line (leading spaces and tabs skipped, cut at the first space),
// held in a small buffer or, when longer, in pool memory; Text is NULL when memory ran out.
class SCRIPT_LINE_WORD {
 public:
  explicit SCRIPT_LINE_WORD(const SCRIPT_LINE *Line);
  ~SCRIPT_LINE_WORD();
  SCRIPT_LINE_WORD(const SCRIPT_LINE_WORD &) = delete;
  SCRIPT_LINE_WORD &operator=(const SCRIPT_LINE_WORD &) = delete;

  // Compared without regard to case; never equal when the word could not be copied.
  BOOLEAN Is(const CHAR16 *Text) const;
  const CHAR16 *Text() const { return Text_; }

 private:
  static constexpr UINTN kInlineCharacters = 48;
  CHAR16 Inline_[kInlineCharacters];
  CHAR16 *Text_;
};

// The line after Line in the script, or NULL at the end (the list head).
SCRIPT_LINE *ScriptNextLine(SCRIPT_RECORD *Script, SCRIPT_LINE *Line);
// The number in the file of the script's current line; 0 when there is none.
UINTN ScriptCurrentLineNumber();
