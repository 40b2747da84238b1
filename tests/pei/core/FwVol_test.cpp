// Firmware volume, file and section services over volumes built in memory.
#include "pei/core/FwVol.h"

#include <gtest/gtest.h>

#include "Ppi/Decompress.h"
#include "pei/core/Ppi.h"
#include "tests/pei/FvImage.h"
#include "tests/pei/PeiTestMachine.h"
#include "tests/support/AssertRecords.h"

// GUIDs compare by value in expectations.
inline bool operator==(const GUID &A, const GUID &B) { return std::memcmp(&A, &B, 16) == 0; }

namespace kest::test {

// Tests call the services through this table by way of Ps(), so a service that a new test needs
// has to be set here first.
void FillServiceTable(EFI_PEI_SERVICES &Table) {
  Table.InstallPpi = PeiInstallPpi;
  Table.LocatePpi = PeiLocatePpi;
  Table.NotifyPpi = PeiNotifyPpi;
  Table.GetHobList = PeiGetHobList;
  Table.CreateHob = PeiCreateHob;
  Table.AllocatePool = PeiAllocatePool;
  Table.FfsFindNextVolume = PeiFfsFindNextVolume;
  Table.FfsFindNextFile = PeiFfsFindNextFile;
  Table.FfsFindSectionData = PeiFfsFindSectionData;
  Table.FfsFindFileByName = PeiFfsFindFileByName;
  Table.FfsGetFileInfo = PeiFfsGetFileInfo;
  Table.FfsGetVolumeInfo = PeiFfsGetVolumeInfo;
  Table.FindSectionData3 = PeiFfsFindSectionData3;
  Table.FfsGetFileInfo2 = PeiFfsGetFileInfo2;
}

namespace {

EFI_GUID Name(uint32_t N) { return {N, 0xF11E, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}}; }

// Eight bytes: a section header of 4 and 4 bytes of data. It is no real image, which is enough
// because these tests only look for sections and never load one.
const Bytes kPe = Section(EFI_SECTION_PE32, {1, 2, 3, 4});

class FirmwareVolumes : public testing::Test {
 protected:
  // Copies the volume into aligned memory and records it as a known volume.
  EFI_PEI_FV_HANDLE Add(const Bytes &Image, UINT32 Authentication = 0) {
    // Images_ owns the memory until the test ends, because both the record and the returned handle
    // point into it.
    Images_.push_back(AllocateRegion(Image.size() + 4096));
    std::memcpy(Images_.back().get(), Image.data(), Image.size());
    auto *Header = (EFI_FIRMWARE_VOLUME_HEADER *)Images_.back().get();
    // The header's own GUID picks the format code, so a test switches between FFS2 and FFS3
    // through Spec.Format alone.
    bool Ffs3 = std::memcmp(&Header->FileSystemGuid, &gEfiFirmwareFileSystem3Guid, 16) == 0;
    // Nothing checks the volume on this path, so tests can also record one whose files are damaged
    // and see how a walk deals with it.
    AppendVolumeRecord(&Machine_.Private(), Header, Ffs3 ? &mPeiFfs3FwVol.Fv : &mPeiFfs2FwVol.Fv,
                       Header, Authentication);
    return Header;
  }
  // The walk starts from a null handle and each call goes on behind the file the last one
  // returned. The call that finds no more files must also set the handle back to null.
  std::vector<EFI_GUID> FilesOfType(EFI_PEI_FV_HANDLE Fv, EFI_FV_FILETYPE Type) {
    std::vector<EFI_GUID> Names;
    EFI_PEI_FILE_HANDLE File = nullptr;
    while (!EFI_ERROR((*Ps())->FfsFindNextFile(Ps(), Type, Fv, &File))) {
      Names.push_back(((EFI_FFS_FILE_HEADER *)File)->Name);
    }
    EXPECT_EQ(File, nullptr);
    return Names;
  }
  CONST EFI_PEI_SERVICES **Ps() { return Machine_.PeiServices(); }

  PeiTestMachine Machine_;
  std::vector<std::unique_ptr<uint8_t, AlignedFree>> Images_;
};

TEST_F(FirmwareVolumes, WalkSkipsDeletedAndUnfinishedFilesInBothPolarities) {
  // The erase polarity decides whether a file's state bits are stored as they are or inverted, so
  // the same files must give the same result under both.
  for (uint32_t Attributes :
       {EFI_FVB2_MEMORY_MAPPED, EFI_FVB2_MEMORY_MAPPED | EFI_FVB2_ERASE_POLARITY}) {
    SCOPED_TRACE(Attributes);
    VolumeSpec Spec;
    Spec.Attributes = Attributes;
    Spec.Files = {{Name(1), EFI_FV_FILETYPE_PEIM, kPe},
                  {Name(2), EFI_FV_FILETYPE_PEIM, kPe, EFI_FILE_DELETED},
                  {Name(3), EFI_FV_FILETYPE_PEIM, {}, EFI_FILE_HEADER_CONSTRUCTION},
                  {Name(4), EFI_FV_FILETYPE_FFS_PAD, {}},
                  {Name(5), EFI_FV_FILETYPE_DRIVER, kPe},
                  {Name(6), EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER, kPe, EFI_FILE_MARKED_FOR_UPDATE}};
    EFI_PEI_FV_HANDLE Fv = Add(Volume(Spec));
    // A file marked for update still counts as present, but 6 is a combined file and does not
    // match the plain PEIM type. The dispatch type further down takes both kinds.
    EXPECT_EQ(FilesOfType(Fv, EFI_FV_FILETYPE_PEIM), (std::vector<EFI_GUID>{Name(1)}));
    // Asking for all types still leaves out the pad file.
    EXPECT_EQ(FilesOfType(Fv, EFI_FV_FILETYPE_ALL),
              (std::vector<EFI_GUID>{Name(1), Name(5), Name(6)}));
    EXPECT_EQ(FilesOfType(Fv, PEI_CORE_INTERNAL_FFS_FILE_DISPATCH_TYPE),
              (std::vector<EFI_GUID>{Name(1), Name(6)}));
  }
}

TEST_F(FirmwareVolumes, FileWithValidHeaderButNoDataEndsTheWalk) {
  VolumeSpec Spec;
  Spec.Files = {{Name(1), EFI_FV_FILETYPE_PEIM, kPe, EFI_FILE_HEADER_VALID},
                {Name(2), EFI_FV_FILETYPE_PEIM, kPe}};
  // File 2 is intact but lies behind the unfinished one and is not reached. A file whose header is
  // still under construction is merely stepped over, as the test above shows.
  EXPECT_TRUE(FilesOfType(Add(Volume(Spec)), EFI_FV_FILETYPE_ALL).empty());
}

TEST_F(FirmwareVolumes, FileChecksumIsFixedWithoutTheChecksumAttribute) {
  VolumeSpec Spec;
  // Neither file has the checksum attribute, so the fixed value is expected in place of a sum over
  // the data. Apart from their numbers the two differ only in the last field, and only the first
  // is accepted.
  Spec.Files = {{Name(1), EFI_FV_FILETYPE_PEIM, kPe, EFI_FILE_DATA_VALID, 0},
                {Name(2), EFI_FV_FILETYPE_PEIM, kPe, EFI_FILE_DATA_VALID, 0, false, true}};
  EFI_PEI_FV_HANDLE Fv = Add(Volume(Spec));
  EXPECT_EQ(FilesOfType(Fv, EFI_FV_FILETYPE_PEIM), (std::vector<EFI_GUID>{Name(1)}));
  // This is what ASSERT (FALSE) looks like once FALSE has been expanded.
  EXPECT_EQ(AssertRecords().back().Text, "((BOOLEAN)(0==1))");
}

TEST_F(FirmwareVolumes, LargeFilesBelongToFfs3VolumesOnly) {
  VolumeSpec Spec;
  // 0x1000000 bytes is one more than the 24-bit size field of a file header can hold, so the file
  // needs the large header with its extended size.
  FileSpec Large{Name(1), EFI_FV_FILETYPE_PEIM, Bytes(0x1000000, 0)};
  Large.Large = true;
  Large.Attributes = 0;
  Spec.Files = {Large, {Name(2), EFI_FV_FILETYPE_PEIM, kPe}};
  Bytes Image = Volume(Spec);
  EFI_PEI_FV_HANDLE Ffs2 = Add(Image);
  // The FFS2 walk does not report the large file but still steps over its full length, or it would
  // not find file 2.
  EXPECT_EQ(FilesOfType(Ffs2, EFI_FV_FILETYPE_PEIM), (std::vector<EFI_GUID>{Name(2)}));
  EFI_FV_FILE_INFO Info;
  // The walk never returns this file, so its handle is made by hand: the first file starts right
  // behind the volume header.
  auto *LargeFile = (UINT8 *)Ffs2 + kFvHeaderLength;
  EXPECT_EQ((*Ps())->FfsGetFileInfo(LargeFile, &Info), EFI_INVALID_PARAMETER);
  Spec.Format = gEfiFirmwareFileSystem3Guid;
  EFI_PEI_FV_HANDLE Ffs3 = Add(Volume(Spec));
  EXPECT_EQ(FilesOfType(Ffs3, EFI_FV_FILETYPE_PEIM), (std::vector<EFI_GUID>{Name(1), Name(2)}));
  ASSERT_EQ((*Ps())->FfsGetFileInfo((UINT8 *)Ffs3 + kFvHeaderLength, &Info), EFI_SUCCESS);
  EXPECT_EQ(Info.BufferSize, 0x1000000u);
  // A large file header takes 32 bytes instead of 24, and the reported size leaves the header out.
  EXPECT_EQ(Info.Buffer, (UINT8 *)Ffs3 + kFvHeaderLength + 32);
}

// The attribute byte in the file header and the attributes the file information should report for
// it.
struct AttributeRow {
  uint8_t FileAttributes;
  uint32_t Expected;
};

// The low part of Expected is the alignment as a power of two. Bits 3 to 5 of the file's
// attributes select it and 0x02 switches to the larger range: 0x38 gives 16, which is 64 KB, and
// 0x3A gives 24, which is 16 MB. 0x200 marks a memory-mapped file in every row; the fixed
// attribute 0x04 adds 0x100.
constexpr AttributeRow kAttributes[] = {
    {0x00, 0x200},      {0x08, 4 | 0x200},  {0x38, 16 | 0x200},
    {0x3A, 24 | 0x200}, {0x02, 17 | 0x200}, {0x04 | 0x18, 9 | 0x300},
};

TEST_F(FirmwareVolumes, FileInfoReportsAlignmentFixedAndMemoryMapped) {
  for (const AttributeRow &Row : kAttributes) {
    SCOPED_TRACE(int(Row.FileAttributes));
    VolumeSpec Spec;
    Spec.Files = {{Name(7), EFI_FV_FILETYPE_PEIM, kPe, EFI_FILE_DATA_VALID,
                   uint8_t(Row.FileAttributes | FFS_ATTRIB_CHECKSUM)}};
    // The volume is recorded with status 0x2, which each of its files has to report further down.
    EFI_PEI_FV_HANDLE Fv = Add(Volume(Spec), 0x2);
    EFI_PEI_FILE_HANDLE File = nullptr;
    ASSERT_EQ((*Ps())->FfsFindFileByName(&Spec.Files[0].Name, Fv, &File), EFI_SUCCESS);
    EFI_FV_FILE_INFO2 Info;
    ASSERT_EQ((*Ps())->FfsGetFileInfo2(File, &Info), EFI_SUCCESS);
    // The checksum attribute added to the file above has no counterpart here and must not show up.
    EXPECT_EQ(Info.FileAttributes, Row.Expected);
    EXPECT_EQ(Info.FileType, EFI_FV_FILETYPE_PEIM);
    // The size covers the file's data with its section headers, here the 8 bytes of kPe, but not
    // the file header.
    EXPECT_EQ(Info.BufferSize, kPe.size());
    EXPECT_EQ(Info.AuthenticationStatus, 0x2u);
  }
}

TEST_F(FirmwareVolumes, SectionInstancesCountInsideEncapsulations) {
  EFI_GUID Definition = Name(0xD0);
  // The data bytes 1, 2 and 3 number the raw sections in the order of the walk, with 2 inside the
  // encapsulation.
  Bytes Data = Sections({Section(EFI_SECTION_RAW, {1}),
                         GuidedSection(Definition, EFI_GUIDED_SECTION_AUTH_STATUS_VALID,
                                       Sections({Section(EFI_SECTION_RAW, {2})})),
                         Section(EFI_SECTION_RAW, {3})});
  VolumeSpec Spec;
  Spec.Files = {{Name(1), EFI_FV_FILETYPE_FREEFORM, Data}};
  EFI_PEI_FV_HANDLE Fv = Add(Volume(Spec));
  EFI_PEI_FILE_HANDLE File = nullptr;
  ASSERT_EQ((*Ps())->FfsFindNextFile(Ps(), EFI_FV_FILETYPE_ALL, Fv, &File), EFI_SUCCESS);
  for (UINTN Instance = 0; Instance < 3; Instance++) {
    VOID *Found = nullptr;
    UINT32 Authentication = 0;
    ASSERT_EQ(
        (*Ps())->FindSectionData3(Ps(), EFI_SECTION_RAW, Instance, File, &Found, &Authentication),
        EFI_SUCCESS);
    // Instance 1 is the section inside the GUID-defined one, so the count goes into an
    // encapsulation before it moves on to what follows.
    EXPECT_EQ(*(UINT8 *)Found, Instance + 1);
    // The status belongs to the encapsulation alone: it applies to the section inside and must be
    // gone again for the one behind.
    EXPECT_EQ(Authentication, Instance == 1 ? 0x6u : 0u);
  }
  VOID *Found = nullptr;
  UINT32 Authentication = 0;
  // There are three raw sections, so instance 3 is the first that does not exist.
  EXPECT_EQ((*Ps())->FindSectionData3(Ps(), EFI_SECTION_RAW, 3, File, &Found, &Authentication),
            EFI_NOT_FOUND);
}

TEST_F(FirmwareVolumes, SectionNeedingAnAbsentPpiIsSkipped) {
  Bytes Data = Sections({GuidedSection(Name(0xD1), EFI_GUIDED_SECTION_PROCESSING_REQUIRED,
                                       Sections({Section(EFI_SECTION_PE32, {9})})),
                         Section(EFI_SECTION_PE32, {7})});
  VolumeSpec Spec;
  Spec.Files = {{Name(1), EFI_FV_FILETYPE_PEIM, Data}};
  EFI_PEI_FV_HANDLE Fv = Add(Volume(Spec));
  EFI_PEI_FILE_HANDLE File = nullptr;
  ASSERT_EQ((*Ps())->FfsFindNextFile(Ps(), EFI_FV_FILETYPE_PEIM, Fv, &File), EFI_SUCCESS);
  VOID *Found = nullptr;
  ASSERT_EQ((*Ps())->FfsFindSectionData(Ps(), EFI_SECTION_PE32, File, &Found), EFI_SUCCESS);
  // The 9 lies in a section that cannot be opened without its PPI. The search has to pass over it
  // and go on, not fail.
  EXPECT_EQ(*(UINT8 *)Found, 7);
}

// The PPI holds a plain function pointer, so the fake keeps its call count and its output in
// globals.
unsigned Decompressions;
// Owns the bytes the fake hands out. Another decompression would overwrite them, so pointers into
// them last only until then.
Bytes Decompressed;

[[nodiscard]] EFI_STATUS EFIAPI FakeDecompress(CONST EFI_PEI_DECOMPRESS_PPI *,
                                               CONST EFI_COMPRESSION_SECTION *Input, VOID **Output,
                                               UINTN *OutputSize) {
  Decompressions++;
  // "Compressed" data here is the inner sections stored as they are.
  UINT32 Length = FfsSize24(Input->CommonHeader.Size);
  // The section's length includes its header, so the data runs from the end of the compression
  // header up to Length.
  Decompressed.assign((const uint8_t *)Input + sizeof(EFI_COMPRESSION_SECTION),
                      (const uint8_t *)Input + Length);
  *Output = Decompressed.data();
  *OutputSize = Decompressed.size();
  return EFI_SUCCESS;
}

TEST_F(FirmwareVolumes, CompressedSectionsAreOpenedOnceThroughTheCache) {
  Bytes Inner = Sections({Section(EFI_SECTION_TE, {5}), Section(EFI_SECTION_RAW, {6})});
  // The uncompressed length in four bytes, low byte first, and then the compression type. Only the
  // low byte is filled in, so Inner has to stay below 256 bytes. With the section header of 4
  // these 5 bytes make up the 9 that FakeDecompress skips.
  Bytes Compressed = {uint8_t(Inner.size()), 0, 0, 0, EFI_STANDARD_COMPRESSION};
  Compressed.insert(Compressed.end(), Inner.begin(), Inner.end());
  VolumeSpec Spec;
  Spec.Files = {{Name(1), EFI_FV_FILETYPE_PEIM, Section(EFI_SECTION_COMPRESSION, Compressed)}};
  EFI_PEI_FV_HANDLE Fv = Add(Volume(Spec));
  EFI_PEI_FILE_HANDLE File = nullptr;
  ASSERT_EQ((*Ps())->FfsFindNextFile(Ps(), EFI_FV_FILETYPE_PEIM, Fv, &File), EFI_SUCCESS);
  VOID *Found = nullptr;
  // Nothing can open the section yet. This failure must not be remembered, because the same search
  // has to succeed once the PPI is installed.
  EXPECT_EQ((*Ps())->FfsFindSectionData(Ps(), EFI_SECTION_TE, File, &Found), EFI_NOT_FOUND);
  static EFI_PEI_DECOMPRESS_PPI Decompress = {FakeDecompress};
  static EFI_PEI_PPI_DESCRIPTOR Descriptor = {0x80000010, (EFI_GUID *)&gEfiPeiDecompressPpiGuid,
                                              &Decompress};
  ASSERT_EQ((*Ps())->InstallPpi(Ps(), &Descriptor), EFI_SUCCESS);
  Decompressions = 0;
  ASSERT_EQ((*Ps())->FfsFindSectionData(Ps(), EFI_SECTION_TE, File, &Found), EFI_SUCCESS);
  EXPECT_EQ(*(UINT8 *)Found, 5);
  ASSERT_EQ((*Ps())->FfsFindSectionData(Ps(), EFI_SECTION_RAW, File, &Found), EFI_SUCCESS);
  EXPECT_EQ(*(UINT8 *)Found, 6);
  // The second search looks for another type in the same compressed section, and must find it in
  // the output of the first.
  EXPECT_EQ(Decompressions, 1u);
}

TEST_F(FirmwareVolumes, VolumeServicesOverRecords) {
  VolumeSpec Spec;
  Spec.Files = {{Name(1), EFI_FV_FILETYPE_PEIM, kPe}};
  EFI_PEI_FV_HANDLE Fv = Add(Volume(Spec));
  EFI_PEI_FV_HANDLE Found = nullptr;
  ASSERT_EQ((*Ps())->FfsFindNextVolume(Ps(), 0, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, Fv);
  // The index counts recorded volumes from 0, so 1 is already past the end. The handle found
  // before must be cleared.
  EXPECT_EQ((*Ps())->FfsFindNextVolume(Ps(), 1, &Found), EFI_NOT_FOUND);
  EXPECT_EQ(Found, nullptr);
  EXPECT_EQ((*Ps())->FfsFindNextVolume(Ps(), 0, nullptr), EFI_INVALID_PARAMETER);
  EFI_FV_INFO Info;
  ASSERT_EQ((*Ps())->FfsGetVolumeInfo(Fv, &Info), EFI_SUCCESS);
  EXPECT_EQ(Info.FvStart, Fv);
  EXPECT_EQ(Info.FvSize, ((EFI_FIRMWARE_VOLUME_HEADER *)Fv)->FvLength);
  EXPECT_TRUE(Info.FvFormat == gEfiFirmwareFileSystem2Guid);
  EFI_PEI_FILE_HANDLE File = nullptr;
  // This address belongs to no recorded volume. The services have to look a handle up before they
  // read through it, and they report an unknown one differently: not found for a walk, an invalid
  // parameter for the volume information.
  EXPECT_EQ((*Ps())->FfsFindNextFile(Ps(), 0, (VOID *)0x1000, &File), EFI_NOT_FOUND);
  EXPECT_EQ((*Ps())->FfsGetVolumeInfo((VOID *)0x1000, &Info), EFI_INVALID_PARAMETER);
}

// One field of a good header changed at a time; every change must be refused before a walk.
struct HeaderFault {
  const char *Name;
  // Changes the image in place; a plain function pointer is enough because the lambdas capture
  // nothing.
  void (*Corrupt)(Bytes &Image);
  // Recomputes the header checksum after the change, so that the changed field is what gets the
  // volume refused and not the sum.
  bool FixChecksum;
  // A walk knows the volume only by its header; the buffer size is checked when it is taken.
  bool WalkRefused = true;
};

// The offsets are those of the volume header: 32 the volume length, 40 the signature, 48 the
// header length, 50 the checksum and 52 the extension header offset. A header length of 71 is not
// a whole number of 16-bit words, and 40 is shorter than the fixed fields. Only the checksum row
// leaves the sum wrong.
const HeaderFault kHeaderFaults[] = {
    {"signature", [](Bytes &I) { I[40] = 'X'; }, true},
    {"checksum", [](Bytes &I) { I[50] ^= 1; }, false},
    {"odd header length", [](Bytes &I) { I[48] = 71; }, true},
    {"short header length", [](Bytes &I) { I[48] = 40; }, true},
    {"header past the volume", [](Bytes &I) { *(uint64_t *)(I.data() + 32) = 64; }, true},
    {"volume past the buffer", [](Bytes &I) { *(uint64_t *)(I.data() + 32) = I.size() + 8; }, true,
     false},
    {"extension header outside", [](Bytes &I) { *(uint16_t *)(I.data() + 52) = 0xFFF0; }, true},
    {"extension header before the header end", [](Bytes &I) { *(uint16_t *)(I.data() + 52) = 16; },
     true},
};

TEST_F(FirmwareVolumes, CorruptHeadersAreRefusedBeforeAnyWalk) {
  VolumeSpec Spec;
  Spec.Files = {{Name(1), EFI_FV_FILETYPE_PEIM, kPe}};
  const Bytes Good = Volume(Spec);
  EFI_PEI_FV_HANDLE Handle = nullptr;
  // The unchanged image has to pass first, or the refusals below would prove nothing.
  ASSERT_EQ(
      mPeiFfs2FwVol.Fv.ProcessVolume(&mPeiFfs2FwVol.Fv, (VOID *)Good.data(), Good.size(), &Handle),
      EFI_SUCCESS);
  for (const HeaderFault &Fault : kHeaderFaults) {
    SCOPED_TRACE(Fault.Name);
    // Each fault starts from a fresh copy, so that faults do not add up.
    Bytes Image = Good;
    Fault.Corrupt(Image);
    if (Fault.FixChecksum) {
      FixFvChecksum(Image);
    }
    EXPECT_EQ(
        mPeiFfs2FwVol.Fv.ProcessVolume(&mPeiFfs2FwVol.Fv, Image.data(), Image.size(), &Handle),
        EFI_VOLUME_CORRUPTED);
    if (Fault.WalkRefused) {
      EFI_PEI_FILE_HANDLE File = nullptr;
      // The walk gets the bare image without a record, so it has to check the header itself before
      // it looks for files.
      EXPECT_EQ(FindNextFfsFile(Image.data(), nullptr, 0, &File), EFI_NOT_FOUND);
    }
  }
}

TEST_F(FirmwareVolumes, FileLengthPastTheVolumeEndsTheWalk) {
  VolumeSpec Spec;
  // No free space is left behind the last file, so a length that is too large runs past the volume
  // and not into erased bytes.
  Spec.Spare = 0;
  Spec.Files = {{Name(1), EFI_FV_FILETYPE_PEIM, kPe}, {Name(2), EFI_FV_FILETYPE_PEIM, kPe}};
  Bytes Image = Volume(Spec);
  // The second file claims 64 KB in a volume that ends right after it.
  size_t Second = kFvHeaderLength + 32;
  // This is the top byte of the 24-bit file size, which turns 0x20 into 0x10020.
  Image[Second + 22] = 0x01;
  auto *Header = (EFI_FFS_FILE_HEADER *)(Image.data() + Second);
  // The header checksum has to match the new size, or the file would be refused for its sum and
  // the length would go untested. The field is cleared first because it is itself part of the sum.
  Header->IntegrityCheck.Checksum.Header = 0;
  uint8_t Sum = 0;
  for (size_t Index = 0; Index < 24; Index++) {
    // The file checksum at 17 and the state at 23 do not count towards the header checksum.
    if (Index != 17 && Index != 23) Sum = uint8_t(Sum + Image[Second + Index]);
  }
  // The value that brings the 8-bit sum to zero: a sum of 0x30 needs 0xD0.
  Header->IntegrityCheck.Checksum.Header = uint8_t(0 - Sum);
  EXPECT_EQ(FilesOfType(Add(Image), EFI_FV_FILETYPE_PEIM), (std::vector<EFI_GUID>{Name(1)}));
}

// Sizes that the headers contradict: each is asserted with its own text and then refused.
TEST_F(FirmwareVolumes, ContradictorySizesAreAssertedByName) {
  VolumeSpec Spec;
  Spec.Format = gEfiFirmwareFileSystem3Guid;
  FileSpec Small{Name(1), EFI_FV_FILETYPE_FREEFORM, Bytes(16, 0)};
  Small.Large = true;  // a large-file header for 48 bytes
  // The data is a section header with a size of 0 in its first three bytes and the type in the
  // fourth.
  Spec.Files = {Small, {Name(2), EFI_FV_FILETYPE_FREEFORM, {0, 0, 0, 0x19}}};
  EFI_PEI_FV_HANDLE Fv = Add(Volume(Spec));
  EFI_PEI_FILE_HANDLE File = nullptr;
  // File 2 follows but is not reported: the contradictory size of the first file ends the walk, as
  // its length gives no sure way to the next.
  EXPECT_EQ((*Ps())->FfsFindNextFile(Ps(), EFI_FV_FILETYPE_ALL, Fv, &File), EFI_NOT_FOUND);
  EXPECT_EQ(AssertRecords().back().Text, "FileLength > 0x00FFFFFF");
  EFI_FV_FILE_INFO Info;
  // The walk returned no handle, so the first file is addressed by hand. This service makes its
  // own check and asserts with a different text, the size macro in its expanded form.
  EXPECT_EQ((*Ps())->FfsGetFileInfo((UINT8 *)Fv + kFvHeaderLength, &Info), EFI_INVALID_PARAMETER);
  EXPECT_EQ(
      AssertRecords().back().Text,
      "((UINT32) (((EFI_FFS_FILE_HEADER2 *) (UINTN) FileHeader)->ExtendedSize)) > 0x00FFFFFF");
  // A section of length 0 ends the section walk.
  Spec.Format = gEfiFirmwareFileSystem2Guid;
  Spec.Files = {{Name(2), EFI_FV_FILETYPE_FREEFORM, {0, 0, 0, EFI_SECTION_RAW}}};
  Fv = Add(Volume(Spec));
  ASSERT_EQ((*Ps())->FfsFindNextFile(Ps(), EFI_FV_FILETYPE_ALL, Fv, &File), EFI_SUCCESS);
  VOID *Found = nullptr;
  // The type matches what is asked for, yet the section must not be returned. Its length of 0
  // would also keep the walk on the same spot for ever.
  EXPECT_EQ((*Ps())->FfsFindSectionData(Ps(), EFI_SECTION_RAW, File, &Found), EFI_NOT_FOUND);
  EXPECT_EQ(AssertRecords().back().Text, "SectionLength != 0");
}

}  // namespace
}  // namespace kest::test
