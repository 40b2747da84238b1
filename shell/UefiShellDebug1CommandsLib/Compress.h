// The encoder of the UEFI compressed-data format: an 8-byte header (compressed size, original
// size), then blocks of LZ77 items over an 8 KiB window, Huffman-coded, and a zero byte.
#pragma once

#include "Uefi/BaseType.h"

// Compresses Source into Destination, writing nothing at or past Destination +
// *DestinationSize; *DestinationSize becomes the size the whole result needs. EFI_SUCCESS when
// it fitted, EFI_BUFFER_TOO_SMALL when not (a NULL destination of size 0 only measures),
// EFI_OUT_OF_RESOURCES without working memory. One compression at a time.
[[nodiscard]] EFI_STATUS CompressBuffer(const VOID *Source, UINT32 SourceSize, VOID *Destination,
                                        UINT32 *DestinationSize);
