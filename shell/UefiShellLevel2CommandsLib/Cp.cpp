// cp: copies files, and with -r directory trees, to a destination file or directory.
#include "shell/UefiShellLevel2CommandsLib/Cp.h"
#include "Guid/FileInfo.h"
#include "Protocol/SimpleFileSystem.h"
#include "UefiShellLevel2CommandsLibStrings.h"
#include "shell/UefiShellLevel2CommandsLib/Level2Command.h"
#include "shell/UefiShellLevel2CommandsLib/UefiShellLevel2CommandsLib.h"
#include "shell/lib/ShellCommandLib.h"
#include "shell/lib/ShellLib.h"
#include "shell/lib/ShellPath.h"
#include "shell/lib/ShellPrint.h"
#include "support/base/string/String.h"
#include "support/uefi/HiiStringById.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

// Copies a list of opened source entries to one destination. CmdCp gathers the sources into a
// list, CopyToDestination resolves the destination, which may be a pattern, to one name, and
// CopyFileListIn checks the list as a whole before CopyPass goes through it. For each entry
// CopyPass builds a path with TargetOf, lets CheckTarget accept or refuse it, and hands source and
// target to CopySingleFileIn. The first failure ends the pass, and nothing here removes what was
// copied before it.
constexpr OPTION_TABLE_ENTRY kCpOptions[] = {
    {u"-r", OptionFlag}, {u"-q", OptionFlag}, {nullptr, OptionEnd}};

// Prints the message and hands Result back, so that a check can report and return in one
// statement.
SHELL_STATUS Say(EFI_STRING_ID Id, SHELL_STATUS Result, const CHAR16 *Name = nullptr) {
  (VOID) ShellPrintStringId(-1, -1, nullptr, Id, gShellLevel2HiiHandle, u"cp", Name);
  return Result;
}

// An entry whose information is missing counts as a file.
BOOLEAN IsDirectoryEntry(const EFI_SHELL_FILE_INFO *Entry) {
  return Entry->Info != nullptr && (Entry->Info->Attribute & EFI_FILE_DIRECTORY) != 0;
}

BOOLEAN IsDirectory(const CHAR16 *Path) { return !EFI_ERROR(ShellPathIsDirectory(Path)); }

// The two parts with exactly one '\' between them.
CHAR16 *JoinPath(const CHAR16 *First, const CHAR16 *Second) {
  UINTN Length = StrLen(First);
  BOOLEAN FirstEnds = Length > 0 && First[Length - 1] == u'\\';
  BOOLEAN SecondBegins = Second[0] == u'\\';
  // Both sides bring a separator, so one is dropped: "FS0:\" and "\a" give "FS0:\a".
  if (FirstEnds && SecondBegins) {
    return Level2Concat(First, Second + 1);
  }
  return Level2Concat(First, FirstEnds || SecondBegins ? nullptr : u"\\", Second);
}

// The root of the current directory's map ("FS0:"), or NULL.
CHAR16 *CurrentRoot() {
  const CHAR16 *CurDir = gEfiShellProtocol->GetCurDir(nullptr);
  if (CurDir == nullptr) {
    return nullptr;
  }
  auto *Root = (CHAR16 *)AllocatePoolCopy(StrSize(CurDir), CurDir);
  if (Root != nullptr) {
    // Each call cuts one item off the copy, and the loop ends when nothing is left to drop. The
    // shell's own string is not touched.
    while (PathDropLastItem(Root)) {
    }
  }
  return Root;
}

// Where Entry goes. *Missing is set when the current directory was needed and there is none.
CHAR16 *TargetOf(const EFI_SHELL_FILE_INFO *Entry, const CHAR16 *Destination, BOOLEAN Single,
                 BOOLEAN *Missing) {
  *Missing = FALSE;
  // Single means that Destination names the copy itself; otherwise the entry's name is appended to
  // it. With current directory FS0:\x and entry b.txt, "out" gives FS0:\x\out when Single and
  // FS0:\x\out\b.txt when not. The caller frees the result.
  BOOLEAN HasMap = StrStr(Destination, u":") != nullptr;
  if (Single && HasMap) {
    return (CHAR16 *)AllocatePoolCopy(StrSize(Destination), Destination);
  }
  // A destination from the root of the current map, or below the current directory.
  CHAR16 *Base = nullptr;
  const CHAR16 *Rest = Destination;
  // The leading separator is skipped because JoinPath puts one back: "\out" becomes the map's root
  // joined with "out".
  if (Destination[0] == u'\\' && !HasMap) {
    Base = CurrentRoot();
    Rest = Destination + 1;
  } else if (!HasMap) {
    const CHAR16 *CurDir = gEfiShellProtocol->GetCurDir(nullptr);
    Base = CurDir == nullptr ? nullptr : (CHAR16 *)AllocatePoolCopy(StrSize(CurDir), CurDir);
  } else {
    return JoinPath(Destination, Entry->FileName);
  }
  // Base is null either for want of a current directory or for want of memory; asking again tells
  // the caller which message fits.
  if (Base == nullptr) {
    *Missing = gEfiShellProtocol->GetCurDir(nullptr) == nullptr;
    return nullptr;
  }
  // A destination of just "\" leaves nothing to join, so Joined is Base itself and must not be
  // freed as a separate string.
  CHAR16 *Joined = *Rest == u'\0' ? Base : JoinPath(Base, Rest);
  if (Joined != Base) {
    FreePool(Base);
  }
  if (Single || Joined == nullptr) {
    return Joined;
  }
  CHAR16 *Target = JoinPath(Joined, Entry->FileName);
  FreePool(Joined);
  return Target;
}

// The checks on one target, each reported. *Checked is the directory whose ancestors were last
// found to exist: the targets of one directory have them checked once.
SHELL_STATUS CheckTarget(const EFI_SHELL_FILE_INFO *Entry, const CHAR16 *Target, CHAR16 **Checked) {
  auto *Parent = (CHAR16 *)AllocatePoolCopy(StrSize(Target), Target);
  if (Parent == nullptr) {
    return Say(STR_GEN_NO_MEM, SHELL_OUT_OF_RESOURCES);
  }
  (VOID) PathDropLastItem(Parent);
  // For FS0:\d\a followed by FS0:\d\b the parent is FS0:\d both times, so the second target skips
  // the walk over its ancestors.
  if (*Checked != nullptr && StrCompare(Parent, *Checked) == 0) {
    FreePool(Parent);
  } else if (EFI_ERROR(ParentDirectoriesExist(Target))) {
    FreePool(Parent);
    return Say(STR_CP_DIR_WNF, SHELL_DEVICE_ERROR, Target);
  } else {
    // Parent is handed over to *Checked, which replaces the older string; CopyPass frees the last
    // one. The other two branches free Parent themselves.
    if (*Checked != nullptr) {
      FreePool(*Checked);
    }
    *Checked = Parent;
  }
  // Both compare on a path boundary (FS0:\ab is no parent of FS0:\abc) and by the volume
  // behind the map names, so that another name of the same volume copies nothing into itself.
  if (IsDirectoryEntry(Entry) && IsDirectory(Target) &&
      PathIsWithinVolume(Entry->FullName, Target)) {
    return Say(STR_CP_SD_PARENT, SHELL_INVALID_PARAMETER);
  }
  // The arguments are the other way round from the test above: here the source must not lie within
  // the target.
  if (PathIsWithinVolume(Target, Entry->FullName)) {
    return Say(STR_CP_SD_SAME, SHELL_INVALID_PARAMETER);
  }
  return SHELL_SUCCESS;
}

// Leaves out "." and "..", which would make a single real entry look like several.
UINTN RealEntryCount(EFI_SHELL_FILE_INFO *List) {
  UINTN Count = 0;
  for (LIST_LINK *Link = GetFirstNode(&List->Link); !IsListHeadNode(&List->Link, Link);
       Link = GetNodeAfter(&List->Link, Link)) {
    Count += IsDotEntry(((EFI_SHELL_FILE_INFO *)Link)->FileName) ? 0 : 1;
  }
  return Count;
}

SHELL_STATUS ValidateSources(EFI_SHELL_FILE_INFO *List, BOOLEAN Recursive,
                             const CHAR16 *Destination) {
  // Runs over the whole list before the first copy, so one unsuitable directory stops the command
  // with nothing written yet.
  for (LIST_LINK *Link = GetFirstNode(&List->Link); !IsListHeadNode(&List->Link, Link);
       Link = GetNodeAfter(&List->Link, Link)) {
    auto *Entry = (EFI_SHELL_FILE_INFO *)Link;
    if (IsDotEntry(Entry->FileName) || !IsDirectoryEntry(Entry)) {
      continue;
    }
    if (!Recursive) {
      return Say(STR_CP_DIR_REQ, SHELL_INVALID_PARAMETER);
    }
    // A directory goes into a directory, or becomes a new one; it never replaces a file.
    if (!EFI_ERROR(ShellPathIsFile(Destination))) {
      return Say(STR_GEN_NOT_DIR, SHELL_INVALID_PARAMETER, Destination);
    }
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS CopyPass(EFI_SHELL_FILE_INFO *List, const CHAR16 *Destination, BOOLEAN Quiet,
                      COPY_ANSWER *Answer, const CHAR16 *Progress,
                      const COPY_DIRECTORIES *Directories) {
  // Decided once, before anything is copied. The pass may create the destination as a directory,
  // and asking again later could give another answer.
  BOOLEAN Single = RealEntryCount(List) == 1 && !IsDirectory(Destination);
  SHELL_STATUS Result = SHELL_SUCCESS;
  CHAR16 *Checked = nullptr;
  for (LIST_LINK *Link = GetFirstNode(&List->Link);
       !IsListHeadNode(&List->Link, Link) && Result == SHELL_SUCCESS;
       Link = GetNodeAfter(&List->Link, Link)) {
    auto *Entry = (EFI_SHELL_FILE_INFO *)Link;
    // A pass that a break ends is no whole copy: mv must not delete its source after it.
    if (ShellBreakRequested()) {
      Result = SHELL_ABORTED;
      break;
    }
    if (IsDotEntry(Entry->FileName)) {
      continue;
    }
    BOOLEAN Missing = FALSE;
    CHAR16 *Target = TargetOf(Entry, Destination, Single, &Missing);
    if (Target == nullptr) {
      Result = Missing ? Say(STR_GEN_DIR_NF, SHELL_INVALID_PARAMETER, Destination)
                       : Say(STR_GEN_NO_MEM, SHELL_OUT_OF_RESOURCES);
      break;
    }
    // CheckTarget compares paths as text, so the target has to be in normal form first.
    PathNormalize(Target);
    Result = CheckTarget(Entry, Target, &Checked);
    if (Result == SHELL_SUCCESS) {
      if (!Quiet) {
        (VOID) ShellPrintFormatted(-1, -1, Progress, Entry->FullName, Target);
      }
      // Answer is shared by all entries of the pass, so a reply stored there for one file is at
      // hand for the next.
      Result = CopySingleFileIn(Entry->FullName, Target, Answer, Quiet, u"cp", Directories);
    }
    FreePool(Target);
  }
  if (Checked != nullptr) {
    FreePool(Checked);
  }
  return Result;
}

}  // namespace

SHELL_STATUS CopyFileList(EFI_SHELL_FILE_INFO *List, const CHAR16 *Destination, BOOLEAN Quiet,
                          BOOLEAN Recursive, COPY_ANSWER *Answer) {
  return CopyFileListIn(List, Destination, Quiet, Recursive, Answer, nullptr);
}

SHELL_STATUS CopyFileListIn(EFI_SHELL_FILE_INFO *List, const CHAR16 *Destination, BOOLEAN Quiet,
                            BOOLEAN Recursive, COPY_ANSWER *Answer,
                            const COPY_DIRECTORIES *Directories) {
  CHAR16 *Unquoted = nullptr;
  // Unquoted is a separate copy that this method frees; Destination stays as the caller passed it.
  EFI_STATUS Status = StrCopyUnquoted(&Unquoted, Destination);
  if (EFI_ERROR(Status)) {
    return Status == EFI_OUT_OF_RESOURCES ? SHELL_OUT_OF_RESOURCES : SHELL_INVALID_PARAMETER;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  // Several entries cannot share one file name, so they need a directory that already exists.
  if (!IsDirectory(Unquoted) && RealEntryCount(List) > 1) {
    Result = Say(STR_GEN_NOT_DIR, SHELL_INVALID_PARAMETER, Unquoted);
  }
  if (Result == SHELL_SUCCESS) {
    Result = ValidateSources(List, Recursive, Unquoted);
  }
  CHAR16 *Progress = nullptr;
  CHAR16 *Ok = nullptr;
  if (Result == SHELL_SUCCESS) {
    // Both texts are fetched before the pass, so a shortage of memory shows up before any file is
    // copied.
    Progress = HiiGetStringById(gShellLevel2HiiHandle, STR_CP_OUTPUT);
    Ok = HiiGetStringById(gShellLevel2HiiHandle, STR_GEN_OK);
    if (Progress == nullptr || Ok == nullptr) {
      Result = SHELL_OUT_OF_RESOURCES;
    }
  }
  if (Result == SHELL_SUCCESS) {
    // A caller that passes Answer keeps it over several calls and owns what it holds. Without one,
    // the reply lives only for this call: it is freed below, and the closing OK line is printed
    // here.
    COPY_ANSWER Kept = nullptr;
    Result =
        CopyPass(List, Unquoted, Quiet, Answer != nullptr ? Answer : &Kept, Progress, Directories);
    if (Answer == nullptr) {
      if (Result == SHELL_SUCCESS) {
        (VOID) ShellPrintFormatted(-1, -1, u"%s", Ok);
      }
      if (Kept != nullptr) {
        FreePool(Kept);
      }
    }
  }
  if (Progress != nullptr) {
    FreePool(Progress);
  }
  if (Ok != nullptr) {
    FreePool(Ok);
  }
  FreePool(Unquoted);
  return Result;
}

SHELL_STATUS CopyToDestination(EFI_SHELL_FILE_INFO *List, const CHAR16 *Destination, BOOLEAN Quiet,
                               BOOLEAN Recursive) {
  EFI_SHELL_FILE_INFO *Matches = nullptr;
  (VOID) ShellFileListOpen(Destination, EFI_FILE_MODE_READ, &Matches);
  // No match means that the destination does not exist yet, so its text is taken as the name to
  // create.
  if (Matches == nullptr || IsListEmpty(&Matches->Link)) {
    if (Matches != nullptr) {
      (VOID) ShellFileListFree(&Matches);
    }
    return CopyFileList(List, Destination, Quiet, Recursive, nullptr);
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  LIST_LINK *First = GetFirstNode(&Matches->Link);
  auto *Match = (EFI_SHELL_FILE_INFO *)First;
  // A second node after the first means that the pattern fits several names, and none of them is
  // picked.
  if (!IsListHeadNode(&Matches->Link, GetNodeAfter(&Matches->Link, First))) {
    Result = Say(STR_GEN_DEST_AMBIGUOUS, SHELL_INVALID_PARAMETER, Destination);
  } else if (Match->Info != nullptr && (Match->Info->Attribute & EFI_FILE_READ_ONLY) != 0) {
    Result = Say(STR_CP_DEST_RO, SHELL_ACCESS_DENIED);
  } else {
    // The match's full name replaces the pattern, and belongs to Matches, which therefore stays
    // open until the copy is done.
    Result = CopyFileList(List, Match->FullName, Quiet, Recursive, nullptr);
  }
  (VOID) ShellFileListFree(&Matches);
  return Result;
}

SHELL_STATUS EFIAPI CmdCp(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  PARSED_OPTION_LIST *Package = nullptr;
  SHELL_STATUS Result = Level2CommandStart(u"cp", kCpOptions, TRUE, &Package);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  BOOLEAN Recursive = ShellOptionIsPresent(Package, u"-r");
  // A batch script gets the quiet form even without -q.
  BOOLEAN Quiet = ShellOptionIsPresent(Package, u"-q") || gEfiShellProtocol->BatchIsActive();
  UINTN Count = ShellOptionPositionalCount(Package);
  EFI_SHELL_FILE_INFO *List = nullptr;
  // The count includes the command word at position 0: 2 means one source and no destination, 3
  // one source and a destination.
  if (Count <= 1) {
    Result = Say(STR_GEN_TOO_FEW, SHELL_INVALID_PARAMETER);
  } else if (Count == 2) {
    const CHAR16 *Source = ShellOptionPositional(Package, 1);
    const CHAR16 *CurDir = gEfiShellProtocol->GetCurDir(nullptr);
    if (CurDir == nullptr) {
      Result = Say(STR_GEN_NO_CWD, SHELL_INVALID_PARAMETER);
    } else if (EFI_ERROR(
                   ShellFileListOpen(Source, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, &List)) ||
               List == nullptr) {
      Result = Say(STR_GEN_FILE_NF, SHELL_NOT_FOUND, Source);
    } else {
      // With the destination left out, the copy goes to the current directory. The path is
      // duplicated because the shell owns the string GetCurDir returns.
      auto *Destination = (CHAR16 *)AllocatePoolCopy(StrSize(CurDir), CurDir);
      if (Destination == nullptr) {
        Result = Say(STR_GEN_NO_MEM, SHELL_OUT_OF_RESOURCES);
      } else {
        Result = CopyToDestination(List, Destination, Quiet, Recursive);
        FreePool(Destination);
      }
    }
  } else {
    // The last word is the destination, so for a Count of 4 the sources are positions 1 and 2.
    // Each open is given the same List, which gathers the entries of all sources.
    for (UINTN Position = 1; Position + 1 < Count && !ShellBreakRequested(); Position++) {
      const CHAR16 *Source = ShellOptionPositional(Package, Position);
      if (EFI_ERROR(ShellFileListOpen(Source, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, &List)) ||
          List == nullptr) {
        Result = Say(STR_GEN_FILE_NF, SHELL_NOT_FOUND, Source);
        break;
      }
    }
    if (Result == SHELL_SUCCESS && List != nullptr) {
      auto *Destination = (CHAR16 *)ShellOptionPositional(Package, Count - 1);
      // Normalizes the word inside the package, so the package must outlive the copy and the
      // message after it.
      PathNormalize(Destination);
      Result = CopyToDestination(List, Destination, Quiet, Recursive);
      // A failed close turns a successful copy into an error, but does not cover up an earlier
      // one.
      if (EFI_ERROR(ShellFileListFree(&List)) && Result == SHELL_SUCCESS) {
        (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_ERR_FILE, gShellLevel2HiiHandle, u"cp",
                                  Destination, EFI_ACCESS_DENIED);
        Result = SHELL_ACCESS_DENIED;
      }
    }
  }
  if (List != nullptr) {
    (VOID) ShellFileListFree(&List);
  }
  ShellOptionListFree(Package);
  // A break outranks any other result, so a caller cannot take an interrupted copy for a finished
  // one.
  return ShellBreakRequested() ? SHELL_ABORTED : Result;
}
