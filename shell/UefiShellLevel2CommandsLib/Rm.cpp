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
#include "support/uefi/MemoryAllocation.h"

namespace {

constexpr OPTION_TABLE_ENTRY kRmOptions[] = {{u"-q", OptionFlag}, {nullptr, OptionEnd}};

BOOLEAN HasRealEntries(EFI_SHELL_FILE_INFO *Node) {
  EFI_SHELL_FILE_INFO *List = nullptr;
  if (EFI_ERROR(gEfiShellProtocol->FindFilesInDir(Node->Handle, &List)) || List == nullptr) {
    return FALSE;
  }
  BOOLEAN Found = FALSE;
  for (LIST_LINK *Link = GetFirstNode(&List->Link); !IsListHeadNode(&List->Link, Link) && !Found;
       Link = GetNodeAfter(&List->Link, Link)) {
    Found = !IsDotEntry(((EFI_SHELL_FILE_INFO *)Link)->FileName);
  }
  (VOID) gEfiShellProtocol->FreeFileList(&List);
  return Found;
}

// TRUE when Entry is a root, or is the current directory or one of its ancestors, also when
// the current directory was entered through another map name of the volume. The names are
// compared as text on a component boundary, never as a pattern: '[', '*' and '?' are ordinary
// characters of a name here.
BOOLEAN InvalidTarget(const EFI_SHELL_FILE_INFO *Entry) {
  const CHAR16 *Colon = Entry->FullName == nullptr ? nullptr : StrStr(Entry->FullName, u":");
  if (Colon == nullptr || StrLen(Colon) <= 2) {
    return TRUE;
  }
  const CHAR16 *CurDir = gEfiShellProtocol->GetCurDir(nullptr);
  return CurDir != nullptr && (Entry->Info->Attribute & EFI_FILE_DIRECTORY) != 0 &&
         PathIsWithinVolume(CurDir, Entry->FullName);
}

// The entries of a directory come with names from the root of its volume but no map name;
// opened so, they would be looked for on the current map, which may be another volume. The
// directory's own map name goes in front first.
[[nodiscard]] EFI_STATUS GiveMapName(EFI_SHELL_FILE_INFO *Entry, const CHAR16 *DirectoryName) {
  const CHAR16 *Colon = DirectoryName == nullptr ? nullptr : StrStr(DirectoryName, u":");
  if (Colon == nullptr || StrStr(Entry->FullName, u":") != nullptr) {
    return EFI_SUCCESS;
  }
  UINTN MapLength = (UINTN)(Colon - DirectoryName) + 1;
  UINTN NameSize = StrSize(Entry->FullName);
  auto *Full = (CHAR16 *)AllocatePool(MapLength * sizeof(CHAR16) + NameSize);
  if (Full == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem(Full, DirectoryName, MapLength * sizeof(CHAR16));
  CopyMem(Full + MapLength, Entry->FullName, NameSize);
  FreePool((VOID *)Entry->FullName);
  Entry->FullName = Full;
  return EFI_SUCCESS;
}

}  // namespace

SHELL_STATUS DeleteFileTree(EFI_SHELL_FILE_INFO *Node, BOOLEAN Quiet) {
  if (Node->Info != nullptr && (Node->Info->Attribute & EFI_FILE_READ_ONLY) != 0) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_RM_LOG_READ_ONLY, gShellLevel2HiiHandle, u"rm",
                              Node->FullName);
    return SHELL_ACCESS_DENIED;
  }
  if (Node->Info != nullptr && (Node->Info->Attribute & EFI_FILE_DIRECTORY) != 0 &&
      HasRealEntries(Node)) {
    if (!Quiet) {
      (VOID) ShellPrintStringId(-1, -1, nullptr, STR_RM_LOG_DELETE_CONF, gShellLevel2HiiHandle,
                                Node->FullName);
      VOID *Answer = nullptr;
      EFI_STATUS Status = ShellPromptUser(PromptYesNo, nullptr, &Answer);
      BOOLEAN Yes =
          !EFI_ERROR(Status) && Answer != nullptr && *(PROMPT_ANSWER *)Answer == AnswerYes;
      if (Answer != nullptr) {
        FreePool(Answer);
      }
      if (!Yes) {
        return SHELL_ABORTED;
      }
    }
    EFI_SHELL_FILE_INFO *List = nullptr;
    if (EFI_ERROR(gEfiShellProtocol->FindFilesInDir(Node->Handle, &List))) {
      return SHELL_DEVICE_ERROR;
    }
    SHELL_STATUS Result = SHELL_SUCCESS;
    for (LIST_LINK *Link = List == nullptr ? nullptr : GetFirstNode(&List->Link);
         List != nullptr && !IsListHeadNode(&List->Link, Link) && Result == SHELL_SUCCESS;
         Link = GetNodeAfter(&List->Link, Link)) {
      auto *Entry = (EFI_SHELL_FILE_INFO *)Link;
      if (IsDotEntry(Entry->FileName)) {
        continue;
      }
      if (EFI_ERROR(GiveMapName(Entry, Node->FullName))) {
        Result = SHELL_OUT_OF_RESOURCES;
        break;
      }
      Entry->Status = gEfiShellProtocol->OpenFileByName(Entry->FullName, &Entry->Handle,
                                                        EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE);
      Result = EFI_ERROR(Entry->Status) ? (SHELL_STATUS)(Entry->Status & ~MAX_BIT)
                                        : DeleteFileTree(Entry, Quiet);
    }
    if (List != nullptr) {
      (VOID) gEfiShellProtocol->FreeFileList(&List);
    }
    if (Result != SHELL_SUCCESS) {
      return Result;
    }
  }
  if (IsDotEntry(Node->FileName)) {
    return SHELL_SUCCESS;
  }
  if (!Quiet) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_RM_LOG_DELETE, gShellLevel2HiiHandle,
                              Node->FullName);
  }
  EFI_STATUS Status = gEfiShellProtocol->DeleteFile(Node->Handle);
  Node->Handle = nullptr;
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
  for (LIST_LINK *Link = Result != SHELL_SUCCESS || List == nullptr ? nullptr
                                                                    : GetFirstNode(&List->Link);
       Link != nullptr && !IsListHeadNode(&List->Link, Link) && !ShellBreakRequested();
       Link = GetNodeAfter(&List->Link, Link)) {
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
    if (Entry->Info == nullptr || InvalidTarget(Entry)) {
      (VOID) ShellPrintStringId(-1, -1, nullptr, STR_RM_LOG_DELETE_ERR3, gShellLevel2HiiHandle,
                                Entry->FullName);
      Result = SHELL_INVALID_PARAMETER;
      break;
    }
    Result = DeleteFileTree(Entry, Quiet);
  }
  if (List != nullptr) {
    (VOID) ShellFileListFree(&List);
  }
  ShellOptionListFree(Package);
  return Result;
}
