// Printing the fields of one structure: every read is checked against the structure's
// formatted part, and the first one outside it ends the listing.
#pragma once

#include "Uefi/HiiPackages.h"
#include "shell/UefiShellDebug1CommandsLib/SmbiosView/SmbiosValueTables.h"

class SmbiosListing {
 public:
  SmbiosListing(const SMBIOS_VIEW_TABLE *Table, const UINT8 *Structure, UINT8 Level)
      : Table_(Table), Structure_(Structure), Level_(Level) {}

  UINT8 Type() const { return Structure_[0]; }
  UINT8 Length() const { return Structure_[1]; }
  UINT8 Level() const { return Level_; }
  BOOLEAN Detailed() const { return Level_ >= SHOW_DETAIL; }
  BOOLEAN AtLeast(UINT8 Major, UINT8 Minor) const;
  const UINT8 *Bytes() const { return Structure_; }
  const SMBIOS_VIEW_TABLE *Table() const { return Table_; }

  // TRUE when Size bytes at Offset lie in the formatted part; otherwise the listing stops.
  BOOLEAN Need(UINTN Offset, UINTN Size);
  BOOLEAN Stopped() const { return Stopped_; }
  VOID Stop() { Stopped_ = TRUE; }

  // Values of Size bytes (1, 2, 4 or 8); 0 once stopped.
  UINT64 Value(UINTN Offset, UINTN Size);
  // The string a byte at Offset names, "" for none.
  const CHAR8 *StringOf(UINTN Offset);
  const CHAR8 *StringNumber(UINT8 Number);

  // The field forms.
  VOID String(const CHAR8 *Label, UINTN Offset);
  VOID Decimal(const CHAR8 *Label, UINTN Offset, UINTN Size);
  VOID Hex(const CHAR8 *Label, UINTN Offset, UINTN Size);
  VOID Hex64(const CHAR8 *Label, UINTN Offset);
  VOID Dump(const CHAR8 *Label, UINTN Offset, UINTN Size);
  // Caption, then the raw value at level 2 or its text.
  VOID Enumeration(EFI_STRING_ID Caption, const SMBIOS_VALUES &Values, UINT16 Value);
  VOID BitField(EFI_STRING_ID Caption, const SMBIOS_BITS &Bits, UINT32 Value);
  // Caption, then at level 2 the raw value: TRUE when the caller goes on decoding it.
  BOOLEAN Caption(EFI_STRING_ID Caption, UINT64 Value);

 private:
  const SMBIOS_VIEW_TABLE *Table_;
  const UINT8 *Structure_;
  UINT8 Level_;
  BOOLEAN Stopped_ = FALSE;
};

// Caption-and-value printers shared by several structure types.
VOID SmbiosPrintChassisState(UINT8 Value, UINT8 Level);
VOID SmbiosPrintEccCapability(UINT8 Value, UINT8 Level);
VOID SmbiosPrintInterleave(UINT8 Value, UINT8 Level);
VOID SmbiosPrintMemoryTypes(UINT16 Value, UINT8 Level);
VOID SmbiosPrintPortConnectorType(UINT8 Value, UINT8 Level);
VOID SmbiosPrintSlotType(UINT8 Value, UINT8 Level);
VOID SmbiosPrintOnboardDeviceType(UINT8 Value, UINT8 Level);
VOID SmbiosPrintEventLogType(UINT8 Value, UINT8 Level);
VOID SmbiosPrintEventDataFormat(UINT8 Value, UINT8 Level);
VOID SmbiosPrintMemoryErrorType(UINT8 Value, UINT8 Level);
VOID SmbiosPrintErrorGranularity(UINT8 Value, UINT8 Level);
VOID SmbiosPrintErrorOperation(UINT8 Value, UINT8 Level);
VOID SmbiosPrintLogAccessMethod(UINT8 Value, UINT8 Level);
VOID SmbiosPrintModuleSize(UINT8 Value, UINT8 Level);

// The listings of each group of structure types; FALSE for a type the group does not hold.
BOOLEAN SmbiosListPlatform(SmbiosListing *Listing);
BOOLEAN SmbiosListMemory(SmbiosListing *Listing);
BOOLEAN SmbiosListDevices(SmbiosListing *Listing);
