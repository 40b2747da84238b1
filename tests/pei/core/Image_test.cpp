// PEIM image loading from files of a volume: the TE section first, in place before memory,
// into aligned code pages after it, and the debug file name in the log.
#include "pei/core/Image.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "IndustryStandard/PeImage.h"
#include "pei/core/FwVol.h"
#include "pei/core/Memory.h"
#include "pei/core/Ppi.h"
#include "tests/pei/FvImage.h"
#include "tests/pei/PeiTestMachine.h"
#include "tools/fvbuild/ImageForms.h"

namespace kest::test {

void FillServiceTable(EFI_PEI_SERVICES &Table) { Table = gPs; }

namespace {

Bytes ReadFixture(const char *Name) {
  std::ifstream In(std::string(KEST_PEIM_FIXTURE_DIR) + "/PeimFixture-" + Name + ".efi",
                   std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

EFI_GUID Name(uint32_t N) { return {N, 0x1A6E, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 4}}; }

class Loading : public testing::Test {
 protected:
  Loading() {
    EXPECT_EQ(PeiInstallPpi(Machine_.PeiServices(), &mPeiFfs2FvPpiList), EFI_SUCCESS);
    EXPECT_EQ(PeiInstallPpi(Machine_.PeiServices(), &gPpiLoadFilePpiList), EFI_SUCCESS);
  }
  // The one file of a new volume.
  EFI_PEI_FILE_HANDLE Add(const Bytes &Data) {
    VolumeSpec Spec;
    Spec.Files = {{Name(1), EFI_FV_FILETYPE_PEIM, Data}};
    Bytes Image = Volume(Spec);
    Volumes_.push_back(AllocateRegion(Image.size()));
    std::memcpy(Volumes_.back().get(), Image.data(), Image.size());
    auto *Header = (EFI_FIRMWARE_VOLUME_HEADER *)Volumes_.back().get();
    AppendVolumeRecord(&Machine_.Private(), Header, &mPeiFfs2FwVol.Fv, Header, 0);
    EFI_PEI_FILE_HANDLE File = nullptr;
    EXPECT_EQ(FindNextFfsFile(Header, nullptr, EFI_FV_FILETYPE_PEIM, &File), EFI_SUCCESS);
    return File;
  }
  VOID *SectionData(EFI_PEI_FILE_HANDLE File, EFI_SECTION_TYPE Type) {
    VOID *Data = nullptr;
    EXPECT_EQ(PeiFfsFindSectionData(Machine_.PeiServices(), Type, File, &Data), EFI_SUCCESS);
    return Data;
  }

  PeiTestMachine Machine_{1024 * 1024};
  std::vector<std::unique_ptr<uint8_t, AlignedFree>> Volumes_;
};

// The raw section in front puts the TE header on an 8-byte boundary.
Bytes TeThenPe() {
  return Sections({Section(EFI_SECTION_RAW, {}),
                   Section(EFI_SECTION_TE, kest::fvbuild::ConvertToTe(ReadFixture("default"))),
                   Section(EFI_SECTION_PE32, ReadFixture("aligned"))});
}

TEST_F(Loading, BeforeMemoryTheTeSectionRunsInPlace) {
  EFI_PEI_FILE_HANDLE File = Add(TeThenPe());
  EFI_PHYSICAL_ADDRESS Address = 0, Entry = 0;
  UINT64 Size = 0;
  UINT32 Authentication = 0xFF;
  ASSERT_EQ(LoadPeimImage(File, &Address, &Size, &Entry, &Authentication), EFI_SUCCESS);
  EXPECT_EQ(Address, uintptr_t(SectionData(File, EFI_SECTION_TE)));
  EXPECT_EQ(Authentication, 0u);
  EXPECT_GT(Entry, Address);
  EXPECT_TRUE(Machine_.AllocationHobs().empty())
      << "nothing is allocated for an image run in place";
}

TEST_F(Loading, AfterMemoryAnAlignedImageGetsAlignedCodePages) {
  EFI_PEI_FILE_HANDLE File = Add(Section(EFI_SECTION_PE32, ReadFixture("aligned")));
  Machine_.Private().PeiMemoryInstalled = TRUE;
  EFI_PHYSICAL_ADDRESS Address = 0, Entry = 0;
  UINT64 Size = 0;
  UINT32 Authentication = 0;
  ASSERT_EQ(LoadPeimImage(File, &Address, &Size, &Entry, &Authentication), EFI_SUCCESS);
  EXPECT_EQ(Address % 8192, 0u);
  auto Allocations = Machine_.AllocationHobs();
  ASSERT_EQ(Allocations.size(), 1u);
  const auto &Pages = Allocations[0]->AllocDescriptor;
  EXPECT_EQ(Pages.MemoryType, EfiBootServicesCode);
  EXPECT_EQ(Pages.MemoryLength, ALIGN_VALUE(Size + 8192, 4096));
  EXPECT_GE(Address, Pages.MemoryBaseAddress);
  EXPECT_LE(Address + Size, Pages.MemoryBaseAddress + Pages.MemoryLength);
  // The debug file name is logged bare, with its extension made "efi".
  const std::string &Log = vm::TheMachine().Debug.Output();
  EXPECT_NE(Log.find("Loading PEIM at 0x"), std::string::npos) << Log;
  size_t Line = Log.find("Loading PEIM at 0x");
  std::string Loaded = Log.substr(Line, Log.find('\n', Line) - Line);
  EXPECT_NE(Loaded.find(" PeimFixture-aligned.efi"), std::string::npos) << Loaded;
  EXPECT_EQ(Loaded.find('/'), std::string::npos) << Loaded;
}

// An image laid out for loading, not for running in place, would write its sections past its
// section's end: before memory it is refused instead.
TEST_F(Loading, AnImageNotLaidOutToRunInPlaceIsRefusedBeforeMemory) {
  Bytes Data = Section(EFI_SECTION_PE32, ReadFixture("default"));
  Data.resize(Data.size() + 16, 0xEE);
  EFI_PEI_FILE_HANDLE File = Add(Data);
  auto *Guard = (uint8_t *)SectionData(File, EFI_SECTION_PE32) + ReadFixture("default").size();
  EFI_PHYSICAL_ADDRESS Entry = 0;
  UINT32 Authentication = 0;
  EXPECT_EQ(LoadPeimImage(File, nullptr, nullptr, &Entry, &Authentication), EFI_LOAD_ERROR);
  EXPECT_EQ(Guard[0], 0xEE);
  EXPECT_EQ(vm::TheMachine().Cpu.Breakpoints(), 0u);
}

// After memory, an image at its link address whose pages cannot be had runs in place, and so
// must fit its section: a section size far beyond it is refused, not zeroed past the volume.
TEST_F(Loading, AnImageTooLargeForPagesRunsInPlaceOnlyWhenItFitsItsSection) {
  EFI_PEI_FILE_HANDLE File = Add(TeThenPe());
  auto *Te = (EFI_TE_IMAGE_HEADER *)SectionData(File, EFI_SECTION_TE);
  ASSERT_GT(Te->NumberOfSections, 0);
  Te->ImageBase = uintptr_t(Te) - (Te->StrippedSize - sizeof(EFI_TE_IMAGE_HEADER));
  auto *Last = (EFI_IMAGE_SECTION_HEADER *)(Te + 1) + (Te->NumberOfSections - 1);
  Last->VirtualSize = 0x10000000;
  Machine_.Private().PeiMemoryInstalled = TRUE;
  EFI_PHYSICAL_ADDRESS Entry = 0;
  UINT32 Authentication = 0;
  EXPECT_EQ(LoadPeimImage(File, nullptr, nullptr, &Entry, &Authentication), EFI_LOAD_ERROR);
  EXPECT_EQ(vm::TheMachine().Cpu.Breakpoints(), 0u);
}

// A TE image whose sections end before its headers: the pages hold the TE header all the same,
// which lies at the end of the stripped bytes.
TEST_F(Loading, ATeImageWithoutSectionsGetsPagesForItsHeader) {
  constexpr uint16_t kStripped = 4120;  // the header ends 24 bytes into a second page
  Bytes Image(264, 0);                  // the header reads take 264 bytes
  auto *Te = (EFI_TE_IMAGE_HEADER *)Image.data();
  Te->Signature = EFI_TE_IMAGE_HEADER_SIGNATURE;
  Te->Machine = IMAGE_FILE_MACHINE_X64;
  Te->Subsystem = EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER;
  Te->StrippedSize = kStripped;
  Te->BaseOfCode = kStripped + 80;
  Te->AddressOfEntryPoint = kStripped + 40;
  Te->DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC].VirtualAddress = kStripped;
  EFI_PEI_FILE_HANDLE File =
      Add(Sections({Section(EFI_SECTION_RAW, {}), Section(EFI_SECTION_TE, Image)}));
  Machine_.Private().PeiMemoryInstalled = TRUE;
  // The page below which the image's pages are taken.
  EFI_PHYSICAL_ADDRESS Guard = 0;
  ASSERT_EQ(PeiAllocatePages(Machine_.PeiServices(), EfiBootServicesData, 1, &Guard), EFI_SUCCESS);
  std::memset((void *)(uintptr_t)Guard, 0xEE, 64);
  EFI_PHYSICAL_ADDRESS Address = 0, Entry = 0;
  UINT32 Authentication = 0;
  ASSERT_EQ(LoadPeimImage(File, &Address, nullptr, &Entry, &Authentication), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp((void *)(uintptr_t)Address, Image.data(),
                        offsetof(EFI_TE_IMAGE_HEADER, ImageBase)),
            0);
  EXPECT_LE(Address + sizeof(EFI_TE_IMAGE_HEADER), Guard);
  for (size_t Offset = 0; Offset < 64; Offset++) {
    ASSERT_EQ(((uint8_t *)(uintptr_t)Guard)[Offset], 0xEE) << Offset;
  }
}

TEST_F(Loading, AFileWithoutAnImageSectionIsNotFound) {
  EFI_PEI_FILE_HANDLE File = Add(Section(EFI_SECTION_RAW, {1, 2, 3, 4}));
  EFI_PHYSICAL_ADDRESS Entry = 1;
  UINT32 Authentication = 1;
  EXPECT_EQ(LoadPeimImage(File, nullptr, nullptr, &Entry, &Authentication), EFI_NOT_FOUND);
  EXPECT_EQ(Entry, 0u);
  EXPECT_EQ(Authentication, 0u);
}

}  // namespace
}  // namespace kest::test
