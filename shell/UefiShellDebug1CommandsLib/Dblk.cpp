// dblk: dumps blocks of the block device behind a map name.
#include "Protocol/BlockIo.h"
#include "Protocol/Shell.h"
#include "UefiShellDebug1CommandsLibStrings.h"
#include "shell/UefiShellDebug1CommandsLib/Debug1Command.h"
#include "shell/UefiShellDebug1CommandsLib/Debug1Pool.h"
#include "shell/lib/ShellLib.h"
#include "shell/lib/ShellNumberText.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Turns a map name, an optional start block and an optional block count into one device read,
// shown as a hex dump. CmdDblk owns the parsed package, RunDblk checks the words and resolves the
// map name to a device path, a handle and its block I/O protocol, and DumpBlocks reads and prints.
// The protocol is opened just before DumpBlocks and closed after it whether or not the read
// worked.
constexpr const CHAR16 *kCommand = u"dblk";
// A larger count is cut to these 16 blocks, not refused.
constexpr UINT64 kMostBlocks = 0x10;

SHELL_STATUS DumpBlocks(EFI_BLOCK_IO_PROTOCOL *BlockIo, UINT64 Lba, UINT64 Blocks) {
  UINT64 Size = Blocks * BlockIo->Media->BlockSize;
  UINT8 *Buffer = nullptr;
  UINT8 *Aligned = nullptr;
  // RunDblk passes 1 to 16 blocks, so a zero size comes from a block size of 0. Aligned then stays
  // null, and the status below becomes EFI_BAD_BUFFER_SIZE without a read.
  if (Size == 0) {
    (VOID) ShellPrintFormatted(-1, -1, u"  BlockSize: 0x%08x, BlockCount: 0x%08x\r\n",
                               (int)BlockIo->Media->BlockSize, (int)Blocks);
  } else {
    // An IoAlign of 0 means no alignment is required. Using 1 says the same and keeps the division
    // below from dividing by zero.
    UINTN Alignment = BlockIo->Media->IoAlign == 0 ? 1 : BlockIo->Media->IoAlign;
    Buffer = (UINT8 *)AllocateZeroedPool((UINTN)Size + Alignment);
    if (Buffer == nullptr) {
      Debug1Say(STR_GEN_OUT_MEM, kCommand);
      return SHELL_OUT_OF_RESOURCES;
    }
    // Rounds up to the next multiple of Alignment: with 512, a buffer at 0x1010 gives 0x1200. The
    // extra Alignment bytes in the allocation keep Size bytes available after the shift.
    Aligned = (UINT8 *)(((UINTN)Buffer + Alignment - 1) / Alignment * Alignment);
  }
  EFI_STATUS Status = Aligned == nullptr ? EFI_BAD_BUFFER_SIZE
                                         : BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId,
                                                               Lba, (UINTN)Size, Aligned);
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (EFI_ERROR(Status)) {
    Debug1Say(STR_GEN_READ_FAIL, kCommand, u"BlockIo");
    Result = SHELL_DEVICE_ERROR;
  } else {
    Debug1Say(STR_DBLK_HEADER, Lba, (int)Size, (int)(UINTN)BlockIo);
    PrintHexDump(2, 0, (UINTN)Size, Aligned);
  }
  // The pool must get back the address it handed out, not the aligned one.
  Debug1FreePool(Buffer);
  return Result;
}

// A hexadecimal word; "Invalid argument" with it when it is none.
BOOLEAN HexWord(const CHAR16 *Word, UINT64 *Value) {
  // An absent word leaves Value alone, so the caller's defaults of block 0 and one block hold.
  if (Word == nullptr) {
    return TRUE;
  }
  if (!ShellTextIsNumber(Word, TRUE) || EFI_ERROR(ShellTextToUint64(Word, Value, TRUE, FALSE))) {
    Debug1Say(STR_GEN_PARAM_INV, kCommand, Word);
    return FALSE;
  }
  return TRUE;
}

SHELL_STATUS RunDblk(const PARSED_OPTION_LIST *Package) {
  SHELL_STATUS Result = Debug1CheckWordCount(Package, kCommand, 1, 3);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  const CHAR16 *Device = ShellOptionPositional(Package, 1);
  const CHAR16 *BlocksWord = ShellOptionPositional(Package, 3);
  UINT64 Lba = 0;
  UINT64 Blocks = 1;
  if (!HexWord(ShellOptionPositional(Package, 2), &Lba) || !HexWord(BlocksWord, &Blocks)) {
    return SHELL_INVALID_PARAMETER;
  }
  if (Blocks > kMostBlocks) {
    Blocks = kMostBlocks;
  }
  // Only a typed zero gets here, because the default is 1, so BlocksWord is not null in the
  // message.
  if (Blocks == 0) {
    Debug1Say(STR_GEN_PARAM_INV, kCommand, BlocksWord);
    return SHELL_INVALID_PARAMETER;
  }
  const EFI_DEVICE_PATH_PROTOCOL *MapPath = gEfiShellProtocol->GetDevicePathFromMap(Device);
  if (MapPath == nullptr) {
    Debug1Say(STR_GEN_PARAM_INV, kCommand, Device);
    return SHELL_INVALID_PARAMETER;
  }
  // LocateDevicePath advances the pointer it is given past the part that matched, so it works on
  // this local pointer and MapPath keeps the start.
  auto *Path = (EFI_DEVICE_PATH_PROTOCOL *)MapPath;
  EFI_HANDLE Handle = nullptr;
  if (EFI_ERROR(gBS->LocateDevicePath(&gEfiBlockIoProtocolGuid, &Path, &Handle))) {
    Debug1Say(STR_GEN_MAP_PROTOCOL, kCommand, Device, u"BlockIo");
    return SHELL_INVALID_PARAMETER;
  }
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  if (EFI_ERROR(gBS->OpenProtocol(Handle, &gEfiBlockIoProtocolGuid, (VOID **)&BlockIo, gImageHandle,
                                  nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return SHELL_NOT_FOUND;
  }
  Result = DumpBlocks(BlockIo, Lba, Blocks);
  (VOID) gBS->CloseProtocol(Handle, &gEfiBlockIoProtocolGuid, gImageHandle, nullptr);
  return Result;
}

}  // namespace

SHELL_STATUS EFIAPI CmdDblk(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  PARSED_OPTION_LIST *Package = nullptr;
  SHELL_STATUS Result = Debug1CommandStart(kCommand, gDebug1NoOptions, TRUE, &Package);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  // RunDblk returns from many places, and freeing the package here covers them all.
  Result = RunDblk(Package);
  ShellOptionListFree(Package);
  return Result;
}
