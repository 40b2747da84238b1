// Hex dumps as text: the row layout the printer and the protocol dumps share, and the dumps'
// text form.
#include "shell/lib/HexDumpRow.h"
#include "shell/lib/ProtocolDumpText.h"
#include "shell/lib/ProtocolDumps.h"
#include "support/base/memory/Memory.h"

VOID HexDumpRowText(const UINT8 *Data, UINTN RowSize, UINT8 First, UINT8 Last, HEX_DUMP_ROW *Row) {
  constexpr CHAR8 kHexDigits[] = "0123456789ABCDEF";
  ZeroMem(Row, sizeof(*Row));
  for (UINTN Index = 0; Index < RowSize && Index < kHexDumpRowBytes; Index++) {
    UINT8 Byte = Data[Index];
    Row->Hex[Index * 3] = kHexDigits[Byte >> 4];
    Row->Hex[Index * 3 + 1] = kHexDigits[Byte & 0xF];
    Row->Hex[Index * 3 + 2] = Index == 7 ? '-' : ' ';
    Row->Characters[Index] = Byte >= First && Byte <= Last ? (CHAR8)Byte : '.';
  }
}

CHAR16 *HexDumpToString(CHAR16 *Text, UINTN DataSize, const VOID *UserData) {
  constexpr UINTN kIndent = 4;
  const auto *Data = static_cast<const UINT8 *>(UserData);
  for (UINTN Offset = 0; Offset < DataSize; Offset += kHexDumpRowBytes) {
    HEX_DUMP_ROW Row;
    UINTN RowSize = DataSize - Offset < kHexDumpRowBytes ? DataSize - Offset : kHexDumpRowBytes;
    // The text form shows only up to 'z' as characters.
    HexDumpRowText(Data + Offset, RowSize, 0x20, 0x7A, &Row);
    if (!DumpAppend(&Text, u"%*a%08X: %-48a *%a*\r\n", kIndent, "", Offset, Row.Hex,
                    Row.Characters)) {
      return nullptr;
    }
  }
  return Text;
}
