// Loading the buffer image from its three sources and storing it back. A failed load keeps
// the lines and source fields it found; every load failure sets a status text.
#pragma once

#include "shell/UefiShellDebug1CommandsLib/HexEdit/HexBufferImage.h"

// Recover (reloading the previous source after a failed open) keeps the selection and
// shows no "Lines Read".
[[nodiscard]] EFI_STATUS BufferImageLoad(const CHAR16 *FileName, const CHAR16 *DeviceName,
                                         UINTN FirstBlock, UINTN BlockCount, UINTN Address,
                                         UINTN Length, HEX_SOURCE_TYPE SourceType, BOOLEAN Recover);
[[nodiscard]] EFI_STATUS BufferImageSave(const CHAR16 *FileName, const CHAR16 *DeviceName,
                                         UINTN FirstBlock, UINTN BlockCount, UINTN Address,
                                         UINTN Length);

[[nodiscard]] EFI_STATUS FileImageLoad(const CHAR16 *FileName, BOOLEAN Recover);
[[nodiscard]] EFI_STATUS FileImageSave(const CHAR16 *FileName);
[[nodiscard]] EFI_STATUS FileImageSetName(const CHAR16 *Name);
[[nodiscard]] EFI_STATUS DiskImageLoad(const CHAR16 *DeviceName, UINTN FirstBlock, UINTN BlockCount,
                                       BOOLEAN Recover);
[[nodiscard]] EFI_STATUS DiskImageSave(const CHAR16 *DeviceName, UINTN FirstBlock,
                                       UINTN BlockCount);
[[nodiscard]] EFI_STATUS MemImageLoad(UINTN Address, UINTN Length, BOOLEAN Recover);
[[nodiscard]] EFI_STATUS MemImageSave(UINTN Address, UINTN Length);

// The end every successful load shares: the cursor to the start, the bytes to be drawn.
[[nodiscard]] EFI_STATUS BufferImageLoadDone(HEX_SOURCE_TYPE SourceType, BOOLEAN Recover);
// The bytes a disk or memory source must keep: a save of any other count is refused.
UINTN BufferImageSourceLength();
