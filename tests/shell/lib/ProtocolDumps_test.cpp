// The protocol dumps on instances installed in the host platform's handle database: terse and
// verbose texts, byte for byte where the format is fixed, and the hex-dump text.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Protocol/AdapterInformation.h"
#include "Protocol/BlockIo.h"
#include "Protocol/BusSpecificDriverOverride.h"
#include "Protocol/DebugSupport.h"
#include "Protocol/DevicePath.h"
#include "Protocol/DiskIo.h"
#include "Protocol/EdidDiscovered.h"
#include "Protocol/FirmwareManagement.h"
#include "Protocol/FirmwareVolume2.h"
#include "Protocol/GraphicsOutput.h"
#include "Protocol/LoadedImage.h"
#include "Protocol/PartitionInfo.h"
#include "Protocol/PciIo.h"
#include "Protocol/PciRootBridgeIo.h"
#include "Protocol/SimpleTextOut.h"
#include "Protocol/UsbIo.h"
#include "host/console/Consoles.h"
#include "shell/lib/HandleParsingLib.h"
#include "shell/lib/ProtocolDumps.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/shell/ShellHarness.h"

namespace kest::shell::test {
namespace {

// A device path of one file-path node and the end node.
std::vector<UINT8> FilePath(const std::u16string &Name) {
  // Bytes 2 and 3 are the node's length, little-endian, left at 0 until the name is in and the
  // size is known.
  std::vector<UINT8> Bytes = {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, 0, 0};
  // The terminating NUL belongs to the node, so it is appended to the name before the loop. Each
  // character goes in low byte first, the UTF-16 layout a file-path node uses.
  for (char16_t Char : Name + u'\0') {
    Bytes.push_back((UINT8)Char);
    Bytes.push_back((UINT8)(Char >> 8));
  }
  // The length counts the 4 header bytes too: "\x.efi" has 6 characters and a NUL, so 4 + 7 * 2 =
  // 18. Just the low byte is written, so the node must stay below 256 bytes, which allows names of
  // up to 125 characters.
  Bytes[2] = (UINT8)Bytes.size();
  // The end-of-path node is type 0x7F, subtype 0xFF, length 4. It is added after the length is
  // taken because it is not part of the file-path node.
  Bytes.insert(Bytes.end(), {0x7F, 0xFF, 0x04, 0x00});
  return Bytes;
}

// Fixture that puts test-made protocol instances on handles, dumps them as strings and takes them
// off again. The database keeps the raw interface pointer, so an instance must live as long as the
// test still dumps it, and a change to the instance after installation shows in the next dump.
class ProtocolDumpsTest : public testing::Test {
 protected:
  ~ProtocolDumpsTest() override {
    // Runs before the members are destroyed, so Harness is still alive here. The test body has
    // already returned and its local instances are gone: Interface serves as a pointer value to
    // match the installation, and must not be dereferenced in this loop.
    for (auto &[Handle, Guid, Interface] : Installed) {
      EXPECT_EQ(gBS->UninstallProtocolInterface(Handle, Guid, Interface), EFI_SUCCESS);
    }
  }

  // With the default null handle the boot service creates a new handle and writes it into the
  // by-value parameter, which is then returned. Tests that install two instances of one protocol
  // depend on this, since a handle holds a given GUID once.
  EFI_HANDLE Install(const EFI_GUID *Guid, VOID *Interface, EFI_HANDLE Handle = nullptr) {
    // EXPECT is needed here because the ASSERT macros return without a value and do not compile in
    // a function that returns one.
    EXPECT_EQ(gBS->InstallProtocolInterface(&Handle, Guid, EFI_NATIVE_INTERFACE, Interface),
              EFI_SUCCESS);
    // Recorded with the handle after creation, so the destructor can uninstall with the same three
    // values.
    Installed.push_back({Handle, Guid, Interface});
    return Handle;
  }

  // The dump through the name table, as text ("(null)" for none).
  static std::u16string Dump(EFI_HANDLE Handle, const EFI_GUID *Guid, BOOLEAN Verbose) {
    // The returned text is pool memory owned by the caller, so it is copied into a string and
    // freed before the return.
    CHAR16 *Text = DumpProtocolOnHandle(Handle, Guid, Verbose);
    // A null result becomes a visible marker, so the tests can compare "no dump" with the same
    // EXPECT_EQ as a real text. The marker differs from an empty dump.
    std::u16string Result = Text == nullptr ? u"(null)" : Text;
    if (Text != nullptr) {
      FreePool(Text);
    }
    return Result;
  }

  // Guid is kept as a pointer, so the GUID passed to Install must outlive the fixture. The
  // protocol GUID globals do.
  struct Installation {
    EFI_HANDLE Handle;
    const EFI_GUID *Guid;
    VOID *Interface;
  };
  ShellHarness Harness{0};
  std::vector<Installation> Installed;
};

// The terse form is at most 30 characters here: two dots and the last 28 of the path. From the
// 40-character path the first 12, "\EFI\BOOT\a-", are dropped. The 6-character path passes through
// uncut, and the verbose form gives the whole path after a two-space indent.
TEST_F(ProtocolDumpsTest, DevicePathsAreCutInTheTerseForm) {
  std::vector<UINT8> Long = FilePath(u"\\EFI\\BOOT\\a-longer-file-name-40-char.efi");
  std::vector<UINT8> Short = FilePath(u"\\x.efi");
  EFI_HANDLE LongHandle = Install(&gEfiDevicePathProtocolGuid, Long.data());
  EFI_HANDLE ShortHandle = Install(&gEfiLoadedImageDevicePathProtocolGuid, Short.data());
  // Guards the test's own input: the cut text expected below was worked out for exactly 40
  // characters.
  ASSERT_EQ(std::u16string(u"\\EFI\\BOOT\\a-longer-file-name-40-char.efi").size(), 40u);
  EXPECT_EQ(Dump(LongHandle, &gEfiDevicePathProtocolGuid, FALSE),
            u"..longer-file-name-40-char.efi");
  EXPECT_EQ(Dump(LongHandle, &gEfiDevicePathProtocolGuid, FALSE).size(), 30u);
  EXPECT_EQ(Dump(LongHandle, &gEfiDevicePathProtocolGuid, TRUE),
            u"  \\EFI\\BOOT\\a-longer-file-name-40-char.efi");
  EXPECT_EQ(Dump(ShortHandle, &gEfiLoadedImageDevicePathProtocolGuid, FALSE), u"\\x.efi");
  // Not on the handle, or no dump for the protocol.
  EXPECT_EQ(Dump(ShortHandle, &gEfiDevicePathProtocolGuid, TRUE), u"(null)");
  EXPECT_EQ(Dump(LongHandle, &gEfiDiskIoProtocolGuid, TRUE), u"(null)");
}

// Protocols whose whole dump is a fixed text. The %H and %N in the expected strings are the
// shell's print codes for highlighted and normal text; they are still unexpanded in what the dump
// returns, so they are compared literally, here and in the tests below.
TEST_F(ProtocolDumpsTest, FixedTexts) {
  // The dump shows the second field, as eight hex digits, and gives the same text in both forms.
  EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL Version = {8, 0x00020046};
  EFI_HANDLE VersionHandle = Install(&gEfiDriverSupportedEfiVersionProtocolGuid, &Version);
  EFI_DEBUG_SUPPORT_PROTOCOL Ia32 = {IsaIa32, nullptr, nullptr, nullptr, nullptr};
  // The dump has a name for IA-32 but not for this one, so the numeric value of IsaX64, 0x8664, is
  // expected in the text.
  EFI_DEBUG_SUPPORT_PROTOCOL X64 = {IsaX64, nullptr, nullptr, nullptr, nullptr};
  EFI_HANDLE Ia32Handle = Install(&gEfiDebugSupportProtocolGuid, &Ia32);
  EFI_HANDLE X64Handle = Install(&gEfiDebugSupportProtocolGuid, &X64);
  EFI_PARTITION_INFO_PROTOCOL Gpt = {};
  Gpt.Type = PARTITION_TYPE_GPT;
  Gpt.System = 1;
  EFI_PARTITION_INFO_PROTOCOL Other = {};
  // 7 is none of the partition types the protocol defines, so it takes the fallback name "Other".
  // System stays 0 from the empty initializer and gives "No".
  Other.Type = 7;
  EFI_HANDLE GptHandle = Install(&gEfiPartitionInfoProtocolGuid, &Gpt);
  EFI_HANDLE OtherHandle = Install(&gEfiPartitionInfoProtocolGuid, &Other);
  const struct {
    EFI_HANDLE Handle;
    const EFI_GUID *Guid;
    BOOLEAN Verbose;
    const char16_t *Text;
  } Cases[] = {
      {VersionHandle, &gEfiDriverSupportedEfiVersionProtocolGuid, FALSE, u"0x00020046"},
      {VersionHandle, &gEfiDriverSupportedEfiVersionProtocolGuid, TRUE, u"0x00020046"},
      {Ia32Handle, &gEfiDebugSupportProtocolGuid, TRUE, u"  Isa = IA-32"},
      {Ia32Handle, &gEfiDebugSupportProtocolGuid, FALSE, u"(null)"},
      {X64Handle, &gEfiDebugSupportProtocolGuid, TRUE, u"  Unknown (%H0x8664%N)"},
      {GptHandle, &gEfiPartitionInfoProtocolGuid, TRUE,
       u"  Partition Type       : GPT\r\n  EFI System Partition : Yes"},
      {OtherHandle, &gEfiPartitionInfoProtocolGuid, TRUE,
       u"  Partition Type       : Other\r\n  EFI System Partition : No"},
      {GptHandle, &gEfiPartitionInfoProtocolGuid, FALSE, u"(null)"},
  };
  // The expected text is streamed into the message to tell which row of the table failed.
  for (const auto &Case : Cases) {
    EXPECT_EQ(Dump(Case.Handle, Case.Guid, Case.Verbose), Case.Text) << Narrow(Case.Text);
  }
}

// Covers a block without data and one that needs two hex-dump rows. With a size of 0 the verbose
// text is the size line alone, without the data heading.
TEST_F(ProtocolDumpsTest, EdidsWithTheirHexDump) {
  UINT8 Data[20];
  for (UINTN Index = 0; Index < sizeof(Data); Index++) {
    // Bytes run from 0x70 to 0x83, crossing the end of the printable range within the first row.
    // Twenty bytes (0x14) make one full row of 16 and a short row of 4, whose missing columns are
    // padded so the character column stays aligned.
    Data[Index] = (UINT8)(0x70 + Index);
  }
  EFI_EDID_DISCOVERED_PROTOCOL Empty = {0, nullptr};
  EFI_EDID_DISCOVERED_PROTOCOL Full = {sizeof(Data), Data};
  EFI_HANDLE EmptyHandle = Install(&gEfiEdidDiscoveredProtocolGuid, &Empty);
  // The discovered and active EDID protocols have the same layout, a size and a pointer, so the
  // same struct type is installed under the active GUID.
  EFI_HANDLE FullHandle = Install(&gEfiEdidActiveProtocolGuid, &Full);
  EXPECT_EQ(Dump(EmptyHandle, &gEfiEdidDiscoveredProtocolGuid, FALSE), u"EDIDDiscovered");
  EXPECT_EQ(Dump(EmptyHandle, &gEfiEdidDiscoveredProtocolGuid, TRUE),
            u"  EDID Discovered Size : %H0x00000000%N\r\n");
  // Characters up to 'z' show, '{' and beyond do not.
  EXPECT_EQ(Dump(FullHandle, &gEfiEdidActiveProtocolGuid, TRUE),
            u"  EDID Active Size : %H0x00000014%N\r\n  EDID Active Data :\r\n"
            u"    00000000: 70 71 72 73 74 75 76 77-78 79 7A 7B 7C 7D 7E 7F  *pqrstuvwxyz.....*\r\n"
            u"    00000010: 80 81 82 83                                      *....*\r\n");
}

// Stands in for the driver's QueryMode with two modes, 640 x 480 and 1024 x 768. The mode
// information is allocated from pool and handed over to the caller, as the protocol requires, so
// it must not become a pointer to a static.
[[nodiscard]] EFI_STATUS EFIAPI QueryGraphicsMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *, UINT32 Mode,
                                                  UINTN *Size,
                                                  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info) {
  // Valid mode numbers are 0 and 1, in step with the maximum of 2 that the test puts in the mode
  // structure.
  if (Mode > 1) {
    return EFI_INVALID_PARAMETER;
  }
  *Size = sizeof(**Info);
  *Info = (EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *)AllocateZeroedPool(sizeof(**Info));
  (*Info)->HorizontalResolution = Mode == 0 ? 640 : 1024;
  (*Info)->VerticalResolution = Mode == 0 ? 480 : 768;
  return EFI_SUCCESS;
}

// Joins two sources in one text: the current mode comes from the installed mode structure, the
// resolution list from QueryGraphicsMode, asked for each mode below the maximum.
TEST_F(ProtocolDumpsTest, GraphicsOutputModes) {
  // The structure is nine 32-bit fields, 36 bytes, which is the 0x24 expected as "Mode Info Size".
  // The fourth mask, the reserved one, has no line in the dump.
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Info = {
      0, 1024, 768, PixelBitMask, {0xFF0000, 0xFF00, 0xFF, 0}, 1024};
  // In order: two modes, mode 1 current, the information and its size, then the frame buffer's
  // base and size. Info describes mode 1, so its 1024 x 768 agrees with the query's answer for
  // that mode.
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE Mode = {2, 1, &Info, sizeof(Info), 0x80000000, 0x300000};
  EFI_GRAPHICS_OUTPUT_PROTOCOL Graphics = {QueryGraphicsMode, nullptr, nullptr, &Mode};
  EFI_HANDLE Handle = Install(&gEfiGraphicsOutputProtocolGuid, &Graphics);
  EXPECT_EQ(Dump(Handle, &gEfiGraphicsOutputProtocolGuid, FALSE), u"GraphicsOutput");
  EXPECT_EQ(
      Dump(Handle, &gEfiGraphicsOutputProtocolGuid, TRUE),
      u"  Max Mode..............: %H0x00000002%N\r\n"
      u"  Current Mode..........: %H0x00000001%N\r\n"
      u"  Frame Buffer Base.....: %H0x0000000080000000%N\r\n"
      u"  Frame Buffer Size.....: %H0x0000000000300000%N\r\n"
      u"  Mode Info Size........: %H0x0000000000000024%N\r\n"
      u"  Information\r\n"
      u"    Version.............: %H0x00000000%N\r\n"
      u"    HorizontalResolution: %H1024%N\r\n"
      u"    VerticalResolution..: %H768%N\r\n"
      u"    Pixel Format........: %HPixelBitMask%N\r\n"
      u"    Pixels / Scan Line..: %H1024%N\r\n"
      u"    Pixel Info\r\n"
      u"      RedMask...........: %H0x00FF0000%N\r\n"
      u"      GreenMask.........: %H0x0000FF00%N\r\n"
      u"      BlueMask..........: %H0x000000FF%N\r\n"
      u"  Supported Resolution List"
      u"\r\n    Resolution[%H0%N]:\r\n      Horizontal........: %H640%N\r\n      Vertical..........: %H480%N"
      u"\r\n    Resolution[%H1%N]:\r\n      Horizontal........: %H1024%N\r\n      Vertical..........: %H768%N");
}

// Uses a console put in place by InstallConsole instead of a hand-filled protocol, so this handle
// is not in Installed and the fixture does not uninstall it.
TEST_F(ProtocolDumpsTest, SimpleTextOutListsTheConsoleModes) {
  // The middle mode has no size. The dump still lists it, with -1 for both columns and rows, and
  // goes on to mode 2.
  console::ScriptedConsole Console{Harness.Host(), {{80, 25}, {0, 0}, {100, 31}}};
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(console::InstallConsole(Harness.Host(), Console.Output(), Console.Input(), &Handle),
            EFI_SUCCESS);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = Console.Output().Protocol();
  // Attribute and mode are set through the protocol itself, so the dump has values to show that
  // the test chose: "Attrib 1F" and the star at mode 2.
  ASSERT_EQ(Out->SetAttribute(Out, 0x1F), EFI_SUCCESS);
  ASSERT_EQ(Out->SetMode(Out, 2), EFI_SUCCESS);
  std::u16string Text = Dump(Handle, &gEfiSimpleTextOutProtocolGuid, TRUE);
  std::u16string Head = u"  Address: %H";
  // The address differs from run to run. The text is therefore checked up to the address and again
  // from the first %N that follows it.
  ASSERT_EQ(Text.rfind(Head, 0), 0u) << Narrow(Text);
  EXPECT_EQ(
      Text.substr(Text.find(u"%N")),
      u"%N Attrib 1F\r\n     mode 0: Col 80 Row 25\r\n     mode 1: Col -1 Row -1\r\n  *  mode 2: Col 100 Row 31");
  EXPECT_EQ(Dump(Handle, &gEfiSimpleTextOutProtocolGuid, FALSE), u"(null)");
}

// A read of zero bytes succeeds and any other size is a device error, so no buffer is ever filled
// and the dump has to get its text from the media structure.
[[nodiscard]] EFI_STATUS EFIAPI ReadNoBlocks(EFI_BLOCK_IO_PROTOCOL *, UINT32, EFI_LBA, UINTN Size,
                                             VOID *) {
  return Size == 0 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

// The size in parentheses is derived: last block 0x1FFF means 0x2000 = 8192 blocks, times 512
// bytes = 4,194,304. The block size appears in hex, 512 as 200. The media flags are then turned
// round to get the opposite words.
TEST_F(ProtocolDumpsTest, BlockIoMedia) {
  EFI_BLOCK_IO_MEDIA Media = {};
  Media.MediaId = 0x2A;
  Media.RemovableMedia = TRUE;
  Media.MediaPresent = TRUE;
  Media.LogicalPartition = TRUE;
  Media.BlockSize = 512;
  Media.LastBlock = 0x1FFF;
  EFI_BLOCK_IO_PROTOCOL Block = {1, &Media, nullptr, ReadNoBlocks, nullptr, nullptr};
  EFI_HANDLE Handle = Install(&gEfiBlockIoProtocolGuid, &Block);
  EXPECT_EQ(Dump(Handle, &gEfiBlockIoProtocolGuid, TRUE),
            u"  Removable MId:%H2A%N bsize %H200%N, lblock 1FFF (4,194,304), partition rw !cached");
  // No new installation is needed: the protocol holds a pointer to Media, so the next dump reads
  // the changed fields. A present medium adds no word, a missing one adds "not-present".
  Media.RemovableMedia = FALSE;
  Media.MediaPresent = FALSE;
  Media.LogicalPartition = FALSE;
  Media.ReadOnly = TRUE;
  Media.WriteCaching = TRUE;
  EXPECT_EQ(
      Dump(Handle, &gEfiBlockIoProtocolGuid, TRUE),
      u"  Fixed not-present MId:%H2A%N bsize %H200%N, lblock 1FFF (4,194,304), raw ro cached");
  EXPECT_EQ(Dump(Handle, &gEfiBlockIoProtocolGuid, FALSE), u"(null)");
}

// At namespace scope because BridgeConfiguration hands out a pointer to it and not a copy; the
// test fills it before the dump.
EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR gBridgeResources[3];
// Two different values, so the expected text would show it if the dump swapped the Attributes and
// Supports lines.
[[nodiscard]] EFI_STATUS EFIAPI BridgeAttributes(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *,
                                                 UINT64 *Supports, UINT64 *Attributes) {
  *Supports = 0x7F;
  *Attributes = 0x3;
  return EFI_SUCCESS;
}
[[nodiscard]] EFI_STATUS EFIAPI BridgeConfiguration(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *,
                                                    VOID **Resources) {
  *Resources = gBridgeResources;
  return EFI_SUCCESS;
}

// The resource table is a run of ACPI address space descriptors closed by an end tag. Two
// descriptors must give two rows, with the limit taken from the range's maximum; the length fields
// are left at 0 and do not appear.
TEST_F(ProtocolDumpsTest, PciRootBridgeResources) {
  // 43 is the descriptor's length without its first three bytes, the tag and the length field
  // itself: 46 - 3. The 6 comes out as flag 06 and the granularity of 32 as hex 20.
  gBridgeResources[0] = {ACPI_ADDRESS_SPACE_DESCRIPTOR,
                         43,
                         ACPI_ADDRESS_SPACE_TYPE_MEM,
                         0,
                         6,
                         32,
                         0x80000000,
                         0xFEBFFFFF,
                         0,
                         0};
  gBridgeResources[1] = {
      ACPI_ADDRESS_SPACE_DESCRIPTOR, 43, ACPI_ADDRESS_SPACE_TYPE_BUS, 0, 0, 0, 0, 0xFF, 0, 0};
  // The rest of the last entry is cleared, as the array keeps its contents between runs of the
  // test in one process.
  std::memset(&gBridgeResources[2], 0, sizeof(gBridgeResources[2]));
  reinterpret_cast<UINT8 *>(&gBridgeResources[2])[0] = 0x79;  // the end tag
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL Bridge = {};
  // A made-up value that is no real handle; the dump is expected to print it as a number.
  Bridge.ParentHandle = reinterpret_cast<EFI_HANDLE>(0x1234);
  Bridge.GetAttributes = BridgeAttributes;
  Bridge.Configuration = BridgeConfiguration;
  Bridge.SegmentNumber = 1;
  EFI_HANDLE Handle = Install(&gEfiPciRootBridgeIoProtocolGuid, &Bridge);
  EXPECT_EQ(Dump(Handle, &gEfiPciRootBridgeIoProtocolGuid, FALSE), u"PciRootBridgeIo");
  EXPECT_EQ(
      Dump(Handle, &gEfiPciRootBridgeIoProtocolGuid, TRUE),
      u"  ParentHandle..: %H1234%N\r\n  Segment #.....: %H1%N\r\n  Attributes....: %H3%N\r\n"
      u"  Supports......: %H7F%N\r\n"
      u"   Type  Flag  Base              Limit             Gran\r\n   ====  ====  ================  ================  ===="
      u"\r\n   MEM : %H06    0000000080000000  00000000FEBFFFFF  20%N"
      u"\r\n   BUS : %H00    0000000000000000  00000000000000FF  00%N");
}

// The 64 bytes of the standard configuration header, served by PciRead.
UINT8 gPciHeader[64];
// Ignores the width and takes Count as bytes, which fits byte-wide access alone: wider accesses
// would count in units of 2 or 4 bytes. Offset plus Count must stay within the 64 bytes of
// gPciHeader.
[[nodiscard]] EFI_STATUS EFIAPI PciRead(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH,
                                        UINT32 Offset, UINTN Count, VOID *Buffer) {
  std::memcpy(Buffer, gPciHeader + Offset, Count);
  return EFI_SUCCESS;
}
[[nodiscard]] EFI_STATUS EFIAPI PciLocation(EFI_PCI_IO_PROTOCOL *, UINTN *Segment, UINTN *Bus,
                                            UINTN *Device, UINTN *Function) {
  *Segment = 0;
  *Bus = 1;
  *Device = 0x1F;
  *Function = 2;
  return EFI_SUCCESS;
}

// Each header byte holds its own offset, so a field read from the wrong place shows at once. Class
// Code "0B 0A 09" is offsets 0x0B down to 0x09, printed highest first.
TEST_F(ProtocolDumpsTest, PciIoHeader) {
  for (UINTN Index = 0; Index < sizeof(gPciHeader); Index++) {
    gPciHeader[Index] = (UINT8)Index;
  }
  // The two ids are stored little-endian: 86 80 reads as vendor 8086 and 22 29 as device 2922. In
  // the raw rows the same bytes appear in memory order, 86802229.
  gPciHeader[0] = 0x86;
  gPciHeader[1] = 0x80;
  gPciHeader[2] = 0x22;
  gPciHeader[3] = 0x29;
  EFI_PCI_IO_PROTOCOL Pci = {};
  Pci.Pci.Read = PciRead;
  Pci.GetLocation = PciLocation;
  Pci.RomSize = 0x10000;
  EFI_HANDLE Handle = Install(&gEfiPciIoProtocolGuid, &Pci);
  std::u16string Text = Dump(Handle, &gEfiPciIoProtocolGuid, TRUE);
  // The text is split at the first line indented by seven spaces, which is the first row of raw
  // bytes. The field lines above it are indented by two and cannot match.
  EXPECT_EQ(
      Text.substr(0, Text.find(u"\r\n       ")),
      u"  Segment #.....: 00\r\n  Bus #.........: 01\r\n  Device #......: 1F\r\n  Function #....: 02\r\n"
      u"  ROM Size......: 10000\r\n  ROM Location..: 00000000\r\n  Vendor ID.....: 8086\r\n"
      u"  Device ID.....: 2922\r\n  Class Code....: 0B 0A 09\r\n  Configuration Header :");
  // Four rows of 16 bytes account for the whole header.
  EXPECT_EQ(
      Text.substr(Text.find(u"\r\n       ")),
      u"\r\n       868022290405060708090A0B0C0D0E0F\r\n       101112131415161718191A1B1C1D1E1F"
      u"\r\n       202122232425262728292A2B2C2D2E2F\r\n       303132333435363738393A3B3C3D3E3F");
}

// A complete 9-byte interface descriptor (type 4). Interface number 1, class 8, subclass 6 and
// protocol 0x50 all differ, so lines exchanged in the dump would be noticed.
[[nodiscard]] EFI_STATUS EFIAPI UsbInterface(EFI_USB_IO_PROTOCOL *,
                                             EFI_USB_INTERFACE_DESCRIPTOR *Descriptor) {
  *Descriptor = {9, 4, 1, 0, 2, 8, 6, 0x50, 0};
  return EFI_SUCCESS;
}

// The four values are expected in hex without a prefix, so protocol 0x50 reads "50".
TEST_F(ProtocolDumpsTest, UsbInterface) {
  EFI_USB_IO_PROTOCOL Usb = {};
  Usb.UsbGetInterfaceDescriptor = UsbInterface;
  EFI_HANDLE Handle = Install(&gEfiUsbIoProtocolGuid, &Usb);
  EXPECT_EQ(Dump(Handle, &gEfiUsbIoProtocolGuid, TRUE),
            u"  Interface Number #.....: 01\r\n  Interface Class #......: 08\r\n"
            u"  Interface Subclass #...: 06\r\n  Interface Protocol #...: 50");
}

// Two version-1 descriptors with the same id.
struct FmpImages {
  EFI_FIRMWARE_IMAGE_DESCRIPTOR Images[2];
};
// This and gFmpDescriptorSize are what FmpImageInfo reports about its descriptors. They are
// variables so that the test can change the report while the descriptors themselves stay the same.
UINT32 gFmpVersion = 1;
UINTN gFmpDescriptorSize = sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR);
// Follows the usual two-call pattern: a buffer that is too small gets the needed size back, and
// the second call fills it. The package name is a pool copy that passes to the caller. The data
// written is the same whatever version and descriptor size are reported.
[[nodiscard]] EFI_STATUS EFIAPI FmpImageInfo(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *, UINTN *Size,
                                             EFI_FIRMWARE_IMAGE_DESCRIPTOR *Info, UINT32 *Version,
                                             UINT8 *Count, UINTN *DescriptorSize,
                                             UINT32 *PackageVersion, CHAR16 **PackageName) {
  // Two descriptors of 0x78 bytes each need 0xF0, the "ImageInfoSize" the test expects.
  if (*Size < sizeof(FmpImages)) {
    *Size = sizeof(FmpImages);
    return EFI_BUFFER_TOO_SMALL;
  }
  FmpImages Images = {};
  for (UINT8 Index = 0; Index < 2; Index++) {
    Images.Images[Index].ImageIndex = Index + 1;
    Images.Images[Index].ImageTypeId = gEfiFirmwareManagementProtocolGuid;
    // The same id in both descriptors makes the dump add its line about ids that are not unique.
    Images.Images[Index].ImageId = 0x77;
    Images.Images[Index].ImageIdName = (CHAR16 *)u"Fw";
    Images.Images[Index].Version = 3;
    Images.Images[Index].VersionName = (CHAR16 *)u"v3";
    Images.Images[Index].Size = 0x1000;
    Images.Images[Index].AttributesSupported = 0x1F;
    // 0x9 is bits 0 and 3, which the dump names as updatable and in use. The second image has no
    // bit set and must give the empty list "( )".
    Images.Images[Index].AttributesSetting = Index == 0 ? 0x9 : 0;
  }
  std::memcpy(Info, &Images, sizeof(Images));
  *Version = gFmpVersion;
  *Count = 2;
  *DescriptorSize = gFmpDescriptorSize;
  *PackageVersion = 0x10;
  *PackageName = (CHAR16 *)AllocatePoolCopy(sizeof(u"Pkg"), u"Pkg");
  return EFI_SUCCESS;
}

// The text is checked in pieces: the part before the first image exactly, then chosen lines, then
// the versions and sizes the dump has to refuse.
TEST_F(ProtocolDumpsTest, FirmwareManagementDescriptors) {
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL Fmp = {FmpImageInfo, nullptr, nullptr,
                                          nullptr,      nullptr, nullptr};
  EFI_HANDLE Handle = Install(&gEfiFirmwareManagementProtocolGuid, &Fmp);
  EXPECT_EQ(Dump(Handle, &gEfiFirmwareManagementProtocolGuid, FALSE), u"FirmwareManagement");
  // Set here and not left to the initial value, since this test leaves the variable at 3 and may
  // run again in the same process.
  gFmpVersion = 1;
  std::u16string Text = Dump(Handle, &gEfiFirmwareManagementProtocolGuid, TRUE);
  // The bracket in the search string matters: without it the search would stop at "ImageInfoSize"
  // at the very start.
  EXPECT_EQ(
      Text.substr(0, Text.find(u"  ImageInfo[")),
      u"  ImageInfoSize: %H0x00000000000000F0%N\r\n  DescriptorVersion: %H1%N\r\n  DescriptorCount : %H2%N\r\n"
      u"  DescriptorSize : %H0x78%N\r\n  PackageVersion : %H0x00000010%N\r\n  PackageVersionName : %HPkg%N\r\n");
  EXPECT_NE(
      Text.find(
          u"  ImageInfo[%H0%N]:\r\n  =============\r\n    ImageIndex                  : %H1%N\r\n"
          u"    ImageTypeId                 : %H86C77A67-0B97-4633-A187-49104D0685C7%N\r\n"
          u"    ImageId                     : %H0000000000000077%N\r\n"
          u"    ImageIdName                 : %HFw%N\r\n"),
      std::u16string::npos)
      << Narrow(Text);
  EXPECT_NE(
      Text.find(
          u"AttributesSetting           : %H( IMAGE_ATTRIBUTE_IMAGE_UPDATABLE IMAGE_ATTRIBUTE_IN_USE )%N"),
      std::u16string::npos);
  EXPECT_NE(Text.find(u"AttributesSetting           : %H( )%N"), std::u16string::npos);
  // This field came in with descriptor version 2, so a version 1 dump must not mention it.
  EXPECT_EQ(Text.find(u"LowestSupportedImageVersion"), std::u16string::npos);
  EXPECT_NE(Text.find(u"  The ImageId value for each Firmware Image is not unique.\r\n"),
            std::u16string::npos);

  // Version 3 adds the hardware instance. It is 0 because FmpImageInfo leaves the field cleared.
  gFmpVersion = 3;
  Text = Dump(Handle, &gEfiFirmwareManagementProtocolGuid, TRUE);
  EXPECT_NE(Text.find(u"    HardwareInstance            : %H0x00000000%N\r\n"),
            std::u16string::npos);
  // A descriptor version this shell does not know gives nothing.
  gFmpVersion = 5;
  EXPECT_EQ(Dump(Handle, &gEfiFirmwareManagementProtocolGuid, TRUE), u"(null)");
  // Nor do sizes under which the descriptors would be read outside what the driver gave.
  gFmpVersion = 3;
  // Smaller than a descriptor, so its fields would reach past the stated 8 bytes.
  gFmpDescriptorSize = 8;
  EXPECT_EQ(Dump(Handle, &gEfiFirmwareManagementProtocolGuid, TRUE), u"(null)");
  // A stride of 240 bytes times two images is 480, while the driver filled a buffer of 240.
  gFmpDescriptorSize = sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR) * 2;
  EXPECT_EQ(Dump(Handle, &gEfiFirmwareManagementProtocolGuid, TRUE), u"(null)");
  // Put back because the variable is shared by the whole process, and the first checks of this
  // test expect 0x78.
  gFmpDescriptorSize = sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR);
}

// A type the shell has no name for. It is listed as "UnknownInfoType", with no information line
// after it.
constexpr EFI_GUID kUnnamedType = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
// Returns the list as a pool copy because ownership passes to the caller. The order matters: the
// dump numbers the types from 1 in the order given.
[[nodiscard]] EFI_STATUS EFIAPI AdapterTypes(EFI_ADAPTER_INFORMATION_PROTOCOL *, EFI_GUID **Types,
                                             UINTN *Count) {
  const EFI_GUID List[] = {gEfiAdapterInfoMediaStateGuid, gEfiAdapterInfoSanMacAddressGuid,
                           kUnnamedType, gEfiAdapterInfoUndiIpv6SupportGuid};
  *Types = (EFI_GUID *)AllocatePoolCopy(sizeof(List), List);
  *Count = 4;
  return EFI_SUCCESS;
}
// Answers for media state and SAN MAC address and reports a device error for other types, which
// lets the test see the failure text for a type the shell does know by name.
[[nodiscard]] EFI_STATUS EFIAPI AdapterInfo(EFI_ADAPTER_INFORMATION_PROTOCOL *, EFI_GUID *Type,
                                            VOID **Block, UINTN *Size) {
  if (std::memcmp(Type, &gEfiAdapterInfoMediaStateGuid, sizeof(EFI_GUID)) == 0) {
    // EFI_NO_MEDIA is error code 12 with the status's high bit set. The dump shows the code
    // without that bit, 0x0000000C.
    EFI_ADAPTER_INFO_MEDIA_STATE State = {EFI_NO_MEDIA};
    *Block = AllocatePoolCopy(sizeof(State), &State);
    *Size = sizeof(State);
    return EFI_SUCCESS;
  }
  if (std::memcmp(Type, &gEfiAdapterInfoSanMacAddressGuid, sizeof(EFI_GUID)) == 0) {
    // The address field is larger than six bytes and the rest is zero; the dump is expected to
    // show the first six.
    EFI_ADAPTER_INFO_SAN_MAC_ADDRESS Mac = {{0x52, 0x54, 0x00, 0x12, 0x34, 0x56}};
    *Block = AllocatePoolCopy(sizeof(Mac), &Mac);
    *Size = sizeof(Mac);
    return EFI_SUCCESS;
  }
  return EFI_DEVICE_ERROR;
}

// A failed query for one type must not end the dump or lose its line: the fourth type keeps its
// GUID and name, followed by the status as text.
TEST_F(ProtocolDumpsTest, AdapterInformationTypes) {
  EFI_ADAPTER_INFORMATION_PROTOCOL Adapter = {AdapterInfo, nullptr, AdapterTypes};
  EFI_HANDLE Handle = Install(&gEfiAdapterInformationProtocolGuid, &Adapter);
  EXPECT_EQ(Dump(Handle, &gEfiAdapterInformationProtocolGuid, FALSE), u"AdapterInfo");
  EXPECT_EQ(
      Dump(Handle, &gEfiAdapterInformationProtocolGuid, TRUE),
      u"  Supported Information Types: \r\n"
      u"    Guid[%H1%N] : D7C74207-A831-4A26-B1F5-D193065CE8B6 - %BgEfiAdapterInfoMediaStateGuid%N\r\n"
      u"    MediaState: %H0x0000000C - No Media%N\r\n"
      u"    Guid[%H2%N] : 114DA5EF-2CF1-4E12-9BBB-C470B55205D9 - %BgEfiAdapterInfoSanMacAddressGuid%N\r\n"
      u"    SanMacAddress: %H52-54-00-12-34-56%N \r\n"
      u"    Guid[%H3%N] : 12345678-1234-5678-0102-030405060708 - %BUnknownInfoType%N\r\n"
      u"    Guid[%H4%N] : 4BD56BE3-4975-4D8A-A0AD-C491204B5D4D - %BgEfiAdapterInfoUndiIpv6SupportGuid%N\r\n"
      u"      Unable to get information - %HDevice Error%N\r\n");
}

// The firmware volume that names image files by their user-interface section.
[[nodiscard]] EFI_STATUS EFIAPI ReadUiSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *,
                                              const EFI_GUID *, EFI_SECTION_TYPE Type, UINTN,
                                              VOID **Buffer, UINTN *Size, UINT32 *) {
  // Any other section type is not found, so the name can come from the user-interface section
  // alone. The file GUID is not looked at, so any GUID in the device path will do.
  if (Type != EFI_SECTION_USER_INTERFACE) {
    return EFI_NOT_FOUND;
  }
  // No NUL: the name ends with the section.
  *Size = 8;
  *Buffer = AllocatePoolCopy(8, u"Ping");
  return EFI_SUCCESS;
}
// The one driver NextOverride offers; the test sets it once the image's handle exists.
EFI_HANDLE gOverrideDriver = nullptr;
[[nodiscard]] EFI_STATUS EFIAPI NextOverride(EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL *,
                                             EFI_HANDLE *Driver) {
  // The protocol is walked by passing the previous driver back in. Null asks for the first; any
  // other value is past the single entry, and EFI_NOT_FOUND ends the walk.
  if (*Driver == nullptr) {
    *Driver = gOverrideDriver;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

// One image is shown in three ways: by its file path, by the name found in a firmware volume, and
// as an entry in a driver override list.
TEST_F(ProtocolDumpsTest, LoadedImagesAndOverrides) {
  std::vector<UINT8> Path = FilePath(u"\\tools\\ping.efi");
  // Fields not set below stay zero, which is why the parent, system table, options, base and
  // unload lines all expect 0.
  EFI_LOADED_IMAGE_PROTOCOL Image = {};
  Image.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  // The protocol points into Path's storage, so the vector must stay unchanged and alive while the
  // image is dumped.
  Image.FilePath = (EFI_DEVICE_PATH_PROTOCOL *)Path.data();
  Image.ImageSize = 0x2000;
  Image.ImageCodeType = EfiLoaderCode;
  Image.ImageDataType = EfiLoaderData;
  EFI_HANDLE ImageHandle = Install(&gEfiLoadedImageProtocolGuid, &Image);
  EXPECT_EQ(Dump(ImageHandle, &gEfiLoadedImageProtocolGuid, FALSE), u"\\tools\\ping.efi");
  EXPECT_EQ(
      Dump(ImageHandle, &gEfiLoadedImageProtocolGuid, TRUE),
      u"  Revision......: %H0x00001000%N\r\n  ParentHandle..: %H0%N\r\n  SystemTable...: %H0%N\r\n"
      u"  DeviceHandle..: %H0%N\r\n  FilePath......: %H\\tools\\ping.efi%N\r\n  PdbFileName...: %H%N\r\n"
      u"  OptionsSize...: %H0%N\r\n  LoadOptions...: %H0%N\r\n  ImageBase.....: %H0%N\r\n"
      u"  ImageSize.....: %H2000%N\r\n  CodeType......: %HEfiLoaderCode%N\r\n"
      u"  DataType......: %HEfiLoaderData%N\r\n  Unload........: %H0%N");

  // From a firmware volume, the image has the name of its file.
  std::vector<UINT8> VolumePath = {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, 20, 0};
  // The node is 20 bytes, as its length byte says: 4 of header and a 16-byte file GUID, here
  // filled with 0xAB.
  VolumePath.resize(20, 0xAB);
  VolumePath.insert(VolumePath.end(), {0x7F, 0xFF, 0x04, 0x00});
  EFI_FIRMWARE_VOLUME2_PROTOCOL Volume = {};
  Volume.ReadSection = ReadUiSection;
  // A copy of the first image, so the file path and device handle are all that differ.
  EFI_LOADED_IMAGE_PROTOCOL Resident = Image;
  Resident.FilePath = (EFI_DEVICE_PATH_PROTOCOL *)VolumePath.data();
  // The firmware volume goes on the image's device handle, which is where the dump has to look for
  // it to turn the file GUID into a name.
  Resident.DeviceHandle = Install(&gEfiFirmwareVolume2ProtocolGuid, &Volume);
  EFI_HANDLE ResidentHandle = Install(&gEfiLoadedImageProtocolGuid, &Resident);
  EXPECT_EQ(Dump(ResidentHandle, &gEfiLoadedImageProtocolGuid, FALSE), u"Ping");
  // Finding the text at position 0 with rfind means "starts with". The rest is left out since it
  // holds the device handle's value, which is not fixed.
  EXPECT_EQ(Dump(ResidentHandle, &gEfiLoadedImageProtocolGuid, TRUE)
                .rfind(u"  Name..........: %HPing%N\r\n  Revision", 0),
            0u);

  // Must come before the dump, because NextOverride reads it at the time of the call.
  gOverrideDriver = ImageHandle;
  EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL Override = {NextOverride};
  EFI_HANDLE Controller = Install(&gEfiBusSpecificDriverOverrideProtocolGuid, &Override);
  std::u16string Expected = u"     Drv[";
  char Number[8];
  // The number in "Drv[..]" is the image handle's index in the shell's own list, in hex with at
  // least two digits. It depends on what else is installed, so it is computed and not written out.
  std::snprintf(Number, sizeof(Number), "%02x", (unsigned)HandleToIndex(ImageHandle));
  Expected += Wide(Number) + u"] File:%H\\tools\\ping.efi%N";
  EXPECT_EQ(Dump(Controller, &gEfiBusSpecificDriverOverrideProtocolGuid, TRUE), Expected);
  EXPECT_EQ(Dump(Controller, &gEfiBusSpecificDriverOverrideProtocolGuid, FALSE), u"(null)");
}

// The platform's own instance: a drive made of an image file.
TEST_F(ProtocolDumpsTest, TheHostPlatformsDisk) {
  // The process id in the name keeps test processes that run at the same time from using one file.
  std::filesystem::path Image =
      std::filesystem::temp_directory_path() / ("kest-dump-disk-" + std::to_string(getpid()));
  // 1 MiB is 1,048,576 bytes, or 2048 blocks of 512, so the last block is 0x7FF.
  WriteHostFile(Image, std::string(1024 * 1024, '\0'));
  std::string Error;
  EFI_HANDLE Disk = Harness.Storage().AddDisk(Image, &Error);
  // Nothing after this line makes sense without a handle, so the test stops here and shows the
  // storage's own message.
  ASSERT_NE(Disk, nullptr) << Error;
  EXPECT_EQ(Dump(Disk, &gEfiBlockIoProtocolGuid, TRUE),
            u"  Fixed MId:%H0%N bsize %H200%N, lblock 7FF (1,048,576), raw rw !cached");
  std::u16string Path = Dump(Disk, &gEfiDevicePathProtocolGuid, TRUE);
  // Just the fixed beginning of the path is compared; the numbers inside Sata(...) are left open.
  EXPECT_EQ(Path.rfind(u"  PciRoot(0x0)/Pci(0x1F,0x2)/Sata(", 0), 0u) << Narrow(Path);
  std::filesystem::remove(Image);
}

// The dump is appended to a text the caller already has. The row shows both sides of the printable
// limit: 0x7A is 'z', while 0x7B and the zero byte become dots.
TEST_F(ProtocolDumpsTest, HexDumpTextKeepsWhatWasThere) {
  const UINT8 Data[] = {'A', 'B', 0x00, 0x7A, 0x7B};
  // The size of the literal includes its NUL, so the pool copy is a complete string that can be
  // extended.
  CHAR16 *Text = (CHAR16 *)AllocatePoolCopy(sizeof(u"head\r\n"), u"head\r\n");
  // The text passed in is given up to the call and the result takes its place, so the pointer is
  // overwritten and a single FreePool at the end is enough.
  Text = HexDumpToString(Text, sizeof(Data), Data);
  ASSERT_NE(Text, nullptr);
  EXPECT_EQ(std::u16string(Text),
            u"head\r\n    00000000: 41 42 00 7A 7B                                   *AB.z.*\r\n");
  FreePool(Text);
  // With no text and no bytes there is nothing to build: the result is null, not an empty string,
  // and needs no FreePool.
  Text = HexDumpToString(nullptr, 0, Data);
  EXPECT_EQ(Text, nullptr);
}

}  // namespace
}  // namespace kest::shell::test
