// The class-code table of the pci command: base classes, their sub-classes and those
// sub-classes' programming interfaces, each level ended by an entry without a name.
#include "shell/UefiShellDebug1CommandsLib/PciClassNames.h"

#include "shell/lib/ShellPrint.h"

namespace {

// Turns the three class-code bytes of a PCI function into names by means of static tables nested
// three deep. An entry of kBaseClasses leads through Sub to a table of sub-classes, whose entries
// lead through Sub to their programming interfaces; there Sub is null and the descent ends.
// PciClassNames goes down with one Find for each level, and PrintPciClass prints the result. Find
// stops at an entry whose Name is null, so each table must end with one, and a table must be
// declared before the one that points to it.
struct PCI_CLASS_ENTRY {
  // Compared as a whole byte, so the codes of a table need neither an order nor an unbroken run.
  UINT8 Code;
  // Null marks the end of a table, so a real entry must have a string.
  const CHAR16 *Name;
  const PCI_CLASS_ENTRY *Sub;
};

// Stays in the result for each level at which the lookup fails.
constexpr const CHAR16 *kUndefined = u"UNDEFINED";

// The one programming interface of sub-classes that list none.
constexpr PCI_CLASS_ENTRY kOnlyInterface[] = {{0x00, u"", nullptr}, {0x00, nullptr, nullptr}};

// The closing entry has code 0x00 as well, but Find tests Name before Code, so it can never be
// taken for this first one.
constexpr PCI_CLASS_ENTRY kPi00_00[] = {{0x00, u"", nullptr}, {0x00, nullptr, nullptr}};

// Reached for the class bytes 00 01 00, written here and below as base class, sub-class and
// interface.
constexpr PCI_CLASS_ENTRY kPi00_01[] = {{0x00, u"", nullptr}, {0x00, nullptr, nullptr}};

// Base class 0x00 has just these two sub-classes; 00 02 00 gets the base name and UNDEFINED for
// the rest.
constexpr PCI_CLASS_ENTRY kSub00[] = {{0x00, u"All devices other than VGA", kPi00_00},
                                      {0x01, u"VGA-compatible devices", kPi00_01},
                                      {0x00, nullptr, nullptr}};

// The jump from 0x00 to 0x11 does no harm, because a code is searched for and never used as an
// index.
constexpr PCI_CLASS_ENTRY kPi01_00[] = {
    {0x00, u"SCSI controller", nullptr},
    {0x11, u"SCSI storage device SOP using PQI", nullptr},
    {0x12, u"SCSI controller SOP using PQI", nullptr},
    {0x13, u"SCSI storage device and controller SOP using PQI", nullptr},
    {0x21, u"SCSI storage device SOP using NVMe", nullptr},
    {0x00, nullptr, nullptr}};

// Each combination of modes is an entry of its own, because Find does not take the byte apart into
// bits. Codes 0x00 to 0x0F and 0x80 to 0x8F are listed, so 0x8A gives the master with PI-primary
// and PI-secondary, while 0x10 gives UNDEFINED.
constexpr PCI_CLASS_ENTRY kPi01_01[] = {{0x00, u"", nullptr},
                                        {0x01, u"OM-primary", nullptr},
                                        {0x02, u"PI-primary", nullptr},
                                        {0x03, u"OM/PI-primary", nullptr},
                                        {0x04, u"OM-secondary", nullptr},
                                        {0x05, u"OM-primary, OM-secondary", nullptr},
                                        {0x06, u"PI-primary, OM-secondary", nullptr},
                                        {0x07, u"OM/PI-primary, OM-secondary", nullptr},
                                        {0x08, u"OM-secondary", nullptr},
                                        {0x09, u"OM-primary, PI-secondary", nullptr},
                                        {0x0A, u"PI-primary, PI-secondary", nullptr},
                                        {0x0B, u"OM/PI-primary, PI-secondary", nullptr},
                                        {0x0C, u"OM-secondary", nullptr},
                                        {0x0D, u"OM-primary, OM/PI-secondary", nullptr},
                                        {0x0E, u"PI-primary, OM/PI-secondary", nullptr},
                                        {0x0F, u"OM/PI-primary, OM/PI-secondary", nullptr},
                                        {0x80, u"Master", nullptr},
                                        {0x81, u"Master, OM-primary", nullptr},
                                        {0x82, u"Master, PI-primary", nullptr},
                                        {0x83, u"Master, OM/PI-primary", nullptr},
                                        {0x84, u"Master, OM-secondary", nullptr},
                                        {0x85, u"Master, OM-primary, OM-secondary", nullptr},
                                        {0x86, u"Master, PI-primary, OM-secondary", nullptr},
                                        {0x87, u"Master, OM/PI-primary, OM-secondary", nullptr},
                                        {0x88, u"Master, OM-secondary", nullptr},
                                        {0x89, u"Master, OM-primary, PI-secondary", nullptr},
                                        {0x8A, u"Master, PI-primary, PI-secondary", nullptr},
                                        {0x8B, u"Master, OM/PI-primary, PI-secondary", nullptr},
                                        {0x8C, u"Master, OM-secondary", nullptr},
                                        {0x8D, u"Master, OM-primary, OM/PI-secondary", nullptr},
                                        {0x8E, u"Master, PI-primary, OM/PI-secondary", nullptr},
                                        {0x8F, u"Master, OM/PI-primary, OM/PI-secondary", nullptr},
                                        {0x00, nullptr, nullptr}};

// There is no entry for 0x00, so 01 05 00 keeps UNDEFINED as its interface although the other two
// names are found.
constexpr PCI_CLASS_ENTRY kPi01_05[] = {{0x20, u"Single stepping", nullptr},
                                        {0x30, u"Continuous operation", nullptr},
                                        {0x00, nullptr, nullptr}};

// 01 06 01 comes here through the Serial ATA entry of kSub01 and gives AHCI.
constexpr PCI_CLASS_ENTRY kPi01_06[] = {{0x00, u"", nullptr},
                                        {0x01, u"AHCI", nullptr},
                                        {0x02, u"Serial Storage Bus", nullptr},
                                        {0x00, nullptr, nullptr}};

// Interface 0x01 is listed, so it is shown as Obsolete and not as UNDEFINED.
constexpr PCI_CLASS_ENTRY kPi01_07[] = {
    {0x00, u"", nullptr}, {0x01, u"Obsolete", nullptr}, {0x00, nullptr, nullptr}};

// 01 08 02 gives NVM Express; interfaces from 0x03 up are not listed.
constexpr PCI_CLASS_ENTRY kPi01_08[] = {{0x00, u"", nullptr},
                                        {0x01, u"NVMHCI", nullptr},
                                        {0x02, u"NVM Express", nullptr},
                                        {0x00, nullptr, nullptr}};

// 01 09 01 gives UFSHCI.
constexpr PCI_CLASS_ENTRY kPi01_09[] = {
    {0x00, u"", nullptr}, {0x01, u"UFSHCI", nullptr}, {0x00, nullptr, nullptr}};

// Sub-classes with several interfaces point to a table of their own, the others share
// kOnlyInterface. The entry at 0x80 is an ordinary code and no catch-all: sub-class 0x0A gives
// UNDEFINED, not the other mass storage controller.
constexpr PCI_CLASS_ENTRY kSub01[] = {
    {0x00, u"SCSI", kPi01_00},
    {0x01, u"IDE controller", kPi01_01},
    {0x02, u"Floppy disk controller", kOnlyInterface},
    {0x03, u"IPI controller", kOnlyInterface},
    {0x04, u"RAID controller", kOnlyInterface},
    {0x05, u"ATA controller with ADMA interface", kPi01_05},
    {0x06, u"Serial ATA controller", kPi01_06},
    {0x07, u"Serial Attached SCSI (SAS) controller ", kPi01_07},
    {0x08, u"Non-volatile memory subsystem", kPi01_08},
    {0x09, u"Universal Flash Storage (UFS) controller ", kPi01_09},
    {0x80, u"Other mass storage controller", kOnlyInterface},
    {0x00, nullptr, nullptr}};

// No network sub-class has its own interface table: 02 00 00 is found at all three levels, while
// 02 00 01 is still an Ethernet controller but with an UNDEFINED interface.
constexpr PCI_CLASS_ENTRY kSub02[] = {{0x00, u"Ethernet controller", kOnlyInterface},
                                      {0x01, u"Token ring controller", kOnlyInterface},
                                      {0x02, u"FDDI controller", kOnlyInterface},
                                      {0x03, u"ATM controller", kOnlyInterface},
                                      {0x04, u"ISDN controller", kOnlyInterface},
                                      {0x05, u"WorldFip controller", kOnlyInterface},
                                      {0x06, u"PICMG 2.14 Multi Computing", kOnlyInterface},
                                      {0x07, u"InfiniBand controller", kOnlyInterface},
                                      {0x80, u"Other network controller", kOnlyInterface},
                                      {0x00, nullptr, nullptr}};

// Only the interface tells 03 00 00, VGA compatible, from 03 00 01, 8514 compatible; the sub-class
// name covers both.
constexpr PCI_CLASS_ENTRY kPi03_00[] = {{0x00, u"VGA compatible", nullptr},
                                        {0x01, u"8514 compatible", nullptr},
                                        {0x00, nullptr, nullptr}};

// Only the first sub-class is split by interface; a 3D controller, 03 02 00, goes on to the shared
// table.
constexpr PCI_CLASS_ENTRY kSub03[] = {{0x00, u"VGA/8514 controller", kPi03_00},
                                      {0x01, u"XGA controller", kOnlyInterface},
                                      {0x02, u"3D controller", kOnlyInterface},
                                      {0x80, u"Other display controller", kOnlyInterface},
                                      {0x00, nullptr, nullptr}};

constexpr PCI_CLASS_ENTRY kSub04[] = {{0x00, u"Video device", kOnlyInterface},
                                      {0x01, u"Audio device", kOnlyInterface},
                                      {0x02, u"Computer Telephony device", kOnlyInterface},
                                      {0x03, u"Mixed mode device", kOnlyInterface},
                                      {0x80, u"Other multimedia device", kOnlyInterface},
                                      {0x00, nullptr, nullptr}};

// For 05 02 00 the search here fails, and the interface is then not looked up at all, since its
// table hangs on the entry that is missing.
constexpr PCI_CLASS_ENTRY kSub05[] = {{0x00, u"RAM memory controller", kOnlyInterface},
                                      {0x01, u"Flash memory controller", kOnlyInterface},
                                      {0x80, u"Other memory controller", kOnlyInterface},
                                      {0x00, nullptr, nullptr}};

// 06 04 01 is a PCI-to-PCI bridge with subtractive decoding.
constexpr PCI_CLASS_ENTRY kPi06_04[] = {
    {0x00, u"", nullptr}, {0x01, u"Subtractive decode", nullptr}, {0x00, nullptr, nullptr}};

// The interface tells which side of the bridge faces the host. Neither code is 0x00, so 06 09 00
// has an UNDEFINED interface.
constexpr PCI_CLASS_ENTRY kPi06_09[] = {
    {0x40, u"Primary PCI bus side facing the system host processor", nullptr},
    {0x80, u"Secondary PCI bus side facing the system host processor", nullptr},
    {0x00, nullptr, nullptr}};

// Unlike the semi-transparent bridges above, this kind does have a name for 0x00: 06 0B 00 gives
// Custom.
constexpr PCI_CLASS_ENTRY kPi06_0B[] = {{0x00, u"Custom", nullptr},
                                        {0x01, u"ASI-SIG Defined Portal", nullptr},
                                        {0x00, nullptr, nullptr}};

// Three kinds of bridge, 0x04, 0x09 and 0x0B, have interface tables of their own.
constexpr PCI_CLASS_ENTRY kSub06[] = {{0x00, u"Host/PCI bridge", kOnlyInterface},
                                      {0x01, u"PCI/ISA bridge", kOnlyInterface},
                                      {0x02, u"PCI/EISA bridge", kOnlyInterface},
                                      {0x03, u"PCI/Micro Channel bridge", kOnlyInterface},
                                      {0x04, u"PCI/PCI bridge", kPi06_04},
                                      {0x05, u"PCI/PCMCIA bridge", kOnlyInterface},
                                      {0x06, u"NuBus bridge", kOnlyInterface},
                                      {0x07, u"CardBus bridge", kOnlyInterface},
                                      {0x08, u"RACEway bridge", kOnlyInterface},
                                      {0x09, u"Semi-transparent PCI-to-PCI bridge", kPi06_09},
                                      {0x0A, u"InfiniBand-to-PCI host bridge", kOnlyInterface},
                                      {0x0B, u"Advanced Switching to PCI host bridge", kPi06_0B},
                                      {0x80, u"Other bridge type", kOnlyInterface},
                                      {0x00, nullptr, nullptr}};

// The interface names the register model of a serial controller: 07 00 02 is 16550-compatible, and
// 0x07 is no longer listed.
constexpr PCI_CLASS_ENTRY kPi07_00[] = {
    {0x00, u"Generic XT-compatible", nullptr}, {0x01, u"16450-compatible", nullptr},
    {0x02, u"16550-compatible", nullptr},      {0x03, u"16650-compatible", nullptr},
    {0x04, u"16750-compatible", nullptr},      {0x05, u"16850-compatible", nullptr},
    {0x06, u"16950-compatible", nullptr},      {0x00, nullptr, nullptr}};

// 07 01 FE is the target end of an IEEE 1284 link, the one entry here that is not a controller.
constexpr PCI_CLASS_ENTRY kPi07_01[] = {{0x00, u"", nullptr},
                                        {0x01, u"Bi-directional", nullptr},
                                        {0x02, u"ECP 1.X-compliant", nullptr},
                                        {0x03, u"IEEE 1284", nullptr},
                                        {0xFE, u"IEEE 1284 target (not a controller)", nullptr},
                                        {0x00, nullptr, nullptr}};

// Codes 0x01 to 0x04 name the same models as in kPi07_00, but 0x05 and 0x06 exist only there, so
// one table could not serve both sub-classes.
constexpr PCI_CLASS_ENTRY kPi07_03[] = {{0x00, u"Generic", nullptr},
                                        {0x01, u"Hayes-compatible 16450", nullptr},
                                        {0x02, u"Hayes-compatible 16550", nullptr},
                                        {0x03, u"Hayes-compatible 16650", nullptr},
                                        {0x04, u"Hayes-compatible 16750", nullptr},
                                        {0x00, nullptr, nullptr}};

// Interface codes have meaning only within their sub-class: 07 00 01 is a 16450-compatible serial
// controller, 07 01 01 a bi-directional parallel port.
constexpr PCI_CLASS_ENTRY kSub07[] = {{0x00, u"Serial controller", kPi07_00},
                                      {0x01, u"Parallel port", kPi07_01},
                                      {0x02, u"Multiport serial controller", kOnlyInterface},
                                      {0x03, u"Modem", kPi07_03},
                                      {0x04, u"GPIB (IEEE 488.1/2) controller", kOnlyInterface},
                                      {0x05, u"Smart Card", kOnlyInterface},
                                      {0x80, u"Other communication device", kOnlyInterface},
                                      {0x00, nullptr, nullptr}};

// 08 00 20 gives the IO(x) APIC; the codes 0x03 to 0x0F, between the older controllers and the
// APICs, are not listed.
constexpr PCI_CLASS_ENTRY kPi08_00[] = {{0x00, u"Generic 8259", nullptr},
                                        {0x01, u"ISA", nullptr},
                                        {0x02, u"EISA", nullptr},
                                        {0x10, u"IO APIC", nullptr},
                                        {0x20, u"IO(x) APIC interrupt controller", nullptr},
                                        {0x00, nullptr, nullptr}};

// The same three codes come back for the timer and the RTC below, but 0x00 has a different name in
// each, so every one of the three keeps its own table.
constexpr PCI_CLASS_ENTRY kPi08_01[] = {{0x00, u"Generic 8237", nullptr},
                                        {0x01, u"ISA", nullptr},
                                        {0x02, u"EISA", nullptr},
                                        {0x00, nullptr, nullptr}};

// 08 02 00 gives Generic 8254.
constexpr PCI_CLASS_ENTRY kPi08_02[] = {{0x00, u"Generic 8254", nullptr},
                                        {0x01, u"ISA", nullptr},
                                        {0x02, u"EISA", nullptr},
                                        {0x00, nullptr, nullptr}};

// 08 03 01 gives ISA, the same word as for DMA and timer; the sub-class name printed before it
// makes the difference.
constexpr PCI_CLASS_ENTRY kPi08_03[] = {{0x00, u"Generic", nullptr},
                                        {0x01, u"ISA", nullptr},
                                        {0x02, u"EISA", nullptr},
                                        {0x00, nullptr, nullptr}};

// The first four sub-classes have interface tables of their own; the rest, such as the IOMMU at 08
// 06 00, use the shared one.
constexpr PCI_CLASS_ENTRY kSub08[] = {{0x00, u"PIC", kPi08_00},
                                      {0x01, u"DMA controller", kPi08_01},
                                      {0x02, u"System timer", kPi08_02},
                                      {0x03, u"RTC controller", kPi08_03},
                                      {0x04, u"Generic PCI Hot-Plug controller", kOnlyInterface},
                                      {0x05, u"SD Host controller", kOnlyInterface},
                                      {0x06, u"IOMMU", kOnlyInterface},
                                      {0x07, u"Root Complex Event Collector", kOnlyInterface},
                                      {0x80, u"Other system peripheral", kOnlyInterface},
                                      {0x00, nullptr, nullptr}};

// Gameports are the only input devices split by interface; 0x00 and 0x10 are listed, and nothing
// between them.
constexpr PCI_CLASS_ENTRY kPi09_04[] = {
    {0x00, u"Generic", nullptr}, {0x10, u"", nullptr}, {0x00, nullptr, nullptr}};

// 09 05 00 lies between the last device kind and 0x80, so it gives Input Devices and then
// UNDEFINED twice.
constexpr PCI_CLASS_ENTRY kSub09[] = {{0x00, u"Keyboard controller", kOnlyInterface},
                                      {0x01, u"Digitizer (pen)", kOnlyInterface},
                                      {0x02, u"Mouse controller", kOnlyInterface},
                                      {0x03, u"Scanner controller", kOnlyInterface},
                                      {0x04, u"Gameport controller", kPi09_04},
                                      {0x80, u"Other input controller", kOnlyInterface},
                                      {0x00, nullptr, nullptr}};

constexpr PCI_CLASS_ENTRY kSub0A[] = {{0x00, u"Generic docking station", kOnlyInterface},
                                      {0x80, u"Other type of docking station", kOnlyInterface},
                                      {0x00, nullptr, nullptr}};

// From 0x10 to 0x40 the codes go up in steps of 0x10. A code between two steps is not rounded
// down: 0x11 gives UNDEFINED, not Alpha.
constexpr PCI_CLASS_ENTRY kSub0B[] = {{0x00, u"386", kOnlyInterface},
                                      {0x01, u"486", kOnlyInterface},
                                      {0x02, u"Pentium", kOnlyInterface},
                                      {0x10, u"Alpha", kOnlyInterface},
                                      {0x20, u"PowerPC", kOnlyInterface},
                                      {0x30, u"MIPS", kOnlyInterface},
                                      {0x40, u"Co-processor", kOnlyInterface},
                                      {0x80, u"Other processor", kOnlyInterface},
                                      {0x00, nullptr, nullptr}};

// 0C 00 10 is an IEEE 1394 controller that follows the OpenHCI specification.
constexpr PCI_CLASS_ENTRY kPi0C_00[] = {
    {0x00, u"", nullptr}, {0x10, u"Using 1394 OpenHCI spec", nullptr}, {0x00, nullptr, nullptr}};

// The interface tells the kinds of USB controller apart, as 0C 03 20 is EHCI and 0C 03 30 is xHCI.
// By its name, 0xFE is a USB function that is no host controller at all.
constexpr PCI_CLASS_ENTRY kPi0C_03[] = {{0x00, u"UHCI", nullptr},
                                        {0x10, u"OHCI", nullptr},
                                        {0x20, u"EHCI", nullptr},
                                        {0x30, u"xHCI", nullptr},
                                        {0x80, u"No specific programming interface", nullptr},
                                        {0xFE, u"(Not Host Controller)", nullptr},
                                        {0x00, nullptr, nullptr}};

// 0C 07 02 gives Block Transfer, one of three ways to talk to an IPMI controller.
constexpr PCI_CLASS_ENTRY kPi0C_07[] = {{0x00, u"SMIC", nullptr},
                                        {0x01, u"Keyboard Controller Style", nullptr},
                                        {0x02, u"Block Transfer", nullptr},
                                        {0x00, nullptr, nullptr}};

// The one-line listing shows the same text for each USB controller, Serial Bus Controllers - USB,
// because it leaves out the interface; the explanation of a single function prints that as well.
constexpr PCI_CLASS_ENTRY kSub0C[] = {
    {0x00, u"IEEE 1394", kPi0C_00},
    {0x01, u"ACCESS.bus", kOnlyInterface},
    {0x02, u"SSA", kOnlyInterface},
    {0x03, u"USB", kPi0C_03},
    {0x04, u"Fibre Channel", kOnlyInterface},
    {0x05, u"System Management Bus", kOnlyInterface},
    {0x06, u"InfiniBand", kOnlyInterface},
    {0x07, u"IPMI", kPi0C_07},
    {0x08, u"SERCOS Interface Standard (IEC 61491)", kOnlyInterface},
    {0x09, u"CANbus", kOnlyInterface},
    {0x80, u"Other bus type", kOnlyInterface},
    {0x00, nullptr, nullptr}};

// Sub-class 0x01 covers two unlike devices, and only the interface separates them: 0x00 is
// consumer infrared, 0x10 a UWB radio.
constexpr PCI_CLASS_ENTRY kPi0D_01[] = {{0x00, u"Consumer IR controller", nullptr},
                                        {0x10, u"UWB Radio controller", nullptr},
                                        {0x00, nullptr, nullptr}};

// The two 802.11 kinds differ in the sub-class, 0x20 and 0x21, and not in the interface, so both
// can use the shared table.
constexpr PCI_CLASS_ENTRY kSub0D[] = {{0x00, u"iRDA compatible controller", kOnlyInterface},
                                      {0x01, u"", kPi0D_01},
                                      {0x10, u"RF controller", kOnlyInterface},
                                      {0x11, u"Bluetooth", kOnlyInterface},
                                      {0x12, u"Broadband", kOnlyInterface},
                                      {0x20, u"Ethernet (802.11a - 5 GHz)", kOnlyInterface},
                                      {0x21, u"Ethernet (802.11b - 2.4 GHz)", kOnlyInterface},
                                      {0x80, u"Other type of wireless controller", kOnlyInterface},
                                      {0x00, nullptr, nullptr}};

constexpr PCI_CLASS_ENTRY kPi0E_00[] = {
    {0x00, u"Message FIFO at offset 40h", nullptr}, {0x01, u"", nullptr}, {0x00, nullptr, nullptr}};

// With a single sub-class, 0E 01 00 keeps the base name and leaves the other two UNDEFINED.
constexpr PCI_CLASS_ENTRY kSub0E[] = {{0x00, u"I2O Architecture", kPi0E_00},
                                      {0x00, nullptr, nullptr}};

// The codes begin at 0x01. For 0F 00 00 only the base class is found, and the closing entry does
// not match although its code is 0x00.
constexpr PCI_CLASS_ENTRY kSub0F[] = {
    {0x01, u"TV", kOnlyInterface},
    {0x02, u"Audio", kOnlyInterface},
    {0x03, u"Voice", kOnlyInterface},
    {0x04, u"Data", kOnlyInterface},
    {0x80, u"Other satellite communication controller", kOnlyInterface},
    {0x00, nullptr, nullptr}};

// Used for base class 0x10, a hexadecimal number: it is the seventeenth entry of kBaseClasses.
constexpr PCI_CLASS_ENTRY kSub10[] = {
    {0x00, u"Network & computing Encrypt/Decrypt", kOnlyInterface},
    {0x01, u"Entertainment Encrypt/Decrypt", kOnlyInterface},
    {0x80, u"Other Encrypt/Decrypt", kOnlyInterface},
    {0x00, nullptr, nullptr}};

// A sparse list: 11 01 00 gives Performance Counters, but 11 02 00 matches none of the five codes.
constexpr PCI_CLASS_ENTRY kSub11[] = {
    {0x00, u"DPIO modules", kOnlyInterface},
    {0x01, u"Performance Counters", kOnlyInterface},
    {0x10, u"Communications synchronization plus time and frequency test/measurement ",
     kOnlyInterface},
    {0x20, u"Management card", kOnlyInterface},
    {0x80, u"Other DAQ & SP controllers", kOnlyInterface},
    {0x00, nullptr, nullptr}};

// 12 00 00 prints two nearly equal names, since the base class and its only sub-class each have a
// string.
constexpr PCI_CLASS_ENTRY kSub12[] = {{0x00, u"Processing Accelerator", kOnlyInterface},
                                      {0x00, nullptr, nullptr}};

constexpr PCI_CLASS_ENTRY kSub13[] = {
    {0x00, u"Non-Essential Instrumentation Function", kOnlyInterface}, {0x00, nullptr, nullptr}};

// Gives base class 0xFF a next level to search; a sub-class other than 0x00 stays UNDEFINED.
constexpr PCI_CLASS_ENTRY kSubFF[] = {{0x00, u"", kOnlyInterface}, {0x00, nullptr, nullptr}};

// The root of the descent. The codes run from 0x00 to 0x13 without a gap and then jump to 0xFF, so
// a byte cannot serve as an index here. A new base class needs its own sub-class table and a place
// before the closing entry, since nothing behind that is ever reached.
constexpr PCI_CLASS_ENTRY kBaseClasses[] = {
    {0x00, u"Pre 2.0 device", kSub00},
    {0x01, u"Mass Storage Controller", kSub01},
    {0x02, u"Network Controller", kSub02},
    {0x03, u"Display Controller", kSub03},
    {0x04, u"Multimedia Device", kSub04},
    {0x05, u"Memory Controller", kSub05},
    {0x06, u"Bridge Device", kSub06},
    {0x07, u"Simple Communications Controllers", kSub07},
    {0x08, u"Base System Peripherals", kSub08},
    {0x09, u"Input Devices", kSub09},
    {0x0A, u"Docking Stations", kSub0A},
    {0x0B, u"Processors", kSub0B},
    {0x0C, u"Serial Bus Controllers", kSub0C},
    {0x0D, u"Wireless Controllers", kSub0D},
    {0x0E, u"Intelligent IO Controllers", kSub0E},
    {0x0F, u"Satellite Communications Controllers", kSub0F},
    {0x10, u"Encryption/Decryption Controllers", kSub10},
    {0x11, u"Data Acquisition & Signal Processing Controllers", kSub11},
    {0x12, u"Processing Accelerators", kSub12},
    {0x13, u"Non-Essential Instrumentation", kSub13},
    {0xFF, u"Device does not fit in any defined classes", kSubFF},
    {0x00, nullptr, nullptr}};

// Returns the first entry with this code, or null when the table has none. If a code were listed
// twice, the later entry would never be seen.
const PCI_CLASS_ENTRY *Find(const PCI_CLASS_ENTRY *Table, UINT8 Code) {
  // The test for a null Table makes an entry without a further level count as nothing found. Name
  // must be tested before Code, or a search for 0x00 could end on the closing entry.
  for (; Table != nullptr && Table->Name != nullptr; Table++) {
    if (Table->Code == Code) {
      return Table;
    }
  }
  return nullptr;
}

}  // namespace

// Fills the names from the top down and returns at the first level that is missing. 01 06 01 gives
// Mass Storage Controller, Serial ATA controller and AHCI; 14 00 00 leaves all three UNDEFINED.
// The names point to static strings, so the caller has nothing to release and may keep them.
PCI_CLASS_NAMES PciClassNames(UINT8 Base, UINT8 Sub, UINT8 Interface) {
  // All three start as UNDEFINED, so the early returns below have nothing left to fill in.
  PCI_CLASS_NAMES Names = {kUndefined, kUndefined, kUndefined};
  const PCI_CLASS_ENTRY *BaseEntry = Find(kBaseClasses, Base);
  if (BaseEntry == nullptr) {
    return Names;
  }
  Names.Base = BaseEntry->Name;
  const PCI_CLASS_ENTRY *SubEntry = Find(BaseEntry->Sub, Sub);
  if (SubEntry == nullptr) {
    return Names;
  }
  Names.Sub = SubEntry->Name;
  // A miss at this last level changes only the interface name; the two names above it stay.
  if (const PCI_CLASS_ENTRY *Found = Find(SubEntry->Sub, Interface); Found != nullptr) {
    Names.Interface = Found->Name;
  }
  return Names;
}

// Prints no line end, so ListBus can go on in the same line, while ExplainHeader ends the line
// itself.
VOID PrintPciClass(UINT8 Base, UINT8 Sub, UINT8 Interface, BOOLEAN WithInterface) {
  PCI_CLASS_NAMES Names = PciClassNames(Base, Sub, Interface);
  // The interface is looked up in either case; without WithInterface its name is merely not
  // printed.
  if (WithInterface) {
    (VOID) ShellPrintFormatted(-1, -1, u"%s - %s - %s", Names.Base, Names.Sub, Names.Interface);
  } else {
    (VOID) ShellPrintFormatted(-1, -1, u"%s - %s", Names.Base, Names.Sub);
  }
}
