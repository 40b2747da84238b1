// smbiosview: finds the SMBIOS 2.x and 3.0 tables among the configuration tables and shows
// their statistics or their structures (hex dump, then the listing at the chosen level).
#include "UefiShellDebug1CommandsLibStrings.h"
#include "shell/UefiShellDebug1CommandsLib/Debug1Command.h"
#include "shell/UefiShellDebug1CommandsLib/Debug1Pool.h"
#include "shell/UefiShellDebug1CommandsLib/SmbiosView/SmbiosPrint.h"
#include "shell/UefiShellDebug1CommandsLib/SmbiosView/SmbiosWalk.h"
#include "shell/lib/ShellNumberText.h"
#include "support/base/memory/Guid.h"
#include "support/base/memory/Memory.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Implements the smbiosview command, from its options to its output. CmdSmbiosview parses the
// command line, CheckWords rejects bad combinations, and View looks up both entry points and runs
// one pass over each that exists, the 2.x table first. A pass opens the table, builds its
// statistics and then prints either those or the structures, so OpenTable must come first: it
// fills in the bounds and the structure count that the later steps use. The SMBIOS_PASS carries
// this state between the steps, and the first pass that fails keeps the next from running.
constexpr const CHAR16 *kCommand = u"smbiosview";
// Marks a query without a type filter. It shares the number space of real types, so asking for
// type 254 lists every type.
constexpr UINT8 kAnyType = 0xFE;

// The row with the null name ends the table and must stay last.
constexpr OPTION_TABLE_ENTRY kOptions[] = {{u"-t", OptionValue},
                                           {u"-h", OptionValue},
                                           {u"-s", OptionFlag},
                                           {u"-a", OptionFlag},
                                           {nullptr, OptionEnd}};

constexpr EFI_GUID kSmbiosTableGuid = {
    0xEB9D2D31, 0x2D88, 0x11D3, {0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
constexpr EFI_GUID kSmbios3TableGuid = {
    0xF2FD1544, 0x9794, 0x4A2C, {0x99, 0x2E, 0xE5, 0xBB, 0xCF, 0x20, 0xE3, 0x94}};

// One row of the statistics table. The offset is 32 bits: a 3.0 table may pass 64 KiB.
struct SMBIOS_STAT_RECORD {
  // Counts from 1, unlike the index printed in the structure listing, which starts at 0.
  UINT16 Index;
  UINT8 Type;
  UINT16 Handle;
  UINT32 Offset;
  UINT16 Length;
};

// What one pass over a table needs: its bytes, its structure count and its statistics.
struct SMBIOS_PASS {
  // Null when the system has no table of this kind; View then skips the pass.
  const UINT8 *EntryPoint;
  BOOLEAN Is64;
  SMBIOS_VIEW_TABLE Table;
  UINTN Structures;
  // Pool memory that BuildStatistics allocates and View frees after the pass, whatever its result.
  SMBIOS_STAT_RECORD *Statistics;
};

// Single means that the user named a handle, and Handle is then the one to show. Otherwise RunPass
// fills Handle with the first handle of the table.
struct QUERY {
  UINT8 Type;
  BOOLEAN Single;
  UINT16 Handle;
  BOOLEAN Statistics;
  UINT8 Level;
};

// Takes the first entry with this GUID. When there is none, *Table is left as it was, so the
// caller must set it beforehand.
[[nodiscard]] EFI_STATUS SmbiosFindConfigTable(const EFI_GUID *Guid, VOID **Table) {
  for (UINTN Index = 0; Index < gST->NumberOfTableEntries; Index++) {
    if (CompareGuid(&gST->ConfigurationTable[Index].VendorGuid, Guid)) {
      *Table = gST->ConfigurationTable[Index].VendorTable;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

const UINT8 *FindEntryPoint(const EFI_GUID *Guid) {
  VOID *Table = nullptr;
  return EFI_ERROR(SmbiosFindConfigTable(Guid, &Table)) ? nullptr : (const UINT8 *)Table;
}

VOID PrintLine(UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    (VOID) ShellPrintFormatted(-1, -1, u"=");
  }
  (VOID) ShellPrintFormatted(-1, -1, u"\n");
}

// The anchor's bytes as text of their own (the anchor carries no NUL).
VOID SayAnchor(const UINT8 *Anchor, UINTN Size) {
  // Zeroed and one byte longer than the five-byte anchor, so the copy is terminated. Size must not
  // go above 5.
  CHAR8 Text[6] = {};
  CopyMem(Text, Anchor, Size);
  Debug1Say(STR_SMBIOSVIEW_ANCHOR, (const CHAR8 *)Text);
}

// Reads the 2.x entry point by byte offsets, since its fields are not all aligned. A missing entry
// is reported at every level, even SHOW_NONE, because that test comes first.
VOID SmbiosPrintEntryPoint(const UINT8 *Entry, UINT8 Level) {
  if (Entry == nullptr) {
    Debug1Say(STR_SMBIOSVIEW_TABLE_NULL);
    return;
  }
  if (Level == SHOW_NONE) {
    return;
  }
  if (Level == SHOW_OUTLINE) {
    (VOID) ShellPrintFormatted(-1, -1, u"\n");
    return;
  }
  Debug1Say(STR_SMBIOSVIEW_ENTRY_POINT);
  SayAnchor(Entry, 4);
  Debug1Say(STR_SMBIOSVIEW_EPS_CHECKSUM, (int)Entry[4]);
  Debug1Say(STR_SMBIOSVIEW_ENTRY_POINT_LEN, (int)Entry[5]);
  Debug1Say(STR_SMBIOSVIEW_VERSION, (int)Entry[6], (int)Entry[7]);
  Debug1Say(STR_SMBIOSVIEW_NUMBER_OF_STRUCTURES, (int)SmbiosRead16(Entry + 0x1C));
  Debug1Say(STR_SMBIOSVIEW_MAX_STRUCT_SIZE, (int)SmbiosRead16(Entry + 8));
  // Widened to 64 bits because the 3.0 printer passes a 64-bit address to the same string.
  Debug1Say(STR_SMBIOSVIEW_TABLE_ADDRESS, (UINT64)SmbiosRead32(Entry + 0x18));
  Debug1Say(STR_SMBIOSVIEW_TABLE_LENGTH, (int)SmbiosRead16(Entry + 0x16));
  if (Level >= SHOW_DETAIL) {
    Debug1Say(STR_SMBIOSVIEW_ENTRY_POINT_REVISION, (int)Entry[0x0A]);
    Debug1Say(STR_SMBIOSVIEW_BCD_REVISION, (int)Entry[0x1E]);
    // The second anchor is five bytes long and has no NUL either, so it needs a zeroed buffer too.
    CHAR8 Inter[6] = {};
    CopyMem(Inter, Entry + 0x10, 5);
    Debug1Say(STR_SMBIOSVIEW_INTER_ANCHOR, (const CHAR8 *)Inter);
    Debug1Say(STR_SMBIOSVIEW_INTER_CHECKSUM, (int)Entry[0x15]);
    Debug1Say(STR_SMBIOSVIEW_FORMATTED_AREA);
    PrintHexDump(2, 0, 5, Entry + 0x0B);
  }
  (VOID) ShellPrintFormatted(-1, -1, u"\n");
}

// The 3.0 anchor is one byte longer than the 2.x one, so checksum, length and version each sit one
// byte further on. This entry point holds a maximum table size but no structure count, which is
// why OpenTable has to count them.
VOID SmbiosPrintEntryPoint64(const UINT8 *Entry, UINT8 Level) {
  if (Entry == nullptr) {
    Debug1Say(STR_SMBIOSVIEW_TABLE_NULL);
    return;
  }
  if (Level == SHOW_NONE) {
    return;
  }
  if (Level == SHOW_OUTLINE) {
    (VOID) ShellPrintFormatted(-1, -1, u"\n");
    return;
  }
  Debug1Say(STR_SMBIOSVIEW_ENTRY_POINT_64);
  SayAnchor(Entry, 5);
  Debug1Say(STR_SMBIOSVIEW_EPS_CHECKSUM, (int)Entry[5]);
  Debug1Say(STR_SMBIOSVIEW_ENTRY_POINT_LEN, (int)Entry[6]);
  Debug1Say(STR_SMBIOSVIEW_VERSION, (int)Entry[7], (int)Entry[8]);
  Debug1Say(STR_SMBIOSVIEW_DOCREV, (int)Entry[9]);
  Debug1Say(STR_SMBIOSVIEW_TABLE_MAX_SIZE, (int)SmbiosRead32(Entry + 0x0C));
  Debug1Say(STR_SMBIOSVIEW_TABLE_ADDRESS, SmbiosRead64(Entry + 0x10));
  if (Level >= SHOW_DETAIL) {
    Debug1Say(STR_SMBIOSVIEW_ENTRY_POINT_REVISION, (int)Entry[0x0A]);
  }
  (VOID) ShellPrintFormatted(-1, -1, u"\n");
}

// The table of an entry point, its structure count and, for 3.0, the size its walk found.
SHELL_STATUS OpenTable(SMBIOS_PASS *Pass) {
  const UINT8 *Entry = Pass->EntryPoint;
  if (!Pass->Is64) {
    if (CompareMem(Entry, "_SM_", 4) != 0) {
      Debug1Say(STR_SMBIOSVIEW_DAMAGED);
      return SHELL_NOT_FOUND;
    }
    Pass->Table.Start = (const UINT8 *)(UINTN)SmbiosRead32(Entry + 0x18);
    Pass->Table.End = Pass->Table.Start + SmbiosRead16(Entry + 0x16);
    Pass->Table.WalkEnd = Pass->Table.End;
    Pass->Table.Major = Entry[6];
    Pass->Table.Minor = Entry[7];
    Pass->Structures = SmbiosRead16(Entry + 0x1C);
    return SHELL_SUCCESS;
  }
  if (CompareMem(Entry, "_SM3_", 5) != 0) {
    Debug1Say(STR_SMBIOSVIEW_DAMAGED);
    return SHELL_NOT_FOUND;
  }
  Pass->Table.Start = (const UINT8 *)(UINTN)SmbiosRead64(Entry + 0x10);
  // A maximum, not the real size; WalkEnd is set below once the walk has found where the
  // structures stop.
  Pass->Table.End = Pass->Table.Start + SmbiosRead32(Entry + 0x0C);
  Pass->Table.Major = Entry[7];
  Pass->Table.Minor = Entry[8];
  // The structures up to the end-of-table one; a structure that runs past the maximum size
  // means the table cannot be trusted.
  UINTN Size = 0;
  Pass->Structures = 0;
  for (const UINT8 *At = Pass->Table.Start; At < Pass->Table.End;) {
    // The size is also the step to the next structure, so a size of 0 must end the walk or it
    // would never advance.
    UINTN StructureSize = SmbiosStructureSize(&Pass->Table, At);
    if (StructureSize == 0) {
      return SHELL_NOT_FOUND;
    }
    Pass->Structures++;
    // Type 127 is the end-of-table structure. It is counted as a structure, but only its four
    // header bytes go into the size: structures of 40 and 60 bytes before it give a Size of 104
    // and a count of 3.
    if (At[0] == 127) {
      Size += 4;
      break;
    }
    Size += StructureSize;
    At += StructureSize;
  }
  Pass->Table.WalkEnd = Pass->Table.Start + Size;
  return SHELL_SUCCESS;
}

SHELL_STATUS BuildStatistics(SMBIOS_PASS *Pass) {
  // One record is allocated even for an empty table, so that a null pointer means only that memory
  // ran out. The zeroing matters too: if the walk below stops early, the remaining rows hold
  // zeros, and ShowStatistics goes through all of them.
  Pass->Statistics = (SMBIOS_STAT_RECORD *)AllocateZeroedPool(
      (Pass->Structures == 0 ? 1 : Pass->Structures) * sizeof(SMBIOS_STAT_RECORD));
  if (Pass->Statistics == nullptr) {
    Debug1Say(STR_SMBIOSVIEW_OUT_OF_MEMORY);
    return SHELL_NOT_FOUND;
  }
  // 0xFFFF stands for no handle: passed in, it asks for the first structure, and coming back it
  // ends the loop.
  UINT16 Handle = 0xFFFF;
  (VOID) SmbiosGetStructure(&Pass->Table, &Handle, nullptr, nullptr);
  UINT32 Offset = 0;
  for (UINTN Index = 1; Index <= Pass->Structures && Handle != 0xFFFF; Index++) {
    const UINT8 *Buffer = nullptr;
    UINT16 Length = 0;
    // Saved first, because the call replaces Handle with the one that follows.
    UINT16 Found = Handle;
    if (SmbiosGetStructure(&Pass->Table, &Handle, &Buffer, &Length) != 0) {
      break;
    }
    Pass->Statistics[Index - 1] = {(UINT16)Index, Buffer[0], Found, Offset, Length};
    // Offsets are the running sum of the lengths: structures of 40, 60 and 30 bytes start at 0, 40
    // and 100.
    Offset += Length;
  }
  return SHELL_SUCCESS;
}

// Shows the entry point at SHOW_DETAIL whatever level was asked for, and needs BuildStatistics to
// have run on the pass.
SHELL_STATUS ShowStatistics(const SMBIOS_PASS *Pass) {
  (VOID) ShellPrintFormatted(-1, -1, u"\n");
  PrintLine(60);
  if (Pass->Is64) {
    SmbiosPrintEntryPoint64(Pass->EntryPoint, SHOW_DETAIL);
  } else {
    SmbiosPrintEntryPoint(Pass->EntryPoint, SHOW_DETAIL);
  }
  if (Pass->Statistics == nullptr) {
    Debug1Say(STR_SMBIOSVIEW_NO_STATISTICS);
    return SHELL_NOT_FOUND;
  }
  PrintLine(60);
  for (UINTN Index = 0; Index < Pass->Structures; Index++) {
    const SMBIOS_STAT_RECORD &Record = Pass->Statistics[Index];
    Debug1Say(STR_SMBIOSVIEW_STAT_INDEX, (int)Record.Index);
    Debug1Say(STR_SMBIOSVIEW_STAT_TYPE, (int)Record.Type);
    Debug1Say(STR_SMBIOSVIEW_STAT_HANDLE, (int)Record.Handle);
    Debug1Say(STR_SMBIOSVIEW_STAT_OFFSET, (int)Record.Offset);
    Debug1Say(STR_SMBIOSVIEW_STAT_LENGTH, (int)Record.Length);
    (VOID) ShellPrintFormatted(-1, -1, u"\n");
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS ShowStructures(const SMBIOS_PASS *Pass, const QUERY *Query) {
  if (Pass->Is64) {
    SmbiosPrintEntryPoint64(Pass->EntryPoint, Query->Level);
  } else {
    SmbiosPrintEntryPoint(Pass->EntryPoint, Query->Level);
  }
  PrintLine(57);
  Debug1Say(STR_SMBIOSVIEW_QUERY_CONDITIONS);
  if (Query->Type == kAnyType) {
    Debug1Say(STR_SMBIOSVIEW_QUERY_TYPE_RANDOM);
  } else {
    Debug1Say(STR_SMBIOSVIEW_QUERY_TYPE, (int)Query->Type);
  }
  if (Query->Single) {
    Debug1Say(STR_SMBIOSVIEW_QUERY_HANDLE, (int)Query->Handle);
  } else {
    Debug1Say(STR_SMBIOSVIEW_QUERY_HANDLE_RANDOM);
  }
  Debug1Say(STR_SMBIOSVIEW_SHOW_TYPE);
  (VOID) ShellPrintFormatted(-1, -1, u"%s\n\n", SmbiosLevelName(Query->Level));
  // A copy, because the walk advances the handle while the query stays unchanged.
  UINT16 Handle = Query->Handle;
  for (UINTN Index = 0; Index < Pass->Structures && Handle != 0xFFFF; Index++) {
    const UINT8 *Buffer = nullptr;
    UINT16 Length = 0;
    // A fetch that fails ends the listing but not the command: the closing line is still printed
    // and the result is success, so a second table still gets its turn.
    if (SmbiosGetStructure(&Pass->Table, &Handle, &Buffer, &Length) != 0) {
      break;
    }
    // Skipped structures still count in Index, so the printed index is the place in the walk and
    // not the number of matches so far.
    if (Query->Type != kAnyType && Query->Type != Buffer[0]) {
      continue;
    }
    (VOID) ShellPrintFormatted(-1, -1, u"\n");
    PrintLine(57);
    // The handle is read from the structure itself, as Handle already refers to the next one.
    Debug1Say(STR_SMBIOSVIEW_STRUCTURE_TYPE_HANDLE, (int)Buffer[0], (int)SmbiosHandleOf(Buffer));
    Debug1Say(STR_SMBIOSVIEW_INDEX_LENGTH, (int)Index, (int)Length);
    Debug1Say(STR_SMBIOSVIEW_ADDRESS, (UINT64)(UINTN)Buffer);
    PrintHexDump(0, 0, Length, Buffer);
    if (Query->Level != SHOW_NONE) {
      SmbiosPrintOneStructure(&Pass->Table, Buffer, Query->Level);
      (VOID) ShellPrintFormatted(-1, -1, u"\n");
    }
    if (Query->Single) {
      break;
    }
    if (ShellBreakRequested()) {
      // Any result but success also stops View from going on to the second table, so one break
      // ends the whole command.
      return SHELL_NOT_FOUND;
    }
  }
  (VOID) ShellPrintFormatted(-1, -1, u"\n");
  PrintLine(57);
  return SHELL_SUCCESS;
}

// Steps 6 to 9 over one table.
SHELL_STATUS RunPass(SMBIOS_PASS *Pass, QUERY Query) {
  SHELL_STATUS Result = OpenTable(Pass);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  Result = BuildStatistics(Pass);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  if (!Query.Single) {
    Query.Handle = 0xFFFF;
    (VOID) SmbiosGetStructure(&Pass->Table, &Query.Handle, nullptr, nullptr);
  }
  return Query.Statistics ? ShowStatistics(Pass) : ShowStructures(Pass, &Query);
}

// Must run before View, which converts the values of -t and -h without testing them for null.
SHELL_STATUS CheckWords(const PARSED_OPTION_LIST *Package) {
  if (ShellOptionPositionalCount(Package) > 1) {
    Debug1Say(STR_GEN_TOO_MANY, kCommand);
    return SHELL_INVALID_PARAMETER;
  }
  constexpr const CHAR16 *kValued[] = {u"-t", u"-h"};
  for (const CHAR16 *Option : kValued) {
    if (ShellOptionIsPresent(Package, Option) && ShellOptionValue(Package, Option) == nullptr) {
      Debug1Say(STR_GEN_NO_VALUE, kCommand, Option);
      return SHELL_INVALID_PARAMETER;
    }
  }
  UINTN Given = 0;
  constexpr const CHAR16 *kExclusive[] = {u"-t", u"-h", u"-s", u"-a"};
  for (const CHAR16 *Option : kExclusive) {
    Given += ShellOptionIsPresent(Package, Option) ? 1 : 0;
  }
  // The four options exclude each other, also where a pair would make sense: -t with -a counts 2
  // and is refused. View can therefore apply its options one after another, as no more than one is
  // present.
  if (Given > 1) {
    Debug1Say(STR_GEN_TOO_MANY, kCommand);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS View(const PARSED_OPTION_LIST *Package) {
  SMBIOS_PASS Passes[2] = {{FindEntryPoint(&kSmbiosTableGuid), FALSE, {}, 0, nullptr},
                           {FindEntryPoint(&kSmbios3TableGuid), TRUE, {}, 0, nullptr}};
  if (Passes[0].EntryPoint == nullptr && Passes[1].EntryPoint == nullptr) {
    Debug1Say(STR_SMBIOSVIEW_CANNOT_GET_TABLE);
    return SHELL_NOT_FOUND;
  }
  QUERY Query = {kAnyType, FALSE, 0, ShellOptionIsPresent(Package, u"-s"), SHOW_DETAIL};
  if (ShellOptionIsPresent(Package, u"-t")) {
    // Only the low byte is kept, so 260 selects type 4.
    Query.Type = (UINT8)ShellTextToUintn(ShellOptionValue(Package, u"-t"));
  }
  if (ShellOptionIsPresent(Package, u"-h")) {
    Query.Single = TRUE;
    Query.Handle = (UINT16)ShellTextToUintn(ShellOptionValue(Package, u"-h"));
  }
  if (ShellOptionIsPresent(Package, u"-a")) {
    Query.Level = SHOW_ALL;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  for (SMBIOS_PASS &Pass : Passes) {
    // A missing entry point leaves Result alone, so a system with just one of the two tables works
    // normally.
    if (Pass.EntryPoint != nullptr && Result == SHELL_SUCCESS) {
      Result = RunPass(&Pass, Query);
    }
    // Outside the test above, so that the buffer is also freed when the pass failed after
    // allocating it.
    if (Pass.Statistics != nullptr) {
      Debug1FreePool(Pass.Statistics);
    }
  }
  return Result;
}

}  // namespace

SHELL_STATUS EFIAPI CmdSmbiosview(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  PARSED_OPTION_LIST *Package = nullptr;
  SHELL_STATUS Result = Debug1CommandStart(kCommand, kOptions, FALSE, &Package);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  // Both outcomes of the check lead to the single free below, so a new early return between here
  // and there would leak the option list.
  Result = CheckWords(Package);
  if (Result == SHELL_SUCCESS) {
    Result = View(Package);
  }
  ShellOptionListFree(Package);
  return Result;
}
