// The listing of the memory structures: controllers and modules (5, 6), arrays, devices and
// their mapped addresses (16 to 20), memory errors (18, 33) and memory channels (37).
#include "UefiShellDebug1CommandsLibStrings.h"
#include "shell/UefiShellDebug1CommandsLib/Debug1Command.h"
#include "shell/UefiShellDebug1CommandsLib/SmbiosView/SmbiosFields.h"

namespace {

// Prints the fields of one memory structure through a SmbiosListing, which hands out the
// structure's bytes by offset and knows the display level. SmbiosListMemory picks the lister by
// structure type and returns FALSE for a type it doesn't handle, so that its caller can try
// another lister. The listers read at fixed offsets, and fields added by later versions come after
// tests of version and length. They share no state but the listing. Where a value is printed
// outside the listing's own methods, Stopped, Caption or Need is asked first.
VOID ListMemoryController(SmbiosListing *L) {
  L->Enumeration(STR_SMBIOSVIEW_ERROR_DETECTING, gSmbiosMemoryErrorDetecting,
                 (UINT8)L->Value(4, 1));
  // The byte is read before Stopped is asked, so that the test takes this read into account. The
  // reads below keep the same order.
  UINT8 Ecc = (UINT8)L->Value(5, 1);
  if (!L->Stopped()) {
    SmbiosPrintEccCapability(Ecc, L->Level());
  }
  constexpr EFI_STRING_ID kInterleaves[] = {STR_SMBIOSVIEW_SUPPORT, STR_SMBIOSVIEW_CURRENT};
  // The two bytes lie side by side: offset 6 belongs to the first caption and 7 to the second.
  for (UINTN Index = 0; Index < 2; Index++) {
    UINT8 Interleave = (UINT8)L->Value(6 + Index, 1);
    if (!L->Stopped()) {
      Debug1Say(kInterleaves[Index]);
      SmbiosPrintInterleave(Interleave, L->Level());
    }
  }
  UINT8 Largest = (UINT8)L->Value(8, 1);
  UINT8 Slots = (UINT8)L->Value(14, 1);
  if (L->Stopped()) {
    return;
  }
  // 2^n MB; a shift past 31 gives no size a controller can have.
  UINT32 Size = Largest < 32 ? 1u << Largest : 0;
  Debug1Say(STR_SMBIOSVIEW_MAX_MODULE_SIZE, (int)Size);
  if (L->Detailed()) {
    Debug1Say(STR_SMBIOSVIEW_CONTROLLER_TOTAL);
    // Widened before multiplying, since 2^31 times 255 slots doesn't fit in 32 bits. A Largest of
    // 5 with 4 slots prints 32, 4 and 128.
    Debug1Say(STR_SMBIOSVIEW_SIZE_PRODUCT, (int)Size, (int)Slots, (UINT64)Size * Slots);
  }
  L->BitField(STR_SMBIOSVIEW_SUPPORTED_SPEEDS, gSmbiosMemorySpeeds, (UINT16)L->Value(9, 2));
  UINT16 Types = (UINT16)L->Value(11, 2);
  if (!L->Stopped()) {
    SmbiosPrintMemoryTypes(Types, L->Level());
  }
  L->BitField(STR_SMBIOSVIEW_MODULE_VOLTAGES, gSmbiosModuleVoltages, (UINT8)L->Value(13, 1));
  L->Decimal("AssociatedMemorySlotNum", 14, 1);
  if (L->Stopped()) {
    return;
  }
  Debug1Say(STR_SMBIOSVIEW_HANDLES_CONTROLLED, (int)Slots);
  if (L->Detailed() && Slots > 0) {
    Debug1Say(STR_SMBIOSVIEW_HANDLES_LIST);
    for (UINTN Slot = 0; Slot < Slots; Slot++) {
      // Handles start at offset 15 and take two bytes each, so slot 0 is at 15 and slot 1 at 17;
      // the printed rows count from 1.
      UINT16 Handle = (UINT16)L->Value(15 + 2 * Slot, 2);
      if (L->Stopped()) {
        return;
      }
      Debug1Say(STR_SMBIOSVIEW_HANDLE_ROW, (int)(Slot + 1), (int)Handle);
    }
  }
  // This byte follows the handles, so its offset depends on the slot count: 15 with no slots, 23
  // with 4. It is worked out from Slots and not in the loop above, which is skipped when the
  // listing isn't detailed.
  UINT8 Enabled = (UINT8)L->Value(15 + 2u * Slots, 1);
  if (!L->Stopped()) {
    SmbiosPrintEccCapability(Enabled, L->Level());
  }
}

VOID ListMemoryModule(SmbiosListing *L) {
  L->String("SocketDesignation", 4);
  UINT8 Banks = (UINT8)L->Value(5, 1);
  if (L->Caption(STR_SMBIOSVIEW_BANK_CONNECTIONS, Banks)) {
    int High = Banks >> 4, Low = Banks & 0xF;
    // A low nibble of 0xF selects the single-bank line: 0x2F prints bank 2 alone, while 0x23
    // prints banks 2 and 3.
    if (Low != 0xF) {
      Debug1Say(STR_SMBIOSVIEW_BANKS, High, Low, High, Low);
    } else {
      Debug1Say(STR_SMBIOSVIEW_BANK, High, High);
    }
  }
  L->Decimal("CurrentSpeed", 6, 1);
  UINT16 Types = (UINT16)L->Value(7, 2);
  if (!L->Stopped()) {
    SmbiosPrintMemoryTypes(Types, L->Level());
  }
  constexpr EFI_STRING_ID kSizes[] = {STR_SMBIOSVIEW_INSTALLED, STR_SMBIOSVIEW_ENABLED};
  // Offset 9 is the installed size and 10 the enabled one; kSizes must keep that order.
  for (UINTN Index = 0; Index < 2; Index++) {
    UINT8 Size = (UINT8)L->Value(9 + Index, 1);
    if (!L->Stopped()) {
      Debug1Say(kSizes[Index]);
      SmbiosPrintModuleSize(Size, L->Level());
    }
  }
  L->BitField(STR_SMBIOSVIEW_MODULE_ERROR_STATUS, gSmbiosModuleErrorStatus, (UINT8)L->Value(11, 1));
}

VOID ListMemoryArray(SmbiosListing *L) {
  L->Enumeration(STR_SMBIOSVIEW_ARRAY_LOCATION, gSmbiosMemoryArrayLocations, (UINT8)L->Value(4, 1));
  L->Enumeration(STR_SMBIOSVIEW_ARRAY_USE, gSmbiosMemoryArrayUses, (UINT8)L->Value(5, 1));
  L->Enumeration(STR_SMBIOSVIEW_ARRAY_ERROR_CORRECTION, gSmbiosMemoryArrayErrorCorrection,
                 (UINT8)L->Value(6, 1));
  L->Hex("MaximumCapacity", 7, 4);
  L->Hex("MemoryErrorInformationHandle", 11, 2);
  L->Hex("NumberOfMemoryDevices", 13, 2);
  // Both tests are needed: a 2.7 table can still hold a structure that ends before offset 15.
  if (L->AtLeast(2, 7) && L->Length() > 15) {
    L->Hex64("ExtendedMaximumCapacity", 15);
  }
}

// The fields come in groups by the version that added them. Before each later group the version is
// tested and the length is compared with the group's first offset; a failed test ends the listing,
// as the groups after it lie still further on.
VOID ListMemoryDevice(SmbiosListing *L) {
  L->Hex("MemoryArrayHandle", 4, 2);
  L->Hex("MemoryErrorInformationHandle", 6, 2);
  L->Hex("TotalWidth", 8, 2);
  L->Hex("DataWidth", 10, 2);
  L->Decimal("Size", 12, 2);
  L->Enumeration(STR_SMBIOSVIEW_DEVICE_FORM_FACTOR, gSmbiosMemoryFormFactors,
                 (UINT8)L->Value(14, 1));
  L->Hex("DeviceSet", 15, 1);
  L->String("DeviceLocator", 16);
  L->String("BankLocator", 17);
  L->Enumeration(STR_SMBIOSVIEW_DEVICE_TYPE, gSmbiosMemoryDeviceTypes, (UINT8)L->Value(18, 1));
  L->BitField(STR_SMBIOSVIEW_DEVICE_TYPE_DETAIL, gSmbiosMemoryTypeDetails, (UINT16)L->Value(19, 2));
  L->Hex("Speed", 21, 2);
  L->String("Manufacturer", 23);
  L->String("SerialNumber", 24);
  L->String("AssetTag", 25);
  L->String("PartNumber", 26);
  if (!L->AtLeast(2, 6) || L->Length() <= 27) {
    return;
  }
  L->Hex("Attributes", 27, 1);
  if (!L->AtLeast(2, 7) || L->Length() <= 28) {
    return;
  }
  L->Decimal("ExtendedSize", 28, 4);
  L->Hex("ConfiguredMemoryClockSpeed", 32, 2);
  if (!L->AtLeast(2, 8) || L->Length() <= 34) {
    return;
  }
  L->Decimal("MinimumVoltage", 34, 2);
  L->Decimal("MaximumVoltage", 36, 2);
  L->Decimal("ConfiguredVoltage", 38, 2);
  if (!L->AtLeast(3, 2) || L->Length() <= 40) {
    return;
  }
  L->Enumeration(STR_SMBIOSVIEW_DEVICE_TECHNOLOGY, gSmbiosMemoryTechnologies,
                 (UINT8)L->Value(40, 1));
  L->BitField(STR_SMBIOSVIEW_DEVICE_OPERATING_MODE, gSmbiosMemoryOperatingModes,
              (UINT16)L->Value(41, 2));
  L->String("FirmwareVersion", 43);
  L->Hex("ModuleManufacturerID", 44, 2);
  L->Hex("ModuleProductID", 46, 2);
  L->Hex("MemorySubsystemControllerManufacturerID", 48, 2);
  L->Hex("MemorySubsystemControllerProductID", 50, 2);
  constexpr struct {
    const CHAR8 *Label;
    UINT8 Offset;
  } kSizes[] = {
      {"NonVolatileSize", 52}, {"VolatileSize", 60}, {"CacheSize", 68}, {"LogicalSize", 76}};
  // Eight bytes each, from offset 52 to 83. Only the length is tested here, and the first size
  // that the structure doesn't reach ends the listing.
  for (const auto &Size : kSizes) {
    if (L->Length() <= Size.Offset) {
      return;
    }
    L->Hex64(Size.Label, Size.Offset);
  }
}

// Types 18 and 33 differ in the width of the two addresses.
VOID ListMemoryError(SmbiosListing *L, UINTN AddressSize) {
  UINT8 Type = (UINT8)L->Value(4, 1), Granularity = (UINT8)L->Value(5, 1),
        Operation = (UINT8)L->Value(6, 1);
  // One test covers the three reads, so either all three codes are printed or none.
  if (L->Stopped()) {
    return;
  }
  SmbiosPrintMemoryErrorType(Type, L->Level());
  SmbiosPrintErrorGranularity(Granularity, L->Level());
  SmbiosPrintErrorOperation(Operation, L->Level());
  L->Hex("VendorSyndrome", 7, 4);
  L->Hex("MemoryArrayErrorAddress", 11, AddressSize);
  // The offsets after the first address follow from its width: 15 and 19 for 4-byte addresses, 19
  // and 27 for 8-byte ones.
  L->Hex("DeviceErrorAddress", 11 + AddressSize, AddressSize);
  L->Hex("ErrorResolution", 11 + 2 * AddressSize, 4);
}

VOID ListArrayMappedAddress(SmbiosListing *L) {
  L->Hex("StartingAddress", 4, 4);
  L->Hex("EndingAddress", 8, 4);
  L->Hex("MemoryArrayHandle", 12, 2);
  L->Hex("PartitionWidth", 14, 1);
  if (L->AtLeast(2, 7) && L->Length() > 15) {
    L->Hex64("ExtendedStartingAddress", 15);
    L->Hex64("ExtendedEndingAddress", 23);
  }
}

VOID ListDeviceMappedAddress(SmbiosListing *L) {
  L->Hex("StartingAddress", 4, 4);
  L->Hex("EndingAddress", 8, 4);
  L->Hex("MemoryDeviceHandle", 12, 2);
  L->Hex("MemoryArrayMappedAddressHandle", 14, 2);
  L->Hex("PartitionRowPosition", 16, 1);
  L->Hex("InterleavePosition", 17, 1);
  L->Hex("InterleavedDataDepth", 18, 1);
  // The 64-bit addresses start at 19 here and not at 15, because this structure has a second
  // handle and three position bytes before them.
  if (L->AtLeast(2, 7) && L->Length() > 19) {
    L->Hex64("ExtendedStartingAddress", 19);
    L->Hex64("ExtendedEndingAddress", 27);
  }
}

VOID ListMemoryChannel(SmbiosListing *L) {
  L->Enumeration(STR_SMBIOSVIEW_CHANNEL_TYPE, gSmbiosMemoryChannelTypes, (UINT8)L->Value(4, 1));
  L->Hex("MaximumChannelLoad", 5, 1);
  UINT8 Count = (UINT8)L->Value(6, 1);
  L->Hex("MemoryDeviceCount", 6, 1);
  for (UINTN Device = 0; Device < Count; Device++) {
    // A device takes three bytes, a load and a two-byte handle: device 0 is at 7, device 1 at 10.
    // Need is asked for all three at once, so a Count too large for the structure never prints
    // half a device.
    UINTN At = 7 + 3 * Device;
    if (!L->Need(At, 3)) {
      return;
    }
    Debug1Say(STR_SMBIOSVIEW_CHANNEL_DEVICE, (int)(Device + 1));
    Debug1Say(STR_SMBIOSVIEW_CHANNEL_DEVICE_LOAD, (int)L->Value(At, 1));
    Debug1Say(STR_SMBIOSVIEW_CHANNEL_DEVICE_HANDLE, (int)L->Value(At + 1, 2));
  }
}

}  // namespace

// TRUE means that the type belongs here, even when its lister stopped early, so the caller doesn't
// go on to call a short structure undefined.
BOOLEAN SmbiosListMemory(SmbiosListing *Listing) {
  switch (Listing->Type()) {
    case 5:
      ListMemoryController(Listing);
      return TRUE;
    case 6:
      ListMemoryModule(Listing);
      return TRUE;
    case 16:
      ListMemoryArray(Listing);
      return TRUE;
    case 17:
      ListMemoryDevice(Listing);
      return TRUE;
    case 18:
      ListMemoryError(Listing, 4);
      return TRUE;
    case 19:
      ListArrayMappedAddress(Listing);
      return TRUE;
    case 20:
      ListDeviceMappedAddress(Listing);
      return TRUE;
    case 33:
      ListMemoryError(Listing, 8);
      return TRUE;
    case 37:
      ListMemoryChannel(Listing);
      return TRUE;
    default:
      return FALSE;
  }
}
