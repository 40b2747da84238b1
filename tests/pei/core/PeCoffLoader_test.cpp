// The PE/COFF loader library against PE32+ PEIMs built by clang and lld-link: header
// information and base relocations compared with what llvm-readobj reads, the TE form, and
// malformed headers one field at a time.
#include "pei/core/PeCoffLoader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "IndustryStandard/PeImage.h"
#include "tests/pei/PeiTestMachine.h"
#include "tools/fvbuild/ImageForms.h"

namespace kest::test {

// These tests call the loader library directly and never go through a PEI services table, so it
// stays empty.
void FillServiceTable(EFI_PEI_SERVICES &) {}

namespace {

// A file that cannot be opened records a non-fatal failure and yields an empty vector, so the
// caller runs on until one of its own checks stops it.
std::vector<uint8_t> ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  EXPECT_TRUE(In) << Path;
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// What llvm-readobj printed: header values by name and the base relocations.
struct ReadObj {
  // Holds the first value seen for each name, whichever part of the dump it came from.
  std::map<std::string, uint64_t> Fields;
  // Pairs of type name and RVA in the order of the dump, ABSOLUTE entries included.
  std::vector<std::pair<std::string, uint32_t>> Relocations;
};

// Walks the dump line by line with two pieces of state: whether the relocation list has begun, and
// the type last read in it. Lines that fit neither pattern are skipped.
ReadObj ParseReadObj(const std::string &Path) {
  std::ifstream In(Path);
  ReadObj Out;
  std::string Line;
  std::regex Field(R"(^\s*(\w+): (0x[0-9A-Fa-f]+|\d+)\s*$)");
  std::regex Type(R"(^\s*Type: (\w+)\s*$)");
  std::string PendingType;
  bool InRelocations = false;
  while (std::getline(In, Line)) {
    std::smatch Match;
    if (Line.find("BaseReloc [") != std::string::npos) {
      // Never cleared again, so header fields that follow the relocation list in the dump are not
      // recorded.
      InRelocations = true;
    } else if (InRelocations && std::regex_match(Line, Match, Type)) {
      // The type stands on a line before its address, so it is held until the Address line
      // completes the pair.
      PendingType = Match[1];
    } else if (std::regex_match(Line, Match, Field)) {
      // Base 0 lets the prefix decide: "0x1000" gives 4096 and "16" gives 16.
      uint64_t Value = std::stoull(Match[2], nullptr, 0);
      if (InRelocations && Match[1] == "Address") {
        Out.Relocations.emplace_back(PendingType, uint32_t(Value));
      } else if (!InRelocations) {
        // emplace does not overwrite, so when a name occurs again its first value stays.
        Out.Fields.emplace(Match[1], Value);
      }
    }
  }
  return Out;
}

// Fixture("default", "efi") names PeimFixture-default.efi in the fixture directory.
std::string Fixture(const char *Name, const char *Kind) {
  return std::string(KEST_PEIM_FIXTURE_DIR) + "/PeimFixture-" + Name + "." + Kind;
}

// The file read through the loader's read routine, with short reads at its end.
[[nodiscard]] EFI_STATUS EFIAPI ReadFromVector(VOID *FileHandle, UINTN FileOffset, UINTN *ReadSize,
                                               VOID *Buffer) {
  auto *File = (std::vector<uint8_t> *)FileHandle;
  // An offset at or past the end gives 0 instead of wrapping below zero. With a 63-byte file, a
  // read of 8 bytes at offset 60 is cut to 3.
  UINTN Available = FileOffset < File->size() ? File->size() - FileOffset : 0;
  *ReadSize = std::min(*ReadSize, Available);
  // An empty vector may have a null data pointer, which memcpy must not get even for zero bytes.
  if (*ReadSize != 0) {
    std::memcpy(Buffer, File->data() + FileOffset, *ReadSize);
  }
  // A short read is still a success; the reduced *ReadSize is the only sign that the file ended.
  return EFI_SUCCESS;
}

// The context keeps a pointer to File, so the vector has to outlive it and must not be replaced by
// a temporary.
PE_LOADER_CONTEXT ContextFor(std::vector<uint8_t> &File) {
  PE_LOADER_CONTEXT Context = {};
  Context.Handle = &File;
  Context.ImageRead = ReadFromVector;
  return Context;
}

// One image loaded at its own address, relocated for it.
struct Loaded {
  // Owns the buffer that Context.ImageAddress points into, so the context's image pointers are
  // good only while this lives.
  std::unique_ptr<uint8_t, AlignedFree> Memory;
  PE_LOADER_CONTEXT Context;
  // For a TE image this is the address of the TE header, which lies TeAdjust bytes above the start
  // of Memory.
  uint8_t *Base() const { return (uint8_t *)(uintptr_t)Context.ImageAddress; }
};

// Runs the three loader calls in the order they depend on: the information gives the size and
// alignment for the buffer, the load fills it, and the relocation patches it. Failures are EXPECTs
// because ASSERT cannot be used in a function that returns a value.
Loaded Load(std::vector<uint8_t> &File, uint64_t TeAdjust = 0) {
  Loaded Out;
  Out.Context = ContextFor(File);
  EXPECT_EQ(PeCoffLoaderGetImageInfo(&Out.Context), EFI_SUCCESS);
  size_t Alignment = std::max<size_t>(Out.Context.SectionAlignment, 4096);
  // Leaves room for the shift by TeAdjust and one more alignment unit beyond the image size.
  Out.Memory = AllocateRegion(Out.Context.ImageSize + TeAdjust + Alignment, Alignment);
  // Replaces the link address that the information call stored here. For a TE image the header
  // goes TeAdjust bytes up, so that each section lands at the aligned start of the buffer plus its
  // RVA.
  Out.Context.ImageAddress = uintptr_t(Out.Memory.get()) + TeAdjust;
  EXPECT_EQ(PeCoffLoaderLoadImage(&Out.Context), EFI_SUCCESS) << Out.Context.ImageError;
  EXPECT_EQ(PeCoffLoaderRelocateImage(&Out.Context), EFI_SUCCESS) << Out.Context.ImageError;
  return Out;
}

class PeimFixtures : public testing::TestWithParam<const char *> {};

// Before a load address is chosen, ImageAddress holds the link address, which is why it is
// compared with ImageBase.
TEST_P(PeimFixtures, ImageInformationMatchesReadObj) {
  std::vector<uint8_t> File = ReadFile(Fixture(GetParam(), "efi"));
  ReadObj Reference = ParseReadObj(Fixture(GetParam(), "readobj.txt"));
  PE_LOADER_CONTEXT Context = ContextFor(File);
  ASSERT_EQ(PeCoffLoaderGetImageInfo(&Context), EFI_SUCCESS);
  EXPECT_EQ(Context.ImageAddress, Reference.Fields.at("ImageBase"));
  EXPECT_EQ(Context.ImageSize, Reference.Fields.at("SizeOfImage"));
  EXPECT_EQ(Context.SectionAlignment, Reference.Fields.at("SectionAlignment"));
  EXPECT_EQ(Context.SizeOfHeaders, Reference.Fields.at("SizeOfHeaders"));
  EXPECT_EQ(Context.Machine, IMAGE_FILE_MACHINE_X64);
  EXPECT_EQ(Context.ImageType, EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER);
  EXPECT_FALSE(Context.RelocationsStripped);
  EXPECT_FALSE(Context.IsTeImage);
  EXPECT_NE(Context.DebugDirectoryEntryRva, 0u);
}

// Two loads at different addresses differ exactly at llvm-readobj's relocation sites, each by
// the distance between the loads.
TEST_P(PeimFixtures, RelocationsMatchReadObj) {
  std::vector<uint8_t> File = ReadFile(Fixture(GetParam(), "efi"));
  ReadObj Reference = ParseReadObj(Fixture(GetParam(), "readobj.txt"));
  // Without this, a dump that lost its relocation list would let the loop below pass without
  // comparing a single site.
  ASSERT_FALSE(Reference.Relocations.empty());
  Loaded A = Load(File);
  Loaded B = Load(File);
  // Unsigned, so when B lies below A it wraps, and the differences of the relocated values wrap
  // the same way.
  uint64_t Delta = B.Context.ImageAddress - A.Context.ImageAddress;
  std::set<uint32_t> Covered;
  for (const auto &[Type, Rva] : Reference.Relocations) {
    if (Type == "ABSOLUTE") {
      // ABSOLUTE entries only pad a relocation block and patch nothing.
      continue;
    }
    ASSERT_EQ(Type, "DIR64");
    uint64_t ValueA, ValueB;
    // Copied out because a relocation site need not be aligned for a 64-bit access.
    std::memcpy(&ValueA, A.Base() + Rva, 8);
    std::memcpy(&ValueB, B.Base() + Rva, 8);
    EXPECT_EQ(ValueB - ValueA, Delta) << "relocation at 0x" << std::hex << Rva;
    // The fixture's absolute addresses all refer to its own image, so a relocated value outside it
    // means a wrong base was applied.
    EXPECT_GE(ValueA, A.Context.ImageAddress);
    EXPECT_LT(ValueA, A.Context.ImageAddress + A.Context.ImageSize);
    // The two loads may differ in any of the eight bytes, so the whole value is exempt from the
    // byte comparison below.
    for (uint32_t Byte = 0; Byte < 8; Byte++) {
      Covered.insert(Rva + Byte);
    }
  }
  // The image base in the header is rewritten too.
  auto *Nt = (EFI_IMAGE_NT_HEADERS64 *)(A.Base() + A.Context.PeCoffHeaderOffset);
  EXPECT_EQ(Nt->OptionalHeader.ImageBase, A.Context.ImageAddress);
  uint32_t ImageBaseField =
      A.Context.PeCoffHeaderOffset + offsetof(EFI_IMAGE_NT_HEADERS64, OptionalHeader.ImageBase);
  for (uint32_t Byte = 0; Byte < 8; Byte++) {
    Covered.insert(ImageBaseField + Byte);
  }
  // Goes over headers, sections and the gaps between them, so a patch at a site the dump does not
  // list is found, and so is memory the loader left unset if its content differs. ASSERT stops at
  // the first difference.
  for (uint32_t Offset = 0; Offset < A.Context.ImageSize; Offset++) {
    if (!Covered.count(Offset)) {
      ASSERT_EQ(A.Base()[Offset], B.Base()[Offset]) << "offset 0x" << std::hex << Offset;
    }
  }
  // EntryPoint is an absolute address after the load; taking off the base gives the RVA that the
  // header holds.
  EXPECT_EQ(A.Context.EntryPoint - A.Context.ImageAddress,
            Reference.Fields.at("AddressOfEntryPoint"));
  ASSERT_NE(A.Context.PdbPointer, nullptr);
  EXPECT_NE(std::string(A.Context.PdbPointer).find("PeimFixture-"), std::string::npos);
}

// With FixupData set, the relocation call also writes each value it stores into that array, in the
// order of the relocation entries.
TEST_P(PeimFixtures, FixupLogHoldsEveryAppliedValue) {
  std::vector<uint8_t> File = ReadFile(Fixture(GetParam(), "efi"));
  ReadObj Reference = ParseReadObj(Fixture(GetParam(), "readobj.txt"));
  PE_LOADER_CONTEXT Context = ContextFor(File);
  ASSERT_EQ(PeCoffLoaderGetImageInfo(&Context), EFI_SUCCESS);
  auto Memory = AllocateRegion(Context.ImageSize, std::max<size_t>(Context.SectionAlignment, 4096));
  Context.ImageAddress = uintptr_t(Memory.get());
  ASSERT_EQ(PeCoffLoaderLoadImage(&Context), EFI_SUCCESS);
  // The extra slot makes up for the division rounding down and keeps the vector from being empty:
  // a size of 20 gives 3 slots, and 0 gives 1.
  std::vector<uint64_t> Log(Context.FixupDataSize / 8 + 1, 0);
  Context.FixupData = Log.data();
  ASSERT_EQ(PeCoffLoaderRelocateImage(&Context), EFI_SUCCESS);
  size_t Index = 0;
  for (const auto &[Type, Rva] : Reference.Relocations) {
    if (Type == "DIR64") {
      uint64_t Value;
      std::memcpy(&Value, Memory.get() + Rva, 8);
      // Index moves on only for DIR64, so the log must hold no slot for an ABSOLUTE entry.
      EXPECT_EQ(Log[Index++], Value) << "relocation at 0x" << std::hex << Rva;
    }
  }
}

// The TE form of the same image loads to the same bytes in every section, relocated alike.
TEST_P(PeimFixtures, TeFormLoadsLikeThePeImage) {
  std::vector<uint8_t> File = ReadFile(Fixture(GetParam(), "efi"));
  std::vector<uint8_t> Te = kest::fvbuild::ConvertToTe(File);
  PE_LOADER_CONTEXT Info = ContextFor(Te);
  ASSERT_EQ(PeCoffLoaderGetImageInfo(&Info), EFI_SUCCESS) << Info.ImageError;
  EXPECT_TRUE(Info.IsTeImage);
  EXPECT_EQ(Info.Machine, IMAGE_FILE_MACHINE_X64);
  auto *Header = (EFI_TE_IMAGE_HEADER *)Te.data();
  // The TE header takes the place of StrippedSize bytes of PE headers, so what follows it lies
  // this much closer to the header than its RVA says. A StrippedSize of 440 with the 40-byte TE
  // header gives 400.
  uint64_t TeAdjust = Header->StrippedSize - sizeof(EFI_TE_IMAGE_HEADER);
  // The loader reports the link address of the TE header itself, not that of the image base.
  EXPECT_EQ(Info.ImageAddress, Header->ImageBase + TeAdjust);
  Loaded Pe = Load(File);
  Loaded Terse = Load(Te, TeAdjust);
  // Both are relocated for their own base: compare them as if loaded at the same address.
  uint8_t *TeBase = Terse.Base() - TeAdjust;
  // TeBase is where RVA 0 would be, so the same RVA finds the same data in both images and
  // relocated values differ by the distance between these bases.
  uint64_t Delta = uint64_t(TeBase - Pe.Base());
  ReadObj Reference = ParseReadObj(Fixture(GetParam(), "readobj.txt"));
  std::set<uint32_t> Sites;
  for (const auto &[Type, Rva] : Reference.Relocations) {
    if (Type == "DIR64") {
      uint64_t ValuePe, ValueTe;
      std::memcpy(&ValuePe, Pe.Base() + Rva, 8);
      std::memcpy(&ValueTe, TeBase + Rva, 8);
      EXPECT_EQ(ValueTe - ValuePe, Delta) << "relocation at 0x" << std::hex << Rva;
      for (uint32_t Byte = 0; Byte < 8; Byte++) {
        Sites.insert(Rva + Byte);
      }
    }
  }
  auto *Nt = (EFI_IMAGE_NT_HEADERS64 *)(Pe.Base() + Pe.Context.PeCoffHeaderOffset);
  // Starts after the headers, since those have different forms in the two images.
  for (uint32_t Offset = Nt->OptionalHeader.SizeOfHeaders; Offset < Pe.Context.ImageSize;
       Offset++) {
    if (!Sites.count(Offset)) {
      ASSERT_EQ(Pe.Base()[Offset], TeBase[Offset]) << "offset 0x" << std::hex << Offset;
    }
  }
  EXPECT_EQ(Terse.Context.EntryPoint - uintptr_t(TeBase),
            Pe.Context.EntryPoint - uintptr_t(Pe.Base()));
  // The header is given the base that RVAs count from, not the address where the TE header lies.
  EXPECT_EQ(((EFI_TE_IMAGE_HEADER *)Terse.Base())->ImageBase, uintptr_t(TeBase));
}

// Each TEST_P above runs once for either fixture, and the string becomes part of the file names.
INSTANTIATE_TEST_SUITE_P(BothAlignments, PeimFixtures, testing::Values("default", "aligned"));

TEST(PeCoffLoader, AlignedImageRefusesAMisalignedAddress) {
  std::vector<uint8_t> File = ReadFile(Fixture("aligned", "efi"));
  PE_LOADER_CONTEXT Context = ContextFor(File);
  ASSERT_EQ(PeCoffLoaderGetImageInfo(&Context), EFI_SUCCESS);
  // The extra 8192 bytes keep the whole image inside the buffer after the shift below.
  auto Memory = AllocateRegion(Context.ImageSize + 8192, 8192);
  // An address 4096 past a multiple of 8192 is still page aligned, so only the section alignment
  // can be the reason for the refusal.
  Context.ImageAddress = uintptr_t(Memory.get()) + 4096;
  EXPECT_EQ(PeCoffLoaderLoadImage(&Context), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Context.ImageError, IMAGE_ERROR_INVALID_SECTION_ALIGNMENT);
}

// One field of a good image corrupted at a time.
struct Corruption {
  const char *Name;
  // A plain function pointer, so the lambdas in the table cannot capture. Nt is the file offset of
  // the PE signature.
  void (*Apply)(std::vector<uint8_t> &File, uint32_t Nt);
  // An error here ends the row, and the two relocation fields are then not looked at.
  EFI_STATUS Info;  // from PeCoffLoaderGetImageInfo
  UINT32 InfoError;
  EFI_STATUS Relocate = EFI_SUCCESS;  // from PeCoffLoaderRelocateImage, when the info passes
  UINT32 RelocateError = IMAGE_ERROR_SUCCESS;
};

// T sets how many bytes are overwritten, so callers name it: a bare literal would be an int and
// write four. There is no bounds check, so Offset plus the size of T must lie within the file.
template <class T>
void Put(std::vector<uint8_t> &File, size_t Offset, T Value) {
  std::memcpy(File.data() + Offset, &Value, sizeof(T));
}

// The optional header follows the 4-byte signature and the 20-byte file header.
constexpr uint32_t kOptional = 24;
constexpr uint32_t kDirectories = kOptional + offsetof(EFI_IMAGE_OPTIONAL_HEADER64, DataDirectory);

// Turns the RVA of the relocation directory into a file offset by finding the section that holds
// it, because the corruptions are applied before the image is loaded.
uint32_t RelocationDirectoryFileOffset(std::vector<uint8_t> &File, uint32_t Nt) {
  uint32_t Rva;
  // Entry 5 is the base relocation directory. Each entry is 8 bytes, an RVA and then a size.
  std::memcpy(&Rva, File.data() + Nt + kDirectories + 5 * 8, 4);
  auto *Nt64 = (EFI_IMAGE_NT_HEADERS64 *)(File.data() + Nt);
  auto *Sections = (EFI_IMAGE_SECTION_HEADER *)(File.data() + Nt + kOptional +
                                                Nt64->FileHeader.SizeOfOptionalHeader);
  for (int Index = 0; Index < Nt64->FileHeader.NumberOfSections; Index++) {
    // Bounded by the raw size, since only bytes stored in the file have a file offset.
    if (Rva >= Sections[Index].VirtualAddress &&
        Rva < Sections[Index].VirtualAddress + Sections[Index].SizeOfRawData) {
      // RVA 0x5010 in a section at 0x5000 whose data starts at file offset 0x1400 gives 0x1410.
      return Rva - Sections[Index].VirtualAddress + Sections[Index].PointerToRawData;
    }
  }
  ADD_FAILURE() << "no section holds the relocations";
  return 0;
}

// A row states the patch, then the expected status and ImageError of the information call. The
// last three rows pass that call and add what the relocation call must return.
const Corruption kCorruptions[] = {
    {"bad PE signature", [](auto &F, uint32_t Nt) { F[Nt + 1] = 'X'; }, EFI_UNSUPPORTED,
     IMAGE_ERROR_INVALID_PE_HEADER_SIGNATURE},
    {"unknown magic", [](auto &F, uint32_t Nt) { Put<uint16_t>(F, Nt + kOptional, 0x30B); },
     EFI_UNSUPPORTED, IMAGE_ERROR_INVALID_PE_HEADER_SIGNATURE},
    {"17 data directories",
     [](auto &F, uint32_t Nt) {
       // The optional header has room for 16 directories.
       Put<uint32_t>(F, Nt + kOptional + offsetof(EFI_IMAGE_OPTIONAL_HEADER64, NumberOfRvaAndSizes),
                     17);
     },
     EFI_UNSUPPORTED, IMAGE_ERROR_UNSUPPORTED},
    {"optional header size off by 8",
     [](auto &F, uint32_t Nt) {
       // 240 is 112 fixed bytes plus 16 directories of 8, so 232 contradicts the directory count
       // in the same header.
       Put<uint16_t>(F, Nt + 4 + offsetof(EFI_IMAGE_FILE_HEADER, SizeOfOptionalHeader), 240 - 8);
     },
     EFI_UNSUPPORTED, IMAGE_ERROR_UNSUPPORTED},
    {"SizeOfHeaders past SizeOfImage",
     [](auto &F, uint32_t Nt) {
       Put<uint32_t>(F, Nt + kOptional + offsetof(EFI_IMAGE_OPTIONAL_HEADER64, SizeOfHeaders),
                     0x100000);
     },
     EFI_UNSUPPORTED, IMAGE_ERROR_UNSUPPORTED},
    {"too many sections",
     [](auto &F, uint32_t Nt) {
       // At 40 bytes per section header this many would need 655,360 bytes.
       Put<uint16_t>(F, Nt + 4 + offsetof(EFI_IMAGE_FILE_HEADER, NumberOfSections), 0x4000);
     },
     EFI_UNSUPPORTED, IMAGE_ERROR_UNSUPPORTED},
    {"unknown machine", [](auto &F, uint32_t Nt) { Put<uint16_t>(F, Nt + 4, 0x1234); },
     EFI_UNSUPPORTED, IMAGE_ERROR_SUCCESS},
    {"section data past the file",
     [](auto &F, uint32_t Nt) {
       auto *Nt64 = (EFI_IMAGE_NT_HEADERS64 *)(F.data() + Nt);
       auto *Section = (EFI_IMAGE_SECTION_HEADER *)(F.data() + Nt + kOptional +
                                                    Nt64->FileHeader.SizeOfOptionalHeader);
       // Just under 2 GiB, so adding a small file offset still fits in 32 bits and the end is
       // simply past the file.
       Section->SizeOfRawData = 0x7FFFFFF0;
     },
     EFI_UNSUPPORTED, IMAGE_ERROR_UNSUPPORTED},
    {"relocation entry of type 4",
     [](auto &F, uint32_t Nt) {
       uint32_t Block = RelocationDirectoryFileOffset(F, Nt);
       // The first entry follows the 8-byte block header. Its top four bits are the type and the
       // rest the offset in the page, so 0x4010 is type 4 at 0x010.
       Put<uint16_t>(F, Block + 8, 0x4010);
     },
     EFI_SUCCESS, IMAGE_ERROR_SUCCESS, EFI_UNSUPPORTED, IMAGE_ERROR_FAILED_RELOCATION},
    {"relocation block of size 0",
     [](auto &F, uint32_t Nt) {
       uint32_t Block = RelocationDirectoryFileOffset(F, Nt);
       // The size follows the page RVA. A walk that steps by a size of 0 would stay on this block
       // for ever.
       Put<uint32_t>(F, Block + 4, 0);
     },
     EFI_SUCCESS, IMAGE_ERROR_SUCCESS, EFI_LOAD_ERROR, IMAGE_ERROR_FAILED_RELOCATION},
    {"relocation page outside the image",
     [](auto &F, uint32_t Nt) {
       uint32_t Block = RelocationDirectoryFileOffset(F, Nt);
       Put<uint32_t>(F, Block, 0x7FFFF000);
     },
     EFI_SUCCESS, IMAGE_ERROR_SUCCESS, EFI_LOAD_ERROR, IMAGE_ERROR_FAILED_RELOCATION},
};

TEST(PeCoffLoader, MalformedImagesAreRefused) {
  const std::vector<uint8_t> Good = ReadFile(Fixture("default", "efi"));
  uint32_t Nt;
  // The DOS header keeps the offset of the PE signature at 0x3C.
  std::memcpy(&Nt, Good.data() + 0x3C, 4);
  for (const Corruption &Row : kCorruptions) {
    SCOPED_TRACE(Row.Name);
    // A fresh copy for each row, so that corruptions do not add up.
    std::vector<uint8_t> File = Good;
    Row.Apply(File, Nt);
    PE_LOADER_CONTEXT Context = ContextFor(File);
    ASSERT_EQ(PeCoffLoaderGetImageInfo(&Context), Row.Info);
    // Checked apart from the status because the two need not agree: the unknown machine is refused
    // with ImageError still at success.
    EXPECT_EQ(Context.ImageError, Row.InfoError);
    if (EFI_ERROR(Row.Info)) {
      continue;
    }
    auto Memory = AllocateRegion(Context.ImageSize);
    Context.ImageAddress = uintptr_t(Memory.get());
    // Damage in the relocation data must not stop the load; it is found only when the entries are
    // applied.
    ASSERT_EQ(PeCoffLoaderLoadImage(&Context), EFI_SUCCESS);
    EXPECT_EQ(PeCoffLoaderRelocateImage(&Context), Row.Relocate);
    EXPECT_EQ(Context.ImageError, Row.RelocateError);
  }
}

TEST(PeCoffLoader, ShortFilesAreReadFailures) {
  std::vector<uint8_t> File = ReadFile(Fixture("default", "efi"));
  // 63 is one byte short of the 64-byte DOS header, while 200 and 0x3FF keep that header and cut
  // the file later.
  for (size_t Size : {size_t(0), size_t(63), size_t(200), size_t(0x3FF)}) {
    SCOPED_TRACE(Size);
    std::vector<uint8_t> Short(File.begin(), File.begin() + Size);
    PE_LOADER_CONTEXT Context = ContextFor(Short);
    EXPECT_TRUE(EFI_ERROR(PeCoffLoaderGetImageInfo(&Context)));
  }
}

TEST(PeCoffLoader, StrippedImagesLoadOnlyAtTheirLinkAddress) {
  std::vector<uint8_t> File = ReadFile(Fixture("default", "efi"));
  uint32_t Nt;
  std::memcpy(&Nt, File.data() + 0x3C, 4);
  Put<uint16_t>(File, Nt + 4 + offsetof(EFI_IMAGE_FILE_HEADER, Characteristics),
                uint16_t(File[Nt + 4 + 18] | EFI_IMAGE_FILE_RELOCS_STRIPPED));
  PE_LOADER_CONTEXT Context = ContextFor(File);
  ASSERT_EQ(PeCoffLoaderGetImageInfo(&Context), EFI_SUCCESS);
  EXPECT_TRUE(Context.RelocationsStripped);
  auto Memory = AllocateRegion(Context.ImageSize);
  // A heap address stands in place of the link address. Missing relocations do not fail the
  // information call, but they make this move impossible.
  Context.ImageAddress = uintptr_t(Memory.get());
  EXPECT_EQ(PeCoffLoaderLoadImage(&Context), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Context.ImageError, IMAGE_ERROR_INVALID_IMAGE_ADDRESS);
}

}  // namespace
}  // namespace kest::test
