// smbiosview against dmidecode on the same tables, its options and errors, and tables that
// are damaged: every walk stays inside the table and the structure.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/uefi/MemoryAllocation.h"
#include "tests/shell/UefiShellDebug1CommandsLib/SmbiosFixture.h"
#include "tests/system/CommandRun.h"

namespace kest::shell::test {
namespace {

namespace fs = std::filesystem;
using devices::SmbiosStructure;

// A machine description with the common structure types, every field set.
std::vector<SmbiosStructure> Machine() {
  // The calls on a structure append its fields in the order of the SMBIOS layout, so adding or
  // dropping one shifts everything after it. Each handle equals its structure's type, and the rows
  // of FieldPair find structures by that number. The order of the set counts as well:
  // OptionsAndTheirErrors changes entries 1 and 2 by index.
  std::vector<SmbiosStructure> Set;
  SmbiosStructure Bios{.Type = 0, .Handle = 0};
  Bios.String("Example Firmware Co.").String("2.31").Word(0xF000).String("04/05/2025");
  Bios.Byte(0x3F).Qword(0x0B8000ull | (1ull << 7) | (1ull << 11)).Byte(0x03).Byte(0x0D);
  Bios.Byte(2).Byte(31).Byte(0xFF).Byte(0xFF);
  Set.push_back(Bios);
  SmbiosStructure System{.Type = 1, .Handle = 1};
  System.String("Example Systems").String("Model 7").String("Rev B").String("SN-0042");
  // The 16 bytes of the UUID, 0x10 to 0x1F. They take their full place here, since the wake-up
  // type and the last two strings follow them.
  for (int Byte = 0; Byte < 16; Byte++) {
    System.Byte(static_cast<uint8_t>(0x10 + Byte));
  }
  System.Byte(6).String("SKU-77").String("Servers");
  Set.push_back(System);
  SmbiosStructure Board{.Type = 2, .Handle = 2};
  Board.String("Example Boards").String("MB-9").String("1.1").String("BSN-5").String("AT-3");
  // Word(3) is the handle of the chassis structure below, which the ChassisHandle row compares.
  Board.Byte(0x09).String("Slot 0").Word(3).Byte(10).Byte(0);
  Set.push_back(Board);
  SmbiosStructure Chassis{.Type = 3, .Handle = 3};
  // One byte holds two things: the high bit of 0x83 is the chassis lock and the low seven bits are
  // the type, 3.
  Chassis.String("Example Cases").Byte(0x83).String("C2").String("CSN-1").String("Tag-8");
  Chassis.Byte(3).Byte(4).Byte(5).Byte(3).Dword(0x12345678).Byte(2).Byte(2).Byte(0).Byte(0);
  Chassis.String("CSKU");
  Set.push_back(Chassis);
  SmbiosStructure Cpu{.Type = 4, .Handle = 4};
  Cpu.String("CPU0")
      .Byte(3)
      .Byte(0xC6)
      .String("Example Chips")
      .Qword(0x000906EA)
      .String("Chip 9000");
  Cpu.Byte(0x8C).Word(100).Word(4500).Word(3600).Byte(0x41).Byte(0x32);
  Cpu.Word(7).Word(8).Word(9).String("CSN").String("CAT").String("CPN");
  // The byte-wide core and thread counts 8, 8 and 16 come again as words at the end. They are kept
  // equal so that the result does not depend on which of the two a program prints.
  Cpu.Byte(8).Byte(8).Byte(16).Word(0x00FC).Word(0xC6).Word(8).Word(8).Word(16);
  Set.push_back(Cpu);
  SmbiosStructure Cache{.Type = 7, .Handle = 7};
  Cache.String("L1 Cache").Word(0x0180).Word(0x0020).Word(0x0020).Word(0x0002).Word(0x0002);
  // The two sizes of 32 repeat the 0x0020 words above in the wider fields. If one is changed, the
  // other has to follow.
  Cache.Byte(0).Byte(4).Byte(4).Byte(7).Dword(32).Dword(32);
  Set.push_back(Cache);
  SmbiosStructure Slot{.Type = 9, .Handle = 9};
  Slot.String("PCIE1").Byte(0xB6).Byte(0x0D).Byte(4).Byte(4).Word(1).Byte(0x04).Byte(0x01);
  Slot.Word(0).Byte(1).Byte(0x08).Byte(16).Byte(0);
  Set.push_back(Slot);
  SmbiosStructure Array{.Type = 16, .Handle = 16};
  Array.Byte(3).Byte(3).Byte(6).Dword(0x4000000).Word(0xFFFE).Word(2).Qword(0);
  Set.push_back(Array);
  SmbiosStructure Dimm{.Type = 17, .Handle = 17};
  // The first word is the handle of the memory array above. The size, 512, stays below 1024 so
  // that dmidecode prints it in MB, the unit that the Size row appends to smbiosview's number.
  Dimm.Word(16).Word(0xFFFE).Word(72).Word(64).Word(512).Byte(9).Byte(0).String("DIMM A1");
  Dimm.String("BANK 0").Byte(0x1A).Word(0x0080).Word(3200).String("Example RAM");
  Dimm.String("RSN-3").String("RTAG").String("RPN-16").Byte(2).Dword(0).Word(3200);
  Dimm.Word(1200).Word(1200).Word(1200);
  Set.push_back(Dimm);
  SmbiosStructure Mapped{.Type = 19, .Handle = 19};
  // Both addresses count kilobytes: 0x100000 is byte address 0x40000000. This is why the
  // StartingAddress row needs Form::Kilobytes.
  Mapped.Dword(0x100000).Dword(0x4FFFFF).Word(16).Byte(2);
  Set.push_back(Mapped);
  SmbiosStructure Boot{.Type = 32, .Handle = 32};
  Boot.Dword(0).Word(0).Byte(0);
  Set.push_back(Boot);
  Set.push_back(SmbiosStructure{.Type = 127, .Handle = 0x7F});
  return Set;
}

using Fields = std::map<std::string, std::string>;

// Only spaces are cut, not tabs. Text of nothing but spaces has no first position and gives an
// empty string, which also keeps npos out of the length.
std::string Trim(const std::string &Text) {
  size_t Start = Text.find_first_not_of(' ');
  size_t End = Text.find_last_not_of(' ');
  return Start == std::string::npos ? "" : Text.substr(Start, End - Start + 1);
}

// dmidecode's fields by handle: "\tName: Value" lines of each "Handle 0x...." block.
std::map<unsigned, Fields> DmidecodeFields(const std::string &Output) {
  std::map<unsigned, Fields> Result;
  std::istringstream Lines(Output);
  std::string Line;
  // Null until the first handle line, so the banner before it belongs to no structure. Later it
  // points into Result, and that stays valid while handles are added because std::map does not
  // move its elements.
  Fields *Current = nullptr;
  while (std::getline(Lines, Line)) {
    unsigned Handle = 0;
    if (std::sscanf(Line.c_str(), "Handle 0x%x,", &Handle) == 1) {
      Current = &Result[Handle];
    } else if (Current != nullptr && Line.size() > 1 && Line[0] == '\t' && Line[1] != '\t') {
      // Asking for a colon and a space skips headings such as "Characteristics:", whose values
      // follow on lines with two tabs, and those the condition above leaves out.
      size_t Colon = Line.find(": ");
      if (Colon != std::string::npos) {
        // The name starts after the tab. emplace keeps the first value if a name comes twice in a
        // block.
        Current->emplace(Line.substr(1, Colon - 1), Trim(Line.substr(Colon + 2)));
      }
    }
  }
  return Result;
}

// smbiosview's fields by handle: "Name: Value" lines after each "Type=..., Handle=0x..".
std::map<unsigned, Fields> ViewFields(const std::string &Output) {
  std::map<unsigned, Fields> Result;
  std::istringstream Lines(Output);
  std::string Line;
  Fields *Current = nullptr;
  while (std::getline(Lines, Line)) {
    unsigned Type = 0, Handle = 0;
    // Both numbers have to be read: a line with just a type is no start of a structure. The type
    // is decimal and the handle hexadecimal, and only the handle is used as the key.
    if (std::sscanf(Line.c_str(), "Type=%u, Handle=0x%x", &Type, &Handle) == 2) {
      Current = &Result[Handle];
    } else if (Current != nullptr) {
      // Here a bare colon is enough, so a field with an empty value is still recorded and counts
      // as printed. As above, the first of two equal names wins, which matters when a structure
      // repeats a label.
      size_t Colon = Line.find(':');
      if (Colon != std::string::npos) {
        Current->emplace(Line.substr(0, Colon), Trim(Line.substr(Colon + 1)));
      }
    }
  }
  return Result;
}

// tolower is undefined for negative values, and char may be signed, hence the step through
// unsigned char.
std::string Lower(std::string Text) {
  for (char &Character : Text) {
    Character = static_cast<char>(std::tolower(static_cast<unsigned char>(Character)));
  }
  return Text;
}

// How a value of ours reads in dmidecode's form.
enum class Form { Same, HexToDecimal, Kilobytes, Unit };

// Turns smbiosview's value into the text dmidecode prints for it. The two hexadecimal forms throw
// if Ours holds no number, so a row must use them only for fields that print one. Unit is left out
// for Same and Kilobytes.
std::string AsDmidecode(const std::string &Ours, Form How, const std::string &Unit) {
  switch (How) {
    case Form::HexToDecimal:
      // Base 16 takes the number with or without 0x: a TotalWidth of 0x48 becomes "72" and, with
      // the unit, "72 bits".
      return std::to_string(std::stoull(Ours, nullptr, 16)) + Unit;
    case Form::Kilobytes: {
      char Text[32];
      // Kilobytes to bytes, padded to eleven digits as dmidecode does: 0x100000 gives
      // 0x00040000000.
      std::snprintf(Text, sizeof(Text), "0x%011llX", std::stoull(Ours, nullptr, 16) * 1024);
      return Text;
    }
    case Form::Unit:
      return Ours + Unit;
    default:
      return Ours;
  }
}

std::vector<uint8_t> Bytes(const std::vector<SmbiosStructure> &Set) {
  return devices::SmbiosTableBytes(Set);
}

// Compare takes a pointer to it, so the name has to be known before the class; the definition
// follows below.
struct FieldPair;

class SmbiosviewTest : public SmbiosTest {
 protected:
  // Each row's field in smbiosview's listing of the set, as kest installs it, against
  // dmidecode's of the same dump.
  void Compare(const std::vector<SmbiosStructure> &Set, const FieldPair *Rows, size_t Count);

  std::string Dmidecode(const std::vector<uint8_t> &Dump) {
    // The process number in the name keeps test programs that run at the same time from writing
    // each other's dump.
    fs::path File =
        fs::temp_directory_path() / ("kest-smbios-" + std::to_string(getpid()) + ".bin");
    WriteHostFile(File, std::string(Dump.begin(), Dump.end()));
    ::kest::test::CommandRun Result =
        ::kest::test::RunCommand("dmidecode --from-dump '" + File.string() + "' 2>&1");
    // The file goes before the exit code is checked. That check does not stop the test, and with
    // 2>&1 any complaint of dmidecode is in the message and in the returned text.
    fs::remove(File);
    EXPECT_EQ(Result.ExitCode, 0) << Result.Output;
    return Result.Output;
  }
};

// One field of a structure in smbiosview's words and in dmidecode's.
struct FieldPair {
  unsigned Handle;
  // The label before the colon, spelled exactly as printed; the lookup in the parsed fields is
  // case-sensitive, unlike the comparison of the values.
  const char *Ours;
  const char *Theirs;
  Form How;
  // The suffix that HexToDecimal and Unit append, with its leading space, such as " MHz".
  const char *Unit;
};

void SmbiosviewTest::Compare(const std::vector<SmbiosStructure> &Set, const FieldPair *Rows,
                             size_t Count) {
  // One dump feeds both programs, so a difference comes from how they decode it and not from the
  // data. The structure count is taken from the set, since the 2.x entry point carries it.
  std::vector<uint8_t> Dump = SmbiosDump2(Bytes(Set), static_cast<uint16_t>(Set.size()));
  std::map<unsigned, Fields> Theirs = DmidecodeFields(Dmidecode(Dump));
  InstallDump(Dump);
  // Starts as a value the command is not expected to return, so a run that sets no status does not
  // pass as a success.
  SHELL_STATUS Status = SHELL_ABORTED;
  std::map<unsigned, Fields> Ours = ViewFields(View(u"smbiosview", &Status));
  EXPECT_EQ(Status, SHELL_SUCCESS);
  for (const FieldPair &Row : std::vector<FieldPair>(Rows, Rows + Count)) {
    SCOPED_TRACE(std::to_string(Row.Handle) + " " + Row.Ours);
    // Indexing with an unknown handle makes an empty entry, so a structure that was not printed
    // fails here as a missing field. The assertion ends the comparison at that row.
    ASSERT_TRUE(Ours[Row.Handle].count(Row.Ours)) << "smbiosview printed no " << Row.Ours;
    ASSERT_TRUE(Theirs[Row.Handle].count(Row.Theirs)) << "dmidecode printed no " << Row.Theirs;
    std::string Mine = Ours[Row.Handle][Row.Ours];
    // smbiosview does not pad this handle as dmidecode does, so 0x3 is rewritten as 0x0003. It is
    // done by name because no Form covers four digits.
    if (std::string(Row.Ours) == "ChassisHandle") {
      char Text[16];
      std::snprintf(Text, sizeof(Text), "0x%04llX", std::stoull(Mine, nullptr, 16));
      Mine = Text;
    }
    // Letter case is ignored, as the two programs write the same words and hexadecimal digits with
    // different capitals.
    EXPECT_EQ(Lower(AsDmidecode(Mine, Row.How, Row.Unit)), Lower(Theirs[Row.Handle][Row.Theirs]));
  }
}

TEST_F(SmbiosviewTest, FieldsAgreeWithDmidecode) {
  const FieldPair kRows[] = {
      {0, "Vendor", "Vendor", Form::Same, ""},
      {0, "BiosVersion", "Version", Form::Same, ""},
      {0, "BiosReleaseDate", "Release Date", Form::Same, ""},
      {1, "Manufacturer", "Manufacturer", Form::Same, ""},
      {1, "ProductName", "Product Name", Form::Same, ""},
      {1, "Version", "Version", Form::Same, ""},
      {1, "SerialNumber", "Serial Number", Form::Same, ""},
      {1, "System Wakeup Type", "Wake-up Type", Form::Same, ""},
      {1, "SKUNumber", "SKU Number", Form::Same, ""},
      {1, "Family", "Family", Form::Same, ""},
      {2, "Manufacturer", "Manufacturer", Form::Same, ""},
      {2, "ProductName", "Product Name", Form::Same, ""},
      {2, "SerialNumber", "Serial Number", Form::Same, ""},
      {2, "AssetTag", "Asset Tag", Form::Same, ""},
      {2, "LocationInChassis", "Location In Chassis", Form::Same, ""},
      {2, "Base Board Board Type", "Type", Form::Same, ""},
      {2, "ChassisHandle", "Chassis Handle", Form::Same, ""},
      {3, "Manufacturer", "Manufacturer", Form::Same, ""},
      {3, "System Enclosure or Chassis Type", "Type", Form::Same, ""},
      {3, "Version", "Version", Form::Same, ""},
      {3, "SerialNumber", "Serial Number", Form::Same, ""},
      {3, "AssetTag", "Asset Tag", Form::Same, ""},
      {3, "Bootup state System Enclosure or Chassis Status", "Boot-up State", Form::Same, ""},
      {3, "Power Supply State System Enclosure or Chassis Status", "Power Supply State", Form::Same,
       ""},
      {3, "Thermal state System Enclosure or Chassis Status", "Thermal State", Form::Same, ""},
      {3, "Security Status System Enclosure or Chassis Security Status", "Security Status",
       Form::Same, ""},
      {3, "NumberofPowerCords", "Number Of Power Cords", Form::Same, ""},
      {3, "SKUNumber", "SKU Number", Form::Same, ""},
      {4, "SocketDesignation", "Socket Designation", Form::Same, ""},
      {4, "Processor Type", "Type", Form::Same, ""},
      {4, "ProcessorManufacturer", "Manufacturer", Form::Same, ""},
      {4, "ProcessorVersion", "Version", Form::Same, ""},
      {4, "ExternalClock", "External Clock", Form::Unit, " MHz"},
      {4, "MaxSpeed", "Max Speed", Form::Unit, " MHz"},
      {4, "CurrentSpeed", "Current Speed", Form::Unit, " MHz"},
      {4, "Processor Upgrade", "Upgrade", Form::Same, ""},
      {4, "SerialNumber", "Serial Number", Form::Same, ""},
      {4, "AssetTag", "Asset Tag", Form::Same, ""},
      {4, "PartNumber", "Part Number", Form::Same, ""},
      {4, "CoreCount", "Core Count", Form::Same, ""},
      {4, "EnabledCoreCount", "Core Enabled", Form::Same, ""},
      {4, "ThreadCount", "Thread Count", Form::Same, ""},
      {7, "SocketDesignation", "Socket Designation", Form::Same, ""},
      {7, "Cache Error Correcting Type", "Error Correction Type", Form::Same, ""},
      {7, "Cache System Cache Type", "System Type", Form::Same, ""},
      {7, "Cache Associativity", "Associativity", Form::Same, ""},
      {9, "SlotDesignation", "Designation", Form::Same, ""},
      {9, "System Slot Current Usage", "Current Usage", Form::Same, ""},
      {16, "Physical Memory Array Location", "Location", Form::Same, ""},
      {16, "Physical Memory Array Use", "Use", Form::Same, ""},
      {16, "Physical Memory Array Error Correction Types", "Error Correction Type", Form::Same, ""},
      {16, "NumberOfMemoryDevices", "Number Of Devices", Form::HexToDecimal, ""},
      {17, "TotalWidth", "Total Width", Form::HexToDecimal, " bits"},
      {17, "DataWidth", "Data Width", Form::HexToDecimal, " bits"},
      {17, "Size", "Size", Form::Unit, " MB"},
      {17, "Memory Device Form Factor", "Form Factor", Form::Same, ""},
      {17, "DeviceLocator", "Locator", Form::Same, ""},
      {17, "BankLocator", "Bank Locator", Form::Same, ""},
      {17, "Memory Device Type", "Type", Form::Same, ""},
      {17, "Manufacturer", "Manufacturer", Form::Same, ""},
      {17, "SerialNumber", "Serial Number", Form::Same, ""},
      {17, "AssetTag", "Asset Tag", Form::Same, ""},
      {17, "PartNumber", "Part Number", Form::Same, ""},
      {17, "Speed", "Speed", Form::HexToDecimal, " MT/s"},
      {19, "StartingAddress", "Starting Address", Form::Kilobytes, ""},
      {19, "PartitionWidth", "Partition Width", Form::HexToDecimal, ""},
      {32, "System boot status", "Status", Form::Same, ""},
  };
  // The array becomes a pointer in the call and loses its length, so the count is passed along.
  Compare(Machine(), kRows, sizeof(kRows) / sizeof(kRows[0]));
}

TEST_F(SmbiosviewTest, DeviceFieldsAgreeWithDmidecode) {
  const FieldPair kRows[] = {
      {8, "InternalReferenceDesignator", "Internal Reference Designator", Form::Same, ""},
      {8, "ExternalReferenceDesignator", "External Reference Designator", Form::Same, ""},
      {8, "Port Type", "Port Type", Form::Same, ""},
      {21, "Built-in Pointing Device Type", "Type", Form::Same, ""},
      {21, "Built-in Pointing Device Interface", "Interface", Form::Same, ""},
      {21, "NumberOfButtons", "Buttons", Form::Same, ""},
      {22, "Location", "Location", Form::Same, ""},
      {22, "Manufacturer", "Manufacturer", Form::Same, ""},
      {22, "DeviceName", "Name", Form::Same, ""},
      {22, "SBDSVersionNumber", "SBDS Version", Form::Same, ""},
      {26, "Description", "Description", Form::Same, ""},
      {26, "Voltage Probe - Location", "Location", Form::Same, ""},
      {26, "Voltage Probe - Status", "Status", Form::Same, ""},
      {27, "Cooling Device - Device Type", "Type", Form::Same, ""},
      {27, "Cooling Device - Status", "Status", Form::Same, ""},
      {27, "NominalSpeed", "Nominal Speed", Form::HexToDecimal, " rpm"},
      {34, "Description", "Description", Form::Same, ""},
      {34, "Management Device - Address Type", "Address Type", Form::Same, ""},
      {39, "Location", "Location", Form::Same, ""},
      {39, "DeviceName", "Name", Form::Same, ""},
      {39, "Manufacturer", "Manufacturer", Form::Same, ""},
      {39, "SerialNumber", "Serial Number", Form::Same, ""},
      {39, "AssetTagNumber", "Asset Tag", Form::Same, ""},
      {39, "ModelPartNumber", "Model Part Number", Form::Same, ""},
      {39, "RevisionLevel", "Revision", Form::Same, ""},
      {41, "ReferenceDesignation", "Reference Designation", Form::Same, ""},
      {41, "Onboard Device Type", "Type", Form::Same, ""},
      {41, "DeviceTypeInstance", "Type Instance", Form::HexToDecimal, ""},
  };
  std::vector<SmbiosStructure> Set;
  SmbiosStructure Port{.Type = 8, .Handle = 8};
  Port.String("J1").Byte(0).String("COM 1").Byte(0x08).Byte(0x09);
  Set.push_back(Port);
  SmbiosStructure Mouse{.Type = 21, .Handle = 21};
  Mouse.Byte(7).Byte(4).Byte(2);
  Set.push_back(Mouse);
  SmbiosStructure Battery{.Type = 22, .Handle = 22};
  // The manufacture date and the serial number are left empty as strings. The words 0x1234 and
  // 0x4A21 further on fill the smart battery forms of the serial number and the date.
  Battery.String("Rear").String("Cells Inc").String("").String("").String("Pack 1").Byte(6);
  Battery.Word(4500).Word(11100).String("1.1").Byte(2).Word(0x1234).Word(0x4A21).String("LION");
  Battery.Byte(1).Dword(0);
  Set.push_back(Battery);
  SmbiosStructure Voltage{.Type = 26, .Handle = 26};
  // 0x63 packs two fields that are compared in separate rows: the low five bits give location 3
  // and the top three give status 3. The fan's 0x65 below is split the same way, into type 5 and
  // status 3.
  Voltage.String("CPU Core").Byte(0x63).Word(1500).Word(800).Word(10).Word(5).Word(10);
  Voltage.Dword(0).Word(1100);
  Set.push_back(Voltage);
  SmbiosStructure Fan{.Type = 27, .Handle = 27};
  Fan.Word(26).Byte(0x65).Byte(1).Dword(0).Word(3000);
  Set.push_back(Fan);
  SmbiosStructure Management{.Type = 34, .Handle = 34};
  Management.String("Monitor").Byte(4).Dword(0x290).Byte(3);
  Set.push_back(Management);
  SmbiosStructure Supply{.Type = 39, .Handle = 39};
  Supply.Byte(1).String("PSU Bay").String("PSU 1").String("Power Co").String("PSN");
  Supply.String("PAT").String("PMN-500").String("R2").Word(500).Word(0x11A6).Word(0xFFFF);
  Supply.Word(0xFFFF).Word(0xFFFF);
  Set.push_back(Supply);
  SmbiosStructure Nic{.Type = 41, .Handle = 41};
  // The high bit of 0x85 says that the device is enabled; the low seven bits are its type, 5. Only
  // the type has a row above.
  Nic.String("Onboard LAN").Byte(0x85).Byte(1).Word(0).Byte(3).Byte(0);
  Set.push_back(Nic);
  Set.push_back(SmbiosStructure{.Type = 127, .Handle = 127});
  Compare(Set, kRows, sizeof(kRows) / sizeof(kRows[0]));
}

TEST_F(SmbiosviewTest, BothTablesAreShownEachInItsFrame) {
  std::vector<SmbiosStructure> Set = Machine();
  InstallDump(SmbiosDump2(Bytes(Set), static_cast<uint16_t>(Set.size())));
  // The second install adds the 3.0 table and leaves the 2.x table in place, so the command has
  // two to show. The order checked below is that of its output, 2.x first.
  InstallDump(SmbiosDump3(Bytes(Set)));
  std::string Text = View(u"smbiosview -t 1");
  size_t Two = Text.find("SMBIOS Entry Point Structure:");
  size_t Three = Text.find("SMBIOS 3.0 (64-bit) Entry Point Structure:");
  ASSERT_NE(Two, std::string::npos);
  ASSERT_NE(Three, std::string::npos);
  EXPECT_LT(Two, Three);
  // The query heading is printed once for each table, so two hits mean that the -t filter was
  // applied to both. The line end in the pattern keeps a type such as 127 from matching.
  size_t Queries = 0;
  for (size_t At = Text.find("QueryType   = 1\n"); At != std::string::npos;
       At = Text.find("QueryType   = 1\n", At + 1)) {
    Queries++;
  }
  EXPECT_EQ(Queries, 2u);
  EXPECT_EQ(Text.find("Type=0,"), std::string::npos);
}

TEST_F(SmbiosviewTest, OptionsAndTheirErrors) {
  std::vector<SmbiosStructure> Set = Machine();
  // Handles picked to tell the number bases apart. "10" has to find 0xA, the system; read as
  // hexadecimal it would be 0x10, the memory array. "1A" is no decimal number and has to find
  // 0x1A, the board.
  Set[1].Handle = 10;
  Set[2].Handle = 0x1A;
  InstallDump(SmbiosDump2(Bytes(Set), static_cast<uint16_t>(Set.size())));
  const struct {
    const char16_t *Line;
    SHELL_STATUS Status;
    const char *Says;
    // Text that must be missing, which shows that the filter left other structures out; null when
    // there is nothing to rule out. For handle 999 it is "Type=", the start of any structure's
    // line, which the spaced "QueryType   =" heading does not contain.
    const char *SaysNot;
  } kCases[] = {
      {u"smbiosview -q", SHELL_INVALID_PARAMETER, "smbiosview: Unknown flag - '-q'", nullptr},
      {u"smbiosview extra", SHELL_INVALID_PARAMETER, "smbiosview: Too many arguments.", nullptr},
      {u"smbiosview -t", SHELL_INVALID_PARAMETER, "Missing argument for flag - '-t'", nullptr},
      {u"smbiosview -h", SHELL_INVALID_PARAMETER, "Missing argument for flag - '-h'", nullptr},
      {u"smbiosview -t 1 -s", SHELL_INVALID_PARAMETER, "smbiosview: Too many arguments.", nullptr},
      {u"smbiosview -a -h 1", SHELL_INVALID_PARAMETER, "smbiosview: Too many arguments.", nullptr},
      // 254 is "any type"; a word that is no number is all ones and matches type 255 only.
      {u"smbiosview -t 254", SHELL_SUCCESS, "QueryType   = Random \nQueryHandle = Random\n",
       nullptr},
      {u"smbiosview -t xyz", SHELL_SUCCESS, "QueryType   = 255\n", "Type=0,"},
      // Decimal when the word is a decimal number, else hexadecimal.
      {u"smbiosview -h 10", SHELL_SUCCESS, "Type=1, Handle=0xA\n", "Type=2,"},
      {u"smbiosview -h 1A", SHELL_SUCCESS, "Type=2, Handle=0x1A\n", "Type=1,"},
      {u"smbiosview -h 999", SHELL_SUCCESS, "QueryHandle = 0x3E7\n", "Type="},
      {u"smbiosview -a", SHELL_SUCCESS, "ShowType    = SHOW_ALL\n\n", nullptr},
      {u"smbiosview", SHELL_SUCCESS, "ShowType    = SHOW_DETAIL\n\n", nullptr},
  };
  for (const auto &Case : kCases) {
    SCOPED_TRACE(Narrow(Case.Line));
    SHELL_STATUS Status = SHELL_ABORTED;
    std::string Text = View(Case.Line, &Status);
    EXPECT_EQ(Status, Case.Status);
    EXPECT_NE(Text.find(Case.Says), std::string::npos) << Text;
    if (Case.SaysNot != nullptr) {
      EXPECT_EQ(Text.find(Case.SaysNot), std::string::npos) << Text;
    }
  }
}

TEST_F(SmbiosviewTest, MissingAndDamagedTablesAreReported) {
  // No table is installed yet, so this has to run before the first install.
  SHELL_STATUS Status = SHELL_SUCCESS;
  EXPECT_EQ(View(u"smbiosview", &Status), "Cannot get SMBIOS Table\n");
  EXPECT_EQ(Status, SHELL_NOT_FOUND);
  InstallExact3(Bytes(Machine()));
  // The vector's own memory is what was installed, so the change is seen without a new install.
  // Byte 3 belongs to the anchor string, and changing it also upsets the checksum.
  EntryPoint_[3] = 'X';
  EXPECT_EQ(View(u"smbiosview", &Status), "SmbiosView: SMBIOS table damaged\n");
  EXPECT_EQ(Status, SHELL_NOT_FOUND);
}

TEST_F(SmbiosviewTest, StatisticsOffsetsPass64KiB) {
  // 300 structures of 256 bytes: the last one starts at 299 * 256 = 0x12B00.
  std::vector<SmbiosStructure> Set;
  for (uint16_t Handle = 0; Handle < 300; Handle++) {
    SmbiosStructure Strings{.Type = 11, .Handle = Handle};
    // The header and one string number take 5 bytes and the two closing NULs 2, so 249 characters
    // fill the structure up to 256.
    Strings.String(std::string(256 - 5 - 2, 'x'));
    Set.push_back(Strings);
  }
  // 300 * 256 is 76800 bytes, more than the 16-bit length of a 2.x entry point can hold. In the
  // expected line the index counts from 1, so the last structure, with handle 299 or 0x12B, has
  // index 300.
  InstallExact3(Bytes(Set));
  std::string Text = View(u"smbiosview -s");
  EXPECT_NE(Text.find("Index=0300   Type=011   Handle=0x012B   Offset=0x12B00   Length=0x0100\n"),
            std::string::npos)
      << Text.substr(Text.size() > 400 ? Text.size() - 400 : 0);
}

TEST_F(SmbiosviewTest, TableStringsArePrintedAsText) {
  SmbiosStructure System{.Type = 1, .Handle = 1};
  // %s, %d and %n would take arguments if the string were used as a format, and %H is a colour
  // code of the shell's print functions. The text has to come out unchanged, the lone % at its end
  // included.
  System.String("100%s %d %n%H^%").String("").String("").String("");
  InstallExact3(Bytes({System, SmbiosStructure{.Type = 127, .Handle = 2}}));
  EXPECT_NE(View(u"smbiosview -t 1").find("Manufacturer: 100%s %d %n%H^%\n"), std::string::npos);
}

// Tables that end inside a structure, its strings or its fields: the command must neither
// read past them (the sanitizer fails the test) nor loop.
TEST_F(SmbiosviewTest, DamagedTablesAreNeverReadPastTheirEnd) {
  // An intact structure comes first, so the walk is under way when it reaches the damage.
  SmbiosStructure Good{.Type = 1, .Handle = 1};
  Good.String("A").String("B").String("C").String("D");
  std::vector<uint8_t> GoodBytes = Good.Bytes();
  const struct {
    const char *Name;
    // The bytes are the type, the length, the two handle bytes and what follows. A length of 0xF0
    // claims 240 bytes where 6 are left, and 2 is less than the 4-byte header. Even a structure
    // without strings needs two NULs after its formatted part, so one is not enough.
    std::vector<uint8_t> Tail;
    SHELL_STATUS Status;
  } kCases[] = {
      {"length byte past the end", {4, 0xF0, 9, 0, 0, 0}, SHELL_NOT_FOUND},
      {"length below the header", {4, 2, 9, 0, 0, 0}, SHELL_NOT_FOUND},
      {"strings without their end", {4, 4, 9, 0, 'a', 'b'}, SHELL_NOT_FOUND},
      {"header cut short", {4, 4}, SHELL_NOT_FOUND},
      {"one NUL of two", {4, 4, 9, 0, 0}, SHELL_NOT_FOUND},
  };
  for (const auto &Case : kCases) {
    SCOPED_TRACE(Case.Name);
    std::vector<uint8_t> Table = GoodBytes;
    // The damage ends the table, and InstallExact3 copies it to a block of just that size, so one
    // byte read too far leaves the block.
    Table.insert(Table.end(), Case.Tail.begin(), Case.Tail.end());
    InstallExact3(Table);
    SHELL_STATUS Status = SHELL_SUCCESS;
    (void)View(u"smbiosview -a", &Status);
    EXPECT_EQ(Status, Case.Status);
  }
}

// Every type's listing with a formatted part too short for its fields, as the table's last
// bytes: the listing stops where the structure ends.
TEST_F(SmbiosviewTest, ShortStructuresOfEveryTypeStopAtTheirEnd) {
  for (unsigned Type = 0; Type <= 127; Type++) {
    // 4 is the bare header without any field; the others cut the structure off at various points
    // among its fields.
    for (uint8_t Length : {4, 5, 6, 9, 13, 20}) {
      SCOPED_TRACE(std::to_string(Type) + " length " + std::to_string(Length));
      std::vector<uint8_t> Table = {static_cast<uint8_t>(Type), Length, 1, 0};
      for (uint8_t Byte = 4; Byte < Length; Byte++) {
        // Filling with 0xFF gives the largest value for counts and lengths, and string numbers
        // that refer to no string, as the structure has none.
        Table.push_back(0xFF);
      }
      Table.push_back(0);
      Table.push_back(0);
      // Version 3.9 lets fields that depend on the version be listed, so it is the length that has
      // to stop them.
      InstallExact3(Table, 3, 9);
      SHELL_STATUS Status = SHELL_ABORTED;
      std::string Text = View(u"smbiosview -a", &Status);
      EXPECT_EQ(Status, SHELL_SUCCESS);
      // Shows that the short structure was accepted and listed; the success status alone would not
      // say so.
      EXPECT_NE(Text.find("Format part Len : " + std::to_string(Length) + "\n"), std::string::npos);
    }
  }
}

// A type 15 log in pool memory with records as the cases give them: the records walk stops at
// a record length below 2, at the end-of-log type and at the end of the log area.
TEST_F(SmbiosviewTest, EventLogRecordsStayInsideTheLogArea) {
  // The fill of 0xFF is also the end-of-log type, so any part of the area not overwritten below
  // reads as the end of the records.
  std::vector<uint8_t> Area(0x40, 0xFF);
  // Header at 0x10 (16 bytes of a type 1 header), data at 0x20: 0x20 bytes of records.
  const uint8_t Records[] = {
      0x01, 0x88, 0x99, 0x12, 0x31, 0x23, 0x59, 0x58,  // read, 1999
      0x02, 0x08, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05,  // 2000
      0x03, 0x08, 0xA0, 0x01, 0x01, 0x00, 0x00, 0x00,  // a year that is no BCD year
      0x04, 0x08, 0x24, 0x06, 0x07, 0x08, 0x09, 0x10,  // the last one inside the area
  };
  // Four records of 8 bytes fill 0x20 to 0x3F completely, leaving no end marker, so the walk has
  // to stop by the area's length. The low seven bits of the second byte are the length, so 0x88
  // also means 8. The dates are BCD: 99 becomes 1999, 00 is 2000 and 24 is 2024, while A0 has a
  // digit above 9.
  std::copy(std::begin(Records), std::end(Records), Area.begin() + 0x20);
  // Past the area (the Part's length would reach it): a record that must not be shown.
  const uint8_t Beyond[] = {0x05, 0x08, 0x25, 0x01, 0x01, 0x00, 0x00, 0x00};
  // The buffer grows to 0x48 but the structure below still declares 0x40. The extra record carries
  // the year 25, so "2025/" in the output would give away a walk that went too far.
  Area.resize(0x48);
  std::copy(std::begin(Beyond), std::end(Beyond), Area.begin() + 0x40);
  auto *Log = static_cast<uint8_t *>(AllocatePool(Area.size()));
  ASSERT_NE(Log, nullptr);
  std::copy(Area.begin(), Area.end(), Log);
  SmbiosStructure Event{.Type = 15, .Handle = 15};
  // The words are the length of the area, the start of the header and the start of the data, all
  // as offsets from the log's address. The address itself follows in a 32-bit field, hence the
  // check below that the pool block lies under 4 GiB.
  Event.Word(0x40).Word(0x10).Word(0x20).Byte(3).Byte(1).Dword(7);
  Event.Dword(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Log))).Byte(1).Byte(1).Byte(2);
  Event.Byte(0x01).Byte(0x00);
  ASSERT_EQ(reinterpret_cast<uintptr_t>(Log) >> 32, 0u) << "pool memory above 4 GiB";
  InstallDump(SmbiosDump2(Bytes({Event}), 1));
  std::string Text = View(u"smbiosview");
  for (const char *Expected :
       {"This record has been read\n", "Date/Time: 1999/12/31, 23:59:58\n",
        "Date/Time: 2000/01/02, 3:4:5\n", "Date/Time: error", "Date/Time: 2024/06/07, 8:9:10\n"}) {
    EXPECT_NE(Text.find(Expected), std::string::npos) << Expected << "\n" << Text;
  }
  EXPECT_EQ(Text.find("2025/"), std::string::npos) << Text;

  // A record of length 0 ends the walk instead of repeating forever.
  Log[0x21] = 0;
  // Offset 0x21 is the length byte of the first record, so the walk has to end before it prints
  // any date. The table holds just the log's address, so the change needs no new install.
  Text = View(u"smbiosview");
  EXPECT_EQ(Text.find("Date/Time:"), std::string::npos) << Text;
  // Offsets outside the area, or an area the memory map does not hold, leave it unread.
  Event.Formatted[4] = 0x50;  // data start past the area
  // Formatted leaves out the 4-byte header, so index 4 is the low byte of the third word, the data
  // start. 0x50 lies past the area's 0x40 bytes, and the whole records section is expected to be
  // missing.
  InstallDump(SmbiosDump2(Bytes({Event}), 1));
  EXPECT_EQ(View(u"smbiosview").find("System Event Log records"), std::string::npos);
  // The valid offset is put back so that the next case fails on the address alone. Bytes 12 to 15
  // are the address field, which becomes 0xFFFFFFFF.
  Event.Formatted[4] = 0x20;
  for (int Byte = 0; Byte < 4; Byte++) {
    Event.Formatted[12 + Byte] = 0xFF;
  }
  InstallDump(SmbiosDump2(Bytes({Event}), 1));
  EXPECT_EQ(View(u"smbiosview").find("System Event Log records"), std::string::npos);
  // Freed after the last view, since the tables installed earlier point into this block.
  FreePool(Log);
}

TEST_F(SmbiosviewTest, ShortAdditionalInformationEntriesEndTheList) {
  SmbiosStructure Info{.Type = 40, .Handle = 40};
  // Two entries claimed: one of 6 bytes, then one whose length 3 is below its own fields.
  Info.Byte(2).Byte(6).Word(4).Byte(5).String("note").Byte(0xAB).Byte(3).Word(0).Byte(0).Byte(0);
  // The short entry is at the very end of the exact-size block, so reading it as a full one could
  // leave the block.
  InstallExact3(Bytes({Info}));
  std::string Text = View(u"smbiosview");
  // An entry has 5 bytes before its value: the length, the handle (2), the offset and the string
  // number. A length of 6 leaves one byte of value, the "size=1" here.
  EXPECT_NE(Text.find("Entry Length: 0x6\nReferenced Handle: 0x4\nReferenced Offset: 0x5\n"
                      "String: note\nDump Value\nsize=1:\n"),
            std::string::npos)
      << Text;
  EXPECT_EQ(Text.find("Entry Length: 0x3"), std::string::npos) << Text;
}

TEST_F(SmbiosviewTest, DecodingEdgeCases) {
  SmbiosStructure Old{.Type = 1, .Handle = 1};
  Old.String("M").String("P").String("V").String("S");
  for (int Byte = 0; Byte < 16; Byte++) {
    Old.Byte(0);
  }
  // The SKU and family strings are present, but the dump below declares version 2.3, in which the
  // structure did not yet have them. So the version, and not the length, has to hide them. 0x42 is
  // a wake-up type without a name.
  Old.Byte(0x42).String("SKU").String("FAM");
  SmbiosStructure Locked{.Type = 3, .Handle = 3};
  Locked.String("M").Byte(0x83).Byte(0).Byte(0).Byte(0).Byte(3).Byte(3).Byte(3).Byte(0);
  SmbiosStructure Mca{.Type = 9, .Handle = 9};
  Mca.String("S").Byte(0x04).Byte(3).Byte(3).Byte(3).Word(15).Byte(0x06).Byte(0x13);
  SmbiosStructure McaZero = Mca;
  McaZero.Handle = 10;
  // Index 5 of the formatted part is the low byte of the slot number, after one string number and
  // four bytes. 0 and 16 are the nearest values outside 1 to 15.
  McaZero.Formatted[5] = 0;
  SmbiosStructure McaSixteen = Mca;
  McaSixteen.Handle = 11;
  McaSixteen.Formatted[5] = 16;
  SmbiosStructure Module{.Type = 6, .Handle = 6};
  // 0x21 names the two banks by its halves, 2 and 1. In 0x83 the low seven bits are the exponent,
  // 2^3 = 8 MB, and the high bit means a double-bank connection. The last byte is 0, so no error
  // bit is set.
  Module.String("M").Byte(0x21).Byte(0).Word(0).Byte(0x83).Byte(0x7F).Byte(0);
  // 6 is the number of structures in the list and has to follow any change to it. 2 and 3 are the
  // version, which the SKU case depends on.
  InstallDump(SmbiosDump2(Bytes({Old, Locked, Mca, McaZero, McaSixteen, Module}), 6, 2, 3));
  std::string Text = View(u"smbiosview");
  const struct {
    const char *Name;
    const char *Text;
    // False turns the row round: the text must then be missing.
    bool Present;
  } kExpected[] = {
      {"2.3 prints no SKU number", "SKUNumber:", false},
      {"a wake-up type no row covers", "System Wakeup Type: Undefined Value\n", true},
      {"the lock bit and the type of the low 7 bits",
       "System Enclosure or Chassis Type:  Desktop\nChassis Lock present\n", true},
      {"MCA slot 15", "Logical Micro Channel Slot Number: 15\n", true},
      {"MCA slot 0 or 16", "Logical Micro Channel Slot Number: error, not 1-15.\n", true},
      {"slot characteristics with reserved bits",
       "Slot Characteristics 2:  PCI slot supports Power Management Enable (PME#) signal | "
       " Slot supports hot-plug devices\nIt also has reserved bits set 1 --- reserved bits: 0x10\n",
       true},
      {"bank connection 0x21", "Banks 2 & 1(RAS# 2 & 1)\n", true},
      {"no bits set", "Memory Module Error Status: No Info\n", true},
      {"module size 2^3 in two banks",
       "Installed Memory Size: Memory Size: 8 MB\nThe memory module has a Double-bank "
       "connection\n",
       true},
  };
  for (const auto &Expected : kExpected) {
    SCOPED_TRACE(Expected.Name);
    EXPECT_EQ(Text.find(Expected.Text) != std::string::npos, Expected.Present) << Text;
  }
  // The table above just shows that the message occurs. Two hits mean that slot 0 and slot 16 both
  // gave it and slot 15 did not.
  size_t Errors = 0;
  for (size_t At = Text.find("error, not 1-15."); At != std::string::npos;
       At = Text.find("error, not 1-15.", At + 1)) {
    Errors++;
  }
  EXPECT_EQ(Errors, 2u);
}

}  // namespace
}  // namespace kest::shell::test
