// The firmware-volume builder, read back by the PEI foundation's own walkers: volume and file
// checksums in both polarities and formats, the dependency-expression compiler against the
// evaluator, and images placed to run in place at their flash address.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "IndustryStandard/PeImage.h"
#include "pei/core/Dependency.h"
#include "pei/core/FwVol.h"
#include "pei/core/PeCoffLoader.h"
#include "pei/core/Ppi.h"
#include "tests/pei/PeiTestMachine.h"
#include "tools/fvbuild/Depex.h"
#include "tools/fvbuild/ImageForms.h"
#include "tools/fvbuild/Manifest.h"
#include "tools/fvbuild/Volume.h"

namespace kest::test {

// Only the five entries assigned here change; the rest of the table stays as the caller had it.
// The function stands outside the unnamed namespace, so it has external linkage and other
// translation units can call it.
void FillServiceTable(EFI_PEI_SERVICES &Table) {
  Table.InstallPpi = PeiInstallPpi;
  Table.LocatePpi = PeiLocatePpi;
  Table.GetHobList = PeiGetHobList;
  Table.CreateHob = PeiCreateHob;
  Table.AllocatePool = PeiAllocatePool;
}

namespace {

using kest::fvbuild::Bytes;
using kest::fvbuild::EFI_GUID_BYTES;

// N goes into the first byte, which a little-endian machine reads as the low byte of Data1; the
// walks below recover it with & 0xFF. The GUIDs the manifests spell out follow the same habit,
// with N in the last digits of the first group, so both kinds of volume can be checked against a
// list of small numbers.
EFI_GUID_BYTES Name(uint8_t N) {
  return {N, 0, 0, 0, 0x11, 0x22, 0x33, 0x44, 1, 2, 3, 4, 5, 6, 7, 8};
}

// The section keeps the default type of SectionSpec, since only its data is set. With Checksum
// false the file is built without a checksum over its data.
kest::fvbuild::FileSpec File(uint8_t N, uint8_t Type, Bytes Data, bool Checksum = true) {
  kest::fvbuild::FileSpec Out;
  Out.Name = Name(N);
  Out.Type = Type;
  kest::fvbuild::SectionSpec Section;
  Section.Data = std::move(Data);
  Out.Sections.push_back(Section);
  Out.Checksum = Checksum;
  return Out;
}

// The files the foundation finds in the volume, by the first byte of their names.
std::vector<uint8_t> Walk(const Bytes &Volume, std::unique_ptr<uint8_t, AlignedFree> &Memory) {
  // The volume is copied into a region that the caller owns through Memory, so file handles, which
  // point into that region, stay usable after the return. Passing the same Memory again frees the
  // earlier region and leaves its handles dangling.
  Memory = AllocateRegion(Volume.size());
  std::memcpy(Memory.get(), Volume.data(), Volume.size());
  // This is EXPECT and not ASSERT because the function returns a value, and a fatal gtest
  // assertion works only in a function returning void. After a bad header the walk therefore still
  // runs.
  EXPECT_TRUE(IsValidFvHeader(Memory.get(), Volume.size()));
  std::vector<uint8_t> Names;
  EFI_PEI_FILE_HANDLE File = nullptr;
  // A null handle asks for the first file. Each call then takes the handle it gave last and
  // replaces it with the next one, until an error status ends the loop.
  while (!EFI_ERROR(FindNextFfsFile(Memory.get(), nullptr, EFI_FV_FILETYPE_ALL, &File))) {
    Names.push_back(((EFI_FFS_FILE_HEADER *)File)->Name.Data1 & 0xFF);
  }
  return Names;
}

TEST(FvBuild, VolumesWalkInEveryFormAndPolarity) {
  for (bool Ffs3 : {false, true}) {
    for (bool Polarity : {false, true}) {
      SCOPED_TRACE(testing::Message() << "ffs3 " << Ffs3 << " polarity " << Polarity);
      PeiTestMachine Machine;
      kest::fvbuild::VolumeSpec Spec;
      Spec.Ffs3 = Ffs3;
      Spec.ErasePolarity = Polarity;
      Spec.Name = Name(0x77);
      // The three files cover different paths: a small one with a data checksum, one of 5000 bytes
      // without, and one whose data is empty. The same list has to come back for both formats and
      // both erase polarities.
      Spec.Files = {File(1, kest::fvbuild::kFileTypePeim, {1, 2, 3}),
                    File(2, kest::fvbuild::kFileTypeFreeform, Bytes(5000, 0x5A), false),
                    File(3, kest::fvbuild::kFileTypeRaw, {})};
      std::unique_ptr<uint8_t, AlignedFree> Memory;
      EXPECT_EQ(Walk(kest::fvbuild::BuildVolume(Spec), Memory), (std::vector<uint8_t>{1, 2, 3}));
      // The walker raises a breakpoint when a checksum fails, so a count of zero shows more than
      // the list of names does: no file was complained about on the way.
      EXPECT_EQ(vm::TheMachine().Cpu.Breakpoints(), 0u) << "a checksum the walker refused";
    }
  }
}

TEST(FvBuild, LargeFilesAndSectionsNeedFfs3) {
  PeiTestMachine Machine;
  kest::fvbuild::VolumeSpec Spec;
  // The size field of a plain file header has 24 bits, so it ends at 0xFFFFFF. Data of 0x1000000
  // bytes is one more than that before any header is added, and needs the extended size that only
  // the ffs3 format has.
  Spec.Files = {File(1, kest::fvbuild::kFileTypeRaw, Bytes(0x1000000, 1))};
  EXPECT_THROW(kest::fvbuild::BuildVolume(Spec), std::runtime_error);
  Spec.Ffs3 = true;
  Bytes Volume = kest::fvbuild::BuildVolume(Spec);
  std::unique_ptr<uint8_t, AlignedFree> Memory;
  EXPECT_EQ(Walk(Volume, Memory), (std::vector<uint8_t>{1}));
  EXPECT_EQ(vm::TheMachine().Cpu.Breakpoints(), 0u);
  // The first file follows the volume header directly: 56 bytes of fixed fields, 8 for one block
  // map entry and 8 for the entry that ends the map make 72, already a multiple of the 8 bytes
  // that files are aligned to.
  auto *Header = (EFI_FFS_FILE_HEADER *)(Memory.get() + 72);
  EXPECT_EQ(Header->Attributes & FFS_ATTRIB_LARGE_FILE, FFS_ATTRIB_LARGE_FILE);
}

// Each expression compiled by the tool evaluates as C++ evaluates it, over every combination
// of two installed PPIs.
TEST(FvBuild, DepexCompilerAgreesWithTheEvaluator) {
  const char *A = "AAAAAAAA-0000-4000-8000-000000000001";
  const char *B = "BBBBBBBB-0000-4000-8000-000000000002";
  struct Row {
    std::string Expression;
    // A plain function pointer is enough because the lambdas in the table capture nothing. Its
    // arguments say whether the first and the second PPI are installed.
    bool (*Expected)(bool, bool);
  };
  const std::string SA = A, SB = B;
  // Several rows pin down precedence. With only the first PPI installed, the row ending in OR ...
  // AND FALSE is true if AND binds tighter, but would be false if read from left to right. The two
  // NOT rows differ in the same way: without parentheses NOT covers just the first operand.
  const Row kRows[] = {
      {SA, [](bool a, bool) { return a; }},
      {SA + " AND " + SB, [](bool a, bool b) { return a && b; }},
      {SA + " OR " + SB, [](bool a, bool b) { return a || b; }},
      {"NOT " + SA + " AND " + SB, [](bool a, bool b) { return !a && b; }},
      {"NOT (" + SA + " AND " + SB + ")", [](bool a, bool b) { return !(a && b); }},
      {SA + " OR " + SB + " AND FALSE", [](bool a, bool) { return a; }},
      {"TRUE", [](bool, bool) { return true; }},
      {"(" + SA + " OR TRUE) AND NOT FALSE", [](bool, bool) { return true; }},
  };
  // These are the two GUID strings in structure form. The first three groups of the text are
  // numbers, while the last two are taken byte by byte into the final array, so 8000 becomes 0x80,
  // 0 and the last digit lands in the eighth byte.
  EFI_GUID GuidA = {0xAAAAAAAA, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};
  EFI_GUID GuidB = {0xBBBBBBBB, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 2}};
  // Bit 0 of Mask installs the first PPI and bit 1 the second, so 0 to 3 are the four
  // combinations. The machine is built anew for each one, so that nothing installed for the last
  // mask is found under the next.
  for (int Mask = 0; Mask < 4; Mask++) {
    PeiTestMachine Machine;
    // The flags are 0x10 for a PPI and 0x80000000 for the end of the list, which makes each
    // descriptor a complete list of one.
    EFI_PEI_PPI_DESCRIPTOR DescriptorA = {0x80000010, &GuidA, nullptr};
    EFI_PEI_PPI_DESCRIPTOR DescriptorB = {0x80000010, &GuidB, nullptr};
    if (Mask & 1) {
      ASSERT_EQ(PeiInstallPpi(Machine.PeiServices(), &DescriptorA), EFI_SUCCESS);
    }
    if (Mask & 2) {
      ASSERT_EQ(PeiInstallPpi(Machine.PeiServices(), &DescriptorB), EFI_SUCCESS);
    }
    for (const Row &Row : kRows) {
      Bytes Code = kest::fvbuild::CompileDepex(Row.Expression);
      EXPECT_EQ(bool(EvaluateDepex(Machine.PeiServices(), Code.data(), Code.size())),
                Row.Expected(Mask & 1, Mask & 2))
          << Row.Expression << " with mask " << Mask;
    }
  }
}

TEST(FvBuild, DepexSyntaxErrorsNameTheirColumn) {
  // In order: no expression, an operator without operands, an open parenthesis, two operands with
  // no operator between them, a malformed GUID, and NOT with nothing to negate.
  for (const char *Bad : {"", "AND", "(TRUE", "TRUE FALSE", "1234-5678", "NOT"}) {
    SCOPED_TRACE(Bad);
    EXPECT_THROW(kest::fvbuild::CompileDepex(Bad), std::runtime_error);
  }
  try {
    kest::fvbuild::CompileDepex("TRUE AND )");
    FAIL();
  } catch (const std::runtime_error &Error) {
    // Columns count from 1: TRUE takes 1 to 4, AND takes 6 to 8, and the parenthesis that stands
    // where an operand should be is at 10.
    EXPECT_NE(std::string(Error.what()).find("column 10"), std::string::npos) << Error.what();
  }
}

// The PEIM fixture linked with 4 KB section alignment, or the "aligned" one with 8 KB.
Bytes Fixture(const char *Variant = "default") {
  std::ifstream In(std::string(KEST_PEIM_FIXTURE_DIR) + "/PeimFixture-" + Variant + ".efi",
                   std::ios::binary);
  // Stream buffer iterators hand over the raw bytes. Formatted stream iterators would skip those
  // that look like white space and so damage the image.
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// Read from memory without bounds: the image runs where it lies.
[[nodiscard]] EFI_STATUS EFIAPI ReadInPlace(VOID *FileHandle, UINTN FileOffset, UINTN *ReadSize,
                                            VOID *Buffer) {
  // When source and destination are the same address there is nothing to move, and memcpy must not
  // be given overlapping ranges. This is the case that loading an image where it lies depends on.
  if ((uint8_t *)FileHandle + FileOffset != Buffer) {
    std::memcpy(Buffer, (uint8_t *)FileHandle + FileOffset, *ReadSize);
  }
  return EFI_SUCCESS;
}

// Images placed to run in place: the link address the loader reads is where each one lies, so
// that running it needs no relocation.
TEST(FvBuild, InPlaceImagesAreLinkedAtTheirFlashAddress) {
  auto Flash = AllocateRegion(0x40000, 0x10000);
  // The region stands in for flash: its address in this process is the base that images are linked
  // for, so they can be checked at the very place they were built for.
  uint64_t Base = uintptr_t(Flash.get());
  Bytes Pe = Fixture();
  for (bool Te : {true, false}) {
    SCOPED_TRACE(Te ? "TE" : "PE32");
    kest::fvbuild::FileSpec File;
    File.Name = Name(1);
    File.Type = kest::fvbuild::kFileTypePeim;
    kest::fvbuild::SectionSpec Image;
    if (Te) {
      Image.Type = kest::fvbuild::kSectionTe;
      Image.Data = kest::fvbuild::ConvertToTe(Pe);
      // Bytes 6 and 7 of a TE header hold, low byte first, how many bytes of the original PE
      // headers were stripped.
      uint16_t Stripped = uint16_t(Image.Data[6] | Image.Data[7] << 8);
      Image.DataAlignment = 8;
      // Place gets the offset of the section's data in the volume and returns the image linked for
      // it. A TE image has its 40-byte header in place of the stripped bytes, so the start of the
      // PE image would lie Stripped - 40 bytes below the data. Were Stripped 0x200, that is 472
      // bytes. The conversion comes after the rebase, since RebaseInPlace works on the PE form. Pe
      // is captured by reference and has to outlive BuildVolume.
      Image.Place = [&Pe, Base, Stripped](uint64_t Offset) {
        return kest::fvbuild::ConvertToTe(
            kest::fvbuild::RebaseInPlace(Pe, Base + Offset - (Stripped - 40)));
      };
    } else {
      Image.Type = kest::fvbuild::kSectionPe32;
      // This first link address is only provisional. Place has to put the address in the flash
      // region there, or the comparison of ImageAddress with Data below fails.
      Image.Data = kest::fvbuild::RebaseInPlace(Pe, 0x140000000);
      // A PE32 image keeps its headers whole, so the data begins where the image begins, and
      // aligning it to the 4 KB of the fixture's sections aligns the sections too.
      Image.DataAlignment = 4096;
      Image.Place = [&Pe, Base](uint64_t Offset) {
        return kest::fvbuild::RebaseInPlace(Pe, Base + Offset);
      };
    }
    File.Sections = {Image};
    kest::fvbuild::VolumeSpec Spec;
    Spec.Files = {File};
    Bytes Volume = kest::fvbuild::BuildVolume(Spec);
    // The copy has to go to the start of Flash and nowhere else, as the images inside were linked
    // for Base plus their offset.
    std::memcpy(Flash.get(), Volume.data(), Volume.size());
    PeiTestMachine Machine;
    // The volume is recorded with the foundation before a file's information or a section is asked
    // for; the other tests that call these services keep the same order.
    AppendVolumeRecord(&Machine.Private(), (EFI_FIRMWARE_VOLUME_HEADER *)Flash.get(),
                       &mPeiFfs2FwVol.Fv, Flash.get(), 0);
    EFI_PEI_FILE_HANDLE Handle = nullptr;
    ASSERT_EQ(FindNextFfsFile(Flash.get(), nullptr, EFI_FV_FILETYPE_PEIM, &Handle), EFI_SUCCESS);
    VOID *Data = nullptr;
    // Instance counts from 1 and is passed by pointer, so it is set anew before the call: 1 asks
    // for the first section of the type.
    UINTN Instance = 1;
    UINT32 Authentication = 0;
    EFI_FV_FILE_INFO Info;
    ASSERT_EQ(mPeiFfs2FwVol.Fv.GetFileInfo(&mPeiFfs2FwVol.Fv, Handle, &Info), EFI_SUCCESS);
    ASSERT_EQ(ProcessSection(&Machine.Private(), Image.Type, &Instance, Info.Buffer,
                             Info.BufferSize, &Data, &Authentication, FALSE),
              EFI_SUCCESS);
    PE_LOADER_CONTEXT Context = {};
    Context.Handle = Data;
    Context.ImageRead = ReadInPlace;
    ASSERT_EQ(PeCoffLoaderGetImageInfo(&Context), EFI_SUCCESS) << Context.ImageError;
    // ImageAddress comes from the image's own header and Data is where the section was found. For
    // a TE image they agree only when the loader adds back the Stripped - 40 bytes that Place
    // subtracted.
    EXPECT_EQ(Context.ImageAddress, uintptr_t(Data));
    if (!Te) {
      EXPECT_EQ(uintptr_t(Data) % 4096, 0u);
    }
    // Loading it where it lies copies nothing and relocates by nothing.
    Bytes Before((uint8_t *)Data, (uint8_t *)Data + Context.ImageSize);
    ASSERT_EQ(PeCoffLoaderLoadImage(&Context), EFI_SUCCESS) << Context.ImageError;
    ASSERT_EQ(PeCoffLoaderRelocateImage(&Context), EFI_SUCCESS);
    // A loader that moved a section or applied a nonzero relocation would have changed these
    // bytes. The copy in Before was taken ahead of both calls.
    EXPECT_EQ(std::memcmp(Before.data(), Data, Before.size()), 0);
  }
}

// Gives each test a folder of its own, named after the process and the test, with the PEIM fixture
// in it as Peim.efi. Manifests written there name their input files without a path, so those files
// are put beside the manifest. The folder and everything in it go when the test ends.
class Manifests : public testing::Test {
 protected:
  Manifests() {
    Folder_ = std::filesystem::temp_directory_path() /
              ("kest-fvbuild-" + std::to_string(::getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(Folder_);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a test can read the file.
    std::ofstream(Folder_ / "Peim.efi", std::ios::binary)
        .write((const char *)Fixture().data(), std::streamsize(Fixture().size()));
  }
  ~Manifests() override { std::filesystem::remove_all(Folder_); }
  // Returns the full path for BuildFromManifest. The file is already closed by then, and writing
  // the same name again replaces what it held, as the loop over several images does.
  std::string Write(const char *Name, const std::string &Text) {
    std::ofstream(Folder_ / Name) << Text;
    return (Folder_ / Name).string();
  }
  std::filesystem::path Folder_;
};

// A file marked nochecksum is still found after the image in it wrote its data in place; one
// with its data checksum is not.
TEST_F(Manifests, NoChecksumFilesSurviveWritesToTheirData) {
  // The images are linked for 0x820000 but only walked here and not run, so it does not matter
  // that the volume is read at another address.
  Bytes Volume = kest::fvbuild::BuildFromManifest(
      Write("xip.manifest",
            "volume format=ffs2 base=0x820000\n"
            "file type=peim name=00000001-1122-3344-0102-030405060708 te=Peim.efi xip nochecksum\n"
            "file type=peim name=00000002-1122-3344-0102-030405060708 te=Peim.efi xip\n"));
  PeiTestMachine Machine;
  std::unique_ptr<uint8_t, AlignedFree> Memory;
  ASSERT_EQ(Walk(Volume, Memory), (std::vector<uint8_t>{1, 2}));
  EFI_PEI_FILE_HANDLE File = nullptr;
  ASSERT_EQ(FindNextFfsFile(Memory.get(), nullptr, EFI_FV_FILETYPE_ALL, &File), EFI_SUCCESS);
  auto *First = (EFI_FFS_FILE_HEADER *)File;
  EXPECT_EQ(First->Attributes & FFS_ATTRIB_CHECKSUM, 0);
  // Without a data checksum the field holds a fixed value in place of a computed one, so changed
  // data has nothing to disagree with.
  EXPECT_EQ(First->IntegrityCheck.Checksum.File, FFS_FIXED_CHECKSUM);
  // File still holds the first file's handle, so this call moves on to the second.
  ASSERT_EQ(FindNextFfsFile(Memory.get(), nullptr, EFI_FV_FILETYPE_ALL, &File), EFI_SUCCESS);
  auto *Second = (EFI_FFS_FILE_HEADER *)File;
  ((uint8_t *)First)[sizeof(EFI_FFS_FILE_HEADER) + 64] ^= 0x5A;
  ((uint8_t *)Second)[sizeof(EFI_FFS_FILE_HEADER) + 64] ^= 0x5A;
  // One body byte in each file has now been changed. XOR with 0x5A cannot leave a byte as it was,
  // so the second file's data checksum no longer holds, while both file headers are untouched and
  // still valid.
  std::vector<uint8_t> Names;
  File = nullptr;
  while (!EFI_ERROR(FindNextFfsFile(Memory.get(), nullptr, EFI_FV_FILETYPE_ALL, &File))) {
    Names.push_back(((EFI_FFS_FILE_HEADER *)File)->Name.Data1 & 0xFF);
  }
  EXPECT_EQ(Names, (std::vector<uint8_t>{1}));
  EXPECT_EQ(vm::TheMachine().Cpu.Breakpoints(), 1u);  // the corrupted file's assertion
}

// A raw file is unsectioned: its body is the data as given.
TEST_F(Manifests, ARawFileHoldsItsDataUnsectioned) {
  std::ofstream(Folder_ / "Data.bin") << "12345";
  Bytes Volume = kest::fvbuild::BuildFromManifest(Write(
      "raw.manifest",
      "volume format=ffs2\nfile type=raw name=00000001-1122-3344-0102-030405060708 raw=Data.bin\n"));
  PeiTestMachine Machine;
  std::unique_ptr<uint8_t, AlignedFree> Memory;
  ASSERT_EQ(Walk(Volume, Memory), (std::vector<uint8_t>{1}));
  EFI_PEI_FILE_HANDLE File = nullptr;
  ASSERT_EQ(FindNextFfsFile(Memory.get(), nullptr, EFI_FV_FILETYPE_RAW, &File), EFI_SUCCESS);
  auto *Header = (EFI_FFS_FILE_HEADER *)File;
  // The size is 24 bits, low byte first, and counts the header: 24 + 5 = 29 here. Subtracting the
  // header leaves the five characters, with no section header in front of them.
  uint32_t Size = Header->Size[0] | Header->Size[1] << 8 | Header->Size[2] << 16;
  EXPECT_EQ(std::string((const char *)(Header + 1), Size - sizeof(*Header)), "12345");
  try {
    kest::fvbuild::BuildFromManifest(Write("raw-pe.manifest",
                                           "volume\nfile type=raw name=00000001-1122-3344-0102-"
                                           "030405060708 te=Peim.efi\n"));
    ADD_FAILURE() << "a raw file without raw= was accepted";
  } catch (const std::runtime_error &Error) {
    EXPECT_NE(std::string(Error.what()).find("raw-pe.manifest:2: a raw file holds raw= data"),
              std::string::npos)
        << Error.what();
  }
}

// An inner volume built from one manifest goes into an FV image file of another, behind the
// a-priori file and a PEIM with its dependency expression.
TEST_F(Manifests, DescribeNestedVolumesAprioriFilesAndDepex) {
  // The manifest gives alignment as a power of two: 12 asks for 4096 bytes.
  Bytes Inner = kest::fvbuild::BuildFromManifest(
      Write("inner.manifest",
            "volume format=ffs3 alignment=12\n"
            "file type=peim name=00000009-1122-3344-0102-030405060708 te=Peim.efi\n"));
  std::ofstream(Folder_ / "inner.fv", std::ios::binary)
      .write((const char *)Inner.data(), std::streamsize(Inner.size()));
  Bytes Outer = kest::fvbuild::BuildFromManifest(Write(
      "outer.manifest",
      "# the boot volume\n"
      "volume format=ffs2 polarity=0 base=0x820000\n"
      "apriori 00000002-1122-3344-0102-030405060708\n"
      "file type=peim name=00000001-1122-3344-0102-030405060708 pe=Peim.efi\n"
      "file type=peim name=00000002-1122-3344-0102-030405060708 te=Peim.efi xip depex=\"TRUE AND NOT FALSE\"\n"
      "file type=fv name=00000003-1122-3344-0102-030405060708 fv=inner.fv\n"));
  PeiTestMachine Machine;
  std::unique_ptr<uint8_t, AlignedFree> Memory;
  // The a-priori file comes first, and its well-known GUID begins with 0x1B45CC0A, which gives the
  // 0x0A. The files that follow keep the manifest's order, although the a-priori list names only
  // the second PEIM.
  EXPECT_EQ(Walk(Outer, Memory), (std::vector<uint8_t>{0x0A, 1, 2, 3}));
  EXPECT_EQ(vm::TheMachine().Cpu.Breakpoints(), 0u);
  AppendVolumeRecord(&Machine.Private(), (EFI_FIRMWARE_VOLUME_HEADER *)Memory.get(),
                     &mPeiFfs2FwVol.Fv, Memory.get(), 0);
  EFI_PEI_FILE_HANDLE File = nullptr;
  ASSERT_EQ(FindNextFfsFile(Memory.get(), nullptr, EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE, &File),
            EFI_SUCCESS);
  EFI_FV_FILE_INFO Info;
  ASSERT_EQ(mPeiFfs2FwVol.Fv.GetFileInfo(&mPeiFfs2FwVol.Fv, File, &Info), EFI_SUCCESS);
  VOID *InnerData = nullptr;
  UINTN Instance = 1;
  UINT32 Authentication = 0;
  ASSERT_EQ(ProcessSection(&Machine.Private(), EFI_SECTION_FIRMWARE_VOLUME_IMAGE, &Instance,
                           Info.Buffer, Info.BufferSize, &InnerData, &Authentication, FALSE),
            EFI_SUCCESS);
  // The inner volume sits on the 4 KB its header asks for, and is the one built before.
  EXPECT_EQ((uintptr_t(InnerData) - uintptr_t(Memory.get())) % 4096, 0u);
  // InnerData points into the outer volume, so comparing the whole length shows that embedding the
  // inner volume changed none of its bytes.
  EXPECT_EQ(std::memcmp(InnerData, Inner.data(), Inner.size()), 0);
  EXPECT_TRUE(IsValidFvHeader(InnerData, Inner.size()));
}

// An image run in place has its sections at the alignment it was linked with, behind a raw
// file and a dependency expression that push it off: its file says so with its alignment
// attribute, a pad file puts the file's data there, and the volume asks for as much.
TEST_F(Manifests, InPlaceImagesRunAtTheirLinkedAlignment) {
  std::ofstream(Folder_ / "Aligned.efi", std::ios::binary)
      .write((const char *)Fixture("aligned").data(), std::streamsize(Fixture("aligned").size()));
  // Five bytes behind a 24-byte header make a file of 29 bytes, so whatever follows does not fall
  // on a large boundary by chance.
  std::ofstream(Folder_ / "Odd.bin") << "12345";
  auto Flash = AllocateRegion(0x80000, 0x10000);
  uint64_t Base = uintptr_t(Flash.get());
  struct Row {
    const char *Image;
    const char *Form;
    const char *Place;
    uint32_t Alignment;      // the image's section alignment
    // The attribute can express only certain steps, and none lies between 4 KB and 32 KB. An image
    // linked at 8192 therefore needs a file aligned to 32768.
    uint32_t FileAlignment;  // the smallest the file attribute can say that holds it
  };
  // A TE image not placed for its flash address still runs where it lies before memory.
  const Row kRows[] = {{"Peim.efi", "te", "xip", 4096, 4096},
                       {"Aligned.efi", "te", "xip", 8192, 32768},
                       {"Peim.efi", "te", "", 4096, 4096},
                       {"Peim.efi", "pe", "xip", 4096, 4096}};
  for (const Row &Row : kRows) {
    {
      const char *Place = Row.Place;
      SCOPED_TRACE(std::string(Row.Image) + " " + Row.Form + " " + Place);
      // The base is the region's address in this process, written in decimal. It differs from run
      // to run, so the manifest has to be put together here.
      Bytes Volume = kest::fvbuild::BuildFromManifest(
          Write("aligned.manifest",
                "volume format=ffs2 base=" + std::to_string(Base) +
                    "\n"
                    "file type=raw name=00000001-1122-3344-0102-030405060708 raw=Odd.bin\n"
                    "file type=peim name=00000002-1122-3344-0102-030405060708 depex=TRUE " +
                    Row.Form + "=" + Row.Image + " " + Place + "\n"));
      // A fatal assertion, because the copy on the next line would otherwise write past the end of
      // the region.
      ASSERT_LE(Volume.size(), 0x80000u);
      std::memcpy(Flash.get(), Volume.data(), Volume.size());
      auto *Header = (EFI_FIRMWARE_VOLUME_HEADER *)Flash.get();
      // Bits 16 to 20 of the volume's attributes hold its alignment as a power of two, so 12 there
      // means 4096. A file can only be as aligned in memory as the volume it sits in, hence at
      // least the file's own figure.
      EXPECT_GE(1u << ((Header->Attributes >> 16) & 0x1F), Row.FileAlignment);
      PeiTestMachine Machine;
      AppendVolumeRecord(&Machine.Private(), Header, &mPeiFfs2FwVol.Fv, Flash.get(), 0);
      EFI_PEI_FILE_HANDLE Handle = nullptr;
      std::vector<uint8_t> Names;
      while (!EFI_ERROR(FindNextFfsFile(Flash.get(), nullptr, EFI_FV_FILETYPE_ALL, &Handle))) {
        Names.push_back(((EFI_FFS_FILE_HEADER *)Handle)->Name.Data1 & 0xFF);
      }
      EXPECT_EQ(Names, (std::vector<uint8_t>{1, 2}));  // pad files are no files
      ASSERT_EQ(FindNextFfsFile(Flash.get(), nullptr, EFI_FV_FILETYPE_PEIM, &Handle), EFI_SUCCESS);
      EFI_FV_FILE_INFO Info;
      ASSERT_EQ(mPeiFfs2FwVol.Fv.GetFileInfo(&mPeiFfs2FwVol.Fv, Handle, &Info), EFI_SUCCESS);
      // The low bits hold the exponent: 12 for 4096, 15 for 32768. What lies on that boundary is
      // the file's data and not its header, as the next check shows.
      EXPECT_EQ(1u << (Info.FileAttributes & 0xFF), Row.FileAlignment);
      EXPECT_EQ(uintptr_t(Info.Buffer) % Row.FileAlignment, 0u);
      VOID *Data = nullptr;
      UINTN Instance = 1;
      UINT32 Authentication = 0;
      uint8_t Type = Row.Form[0] == 't' ? EFI_SECTION_TE : EFI_SECTION_PE32;
      ASSERT_EQ(ProcessSection(&Machine.Private(), Type, &Instance, Info.Buffer, Info.BufferSize,
                               &Data, &Authentication, FALSE),
                EFI_SUCCESS);
      PE_LOADER_CONTEXT Context = {};
      Context.Handle = Data;
      Context.ImageRead = ReadInPlace;
      ASSERT_EQ(PeCoffLoaderGetImageInfo(&Context), EFI_SUCCESS) << Context.ImageError;
      // The row without xip was not linked for this address, so only its alignment is checked and
      // not its link address.
      if (*Place != 0) {
        EXPECT_EQ(Context.ImageAddress, uintptr_t(Data));  // linked where it lies
      }
      // The code: the image's first section, at its address from where the image begins.
      uint64_t ImageStart = uintptr_t(Data);
      uint32_t BaseOfCode = 0;
      if (Context.IsTeImage) {
        auto *Te = (EFI_TE_IMAGE_HEADER *)Data;
        // The same correction as in the Place callback for TE images: the addresses in the header
        // count from where the unstripped image would begin, StrippedSize minus the 40-byte header
        // below the data.
        ImageStart -= Te->StrippedSize - sizeof(EFI_TE_IMAGE_HEADER);
        BaseOfCode = Te->BaseOfCode;
      } else {
        // The 32-bit value at 0x3C is the offset of the PE signature. BaseOfCode is 44 bytes on
        // from there: 4 for the signature, 20 for the file header and 20 into the optional header.
        BaseOfCode = *(uint32_t *)((uint8_t *)Data + *(uint32_t *)((uint8_t *)Data + 0x3C) + 44);
      }
      EXPECT_EQ(ImageStart % Row.Alignment, 0u) << std::hex << ImageStart;
      EXPECT_EQ((ImageStart + BaseOfCode) % Row.Alignment, 0u);
      EXPECT_EQ(vm::TheMachine().Cpu.Breakpoints(), 0u);
    }
  }
}

TEST_F(Manifests, ErrorsNameTheirLine) {
  std::string Path =
      Write("bad.manifest",
            "volume\n"
            "file type=peim name=00000001-1122-3344-0102-030405060708 te=Peim.efi\n"
            "file type=peim name=00000002-1122-3344-0102-030405060708 te=Peim.efi xip\n");
  try {
    kest::fvbuild::BuildFromManifest(Path);
    FAIL() << "xip without a base was accepted";
  } catch (const std::runtime_error &Error) {
    EXPECT_NE(std::string(Error.what()).find("bad.manifest:3: xip needs the volume's base address"),
              std::string::npos)
        << Error.what();
  }
  // Images placed for a base off the volume's alignment would run off their own.
  try {
    // 0x820100 is 0x100 past a multiple of 0x1000. The message carries no line number because the
    // fault lies between the base and the alignment of the whole volume and not in one line.
    kest::fvbuild::BuildFromManifest(
        Write("base.manifest",
              "volume base=0x820100\n"
              "file type=peim name=00000001-1122-3344-0102-030405060708 te=Peim.efi xip\n"));
    FAIL() << "a base off the alignment was accepted";
  } catch (const std::runtime_error &Error) {
    EXPECT_NE(std::string(Error.what())
                  .find("base.manifest: base 0x820100 is off the volume's alignment 0x1000"),
              std::string::npos)
        << Error.what();
  }
  EXPECT_THROW(
      kest::fvbuild::BuildFromManifest(Write("unknown.manifest", "volume\nfile type=dxe name=x\n")),
      std::runtime_error);
  EXPECT_THROW(kest::fvbuild::BuildFromManifest(Write("quote.manifest", "file depex=\"TRUE\n")),
               std::runtime_error);
}

// What is not a file is refused by name and reason, as the manifest and as a file it names;
// the program says so in one line and fails.
TEST_F(Manifests, ADirectoryIsNotAFile) {
  // On Linux a directory can be opened for reading and only the read fails, so a reader that
  // checks just the open would take it for an empty manifest.
  try {
    kest::fvbuild::BuildFromManifest(Folder_.string());
    FAIL() << "a directory was read as a manifest";
  } catch (const std::runtime_error &Error) {
    EXPECT_EQ(std::string(Error.what()), "cannot read " + Folder_.string() + ": Is a directory");
  }
  // The dot names the manifest's own folder. The failure belongs to a line this time, so the
  // message starts with the manifest and its line number.
  std::string Manifest = Write(
      "dir.manifest", "volume\nfile type=peim name=00000001-1122-3344-0102-030405060708 te=.\n");
  try {
    kest::fvbuild::BuildFromManifest(Manifest);
    FAIL() << "a directory was read as an image";
  } catch (const std::runtime_error &Error) {
    EXPECT_NE(std::string(Error.what()).find("dir.manifest:2: cannot read "), std::string::npos);
    EXPECT_NE(std::string(Error.what()).find(": Is a directory"), std::string::npos)
        << Error.what();
  }
  struct Row {
    std::string Manifest;
    std::string Output;
    std::string Message;
  };
  const Row kRows[] = {
      {Folder_.string(), (Folder_ / "out.fv").string(),
       "cannot read " + Folder_.string() + ": Is a directory"},
      {(Folder_ / "missing").string(), (Folder_ / "out.fv").string(), "No such file or directory"},
      {Write("ok.manifest", "volume\n"), Folder_.string(),
       "cannot write " + Folder_.string() + ": Is a directory"},
  };
  for (const Row &Row : kRows) {
    // The shell joins standard error to standard output, so the pipe also carries the message when
    // the program writes it as an error.
    std::string Command =
        std::string(KEST_FVBUILD) + " " + Row.Manifest + " " + Row.Output + " 2>&1";
    FILE *Pipe = popen(Command.c_str(), "r");
    ASSERT_NE(Pipe, nullptr);
    std::string Output;
    char Buffer[512];
    while (size_t Count = fread(Buffer, 1, sizeof(Buffer), Pipe)) {
      Output.append(Buffer, Count);
    }
    // pclose returns a wait status and not the exit code itself; WEXITSTATUS takes the code out of
    // it.
    int Status = pclose(Pipe);
    EXPECT_EQ(WEXITSTATUS(Status), 1) << Command;
    // A single newline in the combined output means the program printed its one message and
    // nothing else.
    EXPECT_EQ(std::count(Output.begin(), Output.end(), '\n'), 1) << Output;
    EXPECT_NE(Output.find("kest-fvbuild: "), std::string::npos) << Output;
    EXPECT_NE(Output.find(Row.Message), std::string::npos) << Output;
    // A run that fails must not leave an output file behind for a later build step to pick up.
    EXPECT_FALSE(std::filesystem::exists(Folder_ / "out.fv"));
  }
}

}  // namespace
}  // namespace kest::test
