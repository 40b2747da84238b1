// The listing of the event log (15), the pointing device, battery, reset, security, power,
// probe and cooling structures (21 to 30), the management structures (34 to 36, 38, 42), the
// power supply (39), additional information (40), on-board devices (41), TPM (43) and the
// processor's additional information (44).
#include "UefiShellDebug1CommandsLibStrings.h"
#include "shell/UefiShellDebug1CommandsLib/Debug1Command.h"
#include "shell/UefiShellDebug1CommandsLib/Debug1Pool.h"
#include "shell/UefiShellDebug1CommandsLib/SmbiosView/SmbiosFields.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Prints the fields of event log, battery, probe, power supply, TPM and similar structures.
// SmbiosListDevices picks a routine by the structure's type byte, and that routine reads fields at
// fixed offsets through the shared SmbiosListing, which bounds the reads and remembers the first
// one that fails. Packed bytes are read once, handed to Caption, and split into their bit fields
// only when it returns TRUE. Routines that print or branch outside the listing's own methods check
// Stopped() or Need first. The event log alone follows an address out of the structure, and does
// so after its offsets and the memory map have been checked.
VOID Say(EFI_STRING_ID Id) { Debug1Say(Id); }

// Whether [Address, Address + Length) lies in one range of the memory map: the log area is
// read at an address the table names, and nothing else says the memory is there.
BOOLEAN InMemoryMap(UINT64 Address, UINT64 Length) {
  UINTN Size = 0, Key = 0, DescriptorSize = 0;
  UINT32 Version = 0;
  // Asking with a size of 0 is expected to fail with EFI_BUFFER_TOO_SMALL and to fill in the
  // needed size and the descriptor size. Any other status, or a descriptor size of 0 that would
  // keep the walk below from advancing, counts as not in the map.
  if (gBS->GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version) != EFI_BUFFER_TOO_SMALL ||
      DescriptorSize == 0) {
    return FALSE;
  }
  // The allocation that follows can itself split a range and lengthen the map, so there is room
  // for four more descriptors than were reported.
  Size += 4 * DescriptorSize;
  auto *Map = (UINT8 *)AllocatePool(Size);
  if (Map == nullptr) {
    return FALSE;
  }
  BOOLEAN Inside = FALSE;
  if (!EFI_ERROR(gBS->GetMemoryMap(&Size, (EFI_MEMORY_DESCRIPTOR *)Map, &Key, &DescriptorSize,
                                   &Version))) {
    // The step is the size the firmware reported, not sizeof(EFI_MEMORY_DESCRIPTOR), because
    // firmware may use longer descriptors. The second call has set Size to the bytes really filled
    // in.
    for (UINTN Offset = 0; Offset + DescriptorSize <= Size && !Inside; Offset += DescriptorSize) {
      const auto *Range = (const EFI_MEMORY_DESCRIPTOR *)(Map + Offset);
      UINT64 End = Range->PhysicalStart + Range->NumberOfPages * EFI_PAGE_SIZE;
      // Comparing Length with the room left avoids the sum Address + Length, which could wrap.
      // Address <= End has to come first or End - Address would wrap instead. For a range 0x1000
      // to 0x3000 and Address 0x2800, a Length of 0x800 fits and 0x801 does not. An area that runs
      // on into a neighbouring range is refused.
      Inside = Address >= Range->PhysicalStart && Address <= End && Length <= End - Address;
    }
  }
  Debug1FreePool(Map);
  return Inside;
}

VOID PrintLogStatus(SmbiosListing *L) {
  UINT8 Status = (UINT8)L->Value(11, 1);
  // FALSE when the read failed or the raw form is already out; either way there is nothing to
  // decode.
  if (!L->Caption(STR_SMBIOSVIEW_LOG_STATUS, Status)) {
    return;
  }
  if ((Status & 1) != 0) {
    Say(STR_SMBIOSVIEW_LOG_VALID);
  }
  Say((Status & 2) != 0 ? STR_SMBIOSVIEW_LOG_FULL : STR_SMBIOSVIEW_LOG_NOT_FULL);
  // Bits 2 to 7 are shown in place, not shifted down: a status of 0x05 prints valid, not full and
  // a reserved value of 0x04.
  if ((Status & 0xFC) != 0) {
    Debug1Say(STR_SMBIOSVIEW_LOG_RESERVED_BITS, Status & 0xFC);
  }
}

VOID SayHeaderFormat(UINT8 Format) {
  // Format 0 is no header, 1 the type 1 header, 2 to 127 reserved and 128 to 255 OEM.
  if (Format == 0) {
    Say(STR_SMBIOSVIEW_NO_HEADER);
  } else if (Format == 1) {
    Say(STR_SMBIOSVIEW_TYPE1_HEADER);
  } else {
    Say(Format <= 127 ? STR_SMBIOSVIEW_HEADER_RESERVED : STR_SMBIOSVIEW_HEADER_OEM);
  }
}

// The type 1 log header: 16 bytes at Header.
VOID PrintType1Header(const UINT8 *Header) {
  // The 16 bytes are used up as 5 OEM bytes, 7 single-byte fields at 5 to 11, 3 reserved bytes at
  // 12 and the revision at 15. Nothing here checks the length, so the caller must have made sure
  // of all 16.
  Say(STR_SMBIOSVIEW_HEADER_OEM_RESERVED);
  PrintHexDump(0, 0, 5, Header);
  constexpr EFI_STRING_ID kBytes[] = {
      STR_SMBIOSVIEW_HEADER_TIME_WINDOW,    STR_SMBIOSVIEW_HEADER_COUNT_INCREMENT,
      STR_SMBIOSVIEW_HEADER_CMOS_ADDRESS,   STR_SMBIOSVIEW_HEADER_CMOS_BIT,
      STR_SMBIOSVIEW_HEADER_CHECKSUM_START, STR_SMBIOSVIEW_HEADER_CHECKSUM_COUNT,
      STR_SMBIOSVIEW_HEADER_CHECKSUM_OFFSET};
  for (UINTN Index = 0; Index < 7; Index++) {
    Debug1Say(kBytes[Index], (int)Header[5 + Index]);
  }
  Say(STR_SMBIOSVIEW_HEADER_RESERVED_BYTES);
  PrintHexDump(0, 0, 3, Header + 12);
  Debug1Say(STR_SMBIOSVIEW_HEADER_REVISION, (int)Header[15]);
}

// The log area at the access address: its header and records. The header and data offsets
// count from the area's start, so the records run to the area's end; an area the memory map
// does not hold, or offsets outside it, leave the area unread.
VOID PrintLogArea(SmbiosListing *L, UINT8 Method) {
  // All fields are read before the one Stopped() test below, so a 0 left by a failed read is never
  // taken for an offset or an address.
  UINT16 AreaLength = (UINT16)L->Value(4, 2);
  UINT16 HeaderStart = (UINT16)L->Value(6, 2), DataStart = (UINT16)L->Value(8, 2);
  UINT32 Address = (UINT32)L->Value(16, 4);
  UINT8 Format = (UINT8)L->Value(20, 1);
  if (L->Stopped() || !L->Detailed()) {
    return;
  }
  // Only method 3, the 32-bit memory address, can be followed with a plain pointer; the others are
  // named as unsupported and left.
  if (Method != 3) {
    Debug1Say(STR_SMBIOSVIEW_ACCESS_NOT_SUPPORTED, (int)Method);
    return;
  }
  // The order HeaderStart <= DataStart <= AreaLength keeps both later subtractions from going
  // below 0. With a length of 0x400, header at 0 and data at 0x10, the header has 16 bytes and the
  // records 0x3F0. The memory map is asked last, when the cheap tests have passed.
  if (Address == 0 || DataStart > AreaLength || HeaderStart > DataStart ||
      !InMemoryMap(Address, AreaLength)) {
    return;
  }
  // UEFI boot services run with memory mapped one to one, so the physical address serves as a
  // pointer.
  const UINT8 *Area = (const UINT8 *)(UINTN)Address;
  Say(STR_SMBIOSVIEW_LOG_HEADER);
  // The header is decoded only if its 16 bytes fit before the records; a shorter gap gets just the
  // name of the format.
  if (Format == 1 && DataStart - HeaderStart >= 16) {
    Say(STR_SMBIOSVIEW_TYPE1_HEADER);
    PrintType1Header(Area + HeaderStart);
  } else {
    SayHeaderFormat(Format);
  }
  SmbiosPrintEventLogRecords(Area + DataStart, AreaLength - DataStart, L->Level());
}

VOID ListEventLog(SmbiosListing *L) {
  L->Hex("LogAreaLength", 4, 2);
  L->Hex("LogHeaderStartOffset", 6, 2);
  L->Hex("LogDataStartOffset", 8, 2);
  UINT8 Method = (UINT8)L->Value(10, 1);
  // SmbiosPrintLogAccessMethod would print the 0 of a failed read as a real method, so it has to
  // be held back here.
  if (!L->Stopped()) {
    SmbiosPrintLogAccessMethod(Method, L->Level());
  }
  L->Hex("AccessMethodAddress", 16, 4);
  PrintLogStatus(L);
  L->Hex("LogChangeToken", 12, 4);
  UINT8 Format = (UINT8)L->Value(20, 1);
  if (L->Caption(STR_SMBIOSVIEW_LOG_HEADER_FORMAT, Format)) {
    SayHeaderFormat(Format);
  }
  // Both are kept for the loop below, while the Hex calls read the same bytes again for printing.
  UINT8 Count = (UINT8)L->Value(21, 1), Size = (UINT8)L->Value(22, 1);
  L->Hex("NumberOfSupportedLogTypeDescriptors", 21, 1);
  L->Hex("LengthOfLogTypeDescriptor", 22, 1);
  if (L->Stopped()) {
    return;
  }
  Debug1Say(STR_SMBIOSVIEW_SUPPORTED_LOG_TYPES, (int)Count);
  // Each descriptor holds a type and a data format; shorter ones cannot be stepped over.
  for (UINTN Index = 0; Size >= 2 && Index < Count; Index++) {
    // Stepping by the stored Size lets longer descriptors be walked by their first two bytes. With
    // Size 2 and Count 3 the offsets are 23, 25 and 27, so the structure must be at least 29 bytes
    // long.
    UINTN At = 23 + Index * Size;
    // Both bytes are checked together, so neither printer gets a value from a failed read. A
    // descriptor outside the structure also ends the routine before the log area is touched.
    if (!L->Need(At, 2)) {
      return;
    }
    SmbiosPrintEventLogType((UINT8)L->Value(At, 1), L->Level());
    SmbiosPrintEventDataFormat((UINT8)L->Value(At + 1, 1), L->Level());
  }
  // Comes last because it leaves the structure; it is still reached when Size is below 2 and no
  // descriptor was printed.
  PrintLogArea(L, Method);
}

VOID ListPointingDevice(SmbiosListing *L) {
  L->Enumeration(STR_SMBIOSVIEW_POINTING_TYPE, gSmbiosPointingDeviceTypes, (UINT8)L->Value(4, 1));
  L->Enumeration(STR_SMBIOSVIEW_POINTING_INTERFACE, gSmbiosPointingDeviceInterfaces,
                 (UINT8)L->Value(5, 1));
  L->Decimal("NumberOfButtons", 6, 1);
}

VOID ListBattery(SmbiosListing *L) {
  L->String("Location", 4);
  L->String("Manufacturer", 5);
  L->String("ManufactureDate", 6);
  L->String("SerialNumber", 7);
  L->String("DeviceName", 8);
  L->Enumeration(STR_SMBIOSVIEW_BATTERY_CHEMISTRY, gSmbiosBatteryChemistries,
                 (UINT8)L->Value(9, 1));
  L->Hex("DeviceCapacity", 10, 2);
  L->Hex("DesignVoltage", 12, 2);
  L->String("SBDSVersionNumber", 14);
  L->Hex("MaximumErrorInBatteryData", 15, 1);
  L->Hex("SBDSSerialNumber", 16, 2);
  UINT16 Date = (UINT16)L->Value(18, 2);
  if (L->Caption(STR_SMBIOSVIEW_SBDS_DATE, Date)) {
    // The low 5 bits are the day, the next 4 the month and the top 7 the years since 1980. For
    // example, 0x2C6F splits into 15, 3 and 22, and 22 is printed as 2002.
    Debug1Say(STR_SMBIOSVIEW_SBDS_DATE_VALUE, Date & 0x1F, (Date >> 5) & 0xF, 1980 + (Date >> 9));
  }
  L->String("SBDSDeviceChemistry", 20);
  L->Hex("DesignCapacityMultiplier", 21, 1);
  L->Hex("OEMSpecific", 22, 4);
}

// Boot options of the reset capabilities: 0 reserved, then the three choices.
VOID SayBootOption(UINT8 Option) {
  constexpr EFI_STRING_ID kOptions[] = {STR_SMBIOSVIEW_RESERVED, STR_SMBIOSVIEW_BOOT_OPTION_OS,
                                        STR_SMBIOSVIEW_BOOT_OPTION_UTILITIES,
                                        STR_SMBIOSVIEW_BOOT_OPTION_NO_REBOOT};
  // The mask keeps the index within the four entries whatever the caller passes.
  Say(kOptions[Option & 3]);
}

VOID ListSystemReset(SmbiosListing *L) {
  UINT8 Capabilities = (UINT8)L->Value(4, 1);
  // The bits are, from the top, 2 reserved, 1 for the watchdog, 2 for the option on limit, 2 for
  // the boot option and 1 for the user's reset setting. 0x33 therefore gives watchdog present,
  // utilities on limit, operating system as boot option, and reset enabled.
  if (L->Caption(STR_SMBIOSVIEW_RESET_CAPABILITIES, Capabilities)) {
    if ((Capabilities & 0xC0) != 0) {
      Say(STR_SMBIOSVIEW_RESET_RESERVED_BITS);
    }
    Say((Capabilities & 0x20) != 0 ? STR_SMBIOSVIEW_WATCHDOG_PRESENT
                                   : STR_SMBIOSVIEW_WATCHDOG_ABSENT);
    Say(STR_SMBIOSVIEW_BOOT_OPTION_ON_LIMIT);
    SayBootOption((Capabilities >> 3) & 3);
    Say(STR_SMBIOSVIEW_BOOT_OPTION);
    SayBootOption((Capabilities >> 1) & 3);
    (VOID) ShellPrintFormatted(-1, -1,
                               (Capabilities & 1) != 0
                                   ? u"The system reset is enabled by the user\n"
                                   : u"The system reset is disabled by the user\n");
  }
  // Outside the if, so the counters are printed at the raw level as well.
  L->Hex("ResetCount", 5, 2);
  L->Hex("ResetLimit", 7, 2);
  L->Hex("TimerInterval", 9, 2);
  L->Hex("Timeout", 11, 2);
}

VOID ListHardwareSecurity(SmbiosListing *L) {
  UINT8 Settings = (UINT8)L->Value(4, 1);
  if (!L->Caption(STR_SMBIOSVIEW_HARDWARE_SECURITY, Settings)) {
    return;
  }
  constexpr EFI_STRING_ID kStates[] = {STR_SMBIOSVIEW_DISABLED, STR_SMBIOSVIEW_ENABLED_LINE,
                                       STR_SMBIOSVIEW_NOT_IMPLEMENTED, STR_SMBIOSVIEW_UNKNOWN};
  constexpr struct {
    EFI_STRING_ID Caption;
    UINT8 Shift;
  } kSettings[] = {{STR_SMBIOSVIEW_POWER_ON_PASSWORD, 6},
                   {STR_SMBIOSVIEW_KEYBOARD_PASSWORD, 4},
                   {STR_SMBIOSVIEW_ADMIN_PASSWORD, 2},
                   {STR_SMBIOSVIEW_FRONT_PANEL_RESET, 0}};
  // Four two-bit states share the byte, highest pair first, and each indexes kStates. 0x1B is 00
  // 01 10 11 in binary: power-on password disabled, keyboard password enabled, administrator
  // password not implemented, front panel reset unknown.
  for (const auto &Setting : kSettings) {
    Say(Setting.Caption);
    Say(kStates[(Settings >> Setting.Shift) & 3]);
  }
}

VOID ListPowerControls(SmbiosListing *L) {
  L->Hex("NextScheduledPowerOnMonth", 4, 1);
  L->Hex("NextScheduledPowerOnDayOfMonth", 5, 1);
  L->Hex("NextScheduledPowerOnHour", 6, 1);
  L->Hex("NextScheduledPowerOnMinute", 7, 1);
  L->Hex("NextScheduledPowerOnSecond", 8, 1);
}

// The readings of voltage, temperature and current probes (types 26, 28, 29).
VOID ListProbeValues(SmbiosListing *L) {
  L->Hex("MaximumValue", 6, 2);
  L->Hex("MinimumValue", 8, 2);
  L->Hex("Resolution", 10, 2);
  L->Hex("Tolerance", 12, 2);
  L->Hex("Accuracy", 14, 2);
  L->Hex("OEMDefined", 16, 4);
  // The last field ends at 22; a structure of 20 bytes prints everything up to OEMDefined and
  // stops here.
  L->Hex("NominalValue", 20, 2);
}

VOID ListProbe(SmbiosListing *L, EFI_STRING_ID StatusCaption, EFI_STRING_ID LocationCaption,
               const SMBIOS_VALUES &Locations) {
  L->String("Description", 4);
  // One byte carries both: the top 3 bits are the status and the low 5 the location, so 0x67 gives
  // status 3 and location 7. If the read fails, neither line is printed.
  UINT8 LocationAndStatus = (UINT8)L->Value(5, 1);
  L->Enumeration(StatusCaption, gSmbiosProbeStatuses, LocationAndStatus >> 5);
  L->Enumeration(LocationCaption, Locations, LocationAndStatus & 0x1F);
  ListProbeValues(L);
}

VOID ListCoolingDevice(SmbiosListing *L) {
  L->Hex("TemperatureProbeHandle", 4, 2);
  UINT8 TypeAndStatus = (UINT8)L->Value(6, 1);
  // Packed as in ListProbe, with the status in the top 3 bits and the type in the low 5.
  L->Enumeration(STR_SMBIOSVIEW_COOLING_STATUS, gSmbiosCoolingDeviceStatuses, TypeAndStatus >> 5);
  L->Enumeration(STR_SMBIOSVIEW_COOLING_TYPE, gSmbiosCoolingDeviceTypes, TypeAndStatus & 0x1F);
  L->Hex("CoolingUnitGroup", 7, 1);
  L->Hex("OEMDefined", 8, 4);
  L->Hex("NominalSpeed", 12, 2);
  // The description is optional. Asking for its length first means that a structure ending at 14
  // bytes finishes normally and is not marked as stopped.
  if (L->AtLeast(2, 7) && L->Length() > 14) {
    L->String("Description", 14);
  }
}

VOID ListRemoteAccess(SmbiosListing *L) {
  L->String("ManufacturerName", 4);
  UINT8 Connections = (UINT8)L->Value(5, 1);
  // Returning on FALSE loses nothing, as this byte is the last field listed.
  if (!L->Caption(STR_SMBIOSVIEW_CONNECTIONS, Connections)) {
    return;
  }
  if ((Connections & 0xFC) != 0) {
    Say(STR_SMBIOSVIEW_CONNECTIONS_RESERVED);
  }
  Say((Connections & 2) != 0 ? STR_SMBIOSVIEW_OUTBOUND_ENABLED : STR_SMBIOSVIEW_OUTBOUND_DISABLED);
  Say((Connections & 1) != 0 ? STR_SMBIOSVIEW_INBOUND_ENABLED : STR_SMBIOSVIEW_INBOUND_DISABLED);
}

VOID ListManagementDevice(SmbiosListing *L) {
  L->String("Description", 4);
  L->Enumeration(STR_SMBIOSVIEW_MANAGEMENT_TYPE, gSmbiosManagementDeviceTypes,
                 (UINT8)L->Value(5, 1));
  L->Hex("Address", 6, 4);
  L->Enumeration(STR_SMBIOSVIEW_MANAGEMENT_ADDRESS_TYPE, gSmbiosManagementAddressTypes,
                 (UINT8)L->Value(10, 1));
}

VOID ListManagementComponent(SmbiosListing *L) {
  L->String("Description", 4);
  L->Hex("ManagementDeviceHandle", 5, 2);
  L->Hex("ComponentHandle", 7, 2);
  L->Hex("ThresholdHandle", 9, 2);
}

VOID ListThresholds(SmbiosListing *L) {
  constexpr const CHAR8 *kLabels[] = {
      "LowerThresholdNonCritical", "UpperThresholdNonCritical",    "LowerThresholdCritical",
      "UpperThresholdCritical",    "LowerThresholdNonRecoverable", "UpperThresholdNonRecoverable"};
  for (UINTN Index = 0; Index < 6; Index++) {
    // Six words in a row from 4 to 14, in the order of kLabels, so the labels must not be
    // reordered. After the first word that does not fit, the remaining calls print nothing.
    L->Hex(kLabels[Index], 4 + 2 * Index, 2);
  }
}

VOID ListIpmi(SmbiosListing *L) {
  L->Enumeration(STR_SMBIOSVIEW_BMC_INTERFACE_TYPE, gSmbiosBmcInterfaceTypes,
                 (UINT8)L->Value(4, 1));
  L->Hex("IPMISpecificationRevision", 5, 1);
  L->Hex("I2CSlaveAddress", 6, 1);
  L->Hex("NVStorageDeviceAddress", 7, 1);
  L->Hex64("BaseAddress", 8);
}

// A field of the power supply characteristics: 1 other, 2 unknown, First.. the named values.
VOID SaySupplyValue(UINT8 Value, EFI_STRING_ID First, UINT8 Named, EFI_STRING_ID Reserved) {
  if (Value == 1) {
    Say(STR_SMBIOSVIEW_PSU_OTHER);
  } else if (Value == 2) {
    Say(STR_SMBIOSVIEW_UNKNOWN);
  } else if (Value >= 3 && Value < 3 + Named) {
    // Counts on the string identifiers after First being consecutive and in the order of the
    // values: 3 gives First, 5 gives First + 2. With Named 6, values 3 to 8 have names, and 0 and
    // 9 to 15 fall through to Reserved.
    Say((EFI_STRING_ID)(First + Value - 3));
  } else {
    Say(Reserved);
  }
}

VOID ListPowerSupply(SmbiosListing *L) {
  L->Hex("PowerUnitGroup", 4, 1);
  constexpr const CHAR8 *kStrings[] = {"Location",     "DeviceName",     "Manufacturer",
                                       "SerialNumber", "AssetTagNumber", "ModelPartNumber",
                                       "RevisionLevel"};
  for (UINTN Index = 0; Index < 7; Index++) {
    // The seven string numbers lie in consecutive bytes from 5 to 11, in the order of kStrings.
    L->String(kStrings[Index], 5 + Index);
  }
  L->Hex("MaxPowerCapacity", 12, 2);
  UINT16 Characteristics = (UINT16)L->Value(14, 2);
  // Bits 10 to 13 are the type, 7 to 9 the status, 3 to 6 the input range, and 2, 1 and 0 are
  // single flags. 0x11A2 gives type 4, status 3 and range 4, then plugged, present and not hot
  // replaceable. Types and ranges have 4 bits but fewer names, so SaySupplyValue is told how many
  // are named.
  if (L->Caption(STR_SMBIOSVIEW_PSU_CHARACTERISTICS, Characteristics)) {
    if ((Characteristics & 0xC000) != 0) {
      Say(STR_SMBIOSVIEW_PSU_RESERVED);
    }
    Say(STR_SMBIOSVIEW_PSU_TYPE);
    SaySupplyValue((Characteristics >> 10) & 0xF, STR_SMBIOSVIEW_PSU_TYPE_LINEAR, 6,
                   STR_SMBIOSVIEW_PSU_TYPE_RESERVED);
    Say(STR_SMBIOSVIEW_PSU_STATUS);
    SaySupplyValue((Characteristics >> 7) & 7, STR_SMBIOSVIEW_PSU_STATUS_OK, 3,
                   STR_SMBIOSVIEW_PSU_STATUS_RESERVED);
    Say(STR_SMBIOSVIEW_PSU_INPUT_RANGE);
    SaySupplyValue((Characteristics >> 3) & 0xF, STR_SMBIOSVIEW_PSU_RANGE_MANUAL, 4,
                   STR_SMBIOSVIEW_PSU_RANGE_RESERVED);
    Say((Characteristics & 4) != 0 ? STR_SMBIOSVIEW_PSU_UNPLUGGED : STR_SMBIOSVIEW_PSU_PLUGGED);
    Say((Characteristics & 2) != 0 ? STR_SMBIOSVIEW_PSU_PRESENT : STR_SMBIOSVIEW_PSU_ABSENT);
    Say((Characteristics & 1) != 0 ? STR_SMBIOSVIEW_PSU_HOT_REPLACEABLE
                                   : STR_SMBIOSVIEW_PSU_NOT_HOT_REPLACEABLE);
  }
  L->Hex("InputVoltageProbeHandle", 16, 2);
  L->Hex("CoolingDeviceHandle", 18, 2);
  L->Hex("InputCurrentProbeHandle", 20, 2);
}

VOID ListAdditionalInformation(SmbiosListing *L) {
  UINT8 Count = (UINT8)L->Value(4, 1);
  L->Hex("NumberOfAdditionalInformationEntries", 4, 1);
  // The first entry follows the count byte. Entries vary in length, so each one's start is known
  // only from the lengths before it.
  UINTN At = 5;
  for (UINTN Entry = 0; Entry < Count && !L->Stopped(); Entry++) {
    UINT8 EntryLength = (UINT8)L->Value(At, 1);
    // An entry holds at least its length, handle, offset and string bytes, and lies in the
    // structure; one that does not ends the list.
    if (L->Stopped() || EntryLength < 5 || !L->Need(At, EntryLength)) {
      return;
    }
    Debug1Say(STR_SMBIOSVIEW_ENTRY_LENGTH, (int)EntryLength);
    Debug1Say(STR_SMBIOSVIEW_REFERENCED_HANDLE, (int)L->Value(At + 1, 2));
    Debug1Say(STR_SMBIOSVIEW_REFERENCED_OFFSET, (int)L->Value(At + 3, 1));
    L->String("String", At + 4);
    // What is left after the five fixed bytes is the value: an entry of length 7 at offset 5 dumps
    // 2 bytes from offset 10, and the next entry starts at 12. A length of exactly 5 has no value
    // to dump.
    if (EntryLength > 5) {
      L->Dump("Value", At + 5, EntryLength - 5u);
    }
    At += EntryLength;
  }
}

VOID ListOnboardDeviceExtended(SmbiosListing *L) {
  L->String("ReferenceDesignation", 4);
  UINT8 Type = (UINT8)L->Value(5, 1);
  // These two lines are printed outside the listing's methods, so a failed read has to be caught
  // here. Bit 7 is the enabled flag and the low 7 bits the type: 0x85 is an enabled device of type
  // 5.
  if (!L->Stopped()) {
    (VOID) ShellPrintFormatted(-1, -1,
                               (Type & 0x80) != 0 ? u"Device Enabled\n" : u"Device Disabled\n");
    SmbiosPrintOnboardDeviceType(Type & 0x7F, L->Level());
  }
  L->Hex("DeviceTypeInstance", 6, 1);
  L->Hex("SegmentGroupNum", 7, 2);
  L->Hex("BusNum", 9, 1);
  L->Hex("DevFuncNum", 10, 1);
}

VOID ListHostInterface(SmbiosListing *L) {
  L->Enumeration(STR_SMBIOSVIEW_HOST_INTERFACE_TYPE, gSmbiosHostInterfaceTypes,
                 (UINT8)L->Value(4, 1));
  // The length byte and the data after it are read from version 3.2 on; for older tables the
  // listing ends with the interface type.
  if (!L->AtLeast(3, 2)) {
    return;
  }
  UINT8 Length = (UINT8)L->Value(5, 1);
  L->Hex("InterfaceTypeSpecificDataLength", 5, 1);
  if (Length > 0) {
    // Length comes from the structure itself, and Dump checks it: a stored length of 16 in a
    // structure of 20 bytes would reach 22, so nothing is dumped and the listing stops.
    L->Dump("InterfaceTypeSpecificData", 6, Length);
  }
}

VOID ListTpm(SmbiosListing *L) {
  // Dumped as bytes, so they appear in stored order and not as one little-endian number.
  L->Dump("VendorID", 4, 4);
  L->Hex("MajorSpecVersion", 8, 1);
  L->Hex("MinorSpecVersion", 9, 1);
  L->Hex("FirmwareVersion1", 10, 4);
  L->Hex("FirmwareVersion2", 14, 4);
  L->String("Description", 18);
  UINT64 Characteristics = L->Value(19, 8);
  if (L->Caption(STR_SMBIOSVIEW_TPM_CHARACTERISTICS, Characteristics)) {
    if ((Characteristics & 3) != 0) {
      Say(STR_SMBIOSVIEW_CHAR_RESERVED);
    }
    if ((Characteristics & 4) != 0) {
      Say(STR_SMBIOSVIEW_TPM_NOT_SUPPORTED);
    }
    constexpr EFI_STRING_ID kFamilies[] = {STR_SMBIOSVIEW_TPM_FIRMWARE_UPDATE,
                                           STR_SMBIOSVIEW_TPM_PLATFORM_SOFTWARE,
                                           STR_SMBIOSVIEW_TPM_OEM_MECHANISM};
    // Bits 3 to 5 map to kFamilies 0 to 2, and several can be set: 0x18 prints the firmware update
    // and platform software lines.
    for (UINTN Bit = 3; Bit < 6; Bit++) {
      if ((Characteristics & (1ull << Bit)) != 0) {
        Say(kFamilies[Bit - 3]);
      }
    }
    Say(STR_SMBIOSVIEW_TPM_RESERVED);
  }
  L->Hex("OemDefined", 27, 4);
}

VOID ListProcessorAdditional(SmbiosListing *L) {
  // Only the byte at 7 is listed, so the structure must be at least 8 bytes long for a line to
  // appear.
  L->Enumeration(STR_SMBIOSVIEW_PROCESSOR_ARCHITECTURE, gSmbiosProcessorArchitectures,
                 (UINT8)L->Value(7, 1));
}

}  // namespace

// TRUE says that the type belongs to this group, not that all its fields were printed; a structure
// that was too short still gives TRUE and shows in Listing->Stopped().
BOOLEAN SmbiosListDevices(SmbiosListing *Listing) {
  switch (Listing->Type()) {
    case 15:
      ListEventLog(Listing);
      break;
    case 21:
      ListPointingDevice(Listing);
      break;
    case 22:
      ListBattery(Listing);
      break;
    case 23:
      ListSystemReset(Listing);
      break;
    case 24:
      ListHardwareSecurity(Listing);
      break;
    case 25:
      ListPowerControls(Listing);
      break;
    case 26:
      // The three probe types share one layout and differ in their captions and in the table of
      // locations.
      ListProbe(Listing, STR_SMBIOSVIEW_VOLTAGE_PROBE_STATUS, STR_SMBIOSVIEW_VOLTAGE_PROBE_LOCATION,
                gSmbiosVoltageProbeLocations);
      break;
    case 27:
      ListCoolingDevice(Listing);
      break;
    case 28:
      ListProbe(Listing, STR_SMBIOSVIEW_TEMPERATURE_STATUS, STR_SMBIOSVIEW_VOLTAGE_PROBE_LOCATION,
                gSmbiosTemperatureProbeLocations);
      break;
    case 29:
      ListProbe(Listing, STR_SMBIOSVIEW_CURRENT_STATUS, STR_SMBIOSVIEW_CURRENT_LOCATION,
                gSmbiosCurrentProbeLocations);
      break;
    case 30:
      ListRemoteAccess(Listing);
      break;
    case 34:
      ListManagementDevice(Listing);
      break;
    case 35:
      ListManagementComponent(Listing);
      break;
    case 36:
      ListThresholds(Listing);
      break;
    case 38:
      ListIpmi(Listing);
      break;
    case 39:
      ListPowerSupply(Listing);
      break;
    case 40:
      ListAdditionalInformation(Listing);
      break;
    case 41:
      ListOnboardDeviceExtended(Listing);
      break;
    case 42:
      ListHostInterface(Listing);
      break;
    case 43:
      ListTpm(Listing);
      break;
    case 44:
      ListProcessorAdditional(Listing);
      break;
    default:
      // Nothing has been printed or read beyond the type byte, so the caller can offer the same
      // listing to another group.
      return FALSE;
  }
  return TRUE;
}
