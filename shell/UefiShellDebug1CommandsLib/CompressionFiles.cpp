// The input and output files of the compression commands.
#include "shell/UefiShellDebug1CommandsLib/CompressionFiles.h"

#include "Guid/FileInfo.h"
#include "Protocol/SimpleFileSystem.h"
#include "UefiShellDebug1CommandsLibStrings.h"
#include "shell/UefiShellDebug1CommandsLib/Debug1Command.h"
#include "shell/UefiShellDebug1CommandsLib/Debug1Pool.h"
#include "shell/UefiShellDebug1CommandsLib/FileReplace.h"
#include "shell/lib/ShellLib.h"
#include "shell/lib/ShellPath.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

// Carries a compression command's data from its two words to the finished output.
// CompressionFilesStart checks the words and loads the whole input into memory,
// CompressionFilesOpenOutput probes the output, and CompressionFilesWrite replaces its content by
// name. They share one COMPRESSION_FILES, which is cleared before the first check, so
// CompressionFilesFree works on it after an early failure too. Failures are reported where they
// occur, and the caller gets a shell status.
constexpr UINT64 kLargestInput = 0xFFFFFFFFULL;

SHELL_STATUS ReadInput(const CHAR16 *CommandName, COMPRESSION_FILES *Files) {
  SHELL_FILE_HANDLE File = nullptr;
  if (EFI_ERROR(ShellFileOpenByName(Files->InputName, &File, EFI_FILE_MODE_READ, 0))) {
    Debug1Say(STR_GEN_FILE_OPEN_FAIL, CommandName, Files->InputWord);
    return SHELL_NOT_FOUND;
  }
  UINT64 Size = 0;
  SHELL_STATUS Result = SHELL_SUCCESS;
  // The formats carry 32-bit sizes: a larger input is refused, not cut.
  if (EFI_ERROR(ShellFileGetSize(File, &Size)) || Size > kLargestInput) {
    Debug1Say(STR_GEN_READ_FAIL, CommandName, Files->InputWord);
    Result = SHELL_DEVICE_ERROR;
  } else if (Size != 0) {
    Files->Input = (UINT8 *)AllocatePool((UINTN)Size);
    // ShellFileRead takes the room in Read and returns the bytes read there, so the expected
    // length stays in Size for the comparison.
    UINTN Read = (UINTN)Size;
    if (Files->Input == nullptr) {
      Debug1Say(STR_GEN_OUT_MEM, CommandName);
      Result = SHELL_OUT_OF_RESOURCES;
    } else if (EFI_ERROR(ShellFileRead(File, &Read, Files->Input)) || Read != Size) {
      // A short read fails as well, because InputSize is taken from the file's size and not from
      // Read.
      Debug1Say(STR_GEN_READ_FAIL, CommandName, Files->InputWord);
      Result = SHELL_DEVICE_ERROR;
    }
  }
  // On success the cast loses nothing, since Size was held to 0xFFFFFFFF above. After a failure
  // the field means nothing: a refused size of 0x100000001 leaves 1 here with Input still null.
  Files->InputSize = (UINT32)Size;
  (VOID) ShellFileClose(&File);
  return Result;
}

}  // namespace

SHELL_STATUS CompressionFilesStart(const CHAR16 *CommandName, const PARSED_OPTION_LIST *Package,
                                   COMPRESSION_FILES *Files) {
  *Files = {};
  SHELL_STATUS Result = Debug1CheckWordCount(Package, CommandName, 2, 2);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  // Positional 0 is the command word, so the input is 1 and the output 2. Files does not own these
  // two, and CompressionFilesFree leaves them alone.
  Files->InputWord = ShellOptionPositional(Package, 1);
  Files->OutputWord = ShellOptionPositional(Package, 2);
  if (ShellPathIsDirectory(Files->InputWord) == EFI_SUCCESS) {
    Debug1Say(STR_GEN_NO_DIRECTORY, CommandName, Files->InputWord);
    return SHELL_INVALID_PARAMETER;
  }
  // The path found here is what gets opened, while messages keep quoting the word as typed.
  Files->InputName = ShellFileFindInPath(Files->InputWord);
  if (Files->InputName == nullptr) {
    Debug1Say(STR_GEN_FILE_NF, CommandName, Files->InputWord);
    return SHELL_NOT_FOUND;
  }
  if (ShellPathIsDirectory(Files->OutputWord) == EFI_SUCCESS) {
    Debug1Say(STR_GEN_NO_DIRECTORY, CommandName, Files->OutputWord);
    return SHELL_INVALID_PARAMETER;
  }
  // The input first: no output is made for an input that cannot be read.
  return ReadInput(CommandName, Files);
}

SHELL_STATUS CompressionFilesOpenOutput(const CHAR16 *CommandName, const COMPRESSION_FILES *Files,
                                        EFI_STRING_ID OpenFailure) {
  SHELL_FILE_HANDLE Output = nullptr;
  EFI_STATUS Status =
      ShellFileOpenByName(Files->OutputWord, &Output,
                          EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0);
  if (EFI_ERROR(Status)) {
    // The id decides the argument list: the general message takes the command name and the word,
    // and any other id must be one that takes the word and the status.
    if (OpenFailure == STR_GEN_FILE_OPEN_FAIL) {
      Debug1Say(OpenFailure, CommandName, Files->OutputWord);
    } else {
      Debug1Say(OpenFailure, Files->OutputWord, Status);
    }
    return SHELL_NOT_FOUND;
  }
  (VOID) ShellFileClose(&Output);
  // No handle is kept, as CompressionFilesWrite goes by the file's name again.
  return SHELL_SUCCESS;
}

SHELL_STATUS CompressionFilesWrite(const CHAR16 *CommandName, const COMPRESSION_FILES *Files,
                                   const VOID *Data, UINTN Size) {
  // A longer old output must not keep its tail: the result is the file's whole new content.
  if (EFI_ERROR(Debug1ReplaceFile(Files->OutputWord, Data, Size))) {
    Debug1Say(STR_GEN_WRITE_FAIL, CommandName, Files->OutputWord);
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}

// Clearing the structure after the frees makes a second call harmless, because it finds only null
// pointers.
VOID CompressionFilesFree(COMPRESSION_FILES *Files) {
  Debug1FreePool(Files->InputName);
  Debug1FreePool(Files->Input);
  *Files = {};
}
