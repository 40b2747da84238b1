// The decompress protocol: the UEFI compressed-data format's decoder (UEFI 2.10, 19.5).
#pragma once

#include "Uefi/BaseType.h"

inline constexpr EFI_GUID gEfiDecompressProtocolGuid = {
    0xD8117CFE, 0x94A6, 0x11D4, {0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

struct EFI_DECOMPRESS_PROTOCOL;

// The sizes from the source's header and the scratch the decoder needs; EFI_INVALID_PARAMETER
// for a source too short to hold a header or whose header does not fit it.
using EFI_DECOMPRESS_GET_INFO = EFI_STATUS(EFIAPI *)(EFI_DECOMPRESS_PROTOCOL *This, VOID *Source,
                                                     UINT32 SourceSize, UINT32 *DestinationSize,
                                                     UINT32 *ScratchSize);
// EFI_INVALID_PARAMETER for a stream that is not well formed.
using EFI_DECOMPRESS_DECOMPRESS = EFI_STATUS(EFIAPI *)(EFI_DECOMPRESS_PROTOCOL *This, VOID *Source,
                                                       UINT32 SourceSize, VOID *Destination,
                                                       UINT32 DestinationSize, VOID *Scratch,
                                                       UINT32 ScratchSize);

struct EFI_DECOMPRESS_PROTOCOL {
  [[nodiscard]] EFI_DECOMPRESS_GET_INFO GetInfo;
  [[nodiscard]] EFI_DECOMPRESS_DECOMPRESS Decompress;
};
static_assert(sizeof(EFI_DECOMPRESS_PROTOCOL) == 16);
