// vol: the label, size and free space of the volume holding a path, and setting or clearing its
// label.
#include "Guid/FileSystemInfo.h"
#include "Protocol/SimpleFileSystem.h"
#include "Protocol/SimpleTextOut.h"
#include "UefiShellLevel2CommandsLibStrings.h"
#include "shell/UefiShellLevel2CommandsLib/Level2Command.h"
#include "shell/UefiShellLevel2CommandsLib/UefiShellLevel2CommandsLib.h"
#include "shell/lib/ShellLib.h"
#include "shell/lib/ShellPrint.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Works on the root directory of a volume, whose file system record holds the label, size and free
// space. CmdVol turns the given path, or the current directory, into a map root, has
// CheckLabelOptions vet the options and then calls ShowOrChange. That opens the root, reads the
// record, writes it back with another label when asked, and reads it afresh for printing.
// WriteLabel and CheckLabelOptions print their own errors through Report and hand back the status,
// so their callers add no message.
constexpr OPTION_TABLE_ENTRY kVolOptions[] = {
    {u"-d", OptionFlag},
    {u"-n", OptionValue},
    {nullptr, OptionEnd},
};

// Counted in characters without the closing NUL: 11 pass, 12 are refused.
constexpr UINTN kMaxLabelLength = 11;

// Returns Result unchanged, so a caller can print the message and leave in one statement.
SHELL_STATUS Report(EFI_STRING_ID Id, SHELL_STATUS Result, const CHAR16 *First = nullptr,
                    const CHAR16 *Second = nullptr) {
  (VOID) ShellPrintStringId(-1, -1, nullptr, Id, gShellLevel2HiiHandle, u"vol", First, Second);
  return Result;
}

// The string lists the refused characters, the space at its end included.
BOOLEAN LabelCharIsAllowed(CHAR16 Char) {
  for (const CHAR16 *Forbidden = u"%^*+=[]|:;\"<>?/ "; *Forbidden != u'\0'; ++Forbidden) {
    if (Char == *Forbidden) {
      return FALSE;
    }
  }
  return TRUE;
}

// The root of the map the path names: FS0:\dir gives FS0:\.
CHAR16 *RootOf(const CHAR16 *Path) {
  UINTN Length = 0;
  while (Path[Length] != u'\0' && Path[Length] != u':' && Path[Length] != u'\\') {
    ++Length;
  }
  // Room for the name, the colon, the backslash and the NUL that the zeroed pool supplies: FS0 has
  // Length 3 and gets 6 characters. The caller frees the string.
  auto *Root = (CHAR16 *)AllocateZeroedPool((Length + 3) * sizeof(CHAR16));
  if (Root != nullptr) {
    CopyMem(Root, Path, Length * sizeof(CHAR16));
    Root[Length] = u':';
    Root[Length + 1] = u'\\';
  }
  return Root;
}

// The volume record, in a zeroed pool buffer of *Size bytes; NULL when it cannot be read.
EFI_FILE_SYSTEM_INFO *ReadVolumeInfo(EFI_FILE_PROTOCOL *Root, UINTN *Size) {
  EFI_GUID Type = gEfiFileSystemInfoGuid;
  *Size = 0;
  // Asking with size 0 has to fail with EFI_BUFFER_TOO_SMALL, which puts the needed size in Size.
  // A size below the fixed part would leave the fields PrintVolume reads outside the record.
  if (Root->GetInfo(Root, &Type, Size, nullptr) != EFI_BUFFER_TOO_SMALL ||
      *Size < SIZE_OF_EFI_FILE_SYSTEM_INFO) {
    return nullptr;
  }
  // The extra zeroed character ends the label even when the record itself carries no NUL.
  auto *Info = (EFI_FILE_SYSTEM_INFO *)AllocateZeroedPool(*Size + sizeof(CHAR16));
  if (Info != nullptr && EFI_ERROR(Root->GetInfo(Root, &Type, Size, Info))) {
    FreePool(Info);
    return nullptr;
  }
  return Info;
}

// Writes the label (empty clears it); the record grows when the new label needs more room.
SHELL_STATUS WriteLabel(EFI_FILE_PROTOCOL *Root, EFI_FILE_SYSTEM_INFO **Info, UINTN *Size,
                        const CHAR16 *Label, const CHAR16 *RootPath) {
  // The fixed part plus the label and its NUL: "DATA" adds 5 characters, 10 bytes.
  UINTN Needed = SIZE_OF_EFI_FILE_SYSTEM_INFO + StrSize(Label);
  if (Needed > *Size) {
    // The caller's pointer and size change only together and only after the resize worked, because
    // the caller frees *Info afterwards.
    auto *Larger = (EFI_FILE_SYSTEM_INFO *)ResizePool(*Size, Needed, *Info);
    if (Larger == nullptr) {
      return Report(STR_GEN_NO_MEM, SHELL_OUT_OF_RESOURCES);
    }
    *Info = Larger;
    *Size = Needed;
  }
  CopyMem((*Info)->VolumeLabel, Label, StrSize(Label));
  (*Info)->Size = Needed;
  EFI_GUID Type = gEfiFileSystemInfoGuid;
  if (EFI_ERROR(Root->SetInfo(Root, &Type, Needed, *Info))) {
    return Report(STR_GEN_FILE_AD, SHELL_ACCESS_DENIED, RootPath);
  }
  return SHELL_SUCCESS;
}

VOID PrintVolume(const EFI_FILE_SYSTEM_INFO *Info) {
  // With a console the text starts at column 0 of the cursor's row; without one both positions are
  // -1, as in Report.
  INT32 Row = gST->ConOut == nullptr ? -1 : static_cast<INT32>(gST->ConOut->Mode->CursorRow);
  (VOID) ShellPrintStringId(Row < 0 ? -1 : 0, Row, nullptr, STR_VOL_VOLINFO, gShellLevel2HiiHandle,
                            Info->VolumeLabel, Info->ReadOnly ? u"r" : u"rw", Info->VolumeSize,
                            Info->FreeSpace, Info->BlockSize);
}

SHELL_STATUS CheckLabelOptions(const PARSED_OPTION_LIST *Package) {
  BOOLEAN Delete = ShellOptionIsPresent(Package, u"-d");
  BOOLEAN Name = ShellOptionIsPresent(Package, u"-n");
  const CHAR16 *Label = ShellOptionValue(Package, u"-n");
  if (Delete && Name) {
    return Report(STR_GEN_PARAM_CONFLICT, SHELL_INVALID_PARAMETER, u"-d", u"-n");
  }
  if (!Name) {
    return SHELL_SUCCESS;
  }
  if (Label == nullptr) {
    return Report(STR_GEN_NO_VALUE, SHELL_INVALID_PARAMETER, u"-n");
  }
  if (StrLen(Label) > kMaxLabelLength) {
    return Report(STR_GEN_PROBLEM_VAL, SHELL_INVALID_PARAMETER, Label, u"-n");
  }
  // An empty label never enters the loop and passes; WriteLabel then gets the same empty string
  // that -d leads to.
  for (const CHAR16 *Char = Label; *Char != u'\0'; ++Char) {
    if (!LabelCharIsAllowed(*Char)) {
      return Report(STR_GEN_PARAM_INV, SHELL_INVALID_PARAMETER, Label);
    }
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS ShowOrChange(const PARSED_OPTION_LIST *Package, const CHAR16 *RootPath) {
  // NULL means show only, while the empty string of -d counts as a label to write.
  const CHAR16 *Label =
      ShellOptionIsPresent(Package, u"-d") ? u"" : ShellOptionValue(Package, u"-n");
  SHELL_FILE_HANDLE Handle = nullptr;
  // Showing asks for no write access; only a label change does.
  UINT64 Mode = Label != nullptr ? EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE : EFI_FILE_MODE_READ;
  if (gEfiShellProtocol == nullptr ||
      EFI_ERROR(gEfiShellProtocol->OpenFileByName(RootPath, &Handle, Mode))) {
    return Report(STR_GEN_FILE_OPEN_FAIL, SHELL_ACCESS_DENIED, RootPath);
  }
  auto *Root = (EFI_FILE_PROTOCOL *)Handle;
  UINTN Size = 0;
  EFI_FILE_SYSTEM_INFO *Info = ReadVolumeInfo(Root, &Size);
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (Info == nullptr) {
    // Nothing is written or shown from a record that could not be read.
    Result = Report(STR_GEN_FILE_AD, SHELL_DEVICE_ERROR, RootPath);
  } else if (Label != nullptr) {
    Result = WriteLabel(Root, &Info, &Size, Label, RootPath);
  }
  // The record is read again even after a failed write, so the output shows what the volume
  // reports now, while Result keeps the write's error. A failure of this second read is reported
  // only when nothing failed before.
  if (Info != nullptr) {
    FreePool(Info);
    Info = ReadVolumeInfo(Root, &Size);
    if (Info != nullptr) {
      PrintVolume(Info);
      FreePool(Info);
    } else if (Result == SHELL_SUCCESS) {
      Result = Report(STR_GEN_FILE_AD, SHELL_DEVICE_ERROR, RootPath);
    }
  }
  (VOID) gEfiShellProtocol->CloseFile(Handle);
  return Result;
}

}  // namespace

SHELL_STATUS EFIAPI CmdVol(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  PARSED_OPTION_LIST *Package = nullptr;
  SHELL_STATUS Result = Level2CommandStart(u"vol", kVolOptions, TRUE, &Package);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  const CHAR16 *Path = ShellOptionPositional(Package, 1);
  if (ShellOptionPositional(Package, 2) != nullptr) {
    Result = Report(STR_GEN_TOO_MANY, SHELL_INVALID_PARAMETER);
  } else {
    if (Path == nullptr && gEfiShellProtocol != nullptr) {
      Path = gEfiShellProtocol->GetCurDir(nullptr);
    }
    CHAR16 *RootPath = Path == nullptr ? nullptr : RootOf(Path);
    if (Path == nullptr) {
      Result = Report(STR_GEN_NO_CWD, SHELL_NOT_FOUND);
    } else if (RootPath == nullptr) {
      Result = Report(STR_GEN_NO_MEM, SHELL_OUT_OF_RESOURCES);
    } else {
      // Runs before the volume is opened, so a bad label or -d together with -n leaves it
      // untouched.
      Result = CheckLabelOptions(Package);
      if (Result == SHELL_SUCCESS) {
        Result = ShowOrChange(Package, RootPath);
      }
    }
    if (RootPath != nullptr) {
      FreePool(RootPath);
    }
  }
  ShellOptionListFree(Package);
  return Result;
}
