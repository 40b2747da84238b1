// The listing of the firmware, system, board, enclosure, processor, cache, port, slot and
// configuration structures (types 0 to 14 but 5 and 6) and the boot information (32).
#include "UefiShellDebug1CommandsLibStrings.h"
#include "shell/UefiShellDebug1CommandsLib/Debug1Command.h"
#include "shell/UefiShellDebug1CommandsLib/SmbiosView/SmbiosFields.h"

namespace {

// Prints the fields of one firmware, system, board, processor, cache, port, slot or configuration
// structure. SmbiosListPlatform picks the lister by structure type; FALSE tells the caller to try
// the next group of listers. A lister walks its structure by fixed offsets, leaving plain fields
// to the SmbiosListing methods and decoding packed bytes itself. Those are read first, and Caption
// or Stopped then decides whether the meaning is printed. Several decoders add a bit number to a
// string id, so they depend on runs of ids that are consecutive and in bit order.
VOID Say(EFI_STRING_ID Id) { Debug1Say(Id); }

VOID ListBios(SmbiosListing *L) {
  L->String("Vendor", 4);
  L->String("BiosVersion", 5);
  L->Hex("BiosSegment", 6, 2);
  L->String("BiosReleaseDate", 8);
  UINT8 Size = (UINT8)L->Value(9, 1);
  if (L->Stopped()) {
    return;
  }
  // The byte holds the number of 64K blocks less one: 0 prints 64, 0x0F prints 1024 and 0xFF
  // prints 16384.
  Debug1Say(STR_SMBIOSVIEW_BIOS_SIZE, 64 * (Size + 1));
  UINT64 Characteristics = L->Value(10, 8);
  if (L->Caption(STR_SMBIOSVIEW_BIOS_CHARACTERISTICS, Characteristics)) {
    // Bits 0 and 1 share one message and bits 2 and 3 have their own. From bit 4 on the message id
    // is computed from the bit number.
    if ((Characteristics & 3) != 0) {
      Say(STR_SMBIOSVIEW_CHAR_RESERVED);
    }
    if ((Characteristics & 4) != 0) {
      Say(STR_SMBIOSVIEW_CHAR_UNKNOWN);
    }
    if ((Characteristics & 8) != 0) {
      Say(STR_SMBIOSVIEW_CHAR_NOT_SUPPORTED);
    }
    for (UINT32 Bit = 4; Bit < 32; Bit++) {
      if ((Characteristics & (1ull << Bit)) != 0) {
        // Bit 4 gives STR_SMBIOSVIEW_CHAR_ISA and bit 31 the id 27 further on. A string put
        // between these 28 ids would shift the names of the bits after it.
        Say((EFI_STRING_ID)(STR_SMBIOSVIEW_CHAR_ISA + Bit - 4));
      }
    }
    // The upper 32 bits aren't decoded; these two lines are printed whatever they hold.
    Say(STR_SMBIOSVIEW_CHAR_BIOS_VENDOR_BITS);
    Say(STR_SMBIOSVIEW_CHAR_SYSTEM_VENDOR_BITS);
  }
  // The two extension bytes are tested one by one, as a structure can end between them: a length
  // of 19 holds the byte at 18 but not the one at 19.
  if (L->Length() <= 18) {
    return;
  }
  UINT8 Extension1 = (UINT8)L->Value(18, 1);
  if (L->Caption(STR_SMBIOSVIEW_CHAR_EXTENSION_1, Extension1)) {
    for (UINT32 Bit = 0; Bit < 8; Bit++) {
      if ((Extension1 & (1u << Bit)) != 0) {
        // Needs eight consecutive ids, from STR_SMBIOSVIEW_EXT1_ACPI for bit 0 to the one for bit
        // 7.
        Say((EFI_STRING_ID)(STR_SMBIOSVIEW_EXT1_ACPI + Bit));
      }
    }
  }
  if (L->Length() <= 19) {
    return;
  }
  UINT8 Extension2 = (UINT8)L->Value(19, 1);
  if (L->Caption(STR_SMBIOSVIEW_CHAR_EXTENSION_2, Extension2)) {
    if ((Extension2 & 1) != 0) {
      Say(STR_SMBIOSVIEW_EXT2_BOOT_SPEC);
    }
    if ((Extension2 & 2) != 0) {
      Say(STR_SMBIOSVIEW_EXT2_NETWORK_BOOT);
    }
    // The lowest bit that has no meaning in this version: 2 before version 2.4, 3 from 2.4 and 5
    // from 2.7. The tests build on each other, so a 2.7 table passes both and ends with 5.
    int Reserved = 2;
    if (L->AtLeast(2, 4)) {
      Reserved = 3;
      if ((Extension2 & 4) != 0) {
        Say(STR_SMBIOSVIEW_EXT2_TARGETED_CONTENT);
      }
    }
    if (L->AtLeast(2, 7)) {
      Reserved = 5;
      if ((Extension2 & 8) != 0) {
        Say(STR_SMBIOSVIEW_EXT2_UEFI);
      }
      if ((Extension2 & 16) != 0) {
        Say(STR_SMBIOSVIEW_EXT2_VIRTUAL_MACHINE);
      }
    }
    Debug1Say(STR_SMBIOSVIEW_EXT2_RESERVED, Reserved);
  }
  if (!L->AtLeast(2, 4) || L->Length() <= 20) {
    return;
  }
  L->Decimal("SystemBiosMajorRelease", 20, 1);
  L->Decimal("SystemBiosMinorRelease", 21, 1);
  L->Decimal("EmbeddedControllerFirmwareMajorRelease", 22, 1);
  L->Decimal("EmbeddedControllerFirmwareMinorRelease", 23, 1);
  if (!L->AtLeast(3, 1) || L->Length() <= 24) {
    return;
  }
  UINT16 Extended = (UINT16)L->Value(24, 2);
  if (!L->Stopped()) {
    // The low 14 bits are the size and the top two the unit: 0x0020 prints 32 MB and 0x4010 prints
    // 16 GB. The sum is the same as Extended & 0x3FFF.
    Debug1Say(STR_SMBIOSVIEW_EXTENDED_BIOS_SIZE,
              (int)(((Extended >> 8) & 0x3F) * 256 + (Extended & 0xFF)),
              (Extended >> 14) == 0 ? u"MB" : u"GB");
  }
}

// A string field is one byte, the number of a string kept after the formatted part. That is why
// string fields in a row are only one offset apart.
VOID ListSystem(SmbiosListing *L) {
  L->String("Manufacturer", 4);
  L->String("ProductName", 5);
  L->String("Version", 6);
  L->String("SerialNumber", 7);
  L->Dump("Uuid", 8, 16);
  L->Enumeration(STR_SMBIOSVIEW_WAKEUP_TYPE, gSmbiosWakeUpTypes, (UINT8)L->Value(24, 1));
  if (L->AtLeast(2, 4) && L->Length() > 25) {
    L->String("SKUNumber", 25);
    L->String("Family", 26);
  }
}

VOID ListBaseboard(SmbiosListing *L) {
  L->String("Manufacturer", 4);
  L->String("ProductName", 5);
  L->String("Version", 6);
  L->String("SerialNumber", 7);
  // A structure of 8 bytes ends after the four strings, and nothing more is listed.
  if (L->Length() <= 8) {
    return;
  }
  L->String("AssetTag", 8);
  L->BitField(STR_SMBIOSVIEW_BASEBOARD_FEATURES, gSmbiosBaseboardFeatures, (UINT8)L->Value(9, 1));
  L->String("LocationInChassis", 10);
  L->Hex("ChassisHandle", 11, 2);
  L->Enumeration(STR_SMBIOSVIEW_BASEBOARD_TYPE, gSmbiosBaseboardTypes, (UINT8)L->Value(13, 1));
}

VOID ListChassis(SmbiosListing *L) {
  L->String("Manufacturer", 4);
  L->Decimal("Type", 5, 1);
  UINT8 Type = (UINT8)L->Value(5, 1);
  if (L->Caption(STR_SMBIOSVIEW_CHASSIS_TYPE, Type)) {
    // Bit 7 is the lock flag and the rest is the type: 0x83 prints the name of type 3 and then the
    // lock line. Unmasked, 0x83 would match no row.
    SmbiosPrintValue(gSmbiosChassisTypes.Rows, gSmbiosChassisTypes.Count, Type & 0x7F);
    if ((Type & 0x80) != 0) {
      Say(STR_SMBIOSVIEW_CHASSIS_LOCK);
    }
  }
  L->String("Version", 6);
  L->String("SerialNumber", 7);
  L->String("AssetTag", 8);
  constexpr EFI_STRING_ID kStates[] = {STR_SMBIOSVIEW_BOOTUP_STATE, STR_SMBIOSVIEW_POWER_STATE,
                                       STR_SMBIOSVIEW_THERMAL_STATE};
  // The three states are the bytes at 9, 10 and 11 and share one decoder, so only the order of
  // kStates tells them apart.
  for (UINTN Index = 0; Index < 3; Index++) {
    UINT8 State = (UINT8)L->Value(9 + Index, 1);
    if (!L->Stopped()) {
      Say(kStates[Index]);
      SmbiosPrintChassisState(State, L->Level());
    }
  }
  UINT8 Security = (UINT8)L->Value(12, 1);
  if (!L->Stopped()) {
    Say(STR_SMBIOSVIEW_SECURITY_STATUS);
    L->Enumeration(STR_SMBIOSVIEW_SECURITY_STATUS_CAPTION, gSmbiosChassisSecurity, Security);
  }
  if (L->AtLeast(2, 3)) {
    // Each field has a length test of its own, since the structure may end after any of them.
    if (L->Length() > 13) {
      L->Dump("OemDefined", 13, 4);
    }
    if (L->Length() > 17) {
      L->Decimal("Height", 17, 1);
    }
    if (L->Length() > 18) {
      L->Decimal("NumberofPowerCords", 18, 1);
    }
  }
  if (L->AtLeast(2, 7) && L->Length() > 19) {
    UINTN Count = (UINTN)L->Value(19, 1), RecordLength = (UINTN)L->Value(20, 1);
    // The SKU string number comes after Count records that start at offset 21: 2 records of 3
    // bytes put it at 27, and no records at 21.
    UINTN SkuOffset = 21 + Count * RecordLength;
    if (!L->Stopped() && L->Length() > SkuOffset) {
      L->String("SKUNumber", SkuOffset);
    }
  }
}

// The processor family text of the family byte, or of the 16-bit family 2 it points to.
VOID PrintFamily(SmbiosListing *L) {
  UINT16 Family = (UINT16)L->Value(6, 1);
  // 0xFE says that the family is in the 16-bit field at offset 40. If the version or the length
  // rules that field out, 0xFE itself is looked up, matches no row and ends in the undefined
  // message.
  if (Family == 0xFE && L->AtLeast(2, 6) && L->Length() > 40) {
    Family = (UINT16)L->Value(40, 2);
  }
  if (!L->Caption(STR_SMBIOSVIEW_PROCESSOR_FAMILY, Family)) {
    return;
  }
  // Whole Keys are compared here instead of calling SmbiosPrintValue, whose range rule would take
  // 0x100, with its high byte above its low byte, as the range 0 to 1.
  for (UINTN Index = 0; Index < gSmbiosProcessorFamilies.Count; Index++) {
    if (gSmbiosProcessorFamilies.Rows[Index].Key == Family) {
      (VOID) ShellPrintFormatted(-1, -1, u"%a\n", gSmbiosProcessorFamilies.Rows[Index].Text);
      return;
    }
  }
  Say(STR_SMBIOSVIEW_UNDEFINED_FAMILY);
}

VOID PrintVoltage(SmbiosListing *L) {
  UINT8 Voltage = (UINT8)L->Value(17, 1);
  if (!L->Caption(STR_SMBIOSVIEW_PROCESSOR_VOLTAGE, Voltage)) {
    return;
  }
  // Bit 7 selects the format. When it is set, the low seven bits are a number, so 0x8C prints 12.
  // When it is clear, bits 0 to 2 are flags for fixed voltages and bits 3 to 6 are reported as
  // errors.
  if ((Voltage & 0x80) != 0) {
    Debug1Say(STR_SMBIOSVIEW_CURRENT_VOLTAGE, Voltage & 0x7F);
    return;
  }
  for (UINT32 Bit = 0; Bit < 3; Bit++) {
    if ((Voltage & (1u << Bit)) != 0) {
      Say((EFI_STRING_ID)(STR_SMBIOSVIEW_VOLTAGE_5V + Bit));
    }
  }
  for (UINT32 Bit = 3; Bit < 7; Bit++) {
    if ((Voltage & (1u << Bit)) != 0) {
      // The ids for bits 3 to 6 must follow each other upwards from STR_SMBIOSVIEW_BIT3_ERROR.
      Say((EFI_STRING_ID)(STR_SMBIOSVIEW_BIT3_ERROR + Bit - 3));
    }
  }
}

VOID PrintProcessorStatus(SmbiosListing *L) {
  UINT8 Status = (UINT8)L->Value(24, 1);
  if (!L->Caption(STR_SMBIOSVIEW_PROCESSOR_STATUS, Status)) {
    return;
  }
  constexpr struct {
    UINT8 Bit;
    EFI_STRING_ID Message;
  } kReserved[] = {{7, STR_SMBIOSVIEW_BIT7_ERROR},
                   {5, STR_SMBIOSVIEW_BIT5_ERROR},
                   {4, STR_SMBIOSVIEW_BIT4_ERROR},
                   {3, STR_SMBIOSVIEW_BIT3_ERROR}};
  // Stops at the first set bit, with the highest tried first, so 0xA0 reports bit 7 and not bit 5.
  for (const auto &Reserved : kReserved) {
    if ((Status & (1u << Reserved.Bit)) != 0) {
      Say(Reserved.Message);
      break;
    }
  }
  // Bit 6 is the socket and bits 0 to 2 the processor: 0x41 prints the populated line and then,
  // for 1, STR_SMBIOSVIEW_CPU_ENABLED. Codes 1 to 4 need four consecutive ids from there.
  Say((Status & 0x40) != 0 ? STR_SMBIOSVIEW_SOCKET_POPULATED : STR_SMBIOSVIEW_SOCKET_UNPOPULATED);
  UINT8 Cpu = Status & 7;
  if (Cpu == 0) {
    Say(STR_SMBIOSVIEW_UNKNOWN);
  } else if (Cpu <= 4) {
    Say((EFI_STRING_ID)(STR_SMBIOSVIEW_CPU_ENABLED + Cpu - 1));
  } else if (Cpu <= 6) {
    Say(STR_SMBIOSVIEW_RESERVED);
  } else {
    Say(STR_SMBIOSVIEW_OTHER);
  }
}

// PrintFamily, PrintVoltage and PrintProcessorStatus read their own offsets (6, 17 and 24). They
// are called in between the other fields so that the listing keeps the order of the structure.
VOID ListProcessor(SmbiosListing *L) {
  L->String("SocketDesignation", 4);
  L->Enumeration(STR_SMBIOSVIEW_PROCESSOR_TYPE, gSmbiosProcessorTypes, (UINT8)L->Value(5, 1));
  PrintFamily(L);
  L->String("ProcessorManufacturer", 7);
  L->Dump("ProcessorId", 8, 8);
  L->String("ProcessorVersion", 16);
  PrintVoltage(L);
  L->Decimal("ExternalClock", 18, 2);
  L->Decimal("MaxSpeed", 20, 2);
  L->Decimal("CurrentSpeed", 22, 2);
  PrintProcessorStatus(L);
  L->Enumeration(STR_SMBIOSVIEW_PROCESSOR_UPGRADE, gSmbiosProcessorUpgrades,
                 (UINT8)L->Value(25, 1));
  L->Hex("L1CacheHandle", 26, 2);
  L->Hex("L2CacheHandle", 28, 2);
  L->Hex("L3CacheHandle", 30, 2);
  if (!L->AtLeast(2, 3) || L->Length() <= 32) {
    return;
  }
  L->String("SerialNumber", 32);
  L->String("AssetTag", 33);
  L->String("PartNumber", 34);
  if (!L->AtLeast(2, 5) || L->Length() <= 35) {
    return;
  }
  L->Decimal("CoreCount", 35, 1);
  L->Decimal("EnabledCoreCount", 36, 1);
  L->Decimal("ThreadCount", 37, 1);
  L->BitField(STR_SMBIOSVIEW_PROCESSOR_CHARACTERISTICS, gSmbiosProcessorCharacteristics,
              (UINT16)L->Value(38, 2));
  // The step from offset 38 to 42 passes over the 16-bit family at 40, which PrintFamily has dealt
  // with.
  if (!L->AtLeast(3, 0) || L->Length() <= 42) {
    return;
  }
  L->Decimal("CoreCount2", 42, 2);
  L->Decimal("EnabledCoreCount2", 44, 2);
  L->Decimal("ThreadCount2", 46, 2);
}

VOID PrintCacheConfiguration(SmbiosListing *L) {
  UINT16 Configuration = (UINT16)L->Value(5, 2);
  if (!L->Caption(STR_SMBIOSVIEW_CACHE_CONFIGURATION, Configuration)) {
    return;
  }
  for (UINT32 Bit = 10; Bit < 16; Bit++) {
    if ((Configuration & (1u << Bit)) != 0) {
      // These ids run downwards: bit 10 gives STR_SMBIOSVIEW_BIT10_ERROR and bit 15 the id five
      // below it. PrintVoltage counts upwards from its id, so the two loops can't be merged as
      // they stand.
      Say((EFI_STRING_ID)(STR_SMBIOSVIEW_BIT10_ERROR - (Bit - 10)));
    }
  }
  if ((Configuration & 0x10) != 0) {
    Say(STR_SMBIOSVIEW_BIT4_ERROR);
  }
  constexpr EFI_STRING_ID kModes[] = {STR_SMBIOSVIEW_WRITE_THROUGH, STR_SMBIOSVIEW_WRITE_BACK,
                                      STR_SMBIOSVIEW_VARIES_WITH_ADDRESS, STR_SMBIOSVIEW_UNKNOWN};
  // Traced for 0x0180: bits 8 and 9 give 1, write back; bit 7 is set, enabled; bits 5 and 6 give
  // 0, internal; bit 3 is clear, not socketed; the low three bits give 0, level 1. The two-bit
  // masks keep both indexes inside their four-entry tables.
  Say(kModes[(Configuration >> 8) & 3]);
  Say((Configuration & 0x80) != 0 ? STR_SMBIOSVIEW_ENABLED : STR_SMBIOSVIEW_DISABLED);
  constexpr EFI_STRING_ID kLocations[] = {STR_SMBIOSVIEW_INTERNAL, STR_SMBIOSVIEW_EXTERNAL,
                                          STR_SMBIOSVIEW_RESERVED, STR_SMBIOSVIEW_UNKNOWN};
  Say(kLocations[(Configuration >> 5) & 3]);
  Say((Configuration & 0x08) != 0 ? STR_SMBIOSVIEW_SOCKETED : STR_SMBIOSVIEW_NOT_SOCKETED);
  Debug1Say(STR_SMBIOSVIEW_CACHE_LEVEL, (Configuration & 7) + 1);
}

VOID ListCache(SmbiosListing *L) {
  L->String("SocketDesignation", 4);
  PrintCacheConfiguration(L);
  L->Hex("MaximumCacheSize", 7, 2);
  L->Hex("InstalledSize", 9, 2);
  L->Hex("SupportedSRAMType", 11, 2);
  L->Hex("CurrentSRAMType", 13, 2);
  // The current type appears twice, as the raw word above and here by its bit names. The supported
  // types are printed only raw.
  L->BitField(STR_SMBIOSVIEW_CACHE_SRAM_TYPE, gSmbiosCacheSramTypes, (UINT16)L->Value(13, 2));
  L->Hex("CacheSpeed", 15, 1);
  L->Enumeration(STR_SMBIOSVIEW_CACHE_ERROR_TYPE, gSmbiosCacheErrorTypes, (UINT8)L->Value(16, 1));
  L->Enumeration(STR_SMBIOSVIEW_CACHE_SYSTEM_TYPE, gSmbiosCacheSystemTypes, (UINT8)L->Value(17, 1));
  L->Enumeration(STR_SMBIOSVIEW_CACHE_ASSOCIATIVITY, gSmbiosCacheAssociativity,
                 (UINT8)L->Value(18, 1));
  if (L->AtLeast(3, 1) && L->Length() > 19) {
    L->Hex("MaximumCacheSize2", 19, 4);
    L->Hex("InstalledSize2", 23, 4);
  }
}

VOID ListPort(SmbiosListing *L) {
  L->String("InternalReferenceDesignator", 4);
  UINT8 Internal = (UINT8)L->Value(5, 1);
  if (!L->Stopped()) {
    (VOID) ShellPrintFormatted(-1, -1, u"Internal ");
    // Both ends of the port go through the same decoder, so the prefix printed before it is what
    // tells internal from external.
    SmbiosPrintPortConnectorType(Internal, L->Level());
  }
  L->String("ExternalReferenceDesignator", 6);
  UINT8 External = (UINT8)L->Value(7, 1);
  if (!L->Stopped()) {
    Say(STR_SMBIOSVIEW_EXTERNAL_PREFIX);
    SmbiosPrintPortConnectorType(External, L->Level());
  }
  L->Enumeration(STR_SMBIOSVIEW_PORT_TYPE, gSmbiosPortTypes, (UINT8)L->Value(8, 1));
}

// What the id means depends on the slot type, which ListSlot reads first and passes in.
VOID PrintSlotId(SmbiosListing *L, UINT8 SlotType) {
  UINT16 Id = (UINT16)L->Value(9, 2);
  if (!L->Caption(STR_SMBIOSVIEW_SLOT_ID, Id)) {
    return;
  }
  if (SlotType == 0x04 || SlotType == 0x05) {
    Say(SlotType == 0x04 ? STR_SMBIOSVIEW_MCA_SLOT : STR_SMBIOSVIEW_EISA_SLOT);
    // These slots are numbered from 1 to 15; 0 and anything above 15 give the error line.
    if (Id >= 1 && Id <= 15) {
      Debug1Say(STR_SMBIOSVIEW_SLOT_NUMBER, (int)Id);
    } else {
      Say(STR_SMBIOSVIEW_SLOT_NUMBER_ERROR);
    }
  } else if (SlotType == 0x06 || (SlotType >= 0x0E && SlotType <= 0x12) ||
             (SlotType >= 0xA5 && SlotType <= 0xB6)) {
    Debug1Say(STR_SMBIOSVIEW_PCI_SLOT_ID, (int)Id);
  } else if (SlotType == 0x07) {
    Debug1Say(STR_SMBIOSVIEW_PCMCIA_SLOT_ID, (int)Id);
  } else {
    Say(STR_SMBIOSVIEW_SLOT_ID_UNDEFINED);
  }
}

VOID ListSlot(SmbiosListing *L) {
  L->String("SlotDesignation", 4);
  UINT8 SlotType = (UINT8)L->Value(5, 1);
  if (!L->Stopped()) {
    SmbiosPrintSlotType(SlotType, L->Level());
  }
  L->Enumeration(STR_SMBIOSVIEW_SLOT_DATA_BUS_WIDTH, gSmbiosSlotDataBusWidths,
                 (UINT8)L->Value(6, 1));
  L->Enumeration(STR_SMBIOSVIEW_SLOT_USAGE, gSmbiosSlotUsages, (UINT8)L->Value(7, 1));
  L->Enumeration(STR_SMBIOSVIEW_SLOT_LENGTH, gSmbiosSlotLengths, (UINT8)L->Value(8, 1));
  if (!L->Stopped()) {
    SmbiosPrintSlotType(SlotType, L->Level());
  }
  PrintSlotId(L, SlotType);
  L->BitField(STR_SMBIOSVIEW_SLOT_CHARACTERISTICS_1, gSmbiosSlotCharacteristics1,
              (UINT8)L->Value(11, 1));
  L->BitField(STR_SMBIOSVIEW_SLOT_CHARACTERISTICS_2, gSmbiosSlotCharacteristics2,
              (UINT8)L->Value(12, 1));
  if (!L->AtLeast(2, 6) || L->Length() <= 13) {
    return;
  }
  L->Hex("SegmentGroupNum", 13, 2);
  L->Hex("BusNum", 15, 1);
  L->Hex("DevFuncNum", 16, 1);
  if (!L->AtLeast(3, 2) || L->Length() <= 17) {
    return;
  }
  L->Decimal("DataBusWidth", 17, 1);
  if (L->Length() <= 18) {
    return;
  }
  UINT8 Groups = (UINT8)L->Value(18, 1);
  L->Decimal("PeerGroupingCount", 18, 1);
  for (UINT8 Group = 0; Group < Groups && !L->Stopped(); Group++) {
    // A peer group takes five bytes: a two-byte segment, then bus, device and function, and width.
    // Group 0 is at 19 and group 1 at 24. Need covers the whole group, so a count beyond the end
    // of the structure stops the loop between groups.
    UINTN At = 19 + 5u * Group;
    if (!L->Need(At, 5)) {
      break;
    }
    Debug1Say(STR_SMBIOSVIEW_PEER_GROUP, Group + 1);
    Debug1Say(STR_SMBIOSVIEW_PEER_SEGMENT, (int)L->Value(At, 2));
    Debug1Say(STR_SMBIOSVIEW_PEER_BUS, (int)L->Value(At + 2, 1));
    Debug1Say(STR_SMBIOSVIEW_PEER_DEVFUNC, (int)L->Value(At + 3, 1));
    Debug1Say(STR_SMBIOSVIEW_PEER_WIDTH, (int)L->Value(At + 4, 1));
  }
}

VOID ListOnboardDevices(SmbiosListing *L) {
  // The structure has no count. The number of devices follows from the length, at two bytes each
  // after the 4-byte header: a length of 8 gives 2 devices.
  for (UINTN Device = 0; Device < (UINTN)(L->Length() - 4) / 2; Device++) {
    UINT8 Type = (UINT8)L->Value(4 + 2 * Device, 1);
    const CHAR8 *Description = L->StringOf(5 + 2 * Device);
    (VOID) ShellPrintFormatted(-1, -1,
                               (Type & 0x80) != 0 ? u"Device Enabled\n" : u"Device Disabled\n");
    // Bit 7 was the enabled flag and must be masked off before the type is named: 0x85 is an
    // enabled device of type 5.
    SmbiosPrintOnboardDeviceType(Type & 0x7F, L->Level());
    Say(STR_SMBIOSVIEW_DESCRIPTION_STRING);
    (VOID) ShellPrintFormatted(-1, -1, u"%a\n", Description);
  }
}

VOID ListStrings(SmbiosListing *L) {
  UINT8 Count = (UINT8)L->Value(4, 1);
  L->Decimal("StringCount", 4, 1);
  for (UINT8 Number = 1; Number <= Count && !L->Stopped(); Number++) {
    (VOID) ShellPrintFormatted(-1, -1, u"%a\n", L->StringNumber(Number));
    // Number is a byte. With a Count of 255 the increment would wrap to 0, which is still within
    // Count, and the loop would start over.
    if (Number == 0xFF) {
      break;
    }
  }
}

VOID ListLanguages(SmbiosListing *L) {
  L->Decimal("InstallableLanguages", 4, 1);
  L->Decimal("Flags", 5, 1);
  L->Dump("Reserved", 6, 15);
  L->String("CurrentLanguages", 21);
}

VOID ListGroup(SmbiosListing *L) {
  L->String("GroupName", 4);
  // Items take three bytes each after the name at offset 4, so a length of 11 gives 2 items, at 5
  // and 8.
  for (UINTN Item = 0; Item < (UINTN)(L->Length() - 5) / 3 && !L->Stopped(); Item++) {
    UINTN At = 5 + 3 * Item;
    UINT8 Type = (UINT8)L->Value(At, 1);
    UINT16 Handle = (UINT16)L->Value(At + 1, 2);
    (VOID) ShellPrintFormatted(-1, -1, u"ItemType %u: %u\n", (UINT32)(Item + 1), (UINT32)Type);
    (VOID) ShellPrintFormatted(-1, -1, u"ItemHandle %u: %u\n", (UINT32)(Item + 1), (UINT32)Handle);
  }
}

VOID ListBootInformation(SmbiosListing *L) {
  L->Dump("Reserved", 4, 6);
  UINT8 Status = (UINT8)L->Value(10, 1);
  if (!L->Caption(STR_SMBIOSVIEW_BOOT_STATUS, Status)) {
    return;
  }
  // Codes 0 to 8 need nine consecutive ids from STR_SMBIOSVIEW_BOOT_NO_ERRORS. Of the others, 9 to
  // 127 are reserved, 128 to 191 belong to the vendor and 192 to 255 to the product.
  if (Status <= 8) {
    Say((EFI_STRING_ID)(STR_SMBIOSVIEW_BOOT_NO_ERRORS + Status));
  } else if (Status <= 127) {
    Say(STR_SMBIOSVIEW_BOOT_RESERVED);
  } else {
    Say(Status <= 191 ? STR_SMBIOSVIEW_BOOT_VENDOR : STR_SMBIOSVIEW_BOOT_PRODUCT);
  }
}

}  // namespace

BOOLEAN SmbiosListPlatform(SmbiosListing *Listing) {
  switch (Listing->Type()) {
    case 0:
      ListBios(Listing);
      return TRUE;
    case 1:
      ListSystem(Listing);
      return TRUE;
    case 2:
      ListBaseboard(Listing);
      return TRUE;
    case 3:
      ListChassis(Listing);
      return TRUE;
    case 4:
      ListProcessor(Listing);
      return TRUE;
    case 7:
      ListCache(Listing);
      return TRUE;
    case 8:
      ListPort(Listing);
      return TRUE;
    case 9:
      ListSlot(Listing);
      return TRUE;
    case 10:
      ListOnboardDevices(Listing);
      return TRUE;
    // Types 11 and 12 have the same layout, a count at offset 4 and that many strings, so one
    // lister serves both.
    case 11:
    case 12:
      ListStrings(Listing);
      return TRUE;
    case 13:
      ListLanguages(Listing);
      return TRUE;
    case 14:
      ListGroup(Listing);
      return TRUE;
    case 32:
      ListBootInformation(Listing);
      return TRUE;
    default:
      return FALSE;
  }
}
