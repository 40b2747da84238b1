// efidecompress: restores a file of the UEFI compressed format through the firmware's
// decompress protocol.
#include "Protocol/Decompress.h"
#include "UefiShellDebug1CommandsLibStrings.h"
#include "shell/UefiShellDebug1CommandsLib/CompressionFiles.h"
#include "shell/UefiShellDebug1CommandsLib/Debug1Command.h"
#include "shell/UefiShellDebug1CommandsLib/Debug1Pool.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Restores a compressed file by handing its bytes to the firmware's decompress protocol and
// writing out the result. GetInfo reads the two buffer sizes from the input first, since the
// protocol allocates nothing itself and needs both a destination and a scratch buffer from its
// caller. The output file is opened between that check and the decompression.
constexpr const CHAR16 *kCommand = u"efidecompress";

SHELL_STATUS Decompress(const COMPRESSION_FILES &Files) {
  EFI_DECOMPRESS_PROTOCOL *Decompress = nullptr;
  UINT32 DestinationSize = 0;
  UINT32 ScratchSize = 0;
  // The order matters: GetInfo needs the protocol pointer that LocateProtocol sets. No input, no
  // protocol and a rejected header all give the same message.
  if (Files.Input == nullptr ||
      EFI_ERROR(gBS->LocateProtocol(&gEfiDecompressProtocolGuid, nullptr, (VOID **)&Decompress)) ||
      EFI_ERROR(Decompress->GetInfo(Decompress, Files.Input, Files.InputSize, &DestinationSize,
                                    &ScratchSize))) {
    Debug1Say(STR_EFIDECOMPRESS_NOPE, Files.InputName);
    return SHELL_NOT_FOUND;
  }
  // Opened only after GetInfo has accepted the input, so a file that is not in the compressed
  // format ends the command before any output is opened.
  SHELL_STATUS Opened = CompressionFilesOpenOutput(kCommand, &Files, STR_GEN_FILE_OPEN_STATUS);
  if (Opened != SHELL_SUCCESS) {
    return Opened;
  }
  // An original size of 0 is the compressed form of an empty file: its output is empty.
  auto *Destination = (UINT8 *)AllocatePool(DestinationSize == 0 ? 1 : DestinationSize);
  // At least one byte is requested, so NULL can be read as a failed allocation.
  auto *Scratch = (UINT8 *)AllocatePool(ScratchSize == 0 ? 1 : ScratchSize);
  EFI_STATUS Status =
      Destination == nullptr || Scratch == nullptr
          ? EFI_OUT_OF_RESOURCES
          : Decompress->Decompress(Decompress, Files.Input, Files.InputSize, Destination,
                                   DestinationSize, Scratch, ScratchSize);
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (EFI_ERROR(Status)) {
    Debug1Say(STR_EFIDECOMPRESS_FAIL, Status);
    Result = Status == EFI_OUT_OF_RESOURCES ? SHELL_OUT_OF_RESOURCES : SHELL_DEVICE_ERROR;
  } else {
    Result = CompressionFilesWrite(kCommand, &Files, Destination, DestinationSize);
  }
  // Either pointer may be NULL here, when one of the two allocations failed.
  Debug1FreePool(Scratch);
  Debug1FreePool(Destination);
  return Result;
}

}  // namespace

SHELL_STATUS EFIAPI CmdEfidecompress(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  PARSED_OPTION_LIST *Package = nullptr;
  SHELL_STATUS Result = Debug1CommandStart(kCommand, gDebug1NoOptions, TRUE, &Package);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  COMPRESSION_FILES Files;
  Result = CompressionFilesStart(kCommand, Package, &Files);
  if (Result == SHELL_SUCCESS) {
    Result = Decompress(Files);
  }
  CompressionFilesFree(&Files);
  ShellOptionListFree(Package);
  return Result;
}
