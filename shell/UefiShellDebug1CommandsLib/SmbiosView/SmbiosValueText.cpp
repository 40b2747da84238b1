// Value and bit lookups, the event log records and the level names.
#include "UefiShellDebug1CommandsLibStrings.h"
#include "shell/UefiShellDebug1CommandsLib/Debug1Command.h"
#include "shell/UefiShellDebug1CommandsLib/SmbiosView/SmbiosFields.h"
#include "shell/UefiShellDebug1CommandsLib/SmbiosView/SmbiosValueTables.h"
#include "support/base/string/String.h"

// Turns raw SMBIOS numbers into console text and walks the system event log with the same helpers.
// A single value is matched against a value table, copied into a bounded buffer and then printed,
// while a flag word is printed as a list of bit names. The event log walk reads each record's
// header, then its date, then its variable data, and checks the record length before each of these
// steps. The data's format byte selects how the bytes are decoded, with the bit and value printers
// doing the final naming.
const CHAR16 *SmbiosLevelName(UINT8 Level) {
  constexpr const CHAR16 *kNames[] = {u"SHOW_NONE", u"SHOW_OUTLINE", u"SHOW_NORMAL", u"SHOW_DETAIL",
                                      u"SHOW_ALL"};
  return Level <= SHOW_ALL ? kNames[Level] : u"Undefined type";
}

// Always leaves a terminated text, also when no row matches or Count is 0; the result is then
// "Undefined Value" and a line end.
VOID SmbiosValueToText(const SMBIOS_VALUE_ROW *Table, UINTN Count, UINT16 Value,
                       CHAR8 Text[SMBIOS_VALUE_TEXT_SIZE]) {
  constexpr UINTN kRoom = SMBIOS_VALUE_TEXT_SIZE - 1;
  const CHAR8 *Found = "Undefined Value";
  for (UINTN Index = 0; Index < Count; Index++) {
    // A key can hold a range, with its first value in the low byte and its last in the high byte.
    // Key 0x2003 matches 3 to 0x20. Key 0x0005 has a high byte that is not above the low one, so
    // it matches only 5.
    UINT8 Low = (UINT8)Table[Index].Key, High = (UINT8)(Table[Index].Key >> 8);
    if (High > Low ? (Value >= Low && Value <= High) : Table[Index].Key == Value) {
      Found = Table[Index].Text;
      break;
    }
  }
  UINTN Used = 0;
  while (Used < kRoom && Found[Used] != 0) {
    Text[Used] = Found[Used];
    Used++;
  }
  // A text that fills the whole buffer gets no line end, only its NUL, which is why
  // SmbiosPrintValue tests for the line end instead of assuming it.
  if (Used < kRoom) {
    Text[Used++] = '\n';
  }
  Text[Used] = 0;
}

VOID SmbiosPrintValue(const SMBIOS_VALUE_ROW *Table, UINTN Count, UINT16 Value) {
  CHAR8 Text[SMBIOS_VALUE_TEXT_SIZE];
  SmbiosValueToText(Table, Count, Value, Text);
  // The line end goes through the format, where it becomes the console's line end.
  UINTN Length = AsciiStrLen(Text);
  BOOLEAN LineEnd = Length > 0 && Text[Length - 1] == '\n';
  if (LineEnd) {
    Text[Length - 1] = 0;
  }
  (VOID) ShellPrintFormatted(-1, -1, LineEnd ? u"%a\n" : u"%a", Text);
}

// Named bits are cleared from Bits as they are printed, so what is left at the end is exactly the
// reserved part. With rows for bits 0 and 1, a value of 0x5 prints the first name and then reports
// 0x4 as reserved.
VOID SmbiosPrintBitNames(const SMBIOS_BIT_ROW *Table, UINTN Count, UINT32 Bits) {
  BOOLEAN Named = FALSE;
  for (UINTN Index = 0; Index < Count; Index++) {
    UINT32 Mask = 1u << Table[Index].Bit;
    if ((Bits & Mask) != 0) {
      (VOID) ShellPrintFormatted(-1, -1, Named ? u" | %a" : u"%a", Table[Index].Text);
      Named = TRUE;
      Bits &= ~Mask;
    }
  }
  if (!Named) {
    Debug1Say(STR_SMBIOSVIEW_NO_INFO);
  }
  if (Bits != 0) {
    Debug1Say(STR_SMBIOSVIEW_RESERVED_BITS, (int)Bits);
  }
  (VOID) ShellPrintFormatted(-1, -1, u"\n");
}

namespace {

VOID PrintSystemManagementType(UINT32 Value) {
  Debug1Say(STR_SMBIOSVIEW_SYSTEM_MANAGEMENT_TYPES);
  // The tests run from the top range down, and each relies on the ones before it. 0x80000000 and
  // up is OEM, 0x10000 to 0x1FFFF is a probe out of range, and 0x31 to 0xFFFF is reserved like
  // everything between the probe and OEM ranges. Only 0 to 0x30 reaches the table, so the cast to
  // 16 bits loses nothing.
  if ((Value & 0x80000000u) != 0) {
    Debug1Say(STR_SMBIOSVIEW_OEM_ASSIGNED);
  } else if (Value > 0x1FFFF) {
    Debug1Say(STR_SMBIOSVIEW_RESERVED_ASSIGNMENT);
  } else if (Value >= 0x10000) {
    Debug1Say(STR_SMBIOSVIEW_PROBE_OUT_OF_RANGE);
  } else if (Value >= 0x31) {
    Debug1Say(STR_SMBIOSVIEW_RESERVED_ASSIGNMENT);
  } else {
    SmbiosPrintValue(gSmbiosSystemManagementTypes.Rows, gSmbiosSystemManagementTypes.Count,
                     (UINT16)Value);
  }
}

// Whether a BCD byte is a year the log can hold (1950 to 2049).
const CHAR16 *CenturyOf(UINT8 Year) {
  // The BCD digits compare in order as plain hex: 0x98 gives "19" and 0x24 gives "20". Above 0x99
  // there is no century, and the null result makes the caller print a date error.
  if (Year >= 0x50 && Year <= 0x99) {
    return u"19";
  }
  return Year <= 0x4F ? u"20" : nullptr;
}

}  // namespace

VOID SmbiosPrintEventLogRecords(const UINT8 *Data, UINTN Length, UINT8 Level) {
  Debug1Say(STR_SMBIOSVIEW_EVENT_LOG_RECORDS);
  // Each record needs its type and length bytes; a record length below that would never move
  // the walk on, so it ends the log like the end-of-log type does.
  for (UINTN Offset = 0; Offset + 2 <= Length && Data[Offset] != 0xFF;) {
    const UINT8 *Record = Data + Offset;
    // The top bit is a flag, so the length is the low seven bits: 0x8C means 12 bytes.
    UINT8 RecordLength = Record[1] & 0x7F;
    SmbiosPrintEventLogType(Record[0], SHOW_DETAIL);
    Debug1Say(STR_SMBIOSVIEW_LOG_HEADER_LEN);
    Debug1Say(STR_SMBIOSVIEW_DECIMAL_LINE, (int)RecordLength);
    Debug1Say((Record[1] & 0x80) != 0 ? STR_SMBIOSVIEW_RECORD_READ : STR_SMBIOSVIEW_RECORD_UNREAD);
    // The loop condition keeps Offset below Length, so the subtraction cannot wrap.
    if (RecordLength < 2 || RecordLength > Length - Offset) {
      break;
    }
    // Moves on before the date and data are decoded, so that each continue below already points at
    // the next record. Record still holds the current one.
    Offset += RecordLength;
    if (RecordLength < 8) {
      continue;
    }
    Debug1Say(STR_SMBIOSVIEW_DATE_TIME);
    const CHAR16 *Century = CenturyOf(Record[2]);
    if (Century == nullptr) {
      Debug1Say(STR_SMBIOSVIEW_DATE_ERROR);
      continue;
    }
    (VOID) ShellPrintFormatted(-1, -1, u"%s", Century);
    Debug1Say(STR_SMBIOSVIEW_DATE_VALUE, (int)Record[2], (int)Record[3], (int)Record[4],
              (int)Record[5], (int)Record[6], (int)Record[7]);
    // Eight bytes cover the header and date only. From nine bytes on there is a format byte, and
    // the subtraction for Room cannot go below zero.
    if (RecordLength <= 8) {
      continue;
    }
    UINT8 Format = Record[8];
    SmbiosPrintEventDataFormat(Format, SHOW_DETAIL);
    // The variable data lies inside the record: a format whose data does not fit stops here.
    const UINT8 *Variable = Record + 9;
    UINTN Room = RecordLength - 9;
    switch (Format) {
      case 0:
        Debug1Say(STR_SMBIOSVIEW_NO_STD_FORMAT);
        break;
      case 1:
        if (Room >= 2) {
          Debug1Say(STR_SMBIOSVIEW_SMBIOS_STRUCT_ASSOC);
          Debug1Say(STR_SMBIOSVIEW_STRUCT_HANDLE, (int)SmbiosRead16(Variable));
        }
        break;
      case 2:
        if (Room >= 4) {
          Debug1Say(STR_SMBIOSVIEW_MULTIPLE_EVENT_COUNTER, (int)SmbiosRead32(Variable));
        }
        break;
      case 3:
        // Two bytes of handle and four of counter make six, and the counter starts right after the
        // handle.
        if (Room >= 6) {
          Debug1Say(STR_SMBIOSVIEW_SMBIOS_STRUCT_ASSOC);
          Debug1Say(STR_SMBIOSVIEW_STRUCT_HANDLE, (int)SmbiosRead16(Variable));
          Debug1Say(STR_SMBIOSVIEW_MULTIPLE_EVENT_COUNTER, (int)SmbiosRead32(Variable + 2));
        }
        break;
      case 4:
        if (Room >= 8) {
          Debug1Say(STR_SMBIOSVIEW_POST_RESULTS_FIRST);
          SmbiosPrintBitNames(gSmbiosPostResultsFirst.Rows, gSmbiosPostResultsFirst.Count,
                              SmbiosRead32(Variable));
          Debug1Say(STR_SMBIOSVIEW_POST_RESULTS_SECOND);
          SmbiosPrintBitNames(gSmbiosPostResultsSecond.Rows, gSmbiosPostResultsSecond.Count,
                              SmbiosRead32(Variable + 4));
        }
        break;
      case 5:
        if (Room >= 4) {
          PrintSystemManagementType(SmbiosRead32(Variable));
        }
        break;
      case 6:
        if (Room >= 8) {
          PrintSystemManagementType(SmbiosRead32(Variable));
          Debug1Say(STR_SMBIOSVIEW_MULTIPLE_EVENT_COUNTER, (int)SmbiosRead32(Variable + 4));
        }
        break;
      default:
        Debug1Say(Format <= 127 ? STR_SMBIOSVIEW_UNUSED_FORMAT : STR_SMBIOSVIEW_OEM_FORMAT);
        break;
    }
  }
}
