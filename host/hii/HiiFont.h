// The least of the HII font protocol: GetGlyph answers how wide a character is drawn (one
// glyph cell or two). The host platform has no font data, so the glyphs are blank.
#pragma once

#include "Protocol/HiiFont.h"
#include "host/dxe/Memory.h"

namespace kest::hii {

// Answers how many cells a character takes by returning a blank image of that size. A call through
// the protocol table reaches GetGlyph by way of Self, and GetGlyph takes the width from IsWide and
// the memory from the arena. The other three table entries only report that they are unsupported.
// The object holds no state that changes between calls.
class HiiFont {
 public:
  explicit HiiFont(dxe::MemoryArena &Memory);
  // Self points at the object it was built in, so a copy's table would lead back to the original.
  HiiFont(const HiiFont &) = delete;
  HiiFont &operator=(const HiiFont &) = delete;

  EFI_HII_FONT_PROTOCOL *Protocol() { return &Instance_.Protocol; }

  // East Asian wide characters take two cells.
  static bool IsWide(CHAR16 Char);
  // Success is reported as the warning EFI_WARN_UNKNOWN_GLYPH, which EFI_ERROR does not count as
  // an error. Test with EFI_ERROR, not for equality with EFI_SUCCESS.
  [[nodiscard]] EFI_STATUS GetGlyph(CHAR16 Char, const EFI_FONT_DISPLAY_INFO *StringInfo,
                                    EFI_IMAGE_OUTPUT **Blt, UINTN *Baseline);

 private:
  // Protocol comes first so that a pointer to the table can be cast to the Instance.
  struct Instance {
    EFI_HII_FONT_PROTOCOL Protocol;
    HiiFont *Self;
  };
  [[nodiscard]] static EFI_STATUS EFIAPI StringToImageThunk(
      const EFI_HII_FONT_PROTOCOL *This, EFI_HII_OUT_FLAGS Flags, const CHAR16 *String,
      const EFI_FONT_DISPLAY_INFO *StringInfo, EFI_IMAGE_OUTPUT **Blt, UINTN BltX, UINTN BltY,
      EFI_HII_ROW_INFO **RowInfoArray, UINTN *RowInfoArraySize, UINTN *ColumnInfoArray);
  [[nodiscard]] static EFI_STATUS EFIAPI StringIdToImageThunk(
      const EFI_HII_FONT_PROTOCOL *This, EFI_HII_OUT_FLAGS Flags, EFI_HII_HANDLE PackageList,
      EFI_STRING_ID StringId, const CHAR8 *Language, const EFI_FONT_DISPLAY_INFO *StringInfo,
      EFI_IMAGE_OUTPUT **Blt, UINTN BltX, UINTN BltY, EFI_HII_ROW_INFO **RowInfoArray,
      UINTN *RowInfoArraySize, UINTN *ColumnInfoArray);
  [[nodiscard]] static EFI_STATUS EFIAPI GetGlyphThunk(const EFI_HII_FONT_PROTOCOL *This,
                                                       CHAR16 Char,
                                                       const EFI_FONT_DISPLAY_INFO *StringInfo,
                                                       EFI_IMAGE_OUTPUT **Blt, UINTN *Baseline);
  [[nodiscard]] static EFI_STATUS EFIAPI GetFontInfoThunk(const EFI_HII_FONT_PROTOCOL *This,
                                                          EFI_FONT_HANDLE *FontHandle,
                                                          const EFI_FONT_DISPLAY_INFO *StringInfoIn,
                                                          EFI_FONT_DISPLAY_INFO **StringInfoOut,
                                                          const CHAR16 *String);

  // Borrowed, not owned; the images that GetGlyph returns are allocated from it.
  dxe::MemoryArena &Memory_;
  Instance Instance_;
};

}  // namespace kest::hii
