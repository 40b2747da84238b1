// The decoded listing of SMBIOS structures and the value and bit tables behind it.
#pragma once

#include "shell/UefiShellDebug1CommandsLib/SmbiosView/SmbiosWalk.h"

// Display levels: 2 prints raw values, 3 and 4 their meaning.
enum : UINT8 { SHOW_NONE = 0, SHOW_OUTLINE = 1, SHOW_NORMAL = 2, SHOW_DETAIL = 3, SHOW_ALL = 4 };

const CHAR16 *SmbiosLevelName(UINT8 Level);

// A row of a value table: a range when the high byte of Key is above its low byte, else the
// exact Key.
struct SMBIOS_VALUE_ROW {
  UINT16 Key;
  const CHAR8 *Text;
};

// A row of a bit table: the bit's number and name.
struct SMBIOS_BIT_ROW {
  UINT8 Bit;
  const CHAR8 *Text;
};

inline constexpr UINTN SMBIOS_VALUE_TEXT_SIZE = 66;

// The first row matching Value, its text ended by "\n" within 65 characters, or "Undefined
// Value\n".
VOID SmbiosValueToText(const SMBIOS_VALUE_ROW *Table, UINTN Count, UINT16 Value,
                       CHAR8 Text[SMBIOS_VALUE_TEXT_SIZE]);
// Prints the value's text (through "%a": the texts are data, not formats).
VOID SmbiosPrintValue(const SMBIOS_VALUE_ROW *Table, UINTN Count, UINT16 Value);
// Prints the names of the set bits, "No Info" for none, then any bits left without a name.
VOID SmbiosPrintBitNames(const SMBIOS_BIT_ROW *Table, UINTN Count, UINT32 Bits);

// Prints the structure's header lines and, from level 2, its fields; reads nothing outside
// its formatted part and strings.
VOID SmbiosPrintOneStructure(const SMBIOS_VIEW_TABLE *Table, const UINT8 *Structure, UINT8 Level);

// Event log records of a type 15 log area (Length bytes at Data).
VOID SmbiosPrintEventLogRecords(const UINT8 *Data, UINTN Length, UINT8 Level);
