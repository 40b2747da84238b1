// dmem: a hexadecimal dump of memory, or of memory-mapped I/O read through the first PCI root
// bridge; the system table's own address also gets the table's description.
#include "Protocol/PciRootBridgeIo.h"
#include "UefiShellDebug1CommandsLibStrings.h"
#include "shell/UefiShellDebug1CommandsLib/Debug1Command.h"
#include "shell/UefiShellDebug1CommandsLib/Debug1Pool.h"
#include "shell/lib/ShellNumberText.h"
#include "support/base/memory/Guid.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Dumps a range of bytes either straight from memory or, with -mmio, through a PCI root bridge.
// Dump works out the address and size from the words and picks the path: DumpMmio copies the range
// into a pool buffer before printing, while plain memory is printed in place. When the plain dump
// starts at the system table, DescribeSystemTable adds its fields and the addresses TableAddress
// finds in the configuration table. CmdDmem parses the options and frees the package.
constexpr const CHAR16 *kCommand = u"dmem";
constexpr UINT64 kDefaultSize = 0x200;

constexpr OPTION_TABLE_ENTRY kOptions[] = {{u"-mmio", OptionFlag}, {nullptr, OptionEnd}};

constexpr EFI_GUID kAcpi10TableGuid = {
    0xEB9D2D30, 0x2D88, 0x11D3, {0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
constexpr EFI_GUID kAcpi20TableGuid = {
    0x8868E871, 0xE4F1, 0x11D3, {0xBC, 0x22, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};
constexpr EFI_GUID kMpsTableGuid = {
    0xEB9D2D2F, 0x2D88, 0x11D3, {0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
constexpr EFI_GUID kSmbiosTableGuid = {
    0xEB9D2D31, 0x2D88, 0x11D3, {0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
constexpr EFI_GUID kSmbios3TableGuid = {
    0xF2FD1544, 0x9794, 0x4A2C, {0x99, 0x2E, 0xE5, 0xBB, 0xCF, 0x20, 0xE3, 0x94}};

// The last configuration table entry with one of the GUIDs, or 0.
UINT64 TableAddress(const EFI_GUID *First, const EFI_GUID *Second = nullptr) {
  UINT64 Found = 0;
  for (UINTN Index = 0; Index < gST->NumberOfTableEntries; Index++) {
    const EFI_CONFIGURATION_TABLE &Entry = gST->ConfigurationTable[Index];
    if (CompareGuid(&Entry.VendorGuid, First) ||
        (Second != nullptr && CompareGuid(&Entry.VendorGuid, Second))) {
      Found = (UINT64)(UINTN)Entry.VendorTable;
      // With one GUID the first match ends the search. With two it runs to the end and a later
      // match replaces an earlier one: if entry 2 carries First and entry 5 carries Second, the
      // address from entry 5 is returned.
      if (Second == nullptr) {
        break;
      }
    }
  }
  return Found;
}

VOID DescribeSystemTable() {
  // The arguments must keep the order and widths of the message's placeholders: addresses travel
  // as UINT64, header size and revision as int. A table that is not installed shows as 0.
  Debug1Say(STR_DMEM_SYSTEM_TABLE, (UINT64)(UINTN)gST, (int)gST->Hdr.HeaderSize,
            (int)gST->Hdr.Revision, (UINT64)(UINTN)gST->ConIn, (UINT64)(UINTN)gST->ConOut,
            (UINT64)(UINTN)gST->StdErr, (UINT64)(UINTN)gST->RuntimeServices,
            (UINT64)(UINTN)gST->BootServices, (UINT64)0, TableAddress(&kAcpi10TableGuid),
            TableAddress(&kAcpi20TableGuid), TableAddress(&kMpsTableGuid),
            TableAddress(&kSmbiosTableGuid, &kSmbios3TableGuid));
}

SHELL_STATUS DumpMmio(UINT64 Address, UINT64 Size) {
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Bridge = nullptr;
  // Takes the one instance LocateProtocol returns, so the address is read through that bridge
  // whichever others exist.
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiPciRootBridgeIoProtocolGuid, nullptr, (VOID **)&Bridge))) {
    Debug1Say(STR_GEN_PCIRBIO_NF, kCommand);
    return SHELL_NOT_FOUND;
  }
  auto *Buffer = (UINT8 *)AllocateZeroedPool((UINTN)Size);
  if (Buffer == nullptr) {
    return SHELL_OUT_OF_RESOURCES;
  }
  // The width is one byte, so Size serves both as the element count and as the buffer's length.
  if (EFI_ERROR(Bridge->Mem.Read(Bridge, EfiPciWidthUint8, Address, (UINTN)Size, Buffer))) {
    Debug1FreePool(Buffer);
    Debug1Say(STR_GEN_PCIRBIO_ER, kCommand);
    return SHELL_NOT_FOUND;
  }
  Debug1Say(STR_DMEM_MMIO_HEADER_ROW, Address, (int)Size);
  // The bytes come from Buffer, but the dump's offset is Address, so the rows carry the device's
  // addresses.
  PrintHexDump(2, (UINTN)Address, (UINTN)Size, Buffer);
  Debug1FreePool(Buffer);
  return SHELL_SUCCESS;
}

SHELL_STATUS Dump(const PARSED_OPTION_LIST *Package) {
  SHELL_STATUS Result = Debug1CheckWordCount(Package, kCommand, 0, 2);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  // Without words the range is the system table itself.
  UINT64 Address = (UINT64)(UINTN)gST;
  UINT64 Size = sizeof(EFI_SYSTEM_TABLE);
  const CHAR16 *AddressWord = ShellOptionPositional(Package, 1);
  const CHAR16 *SizeWord = ShellOptionPositional(Package, 2);
  if (AddressWord != nullptr) {
    if (!ShellTextIsNumber(AddressWord, TRUE) ||
        EFI_ERROR(ShellTextToUint64(AddressWord, &Address, TRUE, FALSE))) {
      Debug1Say(STR_GEN_PARAM_INV, kCommand, AddressWord);
      // The error is only noted here, so a bad size word is still reported in the same run.
      Result = SHELL_INVALID_PARAMETER;
    }
    // Once an address is given, the default length is 0x200 bytes and no longer the size of the
    // system table.
    Size = kDefaultSize;
    if (SizeWord != nullptr && (!ShellTextIsNumber(SizeWord, TRUE) ||
                                EFI_ERROR(ShellTextToUint64(SizeWord, &Size, TRUE, FALSE)))) {
      Debug1Say(STR_GEN_PARAM_INV, kCommand, SizeWord);
      Result = SHELL_INVALID_PARAMETER;
    }
  }
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  if (ShellOptionIsPresent(Package, u"-mmio")) {
    return DumpMmio(Address, Size);
  }
  Debug1Say(STR_DMEM_HEADER_ROW, Address, (int)Size);
  // Memory is read in place at Address, so the whole range has to be readable by the processor.
  PrintHexDump(2, (UINTN)Address, (UINTN)Size, (const VOID *)(UINTN)Address);
  // Holds without words and also when the typed address equals the table's. The -mmio path has
  // returned by now and gets no description.
  if (Address == (UINT64)(UINTN)gST) {
    DescribeSystemTable();
  }
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI CmdDmem(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  PARSED_OPTION_LIST *Package = nullptr;
  SHELL_STATUS Result = Debug1CommandStart(kCommand, kOptions, TRUE, &Package);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  Result = Dump(Package);
  ShellOptionListFree(Package);
  return Result;
}
