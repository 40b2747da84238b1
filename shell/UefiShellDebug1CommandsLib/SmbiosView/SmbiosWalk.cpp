// The bounded structure and string walks of smbiosview.
#include "shell/UefiShellDebug1CommandsLib/SmbiosView/SmbiosWalk.h"

#include "UefiShellDebug1CommandsLibStrings.h"
#include "shell/UefiShellDebug1CommandsLib/Debug1Command.h"

// Walks a packed table of SMBIOS structures, each a formatted part followed by its strings and a
// double NUL. The lookups by string number and by handle both rely on NextStructure to find where
// a structure ends, and that calls SmbiosStructureFits before it uses a length. Multi-byte fields
// are put together from single bytes, so a structure may start at any address.
UINT16 SmbiosRead16(const UINT8 *Bytes) { return (UINT16)(Bytes[0] | (Bytes[1] << 8)); }

UINT32 SmbiosRead32(const UINT8 *Bytes) {
  return (UINT32)SmbiosRead16(Bytes) | ((UINT32)SmbiosRead16(Bytes + 2) << 16);
}

UINT64 SmbiosRead64(const UINT8 *Bytes) {
  return (UINT64)SmbiosRead32(Bytes) | ((UINT64)SmbiosRead32(Bytes + 4) << 32);
}

UINT16 SmbiosHandleOf(const UINT8 *Structure) { return SmbiosRead16(Structure + 2); }

BOOLEAN SmbiosStructureFits(const SMBIOS_VIEW_TABLE *Table, const UINT8 *Structure) {
  // The bytes left are compared with 4 before Structure[1] is read, so the length byte itself lies
  // inside the table.
  if (Structure < Table->Start || Structure >= Table->End || Table->End - Structure < 4) {
    return FALSE;
  }
  return Structure[1] >= 4 && Structure[1] <= Table->End - Structure;
}

namespace {

// The byte after the structure's closing double NUL, or NULL when that lies outside the table.
const UINT8 *NextStructure(const SMBIOS_VIEW_TABLE *Table, const UINT8 *Structure) {
  if (!SmbiosStructureFits(Table, Structure)) {
    return nullptr;
  }
  // The scan starts after the formatted part, because zero bytes inside that part are plain field
  // values and not an end mark.
  for (const UINT8 *At = Structure + Structure[1]; Table->End - At >= 2; At++) {
    if (At[0] == 0 && At[1] == 0) {
      return At + 2;
    }
  }
  return nullptr;
}

}  // namespace

const CHAR8 *SmbiosGetString(const SMBIOS_VIEW_TABLE *Table, const UINT8 **Structure, UINT16 N) {
  const UINT8 *Next = NextStructure(Table, *Structure);
  if (N == 0xFFFF) {
    *Structure = Next != nullptr ? Next : Table->End;
    return nullptr;
  }
  if (Next == nullptr || N == 0) {
    return nullptr;
  }
  // Every string up to the double NUL is ended inside the table.
  const UINT8 *At = *Structure + (*Structure)[1];
  // With a length of 4 and the bytes 'A' 0 'B' 0 0 after it, Next is offset 9. N = 2 stops at the
  // NUL at offset 5 and gives offset 6; N = 3 reaches offset 7, where 7 + 1 >= 9 - 1 gives NULL.
  for (UINT16 Index = 1; Index < N; Index++) {
    while (*At != 0) {
      At++;
    }
    if (At + 1 >= Next - 1) {
      return nullptr;
    }
    At++;
  }
  return (const CHAR8 *)At;
}

UINTN SmbiosStructureSize(const SMBIOS_VIEW_TABLE *Table, const UINT8 *Structure) {
  const UINT8 *Next = NextStructure(Table, Structure);
  return Next == nullptr ? 0 : (UINTN)(Next - Structure);
}

UINT8 SmbiosGetStructure(const SMBIOS_VIEW_TABLE *Table, UINT16 *Handle, const UINT8 **Buffer,
                         UINT16 *Length) {
  if (*Handle == 0xFFFF) {
    *Handle = SmbiosStructureFits(Table, Table->Start) ? SmbiosHandleOf(Table->Start) : 0xFFFF;
    return 0x83;
  }
  if (Buffer == nullptr || Length == nullptr) {
    Debug1Say(STR_SMBIOSVIEW_GET_STRUCT_NO_BUFFER);
    return 0x83;
  }
  *Length = 0;
  for (const UINT8 *At = Table->Start; At < Table->WalkEnd;) {
    UINTN Size = SmbiosStructureSize(Table, At);
    // A size of zero would leave At in place and repeat the loop for ever.
    if (Size == 0) {
      break;
    }
    if (SmbiosHandleOf(At) == *Handle) {
      const UINT8 *Next = At + Size;
      *Buffer = At;
      *Length = (UINT16)(Size > 0xFFFF ? 0xFFFF : Size);
      *Handle =
          Next < Table->WalkEnd && SmbiosStructureFits(Table, Next) ? SmbiosHandleOf(Next) : 0xFFFF;
      return 0;
    }
    At += Size;
  }
  *Handle = 0xFFFF;
  return 0x83;
}
