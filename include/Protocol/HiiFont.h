// The HII font protocol: strings and characters drawn with the fonts of the HII database
// (UEFI 2.10, 34.1).
#pragma once

#include "Protocol/GraphicsOutput.h"
#include "Uefi/HiiPackages.h"

// Turns text into pixels, either in a bitmap or directly on a display. A caller describes colours
// and font in an EFI_FONT_DISPLAY_INFO, picks clipping and wrapping with the output flags, and
// passes an EFI_IMAGE_OUTPUT as the target. StringToImage takes the text itself and
// StringIdToImage looks it up in a package list; both can report the rows they laid out. GetGlyph
// draws one character, and GetFontInfo finds fonts that match a description.
inline constexpr EFI_GUID gEfiHiiFontProtocolGuid = {
    0xE9CA4775, 0x8657, 0x47FC, {0x97, 0xE7, 0x7E, 0xD6, 0x5A, 0x08, 0x43, 0x24}};

// Glyph cells of the system font: narrow characters are EFI_GLYPH_WIDTH pixels wide, wide ones
// twice that.
inline constexpr UINTN EFI_GLYPH_HEIGHT = 19;
// Ten narrow and two wide characters take 10 * 8 + 2 * 16 = 112 pixels in width.
inline constexpr UINTN EFI_GLYPH_WIDTH = 8;

using EFI_FONT_HANDLE = VOID *;

using EFI_HII_OUT_FLAGS = UINT32;
inline constexpr EFI_HII_OUT_FLAGS EFI_HII_OUT_FLAG_CLIP = 0x00000001;
inline constexpr EFI_HII_OUT_FLAGS EFI_HII_OUT_FLAG_WRAP = 0x00000002;
// Refines EFI_HII_OUT_FLAG_CLIP: a row that does not fit the height completely is left out instead
// of being cut.
inline constexpr EFI_HII_OUT_FLAGS EFI_HII_OUT_FLAG_CLIP_CLEAN_Y = 0x00000004;
// The same for the width: a character that would be cut at the right edge is not drawn.
inline constexpr EFI_HII_OUT_FLAGS EFI_HII_OUT_FLAG_CLIP_CLEAN_X = 0x00000008;
// Leaves the pixels behind the glyphs as they are, so BackgroundColor is not used.
inline constexpr EFI_HII_OUT_FLAGS EFI_HII_OUT_FLAG_TRANSPARENT = 0x00000010;
inline constexpr EFI_HII_OUT_FLAGS EFI_HII_IGNORE_IF_NO_GLYPH = 0x00000020;
inline constexpr EFI_HII_OUT_FLAGS EFI_HII_IGNORE_LINE_BREAK = 0x00000040;
// Selects the Screen member of EFI_IMAGE_OUTPUT's union; without it the target is Bitmap.
inline constexpr EFI_HII_OUT_FLAGS EFI_HII_DIRECT_TO_SCREEN = 0x00000080;

using EFI_FONT_INFO_MASK = UINT32;
// The SYS bits take an attribute from the system font or colours, and the matching field of
// EFI_FONT_DISPLAY_INFO is then ignored.
inline constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_SYS_FONT = 0x00000001;
inline constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_SYS_SIZE = 0x00000002;
inline constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_SYS_STYLE = 0x00000004;
inline constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_SYS_FORE_COLOR = 0x00000010;
inline constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_SYS_BACK_COLOR = 0x00000020;
// Allows a font of another size to be scaled to the size asked for; RESTYLE does the same for
// style.
inline constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_RESIZE = 0x00001000;
inline constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_RESTYLE = 0x00002000;
// The ANY bits drop an attribute from the match, so a font with any value for it will do.
inline constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_ANY_FONT = 0x00010000;
inline constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_ANY_SIZE = 0x00020000;
inline constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_ANY_STYLE = 0x00040000;

// FontInfo runs on to the NUL of its font name.
struct EFI_FONT_DISPLAY_INFO {
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL ForegroundColor;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL BackgroundColor;
  EFI_FONT_INFO_MASK FontInfoMask;
  // Must stay last because the name grows past the end. sizeof counts one name character, so a
  // name of five characters and its NUL needs 20 + 5 * 2 = 30 bytes.
  EFI_FONT_INFO FontInfo;
};
static_assert(sizeof(EFI_FONT_DISPLAY_INFO) == 20);
static_assert(offsetof(EFI_FONT_DISPLAY_INFO, FontInfoMask) == 8);
static_assert(offsetof(EFI_FONT_DISPLAY_INFO, FontInfo) == 12);

// A drawn image: Width x Height pixels in a bitmap, or straight on a screen.
struct EFI_IMAGE_OUTPUT {
  UINT16 Width;
  UINT16 Height;
  // Nothing in the structure tells which member is set; the caller's flags decide. Bitmap rows
  // follow one another without gaps, so pixel (x, y) is Bitmap[y * Width + x].
  union {
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Bitmap;
    EFI_GRAPHICS_OUTPUT_PROTOCOL *Screen;
  } Image;
};
static_assert(sizeof(EFI_IMAGE_OUTPUT) == 16);
static_assert(offsetof(EFI_IMAGE_OUTPUT, Height) == 2 && offsetof(EFI_IMAGE_OUTPUT, Image) == 8);

// Describes one laid-out row: the indexes of its first and last characters in the string, and its
// size in pixels.
struct EFI_HII_ROW_INFO {
  UINTN StartIndex;
  UINTN EndIndex;
  UINTN LineHeight;
  UINTN LineWidth;
  UINTN BaselineOffset;
};
static_assert(sizeof(EFI_HII_ROW_INFO) == 40);

struct EFI_HII_FONT_PROTOCOL;

using EFI_HII_STRING_TO_IMAGE = EFI_STATUS(EFIAPI *)(
    CONST EFI_HII_FONT_PROTOCOL *This, EFI_HII_OUT_FLAGS Flags, CONST CHAR16 *String,
    CONST EFI_FONT_DISPLAY_INFO *StringInfo, EFI_IMAGE_OUTPUT **Blt, UINTN BltX, UINTN BltY,
    EFI_HII_ROW_INFO **RowInfoArray, UINTN *RowInfoArraySize, UINTN *ColumnInfoArray);
using EFI_HII_STRING_ID_TO_IMAGE = EFI_STATUS(EFIAPI *)(
    CONST EFI_HII_FONT_PROTOCOL *This, EFI_HII_OUT_FLAGS Flags, EFI_HII_HANDLE PackageList,
    EFI_STRING_ID StringId, CONST CHAR8 *Language, CONST EFI_FONT_DISPLAY_INFO *StringInfo,
    EFI_IMAGE_OUTPUT **Blt, UINTN BltX, UINTN BltY, EFI_HII_ROW_INFO **RowInfoArray,
    UINTN *RowInfoArraySize, UINTN *ColumnInfoArray);
// *Blt is allocated by the callee and freed by the caller (its Bitmap too).
using EFI_HII_GET_GLYPH = EFI_STATUS(EFIAPI *)(CONST EFI_HII_FONT_PROTOCOL *This, CHAR16 Char,
                                               CONST EFI_FONT_DISPLAY_INFO *StringInfo,
                                               EFI_IMAGE_OUTPUT **Blt, UINTN *Baseline);
using EFI_HII_GET_FONT_INFO = EFI_STATUS(EFIAPI *)(CONST EFI_HII_FONT_PROTOCOL *This,
                                                   EFI_FONT_HANDLE *FontHandle,
                                                   CONST EFI_FONT_DISPLAY_INFO *StringInfoIn,
                                                   EFI_FONT_DISPLAY_INFO **StringInfoOut,
                                                   CONST CHAR16 *String);

struct EFI_HII_FONT_PROTOCOL {
  // With *Blt NULL the callee allocates the image and the caller frees it; otherwise the text is
  // drawn into the given image at (BltX, BltY).
  [[nodiscard]] EFI_HII_STRING_TO_IMAGE StringToImage;
  [[nodiscard]] EFI_HII_STRING_ID_TO_IMAGE StringIdToImage;
  [[nodiscard]] EFI_HII_GET_GLYPH GetGlyph;
  // *FontHandle is NULL to start a search, and passing back the handle received continues it with
  // the next match.
  [[nodiscard]] EFI_HII_GET_FONT_INFO GetFontInfo;
};
static_assert(sizeof(EFI_HII_FONT_PROTOCOL) == 32);
static_assert(offsetof(EFI_HII_FONT_PROTOCOL, GetGlyph) == 16);
