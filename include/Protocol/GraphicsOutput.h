// The graphics output protocol: modes and the frame buffer of a display (UEFI 2.10, 12.9).
#pragma once

#include "Uefi/BaseType.h"

// Describes a display to code that draws on it. The protocol's Mode pointer leads to the current
// mode, its Info to the resolution and pixel layout, and the fields beside Info to the frame
// buffer. QueryMode describes a mode by number without switching to it, while SetMode makes it
// current, so values read earlier through Mode must be read again afterwards.
inline constexpr EFI_GUID gEfiGraphicsOutputProtocolGuid = {
    0x9042A9DE, 0x23DC, 0x4A38, {0x96, 0xFB, 0x7A, 0xDE, 0xD0, 0x80, 0x51, 0x6A}};

enum EFI_GRAPHICS_PIXEL_FORMAT : UINT32 {
  PixelRedGreenBlueReserved8BitPerColor = 0,
  PixelBlueGreenRedReserved8BitPerColor = 1,
  PixelBitMask = 2,
  // There is no linear frame buffer in this format, so FrameBufferBase must not be drawn through.
  PixelBltOnly = 3,
  PixelFormatMax = 4,
};

struct EFI_PIXEL_BITMASK {
  UINT32 RedMask;
  UINT32 GreenMask;
  UINT32 BlueMask;
  UINT32 ReservedMask;
};

// One pixel of a block transfer.
struct EFI_GRAPHICS_OUTPUT_BLT_PIXEL {
  UINT8 Blue;
  UINT8 Green;
  UINT8 Red;
  UINT8 Reserved;
};
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL) == 4);

struct EFI_GRAPHICS_OUTPUT_MODE_INFORMATION {
  UINT32 Version;
  UINT32 HorizontalResolution;
  UINT32 VerticalResolution;
  EFI_GRAPHICS_PIXEL_FORMAT PixelFormat;
  // Meaningful only when PixelFormat is PixelBitMask.
  EFI_PIXEL_BITMASK PixelInformation;
  // Row step of the frame buffer, which may exceed HorizontalResolution. With 1920 here, pixel
  // (10, 2) is number 2 * 1920 + 10 = 3850.
  UINT32 PixelsPerScanLine;
};
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION) == 36);

struct EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE {
  // Valid mode numbers run from 0 to MaxMode - 1.
  UINT32 MaxMode;
  UINT32 Mode;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info;
  UINTN SizeOfInfo;
  EFI_PHYSICAL_ADDRESS FrameBufferBase;
  UINTN FrameBufferSize;
};
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE) == 40);

struct EFI_GRAPHICS_OUTPUT_PROTOCOL;

// The caller frees *Info.
using EFI_GRAPHICS_OUTPUT_PROTOCOL_QUERY_MODE =
    EFI_STATUS(EFIAPI *)(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber, UINTN *SizeOfInfo,
                         EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info);
using EFI_GRAPHICS_OUTPUT_PROTOCOL_SET_MODE =
    EFI_STATUS(EFIAPI *)(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber);

struct EFI_GRAPHICS_OUTPUT_PROTOCOL {
  [[nodiscard]] EFI_GRAPHICS_OUTPUT_PROTOCOL_QUERY_MODE QueryMode;
  [[nodiscard]] EFI_GRAPHICS_OUTPUT_PROTOCOL_SET_MODE SetMode;
  VOID *Blt;  // not used here
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *Mode;
};
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_PROTOCOL) == 32);
