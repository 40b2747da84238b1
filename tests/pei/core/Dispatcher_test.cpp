// The dispatcher over volumes built in memory whose PEIMs are TE images of a clang/lld-built
// PEIM, each loaded in place for real and run as a native test PEIM of the same file name:
// a-priori order, dependency passes, register-for-shadow, and volumes inside FV image files.
#include "pei/core/Dispatcher.h"

#include <gtest/gtest.h>

#include <string>

#include "Ppi/FirmwareVolumeInfo2.h"
#include "host/pei/NativePeims.h"
#include "pei/core/FwVol.h"
#include "pei/core/FwVolNotify.h"
#include "pei/core/Image.h"
#include "pei/core/Ppi.h"
#include "pei/lib/PeiServicesLib.h"
#include "tests/pei/FvImage.h"
#include "tests/pei/PeiTestMachine.h"
#include "tests/pei/PeimFiles.h"
#include "tests/support/AssertRecords.h"

// Runs DispatchPeims over volumes in memory and judges it by what the PEIMs did and by the volume
// records it leaves. A file's number is the first field of its name GUID; a native entry point
// registered under that name appends the number to gRan, which tests compare with the expected
// order. Entry points receive only a file handle and the services, so they share their results
// with the tests through globals. The fixture resets these and installs the format PPIs, the
// notifications and the load-file PPI before a test adds or announces a volume.
inline bool operator==(const GUID &A, const GUID &B) { return std::memcmp(&A, &B, 16) == 0; }

namespace kest::test {

// The whole service table is taken over, since the PEIMs here call services such as
// RegisterForShadow and FfsFindSectionData themselves.
void FillServiceTable(EFI_PEI_SERVICES &Table) { Table = gPs; }

namespace {

EFI_GUID Name(uint32_t N) { return {N, 0xD15, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 2}}; }
// The fixed fields differ from those in Name, so file N and PPI N never share a GUID.
EFI_GUID PpiGuid(uint32_t N) { return {N, 0x9911, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 3}}; }

// The GUIDs come in a list of their own, one for each push and in the order of the pushes.
Bytes Depex(std::initializer_list<uint8_t> Opcodes, std::initializer_list<EFI_GUID> Guids = {}) {
  return DepexSection(Opcodes, Guids);
}

FileSpec Peim(uint32_t N, Bytes DepexSection = {}) { return PeimFile(Name(N), DepexSection); }

const Bytes &TeImage() { return FixtureTeImage(); }

// The a-priori file is one raw section of 16-byte file names without a count; their order is the
// order asked for.
FileSpec Apriori(std::initializer_list<uint32_t> Names) {
  Bytes List;
  for (uint32_t N : Names) {
    EFI_GUID Guid = Name(N);
    Append(List, &Guid, 16);
  }
  return {gPeiAprioriFileNameGuid, EFI_FV_FILETYPE_FREEFORM, Section(EFI_SECTION_RAW, List)};
}

// What the native PEIMs did, in order.
std::vector<uint32_t> gRan;
std::vector<EFI_STATUS> gShadowResults;

// A file handle is the address of the file's header in the volume, so the number can be read
// straight from the name there.
uint32_t NumberOf(EFI_PEI_FILE_HANDLE FileHandle) {
  return ((EFI_FFS_FILE_HEADER *)FileHandle)->Name.Data1;
}

[[nodiscard]] EFI_STATUS EFIAPI RecordingPeim(EFI_PEI_FILE_HANDLE FileHandle,
                                              CONST EFI_PEI_SERVICES **) {
  gRan.push_back(NumberOf(FileHandle));
  return EFI_SUCCESS;
}

// Installs the PPI numbered like the file.
[[nodiscard]] EFI_STATUS EFIAPI InstallingPeim(EFI_PEI_FILE_HANDLE FileHandle,
                                               CONST EFI_PEI_SERVICES **) {
  gRan.push_back(NumberOf(FileHandle));
  // PPIs are installed by pointer, so descriptor and GUID have to outlive this call. Each pair has
  // its own allocation because the descriptor points at the GUID beside it: pairs stored in the
  // vector itself would move when it grows.
  static std::vector<std::unique_ptr<std::pair<EFI_PEI_PPI_DESCRIPTOR, EFI_GUID>>> Keep;
  Keep.push_back(std::make_unique<std::pair<EFI_PEI_PPI_DESCRIPTOR, EFI_GUID>>());
  Keep.back()->second = PpiGuid(NumberOf(FileHandle));
  Keep.back()->first = {0x80000010, &Keep.back()->second, nullptr};
  EXPECT_EQ(PeiServicesInstallPpi(&Keep.back()->first), EFI_SUCCESS);
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS EFIAPI ShadowingPeim(EFI_PEI_FILE_HANDLE FileHandle,
                                              CONST EFI_PEI_SERVICES **PeiServices) {
  gRan.push_back(NumberOf(FileHandle));
  // An empty header on the stack is not the file being run, so registering it is expected to fail.
  // The PEIM then registers itself twice, and both calls are expected to succeed.
  EFI_FFS_FILE_HEADER Other = {};
  gShadowResults.push_back((*PeiServices)->RegisterForShadow(&Other));
  gShadowResults.push_back((*PeiServices)->RegisterForShadow(FileHandle));
  gShadowResults.push_back((*PeiServices)->RegisterForShadow(FileHandle));
  return EFI_SUCCESS;
}

// Set by the fixture, so that an entry point can change the foundation's state, which the services
// do not hand out.
PEI_FOUNDATION_PRIVATE_DATA *gPrivate = nullptr;

// Registers for its second run, installs memory in effect, and breaks its own image so that the
// second load fails.
[[nodiscard]] EFI_STATUS EFIAPI SelfBreakingPeim(EFI_PEI_FILE_HANDLE FileHandle,
                                                 CONST EFI_PEI_SERVICES **PeiServices) {
  gRan.push_back(NumberOf(FileHandle));
  EXPECT_EQ((*PeiServices)->RegisterForShadow(FileHandle), EFI_SUCCESS);
  // Only the flag is set and no memory changes hands: that is enough to make the dispatcher try
  // the second run.
  gPrivate->PeiMemoryInstalled = TRUE;
  // The section is found inside the volume itself, so the byte written through this pointer is
  // what the next load reads.
  VOID *Image = nullptr;
  EXPECT_EQ((*PeiServices)->FfsFindSectionData(PeiServices, EFI_SECTION_TE, FileHandle, &Image),
            EFI_SUCCESS);
  *(UINT8 *)Image = 'X';
  return EFI_SUCCESS;
}

// Holds the machine, the volumes' memory and the native PEIMs of one test.
class Dispatching : public testing::Test {
 protected:
  Dispatching() {
    gRan.clear();
    gShadowResults.clear();
    // The native PEIMs are registered outside the fixture, so they are cleared here and in the
    // destructor; otherwise an entry point of one test could run for a file of the same name in
    // another.
    kest::pei::ClearNativePeims();
    gPrivate = &Machine_.Private();
    // With both format PPIs present, an FFS2 or FFS3 volume can be opened as soon as it is
    // announced. A volume of another format has to wait for its PPI.
    EXPECT_EQ(PeiInstallPpi(Ps(), &mPeiFfs2FvPpiList), EFI_SUCCESS);
    EXPECT_EQ(PeiInstallPpi(Ps(), &mPeiFfs3FvPpiList), EFI_SUCCESS);
    EXPECT_EQ(PeiNotifyPpi(Ps(), mNotifyOnFvInfoList), EFI_SUCCESS);
    EXPECT_EQ(PeiInstallPpi(Ps(), &gPpiLoadFilePpiList), EFI_SUCCESS);
  }
  ~Dispatching() override { kest::pei::ClearNativePeims(); }

  void Native(uint32_t N, EFI_PEIM_ENTRY_POINT2 Entry = RecordingPeim) {
    kest::pei::RegisterNativePeim(Name(N), Entry);
  }
  EFI_FIRMWARE_VOLUME_HEADER *Place(const Bytes &Image, size_t Misalign = 0) {
    // The region starts on 64 KB, so with no misalignment an inner volume's offset in the image
    // also tells its alignment up to that size. Images_ owns the region until the test ends,
    // because the volume records point into it.
    Images_.push_back(AllocateRegion(Image.size() + 0x20000, 0x10000));
    std::memcpy(Images_.back().get() + Misalign, Image.data(), Image.size());
    return (EFI_FIRMWARE_VOLUME_HEADER *)(Images_.back().get() + Misalign);
  }
  EFI_FIRMWARE_VOLUME_HEADER *Add(const Bytes &Image) {
    auto *Header = Place(Image);
    // The record is appended directly, without an announcement and without the header checks of
    // ProcessVolume. Tests of those paths use Place and announce the volume themselves.
    AppendVolumeRecord(&Machine_.Private(), Header, &mPeiFfs2FwVol.Fv, Header, 0);
    return Header;
  }
  void Dispatch() {
    // The hand-off is all zero: the dispatcher finds its volumes in the records, so they must be
    // added first.
    EFI_SEC_PEI_HAND_OFF SecCoreData = {};
    DispatchPeims(&SecCoreData, &Machine_.Private());
  }
  CONST EFI_PEI_SERVICES **Ps() { return Machine_.PeiServices(); }

  PeiTestMachine Machine_{1024 * 1024};
  std::vector<std::unique_ptr<uint8_t, AlignedFree>> Images_;
};

TEST_F(Dispatching, AprioriFilesRunFirstInTheirListedOrder) {
  for (uint32_t N : {1, 2, 3, 4}) {
    Native(N);
  }
  VolumeSpec Spec;
  // 77 is in no volume, and 3 is listed twice: both place nothing.
  Spec.Files = {Peim(1), Peim(2), Apriori({3, 77, 1, 3}), Peim(3), Peim(4)};
  Add(Volume(Spec));
  Dispatch();
  // The list 3, 77, 1, 3 comes down to 3 and 1, hence the count of 2. The other two PEIMs follow
  // in volume order, and the a-priori file itself is not counted among the 4.
  EXPECT_EQ(gRan, (std::vector<uint32_t>{3, 1, 2, 4}));
  EXPECT_EQ(Machine_.Private().Fv[0].AprioriCount, 2u);
  EXPECT_EQ(Machine_.Private().Fv[0].PeimCount, 4u);
}

TEST_F(Dispatching, DependenciesInTheWrongOrderTakeTwoPasses) {
  Native(1);
  Native(2, InstallingPeim);
  Native(3, InstallingPeim);
  VolumeSpec Spec;
  // 1 needs 2's PPI and 3's; 3 needs 2's; 2 needs nothing.
  Spec.Files = {Peim(1, Depex({0x02, 0x02, 0x03, 0x08}, {PpiGuid(2), PpiGuid(3)})),
                Peim(3, Depex({0x02, 0x08}, {PpiGuid(2)})), Peim(2)};
  Add(Volume(Spec));
  Dispatch();
  // File 2 lies last but depends on nothing, so it runs first. Its PPI lets 3 run, and 3's PPI
  // lets 1 run, although 1 is first in the volume.
  EXPECT_EQ(gRan, (std::vector<uint32_t>{2, 3, 1}));
}

// The a-priori count belongs to its volume: walking the first volume again on a later pass
// must not take the second volume's count for its own.
TEST_F(Dispatching, AprioriCountIsKeptPerVolume) {
  for (uint32_t N : {1, 2, 3, 4, 5}) {
    Native(N);
  }
  Native(6, InstallingPeim);
  VolumeSpec First;
  // 1 waits for a PPI nobody installs; 2 waits for 6's, which comes from the second volume.
  First.Files = {Peim(1, Depex({0x02, 0x08}, {PpiGuid(99)})),
                 Peim(2, Depex({0x02, 0x08}, {PpiGuid(6)}))};
  VolumeSpec Second;
  Second.Files = {Apriori({3, 4, 5}), Peim(3), Peim(4), Peim(5), Peim(6)};
  Add(Volume(First));
  Add(Volume(Second));
  Dispatch();
  // In the first volume both files wait. The second runs its a-priori files 3, 4 and 5 and then 6,
  // whose PPI releases 2 on the way back through the first volume. File 1 still waits at the end.
  EXPECT_EQ(gRan, (std::vector<uint32_t>{3, 4, 5, 6, 2}));
  EXPECT_EQ(Machine_.Private().Fv[0].PeimState[0], PEIM_STATE_NOT_DISPATCHED);
}

TEST_F(Dispatching, AFileThatCannotBeLoadedStaysUndispatched) {
  Native(1);
  Native(2);
  VolumeSpec Spec;
  Bytes Broken = TeImage();
  // The image no longer starts with the TE signature. TeImage is shared by the tests, so a copy is
  // damaged.
  Broken[0] = 'X';
  Spec.Files = {{Name(1), EFI_FV_FILETYPE_PEIM, Section(EFI_SECTION_TE, Broken)},
                {Name(3), EFI_FV_FILETYPE_PEIM, Section(EFI_SECTION_RAW, {1, 2, 3})},
                Peim(2)};
  Add(Volume(Spec));
  Dispatch();
  EXPECT_EQ(gRan, (std::vector<uint32_t>{2}));
  const PEI_FV_RECORD &Record = Machine_.Private().Fv[0];
  // States are indexed by the file's place in the volume, not by its number: index 1 is file 3,
  // which has no image section at all. Neither failure keeps the file behind them from running.
  EXPECT_EQ(Record.PeimState[0], PEIM_STATE_NOT_DISPATCHED);
  EXPECT_EQ(Record.PeimState[1], PEIM_STATE_NOT_DISPATCHED);
  EXPECT_EQ(Record.PeimState[2], PEIM_STATE_DISPATCHED);
}

TEST_F(Dispatching, RegisterForShadowChecksTheCallerAndKeepsItsState) {
  Native(1, ShadowingPeim);
  VolumeSpec Spec;
  Spec.Files = {Peim(1)};
  Add(Volume(Spec));
  Dispatch();
  EXPECT_EQ(gRan, (std::vector<uint32_t>{1}));
  EXPECT_EQ(gShadowResults, (std::vector<EFI_STATUS>{EFI_NOT_FOUND, EFI_SUCCESS, EFI_SUCCESS}));
  // No memory is installed here, so the second run never comes and the PEIM stays registered for
  // it.
  EXPECT_EQ(Machine_.Private().Fv[0].PeimState[0], PEIM_STATE_REGISTER_FOR_SHADOW);
}

// A registered PEIM whose second load fails has no entry point to run: asserted by name.
TEST_F(Dispatching, ASecondRunWithoutAnEntryPointIsAsserted) {
  Native(1, SelfBreakingPeim);
  VolumeSpec Spec;
  Spec.Files = {Peim(1)};
  Add(Volume(Spec));
  Dispatch();
  EXPECT_EQ(gRan, (std::vector<uint32_t>{1}));
  // Stops the test if nothing was recorded, since back() on an empty list is undefined.
  ASSERT_FALSE(AssertRecords().empty());
  // The text is the condition after macro expansion, in which NULL has become ((void *) 0).
  EXPECT_EQ(AssertRecords().back().Text, "PeimEntryPoint != ((void *) 0)");
  EXPECT_EQ(Machine_.Private().Fv[0].PeimState[0], PEIM_STATE_REGISTER_FOR_SHADOW);
}

// The inner PEIM is number 10, so gRan tells it apart from the PEIMs of the outer volume.
VolumeSpec InnerVolume() {
  VolumeSpec Inner;
  Inner.Files = {Peim(10)};
  return Inner;
}

std::vector<EFI_HOB_GENERIC_HEADER *> HobsOfType(PeiTestMachine &Machine, uint16_t Type) {
  std::vector<EFI_HOB_GENERIC_HEADER *> Out;
  for (auto *Hob : Machine.Hobs()) {
    if (Hob->HobType == Type) {
      Out.push_back(Hob);
    }
  }
  return Out;
}

TEST_F(Dispatching, VolumesInsideFvImageFilesAreOpenedDescribedAndDispatched) {
  Native(1);
  Native(10);
  Bytes Inner = Volume(InnerVolume());
  VolumeSpec Outer;
  Outer.Files = {Peim(1),
                 {Name(2), EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE,
                  Section(EFI_SECTION_FIRMWARE_VOLUME_IMAGE, Inner)}};
  Add(Volume(Outer));
  Dispatch();
  EXPECT_EQ(gRan, (std::vector<uint32_t>{1, 10}));
  ASSERT_EQ(Machine_.Private().FvCount, 2u);
  auto *InnerHeader = Machine_.Private().Fv[1].FvHeader;
  EXPECT_EQ(InnerHeader->FvLength, Inner.size());
  auto Fv2 = HobsOfType(Machine_, EFI_HOB_TYPE_FV2);
  ASSERT_EQ(Fv2.size(), 1u);
  // The HOB must name the file the volume came from, since a later pass recognises the file by it.
  EXPECT_EQ(((EFI_HOB_FIRMWARE_VOLUME2 *)Fv2[0])->FileName, Name(2));
  EXPECT_EQ(((EFI_HOB_FIRMWARE_VOLUME2 *)Fv2[0])->BaseAddress, uintptr_t(InnerHeader));
  EXPECT_EQ(HobsOfType(Machine_, EFI_HOB_TYPE_FV).size(), 1u);
  auto Fv3 = HobsOfType(Machine_, EFI_HOB_TYPE_FV3);
  ASSERT_EQ(Fv3.size(), 1u);
  EXPECT_TRUE(((EFI_HOB_FIRMWARE_VOLUME3 *)Fv3[0])->ExtractedFv);
  // The file is processed once: the HOB that names it keeps a second pass from opening it again.
  const PEI_FV_RECORD &Record = Machine_.Private().Fv[0];
  EXPECT_EQ(Record.PeimState[1], PEIM_STATE_DISPATCHED);
  // A second call made by hand reports success, yet the count below must stay at 2.
  EXPECT_EQ(ProcessFvFile(&Machine_.Private(), &Machine_.Private().Fv[0], Record.FvFileHandles[1]),
            EFI_SUCCESS);
  EXPECT_EQ(Machine_.Private().FvCount, 2u);
}

TEST_F(Dispatching, AMisalignedInnerVolumeIsCopiedToAlignedPages) {
  VolumeSpec InnerSpec = InnerVolume();
  // The field holds the alignment as a power of two: 2 to the 16th is 65536. The inner volume lies
  // a few header bytes into an outer one that starts on 64 KB, so it cannot be aligned where it
  // is.
  InnerSpec.Attributes |= 16u << EFI_FVB2_ALIGNMENT_SHIFT;  // 64 KB
  Bytes Inner = Volume(InnerSpec);
  VolumeSpec Outer;
  Outer.Files = {{Name(2), EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE,
                  Section(EFI_SECTION_FIRMWARE_VOLUME_IMAGE, Inner)}};
  Native(10);
  Add(Volume(Outer));
  Dispatch();
  ASSERT_EQ(Machine_.Private().FvCount, 2u);
  auto *Copy = Machine_.Private().Fv[1].FvHeader;
  EXPECT_EQ(uintptr_t(Copy) % 0x10000, 0u);
  // The PEIM inside has been relocated where it ran since: the headers are what is compared.
  EXPECT_EQ(std::memcmp(Copy, Inner.data(), kFvHeaderLength), 0);
  EXPECT_EQ(gRan, (std::vector<uint32_t>{10}));
}

// An inner volume that asks for no alignment but lies off its header's 8 bytes (the section
// data starts 4 bytes past them) is copied to be read, and its PEIM runs.
TEST_F(Dispatching, AWeakInnerVolumeOffItsHeadersAlignmentIsCopied) {
  VolumeSpec InnerSpec = InnerVolume();
  InnerSpec.Attributes |= EFI_FVB2_WEAK_ALIGNMENT;
  Bytes Inner = Volume(InnerSpec);
  VolumeSpec Outer;
  Outer.Files = {{Name(2), EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE,
                  Section(EFI_SECTION_FIRMWARE_VOLUME_IMAGE, Inner)}};
  Native(10);
  auto *OuterHeader = Add(Volume(Outer));
  Dispatch();
  ASSERT_EQ(Machine_.Private().FvCount, 2u);
  auto *Copy = Machine_.Private().Fv[1].FvHeader;
  EXPECT_EQ(uintptr_t(Copy) % 8, 0u);
  // The inner volume's bytes lie behind the outer volume's header, a file header of 24 bytes and a
  // section header of 4. The recorded volume must be somewhere else.
  EXPECT_NE(uintptr_t(Copy), uintptr_t(OuterHeader) + kFvHeaderLength + 24 + 4);
  EXPECT_EQ(gRan, (std::vector<uint32_t>{10}));
}

TEST_F(Dispatching, AnInnerVolumeWithABrokenHeaderIsNotOpened) {
  Bytes Inner = Volume(InnerVolume());
  Inner[40] ^= 1;  // signature
  VolumeSpec Outer;
  Outer.Files = {{Name(2), EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE,
                  Section(EFI_SECTION_FIRMWARE_VOLUME_IMAGE, Inner)}};
  Add(Volume(Outer));
  // Earlier output is dropped, so the message looked for below can only come from this dispatch.
  vm::TheMachine().Debug.ClearOutput();
  Dispatch();
  EXPECT_EQ(Machine_.Private().FvCount, 1u);
  EXPECT_EQ(Machine_.Private().Fv[0].PeimState[0], PEIM_STATE_NOT_DISPATCHED);
  // Dropped with a word of why, not in silence.
  EXPECT_NE(vm::TheMachine().Debug.Output().find(
                "ProcessFvFile: the volume in file 00000002-0D15-4000-8000-000000000002 fails its "
                "header checks: not opened"),
            std::string::npos)
      << vm::TheMachine().Debug.Output();
}

TEST_F(Dispatching, AnnouncingAVolumeAgainUpdatesItsStatusOnly) {
  auto *Header = Place(Volume(InnerVolume()));
  // The second announcement replaces status 0 with 0x6. The third passes TRUE and a status of 0,
  // and must leave 0x6 as it is; none of them may add a second record.
  PeiServicesInstallFvInfoPpi(FALSE, &gEfiFirmwareFileSystem2Guid, Header,
                              uint32_t(Header->FvLength), nullptr, nullptr, 0);
  ASSERT_EQ(Machine_.Private().FvCount, 1u);
  PeiServicesInstallFvInfoPpi(FALSE, &gEfiFirmwareFileSystem2Guid, Header,
                              uint32_t(Header->FvLength), nullptr, nullptr, 0x6);
  PeiServicesInstallFvInfoPpi(TRUE, &gEfiFirmwareFileSystem2Guid, Header,
                              uint32_t(Header->FvLength), nullptr, nullptr, 0);
  ASSERT_EQ(Machine_.Private().FvCount, 1u);
  EXPECT_EQ(Machine_.Private().Fv[0].AuthenticationStatus, 0x6u);
}

// A format without a volume PPI is kept and opened when a PPI for it arrives.
TEST_F(Dispatching, AVolumeOfAnUnknownFormatWaitsForItsPpi) {
  EFI_GUID Format = {0xF0F0F0F0, 1, 2, {3}};
  VolumeSpec Spec = InnerVolume();
  Spec.Format = Format;
  auto *Header = Place(Volume(Spec));
  PeiServicesInstallFvInfoPpi(TRUE, &Format, Header, uint32_t(Header->FvLength), nullptr, nullptr,
                              0);
  EXPECT_EQ(Machine_.Private().FvCount, 0u);
  EXPECT_EQ(Machine_.Private().PendingFvInfoCount, 1u);
  // A format's PPI is installed under the file system GUID found in the volume header. The volume
  // is laid out like the others here, so the FFS2 code can open it under this foreign GUID.
  EFI_PEI_PPI_DESCRIPTOR Descriptor = {0x80000010, &Format, &mPeiFfs2FwVol.Fv};
  EXPECT_EQ(PeiInstallPpi(Ps(), &Descriptor), EFI_SUCCESS);
  // The volume moves from the pending list to the records during the install itself, with no
  // dispatch in between.
  EXPECT_EQ(Machine_.Private().PendingFvInfoCount, 0u);
  ASSERT_EQ(Machine_.Private().FvCount, 1u);
  EXPECT_EQ(Machine_.Private().Fv[0].FvHeader, Header);
}

}  // namespace
}  // namespace kest::test
