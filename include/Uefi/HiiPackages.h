// HII package lists and the packages this system reads and writes: the package list and package
// headers, string packages with their string blocks, form packages, and the font style and font
// information that strings carry (UEFI 2.10, 33.3).
#pragma once

#include "Uefi/BaseType.h"

// A registered package list, as the HII database hands it out.
using EFI_HII_HANDLE = VOID *;
using EFI_STRING = CHAR16 *;
using EFI_STRING_ID = UINT16;

// HII records are byte-packed: a package or block may start at any address.
#pragma pack(push, 1)

// A package list: this header, then packages up to and including the end package.
// PackageLength counts the whole list, header included.
struct EFI_HII_PACKAGE_LIST_HEADER {
  EFI_GUID PackageListGuid;
  UINT32 PackageLength;
};
static_assert(sizeof(EFI_HII_PACKAGE_LIST_HEADER) == 20);
static_assert(offsetof(EFI_HII_PACKAGE_LIST_HEADER, PackageLength) == 16);

// Length counts the whole package, header included.
struct EFI_HII_PACKAGE_HEADER {
  UINT32 Length : 24;
  UINT32 Type : 8;
};
static_assert(sizeof(EFI_HII_PACKAGE_HEADER) == 4);

inline constexpr UINT8 EFI_HII_PACKAGE_TYPE_ALL = 0x00;
inline constexpr UINT8 EFI_HII_PACKAGE_TYPE_GUID = 0x01;
inline constexpr UINT8 EFI_HII_PACKAGE_FORMS = 0x02;
inline constexpr UINT8 EFI_HII_PACKAGE_STRINGS = 0x04;
inline constexpr UINT8 EFI_HII_PACKAGE_FONTS = 0x05;
inline constexpr UINT8 EFI_HII_PACKAGE_IMAGES = 0x06;
inline constexpr UINT8 EFI_HII_PACKAGE_SIMPLE_FONTS = 0x07;
inline constexpr UINT8 EFI_HII_PACKAGE_DEVICE_PATH = 0x08;
inline constexpr UINT8 EFI_HII_PACKAGE_KEYBOARD_LAYOUT = 0x09;
inline constexpr UINT8 EFI_HII_PACKAGE_ANIMATIONS = 0x0A;
inline constexpr UINT8 EFI_HII_PACKAGE_END = 0xDF;
inline constexpr UINT8 EFI_HII_PACKAGE_TYPE_SYSTEM_BEGIN = 0xE0;
inline constexpr UINT8 EFI_HII_PACKAGE_TYPE_SYSTEM_END = 0xFF;

// A GUID package: the header, the GUID, then data that only the GUID's owner reads.
struct EFI_HII_GUID_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
  EFI_GUID Guid;
};
static_assert(sizeof(EFI_HII_GUID_PACKAGE_HDR) == 20);

// A form package: the header, then IFR opcodes up to the package's end.
struct EFI_HII_FORM_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
};
static_assert(sizeof(EFI_HII_FORM_PACKAGE_HDR) == 4);

// A device path package: the header, then the device path of the list's driver.
struct EFI_HII_DEVICE_PATH_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
};
static_assert(sizeof(EFI_HII_DEVICE_PATH_PACKAGE_HDR) == 4);

using EFI_HII_FONT_STYLE = UINT32;
inline constexpr EFI_HII_FONT_STYLE EFI_HII_FONT_STYLE_NORMAL = 0x00000000;
inline constexpr EFI_HII_FONT_STYLE EFI_HII_FONT_STYLE_BOLD = 0x00000001;
inline constexpr EFI_HII_FONT_STYLE EFI_HII_FONT_STYLE_ITALIC = 0x00000002;
inline constexpr EFI_HII_FONT_STYLE EFI_HII_FONT_STYLE_EMBOSS = 0x00010000;
inline constexpr EFI_HII_FONT_STYLE EFI_HII_FONT_STYLE_OUTLINE = 0x00020000;
inline constexpr EFI_HII_FONT_STYLE EFI_HII_FONT_STYLE_SHADOW = 0x00040000;
inline constexpr EFI_HII_FONT_STYLE EFI_HII_FONT_STYLE_UNDERLINE = 0x00080000;
inline constexpr EFI_HII_FONT_STYLE EFI_HII_FONT_STYLE_DBL_UNDER = 0x00100000;

// A font by style, size and name; FontName runs on to its NUL.
struct EFI_FONT_INFO {
  EFI_HII_FONT_STYLE FontStyle;
  UINT16 FontSize;
  CHAR16 FontName[1];
};
static_assert(sizeof(EFI_FONT_INFO) == 8);
static_assert(offsetof(EFI_FONT_INFO, FontSize) == 4 && offsetof(EFI_FONT_INFO, FontName) == 6);

// A string package for one language: this header (HdrSize bytes, Language runs on to its NUL),
// then string blocks from StringInfoOffset up to the end block. The first string block holds
// string id 1.
struct EFI_HII_STRING_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
  UINT32 HdrSize;
  UINT32 StringInfoOffset;
  CHAR16 LanguageWindow[16];
  EFI_STRING_ID LanguageName;
  CHAR8 Language[1];
};
static_assert(sizeof(EFI_HII_STRING_PACKAGE_HDR) == 47);
static_assert(offsetof(EFI_HII_STRING_PACKAGE_HDR, HdrSize) == 4);
static_assert(offsetof(EFI_HII_STRING_PACKAGE_HDR, StringInfoOffset) == 8);
static_assert(offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageWindow) == 12);
static_assert(offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageName) == 44);
static_assert(offsetof(EFI_HII_STRING_PACKAGE_HDR, Language) == 46);

// String blocks: each starts with its type.
struct EFI_HII_STRING_BLOCK {
  UINT8 BlockType;
};
static_assert(sizeof(EFI_HII_STRING_BLOCK) == 1);

inline constexpr UINT8 EFI_HII_SIBT_END = 0x00;
inline constexpr UINT8 EFI_HII_SIBT_STRING_SCSU = 0x10;
inline constexpr UINT8 EFI_HII_SIBT_STRING_SCSU_FONT = 0x11;
inline constexpr UINT8 EFI_HII_SIBT_STRINGS_SCSU = 0x12;
inline constexpr UINT8 EFI_HII_SIBT_STRINGS_SCSU_FONT = 0x13;
inline constexpr UINT8 EFI_HII_SIBT_STRING_UCS2 = 0x14;
inline constexpr UINT8 EFI_HII_SIBT_STRING_UCS2_FONT = 0x15;
inline constexpr UINT8 EFI_HII_SIBT_STRINGS_UCS2 = 0x16;
inline constexpr UINT8 EFI_HII_SIBT_STRINGS_UCS2_FONT = 0x17;
inline constexpr UINT8 EFI_HII_SIBT_DUPLICATE = 0x20;
inline constexpr UINT8 EFI_HII_SIBT_SKIP2 = 0x21;
inline constexpr UINT8 EFI_HII_SIBT_SKIP1 = 0x22;
inline constexpr UINT8 EFI_HII_SIBT_EXT1 = 0x30;
inline constexpr UINT8 EFI_HII_SIBT_EXT2 = 0x31;
inline constexpr UINT8 EFI_HII_SIBT_EXT4 = 0x32;
inline constexpr UINT8 EFI_HII_SIBT_FONT = 0x40;

struct EFI_HII_SIBT_END_BLOCK {
  EFI_HII_STRING_BLOCK Header;
};
static_assert(sizeof(EFI_HII_SIBT_END_BLOCK) == 1);

// One string; the text runs on to its NUL.
struct EFI_HII_SIBT_STRING_UCS2_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  CHAR16 StringText[1];
};
static_assert(sizeof(EFI_HII_SIBT_STRING_UCS2_BLOCK) == 3);
static_assert(offsetof(EFI_HII_SIBT_STRING_UCS2_BLOCK, StringText) == 1);

struct EFI_HII_SIBT_STRING_UCS2_FONT_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 FontIdentifier;
  CHAR16 StringText[1];
};
static_assert(sizeof(EFI_HII_SIBT_STRING_UCS2_FONT_BLOCK) == 4);
static_assert(offsetof(EFI_HII_SIBT_STRING_UCS2_FONT_BLOCK, StringText) == 2);

// StringCount strings, each up to its NUL, one after another.
struct EFI_HII_SIBT_STRINGS_UCS2_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT16 StringCount;
  CHAR16 StringText[1];
};
static_assert(sizeof(EFI_HII_SIBT_STRINGS_UCS2_BLOCK) == 5);
static_assert(offsetof(EFI_HII_SIBT_STRINGS_UCS2_BLOCK, StringText) == 3);

struct EFI_HII_SIBT_STRINGS_UCS2_FONT_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 FontIdentifier;
  UINT16 StringCount;
  CHAR16 StringText[1];
};
static_assert(sizeof(EFI_HII_SIBT_STRINGS_UCS2_FONT_BLOCK) == 6);
static_assert(offsetof(EFI_HII_SIBT_STRINGS_UCS2_FONT_BLOCK, StringText) == 4);

// The SCSU blocks carry 8-bit compressed text up to a 0 byte.
struct EFI_HII_SIBT_STRING_SCSU_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 StringText[1];
};
static_assert(sizeof(EFI_HII_SIBT_STRING_SCSU_BLOCK) == 2);

struct EFI_HII_SIBT_STRING_SCSU_FONT_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 FontIdentifier;
  UINT8 StringText[1];
};
static_assert(sizeof(EFI_HII_SIBT_STRING_SCSU_FONT_BLOCK) == 3);

struct EFI_HII_SIBT_STRINGS_SCSU_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT16 StringCount;
  UINT8 StringText[1];
};
static_assert(sizeof(EFI_HII_SIBT_STRINGS_SCSU_BLOCK) == 4);

struct EFI_HII_SIBT_STRINGS_SCSU_FONT_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 FontIdentifier;
  UINT16 StringCount;
  UINT8 StringText[1];
};
static_assert(sizeof(EFI_HII_SIBT_STRINGS_SCSU_FONT_BLOCK) == 5);

// The next string id has the text of the earlier StringId.
struct EFI_HII_SIBT_DUPLICATE_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  EFI_STRING_ID StringId;
};
static_assert(sizeof(EFI_HII_SIBT_DUPLICATE_BLOCK) == 3);

// SkipCount string ids have no text in this language.
struct EFI_HII_SIBT_SKIP1_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 SkipCount;
};
static_assert(sizeof(EFI_HII_SIBT_SKIP1_BLOCK) == 2);

struct EFI_HII_SIBT_SKIP2_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT16 SkipCount;
};
static_assert(sizeof(EFI_HII_SIBT_SKIP2_BLOCK) == 3);

// Extended blocks: Length counts the whole block, header included.
struct EFI_HII_SIBT_EXT1_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 BlockType2;
  UINT8 Length;
};
static_assert(sizeof(EFI_HII_SIBT_EXT1_BLOCK) == 3);

struct EFI_HII_SIBT_EXT2_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 BlockType2;
  UINT16 Length;
};
static_assert(sizeof(EFI_HII_SIBT_EXT2_BLOCK) == 4);

struct EFI_HII_SIBT_EXT4_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 BlockType2;
  UINT32 Length;
};
static_assert(sizeof(EFI_HII_SIBT_EXT4_BLOCK) == 6);

// Gives a font identifier to the string blocks that follow; an EXT2 block of type FONT.
struct EFI_HII_SIBT_FONT_BLOCK {
  EFI_HII_SIBT_EXT2_BLOCK Header;
  UINT8 FontId;
  UINT16 FontSize;
  EFI_HII_FONT_STYLE FontStyle;
  CHAR16 FontName[1];
};
static_assert(sizeof(EFI_HII_SIBT_FONT_BLOCK) == 13);
static_assert(offsetof(EFI_HII_SIBT_FONT_BLOCK, FontSize) == 5);
static_assert(offsetof(EFI_HII_SIBT_FONT_BLOCK, FontStyle) == 7);
static_assert(offsetof(EFI_HII_SIBT_FONT_BLOCK, FontName) == 11);

#pragma pack(pop)
