// setsize: sets the size of files, making those that are missing.
#include "Guid/FileInfo.h"
#include "Protocol/SimpleFileSystem.h"
#include "UefiShellDebug1CommandsLibStrings.h"
#include "shell/UefiShellDebug1CommandsLib/Debug1Command.h"
#include "shell/UefiShellDebug1CommandsLib/Debug1Pool.h"
#include "shell/lib/ShellLib.h"
#include "shell/lib/ShellNumberText.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

// Sets the named files to the size given in the first word. CmdSetsize parses the line, RunSetsize
// checks the size and walks the file words in order, and SetOneSize opens or creates one file and
// writes its size through the file information. The walk ends at the first failure, and files
// before it keep their new size.
constexpr const CHAR16 *kCommand = u"setsize";

SHELL_STATUS SetOneSize(const CHAR16 *Word, UINT64 Size, BOOLEAN First) {
  SHELL_FILE_HANDLE File = nullptr;
  constexpr UINT64 kReadWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
  // Creation is asked for only when the plain open fails, so the second call serves missing files.
  if (EFI_ERROR(ShellFileOpenByName(Word, &File, kReadWrite, 0)) &&
      EFI_ERROR(ShellFileOpenByName(Word, &File, kReadWrite | EFI_FILE_MODE_CREATE, 0))) {
    if (First) {
      Debug1Say(STR_GEN_NO_FILE, kCommand);
    } else {
      Debug1Say(STR_GEN_FILE_OPEN_FAIL, kCommand, Word);
    }
    return SHELL_INVALID_PARAMETER;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  EFI_FILE_INFO *Info = ShellFileGetInfo(File);
  if (Info == nullptr) {
    Debug1Say(STR_SETSIZE_FAILED, kCommand, Word);
    Result = SHELL_INVALID_PARAMETER;
  } else {
    // Only the size changes; the other fields go back as they were read.
    Info->FileSize = Size;
    EFI_STATUS Status = FileFunctionMap.SetFileInfo(File, Info);
    if (Status == EFI_VOLUME_FULL) {
      Debug1Say(STR_SETSIZE_VOLUME_FULL, kCommand);
      Result = SHELL_VOLUME_FULL;
    } else if (EFI_ERROR(Status)) {
      Debug1Say(STR_SETSIZE_FAILED, kCommand, Word);
      Result = SHELL_INVALID_PARAMETER;
    } else {
      Debug1Say(STR_SETSIZE_DONE, Word);
    }
    Debug1FreePool(Info);
  }
  (VOID) ShellFileClose(&File);
  return Result;
}

SHELL_STATUS RunSetsize(const PARSED_OPTION_LIST *Package) {
  SHELL_STATUS Result = Debug1CheckWordCount(Package, kCommand, 2, ~(UINTN)0);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  const CHAR16 *SizeWord = ShellOptionPositional(Package, 1);
  if (!ShellTextIsNumber(SizeWord, FALSE)) {
    Debug1Say(STR_SETSIZE_NO_SIZE, kCommand);
    return SHELL_INVALID_PARAMETER;
  }
  UINT64 Size = ShellTextToUintn(SizeWord);
  // Position 1 is the size, so files start at 2. In "setsize 100 a b c", a failure at b leaves a
  // already resized and c untouched.
  for (UINTN Position = 2; Result == SHELL_SUCCESS; Position++) {
    const CHAR16 *Word = ShellOptionPositional(Package, Position);
    if (Word == nullptr) {
      break;
    }
    // The last argument marks the first file, whose open failure gets a different message.
    Result = SetOneSize(Word, Size, Position == 2);
  }
  return Result;
}

}  // namespace

SHELL_STATUS EFIAPI CmdSetsize(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  PARSED_OPTION_LIST *Package = nullptr;
  SHELL_STATUS Result = Debug1CommandStart(kCommand, gDebug1NoOptions, TRUE, &Package);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  Result = RunSetsize(Package);
  ShellOptionListFree(Package);
  return Result;
}
