// rm: deletes files and whole directory trees, asking before it empties a directory.
#include "Guid/FileInfo.h"
#include "Protocol/SimpleFileSystem.h"
#include "UefiShellLevel2CommandsLibStrings.h"
#include "shell/UefiShellLevel2CommandsLib/Level2Command.h"
#include "shell/UefiShellLevel2CommandsLib/UefiShellLevel2CommandsLib.h"
#include "shell/lib/ShellLib.h"
#include "shell/lib/ShellPrint.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/String.h"
#include "support/uefi/FileHandle.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

// Gathers the files named by the arguments in one list and then deletes them entry by entry,
// directories with their contents. CmdRm opens the names first, so one that cannot be opened stops
// the command before anything is deleted. Each entry then has to pass InvalidTarget before
// DeleteFileTree hands it to DeleteTree, which calls itself for the entries that ReadEntries found
// and deletes the directory last. An open handle passes to DeleteFile at the moment of deletion
// and is set to NULL there, so that whoever opened it closes it only if it is still set.
constexpr OPTION_TABLE_ENTRY kRmOptions[] = {{u"-q", OptionFlag}, {nullptr, OptionEnd}};

// TRUE when Entry is a root, or is the current directory or one of its ancestors, also when
// the current directory was entered through another map name of the volume. The names are
// compared as text on a component boundary, never as a pattern: '[', '*' and '?' are ordinary
// characters of a name here.
BOOLEAN InvalidTarget(const EFI_SHELL_FILE_INFO *Entry) {
  const CHAR16 *Colon = Entry->FullName == nullptr ? nullptr : StrStr(Entry->FullName, u":");
  // For "fs0:\" the rest from the colon is ":\", 2 characters, and counts as a root; "fs0:\a"
  // leaves 3 and goes on. A missing name or one without a colon is refused too.
  if (Colon == nullptr || StrLen(Colon) <= 2) {
    return TRUE;
  }
  const CHAR16 *CurDir = gEfiShellProtocol->GetCurDir(nullptr);
  // Only a directory can contain the current directory, so files skip the comparison. Entry->Info
  // is read unchecked here; the caller must have tested it for null.
  return CurDir != nullptr && (Entry->Info->Attribute & EFI_FILE_DIRECTORY) != 0 &&
         PathIsWithinVolume(CurDir, Entry->FullName);
}

// The entries of an open directory but "." and "..", each a pool copy of its information,
// read before anything is deleted. *Count 0 and NULL for none; NULL with an error otherwise.
[[nodiscard]] EFI_STATUS ReadEntries(SHELL_FILE_HANDLE Directory, EFI_FILE_INFO ***Entries,
                                     UINTN *Count) {
  *Entries = nullptr;
  *Count = 0;
  UINTN Capacity = 0;
  EFI_FILE_INFO *Info = nullptr;
  EFI_STATUS Status = ReadFirstDirEntry((EFI_FILE_HANDLE)Directory, &Info);
  // Not found without an Info means an empty directory, which is a success with no entries.
  if (Status == EFI_NOT_FOUND && Info == nullptr) {
    return EFI_SUCCESS;
  }
  // The next entry is read in the loop header, so the continue for a dot entry still moves on. A
  // read error ends the loop and is what the function returns. Starting NoFile from the null test
  // keeps the body from running without an Info.
  for (BOOLEAN NoFile = Info == nullptr; !EFI_ERROR(Status) && !NoFile;
       Status = ReadNextDirEntry((EFI_FILE_HANDLE)Directory, &Info, &NoFile)) {
    if (IsDotEntry(Info->FileName)) {
      continue;
    }
    if (*Count == Capacity) {
      // The capacity goes 16, 32, 64, so 40 entries take three allocations.
      UINTN Larger = Capacity == 0 ? 16 : Capacity * 2;
      auto *Grown = (EFI_FILE_INFO **)ResizePool(Capacity * sizeof(EFI_FILE_INFO *),
                                                 Larger * sizeof(EFI_FILE_INFO *), *Entries);
      // *Entries is replaced only after this test, so on failure it still holds the array with
      // *Count valid copies for the caller to release.
      if (Grown == nullptr) {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      *Entries = Grown;
      Capacity = Larger;
    }
    (*Entries)[*Count] = (EFI_FILE_INFO *)AllocatePoolCopy((UINTN)Info->Size, Info);
    // *Count is not raised for a failed copy, so FreeEntries never reaches the null slot.
    if ((*Entries)[*Count] == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    (*Count)++;
  }
  // A break above leaves the current entry's buffer allocated, so it is released here.
  if (Info != nullptr) {
    FreePool(Info);
  }
  return Status;
}

// Also takes what a failed ReadEntries left behind: a partly filled array, or NULL with a count of
// 0.
VOID FreeEntries(EFI_FILE_INFO **Entries, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    FreePool(Entries[Index]);
  }
  if (Entries != nullptr) {
    FreePool(Entries);
  }
}

// Deletes what *Handle names (FullName in messages) with everything below it. Each entry below
// is opened from its open directory, never by its full name, so that a deep tree costs no walk
// of its whole path at every level. *Handle is NULL once the delete took it.
SHELL_STATUS DeleteTree(SHELL_FILE_HANDLE *Handle, const CHAR16 *FullName, const CHAR16 *FileName,
                        const EFI_FILE_INFO *Info, BOOLEAN Quiet) {
  // Tested before the directory is read, so a read-only directory keeps its contents. For a
  // read-only file deep in a tree, the siblings handled before it are already gone, while the
  // directories above it remain.
  if (Info != nullptr && (Info->Attribute & EFI_FILE_READ_ONLY) != 0) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_RM_LOG_READ_ONLY, gShellLevel2HiiHandle, u"rm",
                              FullName);
    return SHELL_ACCESS_DENIED;
  }
  if (Info != nullptr && (Info->Attribute & EFI_FILE_DIRECTORY) != 0) {
    EFI_FILE_INFO **Entries = nullptr;
    UINTN Count = 0;
    if (EFI_ERROR(ReadEntries(*Handle, &Entries, &Count))) {
      FreeEntries(Entries, Count);
      return SHELL_DEVICE_ERROR;
    }
    SHELL_STATUS Result = SHELL_SUCCESS;
    // The question comes once for each non-empty directory, nested ones included. Files and empty
    // directories are deleted without asking.
    if (Count != 0 && !Quiet) {
      (VOID) ShellPrintStringId(-1, -1, nullptr, STR_RM_LOG_DELETE_CONF, gShellLevel2HiiHandle,
                                FullName);
      VOID *Answer = nullptr;
      EFI_STATUS Status = ShellPromptUser(PromptYesNo, nullptr, &Answer);
      // Anything but a clear yes counts as a no, including a failed prompt or a missing answer.
      // The resulting SHELL_ABORTED keeps the loop below from starting and also stops the levels
      // above.
      BOOLEAN Yes =
          !EFI_ERROR(Status) && Answer != nullptr && *(PROMPT_ANSWER *)Answer == AnswerYes;
      if (Answer != nullptr) {
        FreePool(Answer);
      }
      Result = Yes ? SHELL_SUCCESS : SHELL_ABORTED;
    }
    auto *Directory = (EFI_FILE_PROTOCOL *)*Handle;
    for (UINTN Index = 0; Index < Count && Result == SHELL_SUCCESS; Index++) {
      const EFI_FILE_INFO *Entry = Entries[Index];
      // The full name is built for messages and for the names further down; the open below uses
      // only Entry->FileName.
      CHAR16 *EntryName = Level2Concat(FullName, u"\\", Entry->FileName);
      if (EntryName == nullptr) {
        Result = SHELL_OUT_OF_RESOURCES;
        break;
      }
      PathNormalize(EntryName);
      EFI_FILE_PROTOCOL *Opened = nullptr;
      EFI_STATUS Status = Directory->Open(Directory, &Opened, (CHAR16 *)Entry->FileName,
                                          EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0);
      SHELL_FILE_HANDLE Below = Opened;
      // Shell status codes are the EFI error codes without the top bit, so EFI_ACCESS_DENIED
      // becomes 15, which is SHELL_ACCESS_DENIED.
      Result = EFI_ERROR(Status) ? (SHELL_STATUS)(Status & ~MAX_BIT)
                                 : DeleteTree(&Below, EntryName, Entry->FileName, Entry, Quiet);
      // Still set when the recursion stopped before its own delete, for instance at a read-only
      // entry; after a delete it is NULL and must not be closed again.
      if (Below != nullptr) {
        (VOID) gEfiShellProtocol->CloseFile(Below);
      }
      FreePool(EntryName);
    }
    FreeEntries(Entries, Count);
    if (Result != SHELL_SUCCESS) {
      return Result;
    }
  }
  // CmdRm and ReadEntries both skip such names, so this concerns direct callers of DeleteFileTree:
  // the contents are deleted, but the directory itself stays and its handle remains open.
  if (IsDotEntry(FileName)) {
    return SHELL_SUCCESS;
  }
  if (!Quiet) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_RM_LOG_DELETE, gShellLevel2HiiHandle, FullName);
  }
  // DeleteFile closes the handle even when the delete fails, so the handle is cleared before the
  // status is looked at; otherwise the caller would close it a second time.
  EFI_STATUS Status = gEfiShellProtocol->DeleteFile(*Handle);
  *Handle = nullptr;
  // Compared with EFI_SUCCESS because a failed delete can come back as the warning
  // EFI_WARN_DELETE_FAILURE, which EFI_ERROR does not count as an error.
  if (Status != EFI_SUCCESS) {
    (VOID)
        ShellPrintStringId(-1, -1, nullptr, STR_RM_LOG_DELETE_ERR, gShellLevel2HiiHandle, Status);
    return SHELL_ACCESS_DENIED;
  }
  if (!Quiet) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_RM_LOG_DELETE_COMP, gShellLevel2HiiHandle);
  }
  return SHELL_SUCCESS;
}

}  // namespace

// Passes the address of the node's own handle, so the list entry holds NULL once the delete has
// taken it.
SHELL_STATUS DeleteFileTree(EFI_SHELL_FILE_INFO *Node, BOOLEAN Quiet) {
  return DeleteTree(&Node->Handle, Node->FullName, Node->FileName, Node->Info, Quiet);
}

SHELL_STATUS EFIAPI CmdRm(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  PARSED_OPTION_LIST *Package = nullptr;
  SHELL_STATUS Result = Level2CommandStart(u"rm", kRmOptions, TRUE, &Package);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  BOOLEAN Quiet = ShellOptionIsPresent(Package, u"-q");
  EFI_SHELL_FILE_INFO *List = nullptr;
  if (ShellOptionPositional(Package, 1) == nullptr) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_TOO_FEW, gShellLevel2HiiHandle, u"rm");
    Result = SHELL_INVALID_PARAMETER;
  }
  for (UINTN Position = 1; Result == SHELL_SUCCESS; Position++) {
    const CHAR16 *Name = ShellOptionPositional(Package, Position);
    if (Name == nullptr) {
      break;
    }
    if (EFI_ERROR(ShellFileListOpen(Name, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, &List)) ||
        List == nullptr || IsListEmpty(&List->Link)) {
      (VOID)
          ShellPrintStringId(-1, -1, nullptr, STR_GEN_FILE_NF, gShellLevel2HiiHandle, u"rm", Name);
      Result = SHELL_NOT_FOUND;
    }
  }
  // An earlier failure makes Link start as NULL, which skips the loop but still reaches the
  // cleanup. A break request is noticed between list entries, not inside a tree.
  for (LIST_LINK *Link = Result != SHELL_SUCCESS || List == nullptr ? nullptr
                                                                    : GetFirstNode(&List->Link);
       Link != nullptr && !IsListHeadNode(&List->Link, Link) && !ShellBreakRequested();
       Link = GetNodeAfter(&List->Link, Link)) {
    // The cast works because the link is the first member of EFI_SHELL_FILE_INFO.
    auto *Entry = (EFI_SHELL_FILE_INFO *)Link;
    if (IsDotEntry(Entry->FileName)) {
      continue;
    }
    if (EFI_ERROR(Entry->Status)) {
      (VOID) ShellPrintStringId(-1, -1, nullptr, STR_RM_LOG_DELETE_ERR2, gShellLevel2HiiHandle,
                                Entry->Status);
      Result = SHELL_ACCESS_DENIED;
      break;
    }
    // The null test must stay first, since InvalidTarget reads the attributes through Info.
    if (Entry->Info == nullptr || InvalidTarget(Entry)) {
      (VOID) ShellPrintStringId(-1, -1, nullptr, STR_RM_LOG_DELETE_ERR3, gShellLevel2HiiHandle,
                                Entry->FullName);
      Result = SHELL_INVALID_PARAMETER;
      break;
    }
    // Unlike the two checks above, a failure or a refused prompt here does not leave the loop; the
    // next list entry still gets its turn.
    Result = DeleteFileTree(Entry, Quiet);
  }
  if (List != nullptr) {
    (VOID) ShellFileListFree(&List);
  }
  ShellOptionListFree(Package);
  return Result;
}
