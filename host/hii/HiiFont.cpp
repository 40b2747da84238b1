// Glyph widths of the HII font protocol.
#include "host/hii/HiiFont.h"

#include <cstddef>

namespace kest::hii {

namespace {

// The East Asian wide ranges of the Basic Multilingual Plane (Unicode's EastAsianWidth W and F).
constexpr std::pair<CHAR16, CHAR16> kWideRanges[] = {
    {0x1100, 0x115F}, {0x2E80, 0x303E}, {0x3041, 0x33FF}, {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF}, {0xA000, 0xA4CF}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF},
    {0xFE30, 0xFE4F}, {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6},
};

}  // namespace

// Keeps a reference to the arena, which must therefore outlive this object, and fills the table.
// GetGlyphThunk casts the table's address to an Instance, which is right only while Protocol is at
// offset 0.
HiiFont::HiiFont(dxe::MemoryArena &Memory) : Memory_(Memory), Instance_{} {
  static_assert(offsetof(Instance, Protocol) == 0);
  Instance_.Protocol.StringToImage = StringToImageThunk;
  Instance_.Protocol.StringIdToImage = StringIdToImageThunk;
  Instance_.Protocol.GetGlyph = GetGlyphThunk;
  Instance_.Protocol.GetFontInfo = GetFontInfoThunk;
  Instance_.Self = this;
}

// Both ends of a range belong to it: U+FF60 is wide and U+FF61, the first halfwidth form after it,
// is not. U+4E2D falls in 0x4E00 to 0x9FFF and gives true, while 'A' (0x0041) passes every range
// and gives false.
bool HiiFont::IsWide(CHAR16 Char) {
  for (auto [First, Last] : kWideRanges) {
    if (Char >= First && Char <= Last) return true;
  }
  return false;
}

// Builds a blank image of the right size for one character. The image and its bitmap are two
// separate pool blocks, and no pointer to them is kept here, so freeing both is up to the caller.
// *Blt is written only when both exist.
EFI_STATUS HiiFont::GetGlyph(CHAR16 Char, const EFI_FONT_DISPLAY_INFO *StringInfo,
                             EFI_IMAGE_OUTPUT **Blt, UINTN *Baseline) {
  // *Blt must come in as null: drawing into an image that the caller already has is not offered.
  if (Blt == nullptr || *Blt != nullptr) return EFI_INVALID_PARAMETER;
  // With UEFI's glyph cell of 8 by 19 pixels, a narrow character gets 152 pixels and a wide one 16
  // by 19, or 304.
  UINTN Width = IsWide(Char) ? 2 * EFI_GLYPH_WIDTH : EFI_GLYPH_WIDTH;
  auto *Image = static_cast<EFI_IMAGE_OUTPUT *>(Memory_.AllocateBootData(sizeof(EFI_IMAGE_OUTPUT)));
  auto *Bitmap = static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(
      Memory_.AllocateBootData(Width * EFI_GLYPH_HEIGHT * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL)));
  // Both allocations are tried before either is checked, so one may have succeeded alone. It is
  // given back here to avoid a leak.
  if (Image == nullptr || Bitmap == nullptr) {
    if (Image != nullptr) (void)Memory_.FreePool(Image);
    if (Bitmap != nullptr) (void)Memory_.FreePool(Bitmap);
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Background =
      StringInfo != nullptr ? StringInfo->BackgroundColor : EFI_GRAPHICS_OUTPUT_BLT_PIXEL{};
  // Pool memory comes without defined contents, so each pixel is set. Without StringInfo the
  // colour is all zeros, which is black.
  for (UINTN Pixel = 0; Pixel < Width * EFI_GLYPH_HEIGHT; Pixel++) Bitmap[Pixel] = Background;
  Image->Width = static_cast<UINT16>(Width);
  Image->Height = static_cast<UINT16>(EFI_GLYPH_HEIGHT);
  Image->Image.Bitmap = Bitmap;
  *Blt = Image;
  // Baseline is optional. The full cell height is reported, since there is no shape to measure.
  if (Baseline != nullptr) *Baseline = EFI_GLYPH_HEIGHT;
  // There are no glyph shapes here: every glyph is unknown, only its cell is right.
  return EFI_WARN_UNKNOWN_GLYPH;
}

// Refuses every call without looking at its arguments, so even a null This gives EFI_UNSUPPORTED
// and no output is written.
EFI_STATUS EFIAPI HiiFont::StringToImageThunk(const EFI_HII_FONT_PROTOCOL *This,
                                              EFI_HII_OUT_FLAGS Flags, const CHAR16 *String,
                                              const EFI_FONT_DISPLAY_INFO *StringInfo,
                                              EFI_IMAGE_OUTPUT **Blt, UINTN BltX, UINTN BltY,
                                              EFI_HII_ROW_INFO **RowInfoArray,
                                              UINTN *RowInfoArraySize, UINTN *ColumnInfoArray) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI HiiFont::StringIdToImageThunk(const EFI_HII_FONT_PROTOCOL *This,
                                                EFI_HII_OUT_FLAGS Flags, EFI_HII_HANDLE PackageList,
                                                EFI_STRING_ID StringId, const CHAR8 *Language,
                                                const EFI_FONT_DISPLAY_INFO *StringInfo,
                                                EFI_IMAGE_OUTPUT **Blt, UINTN BltX, UINTN BltY,
                                                EFI_HII_ROW_INFO **RowInfoArray,
                                                UINTN *RowInfoArraySize, UINTN *ColumnInfoArray) {
  return EFI_UNSUPPORTED;
}

// The only entry of the table that needs the object, hence the only one that checks This before
// following Self.
EFI_STATUS EFIAPI HiiFont::GetGlyphThunk(const EFI_HII_FONT_PROTOCOL *This, CHAR16 Char,
                                         const EFI_FONT_DISPLAY_INFO *StringInfo,
                                         EFI_IMAGE_OUTPUT **Blt, UINTN *Baseline) {
  return This == nullptr ? EFI_INVALID_PARAMETER
                         : reinterpret_cast<const Instance *>(This)->Self->GetGlyph(
                               Char, StringInfo, Blt, Baseline);
}

EFI_STATUS EFIAPI HiiFont::GetFontInfoThunk(const EFI_HII_FONT_PROTOCOL *This,
                                            EFI_FONT_HANDLE *FontHandle,
                                            const EFI_FONT_DISPLAY_INFO *StringInfoIn,
                                            EFI_FONT_DISPLAY_INFO **StringInfoOut,
                                            const CHAR16 *String) {
  return EFI_UNSUPPORTED;
}

}  // namespace kest::hii
