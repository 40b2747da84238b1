// eficompress: compresses a file into the UEFI compressed format.
#include "UefiShellDebug1CommandsLibStrings.h"
#include "shell/UefiShellDebug1CommandsLib/Compress.h"
#include "shell/UefiShellDebug1CommandsLib/CompressionFiles.h"
#include "shell/UefiShellDebug1CommandsLib/Debug1Command.h"
#include "shell/UefiShellDebug1CommandsLib/Debug1Pool.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

// Compresses the input file in memory and writes the result to the output file. The command parses
// its arguments, loads the input, opens the output, and only then compresses; each step runs only
// if the one before succeeded. Both clean-up calls are reached once the arguments have been
// parsed.
constexpr const CHAR16 *kCommand = u"eficompress";

SHELL_STATUS Compress(const COMPRESSION_FILES &Files) {
  UINT32 Size = 0;
  // This call with no buffer only asks for the size: EFI_BUFFER_TOO_SMALL is the expected answer
  // and leaves the needed byte count in Size for the allocation.
  EFI_STATUS Status = CompressBuffer(Files.Input, Files.InputSize, nullptr, &Size);
  UINT8 *Output = nullptr;
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Output = (UINT8 *)AllocatePool(Size);
    Status = Output == nullptr ? EFI_OUT_OF_RESOURCES
                               : CompressBuffer(Files.Input, Files.InputSize, Output, &Size);
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (EFI_ERROR(Status)) {
    Debug1Say(STR_EFICOMPRESS_FAIL, Status);
    Result = Status == EFI_OUT_OF_RESOURCES ? SHELL_OUT_OF_RESOURCES : SHELL_DEVICE_ERROR;
  } else {
    Result = CompressionFilesWrite(kCommand, &Files, Output, Size);
  }
  Debug1FreePool(Output);
  return Result;
}

}  // namespace

SHELL_STATUS EFIAPI CmdEficompress(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  PARSED_OPTION_LIST *Package = nullptr;
  SHELL_STATUS Result = Debug1CommandStart(kCommand, gDebug1NoOptions, TRUE, &Package);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  COMPRESSION_FILES Files;
  Result = CompressionFilesStart(kCommand, Package, &Files);
  if (Result == SHELL_SUCCESS) {
    Result = CompressionFilesOpenOutput(kCommand, &Files, STR_GEN_FILE_OPEN_FAIL);
  }
  if (Result == SHELL_SUCCESS) {
    Result = Compress(Files);
  }
  // Runs also after a failed CompressionFilesStart, which must therefore leave Files in a state
  // that can be freed.
  CompressionFilesFree(&Files);
  ShellOptionListFree(Package);
  return Result;
}
