// touch: sets the modification and last-access times of files, and of whole trees with -r.
#include "Guid/FileInfo.h"
#include "Protocol/SimpleFileSystem.h"
#include "UefiShellLevel3CommandsLibStrings.h"
#include "shell/UefiShellLevel3CommandsLib/Level3Command.h"
#include "shell/UefiShellLevel3CommandsLib/UefiShellLevel3CommandsLib.h"
#include "shell/lib/ShellLib.h"
#include "shell/lib/ShellPath.h"
#include "shell/lib/ShellPrint.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Stamps files with the current time by reading their file information, replacing two of its times
// and writing it back. Level3CommandRun parses the words and Level3ForEachFile opens the matches,
// passing each to TouchEntry. TouchFileByHandle does the stamping and, under -r, calls
// TouchDirectory, which opens the children and calls TouchFileByHandle again, so the two recurse
// through the tree. EFI_ACCESS_DENIED travels upward as the mark of a failure that has already
// been reported.
constexpr OPTION_TABLE_ENTRY kTouchOptions[] = {{u"-r", OptionFlag}, {nullptr, OptionEnd}};

VOID CannotOpen(const CHAR16 *Name) {
  (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_FILE_OPEN_FAIL, gShellLevel3HiiHandle,
                            u"touch", Name);
}

[[nodiscard]] EFI_STATUS TouchFileByHandle(const CHAR16 *Name, SHELL_FILE_HANDLE Handle,
                                           BOOLEAN Recursive);

// Every entry of a directory but "." and "..", until the first failure.
[[nodiscard]] EFI_STATUS TouchDirectory(SHELL_FILE_HANDLE Directory) {
  EFI_SHELL_FILE_INFO *List = nullptr;
  if (EFI_ERROR(gEfiShellProtocol->FindFilesInDir(Directory, &List))) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  // A directory without entries may give no list, which leaves Status at success.
  if (List != nullptr) {
    for (LIST_LINK *Node = GetFirstNode(&List->Link);
         !IsListHeadNode(&List->Link, Node) && !EFI_ERROR(Status);
         Node = GetNodeAfter(&List->Link, Node)) {
      // The link is the first member of EFI_SHELL_FILE_INFO, so the node's address is also the
      // entry's address.
      auto *Entry = (EFI_SHELL_FILE_INFO *)Node;
      // Following "." would reopen this same directory without end, and ".." would climb out of
      // the tree that was named.
      if (IsDotEntry(Entry->FileName)) {
        continue;
      }
      SHELL_FILE_HANDLE Handle = nullptr;
      if (EFI_ERROR(gEfiShellProtocol->OpenFileByName(Entry->FullName, &Handle,
                                                      EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE))) {
        CannotOpen(Entry->FullName);
        // This status tells TouchEntry that the message is already out, so the word from the
        // command line is not reported as well.
        Status = EFI_ACCESS_DENIED;
        break;
      }
      // The child's handle stays open while its own subtree is walked, so one handle is held for
      // each level of depth.
      Status = TouchFileByHandle(Entry->FullName, Handle, TRUE);
      (VOID) gEfiShellProtocol->CloseFile(Handle);
    }
  }
  // A failure to free the list counts only if the walk succeeded; an earlier error is kept.
  if (EFI_ERROR(gEfiShellProtocol->FreeFileList(&List)) && !EFI_ERROR(Status)) {
    Status = EFI_INVALID_PARAMETER;
  }
  return Status;
}

EFI_STATUS TouchFileByHandle(const CHAR16 *Name, SHELL_FILE_HANDLE Handle, BOOLEAN Recursive) {
  EFI_FILE_INFO *Info = gEfiShellProtocol->GetFileInfo(Handle);
  if (Info == nullptr) {
    CannotOpen(Name);
    return EFI_DEVICE_ERROR;
  }
  // A read-only directory returns here, before the descent, so its children stay untouched even
  // with -r.
  if ((Info->Attribute & EFI_FILE_READ_ONLY) != 0) {
    FreePool(Info);
    CannotOpen(Name);
    return EFI_ACCESS_DENIED;
  }
  // Taken now because Info is freed before the descent that depends on it.
  BOOLEAN Directory = (Info->Attribute & EFI_FILE_DIRECTORY) != 0;
  EFI_STATUS Status = gRT->GetTime(&Info->ModificationTime, nullptr);
  if (EFI_ERROR(Status)) {
    // Without the time nothing is written, and the file counts as not touched.
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_ERR_UK, gShellLevel3HiiHandle,
                              u"gRT->GetTime", Status);
  } else {
    // One clock reading serves both fields, so the two times are equal. The other fields go back
    // as they were read.
    Info->LastAccessTime = Info->ModificationTime;
    Status = gEfiShellProtocol->SetFileInfo(Handle, Info);
    if (EFI_ERROR(Status)) {
      CannotOpen(Name);
      FreePool(Info);
      return Status;
    }
  }
  FreePool(Info);
  if (Recursive && Directory) {
    EFI_STATUS TreeStatus = TouchDirectory(Handle);
    // The directory's own failure outranks the result of its tree. If the clock could not be read,
    // the children are still visited but the first error is returned.
    if (!EFI_ERROR(Status)) {
      Status = TreeStatus;
    }
  }
  return Status;
}

SHELL_STATUS TouchEntry(EFI_SHELL_FILE_INFO *Entry, VOID *Context, BOOLEAN *Aborted) {
  if (EFI_ERROR(Entry->Status)) {
    CannotOpen(Entry->FileName);
    return SHELL_NOT_FOUND;
  }
  EFI_STATUS Status =
      TouchFileByHandle(Entry->FullName, Entry->Handle, *static_cast<const BOOLEAN *>(Context));
  if (Status == EFI_ACCESS_DENIED) {
    // Reported where it was found; the command still fails.
    return SHELL_ACCESS_DENIED;
  }
  if (EFI_ERROR(Status)) {
    CannotOpen(Entry->FileName);
    return SHELL_NOT_FOUND;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS Touch(const PARSED_OPTION_LIST *Package) {
  if (ShellOptionPositional(Package, 1) == nullptr) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_TOO_FEW, gShellLevel3HiiHandle, u"touch");
    return SHELL_INVALID_PARAMETER;
  }
  BOOLEAN Recursive = ShellOptionIsPresent(Package, u"-r");
  BOOLEAN Aborted = FALSE;
  // Recursive is passed by address as the Context that TouchEntry reads back; it outlives the walk
  // because the call returns first.
  SHELL_STATUS Result =
      Level3ForEachFile(Package, u"touch", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE,
                        STR_GEN_PARAM_INV, TouchEntry, &Recursive, &Aborted);
  return Aborted ? SHELL_ABORTED : Result;
}

}  // namespace

SHELL_STATUS EFIAPI CmdTouch(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return Level3CommandRun(u"touch", kTouchOptions, FALSE, Touch);
}
