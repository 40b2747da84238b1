// The line editor behind the StdIn console file: keys from the console input become one line,
// drawn from where the cursor stood when the read began.
#include "shell/core/LineEditor.h"

#include "Protocol/SimpleTextIn.h"
#include "Protocol/SimpleTextOut.h"
#include "ShellCoreStrings.h"
#include "shell/core/ConsoleLogger.h"
#include "shell/core/FileLists.h"
#include "shell/core/ShellCoreText.h"
#include "shell/core/ShellInfo.h"
#include "shell/lib/ShellPath.h"
#include "shell/lib/ShellPrint.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/base/print/Print.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/StrCatPrint.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Reads console keys in a loop and edits one line directly in the caller's buffer, keeping the
// screen in step. StdInFileRead owns the loop and an EDIT_STATE that the helpers share: a key
// changes the text and records the first changed index and the cells to blank, then Redraw paints
// that part and clears both marks. TAB completion keeps its candidate list in the same state until
// another editing key ends it. History, insert mode and the scroll-back data live in
// ShellInfoObject, so they last from one read to the next.
constexpr UINTN kSmallestBuffer = 4;
// The largest UINTN, so whatever index MarkChanged is given lies below it and replaces it.
constexpr UINTN kNoChange = ~static_cast<UINTN>(0);

// Length and Index count characters, with Index <= Length <= MaxStr - 1, which leaves room for the
// final NUL.
struct EDIT_STATE {
  CHAR16 *Line;
  UINTN Length;
  UINTN Index;  // the cursor in the line
  // Where the line starts on the screen; the row moves up when the screen scrolls.
  UINTN StartColumn;
  // Signed, because a line whose beginning has scrolled off the top has a negative start row.
  INTN StartRow;
  UINTN Columns;
  UINTN Rows;
  UINTN MaxStr;          // the line holds at most MaxStr - 1 characters
  LIST_LINK *HistoryAt;  // the history list head: no entry chosen
  EFI_SHELL_FILE_INFO *TabList;
  // Points into TabList, so it is void once that list is freed.
  EFI_SHELL_FILE_INFO *TabCurrent;
  // Where the completed name goes in the line. It is set by the first TAB and kept for the later
  // ones.
  UINTN TabIndex;
  BOOLEAN Scrolled;
  // Redraw: the first index to print again, and how many cells to blank after the line.
  UINTN Update;
  UINTN Blank;
  // A character did not fit: the line is refused at its end rather than run cut.
  BOOLEAN Overflowed;
};

EFI_SHELL_PROTOCOL *Shell() { return ShellInfoObject.NewEfiShellProtocol; }

// A negative row is clamped to 0, since SetCursorPosition takes unsigned coordinates.
VOID Put(UINTN Column, INTN Row, const CHAR16 *Text) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  (VOID) ConOut->SetCursorPosition(ConOut, Column, Row < 0 ? 0 : static_cast<UINTN>(Row));
  (VOID) ConOut->OutputString(ConOut, Text);
}

VOID PlaceCursor(const EDIT_STATE &State, UINTN Index) {
  // The line is treated as one run of cells counted from column 0 of its start row. With
  // StartColumn 6 and 80 columns, index 80 is cell 86: one row down, column 6.
  UINTN Cell = State.StartColumn + Index;
  INTN Row = State.StartRow + static_cast<INTN>(Cell / State.Columns);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  (VOID) ConOut->SetCursorPosition(ConOut, Cell % State.Columns,
                                   Row < 0 ? 0 : static_cast<UINTN>(Row));
}

// Keeps the lowest index, so a redraw covers every change made since the last one.
VOID MarkChanged(EDIT_STATE &State, UINTN From) {
  if (From < State.Update) {
    State.Update = From;
  }
}

// Prints the line from the first changed index, then blanks for what the line lost. Text that
// runs past the bottom row scrolls the screen, and the line's start goes up with it.
VOID Redraw(EDIT_STATE &State) {
  if (State.Update != kNoChange) {
    // The blanks overwrite cells that the longer, older line still shows. Going from "abc" to "ab"
    // with Update 2 gives Count = 2 - 2 + 1, a single space.
    UINTN Count = State.Length - State.Update + State.Blank;
    auto *Text = static_cast<CHAR16 *>(AllocateZeroedPool((Count + 1) * sizeof(CHAR16)));
    if (Text != nullptr) {
      CopyMem(Text, State.Line + State.Update, (State.Length - State.Update) * sizeof(CHAR16));
      for (UINTN Index = State.Length - State.Update; Index < Count; Index++) {
        Text[Index] = u' ';
      }
      UINTN Cell = State.StartColumn + State.Update;
      Put(Cell % State.Columns, State.StartRow + static_cast<INTN>(Cell / State.Columns), Text);
      FreePool(Text);
      // Wrapping is eager: text that ends at the right edge leaves the cursor on the next row.
      INTN EndRow =
          State.StartRow +
          static_cast<INTN>((State.StartColumn + State.Length + State.Blank) / State.Columns);
      auto LastRow = static_cast<INTN>(State.Rows) - 1;
      // On 25 rows of 80 columns, a line of 80 characters starting at row 24, column 6 ends in row
      // 24 + 86 / 80 = 25. The last row is 24, so the screen moved up by one and StartRow becomes
      // 23.
      if (EndRow > LastRow) {
        State.StartRow -= EndRow - LastRow;
      }
    }
    // Clears what the shorter line left behind in the buffer, past its end.
    SetMem(State.Line + State.Length, State.Blank * sizeof(CHAR16), 0);
  }
  State.Update = kNoChange;
  State.Blank = 0;
  PlaceCursor(State, State.Index);
}

// Replaces the line from Index on with Text (Length characters), cut to what the line holds.
VOID ReplaceTail(EDIT_STATE &State, UINTN Index, const CHAR16 *Text, UINTN Length) {
  // Index must not exceed MaxStr - 1, or this subtraction would wrap round.
  UINTN Room = State.MaxStr - 1 - Index;
  if (Length > Room) {
    Length = Room;
  }
  UINTN OldLength = State.Length;
  CopyMem(State.Line + Index, Text, Length * sizeof(CHAR16));
  State.Length = Index + Length;
  State.Line[State.Length] = u'\0';
  State.Index = State.Length;
  MarkChanged(State, Index);
  // Blanks are needed just when the line got shorter; a longer text covers the old cells by
  // itself.
  if (OldLength > State.Length) {
    State.Blank = OldLength - State.Length;
  }
}

// With TabList cleared, the next TAB builds a new list from the line as it then stands.
VOID EndCompletion(EDIT_STATE &State) {
  if (State.TabList != nullptr) {
    (VOID) Shell()->FreeFileList(&State.TabList);
    State.TabList = nullptr;
  }
  State.TabCurrent = nullptr;
}

BOOLEAN IsDotName(const CHAR16 *Name) {
  return StrCompare(Name, u".") == 0 || StrCompare(Name, u"..") == 0;
}

// "cd" at the start of the line, after any blanks, in either case.
BOOLEAN LineStartsWithCd(const EDIT_STATE &State) {
  const CHAR16 *Walk = State.Line;
  while (*Walk == u' ') {
    Walk++;
  }
  return (Walk[0] == u'c' || Walk[0] == u'C') && (Walk[1] == u'd' || Walk[1] == u'D');
}

// The pattern for the line's last word: made absolute against the current directory, then
// "*". Its size comes from the directory and the word; the word's quotes are not part of any
// file name, so they are left out.
CHAR16 *CompletionPattern(const EDIT_STATE &State, UINTN WordStart) {
  const CHAR16 *Word = State.Line + WordStart;
  UINTN WordLength = State.Length - WordStart;
  BOOLEAN HasColon = FALSE;
  const CHAR16 *FirstChar = nullptr;
  for (UINTN Index = 0; Index < WordLength; Index++) {
    if (Word[Index] == u':') {
      HasColon = TRUE;
    }
    // Leading quotes are skipped, so a quoted word that begins with a backslash still counts as
    // starting at the root.
    if (FirstChar == nullptr && Word[Index] != u'"') {
      FirstChar = Word + Index;
    }
  }
  // A word with a colon names its own map and gets no prefix. With the current directory
  // "fs0:\dir", the word "ab" gives "fs0:\dir\ab*", while "\ab" takes just the map name and gives
  // "fs0:\ab*".
  const CHAR16 *Cwd = HasColon ? nullptr : Shell()->GetCurDir(nullptr);
  UINTN PrefixLength = 0;
  BOOLEAN AddSlash = FALSE;
  if (Cwd != nullptr) {
    if (FirstChar != nullptr && *FirstChar == u'\\') {
      const CHAR16 *Colon = StrStr(Cwd, u":");
      PrefixLength = Colon == nullptr ? 0 : static_cast<UINTN>(Colon - Cwd) + 1;
    } else {
      PrefixLength = StrLen(Cwd);
      AddSlash = PrefixLength == 0 || Cwd[PrefixLength - 1] != u'\\';
    }
  }
  // The last 2 stand for the "*" and the NUL. Quotes are counted in WordLength but not copied, so
  // the pattern may end up shorter than its buffer.
  UINTN Size = (PrefixLength + (AddSlash ? 1 : 0) + WordLength + 2) * sizeof(CHAR16);
  auto *Pattern = static_cast<CHAR16 *>(AllocateZeroedPool(Size));
  if (Pattern == nullptr) {
    return nullptr;
  }
  UINTN At = 0;
  if (PrefixLength != 0) {
    CopyMem(Pattern, Cwd, PrefixLength * sizeof(CHAR16));
    At = PrefixLength;
  }
  if (AddSlash) {
    Pattern[At++] = u'\\';
  }
  for (UINTN Index = 0; Index < WordLength; Index++) {
    if (Word[Index] != u'"') {
      Pattern[At++] = Word[Index];
    }
  }
  Pattern[At] = u'*';
  return Pattern;
}

// Drops "." and "..", and for "cd" everything that is not a directory.
VOID FilterCandidates(const EDIT_STATE &State, EFI_SHELL_FILE_INFO *List) {
  BOOLEAN DirectoriesOnly = LineStartsWithCd(State);
  LIST_LINK *Head = &List->Link;
  for (LIST_LINK *Link = GetFirstNode(Head); !IsListHeadNode(Head, Link);) {
    // The next node is fetched first, because the current entry may be unlinked and freed below.
    LIST_LINK *Next = GetNodeAfter(Head, Link);
    auto *Entry = reinterpret_cast<EFI_SHELL_FILE_INFO *>(Link);
    if (IsDotName(Entry->FileName) ||
        (DirectoriesOnly && EFI_ERROR(ShellPathIsDirectory(Entry->FullName)))) {
      RemoveListNode(Link);
      ShellFileInfoFree(Entry);
    }
    Link = Next;
  }
}

// The first TAB builds the list of candidates; later ones step through it.
VOID Complete(EDIT_STATE &State) {
  if (State.TabList == nullptr) {
    BOOLEAN Quoted = FALSE;
    UINTN WordStart = 0;
    State.TabIndex = 0;
    // Finds two positions: WordStart, where the whole word begins and the search pattern is taken
    // from, and TabIndex, where its last path part begins and the found name goes. In "cd fs0:\ab"
    // they are 3 and 8. A blank inside quotes does not end the word.
    for (UINTN Index = 0; Index < State.Length; Index++) {
      CHAR16 Char = State.Line[Index];
      if (Char == u'"') {
        Quoted = !Quoted;
      } else if (Char == u' ' && !Quoted) {
        WordStart = Index + 1;
        State.TabIndex = Index + 1;
      } else if (Char == u':' || Char == u'\\') {
        State.TabIndex = Index + 1;
      }
    }
    CHAR16 *Pattern = CompletionPattern(State, WordStart);
    if (Pattern == nullptr) {
      return;
    }
    EFI_SHELL_FILE_INFO *List = nullptr;
    EFI_STATUS Status = Shell()->FindFiles(Pattern, &List);
    FreePool(Pattern);
    if (EFI_ERROR(Status) || List == nullptr) {
      if (List != nullptr) {
        (VOID) Shell()->FreeFileList(&List);
      }
      return;
    }
    FilterCandidates(State, List);
    // Filtering may have removed every entry. The line then stays as typed and the next TAB
    // searches again.
    if (IsListEmpty(&List->Link)) {
      (VOID) Shell()->FreeFileList(&List);
      return;
    }
    State.TabList = List;
    State.TabCurrent = reinterpret_cast<EFI_SHELL_FILE_INFO *>(GetFirstNode(&List->Link));
  } else {
    // Steps to the next candidate and goes from the last one back to the first, passing over the
    // list head, which is no candidate.
    LIST_LINK *Next = GetNodeAfter(&State.TabList->Link, &State.TabCurrent->Link);
    if (IsListHeadNode(&State.TabList->Link, Next)) {
      Next = GetFirstNode(&State.TabList->Link);
    }
    State.TabCurrent = reinterpret_cast<EFI_SHELL_FILE_INFO *>(Next);
  }

  const CHAR16 *Name = State.TabCurrent->FileName;
  UINTN NameLength = StrLen(Name);
  BOOLEAN NeedsQuotes = StrStr(Name, u" ") != nullptr;
  // The 3 extra characters are two quotes and the NUL.
  auto *Text = static_cast<CHAR16 *>(AllocateZeroedPool((NameLength + 3) * sizeof(CHAR16)));
  if (Text == nullptr) {
    return;
  }
  UINTN Length = 0;
  if (NeedsQuotes) {
    Text[Length++] = u'"';
  }
  CopyMem(Text + Length, Name, NameLength * sizeof(CHAR16));
  Length += NameLength;
  if (NeedsQuotes) {
    Text[Length++] = u'"';
  }
  // Replaces everything from TabIndex on, so the previous candidate goes and the directory part
  // typed before it stays.
  ReplaceTail(State, State.TabIndex, Text, Length);
  FreePool(Text);
}

VOID RecallHistory(EDIT_STATE &State, BOOLEAN Older) {
  LIST_LINK *Head = &ShellInfoObject.HistoryList;
  if (IsListEmpty(Head)) {
    return;
  }
  // New lines are added at the tail, so BackLink leads to older ones. From the list head, where a
  // read begins, Up gives the newest line and Down the oldest.
  LIST_LINK *Next = Older ? State.HistoryAt->BackLink : State.HistoryAt->ForwardLink;
  // The head holds no text, so it is stepped over: Up from the oldest line goes round to the
  // newest, and Down from the newest to the oldest.
  if (Next == Head) {
    Next = Older ? Head->BackLink : Head->ForwardLink;
  }
  State.HistoryAt = Next;
  auto *Entry = reinterpret_cast<BUFFER_LIST_ENTRY *>(Next);
  const auto *Text = static_cast<const CHAR16 *>(Entry->Buffer);
  ReplaceTail(State, 0, Text, StrLen(Text));
}

// Prints the history numbered from 1, stopping for Enter when the screen is full.
VOID ListHistory(const EDIT_STATE &State) {
  PlaceCursor(State, State.Length);
  (VOID) gST->ConOut->OutputString(gST->ConOut, u"\r\n");
  UINTN RowsPrinted = 0;
  UINTN Number = 1;
  LIST_LINK *Head = &ShellInfoObject.HistoryList;
  for (LIST_LINK *Link = GetFirstNode(Head); !IsListHeadNode(Head, Link);
       Link = GetNodeAfter(Head, Link), Number++) {
    const auto *Text =
        static_cast<const CHAR16 *>(reinterpret_cast<BUFFER_LIST_ENTRY *>(Link)->Buffer);
    // An estimate of the screen rows an entry takes, with 5 cells allowed for the number and its
    // punctuation. At 80 columns, 74 characters count as one row and 75 as two.
    UINTN Needed = (StrLen(Text) + 5) / State.Columns + 1;
    // The bottom row is kept for the prompt: with 25 rows and one-row entries, 24 are printed
    // before the pause.
    if (RowsPrinted + Needed >= State.Rows) {
      (VOID) ShellPromptUserStringId(PromptEnterToContinue, STR_SHELL_ENTER_TO_CONT,
                                     ShellInfoObject.HiiHandle, nullptr);
      RowsPrinted = 0;
    }
    CHAR16 *Entry = StrCatPrint(nullptr, u"%2d. %s\r\n", Number, Text);
    if (Entry != nullptr) {
      (VOID) gST->ConOut->OutputString(gST->ConOut, Entry);
      FreePool(Entry);
    }
    RowsPrinted += Needed;
  }
}

// Stores a copy, since the line itself sits in the caller's buffer. Empty lines are left out,
// repeated ones are not, and when memory runs out the history stays unchanged.
VOID RememberLine(const EDIT_STATE &State) {
  if (State.Length == 0) {
    return;
  }
  auto *Entry = static_cast<BUFFER_LIST_ENTRY *>(AllocateZeroedPool(sizeof(BUFFER_LIST_ENTRY)));
  if (Entry == nullptr) {
    return;
  }
  Entry->Buffer = AllocatePoolCopy((State.Length + 1) * sizeof(CHAR16), State.Line);
  if (Entry->Buffer == nullptr) {
    FreePool(Entry);
    return;
  }
  LIST_LINK *Head = &ShellInfoObject.HistoryList;
  UINTN Count = 0;
  for (LIST_LINK *Link = GetFirstNode(Head); !IsListHeadNode(Head, Link);
       Link = GetNodeAfter(Head, Link)) {
    Count++;
  }
  // Removes the oldest entries until fewer than LINE_EDITOR_HISTORY_SIZE remain, so the new one
  // brings the list to that size at most.
  for (; Count >= LINE_EDITOR_HISTORY_SIZE; Count--) {
    auto *Oldest = reinterpret_cast<BUFFER_LIST_ENTRY *>(GetFirstNode(Head));
    RemoveListNode(&Oldest->Link);
    FreePool(Oldest->Buffer);
    FreePool(Oldest);
  }
  InsertNodeAtTail(Head, &Entry->Link);
}

// Any key but Page Up and Page Down puts a scrolled-back view back at the bottom first.
VOID ReturnToBottom(EDIT_STATE &State) {
  CONSOLE_LOGGER_PRIVATE_DATA *Info = ShellInfoObject.ConsoleInfo;
  // The redraw is needed only if paging really moved the view; otherwise the screen already shows
  // the current output.
  if (State.Scrolled && Info != nullptr && Info->CurrentStartRow != Info->OriginalStartRow) {
    (VOID) Info->OldConOut->ClearScreen(Info->OldConOut);
    Info->CurrentStartRow = Info->OriginalStartRow;
    (VOID) LoggerRedraw(Info);
  }
  State.Scrolled = FALSE;
}

VOID TypeCharacter(EDIT_STATE &State, CHAR16 Char) {
  // One place is kept for the NUL. In overwrite mode a full line still takes characters before its
  // end, because those do not lengthen it.
  BOOLEAN Full = State.Length + 1 >= State.MaxStr;
  if (Full && (ShellInfoObject.InsertMode || State.Index == State.Length)) {
    State.Overflowed = TRUE;
    return;
  }
  if (ShellInfoObject.InsertMode) {
    // Moves the tail up by one place onto itself, so this relies on CopyMem coping with
    // overlapping ranges.
    CopyMem(State.Line + State.Index + 1, State.Line + State.Index,
            (State.Length - State.Index) * sizeof(CHAR16));
    State.Length++;
  } else if (State.Index == State.Length) {
    State.Length++;
  }
  State.Line[State.Index] = Char;
  State.Line[State.Length] = u'\0';
  MarkChanged(State, State.Index);
  State.Index++;
}

// Index must be below Length. The copy takes the NUL along: removing index 1 of "abc" moves "c"
// and the NUL, two characters, down by one.
VOID RemoveAt(EDIT_STATE &State, UINTN Index) {
  CopyMem(State.Line + Index, State.Line + Index + 1, (State.Length - Index) * sizeof(CHAR16));
  State.Length--;
  MarkChanged(State, Index);
  State.Blank = 1;
}

}  // namespace

EFI_STATUS EFIAPI StdInFileRead(EFI_FILE_PROTOCOL *, UINTN *BufferSize, VOID *Buffer) {
  if (BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Four bytes hold one character and the NUL. A smaller or missing buffer gets the needed size
  // back in *BufferSize.
  if (*BufferSize < kSmallestBuffer || Buffer == nullptr) {
    *BufferSize = kSmallestBuffer;
    return EFI_BUFFER_TOO_SMALL;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  EDIT_STATE State = {};
  State.Line = static_cast<CHAR16 *>(Buffer);
  State.StartColumn = static_cast<UINTN>(ConOut->Mode->CursorColumn);
  State.StartRow = ConOut->Mode->CursorRow;
  // If the console cannot report a usable size, 80 by 25 is assumed; a column count of 0 would
  // otherwise be used as a divisor.
  if (EFI_ERROR(ConOut->QueryMode(ConOut, static_cast<UINTN>(ConOut->Mode->Mode), &State.Columns,
                                  &State.Rows)) ||
      State.Columns == 0 || State.Rows < 2) {
    State.Columns = 80;
    State.Rows = 25;
  }
  // Limits the line to what fits on the screen with one row to spare. With 25 rows, 80 columns and
  // a start at column 6 that is 24 * 80 - 6 = 1914 characters including the NUL, or fewer if the
  // buffer is smaller.
  UINTN ScreenRoom = (State.Rows - 1) * State.Columns;
  ScreenRoom = ScreenRoom > State.StartColumn ? ScreenRoom - State.StartColumn : 1;
  UINTN BufferRoom = *BufferSize / sizeof(CHAR16);
  State.MaxStr = ScreenRoom < BufferRoom ? ScreenRoom : BufferRoom;
  SetMem(State.Line, State.MaxStr * sizeof(CHAR16), 0);
  State.HistoryAt = &ShellInfoObject.HistoryList;
  State.Update = kNoChange;

  EFI_STATUS Status = EFI_SUCCESS;
  BOOLEAN Listed = FALSE;
  for (BOOLEAN Done = FALSE; !Done;) {
    UINTN EventIndex = 0;
    EFI_INPUT_KEY Key = {};
    Status = gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &EventIndex);
    if (!EFI_ERROR(Status)) {
      Status = gST->ConIn->ReadKeyStroke(gST->ConIn, &Key);
    }
    // The wait can end without a key to read; this is no error and the loop waits again.
    if (Status == EFI_NOT_READY) {
      continue;
    }
    if (EFI_ERROR(Status)) {
      break;
    }

    CONSOLE_LOGGER_PRIVATE_DATA *Info = ShellInfoObject.ConsoleInfo;
    // Paging skips the rest of the loop, so neither the line nor a running completion is touched.
    if (Key.UnicodeChar == 0 && (Key.ScanCode == SCAN_PAGE_UP || Key.ScanCode == SCAN_PAGE_DOWN)) {
      if (Info != nullptr) {
        (VOID) LoggerScroll(Key.ScanCode == SCAN_PAGE_DOWN, Info);
        State.Scrolled = TRUE;
      }
      continue;
    }
    ReturnToBottom(State);
    if (Key.UnicodeChar != CHAR_TAB) {
      EndCompletion(State);
    }

    switch (Key.UnicodeChar) {
      case CHAR_TAB:
        Complete(State);
        break;
      case CHAR_CARRIAGE_RETURN:
        // The cursor may stand inside the line, so it goes to the end first; otherwise the output
        // that follows would overwrite the tail.
        PlaceCursor(State, State.Length);
        (VOID) ConOut->OutputString(gST->ConOut, u"\r\n");
        Done = TRUE;
        break;
      case CHAR_BACKSPACE:
        if (State.Index > 0) {
          State.Index--;
          RemoveAt(State, State.Index);
        }
        break;
      case CHAR_NULL:
        switch (Key.ScanCode) {
          case SCAN_UP:
          case SCAN_DOWN:
            RecallHistory(State, Key.ScanCode == SCAN_UP);
            break;
          case SCAN_RIGHT:
            if (State.Index < State.Length) {
              State.Index++;
            }
            break;
          case SCAN_LEFT:
            if (State.Index > 0) {
              State.Index--;
            }
            break;
          case SCAN_HOME:
            State.Index = 0;
            break;
          case SCAN_END:
            State.Index = State.Length;
            break;
          case SCAN_INSERT:
            ShellInfoObject.InsertMode = !ShellInfoObject.InsertMode;
            break;
          case SCAN_DELETE:
            if (State.Index < State.Length) {
              RemoveAt(State, State.Index);
            }
            break;
          case SCAN_F7:
            ListHistory(State);
            Listed = TRUE;
            Done = TRUE;
            break;
          case SCAN_ESC:
            State.Overflowed = FALSE;
            // Blank takes the old length before Length is cleared, so that Redraw wipes the whole
            // line.
            State.Blank = State.Length;
            State.Length = 0;
            State.Index = 0;
            MarkChanged(State, 0);
            break;
          default:
            break;
        }
        break;
      default:
        // Control characters without a case of their own are ignored.
        if (Key.UnicodeChar >= u' ') {
          TypeCharacter(State, Key.UnicodeChar);
        }
        break;
    }
    // After Enter or F7 the cursor has already moved below the line, and a redraw would pull it
    // back.
    if (!Done) {
      Redraw(State);
    }
  }
  EndCompletion(State);
  const EFI_SHELL_FILE_INFO *TabCompleteList = State.TabList;
  // clang-format off
  ASSERT(TabCompleteList == ((void *) 0));
  // clang-format on

  if (EFI_ERROR(Status)) {
    SetMem(State.Line, State.MaxStr * sizeof(CHAR16), 0);
    *BufferSize = 0;
    return Status;
  }
  // F7 gives up the line being typed: the caller gets an empty line with success, and nothing is
  // added to the history.
  if (Listed) {
    State.Line[0] = u'\0';
    *BufferSize = 0;
    return EFI_SUCCESS;
  }
  // Overflowed stays set even if characters are deleted afterwards; in this read only Esc clears
  // it. The refused line is not remembered either.
  if (State.Overflowed) {
    (VOID) ShellPrintCoreString(STR_SHELL_LINE_TOO_LONG, State.MaxStr - 1);
    State.Line[0] = u'\0';
    *BufferSize = 0;
    return EFI_SUCCESS;
  }
  RememberLine(State);
  *BufferSize = State.Length * sizeof(CHAR16);
  return EFI_SUCCESS;
}
