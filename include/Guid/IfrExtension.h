// The GUID of the IFR extension opcodes that the setup pages use: extension opcode 0 is a label
// (EFI_IFR_EXTEND_OP_LABEL, a 16-bit number), between two of which a page is updated at run
// time; 1 is a line of the front page's banner; 3 and 4 name the form set's class and subclass.
#pragma once

#include "Uefi/Ifr.h"

inline constexpr EFI_GUID gIfrExtensionGuid = {
    0x0F0B1735, 0x87A0, 0x4193, {0xB2, 0x66, 0x53, 0x8C, 0x38, 0xAF, 0x48, 0xCE}};

inline constexpr UINT8 IFR_EXTEND_OP_BANNER = 1;
inline constexpr UINT8 IFR_EXTEND_OP_CLASS = 3;
inline constexpr UINT8 IFR_EXTEND_OP_SUBCLASS = 4;

// Banner alignments: the column of the banner grid.
inline constexpr UINT8 IFR_BANNER_ALIGN_LEFT = 0;
inline constexpr UINT8 IFR_BANNER_ALIGN_CENTER = 1;
inline constexpr UINT8 IFR_BANNER_ALIGN_RIGHT = 2;
// The banner grid's size: rows (LineNumber) by alignments.
inline constexpr UINTN IFR_BANNER_ROWS = 6;
inline constexpr UINTN IFR_BANNER_COLUMNS = 3;

// The subclass that draws a form set with the banner frame.
inline constexpr UINT16 IFR_SUBCLASS_SETUP_APPLICATION = 2;

#pragma pack(push, 1)

struct IFR_BANNER_EXTENSION {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  UINT8 ExtendOpCode;
  EFI_STRING_ID Title;
  UINT16 LineNumber;
  UINT8 Alignment;
};

struct IFR_SUBCLASS_EXTENSION {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  UINT8 ExtendOpCode;
  UINT16 SubClass;
};

#pragma pack(pop)

static_assert(sizeof(IFR_BANNER_EXTENSION) == 24);
static_assert(offsetof(IFR_BANNER_EXTENSION, ExtendOpCode) == 18);
static_assert(offsetof(IFR_BANNER_EXTENSION, Title) == 19);
static_assert(offsetof(IFR_BANNER_EXTENSION, LineNumber) == 21);
static_assert(offsetof(IFR_BANNER_EXTENSION, Alignment) == 23);
static_assert(sizeof(IFR_SUBCLASS_EXTENSION) == 21);
static_assert(offsetof(IFR_SUBCLASS_EXTENSION, SubClass) == 19);
