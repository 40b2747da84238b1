// Checks of a PE32+ UEFI image, every header bounds-checked against the file's own size.
#include "tools/pecheck/PeCheck.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "IndustryStandard/PeImage.h"

namespace kest::tools {

namespace {

constexpr uint32_t kSectionExecutable = 0x20000000;
// The size of the fixed fields before the data directories, and so the least optional header
// CheckUefiImage accepts.
constexpr uint32_t kPe32PlusDirectoriesOffset =
    offsetof(EFI_IMAGE_OPTIONAL_HEADER64, DataDirectory);

std::string Hex(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%llX", (unsigned long long)Value);
  return Text;
}

// A header copied out of the file, or nothing when the file is too short for it.
template <class T>
std::optional<T> ReadAt(const std::vector<uint8_t> &Image, uint64_t Offset) {
  // Subtracting only after the first comparison keeps the test free of wraparound, even for a huge
  // Offset. The copy by memcpy is needed because headers in the file may lie at unaligned offsets.
  if (Offset > Image.size() || Image.size() - Offset < sizeof(T)) {
    return std::nullopt;
  }
  T Value;
  std::memcpy(&Value, Image.data() + Offset, sizeof(T));
  return Value;
}

}  // namespace

std::optional<uint16_t> SubsystemFromName(const std::string &Name) {
  if (Name == "efi_application") return EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION;
  if (Name == "efi_boot_service_driver") return EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER;
  if (Name == "efi_runtime_driver") return EFI_IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER;
  return std::nullopt;
}

// Damage to the header structure returns at once with a single reason, since later fields could
// not be located. Once the headers are readable, the remaining checks collect every problem they
// find.
std::vector<std::string> CheckUefiImage(const std::vector<uint8_t> &Image, uint16_t Subsystem) {
  auto Dos = ReadAt<EFI_IMAGE_DOS_HEADER>(Image, 0);
  if (!Dos || Dos->e_magic != EFI_IMAGE_DOS_SIGNATURE) {
    return {"no MZ header"};
  }
  auto Signature = ReadAt<UINT32>(Image, Dos->e_lfanew);
  if (!Signature || *Signature != EFI_IMAGE_NT_SIGNATURE) {
    return {"no PE signature"};
  }
  // Widened before adding: e_lfanew comes from the file, and near the top of 32 bits the sum would
  // wrap to a small offset.
  uint64_t FileHeaderOffset = uint64_t(Dos->e_lfanew) + sizeof(UINT32);
  uint64_t OptionalOffset = FileHeaderOffset + sizeof(EFI_IMAGE_FILE_HEADER);
  auto File = ReadAt<EFI_IMAGE_FILE_HEADER>(Image, FileHeaderOffset);
  // One bound covers the optional header and the whole section table. The memcpy and the unchecked
  // dereference in the section loop below both depend on it.
  if (!File || OptionalOffset + File->SizeOfOptionalHeader +
                       uint64_t(File->NumberOfSections) * sizeof(EFI_IMAGE_SECTION_HEADER) >
                   Image.size()) {
    return {"truncated headers"};
  }
  auto Magic = ReadAt<UINT16>(Image, OptionalOffset);
  if (!Magic || *Magic != EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    // A file that ends before the magic is reported as 0x0.
    return {"optional header magic " + Hex(Magic.value_or(0)) + " is not PE32+"};
  }
  // Also keeps the subtraction in the directory count below from going negative.
  if (File->SizeOfOptionalHeader < kPe32PlusDirectoriesOffset) {
    return {"optional header too small"};
  }
  // Directories past the declared count or size read as absent.
  EFI_IMAGE_OPTIONAL_HEADER64 Optional{};
  std::memcpy(&Optional, Image.data() + OptionalOffset,
              std::min<size_t>(File->SizeOfOptionalHeader, sizeof(Optional)));
  // The smaller of the declared count and what the header has room for. With the directories at
  // offset 112 and 8 bytes each, a 160-byte header holds (160 - 112) / 8 = 6, so index 5, base
  // relocations, is still readable.
  uint32_t Directories = std::min<uint32_t>(
      Optional.NumberOfRvaAndSizes,
      (File->SizeOfOptionalHeader - kPe32PlusDirectoriesOffset) / sizeof(EFI_IMAGE_DATA_DIRECTORY));
  auto DirectorySize = [&](UINTN Index) {
    return Index < Directories ? Optional.DataDirectory[Index].Size : 0;
  };

  std::vector<std::string> Problems;
  if (File->Machine != IMAGE_FILE_MACHINE_X64) {
    Problems.push_back("machine " + Hex(File->Machine) + " is not x64");
  }
  if (Optional.Subsystem != Subsystem) {
    Problems.push_back("subsystem " + std::to_string(Optional.Subsystem) + " where " +
                       std::to_string(Subsystem) + " is declared");
  }
  // UEFI firmware loads an image wherever memory is free, so it needs relocations to run away from
  // its preferred base.
  if (DirectorySize(EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC) == 0) {
    Problems.push_back("no base relocation directory");
  }
  // The UEFI loader does not resolve imports; services are reached through the system table.
  if (DirectorySize(EFI_IMAGE_DIRECTORY_ENTRY_IMPORT) != 0) {
    Problems.push_back("has an import directory");
  }

  bool EntryInCode = false;
  uint64_t SectionsOffset = OptionalOffset + File->SizeOfOptionalHeader;
  // The section table was bounds-checked with the headers.
  for (uint32_t Index = 0; Index < File->NumberOfSections; Index++) {
    auto Section = *ReadAt<EFI_IMAGE_SECTION_HEADER>(
        Image, SectionsOffset + Index * sizeof(EFI_IMAGE_SECTION_HEADER));
    uint32_t Entry = Optional.AddressOfEntryPoint;
    // The lower bound is tested first so that the subtraction cannot wrap. A section at 0x1000 of
    // size 0x200 takes entry 0x11FF but not 0x1200.
    if ((Section.Characteristics & kSectionExecutable) != 0 && Entry >= Section.VirtualAddress &&
        Entry - Section.VirtualAddress < Section.VirtualSize) {
      EntryInCode = true;
    }
  }
  if (!EntryInCode) {
    Problems.push_back("entry point " + Hex(Optional.AddressOfEntryPoint) +
                       " is not inside an executable section");
  }
  return Problems;
}

}  // namespace kest::tools
