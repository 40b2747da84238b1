// Checks of a PE32+ UEFI image, bounds-checked against the file's own size.
#include "tools/pecheck/PeCheck.h"

#include <cstring>
#include <cstdio>

namespace kest::tools {

namespace {

constexpr uint16_t kDosMagic = 0x5A4D;  // "MZ"
constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr uint16_t kMachineX64 = 0x8664;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr uint32_t kLfanewOffset = 0x3C;
constexpr uint32_t kFileHeaderSize = 20;
constexpr uint32_t kSectionHeaderSize = 40;
// Offsets inside the PE32+ optional header.
constexpr uint32_t kEntryPointOffset = 16;
constexpr uint32_t kSubsystemOffset = 68;
constexpr uint32_t kDirectoryCountOffset = 108;
constexpr uint32_t kDirectoriesOffset = 112;
constexpr uint32_t kImportDirectory = 1;
constexpr uint32_t kBaseRelocationDirectory = 5;
constexpr uint32_t kSectionExecutable = 0x20000000;

std::string Hex(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%llX", (unsigned long long)Value);
  return Text;
}

class Reader {
 public:
  explicit Reader(const std::vector<uint8_t> &Bytes) : Bytes_(Bytes) {}
  template <class T> std::optional<T> At(uint64_t Offset) const {
    if (Offset > Bytes_.size() || Bytes_.size() - Offset < sizeof(T)) {
      return std::nullopt;
    }
    T Value;
    std::memcpy(&Value, Bytes_.data() + Offset, sizeof(T));
    return Value;
  }

 private:
  const std::vector<uint8_t> &Bytes_;
};

}  // namespace

std::optional<uint16_t> SubsystemFromName(const std::string &Name) {
  if (Name == "efi_application") return 10;
  if (Name == "efi_boot_service_driver") return 11;
  if (Name == "efi_runtime_driver") return 12;
  return std::nullopt;
}

std::vector<std::string> CheckUefiImage(const std::vector<uint8_t> &Image, uint16_t Subsystem) {
  Reader File(Image);
  if (File.At<uint16_t>(0) != kDosMagic) {
    return {"no MZ header"};
  }
  auto Lfanew = File.At<uint32_t>(kLfanewOffset);
  if (!Lfanew || File.At<uint32_t>(*Lfanew) != kPeSignature) {
    return {"no PE signature"};
  }
  uint64_t FileHeader = uint64_t(*Lfanew) + 4;
  auto Machine = File.At<uint16_t>(FileHeader);
  auto SectionCount = File.At<uint16_t>(FileHeader + 2);
  auto OptionalSize = File.At<uint16_t>(FileHeader + 16);
  uint64_t Optional = FileHeader + kFileHeaderSize;
  if (!Machine || !SectionCount || !OptionalSize ||
      Optional + *OptionalSize + uint64_t(*SectionCount) * kSectionHeaderSize > Image.size()) {
    return {"truncated headers"};
  }
  auto Magic = File.At<uint16_t>(Optional);
  if (!Magic || *Magic != kPe32PlusMagic) {
    return {"optional header magic " + Hex(Magic.value_or(0)) + " is not PE32+"};
  }
  if (*OptionalSize < kDirectoriesOffset) {
    return {"optional header too small"};
  }

  std::vector<std::string> Problems;
  if (*Machine != kMachineX64) {
    Problems.push_back("machine " + Hex(*Machine) + " is not x64");
  }
  auto ImageSubsystem = File.At<uint16_t>(Optional + kSubsystemOffset);
  if (ImageSubsystem != Subsystem) {
    Problems.push_back("subsystem " + std::to_string(ImageSubsystem.value_or(0)) + " where " +
                       std::to_string(Subsystem) + " is declared");
  }
  auto DirectoryCount = File.At<uint32_t>(Optional + kDirectoryCountOffset).value_or(0);
  auto DirectorySize = [&](uint32_t Index) -> uint32_t {
    if (Index >= DirectoryCount || kDirectoriesOffset + 8 * (Index + 1) > *OptionalSize) {
      return 0;
    }
    return File.At<uint32_t>(Optional + kDirectoriesOffset + 8 * Index + 4).value_or(0);
  };
  if (DirectorySize(kBaseRelocationDirectory) == 0) {
    Problems.push_back("no base relocation directory");
  }
  if (DirectorySize(kImportDirectory) != 0) {
    Problems.push_back("has an import directory");
  }

  auto EntryPoint = File.At<uint32_t>(Optional + kEntryPointOffset).value_or(0);
  bool EntryInCode = false;
  uint64_t Sections = Optional + *OptionalSize;
  for (uint32_t Index = 0; Index < *SectionCount; Index++) {
    uint64_t Header = Sections + uint64_t(Index) * kSectionHeaderSize;
    // The section table was bounds-checked with the headers.
    uint32_t VirtualSize = File.At<uint32_t>(Header + 8).value_or(0);
    uint32_t VirtualAddress = File.At<uint32_t>(Header + 12).value_or(0);
    uint32_t Characteristics = File.At<uint32_t>(Header + 36).value_or(0);
    if ((Characteristics & kSectionExecutable) != 0 && EntryPoint >= VirtualAddress &&
        EntryPoint - VirtualAddress < VirtualSize) {
      EntryInCode = true;
    }
  }
  if (!EntryInCode) {
    Problems.push_back("entry point " + Hex(EntryPoint) + " is not inside an executable section");
  }
  return Problems;
}

}  // namespace kest::tools
