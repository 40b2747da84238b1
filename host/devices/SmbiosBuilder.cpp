// SMBIOS structures, tables and entry points as bytes.
#include "host/devices/SmbiosBuilder.h"

#include <algorithm>

namespace kest::devices {

// Turns SMBIOS structures into table bytes and builds the entry points that lead to them. The
// chained appenders all end in Byte, which fixes the low-byte-first order, and they must be called
// in the order of the structure's fields, as nothing records a field's offset. Bytes adds the
// header and the string set, and SmbiosTableBytes joins the results. The entry point builders fill
// a zeroed block and compute checksums last, because a later change would spoil them.
SmbiosStructure &SmbiosStructure::Byte(uint8_t Value) {
  Formatted.push_back(Value);
  return *this;
}

SmbiosStructure &SmbiosStructure::Word(uint16_t Value) {
  // Low byte first: 0xE800 is stored as 00 E8. Dword and Qword split their values the same way.
  return Byte(static_cast<uint8_t>(Value)).Byte(static_cast<uint8_t>(Value >> 8));
}

SmbiosStructure &SmbiosStructure::Dword(uint32_t Value) {
  return Word(static_cast<uint16_t>(Value)).Word(static_cast<uint16_t>(Value >> 16));
}

SmbiosStructure &SmbiosStructure::Qword(uint64_t Value) {
  return Dword(static_cast<uint32_t>(Value)).Dword(static_cast<uint32_t>(Value >> 32));
}

SmbiosStructure &SmbiosStructure::String(const std::string &Text) {
  // An empty string would end the string set: it is "no string" instead.
  if (Text.empty()) {
    return Byte(0);
  }
  // Pushed before the size is read, since string numbers start at 1: the first string gets 1, the
  // second 2.
  Strings.push_back(Text);
  return Byte(static_cast<uint8_t>(Strings.size()));
}

std::vector<uint8_t> SmbiosStructure::Bytes() const {
  // The length counts the header and formatted part but not the strings: 11 formatted bytes give
  // 15. It is a single byte, so the formatted part can hold at most 251.
  std::vector<uint8_t> Out = {Type, static_cast<uint8_t>(4 + Formatted.size()),
                              static_cast<uint8_t>(Handle), static_cast<uint8_t>(Handle >> 8)};
  Out.insert(Out.end(), Formatted.begin(), Formatted.end());
  for (const std::string &Text : Strings) {
    Out.insert(Out.end(), Text.begin(), Text.end());
    Out.push_back(0);
  }
  // A structure ends in two NULs. The last string's own NUL is the first of them; without strings
  // it has to be added here.
  if (Strings.empty()) {
    Out.push_back(0);
  }
  Out.push_back(0);
  return Out;
}

std::vector<uint8_t> SmbiosTableBytes(const std::vector<SmbiosStructure> &Structures) {
  std::vector<uint8_t> Table;
  // Order is kept and no end-of-table structure is added, so the caller supplies type 127.
  for (const SmbiosStructure &Structure : Structures) {
    std::vector<uint8_t> Bytes = Structure.Bytes();
    Table.insert(Table.end(), Bytes.begin(), Bytes.end());
  }
  return Table;
}

void SmbiosFixChecksum(std::vector<uint8_t> *Bytes, size_t Start, size_t Length, size_t Offset) {
  (*Bytes)[Offset] = 0;
  // The checksum byte was zeroed so that its old value does not count. A sum of 0x35 then gives
  // 0xCB, and a sum of 0 gives 0x100, which the cast turns into 0. Offset has to lie inside the
  // summed range.
  uint8_t Sum = 0;
  for (size_t Index = Start; Index < Start + Length; Index++) {
    Sum = static_cast<uint8_t>(Sum + (*Bytes)[Index]);
  }
  (*Bytes)[Offset] = static_cast<uint8_t>(0x100 - Sum);
}

namespace {

void Put(std::vector<uint8_t> *Bytes, size_t Offset, uint64_t Value, size_t Size) {
  // Writes the lowest Size bytes of Value, low byte first, over bytes that must already exist.
  for (size_t Index = 0; Index < Size; Index++) {
    (*Bytes)[Offset + Index] = static_cast<uint8_t>(Value >> (8 * Index));
  }
}

}  // namespace

std::vector<uint8_t> SmbiosEntryPoint2(uint8_t Major, uint8_t Minor, uint32_t TableAddress,
                                       uint16_t TableLength, uint16_t Structures,
                                       uint16_t MaxStructure) {
  std::vector<uint8_t> Entry(0x1F, 0);
  std::copy_n("_SM_", 4, Entry.begin());
  Entry[5] = 0x1F;
  Entry[6] = Major;
  Entry[7] = Minor;
  Put(&Entry, 8, MaxStructure, 2);
  std::copy_n("_DMI_", 5, Entry.begin() + 0x10);
  Put(&Entry, 0x16, TableLength, 2);
  Put(&Entry, 0x18, TableAddress, 4);
  Put(&Entry, 0x1C, Structures, 2);
  // The revision packs both numbers into one byte: 2.8 becomes 0x28.
  Entry[0x1E] = static_cast<uint8_t>((Major << 4) | (Minor & 0xF));
  // The inner checksum over the 15 bytes from 0x10 comes first, because its byte at 0x15 is also
  // part of the outer sum.
  SmbiosFixChecksum(&Entry, 0x10, 0x0F, 0x15);
  SmbiosFixChecksum(&Entry, 0, 0x1F, 4);
  return Entry;
}

std::vector<uint8_t> SmbiosEntryPoint3(uint8_t Major, uint8_t Minor, uint64_t TableAddress,
                                       uint32_t MaxSize) {
  std::vector<uint8_t> Entry(0x18, 0);
  std::copy_n("_SM3_", 5, Entry.begin());
  Entry[6] = 0x18;
  Entry[7] = Major;
  Entry[8] = Minor;
  Entry[0x0A] = 1;
  // The 3.0 form holds an upper limit for the table's size, with no structure count; a reader
  // finds the end by the type 127 structure.
  Put(&Entry, 0x0C, MaxSize, 4);
  Put(&Entry, 0x10, TableAddress, 8);
  SmbiosFixChecksum(&Entry, 0, 0x18, 5);
  return Entry;
}

std::vector<SmbiosStructure> SmbiosDefaultStructures() {
  std::vector<SmbiosStructure> Set;
  SmbiosStructure Bios{.Type = 0, .Handle = 0};
  // String calls stand where their number bytes belong: this line yields 01, 02, 00 E8, 03, FF.
  Bios.String("Kest").String("1.0").Word(0xE800).String("01/01/2026").Byte(0xFF);
  Bios.Qword(0x08).Byte(0x03).Byte(0x0C).Byte(1).Byte(0).Byte(0xFF).Byte(0xFF);
  Set.push_back(Bios);
  SmbiosStructure System{.Type = 1, .Handle = 1};
  System.String("Kest").String("Kest virtual machine").String("1.0").String("0");
  for (uint8_t Byte : {0x4B, 0x45, 0x53, 0x54, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 1}) {
    System.Byte(Byte);
  }
  System.Byte(6).String("KVM-1").String("Kest");
  Set.push_back(System);
  SmbiosStructure Chassis{.Type = 3, .Handle = 3};
  // The empty string writes a 0 for its field and takes no number.
  Chassis.String("Kest").Byte(1).String("1.0").String("0").String("").Byte(3).Byte(3).Byte(3);
  Chassis.Byte(2).Dword(0).Byte(0).Byte(0).Byte(0).Byte(0);
  Set.push_back(Chassis);
  SmbiosStructure Cpu{.Type = 4, .Handle = 4};
  Cpu.String("CPU 0").Byte(3).Byte(0xFE).String("Kest").Qword(0x000806C1).String("Kest CPU");
  // Bit 7 marks the voltage as given in tenths of a volt, so 12 means 1.2 V.
  Cpu.Byte(0x80 | 12).Word(0).Word(2000).Word(2000).Byte(0x41).Byte(1);
  Cpu.Word(0xFFFF).Word(0xFFFF).Word(0xFFFF).String("").String("").String("");
  Cpu.Byte(1).Byte(1).Byte(1).Word(0x04).Word(0xB3);
  Set.push_back(Cpu);
  SmbiosStructure Array{.Type = 16, .Handle = 16};
  // Three structures describe the same 1 GiB and must change together: 0x100000 KB here, 1024 MB
  // in Dimm, and the range 0 to 0xFFFFF KB in Mapped.
  Array.Byte(3).Byte(3).Byte(3).Dword(0x100000).Word(0xFFFE).Word(1);
  Set.push_back(Array);
  SmbiosStructure Dimm{.Type = 17, .Handle = 17};
  // 16 is the handle of Array, which Mapped refers to as well.
  Dimm.Word(16).Word(0xFFFE).Word(64).Word(64).Word(1024).Byte(9).Byte(0).String("DIMM 0");
  Dimm.String("").Byte(0x1A).Word(0x02).Word(0).String("Kest").String("").String("").String("");
  Set.push_back(Dimm);
  SmbiosStructure Mapped{.Type = 19, .Handle = 19};
  Mapped.Dword(0).Dword(0xFFFFF).Word(16).Byte(1);
  Set.push_back(Mapped);
  SmbiosStructure Boot{.Type = 32, .Handle = 32};
  Boot.Dword(0).Word(0).Byte(0);
  Set.push_back(Boot);
  // Has to stay last, as readers stop at type 127.
  Set.push_back(SmbiosStructure{.Type = 127, .Handle = 0xFEFF});
  return Set;
}

}  // namespace kest::devices
