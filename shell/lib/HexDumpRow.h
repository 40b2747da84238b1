// One row of a hex dump: up to 16 bytes as upper-case hex digit pairs ('-' after the eighth)
// and as characters, every byte outside First..Last shown as '.'.
#pragma once

#include "Uefi/BaseType.h"

inline constexpr UINTN kHexDumpRowBytes = 16;

struct HEX_DUMP_ROW {
  CHAR8 Hex[kHexDumpRowBytes * 3 + 1];
  CHAR8 Characters[kHexDumpRowBytes + 1];
};

VOID HexDumpRowText(const UINT8 *Data, UINTN RowSize, UINT8 First, UINT8 Last, HEX_DUMP_ROW *Row);
