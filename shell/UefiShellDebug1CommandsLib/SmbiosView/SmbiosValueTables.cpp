// The names of the SMBIOS field values, as the structure definitions give them.
#include "shell/UefiShellDebug1CommandsLib/SmbiosView/SmbiosValueTables.h"

namespace {

// A row covering Low to High (both below 256, High above Low).
constexpr UINT16 Range(UINT8 Low, UINT8 High) { return (UINT16)((High << 8) | Low); }

// Holds the tables that turn SMBIOS field codes and flag bits into text, and publishes each as a
// pointer with a row count. The arrays are private to this file; other code reaches them through
// the gSmbios objects at the end, which Values and Bits build. A value lookup takes the first row
// that matches and reads a Key whose high byte is above its low byte as a range. Order therefore
// matters only where rows overlap, and a plain Key above 0xFF needs care. A bit table is keyed by
// bit number, not by mask.
template <UINTN N>
constexpr SMBIOS_VALUES Values(const SMBIOS_VALUE_ROW (&Rows)[N]) {
  // N comes from the type of the array, so the count follows when a row is added or removed. A
  // bare pointer doesn't match the parameter and fails to compile, which keeps a wrong count out.
  return {Rows, N};
}

// Keeps only a pointer to the rows, so the array must outlive the result; the tables here are
// namespace-scope constants and last as long as the program. It is separate from Values because
// the row types differ, and handing a table to the wrong helper doesn't compile.
template <UINTN N>
constexpr SMBIOS_BITS Bits(const SMBIOS_BIT_ROW (&Rows)[N]) {
  return {Rows, N};
}

// SmbiosPrintOneStructure looks up the first byte of a structure here and prints the text right
// after its type message, hence the leading blank. Types 45 to 125 and those from 128 on have no
// row and print as undefined. A row gives a type only its name: listing its fields takes a case in
// one of the listers, which go by the number and don't consult this table.
constexpr SMBIOS_VALUE_ROW kStructureTypes[] = {
    {0, " BIOS Information"},
    {1, " System Information"},
    {2, " Base Board Information"},
    {3, " System Enclosure"},
    {4, " Processor Information"},
    {5, " Memory Controller Information"},
    {6, " Memory Module Information"},
    {7, " Cache Information"},
    {8, " Port Connector Information"},
    {9, " System Slots"},
    {10, " On Board Devices Information"},
    {11, " OEM Strings"},
    {12, " System Configuration Options"},
    {13, " BIOS Language Information"},
    {14, " Group Associations"},
    {15, " System Event Log"},
    {16, " Physical Memory Array"},
    {17, " Memory Device"},
    {18, " 32-bit Memory Error Information"},
    {19, " Memory Array Mapped Address"},
    {20, " Memory Device Mapped Address"},
    {21, " Built-in Pointing Device"},
    {22, " Portable Battery"},
    {23, " System Reset"},
    {24, " Hardware Security"},
    {25, " System Power Controls"},
    {26, " Voltage Probe"},
    {27, " Cooling Device"},
    {28, " Temperature Probe"},
    {29, " Electrical Current Probe"},
    {30, " Out-of-Band Remote Access"},
    {31, " Boot Integrity Services (BIS) Entry Point"},
    {32, " System Boot Information"},
    {33, " 64-bit Memory Error Information"},
    {34, " Management Device"},
    {35, " Management Device Component"},
    {36, " Management Device Threshold Data"},
    {37, " Memory Channel"},
    {38, " IPMI Device Information"},
    {39, " System Power Supply"},
    {40, " Additional Information"},
    {41, " Onboard Devices Extended Information"},
    {42, " Management Controller Host Interface"},
    {43, " TPM Device"},
    {44, " Processor Additional Information"},
    {126, " Inactive"},
    {127, " End-of-Table "},
};

// Looked up by ListSystem with the byte at offset 24. There is a row for 0, so a zero byte prints
// as reserved and not as undefined, unlike in the tables that begin at 1.
constexpr SMBIOS_VALUE_ROW kWakeUpTypes[] = {
    {0, " Reserved"},     {1, " Other"},      {2, " Unknown"},
    {3, " APM Timer"},    {4, " Modem Ring"}, {5, " LAN Remote"},
    {6, " Power Switch"}, {7, " PCI PME#"},   {8, " AC Power Restored"},
};

// Keyed by bit number, for the byte at offset 9 of the board structure: 0x09 sets bits 0 and 3 and
// names a hosting board that is replaceable. Bits 5 to 7 have no row, so SmbiosPrintBitNames
// reports them as bits without a name.
constexpr SMBIOS_BIT_ROW kBaseboardFeatures[] = {
    {0, " Board is a hosting board"}, {1, " Board requires at least one daughter board"},
    {2, " Board is removable"},       {3, " Board is replaceable"},
    {4, " Board is hot swappable"},
};

// Here 1 is Unknown and 2 is Other, the reverse of the tables that begin with Other. The two rows
// mustn't be swapped to look like the rest.
constexpr SMBIOS_VALUE_ROW kBaseboardTypes[] = {
    {1, " Unknown"},
    {2, " Other"},
    {3, " Server Blade"},
    {4, " Connectivity Switch"},
    {5, " System Management Module"},
    {6, " Processor Module"},
    {7, " I/O Module"},
    {8, " Memory Module"},
    {9, " Daughter board"},
    {10, " Motherboard"},
    {11, " Processor/Memory Module"},
    {12, " Processor/IO Module"},
    {13, " Interconnect Board"},
};

// The Keys are types without the lock flag, because ListChassis masks the byte with 0x7F before
// the lookup. A raw 0x91 is looked up as 17 and prints the main server chassis, followed by the
// lock line.
constexpr SMBIOS_VALUE_ROW kChassisTypes[] = {
    {1, " Other"},
    {2, " Unknown"},
    {3, " Desktop"},
    {4, " Low Profile Desktop"},
    {5, " Pizza Box"},
    {6, " Mini Tower"},
    {7, " Tower"},
    {8, " Portable"},
    {9, " LapTop"},
    {10, " Notebook"},
    {11, " Hand Held"},
    {12, " Docking Station"},
    {13, " All in One"},
    {14, " Sub Notebook"},
    {15, " Space-saving"},
    {16, " Lunch Box"},
    {17, " Main Server Chassis"},
    {18, " Expansion Chassis"},
    {19, " SubChassis"},
    {20, " Bus Expansion Chassis"},
    {21, " Peripheral Chassis"},
    {22, " RAID Chassis"},
    {23, " Rack Mount Chassis"},
    {24, " Sealed-case PC"},
    {25, " Multi-system Chassis"},
    {26, " Compact PCI"},
    {27, " Advanced TCA"},
    {28, " Blade"},
    {29, " Blade Enclosure"},
    {30, " Tablet"},
    {31, " Convertible"},
    {32, " Detachable"},
    {33, " IoT Gateway"},
    {34, " Embedded PC"},
    {35, " Mini PC"},
    {36, " Stick PC"},
};

// Codes 1 to 6. There is no row for 0, so a byte left at zero prints as undefined, which is not
// the same as 2, where the firmware says that the state is unknown.
constexpr SMBIOS_VALUE_ROW kChassisStates[] = {
    {1, " Other"},   {2, " Unknown"},  {3, " Safe"},
    {4, " Warning"}, {5, " Critical"}, {6, " Non-recoverable"},
};

// ListChassis looks up the byte at offset 12. Code 3 states that there is no security, which
// differs from 2, not known, and from 0, which has no row at all.
constexpr SMBIOS_VALUE_ROW kChassisSecurity[] = {
    {1, " Other"},
    {2, " Unknown"},
    {3, " None"},
    {4, " External interface locked out"},
    {5, " External interface enabled"},
};

// Gives the role of the processor, from the byte at offset 5, and not its model: a central
// processor is 3 here whatever the family that PrintFamily finds for it.
constexpr SMBIOS_VALUE_ROW kProcessorTypes[] = {
    {1, " Other"},          {2, " Unknown"},       {3, " Central Processor"},
    {4, " Math Processor"}, {5, " DSP Processor"}, {6, " Video Processor"},
};

// For the byte at offset 25 of the processor structure. The Keys run from 1 to 60 without a gap,
// so a new socket goes at the end under its own number; until it has a row, a code such as 61
// prints as undefined.
constexpr SMBIOS_VALUE_ROW kProcessorUpgrades[] = {
    {1, " Other"},
    {2, " Unknown"},
    {3, " Daughter Board"},
    {4, " ZIF Socket"},
    {5, " Replaceable Piggy Back"},
    {6, " None"},
    {7, " LIF Socket"},
    {8, " Slot 1"},
    {9, " Slot 2"},
    {10, " 370-pin socket"},
    {11, " Slot A"},
    {12, " Slot M"},
    {13, " Socket 423"},
    {14, " Socket A (Socket 462)"},
    {15, " Socket 478"},
    {16, " Socket 754"},
    {17, " Socket 940"},
    {18, " Socket 939"},
    {19, " Socket mPGA604"},
    {20, " Socket LGA771"},
    {21, " Socket LGA775"},
    {22, " Socket S1"},
    {23, " Socket AM2"},
    {24, " Socket F (1207)"},
    {25, " Socket LGA1366"},
    {26, " Socket G34"},
    {27, " Socket AM3"},
    {28, " Socket C32"},
    {29, " Socket LGA1156"},
    {30, " Socket LGA1567"},
    {31, " Socket PGA988A"},
    {32, " Socket BGA1288"},
    {33, " Socket rPGA988B"},
    {34, " Socket BGA1023"},
    {35, " Socket BGA1224"},
    {36, " Socket LGA1155"},
    {37, " Socket LGA1356"},
    {38, " Socket LGA2011"},
    {39, " Socket FS1"},
    {40, " Socket FS2"},
    {41, " Socket FM1"},
    {42, " Socket FM2"},
    {43, " Socket LGA2011-3"},
    {44, " Socket LGA1356-3"},
    {45, " Socket LGA1150"},
    {46, " Socket BGA1168"},
    {47, " Socket BGA1234"},
    {48, " Socket BGA1364"},
    {49, " Socket AM4"},
    {50, " Socket LGA1151"},
    {51, " Socket BGA1356"},
    {52, " Socket BGA1440"},
    {53, " Socket BGA1515"},
    {54, " Socket LGA3647-1"},
    {55, " Socket SP3"},
    {56, " Socket SP3r2"},
    {57, " Socket LGA2066"},
    {58, " Socket BGA1392"},
    {59, " Socket BGA1510"},
    {60, " Socket BGA1528"},
};

// Bits of the 16-bit word at offset 38: 0x000C sets bits 2 and 3 and names a 64-bit capable,
// multi-core processor. Bit 0 and bits 10 to 15 have no row and are left over as bits without a
// name.
constexpr SMBIOS_BIT_ROW kProcessorCharacteristics[] = {
    {1, " Unknown"},
    {2, " 64-bit Capable"},
    {3, " Multi-Core"},
    {4, " Hardware Thread"},
    {5, " Execute Protection"},
    {6, " Enhanced Virtualization"},
    {7, " Power/Performance Control"},
    {8, " 128-bit Capable"},
    {9, " Arm64 SoC ID"},
};

// The one table whose Keys above 0xFF are plain values and not ranges. It must be searched by
// whole Key, as PrintFamily does: the range rule would read 0x100 as 0 to 1 and 0x201 as 1 to 2,
// and would then match other families' codes. 0xFE has no row, since PrintFamily takes it as the
// sign to read the 16-bit family. The texts lack the leading blank of the other tables because
// they are printed on their own with a newline added.
constexpr SMBIOS_VALUE_ROW kProcessorFamilies[] = {
    {0x01, "Other"},
    {0x02, "Unknown"},
    {0x03, "8086"},
    {0x04, "80286"},
    {0x05, "Intel386(TM) processor"},
    {0x06, "Intel486(TM) processor"},
    {0x07, "8087"},
    {0x08, "80287"},
    {0x09, "80387"},
    {0x0A, "80487"},
    {0x0B, "Intel Pentium(R) processor"},
    {0x0C, "Pentium(R) Pro processor"},
    {0x0D, "Pentium(R) II processor"},
    {0x0E, "Pentium(R) processor with MMX(TM) technology"},
    {0x0F, "Intel Celeron(R) processor"},
    {0x10, "Pentium(R) II Xeon(TM) processor"},
    {0x11, "Pentium(R) III processor"},
    {0x12, "M1 Family"},
    {0x13, "M2 Family"},
    {0x14, "Intel Celeron(R) M processor"},
    {0x15, "Intel Pentium(R) 4 HT processor"},
    {0x18, "AMD Duron(TM) Processor Family"},
    {0x19, "K5 Family"},
    {0x1A, "K6 Family"},
    {0x1B, "K6-2"},
    {0x1C, "K6-3"},
    {0x1D, "AMD Athlon(TM) Processor Family"},
    {0x1E, "AMD29000 Family"},
    {0x1F, "K6-2+"},
    {0x20, "Power PC Family"},
    {0x21, "Power PC 601"},
    {0x22, "Power PC 603"},
    {0x23, "Power PC 603+"},
    {0x24, "Power PC 604"},
    {0x25, "Power PC 620"},
    {0x26, "Power PC x704"},
    {0x27, "Power PC 750"},
    {0x28, "Intel(R) Core(TM) Duo processor"},
    {0x29, "Intel(R) Core(TM) Duo mobile processor"},
    {0x2A, "Intel(R) Core(TM) Solo mobile processor"},
    {0x2B, "Intel(R) Atom(TM) processor"},
    {0x2C, "Intel(R) Core(TM) M processor"},
    {0x2D, "Intel(R) Core(TM) m3 processor"},
    {0x2E, "Intel(R) Core(TM) m5 processor"},
    {0x2F, "Intel(R) Core(TM) m7 processor"},
    {0x30, "Alpha Family"},
    {0x31, "Alpha 21064"},
    {0x32, "Alpha 21066"},
    {0x33, "Alpha 21164"},
    {0x34, "Alpha 21164PC"},
    {0x35, "Alpha 21164a"},
    {0x36, "Alpha 21264"},
    {0x37, "Alpha 21364"},
    {0x38, "AMD Turion(TM) II Ultra Dual-Core Mobile M Processor Family"},
    {0x39, "AMD Turion(TM) II Dual-Core Mobile M Processor Family"},
    {0x3A, "AMD Athlon(TM) II Dual-Core M Processor Family"},
    {0x3B, "AMD Opteron(TM) 6100 Series Processor"},
    {0x3C, "AMD Opteron(TM) 4100 Series Processor"},
    {0x3D, "AMD Opteron(TM) 6200 Series Processor"},
    {0x3E, "AMD Opteron(TM) 4200 Series Processor"},
    {0x3F, "AMD FX(TM) Series Processor"},
    {0x40, "MIPS Family"},
    {0x41, "MIPS R4000"},
    {0x42, "MIPS R4200"},
    {0x43, "MIPS R4400"},
    {0x44, "MIPS R4600"},
    {0x45, "MIPS R10000"},
    {0x46, "AMD C-Series Processor"},
    {0x47, "AMD E-Series Processor"},
    {0x48, "AMD A-Series Processor"},
    {0x49, "AMD G-Series Processor"},
    {0x4A, "AMD Z-Series Processor"},
    {0x4B, "AMD R-Series Processor"},
    {0x4C, "AMD Opteron(TM) 4300 Series Processor"},
    {0x4D, "AMD Opteron(TM) 6300 Series Processor"},
    {0x4E, "AMD Opteron(TM) 3300 Series Processor"},
    {0x4F, "AMD FirePro(TM) Series Processor"},
    {0x50, "SPARC Family"},
    {0x51, "SuperSPARC"},
    {0x52, "microSPARC II"},
    {0x53, "microSPARC IIep"},
    {0x54, "UltraSPARC"},
    {0x55, "UltraSPARC II"},
    {0x56, "UltraSPARC Iii"},
    {0x57, "UltraSPARC III"},
    {0x58, "UltraSPARC IIIi"},
    {0x60, "68040 Family"},
    {0x61, "68xxx"},
    {0x62, "68000"},
    {0x63, "68010"},
    {0x64, "68020"},
    {0x65, "68030"},
    {0x66, "AMD Athlon(TM) X4 Quad-Core Processor Family"},
    {0x67, "AMD Opteron(TM) X1000 Series Processor"},
    {0x68, "AMD Opteron(TM) X2000 Series APU"},
    {0x69, "AMD Opteron(TM) A-Series Processor"},
    {0x6A, "AMD Opteron(TM) X3000 Series APU"},
    {0x6B, "AMD Zen Processor Family"},
    {0x70, "Hobbit Family"},
    {0x78, "Crusoe(TM) TM5000 Family"},
    {0x79, "Crusoe(TM) TM3000 Family"},
    {0x7A, "Efficeon(TM) TM8000 Family"},
    {0x80, "Weitek"},
    {0x82, "Itanium(TM) processor"},
    {0x83, "AMD Athlon(TM) 64 Processor Family"},
    {0x84, "AMD Opteron(TM) Processor Family"},
    {0x85, "AMD Sempron(TM) Processor Family"},
    {0x86, "AMD Turion(TM) 64 Mobile Technology"},
    {0x87, "Dual-Core AMD Opteron(TM) Processor Family"},
    {0x88, "AMD Athlon(TM) 64 X2 Dual-Core Processor Family"},
    {0x89, "AMD Turion(TM) 64 X2 Mobile Technology"},
    {0x8A, "Quad-Core AMD Opteron(TM) Processor Family"},
    {0x8B, "Third-Generation AMD Opteron(TM) Processor Family"},
    {0x8C, "AMD Phenom(TM) FX Quad-Core Processor Family"},
    {0x8D, "AMD Phenom(TM) X4 Quad-Core Processor Family"},
    {0x8E, "AMD Phenom(TM) X2 Dual-Core Processor Family"},
    {0x8F, "AMD Athlon(TM) X2 Dual-Core Processor Family"},
    {0x90, "PA-RISC Family"},
    {0x91, "PA-RISC 8500"},
    {0x92, "PA-RISC 8000"},
    {0x93, "PA-RISC 7300LC"},
    {0x94, "PA-RISC 7200"},
    {0x95, "PA-RISC 7100LC"},
    {0x96, "PA-RISC 7100"},
    {0xA0, "V30 Family"},
    {0xA1, "Quad-Core Intel(R) Xeon(R) processor 3200 Series"},
    {0xA2, "Dual-Core Intel(R) Xeon(R) processor 3000 Series"},
    {0xA3, "Quad-Core Intel(R) Xeon(R) processor 5300 Series"},
    {0xA4, "Dual-Core Intel(R) Xeon(R) processor 5100 Series"},
    {0xA5, "Dual-Core Intel(R) Xeon(R) processor 5000 Series"},
    {0xA6, "Dual-Core Intel(R) Xeon(R) processor LV"},
    {0xA7, "Dual-Core Intel(R) Xeon(R) processor ULV"},
    {0xA8, "Dual-Core Intel(R) Xeon(R) processor 7100 Series"},
    {0xA9, "Quad-Core Intel(R) Xeon(R) processor 5400 Series"},
    {0xAA, "Quad-Core Intel(R) Xeon(R) processor"},
    {0xAB, "Dual-Core Intel(R) Xeon(R) processor 5200 Series"},
    {0xAC, "Dual-Core Intel(R) Xeon(R) processor 7200 Series"},
    {0xAD, "Quad-Core Intel(R) Xeon(R) processor 7300 Series"},
    {0xAE, "Quad-Core Intel(R) Xeon(R) processor 7400 Series"},
    {0xAF, "Multi-Core Intel(R) Xeon(R) processor 7400 Series"},
    {0xB0, "Pentium(R) III Xeon(TM) processor"},
    {0xB1, "Pentium(R) III Processor with Intel(R) SpeedStep(TM) Technology"},
    {0xB2, "Pentium(R) 4 Processor"},
    {0xB3, "Intel(R) Xeon(R) processor"},
    {0xB4, "AS400 Family"},
    {0xB5, "Intel(R) Xeon(TM) processor MP"},
    {0xB6, "AMD Athlon(TM) XP Processor Family"},
    {0xB7, "AMD Athlon(TM) MP Processor Family"},
    {0xB8, "Intel(R) Itanium(R) 2 processor"},
    {0xB9, "Intel(R) Pentium(R) M processor"},
    {0xBA, "Intel(R) Celeron(R) D processor"},
    {0xBB, "Intel(R) Pentium(R) D processor"},
    {0xBC, "Intel(R) Pentium(R) Processor Extreme Edition"},
    {0xBD, "Intel(R) Core(TM) Solo Processor"},
    {0xBF, "Intel(R) Core(TM) 2 Duo Processor"},
    {0xC0, "Intel(R) Core(TM) 2 Solo processor"},
    {0xC1, "Intel(R) Core(TM) 2 Extreme processor"},
    {0xC2, "Intel(R) Core(TM) 2 Quad processor"},
    {0xC3, "Intel(R) Core(TM) 2 Extreme mobile processor"},
    {0xC4, "Intel(R) Core(TM) 2 Duo mobile processor"},
    {0xC5, "Intel(R) Core(TM) 2 Solo mobile processor"},
    {0xC6, "Intel(R) Core(TM) i7 processor"},
    {0xC7, "Dual-Core Intel(R) Celeron(R) processor"},
    {0xC8, "IBM390 Family"},
    {0xC9, "G4"},
    {0xCA, "G5"},
    {0xCB, "ESA/390 G6"},
    {0xCC, "z/Architecture base"},
    {0xCD, "Intel(R) Core(TM) i5 processor"},
    {0xCE, "Intel(R) Core(TM) i3 processor"},
    {0xCF, "Intel(R) Core(TM) i9 processor"},
    {0xD2, "VIA C7(TM)-M Processor Family"},
    {0xD3, "VIA C7(TM)-D Processor Family"},
    {0xD4, "VIA C7(TM) Processor Family"},
    {0xD5, "VIA Eden(TM) Processor Family"},
    {0xD6, "Multi-Core Intel(R) Xeon(R) processor"},
    {0xD7, "Dual-Core Intel(R) Xeon(R) processor 3xxx Series"},
    {0xD8, "Quad-Core Intel(R) Xeon(R) processor 3xxx Series"},
    {0xD9, "VIA Nano(TM) Processor Family"},
    {0xDA, "Dual-Core Intel(R) Xeon(R) processor 5xxx Series"},
    {0xDB, "Quad-Core Intel(R) Xeon(R) processor 5xxx Series"},
    {0xDD, "Dual-Core Intel(R) Xeon(R) processor 7xxx Series"},
    {0xDE, "Quad-Core Intel(R) Xeon(R) processor 7xxx Series"},
    {0xDF, "Multi-Core Intel(R) Xeon(R) processor 7xxx Series"},
    {0xE0, "Multi-Core Intel(R) Xeon(R) processor 3400 Series"},
    {0xE4, "AMD Opteron(TM) 3000 Series Processor"},
    {0xE5, "AMD Sempron(TM) II Processor"},
    {0xE6, "Embedded AMD Opteron(TM) Quad-Core Processor Family"},
    {0xE7, "AMD Phenom(TM) Triple-Core Processor Family"},
    {0xE8, "AMD Turion(TM) Ultra Dual-Core Mobile Processor Family"},
    {0xE9, "AMD Turion(TM) Dual-Core Mobile Processor Family"},
    {0xEA, "AMD Athlon(TM) Dual-Core Processor Family"},
    {0xEB, "AMD Sempron(TM) SI Processor Family"},
    {0xEC, "AMD Phenom(TM) II Processor Family"},
    {0xED, "AMD Athlon(TM) II Processor Family"},
    {0xEE, "Six-Core AMD Opteron(TM) Processor Family"},
    {0xEF, "AMD Sempron(TM) M Processor Family"},
    {0xFA, "i860"},
    {0xFB, "i960"},
    {0x100, "ARMv7"},
    {0x101, "ARMv8"},
    {0x102, "ARMv9"},
    {0x104, "SH-3"},
    {0x105, "SH-4"},
    {0x118, "ARM"},
    {0x119, "StrongARM"},
    {0x12C, "6x86"},
    {0x12D, "MediaGX"},
    {0x12E, "MII"},
    {0x140, "WinChip"},
    {0x15E, "DSP"},
    {0x1F4, "Video Processor"},
    {0x200, "RISC-V RV32"},
    {0x201, "RISC-V RV64"},
    {0x202, "RISC-V RV128"},
    {0x258, "LoongArch"},
    {0x259, "Loongson(TM) 1 Processor Family"},
    {0x25A, "Loongson(TM) 2 Processor Family"},
    {0x25B, "Loongson(TM) 3 Processor Family"},
    {0x25C, "Loongson(TM) 2K Processor Family"},
    {0x25D, "Loongson(TM) 3A Processor Family"},
    {0x25E, "Loongson(TM) 3B Processor Family"},
    {0x25F, "Loongson(TM) 3C Processor Family"},
    {0x260, "Loongson(TM) 3D Processor Family"},
    {0x261, "Loongson(TM) 3E Processor Family"},
    {0x262, "Dual-Core Loongson(TM) 2K Processor 2xxx Series"},
    {0x26C, "Quad-Core Loongson(TM) 3A Processor 5xxx Series"},
    {0x26D, "Multi-Core Loongson(TM) 3A Processor 5xxx Series"},
    {0x26E, "Quad-Core Loongson(TM) 3B Processor 5xxx Series"},
    {0x26F, "Multi-Core Loongson(TM) 3B Processor 5xxx Series"},
    {0x270, "Multi-Core Loongson(TM) 3C Processor 5xxx Series"},
    {0x271, "Multi-Core Loongson(TM) 3D Processor 5xxx Series"},
};

// Names the instruction set, where kProcessorFamilies names the product line, so processors of
// many families share the code 2. The codes run from 0 to 8, and a zero prints as reserved.
constexpr SMBIOS_VALUE_ROW kProcessorArchitectures[] = {
    {0, " Reserved"},
    {1, " IA32 (x86)"},
    {2, " x64 (x86-64, Intel64, AMD64, EM64T)"},
    {3, " Intel Itanium"},
    {4, " 32-bit ARM (Aarch32)"},
    {5, " 64-bit ARM (Aarch64)"},
    {6, " 32-bit RISC-V (RV32)"},
    {7, " 64-bit RISC-V (RV64)"},
    {8, " 128-bit RISC-V (RV128)"},
};

// One code at a time, so this is a value table, while the correcting methods in the next one can
// be combined and are bits. ListMemoryController looks up the byte at offset 4: 6 prints 64-bit
// ECC.
constexpr SMBIOS_VALUE_ROW kMemoryErrorDetecting[] = {
    {1, " Other"},      {2, " Unknown"},    {3, " None"},        {4, " 8-bit Parity"},
    {5, " 32-bit ECC"}, {6, " 64-bit ECC"}, {7, " 128-bit ECC"}, {8, " CRC"},
};

// Several names can apply to one byte: 0x18 sets bits 3 and 4 and names both single-bit and
// double-bit correction. The first column is the bit number, so the mask for row 4 is 0x10.
constexpr SMBIOS_BIT_ROW kMemoryErrorCorrecting[] = {
    {0, " Other"},
    {1, " Unknown"},
    {2, " None"},
    {3, " Single-Bit Error Correcting"},
    {4, " Double-Bit Error Correcting"},
    {5, " Error Scrubbing"},
};

// From 3 on, each step of the code doubles the ways: 3 is one-way, 5 is four-way and 7 is
// sixteen-way. Codes 1 and 2 stand outside that rule, so the way count can't be computed for them.
constexpr SMBIOS_VALUE_ROW kMemoryInterleave[] = {
    {1, " Other"},
    {2, " Unknown"},
    {3, " One-Way Interleave"},
    {4, " Two-Way Interleave"},
    {5, " Four-Way Interleave"},
    {6, " Eight-Way Interleave"},
    {7, " Sixteen-Way Interleave"},
};

// The times are access times, so a higher bit from 2 on means faster memory. The word 0x000C sets
// bits 2 and 3 and names both 70ns and 60ns. ListMemoryController passes 16 bits, of which 5 to 15
// have no row.
constexpr SMBIOS_BIT_ROW kMemorySpeeds[] = {
    {0, " Other"}, {1, " Unknown"}, {2, " 70ns"}, {3, " 60ns"}, {4, " 50ns"},
};

// For the byte at offset 13 of the memory controller structure: 0x03 names 5V and 3.3V together.
// The processor voltage isn't printed from here, as PrintVoltage takes its texts from string ids.
constexpr SMBIOS_BIT_ROW kModuleVoltages[] = {{0, " 5V"}, {1, " 3.3V"}, {2, " 2.9V"}};

// One module can carry several of these: 0x0500 sets bits 8 and 10 and names a DIMM with SDRAM.
// Package, chip type and error checking are mixed in one set of bits, and bits from 11 up have no
// row.
constexpr SMBIOS_BIT_ROW kModuleTypes[] = {
    {0, " Other"}, {1, " Unknown"},   {2, " Standard"}, {3, " Fast Page Mode"},
    {4, " EDO"},   {5, " Parity"},    {6, " ECC"},      {7, " SIMM"},
    {8, " DIMM"},  {9, " Burst EDO"}, {10, " SDRAM"},
};

// ListMemoryModule passes the byte at offset 11. Bit 2 is no error of its own but points to the
// event log, and it can be set along with the others: 0x05 prints the uncorrectable error and the
// pointer.
constexpr SMBIOS_BIT_ROW kModuleErrorStatus[] = {
    {0, " Uncorrectable errors received"},
    {1, " Correctable errors received"},
    {2, " Error Status information should be obtained from the event log"},
};

// Used by ListCache for the word at offset 13, the current type; the supported types at 11 are
// shown only as a hex number. The word 0x0028 sets bits 3 and 5 and names a burst, synchronous
// SRAM.
constexpr SMBIOS_BIT_ROW kCacheSramTypes[] = {
    {0, " Other"},          {1, " Unknown"},     {2, " Non-Burst"},    {3, " Burst"},
    {4, " Pipeline Burst"}, {5, " Synchronous"}, {6, " Asynchronous"},
};

// For the byte at offset 16 of the cache structure. Codes 1 to 6 have the same meanings as in
// kMemoryArrayErrorCorrection, but the CRC that follows there as 7 doesn't exist here, so 7 prints
// as undefined.
constexpr SMBIOS_VALUE_ROW kCacheErrorTypes[] = {
    {1, " Other"},  {2, " Unknown"},        {3, " None"},
    {4, " Parity"}, {5, " Single-bit ECC"}, {6, " Multi-bit ECC"},
};

// For the byte at offset 17. Codes 3 and 4 are the halves of a split cache and 5 is one cache for
// both. The cache level isn't part of this code; PrintCacheConfiguration takes it from the
// configuration word.
constexpr SMBIOS_VALUE_ROW kCacheSystemTypes[] = {
    {1, " Other"}, {2, " Unknown"}, {3, " Instruction"}, {4, " Data"}, {5, " Unified"},
};

// The codes don't grow with the number of ways: 6 is fully associative, 9 is 12-way although 8 is
// 16-way, and 14 is 20-way although 13 is 64-way. The ways have to come from the row and can't be
// worked out from the code.
constexpr SMBIOS_VALUE_ROW kCacheAssociativity[] = {
    {1, " Other"},
    {2, " Unknown"},
    {3, " Direct Mapped"},
    {4, " 2-way Set-Associative"},
    {5, " 4-way Set-Associative"},
    {6, " Fully Associative"},
    {7, " 8-way Set-Associative"},
    {8, " 16-way Set-Associative"},
    {9, " 12-way Set-Associative"},
    {10, " 24-way Set-Associative"},
    {11, " 32-way Set-Associative"},
    {12, " 48-way Set-Associative"},
    {13, " 64-way Set-Associative"},
    {14, " 20-way Set-Associative"},
};

// The codes form a block from 0x00 to 0x23, another from 0xA0 to 0xA4, and 0xFF for Other;
// whatever lies between is undefined. Zero is a real answer here, so a port with a connector at
// one end only can report None for the other end.
constexpr SMBIOS_VALUE_ROW kPortConnectorTypes[] = {
    {0x00, " None"},
    {0x01, " Centronics"},
    {0x02, " Mini Centronics"},
    {0x03, " Proprietary"},
    {0x04, " DB-25 pin male"},
    {0x05, " DB-25 pin female"},
    {0x06, " DB-15 pin male"},
    {0x07, " DB-15 pin female"},
    {0x08, " DB-9 pin male"},
    {0x09, " DB-9 pin female"},
    {0x0A, " RJ-11"},
    {0x0B, " RJ-45"},
    {0x0C, " 50-pin MiniSCSI"},
    {0x0D, " Mini-DIN"},
    {0x0E, " Micro-DIN"},
    {0x0F, " PS/2"},
    {0x10, " Infrared"},
    {0x11, " HP-HIL"},
    {0x12, " Access Bus (USB)"},
    {0x13, " SSA SCSI"},
    {0x14, " Circular DIN-8 male"},
    {0x15, " Circular DIN-8 female"},
    {0x16, " On Board IDE"},
    {0x17, " On Board Floppy"},
    {0x18, " 9-pin Dual Inline (pin 10 cut)"},
    {0x19, " 25-pin Dual Inline (pin 26 cut)"},
    {0x1A, " 50-pin Dual Inline"},
    {0x1B, " 68-pin Dual Inline"},
    {0x1C, " On Board Sound Input from CD-ROM"},
    {0x1D, " Mini-Centronics Type-14"},
    {0x1E, " Mini-Centronics Type-26"},
    {0x1F, " Mini-jack (headphones)"},
    {0x20, " BNC"},
    {0x21, " 1394"},
    {0x22, " SAS/SATA Plug Receptacle"},
    {0x23, " USB Type-C Receptacle"},
    {0xA0, " PC-98"},
    {0xA1, " PC-98Hireso"},
    {0xA2, " PC-H98"},
    {0xA3, " PC-98Note"},
    {0xA4, " PC-98Full"},
    {0xFF, " Other"},
};

// Built like the connector table but numbered on its own: 0x20 is SATA here and BNC there.
// ListPort looks up the byte at offset 8 in this one, while the connector bytes are those at 5 and
// 7.
constexpr SMBIOS_VALUE_ROW kPortTypes[] = {
    {0x00, " None"},
    {0x01, " Parallel Port XT/AT Compatible"},
    {0x02, " Parallel Port PS/2"},
    {0x03, " Parallel Port ECP"},
    {0x04, " Parallel Port EPP"},
    {0x05, " Parallel Port ECP/EPP"},
    {0x06, " Serial Port XT/AT Compatible"},
    {0x07, " Serial Port 16450 Compatible"},
    {0x08, " Serial Port 16550 Compatible"},
    {0x09, " Serial Port 16550A Compatible"},
    {0x0A, " SCSI Port"},
    {0x0B, " MIDI Port"},
    {0x0C, " Joy Stick Port"},
    {0x0D, " Keyboard Port"},
    {0x0E, " Mouse Port"},
    {0x0F, " SSA SCSI"},
    {0x10, " USB"},
    {0x11, " FireWire (IEEE P1394)"},
    {0x12, " PCMCIA Type I"},
    {0x13, " PCMCIA Type II"},
    {0x14, " PCMCIA Type III"},
    {0x15, " Cardbus"},
    {0x16, " Access Bus Port"},
    {0x17, " SCSI II"},
    {0x18, " SCSI Wide"},
    {0x19, " PC-98"},
    {0x1A, " PC-98-Hireso"},
    {0x1B, " PC-H98"},
    {0x1C, " Video Port"},
    {0x1D, " Audio Port"},
    {0x1E, " Modem Port"},
    {0x1F, " Network Port"},
    {0x20, " SATA"},
    {0x21, " SAS"},
    {0x22, " MFDP (Multi-Function Display Port)"},
    {0x23, " Thunderbolt"},
    {0xA0, " 8251 Compatible"},
    {0xA1, " 8251 FIFO Compatible"},
    {0xFF, " Other"},
};

// PrintSlotId tests some of these Keys as numbers: 0x04 and 0x05 for MCA and EISA, 0x07 for PC
// Card, and 0x06, 0x0E to 0x12 and 0xA5 to 0xB6 for its PCI message. A new row therefore names the
// slot type, but its slot id gets a message of its own only if that function is extended too.
constexpr SMBIOS_VALUE_ROW kSlotTypes[] = {
    {0x01, " Other"},
    {0x02, " Unknown"},
    {0x03, " ISA"},
    {0x04, " MCA"},
    {0x05, " EISA"},
    {0x06, " PCI"},
    {0x07, " PC Card (PCMCIA)"},
    {0x08, " VL-VESA"},
    {0x09, " Proprietary"},
    {0x0A, " Processor Card Slot"},
    {0x0B, " Proprietary Memory Card Slot"},
    {0x0C, " I/O Riser Card Slot"},
    {0x0D, " NuBus"},
    {0x0E, " PCI - 66MHz Capable"},
    {0x0F, " AGP"},
    {0x10, " AGP 2X"},
    {0x11, " AGP 4X"},
    {0x12, " PCI-X"},
    {0x13, " AGP 8X"},
    {0x14, " M.2 Socket 1-DP (Mechanical Key A)"},
    {0x15, " M.2 Socket 1-SD (Mechanical Key E)"},
    {0x16, " M.2 Socket 2 (Mechanical Key B)"},
    {0x17, " M.2 Socket 3 (Mechanical Key M)"},
    {0x18, " MXM Type I"},
    {0x19, " MXM Type II"},
    {0x1A, " MXM Type III (standard connector)"},
    {0x1B, " MXM Type III (HE connector)"},
    {0x1C, " MXM Type IV"},
    {0x1D, " MXM 3.0 Type A"},
    {0x1E, " MXM 3.0 Type B"},
    {0x1F, " PCI Express Gen 2 SFF-8639 (U.2)"},
    {0x20, " PCI Express Gen 3 SFF-8639 (U.2)"},
    {0x21, " PCI Express Mini 52-pin (CEM spec. 2.0) with bottom-side keep-outs"},
    {0x22, " PCI Express Mini 52-pin (CEM spec. 2.0) without bottom-side keep-outs"},
    {0x23, " PCI Express Mini 76-pin (CEM spec. 2.0)"},
    {0x24, " PCI Express Gen 4 SFF-8639 (U.2)"},
    {0x25, " PCI Express Gen 5 SFF-8639 (U.2)"},
    {0x26, " OCP NIC 3.0 Small Form Factor (SFF)"},
    {0x27, " OCP NIC 3.0 Large Form Factor (LFF)"},
    {0x28, " OCP NIC Prior to 3.0"},
    {0x30, " CXL Flexbus 1.0"},
    {0xA0, " PC-98/C20"},
    {0xA1, " PC-98/C24"},
    {0xA2, " PC-98/E"},
    {0xA3, " PC-98/Local Bus"},
    {0xA4, " PC-98/Card"},
    {0xA5, " PCI Express"},
    {0xA6, " PCI Express x1"},
    {0xA7, " PCI Express x2"},
    {0xA8, " PCI Express x4"},
    {0xA9, " PCI Express x8"},
    {0xAA, " PCI Express x16"},
    {0xAB, " PCI Express Gen 2"},
    {0xAC, " PCI Express Gen 2 x1"},
    {0xAD, " PCI Express Gen 2 x2"},
    {0xAE, " PCI Express Gen 2 x4"},
    {0xAF, " PCI Express Gen 2 x8"},
    {0xB0, " PCI Express Gen 2 x16"},
    {0xB1, " PCI Express Gen 3"},
    {0xB2, " PCI Express Gen 3 x1"},
    {0xB3, " PCI Express Gen 3 x2"},
    {0xB4, " PCI Express Gen 3 x4"},
    {0xB5, " PCI Express Gen 3 x8"},
    {0xB6, " PCI Express Gen 3 x16"},
    {0xB8, " PCI Express Gen 4"},
};

// Two kinds of width share one code: 3 to 7 are bits, doubling from 8 to 128, and 0x08 to 0x0E are
// lanes. The lanes don't double all the way, because x12 stands between x8 and x16. The later
// width field at offset 17 is printed as a plain number and doesn't use this table.
constexpr SMBIOS_VALUE_ROW kSlotDataBusWidths[] = {
    {0x01, " Other"},      {0x02, " Unknown"},    {0x03, " 8 bit"},    {0x04, " 16 bit"},
    {0x05, " 32 bit"},     {0x06, " 64 bit"},     {0x07, " 128 bit"},  {0x08, " 1x or x1"},
    {0x09, " 2x or x2"},   {0x0A, " 4x or x4"},   {0x0B, " 8x or x8"}, {0x0C, " 12x or x12"},
    {0x0D, " 16x or x16"}, {0x0E, " 32x or x32"},
};

// For the byte at offset 7 of the slot structure. Code 5 is a state of its own, neither free like
// 3 nor occupied like 4.
constexpr SMBIOS_VALUE_ROW kSlotUsages[] = {
    {1, " Other"}, {2, " Unknown"}, {3, " Available"}, {4, " In use"}, {5, " Unavailable"},
};

// For the byte at offset 8. The codes are classes and not measures: 3 is short and 4 is long, and
// there is nothing above 4.
constexpr SMBIOS_VALUE_ROW kSlotLengths[] = {
    {1, " Other"},
    {2, " Unknown"},
    {3, " Short length"},
    {4, " Long Length"},
};

// For the byte at offset 11 of the slot structure: 0x06 sets bits 1 and 2 and names both voltages.
// Bits 4 to 7 say something only about PC Card slots. All eight bits have a row, so none is left
// without a name.
constexpr SMBIOS_BIT_ROW kSlotCharacteristics1[] = {
    {0, " Characteristics Unknown"},
    {1, " Provides 5.0 Volts"},
    {2, " Provides 3.3 Volts"},
    {3, " Slot's opening is shared with another slot"},
    {4, " PC Card slot supports PC Card-16"},
    {5, " PC Card slot supports CardBus"},
    {6, " PC Card slot supports Zoom Video"},
    {7, " PC Card slot supports Modem Ring Resume"},
};

// For the byte at offset 12, where the bit numbers start again at 0; that is why ListSlot makes
// two BitField calls with two tables. 0x03 names the PME# signal and hot-plug support, and bits 4
// to 7 have no row.
constexpr SMBIOS_BIT_ROW kSlotCharacteristics2[] = {
    {0, " PCI slot supports Power Management Enable (PME#) signal"},
    {1, " Slot supports hot-plug devices"},
    {2, " PCI slot supports SMBus signal"},
    {3, " PCIe slot supports bifurcation"},
};

// The Keys don't include bit 7. ListOnboardDevices prints that bit as the enabled state and masks
// it off before it asks for the name, so a raw 0x85 becomes 5, Ethernet.
constexpr SMBIOS_VALUE_ROW kOnboardDeviceTypes[] = {
    {1, " Other"},           {2, " Unknown"},         {3, " Video"}, {4, " SCSI Controller"},
    {5, " Ethernet"},        {6, " Token Ring"},      {7, " Sound"}, {8, " PATA Controller"},
    {9, " SATA Controller"}, {10, " SAS Controller"},
};

// Single codes up to 0x17, then two ranges and the end mark. Range(0x18, 0x7F) is stored as
// 0x7F18, so a code of 0x20 lies between its low and high byte and matches. The second range stops
// at 0xFE to leave 0xFF its own row; as the first match wins, a range up to 0xFF would hide the
// end mark.
constexpr SMBIOS_VALUE_ROW kEventLogTypes[] = {
    {0x00, " Reserved."},
    {0x01, " Single-bit ECC memory error"},
    {0x02, " Multi-bit ECC memory error"},
    {0x03, " Parity memory error"},
    {0x04, " Bus time-out"},
    {0x05, " I/O Channel Check"},
    {0x06, " Software NMI"},
    {0x07, " POST Memory Resize"},
    {0x08, " POST Error"},
    {0x09, " PCI Parity Error"},
    {0x0A, " PCI System Error"},
    {0x0B, " CPU Failure"},
    {0x0C, " EISA FailSafe Timer time-out"},
    {0x0D, " Correctable memory log disabled"},
    {0x0E, " Logging disabled for a specific Event Type"},
    {0x0F, " Reserved"},
    {0x10, " System Limit Exceeded"},
    {0x11, " Asynchronous hardware timer expired and issued a system reset"},
    {0x12, " System configuration information"},
    {0x13, " Hard-disk information"},
    {0x14, " System reconfigured"},
    {0x15, " Uncorrectable CPU-complex error"},
    {0x16, " Log Area Reset/Cleared"},
    {0x17, " System boot"},
    {Range(0x18, 0x7F), " Unused by SMBIOS specification"},
    {Range(0x80, 0xFE), " System and OEM specified"},
    {0xFF, " End-of-log"},
};

// The single codes and the two ranges together cover 0x00 to 0xFF, so a byte looked up here finds
// a row and the undefined text doesn't appear. A new format number has to be taken out of the
// range from 0x07, or be placed before it.
constexpr SMBIOS_VALUE_ROW kEventDataFormats[] = {
    {0x00, " None "},
    {0x01, " Handle "},
    {0x02, " Multiple-Event "},
    {0x03, " Multiple-Event Handle "},
    {0x04, " POST Results Bitmap "},
    {0x05, " System Management Type"},
    {0x06, " Multiple-Event System Management Type "},
    {Range(0x07, 0x7F), " Unused "},
    {Range(0x80, 0xFF), " OEM assigned "},
};

// Names the first of the two 32-bit words of the POST results. All 32 bits have a row, the
// reserved and OEM ones included, so a set reserved bit still prints a line. Bit 24 says whether
// the second word, named by kPostResultsSecond, holds valid data.
constexpr SMBIOS_BIT_ROW kPostResultsFirst[] = {
    {0, " Channel 2 Timer error "},
    {1, " Master PIC (8259 #1) error "},
    {2, " Slave PIC (8259 #2) error "},
    {3, " CMOS Battery Failure "},
    {4, " CMOS System Options Not Set "},
    {5, " CMOS Checksum Error "},
    {6, " CMOS Configuration Error "},
    {7, " Mouse and Keyboard Swapped "},
    {8, " Keyboard Locked "},
    {9, " Keyboard Not Functional "},
    {10, " Keyboard Controller Not Functional "},
    {11, " CMOS Memory Size Different "},
    {12, " Memory Decreased in Size "},
    {13, " Cache Memory Error "},
    {14, " Floppy Drive 0 Error "},
    {15, " Floppy Drive 1 Error "},
    {16, " Floppy Controller Failure "},
    {17, " Number of ATA Drives Reduced Error "},
    {18, " CMOS Time Not Set "},
    {19, " DDC Monitor Configuration Change "},
    {20, " Reserved, set to 0 "},
    {21, " Reserved, set to 0 "},
    {22, " Reserved, set to 0 "},
    {23, " Reserved, set to 0 "},
    {24, " Second DWORD has valid data "},
    {25, " Reserved, set to 0 "},
    {26, " Reserved, set to 0 "},
    {27, " Reserved, set to 0 "},
    {28, " Normally 0; available for OEM assignment "},
    {29, " Normally 0; available for OEM assignment "},
    {30, " Normally 0; available for OEM assignment "},
    {31, " Normally 0; available for OEM assignment "},
};

// The bit numbers start again at 0 for this word, so bit 8 is a PCI I/O conflict here but a locked
// keyboard in the first word. The names mean something only when bit 24 of the first word is set.
constexpr SMBIOS_BIT_ROW kPostResultsSecond[] = {
    {0, " Normally 0; available for OEM assignment "},
    {1, " Normally 0; available for OEM assignment "},
    {2, " Normally 0; available for OEM assignment "},
    {3, " Normally 0; available for OEM assignment "},
    {4, " Normally 0; available for OEM assignment "},
    {5, " Normally 0; available for OEM assignment "},
    {6, " Normally 0; available for OEM assignment "},
    {7, " PCI Memory Conflict "},
    {8, " PCI I/O Conflict "},
    {9, " PCI IRQ Conflict "},
    {10, " PNP Memory Conflict "},
    {11, " PNP 32 bit Memory Conflict "},
    {12, " PNP I/O Conflict "},
    {13, " PNP IRQ Conflict "},
    {14, " PNP DMA Conflict "},
    {15, " Bad PNP Serial ID Checksum "},
    {16, " Bad PNP Resource Data Checksum "},
    {17, " Static Resource Conflict "},
    {18, " NVRAM Checksum Error, NVRAM Cleared "},
    {19, " System Board Device Resource Conflict "},
    {20, " Primary Output Device Not Found "},
    {21, " Primary Input Device Not Found "},
    {22, " Primary Boot Device Not Found "},
    {23, " NVRAM Cleared By Jumper "},
    {24, " NVRAM Data Invalid, NVRAM Cleared "},
    {25, " FDC Resource Conflict "},
    {26, " Primary ATA Controller Resource Conflict "},
    {27, " Secondary ATA Controller Resource Conflict "},
    {28, " Parallel Port Resource Conflict "},
    {29, " Serial Port 1 Resource Conflict "},
    {30, " Serial Port 2 Resource Conflict "},
    {31, " Audio Resource Conflict "},
};

// The codes are grouped by kind: voltages up to 0x0F, temperatures from 0x10 to 0x1F, fans from
// 0x20 to 0x27, then spare codes and the chassis switch. One row serves all the fans and its text
// isn't filled in: 0x23 prints the same line as 0x20, and n is the code less 0x20.
constexpr SMBIOS_VALUE_ROW kSystemManagementTypes[] = {
    {0x01, " +2.9V Out of range, Upper Threshold "},
    {0x02, " +5V Out of range, Lower Threshold "},
    {0x03, " +5V Out of range, Upper Threshold "},
    {0x04, " +12V Out of range, Lower Threshold "},
    {0x05, " +12V Out of range, Upper Threshold "},
    {0x06, " -12V Out of range, Lower Threshold "},
    {Range(0x07, 0x0F), " Reserved for future out-of-range voltage levels "},
    {0x10, " System board temperature out of range "},
    {0x11, " Processor #1 temperature out of range "},
    {0x12, " Processor #2 temperature out of range "},
    {0x13, " Processor #3 temperature out of range "},
    {0x14, " Processor #4 temperature out of range "},
    {Range(0x15, 0x1F), " Reserved for future out-of-range temperatures "},
    {Range(0x20, 0x27), " Fan n (n = 0 to 7) Out of range "},
    {Range(0x28, 0x2F), " Reserved for future assignment via this specification "},
    {0x30, " Chassis secure switch activated "},
};

// For the byte at offset 4 of the memory array. The codes come in two blocks, 0x01 to 0x0A and
// 0xA0 to 0xA4. They resemble the slot types but aren't the same: 0xA4 is a CXL card here and a
// PC-98 card in kSlotTypes.
constexpr SMBIOS_VALUE_ROW kMemoryArrayLocations[] = {
    {0x01, " Other"},
    {0x02, " Unknown"},
    {0x03, " System board or motherboard"},
    {0x04, " ISA add-on card"},
    {0x05, " EISA add-on card"},
    {0x06, " PCI add-on card"},
    {0x07, " MCA add-on card"},
    {0x08, " PCMCIA add-on card"},
    {0x09, " Proprietary add-on card"},
    {0x0A, " NuBus"},
    {0xA0, " PC-98/C20 add-on card"},
    {0xA1, " PC-98/C24 add-on card"},
    {0xA2, " PC-98/E add-on card"},
    {0xA3, " PC-98/Local bus add-on card"},
    {0xA4, " CXL add-on card"},
};

// For the byte at offset 5: what the array is used for, not what chips it holds. Flash memory is 5
// here, while a flash chip is 0x09 in kMemoryDeviceTypes.
constexpr SMBIOS_VALUE_ROW kMemoryArrayUses[] = {
    {1, " Other"},        {2, " Unknown"},          {3, " System memory"}, {4, " Video memory"},
    {5, " Flash memory"}, {6, " Non-volatile RAM"}, {7, " Cache memory"},
};

// For the byte at offset 6. This is a single code and not a set of bits as in
// kMemoryErrorCorrecting: 5 means single-bit ECC and mustn't be taken apart into bits 0 and 2.
constexpr SMBIOS_VALUE_ROW kMemoryArrayErrorCorrection[] = {
    {1, " Other"},          {2, " Unknown"},       {3, " None"}, {4, " Parity"},
    {5, " Single-bit ECC"}, {6, " Multi-bit ECC"}, {7, " CRC"},
};

// ListMemoryDevice looks up the byte at offset 14. The Keys are hexadecimal and run without a gap
// from 0x01 to 0x10, so the last row is code 16, and a decimal 10 is 0x0A, TSOP.
constexpr SMBIOS_VALUE_ROW kMemoryFormFactors[] = {
    {0x01, " Other"},  {0x02, " Unknown"}, {0x03, " SIMM"},         {0x04, " SIP"},
    {0x05, " Chip"},   {0x06, " DIP"},     {0x07, " ZIP"},          {0x08, " Proprietary Card"},
    {0x09, " DIMM"},   {0x0A, " TSOP"},    {0x0B, " Row of chips"}, {0x0C, " RIMM"},
    {0x0D, " SODIMM"}, {0x0E, " SRIMM"},   {0x0F, " FB-DIMM"},      {0x10, " Die"},
};

// For the byte at offset 18 of the memory device. 0x15 to 0x17 have no row and print as undefined.
// The codes don't keep the generations together: DDR4 is 0x1A and DDR5 is 0x22, with LPDDR and HBM
// types in between, so a test for a family of types needs each code by name.
constexpr SMBIOS_VALUE_ROW kMemoryDeviceTypes[] = {
    {0x01, " Other"},  {0x02, " Unknown"},
    {0x03, " DRAM"},   {0x04, " EDRAM"},
    {0x05, " VRAM"},   {0x06, " SRAM"},
    {0x07, " RAM"},    {0x08, " ROM"},
    {0x09, " FLASH"},  {0x0A, " EEPROM"},
    {0x0B, " FEPROM"}, {0x0C, " EPROM"},
    {0x0D, " CDRAM"},  {0x0E, " 3DRAM"},
    {0x0F, " SDRAM"},  {0x10, " SGRAM"},
    {0x11, " RDRAM"},  {0x12, " DDR"},
    {0x13, " DDR2"},   {0x14, " DDR2 FB-DIMM"},
    {0x18, " DDR3"},   {0x19, " FBD2"},
    {0x1A, " DDR4"},   {0x1B, " LPDDR"},
    {0x1C, " LPDDR2"}, {0x1D, " LPDDR3"},
    {0x1E, " LPDDR4"}, {0x1F, " Logical non-volatile device"},
    {0x20, " HBM"},    {0x21, " HBM2"},
    {0x22, " DDR5"},   {0x23, " LPDDR5"},
};

// Adds detail to the type from kMemoryDeviceTypes, from the word at offset 19. 0x2080 sets bits 7
// and 13 and names a synchronous, registered device. Bits 14 and 15 have no row, so
// SmbiosPrintBitNames leaves them to its line for unnamed bits.
constexpr SMBIOS_BIT_ROW kMemoryTypeDetails[] = {
    {0, " Reserved"},      {1, " Other"},
    {2, " Unknown"},       {3, " Fast-paged"},
    {4, " Static column"}, {5, " Pseudo-static"},
    {6, " RAMBUS"},        {7, " Synchronous"},
    {8, " CMOS"},          {9, " EDO"},
    {10, " Window DRAM"},  {11, " Cache DRAM"},
    {12, " Non-volatile"}, {13, " Registered (Buffered)"},
};

// For the byte at offset 40, which ListMemoryDevice reads only from version 3.2 on and when the
// structure is long enough. The technology is a single code, whereas the operating modes that
// follow it are bits.
constexpr SMBIOS_VALUE_ROW kMemoryTechnologies[] = {
    {1, " Other"},
    {2, " Unknown"},
    {3, " DRAM"},
    {4, " NVDIMM-N"},
    {5, " NVDIMM-F"},
    {6, " NVDIMM-P"},
    {7, " Intel Optane persistent memory"},
};

// A device can support several modes: 0x0018 sets bits 3 and 4 and names volatile and
// byte-accessible persistent memory. The rows begin at bit 1, so a set bit 0 is left without a
// name.
constexpr SMBIOS_BIT_ROW kMemoryOperatingModes[] = {
    {1, " Other"},
    {2, " Unknown"},
    {3, " Volatile memory"},
    {4, " Byte-accessible persistent memory"},
    {5, " Block-accessible persistent memory"},
};

// A structure that reports no error is covered too, as 0x03. Corrected errors are 0x0C and 0x0D,
// apart from 0x0E, which couldn't be corrected. Types 18 and 33 use the same codes, which is why
// ListMemoryError can serve both.
constexpr SMBIOS_VALUE_ROW kMemoryErrorTypes[] = {
    {0x01, " Other"},
    {0x02, " Unknown"},
    {0x03, " OK"},
    {0x04, " Bad read"},
    {0x05, " Parity error"},
    {0x06, " Single-bit error"},
    {0x07, " Double-bit error"},
    {0x08, " Multi-bit error"},
    {0x09, " Nibble error"},
    {0x0A, " Checksum error"},
    {0x0B, " CRC error"},
    {0x0C, " Corrected single-bit error"},
    {0x0D, " Corrected error"},
    {0x0E, " Uncorrectable error"},
};

// Says how closely the error was located: 3 to a device, 4 to a partition of the memory. Zero has
// no row and is undefined, while 2 is a reported Unknown.
constexpr SMBIOS_VALUE_ROW kMemoryErrorGranularities[] = {
    {1, " Other"},
    {2, " Unknown"},
    {3, " Device level"},
    {4, " Memory partition level"},
};

// The access during which the error arose. A partial write has its own code, 5, and isn't counted
// under 4.
constexpr SMBIOS_VALUE_ROW kMemoryErrorOperations[] = {
    {1, " Other"}, {2, " Unknown"}, {3, " Read"}, {4, " Write"}, {5, " Partial write"},
};

// Says what the device is; how it is attached is a separate code from kPointingDeviceInterfaces. A
// USB mouse is 3 here and 0xA2 there.
constexpr SMBIOS_VALUE_ROW kPointingDeviceTypes[] = {
    {1, " Other"},       {2, " Unknown"},     {3, " Mouse"},     {4, " Track Ball"},
    {5, " Track Point"}, {6, " Glide Point"}, {7, " Touch Pad"},
};

// Two blocks, 0x01 to 0x08 and 0xA0 to 0xA2, with nothing defined between them. A bus mouse can
// appear as 0x07 or, with its connector given, as 0xA0 or 0xA1.
constexpr SMBIOS_VALUE_ROW kPointingDeviceInterfaces[] = {
    {0x01, " Other"},
    {0x02, " Unknown"},
    {0x03, " Serial"},
    {0x04, " PS/2"},
    {0x05, " Infrared"},
    {0x06, " HP-HIL"},
    {0x07, " Bus mouse"},
    {0x08, " ADB (Apple Desktop Bus)"},
    {0xA0, " Bus mouse DB-9"},
    {0xA1, " Bus mouse micro-DIN"},
    {0xA2, " USB"},
};

// Codes 1 to 8 without a gap. The two lithium kinds aren't neighbours: lithium-ion is 6 and
// lithium polymer 8, with zinc air between them, so a test for lithium must name both codes.
constexpr SMBIOS_VALUE_ROW kBatteryChemistries[] = {
    {1, " Other"},
    {2, " Unknown"},
    {3, " Lead Acid"},
    {4, " Nickel Cadmium"},
    {5, " Nickel metal hydride"},
    {6, " Lithium-ion"},
    {7, " Zinc air"},
    {8, " Lithium Polymer"},
};

// Two of the objects below point at these rows, gSmbiosProbeStatuses and
// gSmbiosCoolingDeviceStatuses, so a change here shows in both listings. The codes are close to
// kChassisStates but not the same in text: 3 is OK and 4 non-critical here, Safe and Warning
// there.
constexpr SMBIOS_VALUE_ROW kProbeStatuses[] = {
    {1, " Other"},        {2, " Unknown"},  {3, " OK"},
    {4, " Non-critical"}, {5, " Critical"}, {6, " Non-recoverable"},
};

// The voltage, temperature and current probe tables have the same 11 rows, with code 7 the
// motherboard in all three. As they are separate arrays, a row added to one doesn't reach the
// other two.
constexpr SMBIOS_VALUE_ROW kVoltageProbeLocations[] = {
    {1, " Other"},       {2, " Unknown"},        {3, " Processor"},
    {4, " Disk"},        {5, " Peripheral Bay"}, {6, " System Management Module"},
    {7, " Motherboard"}, {8, " Memory Module"},  {9, " Processor Module"},
    {10, " Power Unit"}, {11, " Add-in Card"},
};

// Where a temperature probe sits. A location that only temperature probes can have goes into this
// table alone, as code 12 or above; codes without a row print as undefined.
constexpr SMBIOS_VALUE_ROW kTemperatureProbeLocations[] = {
    {1, " Other"},       {2, " Unknown"},        {3, " Processor"},
    {4, " Disk"},        {5, " Peripheral Bay"}, {6, " System Management Module"},
    {7, " Motherboard"}, {8, " Memory Module"},  {9, " Processor Module"},
    {10, " Power Unit"}, {11, " Add-in Card"},
};

// Where a current probe sits. A correction to one of the 11 shared names has to be repeated in the
// voltage and temperature tables to keep the listings alike.
constexpr SMBIOS_VALUE_ROW kCurrentProbeLocations[] = {
    {1, " Other"},       {2, " Unknown"},        {3, " Processor"},
    {4, " Disk"},        {5, " Peripheral Bay"}, {6, " System Management Module"},
    {7, " Motherboard"}, {8, " Memory Module"},  {9, " Processor Module"},
    {10, " Power Unit"}, {11, " Add-in Card"},
};

// The Keys jump from 0x09 to 0x10: active and passive cooling are the codes 16 and 17, not 10 and
// 11. Written in decimal without care, these two rows would match the wrong codes, and 0x0A to
// 0x0F are undefined.
constexpr SMBIOS_VALUE_ROW kCoolingDeviceTypes[] = {
    {0x01, " Other"},
    {0x02, " Unknown"},
    {0x03, " Fan"},
    {0x04, " Centrifugal Blower"},
    {0x05, " Chip Fan"},
    {0x06, " Cabinet Fan"},
    {0x07, " Power Supply Fan"},
    {0x08, " Heat Pipe"},
    {0x09, " Integrated Refrigeration"},
    {0x10, " Active Cooling"},
    {0x11, " Passive Cooling"},
};

// Names the monitoring chip by its part number, with codes up to 0x0D. How the chip is reached is
// a separate code, from kManagementAddressTypes.
constexpr SMBIOS_VALUE_ROW kManagementDeviceTypes[] = {
    {0x01, " Other"},
    {0x02, " Unknown"},
    {0x03, " National Semiconductor LM75"},
    {0x04, " National Semiconductor LM78"},
    {0x05, " National Semiconductor LM79"},
    {0x06, " National Semiconductor LM80"},
    {0x07, " National Semiconductor LM81"},
    {0x08, " Analog Devices ADM9240"},
    {0x09, " Dallas Semiconductor DS1780"},
    {0x0A, " Maxim 1617"},
    {0x0B, " Genesys GL518SM"},
    {0x0C, " Winbond W83781D"},
    {0x0D, " Holtek HT82H791"},
};

// Says how a device's address is to be read: 3 makes it an I/O port, 4 a memory address and 5 an
// SM Bus address. The same number means different things under each.
constexpr SMBIOS_VALUE_ROW kManagementAddressTypes[] = {
    {1, " Other"}, {2, " Unknown"}, {3, " I/O Port"}, {4, " Memory"}, {5, " SM Bus"},
};

// ListMemoryChannel looks up the byte at offset 4. The names stop at 4, so a channel of another
// kind has to report 1, Other, or it prints as undefined.
constexpr SMBIOS_VALUE_ROW kMemoryChannelTypes[] = {
    {1, " Other"},
    {2, " Unknown"},
    {3, " RamBus"},
    {4, " SyncLink"},
};

// Unknown is 0 here, and 2 is a real interface, unlike the tables where 2 is Unknown. The last row
// covers 5 to 0xFF, so a byte looked up here never comes out as undefined; a new interface needs
// its row before that range.
constexpr SMBIOS_VALUE_ROW kBmcInterfaceTypes[] = {
    {0, " Unknown"},
    {1, " KCS: Keyboard Controller Style"},
    {2, " SMIC: Server Management Interface Chip"},
    {3, " BT: Block Transfer"},
    {4, " SSIF: SMBus System Interface"},
    {Range(5, 0xFF), " Reserved for future assignment by this specification"},
};

// The first Key is stored as 0x3F00: low byte 0, high byte 0x3F, so 0x00 to 0x3F print as MCTP. Of
// the higher codes only 0x40 and 0xF0 have rows; 0x41 to 0xEF and 0xF1 to 0xFF are undefined.
constexpr SMBIOS_VALUE_ROW kHostInterfaceTypes[] = {
    {Range(0, 0x3F), " MCTP Host Interface "},
    {0x40, " Network Host Interface "},
    {0xF0, " OEM defined "},
};

}  // namespace

// Const objects at namespace scope have internal linkage in C++ unless an earlier declaration says
// extern, so each object here needs such a declaration in SmbiosValueTables.h to be seen by the
// listers. Values and Bits are constexpr and their arguments constant, so the objects are filled
// in before any code runs and don't depend on the order in which files are initialised.
const SMBIOS_VALUES gSmbiosStructureTypes = Values(kStructureTypes);
const SMBIOS_VALUES gSmbiosWakeUpTypes = Values(kWakeUpTypes);
const SMBIOS_BITS gSmbiosBaseboardFeatures = Bits(kBaseboardFeatures);
const SMBIOS_VALUES gSmbiosBaseboardTypes = Values(kBaseboardTypes);
const SMBIOS_VALUES gSmbiosChassisTypes = Values(kChassisTypes);
const SMBIOS_VALUES gSmbiosChassisStates = Values(kChassisStates);
const SMBIOS_VALUES gSmbiosChassisSecurity = Values(kChassisSecurity);
const SMBIOS_VALUES gSmbiosProcessorTypes = Values(kProcessorTypes);
const SMBIOS_VALUES gSmbiosProcessorUpgrades = Values(kProcessorUpgrades);
const SMBIOS_BITS gSmbiosProcessorCharacteristics = Bits(kProcessorCharacteristics);
// For a search by whole Key only. SmbiosPrintValue applies the range rule and would give wrong
// names for families whose high byte is above the low one, such as 0x200.
const SMBIOS_VALUES gSmbiosProcessorFamilies = Values(kProcessorFamilies);
const SMBIOS_VALUES gSmbiosProcessorArchitectures = Values(kProcessorArchitectures);
// Detecting is a value table and correcting, on the next line, a bit table; the two types keep a
// caller from reading one as the other.
const SMBIOS_VALUES gSmbiosMemoryErrorDetecting = Values(kMemoryErrorDetecting);
const SMBIOS_BITS gSmbiosMemoryErrorCorrecting = Bits(kMemoryErrorCorrecting);
const SMBIOS_VALUES gSmbiosMemoryInterleave = Values(kMemoryInterleave);
const SMBIOS_BITS gSmbiosMemorySpeeds = Bits(kMemorySpeeds);
const SMBIOS_BITS gSmbiosModuleVoltages = Bits(kModuleVoltages);
const SMBIOS_BITS gSmbiosModuleTypes = Bits(kModuleTypes);
const SMBIOS_BITS gSmbiosModuleErrorStatus = Bits(kModuleErrorStatus);
const SMBIOS_BITS gSmbiosCacheSramTypes = Bits(kCacheSramTypes);
const SMBIOS_VALUES gSmbiosCacheErrorTypes = Values(kCacheErrorTypes);
const SMBIOS_VALUES gSmbiosCacheSystemTypes = Values(kCacheSystemTypes);
const SMBIOS_VALUES gSmbiosCacheAssociativity = Values(kCacheAssociativity);
const SMBIOS_VALUES gSmbiosPortConnectorTypes = Values(kPortConnectorTypes);
const SMBIOS_VALUES gSmbiosPortTypes = Values(kPortTypes);
const SMBIOS_VALUES gSmbiosSlotTypes = Values(kSlotTypes);
const SMBIOS_VALUES gSmbiosSlotDataBusWidths = Values(kSlotDataBusWidths);
const SMBIOS_VALUES gSmbiosSlotUsages = Values(kSlotUsages);
const SMBIOS_VALUES gSmbiosSlotLengths = Values(kSlotLengths);
const SMBIOS_BITS gSmbiosSlotCharacteristics1 = Bits(kSlotCharacteristics1);
const SMBIOS_BITS gSmbiosSlotCharacteristics2 = Bits(kSlotCharacteristics2);
const SMBIOS_VALUES gSmbiosOnboardDeviceTypes = Values(kOnboardDeviceTypes);
const SMBIOS_VALUES gSmbiosEventLogTypes = Values(kEventLogTypes);
const SMBIOS_VALUES gSmbiosEventDataFormats = Values(kEventDataFormats);
// The first and second word of the same bitmap have the same type, so the compiler can't catch a
// mix-up: the wrong one prints believable names for the wrong bits.
const SMBIOS_BITS gSmbiosPostResultsFirst = Bits(kPostResultsFirst);
const SMBIOS_BITS gSmbiosPostResultsSecond = Bits(kPostResultsSecond);
const SMBIOS_VALUES gSmbiosSystemManagementTypes = Values(kSystemManagementTypes);
const SMBIOS_VALUES gSmbiosMemoryArrayLocations = Values(kMemoryArrayLocations);
const SMBIOS_VALUES gSmbiosMemoryArrayUses = Values(kMemoryArrayUses);
const SMBIOS_VALUES gSmbiosMemoryArrayErrorCorrection = Values(kMemoryArrayErrorCorrection);
const SMBIOS_VALUES gSmbiosMemoryFormFactors = Values(kMemoryFormFactors);
const SMBIOS_VALUES gSmbiosMemoryDeviceTypes = Values(kMemoryDeviceTypes);
const SMBIOS_BITS gSmbiosMemoryTypeDetails = Bits(kMemoryTypeDetails);
const SMBIOS_VALUES gSmbiosMemoryTechnologies = Values(kMemoryTechnologies);
const SMBIOS_BITS gSmbiosMemoryOperatingModes = Bits(kMemoryOperatingModes);
const SMBIOS_VALUES gSmbiosMemoryErrorTypes = Values(kMemoryErrorTypes);
const SMBIOS_VALUES gSmbiosMemoryErrorGranularities = Values(kMemoryErrorGranularities);
const SMBIOS_VALUES gSmbiosMemoryErrorOperations = Values(kMemoryErrorOperations);
const SMBIOS_VALUES gSmbiosPointingDeviceTypes = Values(kPointingDeviceTypes);
const SMBIOS_VALUES gSmbiosPointingDeviceInterfaces = Values(kPointingDeviceInterfaces);
const SMBIOS_VALUES gSmbiosBatteryChemistries = Values(kBatteryChemistries);
const SMBIOS_VALUES gSmbiosProbeStatuses = Values(kProbeStatuses);
const SMBIOS_VALUES gSmbiosVoltageProbeLocations = Values(kVoltageProbeLocations);
const SMBIOS_VALUES gSmbiosTemperatureProbeLocations = Values(kTemperatureProbeLocations);
const SMBIOS_VALUES gSmbiosCurrentProbeLocations = Values(kCurrentProbeLocations);
// Takes the rows of the probe statuses under a name of its own. If cooling devices need other
// codes, only this line has to change, and the code that uses the name stays as it is.
const SMBIOS_VALUES gSmbiosCoolingDeviceStatuses = Values(kProbeStatuses);
const SMBIOS_VALUES gSmbiosCoolingDeviceTypes = Values(kCoolingDeviceTypes);
const SMBIOS_VALUES gSmbiosManagementDeviceTypes = Values(kManagementDeviceTypes);
const SMBIOS_VALUES gSmbiosManagementAddressTypes = Values(kManagementAddressTypes);
const SMBIOS_VALUES gSmbiosMemoryChannelTypes = Values(kMemoryChannelTypes);
const SMBIOS_VALUES gSmbiosBmcInterfaceTypes = Values(kBmcInterfaceTypes);
const SMBIOS_VALUES gSmbiosHostInterfaceTypes = Values(kHostInterfaceTypes);
