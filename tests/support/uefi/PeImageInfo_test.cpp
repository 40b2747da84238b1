// Machine type and debug file name of PE32, PE32+ and TE images built by clang and lld-link,
// compared with what llvm-readobj reads from the same files.
#include "support/uefi/PeImageInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "IndustryStandard/PeImage.h"

namespace {

// Binary mode keeps the bytes as they are on disk. A file that can't be opened fails the
// expectation and gives an empty vector.
std::vector<UINT8> ReadFile(const std::string &Path) {
  std::ifstream File(Path, std::ios::binary);
  EXPECT_TRUE(File.good()) << Path;
  return {std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>()};
}

// One field of llvm-readobj's text, "Name: value".
std::string ReadobjField(const std::string &Text, const std::string &Name) {
  std::smatch Match;
  // The pattern needs a newline and then only spaces before the name, so "Machine" can't match in
  // the middle of a longer field name. The first matching line wins.
  EXPECT_TRUE(std::regex_search(Text, Match, std::regex("\\n *" + Name + ": ([^\\n]*)\\n")))
      << Name;
  return Match[1];
}

// The image as a loader lays it out: headers, then each section at its address.
struct Image {
  // File is addressed by file offsets and Memory by image addresses. The helpers below read Memory
  // only.
  std::vector<UINT8> File;
  std::vector<UINT8> Memory;
  UINT32 NtOffset = 0;
  // The expected values come from a separate tool's text, so the code under test is not measured
  // against the test's own parsing.
  UINT16 ReadobjMachine = 0;
  std::string ReadobjPdbName;

  template <class T>
  T &At(UINTN Offset) {
    // Offset is not checked against the size, and the reference is good only until Memory gets new
    // storage.
    return *(T *)(Memory.data() + Offset);
  }
  EFI_IMAGE_FILE_HEADER &FileHeader() { return At<EFI_IMAGE_FILE_HEADER>(NtOffset + 4); }
  // 24 is the 4-byte signature plus the 20-byte file header. The magic is the first field behind
  // them in both formats, so it can be read before the format is known.
  bool Is64() { return At<UINT16>(NtOffset + 24) == EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC; }
  // Writing through this reference also changes what Is64() answers, and with it the layout that
  // the accessors below use.
  UINT16 &Magic() { return At<UINT16>(NtOffset + 24); }
  UINT32 &NumberOfRvaAndSizes() {
    // The 64-bit fields of PE32+ push the count from offset 92 of the optional header to 108, and
    // the directories from 96 to 112, so both need the right structure.
    return Is64() ? At<EFI_IMAGE_NT_HEADERS64>(NtOffset).OptionalHeader.NumberOfRvaAndSizes
                  : At<EFI_IMAGE_NT_HEADERS32>(NtOffset).OptionalHeader.NumberOfRvaAndSizes;
  }
  EFI_IMAGE_DATA_DIRECTORY &Directory(UINTN Index) {
    return Is64() ? At<EFI_IMAGE_NT_HEADERS64>(NtOffset).OptionalHeader.DataDirectory[Index]
                  : At<EFI_IMAGE_NT_HEADERS32>(NtOffset).OptionalHeader.DataDirectory[Index];
  }
  EFI_IMAGE_DEBUG_DIRECTORY_ENTRY &DebugEntry() {
    return At<EFI_IMAGE_DEBUG_DIRECTORY_ENTRY>(
        Directory(EFI_IMAGE_DIRECTORY_ENTRY_DEBUG).VirtualAddress);
  }
  UINTN SectionTable() {
    // The optional header's size is taken from the file header because the section table follows
    // that many bytes, whatever the number of directories.
    return NtOffset + 4 + sizeof(EFI_IMAGE_FILE_HEADER) + FileHeader().SizeOfOptionalHeader;
  }
};

Image LoadFixture(const std::string &Name) {
  Image Result;
  std::string Base = std::string(KEST_PE_FIXTURE_DIR) + "/PeImageFixture-" + Name;
  Result.File = ReadFile(Base + ".efi");
  std::vector<UINT8> ReadobjBytes = ReadFile(Base + ".readobj.txt");
  std::string Readobj(ReadobjBytes.begin(), ReadobjBytes.end());
  std::string Machine = ReadobjField(Readobj, "Machine");
  // The field reads like "NAME (0x8664)". The text is cut just behind the bracket; stoul accepts
  // the 0x in base 16 and stops at the closing bracket.
  Result.ReadobjMachine = (UINT16)std::stoul(Machine.substr(Machine.find("(0x") + 1), nullptr, 16);
  Result.ReadobjPdbName = ReadobjField(Readobj, "PDBFileName");

  std::memcpy(&Result.NtOffset, Result.File.data() + 0x3C, 4);
  Result.Memory = Result.File;  // headers first, so the sizes can be read
  // SizeOfImage and SizeOfHeaders have the same offsets in both formats, because the 8-byte image
  // base of PE32+ fills the room of two 4-byte fields in PE32.
  UINT32 SizeOfImage = Result.At<UINT32>(Result.NtOffset + 24 + 56);
  UINT32 SizeOfHeaders = Result.At<UINT32>(Result.NtOffset + 24 + 60);
  // Table position and section count are read now, while Memory still holds the headers; the
  // assign below clears them.
  UINTN Sections = Result.SectionTable();
  UINT16 Count = Result.FileHeader().NumberOfSections;
  Result.Memory.assign(SizeOfImage, 0);
  std::memcpy(Result.Memory.data(), Result.File.data(), SizeOfHeaders);
  for (UINT16 Index = 0; Index < Count; Index++) {
    auto &Section =
        Result.At<EFI_IMAGE_SECTION_HEADER>(Sections + Index * sizeof(EFI_IMAGE_SECTION_HEADER));
    // The smaller size is copied. Raw data padded to 0x200 for a section of 0x24 bytes gives 0x24,
    // and a section larger than its raw data keeps the zeros from the assign as its tail.
    UINT32 Size = std::min(Section.SizeOfRawData, Section.VirtualSize);
    std::memcpy(Result.Memory.data() + Section.VirtualAddress,
                Result.File.data() + Section.PointerToRawData, Size);
  }
  return Result;
}

// The TE form of an image: its headers up to the section table replaced by a TE header.
std::vector<UINT8> ToTe(Image &Pe) {
  EFI_TE_IMAGE_HEADER Te{};
  Te.Signature = EFI_TE_IMAGE_HEADER_SIGNATURE;
  Te.Machine = Pe.FileHeader().Machine;
  Te.NumberOfSections = (UINT8)Pe.FileHeader().NumberOfSections;
  Te.StrippedSize = (UINT16)Pe.SectionTable();
  // The directories keep their image addresses unadjusted. A reader has to correct them by
  // StrippedSize and the size of the TE header.
  Te.DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC] =
      Pe.Directory(EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC);
  Te.DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_DEBUG] =
      Pe.Directory(EFI_IMAGE_DIRECTORY_ENTRY_DEBUG);
  std::vector<UINT8> Result(sizeof(Te));
  std::memcpy(Result.data(), &Te, sizeof(Te));
  // What follows the removed headers moves as one block behind the 40-byte TE header. With 0x180
  // bytes stripped, address 0x2000 lands at 0x2000 - 0x180 + 0x28 = 0x1EA8.
  Result.insert(Result.end(), Pe.Memory.begin() + Te.StrippedSize, Pe.Memory.end());
  return Result;
}

std::string PdbName(const VOID *Image) {
  // A null result becomes "(none)", because a std::string can't be made from a null pointer.
  const CHAR8 *Name = PeCoffGetPdbPath(Image);
  return Name == nullptr ? "(none)" : Name;
}

TEST(PeImageInfo, MachineAndDebugNameMatchLlvmReadobj) {
  for (const char *Name : {"pe32", "pe32plus"}) {
    Image Pe = LoadFixture(Name);
    EXPECT_EQ(Pe.ReadobjMachine,
              std::string(Name) == "pe32" ? IMAGE_FILE_MACHINE_I386 : IMAGE_FILE_MACHINE_X64);
    EXPECT_EQ(Pe.Is64(), std::string(Name) == "pe32plus") << Name;
    EXPECT_EQ(PeCoffLoaderGetMachineType(Pe.File.data()), Pe.ReadobjMachine) << Name << " file";
    // The machine type is read from both forms since the headers lie at the same offsets. The
    // debug name is looked up in the loaded form only, as the directory holds image addresses.
    EXPECT_EQ(PeCoffLoaderGetMachineType(Pe.Memory.data()), Pe.ReadobjMachine) << Name << " loaded";
    const CHAR8 *Pdb = PeCoffGetPdbPath(Pe.Memory.data());
    ASSERT_NE(Pdb, nullptr) << Name;
    EXPECT_EQ(std::string(Pdb), Pe.ReadobjPdbName) << Name;
    // The name lies in the loaded image, behind the RSDS record the debug entry points at.
    EXPECT_EQ(Pdb, (const CHAR8 *)Pe.Memory.data() + Pe.DebugEntry().RVA + 24) << Name;

    std::vector<UINT8> Te = ToTe(Pe);
    EXPECT_EQ(PeCoffLoaderGetMachineType(Te.data()), Pe.ReadobjMachine) << Name << " TE";
    EXPECT_EQ(PdbName(Te.data()), Pe.ReadobjPdbName) << Name << " TE";
    // Inside a volume a TE image is only 4-byte aligned.
    std::vector<UINT8> Shifted(Te.size() + 4);
    std::memcpy(Shifted.data() + 4, Te.data(), Te.size());
    EXPECT_EQ(PdbName(Shifted.data() + 4), Pe.ReadobjPdbName) << Name << " TE at 4 mod 8";
  }
}

// One field of a good image changed at a time.
TEST(PeImageInfo, DebugNameFollowsTheHeaderLayoutAndTheCodeViewRecord) {
  struct Case {
    const char *Name;
    const char *Fixture;
    std::function<void(Image &)> Change;
    const char *Expected;  // nullptr: the unchanged name; "(none)": no name
  };
  auto CodeView = [](Image &Pe) { return Pe.Memory.data() + Pe.DebugEntry().RVA; };
  auto Rewrite = [CodeView](UINT32 Signature, UINTN NameOffset, const char *NewName) {
    // Captured by value, since the returned function runs after Rewrite has returned and its
    // parameters are gone.
    return [=](Image &Pe) {
      UINT8 *Record = CodeView(Pe);
      std::memcpy(Record, &Signature, 4);
      // The new name overwrites the old record in place, terminator included, so it has to fit in
      // the room there.
      std::strcpy((char *)Record + NameOffset, NewName);
    };
  };
  // Moves the debug directory into the header slack, with a changed copy of the entry in front.
  auto Prepend = [](std::function<void(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY &)> First) {
    return [First](Image &Pe) {
      constexpr UINT32 Slack = 0x300;
      // Both entries are built from a copy taken first: once the directory is redirected,
      // DebugEntry() would find the front entry instead.
      EFI_IMAGE_DEBUG_DIRECTORY_ENTRY Original = Pe.DebugEntry();
      EFI_IMAGE_DEBUG_DIRECTORY_ENTRY Front = Original;
      First(Front);
      Pe.At<EFI_IMAGE_DEBUG_DIRECTORY_ENTRY>(Slack) = Front;
      Pe.At<EFI_IMAGE_DEBUG_DIRECTORY_ENTRY>(Slack + sizeof(Front)) = Original;
      // The size covers both entries, 2 times 28 bytes, so a search that gives up at the first one
      // would miss the good record behind it.
      Pe.Directory(EFI_IMAGE_DIRECTORY_ENTRY_DEBUG) = {Slack, 2 * sizeof(Front)};
    };
  };
  // The debug directory has index 6, so a count of 7 just includes it and a count of 6 does not.
  const Case Cases[] = {
      {"seven directories are enough", "pe32plus", [](Image &Pe) { Pe.NumberOfRvaAndSizes() = 7; },
       nullptr},
      {"six directories hold no debug entry", "pe32plus",
       [](Image &Pe) { Pe.NumberOfRvaAndSizes() = 6; }, "(none)"},
      {"x64 with the PE32 magic", "pe32plus",
       [](Image &Pe) { Pe.Magic() = EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC; }, "(none)"},
      {"IA-64 machine, PE32+ layout", "pe32plus",
       [](Image &Pe) { Pe.FileHeader().Machine = IMAGE_FILE_MACHINE_IA64; }, nullptr},
      {"other machine, PE32+ magic", "pe32plus",
       [](Image &Pe) { Pe.FileHeader().Machine = IMAGE_FILE_MACHINE_ARM64; }, nullptr},
      {"other machine, PE32 magic", "pe32",
       [](Image &Pe) { Pe.FileHeader().Machine = IMAGE_FILE_MACHINE_EBC; }, nullptr},
      {"other machine, unknown magic", "pe32plus",
       [](Image &Pe) {
         // For this machine the magic decides the layout, and 0x107 names neither of the two. The
         // IA-32 row below keeps its name with the same magic.
         Pe.FileHeader().Machine = IMAGE_FILE_MACHINE_ARM64;
         Pe.Magic() = 0x107;
       },
       "(none)"},
      // IA-32 always has the 32-bit layout; its directory then sits where PE32 puts it.
      {"IA-32 whatever the magic", "pe32", [](Image &Pe) { Pe.Magic() = 0x107; }, nullptr},
      {"empty debug directory", "pe32plus",
       [](Image &Pe) { Pe.Directory(EFI_IMAGE_DIRECTORY_ENTRY_DEBUG).Size = 0; }, "(none)"},
      {"CodeView without data", "pe32plus", [](Image &Pe) { Pe.DebugEntry().SizeOfData = 0; },
       "(none)"},
      {"not a CodeView entry", "pe32plus", [](Image &Pe) { Pe.DebugEntry().Type = 4; }, "(none)"},
      {"NB10 record", "pe32plus", Rewrite(CODEVIEW_SIGNATURE_NB10, 16, "nb10.pdb"), "nb10.pdb"},
      {"MTOC record", "pe32", Rewrite(CODEVIEW_SIGNATURE_MTOC, 20, "mtoc.dll"), "mtoc.dll"},
      {"unknown CodeView signature", "pe32plus", Rewrite(SIGNATURE_32('X', 'X', 'X', 'X'), 24, "x"),
       "(none)"},
      {"a skipped entry before the record", "pe32plus",
       Prepend([](auto &Entry) { Entry.Type = 4; }), nullptr},
      {"an empty CodeView entry before the record", "pe32",
       Prepend([](auto &Entry) { Entry.SizeOfData = 0; }), nullptr},
      {"a CodeView entry of unknown signature before the record", "pe32plus",
       Prepend([](auto &Entry) { Entry.RVA = 0x40; }), nullptr},
  };
  for (const Case &Row : Cases) {
    // Loaded afresh for each row, so one change can't carry over into the next.
    Image Pe = LoadFixture(Row.Fixture);
    Row.Change(Pe);
    EXPECT_EQ(PdbName(Pe.Memory.data()), Row.Expected == nullptr ? Pe.ReadobjPdbName : Row.Expected)
        << Row.Name;
  }
}

TEST(PeImageInfo, TeDebugDirectoryAndOtherImages) {
  Image Pe = LoadFixture("pe32plus");
  std::vector<UINT8> Te = ToTe(Pe);
  auto *TeHeader = (EFI_TE_IMAGE_HEADER *)Te.data();
  // Only the address is cleared and the size stays, so a zero address alone must be enough to mean
  // that there is no debug directory.
  TeHeader->DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_DEBUG].VirtualAddress = 0;
  EXPECT_EQ(PdbName(Te.data()), "(none)");

  struct Case {
    const char *Name;
    std::vector<UINT8> Bytes;
    UINT16 Machine;
  };
  // The machine bytes are little-endian: 0x64, 0x86 reads as 0x8664. They sit at offset 4 behind
  // the PE signature but at offset 2 in a TE header. A PE signature counts only with its two zero
  // bytes.
  const Case Cases[] = {
      {"no signature", std::vector<UINT8>(0x100, 0x41), 0},
      {"PE without its zero bytes", {'P', 'E', 1, 0, 0x64, 0x86, 0, 0}, 0},
      {"bare PE header", {'P', 'E', 0, 0, 0x64, 0x86, 0, 0}, IMAGE_FILE_MACHINE_X64},
      {"bare TE header", {'V', 'Z', 0x4C, 0x01, 0, 0, 0, 0}, IMAGE_FILE_MACHINE_I386},
  };
  for (const Case &Row : Cases) {
    std::vector<UINT8> Bytes = Row.Bytes;
    // The short rows are padded so that reading header fields beyond the listed bytes stays inside
    // the buffer.
    Bytes.resize(0x200, 0);
    EXPECT_EQ(PeCoffLoaderGetMachineType(Bytes.data()), Row.Machine) << Row.Name;
    // A DOS header in front leads to the same answer.
    std::vector<UINT8> WithDos(0x80, 0);
    WithDos[0] = 'M';
    WithDos[1] = 'Z';
    // The header offset at 0x3C is set to 0x80, the size of this DOS part, so it points exactly at
    // the bytes appended next.
    WithDos[0x3C] = 0x80;
    WithDos.insert(WithDos.end(), Bytes.begin(), Bytes.end());
    EXPECT_EQ(PeCoffLoaderGetMachineType(WithDos.data()), Row.Machine) << Row.Name << " behind MZ";
  }
  // Filled with 0x41, the buffer has no DOS, PE or TE signature, and the name lookup must return
  // null for it.
  std::vector<UINT8> Nothing(0x200, 0x41);
  EXPECT_EQ(PdbName(Nothing.data()), "(none)");
}

}  // namespace
