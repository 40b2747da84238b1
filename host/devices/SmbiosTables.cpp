// SMBIOS tables from a dump file or the default set, published under their GUIDs.
#include "host/devices/SmbiosTables.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "host/devices/SmbiosBuilder.h"

namespace kest::devices {

namespace {

// Turns an SMBIOS dump or the built-in structures into pairs of entry point and structure table,
// then publishes them to firmware. Load reads a file and hands the bytes to Take, which cuts one
// pair out of them; TakeDefault adds two pairs over the same table bytes. These only append to
// Entries_, so they have to run before Install, which places each pair in firmware memory, patches
// its address and checksums and registers it.
constexpr EFI_GUID kSmbiosGuid = {
    0xEB9D2D31, 0x2D88, 0x11D3, {0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
constexpr EFI_GUID kSmbios3Guid = {
    0xF2FD1544, 0x9794, 0x4A2C, {0x99, 0x2E, 0xE5, 0xBB, 0xCF, 0x20, 0xE3, 0x94}};

// Assembles a little-endian number, so the bytes 34 12 with Size 2 give 0x1234. There is no bounds
// check: the caller has to know that Offset + Size lies within Bytes.
uint64_t Read(const std::vector<uint8_t> &Bytes, size_t Offset, size_t Size) {
  uint64_t Value = 0;
  for (size_t Index = 0; Index < Size; Index++) {
    Value |= static_cast<uint64_t>(Bytes[Offset + Index]) << (8 * Index);
  }
  return Value;
}

// The inverse of Read: it overwrites bytes that already exist, low byte first, and drops whatever
// part of Value does not fit in Size bytes.
void Write(std::vector<uint8_t> *Bytes, size_t Offset, uint64_t Value, size_t Size) {
  for (size_t Index = 0; Index < Size; Index++) {
    (*Bytes)[Offset + Index] = static_cast<uint8_t>(Value >> (8 * Index));
  }
}

bool IsEntryPoint3(const std::vector<uint8_t> &Point) {
  return Point.size() >= 5 && std::memcmp(Point.data(), "_SM3_", 5) == 0;
}

}  // namespace

bool SmbiosTables::Load(const std::string &Path, std::string *Error) {
  std::error_code Code;
  // On some hosts fopen accepts a directory and only the later read fails, so this case gets its
  // own message first. With the error code overload a missing path does not throw but goes on to
  // fopen, whose errno gives the reason.
  if (std::filesystem::is_directory(Path, Code)) {
    *Error = "--smbios " + Path + ": is a directory, not a dump file";
    return false;
  }
  std::FILE *File = std::fopen(Path.c_str(), "rb");
  if (File == nullptr) {
    *Error = "--smbios " + Path + ": " + std::strerror(errno);
    return false;
  }
  std::vector<uint8_t> Dump;
  uint8_t Buffer[4096];
  size_t Count = 0;
  while ((Count = std::fread(Buffer, 1, sizeof(Buffer), File)) > 0) {
    Dump.insert(Dump.end(), Buffer, Buffer + Count);
  }
  // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart,
  // and it has to be asked before fclose.
  bool Failed = std::ferror(File) != 0;
  std::fclose(File);
  if (Failed) {
    *Error = "--smbios " + Path + ": cannot read the file";
    return false;
  }
  if (!Take(Dump, Error)) {
    *Error = "--smbios " + Path + ": " + *Error;
    return false;
  }
  return true;
}

bool SmbiosTables::Take(const std::vector<uint8_t> &Dump, std::string *Error) {
  size_t PointSize = 0, TableOffset = 0, TableSize = 0;
  // The size is tested first, which keeps the fixed-offset reads of the header within the dump.
  if (Dump.size() >= 0x18 && IsEntryPoint3(Dump)) {
    PointSize = 0x18;
    TableOffset = Read(Dump, 0x10, 8);
    TableSize = Read(Dump, 0x0C, 4);
  } else if (Dump.size() >= 0x1F && std::memcmp(Dump.data(), "_SM_", 4) == 0) {
    PointSize = 0x1F;
    TableOffset = Read(Dump, 0x18, 4);
    TableSize = Read(Dump, 0x16, 2);
  } else {
    *Error = "no SMBIOS entry point (\"_SM_\" or \"_SM3_\") at its start";
    return false;
  }
  // A 3.0 table's size is a maximum: the dump may hold less.
  if (TableOffset < PointSize || TableOffset > Dump.size() ||
      (!IsEntryPoint3(Dump) && TableSize > Dump.size() - TableOffset)) {
    *Error = "the structure table lies outside the file";
    return false;
  }
  Entry Taken;
  Taken.Point.assign(Dump.begin(), Dump.begin() + static_cast<long>(PointSize));
  // A 3.0 table is published with what the file holds, so no reader goes past it.
  if (TableSize > Dump.size() - TableOffset) {
    // Only a 3.0 dump gets here, as an oversized 2.x table was refused above. With a table offset
    // of 0x20, a dump of 0x120 bytes and a stated size of 0x1000, the size becomes 0x100.
    TableSize = Dump.size() - TableOffset;
    Write(&Taken.Point, 0x0C, TableSize, 4);
  }
  Taken.Table.assign(Dump.begin() + static_cast<long>(TableOffset),
                     Dump.begin() + static_cast<long>(TableOffset + TableSize));
  Entries_.push_back(std::move(Taken));
  return true;
}

void SmbiosTables::TakeDefault() {
  std::vector<SmbiosStructure> Structures = SmbiosDefaultStructures();
  std::vector<uint8_t> Table = SmbiosTableBytes(Structures);
  size_t Largest = 0;
  for (const SmbiosStructure &Structure : Structures) {
    Largest = std::max(Largest, Structure.Bytes().size());
  }
  // The 2.x pair goes in first, and Install serves the protocol from the first entry.
  Entries_.push_back(
      {SmbiosEntryPoint2(2, 8, 0, static_cast<uint16_t>(Table.size()),
                         static_cast<uint16_t>(Structures.size()), static_cast<uint16_t>(Largest)),
       Table});
  Entries_.push_back({SmbiosEntryPoint3(3, 2, 0, static_cast<uint32_t>(Table.size())), Table});
}

EFI_STATUS SmbiosTables::Install() {
  EFI_BOOT_SERVICES *Boot = Platform_.BootServices();
  for (Entry &Taken : Entries_) {
    size_t Size = Taken.Point.size() + Taken.Table.size();
    // For AllocateMaxAddress this is the highest acceptable address on input and the allocated
    // address on output. The limit also makes the address fit the 4-byte field of a 2.x entry
    // point.
    EFI_PHYSICAL_ADDRESS Address = 0xFFFFFFFF;
    EFI_STATUS Status = Boot->AllocatePages(AllocateMaxAddress, EfiRuntimeServicesData,
                                            EFI_SIZE_TO_PAGES(Size), &Address);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // The table right behind its entry point, whose address field now says so.
    auto *Base = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(Address));
    uint64_t TableAddress = Address + Taken.Point.size();
    bool Three = IsEntryPoint3(Taken.Point);
    if (Three) {
      Write(&Taken.Point, 0x10, TableAddress, 8);
      SmbiosFixChecksum(&Taken.Point, 0, Taken.Point.size(), 5);
    } else {
      Write(&Taken.Point, 0x18, TableAddress, 4);
      // The inner checksum at 0x15 comes first, because that byte is part of the range the outer
      // one covers.
      SmbiosFixChecksum(&Taken.Point, 0x10, 0x0F, 0x15);
      SmbiosFixChecksum(&Taken.Point, 0, Taken.Point.size(), 4);
    }
    std::memcpy(Base, Taken.Point.data(), Taken.Point.size());
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!Taken.Table.empty()) {
      std::memcpy(Base + Taken.Point.size(), Taken.Table.data(), Taken.Table.size());
    }
    Status = Platform_.InstallConfigurationTable(Three ? &kSmbios3Guid : &kSmbiosGuid, Base);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // One table at most is served through the protocol, even if Install runs again.
    if (&Taken == &Entries_.front() && !Served_) {
      Served_ = true;
      // The version bytes: 0x06/0x07 of a 2.x entry point, 0x07/0x08 of a 3.0 one.
      size_t Version = Three ? 7 : 6;
      Status = Protocol_.Install(Base + Taken.Point.size(), Taken.Table.size(),
                                 Taken.Point[Version], Taken.Point[Version + 1]);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
  }
  return EFI_SUCCESS;
}

}  // namespace kest::devices
