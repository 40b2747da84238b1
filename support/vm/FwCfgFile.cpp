// The named files of fw_cfg: directory lookup and string reads.
#include "Uefi/BaseType.h"
#include "support/base/string/SafeString.h"
#include "support/base/string/String.h"
#include "support/vm/FwCfg.h"

[[nodiscard]] EFI_STATUS QemuFwCfgLookupFile(const CHAR8 *Name, FIRMWARE_CONFIG_ITEM *Item,
                                             UINTN *Size) {
  if (!QemuFwCfgPresent()) {
    return EFI_UNSUPPORTED;
  }
  QemuFwCfgSelectItem(QemuFwCfgItemFileDir);
  UINT32 Count = __builtin_bswap32(QemuFwCfgRead32());
  for (UINT32 Index = 0; Index < Count; Index++) {
    FW_CFG_FILE File;
    File.Size = QemuFwCfgRead32();
    QemuFwCfgReadBytes(sizeof(File.Select), &File.Select);
    QemuFwCfgReadBytes(sizeof(File.Reserved), &File.Reserved);
    QemuFwCfgReadBytes(sizeof(File.Name), File.Name);
    // A name that fills its field without a NUL names no file: compared as a string it would
    // run on past the record.
    if (AsciiStrnLenS(File.Name, sizeof(File.Name)) == sizeof(File.Name)) {
      continue;
    }
    if (AsciiStrCompare(File.Name, Name) == 0) {
      *Item = __builtin_bswap16(File.Select);
      *Size = __builtin_bswap32(File.Size);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

[[nodiscard]] EFI_STATUS QemuFwCfgReadFileString(const CHAR8 *Name, UINTN *BufferSize,
                                                 CHAR8 *Buffer) {
  FIRMWARE_CONFIG_ITEM Item;
  UINTN FileSize;
  EFI_STATUS Status = QemuFwCfgLookupFile(Name, &Item, &FileSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (FileSize > *BufferSize) {
    return EFI_PROTOCOL_ERROR;
  }
  QemuFwCfgSelectItem(Item);
  QemuFwCfgReadBytes(FileSize, Buffer);
  if (FileSize == 0 || Buffer[FileSize - 1] != '\0') {
    if (FileSize == *BufferSize) {
      return EFI_PROTOCOL_ERROR;
    }
    Buffer[FileSize] = '\0';
  }
  // The string ends at its first NUL, which may come before the file's end.
  *BufferSize = AsciiStrnLenS(Buffer, *BufferSize) + 1;
  return EFI_SUCCESS;
}

VOID StripTrailingNewline(UINTN *Size, CHAR8 *Buffer) {
  UINTN InSize = *Size;
  if (InSize > 2 && Buffer[InSize - 3] == '\r' && Buffer[InSize - 2] == '\n') {
    Buffer[InSize - 3] = '\0';
    *Size = InSize - 2;
  } else if (InSize > 1 && Buffer[InSize - 2] == '\n') {
    Buffer[InSize - 2] = '\0';
    *Size = InSize - 1;
  }
}
