// Loading and storing the buffer image by its source, and the end every load shares.
#include "shell/UefiShellDebug1CommandsLib/HexEdit/HexMainEditor.h"
#include "shell/UefiShellDebug1CommandsLib/HexEdit/HexSources.h"
#include "shell/UefiShellDebug1CommandsLib/HexEdit/HexStatus.h"

// Routes loading and saving of the hex buffer to the file, disk or memory code by source type, and
// finishes a load. BufferImageLoad records the type before it calls the loader, and
// BufferImageSave later chooses by that recorded type, so the bytes go back to the kind of source
// they came from. Once the lines are filled, BufferImageLoadDone puts the cursor on the first byte
// and asks for a redraw.
EFI_STATUS BufferImageLoad(const CHAR16 *FileName, const CHAR16 *DeviceName, UINTN FirstBlock,
                           UINTN BlockCount, UINTN Address, UINTN Length,
                           HEX_SOURCE_TYPE SourceType, BOOLEAN Recover) {
  BufferImage.SourceType = SourceType;
  switch (SourceType) {
    case HexSourceFile:
      return FileImageLoad(FileName, Recover);
    case HexSourceDisk:
      return DiskImageLoad(DeviceName, FirstBlock, BlockCount, Recover);
    case HexSourceMemory:
      return MemImageLoad(Address, Length, Recover);
    default:
      return EFI_NOT_FOUND;
  }
}

EFI_STATUS BufferImageSave(const CHAR16 *FileName, const CHAR16 *DeviceName, UINTN FirstBlock,
                           UINTN BlockCount, UINTN Address, UINTN Length) {
  switch (BufferImage.SourceType) {
    case HexSourceFile:
      return FileImageSave(FileName);
    case HexSourceDisk:
      return DiskImageSave(DeviceName, FirstBlock, BlockCount);
    case HexSourceMemory:
      return MemImageSave(Address, Length);
    default:
      return EFI_NOT_FOUND;
  }
}

UINTN BufferImageSourceLength() {
  return BufferImage.SourceType == HexSourceDisk ? DiskImage.BlockSize * DiskImage.BlockCount
                                                 : MemImage.Length;
}

EFI_STATUS BufferImageLoadDone(HEX_SOURCE_TYPE SourceType, BOOLEAN Recover) {
  BufferImage.SourceType = SourceType;
  BufferImage.ScreenCursor = {2, 10};
  BufferImage.MouseCell = {2, 10};
  BufferImage.TopRow = 1;
  BufferImage.Cursor = {1, 1};
  BufferImage.HighNibble = TRUE;
  // An empty source leaves no lines. One is made because the selection commands read CurrentLine
  // without a null test.
  if (BufferImage.FirstLine == nullptr && BufferImageNewLine() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  BufferImage.CurrentLine = BufferImage.FirstLine;
  // A reload after a failed or cancelled open passes Recover TRUE, which keeps the selection and
  // prints no line count.
  if (!Recover) {
    MainHexEditor.SelectStart = 0;
    MainHexEditor.SelectEnd = 0;
    if (EFI_ERROR(HexStatusPrint(u"%d Lines Read", (int)BufferImage.LineCount))) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  BufferImage.Modified = FALSE;
  HexDrawFlags.TextNeedsDraw = TRUE;
  HexDrawFlags.LineNeedsDraw = FALSE;
  HexDrawFlags.MouseNeedsDraw = TRUE;
  return EFI_SUCCESS;
}
