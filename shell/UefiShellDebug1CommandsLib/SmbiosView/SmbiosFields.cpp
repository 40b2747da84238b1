// The bounded field forms of the listing and the shared caption-and-value printers.
#include "shell/UefiShellDebug1CommandsLib/SmbiosView/SmbiosFields.h"

#include "UefiShellDebug1CommandsLibStrings.h"
#include "shell/UefiShellDebug1CommandsLib/Debug1Command.h"

// Reads, checks and prints the fields of one SMBIOS structure, and prints coded values that
// several structure types share. Field reads in SmbiosListing go through Need, which compares them
// with the structure's length byte and sets Stopped_ on the first that does not fit. Nothing here
// clears Stopped_, so later reads give 0 and the printing methods stay silent; callers can list
// fields in a row without testing each one. The free SmbiosPrint functions do not know that flag,
// so their caller must already hold a value that was really read. Captioned values appear as raw
// numbers below SHOW_DETAIL and as text from there on.
BOOLEAN SmbiosListing::AtLeast(UINT8 Major, UINT8 Minor) const {
  return Table_->Major > Major || (Table_->Major == Major && Table_->Minor >= Minor);
}

// A field may end exactly at the length: in a structure of 26 bytes, 4 bytes at 22 pass and 4
// bytes at 23 stop the listing. Once stopped, even offsets that fit are refused.
BOOLEAN SmbiosListing::Need(UINTN Offset, UINTN Size) {
  if (!Stopped_ && Offset + Size > Length()) {
    Stopped_ = TRUE;
  }
  return !Stopped_;
}

// A 0 from here can be a stored 0 or a refused read, so a caller that acts on the result has to
// look at Stopped().
UINT64 SmbiosListing::Value(UINTN Offset, UINTN Size) {
  if (!Need(Offset, Size)) {
    return 0;
  }
  const UINT8 *At = Structure_ + Offset;
  switch (Size) {
    case 1:
      return At[0];
    case 2:
      return SmbiosRead16(At);
    case 4:
      return SmbiosRead32(At);
    default:
      return SmbiosRead64(At);
  }
}

// SmbiosGetString takes the address of the pointer, so it gets a local copy and Structure_ keeps
// pointing at the structure. A null result becomes "", which callers can print without a test.
const CHAR8 *SmbiosListing::StringNumber(UINT8 Number) {
  const UINT8 *Structure = Structure_;
  const CHAR8 *Text = SmbiosGetString(Table_, &Structure, Number);
  return Text == nullptr ? "" : Text;
}

const CHAR8 *SmbiosListing::StringOf(UINTN Offset) { return StringNumber((UINT8)Value(Offset, 1)); }

VOID SmbiosListing::String(const CHAR8 *Label, UINTN Offset) {
  const CHAR8 *Text = StringOf(Offset);
  // Tested after the fetch, since the fetch itself may be what stops the listing; Decimal and Hex
  // keep the same order.
  if (!Stopped_) {
    (VOID) ShellPrintFormatted(-1, -1, u"%a: %a\n", Label, Text);
  }
}

VOID SmbiosListing::Decimal(const CHAR8 *Label, UINTN Offset, UINTN Size) {
  UINT64 Number = Value(Offset, Size);
  if (!Stopped_) {
    (VOID) ShellPrintFormatted(-1, -1, u"%a: %lu\n", Label, Number);
  }
}

VOID SmbiosListing::Hex(const CHAR8 *Label, UINTN Offset, UINTN Size) {
  UINT64 Number = Value(Offset, Size);
  if (!Stopped_) {
    (VOID) ShellPrintFormatted(-1, -1, u"%a: 0x%lx\n", Label, Number);
  }
}

VOID SmbiosListing::Hex64(const CHAR8 *Label, UINTN Offset) { Hex(Label, Offset, 8); }

// The whole block must fit or nothing is printed, not even the label.
VOID SmbiosListing::Dump(const CHAR8 *Label, UINTN Offset, UINTN Size) {
  if (!Need(Offset, Size)) {
    return;
  }
  Debug1Say(STR_SMBIOSVIEW_DUMP);
  (VOID) ShellPrintFormatted(-1, -1, u"%a", Label);
  Debug1Say(STR_SMBIOSVIEW_DUMP_SIZE, (int)Size);
  PrintHexDump(0, 0, Size, Structure_ + Offset);
}

// Callers read Value before this call, so a failed read has already set Stopped_ and the caption
// is held back too. FALSE also means the raw form was printed, so a caller with more fields left
// must go on to them.
BOOLEAN SmbiosListing::Caption(EFI_STRING_ID Caption, UINT64 Value) {
  if (Stopped_) {
    return FALSE;
  }
  Debug1Say(Caption);
  if (!Detailed()) {
    (VOID) ShellPrintFormatted(-1, -1, u"0x%lx\n", Value);
    return FALSE;
  }
  return TRUE;
}

VOID SmbiosListing::Enumeration(EFI_STRING_ID Caption, const SMBIOS_VALUES &Values, UINT16 Value) {
  // The parameter Caption hides the method of that name, hence this->.
  if (this->Caption(Caption, Value)) {
    SmbiosPrintValue(Values.Rows, Values.Count, Value);
  }
}

VOID SmbiosListing::BitField(EFI_STRING_ID Caption, const SMBIOS_BITS &Bits, UINT32 Value) {
  if (this->Caption(Caption, Value)) {
    SmbiosPrintBitNames(Bits.Rows, Bits.Count, Value);
  }
}

namespace {

VOID CaptionedValue(EFI_STRING_ID Caption, const SMBIOS_VALUES &Values, UINT8 Value, UINT8 Level) {
  Debug1Say(Caption);
  if (Level < SHOW_DETAIL) {
    (VOID) ShellPrintFormatted(-1, -1, u"0x%x\n", (int)Value);
    return;
  }
  SmbiosPrintValue(Values.Rows, Values.Count, Value);
}

VOID CaptionedBits(EFI_STRING_ID Caption, const SMBIOS_BITS &Bits, UINT32 Value, UINT8 Level) {
  Debug1Say(Caption);
  if (Level < SHOW_DETAIL) {
    (VOID) ShellPrintFormatted(-1, -1, u"0x%x\n", (int)Value);
    return;
  }
  SmbiosPrintBitNames(Bits.Rows, Bits.Count, Value);
}

}  // namespace

VOID SmbiosPrintChassisState(UINT8 Value, UINT8 Level) {
  CaptionedValue(STR_SMBIOSVIEW_CHASSIS_STATUS, gSmbiosChassisStates, Value, Level);
}

VOID SmbiosPrintEccCapability(UINT8 Value, UINT8 Level) {
  CaptionedBits(STR_SMBIOSVIEW_ECC_CAPABILITY, gSmbiosMemoryErrorCorrecting, Value, Level);
}

VOID SmbiosPrintInterleave(UINT8 Value, UINT8 Level) {
  CaptionedValue(STR_SMBIOSVIEW_INTERLEAVE, gSmbiosMemoryInterleave, Value, Level);
}

VOID SmbiosPrintMemoryTypes(UINT16 Value, UINT8 Level) {
  CaptionedBits(STR_SMBIOSVIEW_MODULE_MEMORY_TYPE, gSmbiosModuleTypes, Value, Level);
}

VOID SmbiosPrintPortConnectorType(UINT8 Value, UINT8 Level) {
  CaptionedValue(STR_SMBIOSVIEW_PORT_CONNECTOR_TYPE, gSmbiosPortConnectorTypes, Value, Level);
}

VOID SmbiosPrintSlotType(UINT8 Value, UINT8 Level) {
  CaptionedValue(STR_SMBIOSVIEW_SLOT_TYPE, gSmbiosSlotTypes, Value, Level);
}

VOID SmbiosPrintOnboardDeviceType(UINT8 Value, UINT8 Level) {
  CaptionedValue(STR_SMBIOSVIEW_ONBOARD_DEVICE_TYPE, gSmbiosOnboardDeviceTypes, Value, Level);
}

VOID SmbiosPrintEventLogType(UINT8 Value, UINT8 Level) {
  CaptionedValue(STR_SMBIOSVIEW_EVENT_LOG_TYPE, gSmbiosEventLogTypes, Value, Level);
}

VOID SmbiosPrintEventDataFormat(UINT8 Value, UINT8 Level) {
  CaptionedValue(STR_SMBIOSVIEW_EVENT_DATA_FORMAT, gSmbiosEventDataFormats, Value, Level);
}

VOID SmbiosPrintMemoryErrorType(UINT8 Value, UINT8 Level) {
  CaptionedValue(STR_SMBIOSVIEW_MEMORY_ERROR_TYPE, gSmbiosMemoryErrorTypes, Value, Level);
}

VOID SmbiosPrintErrorGranularity(UINT8 Value, UINT8 Level) {
  CaptionedValue(STR_SMBIOSVIEW_ERROR_GRANULARITY, gSmbiosMemoryErrorGranularities, Value, Level);
}

VOID SmbiosPrintErrorOperation(UINT8 Value, UINT8 Level) {
  CaptionedValue(STR_SMBIOSVIEW_ERROR_OPERATION, gSmbiosMemoryErrorOperations, Value, Level);
}

VOID SmbiosPrintLogAccessMethod(UINT8 Value, UINT8 Level) {
  Debug1Say(STR_SMBIOSVIEW_ACCESS_METHOD);
  if (Level < SHOW_DETAIL) {
    (VOID) ShellPrintFormatted(-1, -1, u"0x%x\n", (int)Value);
    return;
  }
  constexpr EFI_STRING_ID kMethods[] = {
      STR_SMBIOSVIEW_ACCESS_INDEX_1_DATA_1, STR_SMBIOSVIEW_ACCESS_INDEX_2_DATA_1,
      STR_SMBIOSVIEW_ACCESS_INDEX_1_DATA_2, STR_SMBIOSVIEW_ACCESS_MEMORY_32,
      STR_SMBIOSVIEW_ACCESS_GPNV};
  // Keeps the index inside the five entries of kMethods. Values 5 to 127 are reported as available
  // and 128 to 255 as OEM.
  if (Value <= 4) {
    Debug1Say(kMethods[Value]);
  } else {
    Debug1Say(Value <= 127 ? STR_SMBIOSVIEW_ACCESS_AVAILABLE : STR_SMBIOSVIEW_ACCESS_OEM);
  }
}

VOID SmbiosPrintModuleSize(UINT8 Value, UINT8 Level) {
  Debug1Say(STR_SMBIOSVIEW_MEMORY_SIZE);
  if (Level < SHOW_DETAIL) {
    (VOID) ShellPrintFormatted(-1, -1, u"0x%x\n", (int)Value);
    return;
  }
  // Bit 7 tells the banks and is masked off here: 0x85 leaves 5, prints 1 << 5 = 32 MB, then
  // double bank. The three highest codes are taken out first because they are not exponents.
  switch (Value & 0x7F) {
    case 0x7D:
      Debug1Say(STR_SMBIOSVIEW_SIZE_NOT_DETERMINABLE);
      break;
    case 0x7E:
      Debug1Say(STR_SMBIOSVIEW_MODULE_NOT_ENABLED);
      break;
    case 0x7F:
      Debug1Say(STR_SMBIOSVIEW_NOT_INSTALLED);
      break;
    default:
      // A size of 2^n MB for n below 0x7D; past 2^31 the number no longer fits what is printed.
      Debug1Say(STR_SMBIOSVIEW_MODULE_SIZE_MB, (UINT64)1 << ((Value & 0x7F) & 63));
      break;
  }
  Debug1Say((Value & 0x80) != 0 ? STR_SMBIOSVIEW_DOUBLE_BANK : STR_SMBIOSVIEW_SINGLE_BANK);
}
