// One SMBIOS structure table as smbiosview walks it: every read stays inside the table's bytes,
// so a damaged Length or a string set without its end stops the walk instead of running on.
#pragma once

#include "Base.h"

// The version of the entry point whose table is walked gates fields of the listing.
struct SMBIOS_VIEW_TABLE {
  const UINT8 *Start;
  const UINT8 *WalkEnd;  // where the structures end: no structure starts at or after it
  const UINT8 *End;      // the last readable byte plus one
  UINT8 Major;
  UINT8 Minor;
};

// With N = 0xFFFF: steps *Structure over its strings to the next structure and gives NULL; a
// structure that does not end inside the table moves it to the table's end. Otherwise the
// string numbered N (from 1), or NULL for 0, for one past the structure's strings or for one
// not ended inside the table; *Structure stays.
const CHAR8 *SmbiosGetString(const SMBIOS_VIEW_TABLE *Table, const UINT8 **Structure, UINT16 N);

// Whether a whole formatted part (Type, Length >= 4, Handle) lies at Structure inside the table.
BOOLEAN SmbiosStructureFits(const SMBIOS_VIEW_TABLE *Table, const UINT8 *Structure);

// Bytes of the structure with its strings and closing NUL; 0 when it does not end in the table.
UINTN SmbiosStructureSize(const SMBIOS_VIEW_TABLE *Table, const UINT8 *Structure);

UINT16 SmbiosHandleOf(const UINT8 *Structure);

// Finds the structure with *Handle: 0 with *Buffer, *Length and *Handle the next structure's
// (0xFFFF at the end); otherwise 0x83. *Handle 0xFFFF asks for the first structure's handle.
UINT8 SmbiosGetStructure(const SMBIOS_VIEW_TABLE *Table, UINT16 *Handle, const UINT8 **Buffer,
                         UINT16 *Length);

// Little-endian reads of a structure's bytes (alignment-free).
UINT16 SmbiosRead16(const UINT8 *Bytes);
UINT32 SmbiosRead32(const UINT8 *Bytes);
UINT64 SmbiosRead64(const UINT8 *Bytes);
