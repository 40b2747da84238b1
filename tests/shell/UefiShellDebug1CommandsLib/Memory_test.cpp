// memmap against the memory map the test sets up, dmem of the system table and of a buffer,
// and mm on memory, ports and PCI configuration space, with its argument checks.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Protocol/CpuIo2.h"
#include "Protocol/PciRootBridgeIo.h"
#include "host/devices/PlatformPci.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/shell/UefiShellDebug1CommandsLib/Debug1Fixture.h"

namespace kest::shell::test {
namespace {

// Gives upper-case hex digits with no prefix and no leading zeros, the form the tests type on a
// command line. Where output shows a full address, the tests pad this to 16 digits themselves.
// Sixteen digits and the terminator fit in the 20 characters.
std::u16string Hex(uint64_t Value) {
  char Text[20];
  std::snprintf(Text, sizeof(Text), "%" PRIX64, Value);
  return Wide(Text);
}

class MemoryTest : public Debug1Test {};

// The map as GetMemoryMap gives it now: pages per type.
std::map<uint32_t, uint64_t> PagesPerType() {
  // A zero size with a null buffer makes GetMemoryMap fail with EFI_BUFFER_TOO_SMALL and report
  // the size it needs.
  UINTN Size = 0, Key = 0, DescriptorSize = 0;
  UINT32 Version = 0;
  EXPECT_EQ(gBS->GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version),
            EFI_BUFFER_TOO_SMALL);
  // The extra 4096 bytes leave room for descriptors that may be added between the two calls, since
  // the allocation here can itself change a memory map.
  std::vector<uint8_t> Map(Size + 4096);
  // Size goes in as the room in the buffer and comes back as the bytes filled, which bounds the
  // loop below.
  Size = Map.size();
  EXPECT_EQ(gBS->GetMemoryMap(&Size, (EFI_MEMORY_DESCRIPTOR *)Map.data(), &Key, &DescriptorSize,
                              &Version),
            EFI_SUCCESS);
  std::map<uint32_t, uint64_t> Pages;
  // The step is the DescriptorSize the call returned, not sizeof(EFI_MEMORY_DESCRIPTOR), because
  // UEFI lets firmware use larger descriptors than the structure declares.
  for (UINTN Offset = 0; Offset < Size; Offset += DescriptorSize) {
    const auto *Descriptor = (const EFI_MEMORY_DESCRIPTOR *)(Map.data() + Offset);
    // One type can have several descriptors, so the counts add up; a type seen for the first time
    // starts from zero.
    Pages[Descriptor->Type] += Descriptor->NumberOfPages;
  }
  return Pages;
}

// Splits at CR LF and drops the separators. Blank lines stay as empty strings, a last line without
// CR LF is kept, and empty text gives no lines. For "a\r\nb", Start goes 0, 3, 6 and the result is
// "a" and "b".
std::vector<std::u16string> Lines(const std::u16string &Text) {
  std::vector<std::u16string> Result;
  for (size_t Start = 0; Start < Text.size();) {
    size_t End = Text.find(u"\r\n", Start);
    if (End == std::u16string::npos) {
      End = Text.size();
    }
    Result.push_back(Text.substr(Start, End - Start));
    Start = End + 2;
  }
  return Result;
}

// The quoted fields of a standard-format record.
std::vector<uint64_t> Fields(const std::u16string &Line) {
  // Walks from quote to quote in pairs and reads what lies between as a decimal number, so a
  // record passed here must have numeric fields throughout. Text without quotes gives an empty
  // list, which is how a missing summary row shows up in the size check of the caller.
  std::vector<uint64_t> Values;
  for (size_t Open = Line.find(u'"'); Open != std::u16string::npos;) {
    size_t Close = Line.find(u'"', Open + 1);
    Values.push_back(std::stoull(Narrow(Line.substr(Open + 1, Close - Open - 1))));
    Open = Line.find(u'"', Close + 1);
  }
  return Values;
}

// Allocates pages of known types, runs memmap in both output formats, and compares the totals with
// those PagesPerType computes from GetMemoryMap.
TEST_F(MemoryTest, MemmapTotalsMatchTheMapTheTestMade) {
  // A type outside the standard ones, which memmap has no name for and prints as its hex number.
  constexpr uint32_t kOemType = 0x80000001;
  EFI_PHYSICAL_ADDRESS Runtime = 0, Nvs = 0, Oem1 = 0, Gap = 0, Oem2 = 0;
  ASSERT_EQ(gBS->AllocatePages(AllocateAnyPages, EfiRuntimeServicesData, 3, &Runtime), EFI_SUCCESS);
  ASSERT_EQ(gBS->AllocatePages(AllocateAnyPages, EfiACPIMemoryNVS, 2, &Nvs), EFI_SUCCESS);
  // Two ranges of one other type, apart: one summary line with both.
  ASSERT_EQ(gBS->AllocatePages(AllocateAnyPages, (EFI_MEMORY_TYPE)kOemType, 1, &Oem1), EFI_SUCCESS);
  // This page of a different type is meant to lie between the two ranges, so that they do not
  // merge into one descriptor.
  ASSERT_EQ(gBS->AllocatePages(AllocateAnyPages, EfiLoaderData, 1, &Gap), EFI_SUCCESS);
  ASSERT_EQ(gBS->AllocatePages(AllocateAnyPages, (EFI_MEMORY_TYPE)kOemType, 2, &Oem2), EFI_SUCCESS);

  SHELL_STATUS Status;
  std::u16string Sfo = Output(u"memmap -sfo", &Status);
  EXPECT_EQ(Status, SHELL_SUCCESS);
  // Read after the command has run, so the exact comparisons below hold only while the command
  // leaves the page counts of the compared types as it found them.
  std::map<uint32_t, uint64_t> Pages = PagesPerType();
  std::vector<std::u16string> Rows = Lines(Sfo);
  ASSERT_FALSE(Rows.empty());
  EXPECT_EQ(Rows[0], u"ShellCommand,\"memmap\"");
  std::u16string Summary;
  size_t Records = 0;
  for (const std::u16string &Row : Rows) {
    // rfind with position 0 is a test for a prefix. The comma in each prefix keeps "MemoryMap,"
    // from matching the summary row.
    if (Row.rfind(u"MemoryMapSummary,", 0) == 0) {
      Summary = Row;
    } else if (Row.rfind(u"MemoryMap,", 0) == 0) {
      Records++;
      // The standard format lists no record for the nonstandard type, although its pages still
      // count in the total below.
      EXPECT_EQ(Row.find(u"80000001"), std::u16string::npos) << Narrow(Row);
    }
  }
  EXPECT_GT(Records, 3u);
  std::vector<uint64_t> Totals = Fields(Summary);
  // An assertion that stops the test, because the fixed indexes below reach up to 13 and would run
  // past a shorter list.
  ASSERT_EQ(Totals.size(), 16u) << Narrow(Summary);
  uint64_t Total = 0;
  for (const auto &[Type, Count] : Pages) {
    // Reserved, unusable and memory-mapped I/O ranges are not counted as memory in the total.
    // Other types are, including the nonstandard one.
    if (Type != EfiReservedMemoryType && Type != EfiUnusableMemory && Type != EfiMemoryMappedIO &&
        Type != EfiMemoryMappedIOPortSpace) {
      Total += Count * 4096;
    }
  }
  EXPECT_EQ(Totals[0], Total);
  EXPECT_EQ(Totals[4], Pages[EfiRuntimeServicesCode] * 4096);
  EXPECT_EQ(Totals[5], Pages[EfiRuntimeServicesData] * 4096);
  // Shows that the allocation above really reached the map; the equality before it would also hold
  // if both sides were zero.
  EXPECT_GE(Totals[5], 3u * 4096);
  EXPECT_EQ(Totals[13], Pages[EfiACPIMemoryNVS] * 4096);

  std::u16string Text = Output(u"memmap");
  EXPECT_EQ(
      Text.find(u"Type       Start            End              # Pages          Attributes\r\n"),
      0u);
  // The other type: each range on a line of its own, one summary line with both.
  EXPECT_NE(Text.find(u"80000001   " + std::u16string(16 - Hex(Oem1).size(), u'0') + Hex(Oem1)),
            std::u16string::npos)
      << Narrow(Text);
  // The two ranges have 1 and 2 pages, so the summary must say 3 pages, and 3 * 4096 = 12,288
  // bytes.
  EXPECT_NE(Text.find(u"  80000001  :              3 Pages (12,288 Bytes)\r\n"),
            std::u16string::npos)
      << Narrow(Text);
  EXPECT_NE(Text.find(u"Total Memory: "), std::u16string::npos);
  EXPECT_EQ(Output(u"memmap extra", &Status), u"memmap: Too many arguments.\r\n");
  EXPECT_EQ(Status, SHELL_INVALID_PARAMETER);
  // FreePages needs the page count along with the address, so the counts repeat those of the
  // allocations: 3 for Runtime, 2 for Nvs and Oem2, 1 for Oem1 and Gap.
  for (EFI_PHYSICAL_ADDRESS Address : {Runtime, Nvs, Oem1, Gap, Oem2}) {
    (VOID) gBS->FreePages(Address, Address == Runtime                  ? 3
                                   : Address == Nvs || Address == Oem2 ? 2
                                                                       : 1);
  }
}

// Runs dmem with no address, with an address and size, and with bad arguments. Numbers on its
// command line and in its output are hexadecimal.
TEST_F(MemoryTest, DmemDumpsTheSystemTableAndBuffers) {
  std::u16string Table = Hex((uint64_t)(uintptr_t)gST);
  std::u16string Padded = std::u16string(16 - Table.size(), u'0') + Table;
  SHELL_STATUS Status;
  std::u16string Whole = Output(u"dmem", &Status);
  EXPECT_EQ(Status, SHELL_SUCCESS);
  // Without arguments the dump covers the whole system table: 0x78 is 120 bytes, the size of
  // EFI_SYSTEM_TABLE on a 64-bit machine. A find result of 0 also proves that nothing is printed
  // before this line.
  EXPECT_EQ(Whole.find(u"Memory Address " + Padded + u" 78 Bytes\r\n"), 0u) << Narrow(Whole);
  EXPECT_NE(Whole.find(u"\r\nValid EFI Header at Address " + Padded), std::u16string::npos);
  EXPECT_NE(Whole.find(u"System: Table Structure size 00000078"), std::u16string::npos);

  std::u16string Short = Output(u"dmem " + Table + u" 10");
  EXPECT_EQ(Short.find(u"Memory Address " + Padded + u" 10 Bytes\r\n"), 0u);
  // Sixteen bytes are fewer than the 24 of a table header, yet the header is still recognised: the
  // size limits the dump, not the decoding.
  EXPECT_NE(Short.find(u"Valid EFI Header"), std::u16string::npos);

  alignas(16) uint8_t Buffer[0x20];
  for (size_t Index = 0; Index < sizeof(Buffer); Index++) {
    // The bytes count up from 0x41, so the first row of sixteen runs from 0x41 to 0x50 and its
    // text column reads A to P.
    Buffer[Index] = uint8_t(0x41 + Index);
  }
  std::u16string Dump = Output(u"dmem " + Hex((uint64_t)(uintptr_t)Buffer) + u" 20");
  EXPECT_NE(Dump.find(u"41 42 43 44 45 46 47 48-49 4A 4B 4C 4D 4E 4F 50  *ABCDEFGHIJKLMNOP*"),
            std::u16string::npos)
      << Narrow(Dump);
  // The buffer does not start with a table signature, so the dump must not be followed by a
  // decoded header.
  EXPECT_EQ(Dump.find(u"Valid EFI Header"), std::u16string::npos);

  EXPECT_EQ(Output(u"dmem zz 10", &Status), u"dmem: Invalid argument - 'zz'\r\n");
  EXPECT_EQ(Status, SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Output(u"dmem 1000 yy", &Status), u"dmem: Invalid argument - 'yy'\r\n");
  // -MMIO in capitals is the -mmio option; no root bridge here.
  EXPECT_EQ(Output(u"dmem 1000 10 -MMIO", &Status),
            u"dmem: Protocol - PciRootBridgeIo not found.\r\n");
  EXPECT_EQ(Status, SHELL_NOT_FOUND);
}

TEST_F(MemoryTest, MmArgumentsAreCheckedBeforeAnyAccess) {
  // In the rows below, 0x1001 is odd and so not aligned for a two-byte unit, and -pci with -io is
  // one access type too many. The last row has valid arguments and gets as far as looking for a
  // root bridge, which this test does not install; hence its different status.
  const struct {
    const char16_t *Line;
    const char16_t *Says;
    SHELL_STATUS Status;
  } Cases[] = {
      {u"mm", u"mm: Too few arguments.\r\n", SHELL_INVALID_PARAMETER},
      {u"mm 0 1 2", u"mm: Too many arguments.\r\n", SHELL_INVALID_PARAMETER},
      {u"mm 1001 -w 2", u"mm: Address parameter 0000000000001001 is not aligned.\r\n",
       SHELL_INVALID_PARAMETER},
      {u"mm 1000 -w 3", u"mm: Bad value - '3' for flag - '-w'\r\n", SHELL_INVALID_PARAMETER},
      {u"mm 1000 -w", u"mm: Missing argument for flag - '-w'\r\n", SHELL_INVALID_PARAMETER},
      {u"mm 0 -pci -io", u"mm: Too many arguments.\r\n", SHELL_INVALID_PARAMETER},
      {u"mm zz", u"mm: Invalid argument - 'zz'\r\n", SHELL_INVALID_PARAMETER},
      {u"mm 0 -x", u"mm: Unknown flag - '-x'\r\n", SHELL_INVALID_PARAMETER},
      {u"mm 0 -pci -n", u"mm: Protocol - PciRootBridgeIo not found.\r\n", SHELL_NOT_FOUND},
  };
  for (const auto &Case : Cases) {
    SHELL_STATUS Status;
    EXPECT_EQ(Output(Case.Line, &Status), Case.Says) << Narrow(Case.Line);
    EXPECT_EQ(Status, Case.Status) << Narrow(Case.Line);
  }
}

TEST_F(MemoryTest, MmReadsAndWritesMemoryAndPorts) {
  // Aligned to eight bytes so that the same address is accepted for the widths 1, 2, 4 and 8.
  alignas(8) uint64_t Unit = 0x1122334455667788ull;
  std::u16string At = Hex((uint64_t)(uintptr_t)&Unit);
  std::u16string Padded = std::u16string(16 - At.size(), u'0') + At;
  SHELL_STATUS Status;
  std::u16string Said = Output(u"mm " + At + u" -w 4 -n", &Status);
  // On a little-endian machine the four bytes at the address are the low half of Unit, hence
  // 55667788.
  EXPECT_EQ(Said, u"MEM  0x" + Padded + u" : 0x55667788\r\n");
  EXPECT_EQ(Status, SHELL_SUCCESS);
  // Given a value, mm writes it without asking and prints nothing on success, so the proof is in
  // Unit: two bytes change and the upper six stay.
  EXPECT_EQ(Output(u"mm " + At + u" AABB -w 2"), u"");
  EXPECT_EQ(Unit, 0x112233445566AABBull);
  EXPECT_EQ(Output(u"mm " + At + u" 12345678AABBCCDD -w 8 -mem"), u"");
  EXPECT_EQ(Unit, 0x12345678AABBCCDDull);
  // A value wider than the unit changes nothing.
  EXPECT_EQ(Output(u"mm " + At + u" 1FF", &Status), u"mm: Invalid argument - '1FF'\r\n");
  // With no -w the unit is one byte, and 0x1FF needs nine bits. It is refused, not cut down to
  // 0xFF.
  EXPECT_EQ(Unit, 0x12345678AABBCCDDull);
  // The machine's debug console answers 0xE9 at its port.
  EXPECT_EQ(Output(u"mm 402 -IO -n"), u"IO  0x0000000000000402 : 0xE9\r\n");
}

TEST_F(MemoryTest, MmAsksForEachUnitUntilTheUserQuits) {
  // The fourth byte is there to show that quitting at a prompt leaves the unit on display as it
  // was.
  alignas(8) uint8_t Units[4] = {0x11, 0x22, 0x33, 0x44};
  std::u16string At = Hex((uint64_t)(uintptr_t)Units);
  // Enter keeps a unit, a value replaces it, a bad answer asks again, "q" ends after it.
  Console.QueueText(u"\r55\rzz\r66 \r  q\r");
  SHELL_STATUS Status;
  std::u16string Said = Output(u"mm " + At, &Status);
  EXPECT_EQ(Status, SHELL_SUCCESS);
  // The answers in turn: Enter keeps 0x11, 55 replaces 0x22, zz is refused, 66 with a trailing
  // blank replaces 0x33, and q after two blanks ends at 0x44.
  EXPECT_EQ((std::vector<uint8_t>(Units, Units + 4)),
            (std::vector<uint8_t>{0x11, 0x55, 0x66, 0x44}));
  std::u16string Padded = std::u16string(16 - At.size(), u'0') + At;
  EXPECT_NE(Said.find(u"MEM  0x" + Padded + u" : 0x11 > "), std::u16string::npos) << Narrow(Said);
  EXPECT_NE(Said.find(u"mm: Input had incorrect format\r\n"), std::u16string::npos);
  size_t Prompts = 0;
  // Found++ steps past the last match before the next search; without it the loop would find the
  // same prompt for ever.
  for (size_t Found = 0; (Found = Said.find(u" > ", Found)) != std::u16string::npos; Found++) {
    Prompts++;
  }
  // One prompt for each of the five queued answers: four units, with the third asked twice because
  // of zz.
  EXPECT_EQ(Prompts, 5u) << Narrow(Said);
}

TEST_F(MemoryTest, EveryCommandTakesTheShellWideB) {
  for (const char16_t *Line :
       {u"setsize -b", u"comp -b", u"mode -b", u"memmap -b", u"eficompress -b", u"efidecompress -b",
        u"dmem -b", u"loadpcirom -b", u"mm -b", u"setvar -b", u"sermode -b", u"pci -b",
        u"dmpstore -b", u"dblk -b"}) {
    // Several of these commands lack arguments they need and may fail for that reason. The test
    // cares only that -b itself is not rejected.
    std::u16string Said = Output(Line);
    EXPECT_EQ(Said.find(u"Unknown flag"), std::u16string::npos) << Narrow(Line) << Narrow(Said);
  }
}

TEST_F(MemoryTest, MmReachesPciFunctionsThroughTheirRootBridge) {
  devices::PlatformPci Pci(Harness.Host());
  std::vector<uint8_t> Config(4096, 0);
  // Configuration space is little-endian, so these bytes read as vendor 0x1234 and device 0x5678,
  // or 0x56781234 as one four-byte unit.
  Config[0] = 0x34, Config[1] = 0x12, Config[2] = 0x78, Config[3] = 0x56;
  // Lies beyond the first 256 bytes, so a two-digit register number cannot name it; the -pcie form
  // is needed.
  Config[0x104] = 0x5A;
  auto Function = std::make_unique<devices::PciBytesFunction>(Config, true);
  // Taken before the move below, which hands the function over. The raw pointer is for looking at
  // the bytes later and owns nothing.
  devices::PciBytesFunction *Seen = Function.get();
  devices::PciRootBridge::Layout Layout;
  // The bridge covers buses 0 to 0x0F, which makes bus 0x10 the first one outside it.
  Layout.Buses = {0, 0x0F};
  Pci.AddBridge(Layout).AddFunction(0, 2, 0, std::move(Function));
  std::string Error;
  ASSERT_TRUE(Pci.Install(&Error)) << Error;

  // A -pci address has two hex digits each for device, function and register, so 20000 is device
  // 2, function 0, register 0.
  EXPECT_EQ(Output(u"mm 20000 -pci -w 2 -n"), u"PCI  0x0000000000020000 : 0x1234\r\n");
  // With -pcie the register takes three digits, which moves device 2 up from 20000 to 200000.
  EXPECT_EQ(Output(u"mm 200000 -pcie -w 4 -n"), u"PCIE  0x0000000000200000 : 0x56781234\r\n");
  EXPECT_EQ(Output(u"mm 200104 -pcie -n"), u"PCIE  0x0000000000200104 : 0x5A\r\n");
  EXPECT_EQ(Output(u"mm 20004 -pci 6 -w 2"), u"");
  // The two-byte write at register 4 stores its low byte first, so the 6 lands in byte 4.
  EXPECT_EQ(Seen->Bytes()[4], 6);
  SHELL_STATUS Status;
  // Device 0x20 and function 8 name no function; another bus or segment no bridge.
  for (const char16_t *Address : {u"200000", u"20800", u"100020000", u"10020000"}) {
    // In the list, 100020000 has segment 1 above the bus digits, and 10020000 has bus 0x10. The
    // message shows the address padded to 16 digits.
    EXPECT_EQ(Output(std::u16string(u"mm ") + Address + u" -pci -n", &Status),
              u"mm: Address parameter " +
                  std::u16string(16 - std::u16string(Address).size(), u'0') + Address +
                  u" is not a valid PCI/PCIE address.\r\n")
        << Narrow(Address);
    EXPECT_EQ(Status, SHELL_INVALID_PARAMETER);
  }
}

// A root bridge whose memory writes fail, and a CPU I/O 2 beside it: a failed write through
// the bridge must not be sent again another way.
struct CountingIo {
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL Bridge{};
  EFI_CPU_IO2_PROTOCOL CpuIo{};
  std::vector<uint8_t> Descriptors;
  // The counters are static because the callbacks are lambdas without captures, as conversion to a
  // plain function pointer requires, and so cannot reach an instance.
  static inline int BridgeWrites = 0;
  static inline int CpuWrites = 0;
};

TEST_F(MemoryTest, MmWritesADeviceOnceEvenWhenThePathFails) {
  CountingIo Io;
  // Describes the memory range the bridge decodes, 0x90000000 to 0x9FFFFFFF. The test writes once
  // inside it and once below it.
  EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR Window = {};
  Window.Desc = ACPI_ADDRESS_SPACE_DESCRIPTOR;
  Window.ResType = ACPI_ADDRESS_SPACE_TYPE_MEM;
  Window.AddrRangeMin = 0x90000000;
  Window.AddrRangeMax = 0x9FFFFFFF;
  Io.Descriptors.assign((uint8_t *)&Window, (uint8_t *)&Window + sizeof(Window));
  // A resource list ends with an end tag and its checksum byte; without the tag a reader would run
  // on past the vector.
  Io.Descriptors.push_back(ACPI_END_TAG_DESCRIPTOR);
  Io.Descriptors.push_back(0);
  // A lambda can use a static local without capturing it, which lets Configuration below reach the
  // list and still be a function pointer.
  static std::vector<uint8_t> *Descriptors;
  Descriptors = &Io.Descriptors;
  Io.Bridge.Configuration = [](EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, VOID **Resources) EFIAPI {
    *Resources = Descriptors->data();
    return EFI_SUCCESS;
  };
  Io.Bridge.Mem.Write = [](EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH,
                           UINT64, UINTN, VOID *) EFIAPI {
    // Counts first and then fails, so a retry would show as a second write.
    CountingIo::BridgeWrites++;
    return EFI_DEVICE_ERROR;
  };
  Io.CpuIo.Mem.Write = [](EFI_CPU_IO2_PROTOCOL *, EFI_CPU_IO_PROTOCOL_WIDTH, UINT64, UINTN, VOID *)
                           EFIAPI {
                             CountingIo::CpuWrites++;
                             return EFI_SUCCESS;
                           };
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Harness.Host().Handles.InstallMultipleProtocolInterfaces(
                &Handle, {{&gEfiPciRootBridgeIoProtocolGuid, &Io.Bridge},
                          {&gEfiCpuIo2ProtocolGuid, &Io.CpuIo}}),
            EFI_SUCCESS);
  SHELL_STATUS Status;
  // The address is inside the window, so the bridge gets the write, and its failure must come back
  // as a device error instead of being covered by CPU I/O 2, which would have succeeded.
  EXPECT_EQ(Output(u"mm 90000000 5 -mmio", &Status),
            u"mm: Problem accessing the data using Protocol - PciRootBridgeIo\r\n");
  EXPECT_EQ(Status, SHELL_DEVICE_ERROR);
  EXPECT_EQ(CountingIo::BridgeWrites, 1);
  EXPECT_EQ(CountingIo::CpuWrites, 0);
  // Outside the bridge's window CPU I/O 2 takes the write, once.
  EXPECT_EQ(Output(u"mm 70000000 5 -mmio", &Status), u"");
  // Still 1, so the second command never tried the bridge for an address outside its window.
  EXPECT_EQ(CountingIo::BridgeWrites, 1);
  EXPECT_EQ(CountingIo::CpuWrites, 1);
  // The handle database holds pointers into Io, a local of this test, so the interfaces must be
  // removed before it returns.
  EXPECT_EQ(Harness.Host().Handles.UninstallMultipleProtocolInterfaces(
                Handle, {{&gEfiPciRootBridgeIoProtocolGuid, &Io.Bridge},
                         {&gEfiCpuIo2ProtocolGuid, &Io.CpuIo}}),
            EFI_SUCCESS);
}

}  // namespace
}  // namespace kest::shell::test
