// One structure's listing: the header lines at every level, then its fields by type.
#include "UefiShellDebug1CommandsLibStrings.h"
#include "shell/UefiShellDebug1CommandsLib/Debug1Command.h"
#include "shell/UefiShellDebug1CommandsLib/SmbiosView/SmbiosFields.h"

// Makes sure that the structure fits in the table before reading its bytes, then offers one
// SmbiosListing to the platform, memory and device listers in turn. The first to return TRUE ends
// the call; a type that none of them takes gets a single fixed line.
VOID SmbiosPrintOneStructure(const SMBIOS_VIEW_TABLE *Table, const UINT8 *Structure, UINT8 Level) {
  if (!SmbiosStructureFits(Table, Structure)) {
    return;
  }
  Debug1Say(STR_SMBIOSVIEW_STRUCTURE_TYPE);
  SmbiosPrintValue(gSmbiosStructureTypes.Rows, gSmbiosStructureTypes.Count, Structure[0]);
  Debug1Say(STR_SMBIOSVIEW_FORMAT_PART_LEN, (int)Structure[1]);
  Debug1Say(STR_SMBIOSVIEW_STRUCTURE_HANDLE, (int)SmbiosHandleOf(Structure));
  // SHOW_NONE and SHOW_OUTLINE end here, before a listing is set up.
  if (Level <= SHOW_OUTLINE) {
    return;
  }
  SmbiosListing Listing(Table, Structure, Level);
  if (SmbiosListPlatform(&Listing) || SmbiosListMemory(&Listing) || SmbiosListDevices(&Listing)) {
    return;
  }
  switch (Structure[0]) {
    case 31:
      Debug1Say(STR_SMBIOSVIEW_TYPE31);
      break;
    case 126:
      Debug1Say(STR_SMBIOSVIEW_INACTIVE);
      break;
    case 127:
      Debug1Say(STR_SMBIOSVIEW_END_OF_TABLE);
      break;
    default:
      Debug1Say(STR_SMBIOSVIEW_TYPE_UNDEFINED);
      break;
  }
}
