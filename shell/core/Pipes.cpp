// Pipes: finding the bar outside quotes, checking every stage before any runs, and running the
// left side into a memory file that the right side reads.
#include "shell/core/Pipes.h"

#include "shell/core/CommandDispatch.h"
#include "shell/core/CommandLineExpand.h"
#include "shell/core/FileObjects.h"
#include "shell/core/ShellCoreText.h"
#include "shell/core/ShellInfo.h"
#include "shell/core/ShellServices.h"
#include "shell/lib/ShellCommandLib.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

// The bar that cuts the line: the first one outside double quotes and not escaped by '^'. An
// unclosed quote does not protect a bar behind it.
const CHAR16 *FindPipe(const CHAR16 *Line) {
  BOOLEAN Inside = FALSE;
  const CHAR16 *FirstQuoted = nullptr;
  // Walk steps over the character after '^', so neither an escaped bar nor an escaped quote
  // counts. A '^' as the last character ends the search, since stepping past it would also pass
  // the NUL.
  for (const CHAR16 *Walk = Line; *Walk != u'\0'; Walk++) {
    if (*Walk == u'^') {
      if (Walk[1] == u'\0') {
        break;
      }
      Walk++;
    } else if (*Walk == u'"') {
      Inside = !Inside;
      // Each opening quote forgets bars seen in an earlier, closed pair. In `echo "a | b` the
      // quote is still open at the end, so the bar inside it is returned.
      if (Inside) {
        FirstQuoted = nullptr;
      }
    } else if (*Walk == u'|') {
      if (!Inside) {
        return Walk;
      }
      if (FirstQuoted == nullptr) {
        FirstQuoted = Walk;
      }
    }
  }
  return Inside ? FirstQuoted : nullptr;
}

// Past "a" and its blanks when the text starts with the 8-bit marker; NULL when it does not.
const CHAR16 *SkipAsciiMarker(const CHAR16 *Text) {
  // The 'a' must touch the bar and stand alone: "|a sort" gives "sort", while "|alias" and "| a"
  // hold no marker.
  if (Text[0] != u'a' || (Text[1] != u' ' && Text[1] != u'\0')) {
    return nullptr;
  }
  Text++;
  while (*Text == u' ') {
    Text++;
  }
  return Text;
}

// Copies Length characters, which need not end in a NUL, into a pool buffer the caller frees. NULL
// without memory.
CHAR16 *CopyTrimmed(const CHAR16 *Start, UINTN Length) {
  auto *Copy = static_cast<CHAR16 *>(AllocatePool((Length + 1) * sizeof(CHAR16)));
  if (Copy != nullptr) {
    CopyMem(Copy, Start, Length * sizeof(CHAR16));
    Copy[Length] = u'\0';
    TrimBlanks(Copy);
  }
  return Copy;
}

// The expansion gets the pointer's address and may leave another buffer in its place, so the frees
// below act on what Stage holds afterwards.
[[nodiscard]] EFI_STATUS VerifyStage(CHAR16 *Stage) {
  EFI_STATUS Status = ShellExpandCommandLine(&Stage);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (*Stage == u'\0') {
    // An empty side is the run's to refuse, with the pipe message.
    FreePool(Stage);
    return EFI_SUCCESS;
  }
  // The first word cannot be longer than the stage it comes from, so a buffer of the stage's size
  // holds it.
  UINTN Size = StrSize(Stage);
  auto *Word = static_cast<CHAR16 *>(AllocateZeroedPool(Size));
  if (Word == nullptr) {
    FreePool(Stage);
    return EFI_OUT_OF_RESOURCES;
  }
  const CHAR16 *Walker = Stage;
  Status = ShellNextArgument(&Walker, Word, Size, TRUE);
  BOOLEAN Known = !EFI_ERROR(Status) && Word[0] != u'\0' &&
                  (ShellCommandIsKnown(Word) || ShellCommandType(Word) != Unknown_Invalid);
  // A word that could not be parsed counts as unknown, so the parser's own status is dropped and
  // the caller sees EFI_NOT_FOUND.
  Status = EFI_SUCCESS;
  if (!Known) {
    (VOID) ShellPrintCoreString(STR_SHELL_NOT_FOUND, Word);
    SetLastErrorVariable(SHELL_NOT_FOUND);
    Status = EFI_NOT_FOUND;
  }
  FreePool(Word);
  FreePool(Stage);
  return Status;
}

}  // namespace

SPLIT_LIST *ShellCurrentSplit() {
  // A null link is a list head not set up yet, and a head linked to itself is an empty list. The
  // cast below needs Link to stay the first member of SPLIT_LIST.
  LIST_LINK *Head = &ShellInfoObject.SplitList;
  if (Head->ForwardLink == nullptr || Head->ForwardLink == Head) {
    return nullptr;
  }
  return reinterpret_cast<SPLIT_LIST *>(Head->ForwardLink);
}

BOOLEAN ShellHasPipe(const CHAR16 *Line) { return Line != nullptr && FindPipe(Line) != nullptr; }

EFI_STATUS ShellVerifyPipeline(const CHAR16 *Line) {
  const CHAR16 *Start = Line;
  for (;;) {
    const CHAR16 *Bar = FindPipe(Start);
    // The last stage has no bar and runs to the end of the line. "ls |a sort | more" is checked as
    // "ls", "sort" and "more"; the marker is skipped so that "a" is not looked up as a command.
    UINTN Length = Bar == nullptr ? StrLen(Start) : static_cast<UINTN>(Bar - Start);
    CHAR16 *Stage = CopyTrimmed(Start, Length);
    if (Stage == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    EFI_STATUS Status = VerifyStage(Stage);
    if (EFI_ERROR(Status) || Bar == nullptr) {
      return Status;
    }
    Start = Bar + 1;
    if (const CHAR16 *After = SkipAsciiMarker(Start); After != nullptr) {
      Start = After;
    }
  }
}

// Cuts at the first bar only; later bars stay in the right side's text. The left side runs to its
// end before the right side starts, so the memory file holds the whole output in between.
EFI_STATUS ShellRunPipeline(const CHAR16 *Line, SHELL_FILE_HANDLE StdIn, SHELL_FILE_HANDLE StdOut) {
  // clang-format off
  ASSERT(StdOut == ((void *) 0));
  // clang-format on
  const CHAR16 *Bar = Line == nullptr ? nullptr : FindPipe(Line);
  ASSERT(Bar != nullptr);
  if (StdOut != nullptr || Bar == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  BOOLEAN Unicode = TRUE;
  const CHAR16 *RightStart = Bar + 1;
  if (const CHAR16 *After = SkipAsciiMarker(RightStart); After != nullptr) {
    RightStart = After;
    Unicode = FALSE;
  }
  CHAR16 *Left = CopyTrimmed(Line, static_cast<UINTN>(Bar - Line));
  CHAR16 *Right = CopyTrimmed(RightStart, StrLen(RightStart));
  auto *Split = static_cast<SPLIT_LIST *>(AllocateZeroedPool(sizeof(SPLIT_LIST)));
  EFI_STATUS Status = EFI_SUCCESS;
  // All three allocations are tried before the test, and the shared cleanup at the end frees
  // whichever succeeded. A line such as "ls |" leaves Right empty and is refused before anything
  // runs.
  if (Left == nullptr || Right == nullptr || Split == nullptr) {
    Status = EFI_OUT_OF_RESOURCES;
  } else if (*Left == u'\0' || *Right == u'\0') {
    Status = EFI_INVALID_PARAMETER;
  }
  if (!EFI_ERROR(Status)) {
    Split->SplitStdIn = StdIn;
    Split->SplitStdOut = MemoryFileCreate(Unicode);
    // clang-format off
    ASSERT(Split->SplitStdOut != ((void *) 0));
    // clang-format on
    if (Split->SplitStdOut == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
    }
  }
  if (!EFI_ERROR(Status)) {
    // While the node is at the head, ShellCurrentSplit returns it, which is how
    // ShellRedirectionSetUp finds this stage's handles.
    InsertNodeAtHead(&ShellInfoObject.SplitList, &Split->Link);
    Status = ShellRunCommandLine(Left, nullptr);
    // The stage turns round: the file the left side wrote becomes the right side's input, and a
    // null output leaves the right side free to use '>' itself. The rewind is needed because
    // writing left the position at the end, where a read returns nothing.
    SHELL_FILE_HANDLE Collected = Split->SplitStdOut;
    Split->SplitStdOut = nullptr;
    Split->SplitStdIn = Collected;
    (VOID) ShellInfoObject.NewEfiShellProtocol->SetFilePosition(Collected, 0);
    if (!EFI_ERROR(Status)) {
      Status = ShellRunCommandLine(Right, nullptr);
    }
    // A pipeline nested in either side must have removed its own node by now. This node is
    // unlinked before the file is closed, so no lookup can return a closed handle.
    ASSERT(ShellCurrentSplit() == Split);
    RemoveListNode(&Split->Link);
    (VOID) ShellInfoObject.NewEfiShellProtocol->CloseFile(Collected);
  }
  if (Split != nullptr) {
    FreePool(Split);
  }
  if (Left != nullptr) {
    FreePool(Left);
  }
  if (Right != nullptr) {
    FreePool(Right);
  }
  return Status;
}
