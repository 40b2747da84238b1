// The PEI support library over the foundation's own services: the services pointer below the
// IDT, HOB walkers and builders, pool and aligned pages, announcements and status codes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Ppi/FirmwareVolumeInfo.h"
#include "Ppi/FirmwareVolumeInfo2.h"
#include "Ppi/StatusCode.h"
#include "pei/core/Memory.h"
#include "pei/core/Ppi.h"
#include "pei/core/Services.h"
#include "pei/lib/HobLib.h"
#include "pei/lib/MemoryAllocationLib.h"
#include "pei/lib/PcdLib.h"
#include "pei/lib/PeiServicesLib.h"
#include "pei/lib/ReportStatusCodeLib.h"
#include "tests/pei/PeiTestMachine.h"
#include "tests/support/AssertRecords.h"

namespace kest::test {

// Exercises the PEI support library against the foundation's real services, so each call ends in
// an actual HOB list, page allocator and PPI database. This function supplies the service table
// that connects the two. The fixture gives every test a fresh machine, and the tests then compare
// the library's results with the HOBs and PPIs left behind. Failed assertions are recorded and
// execution goes on, so a test can check both the recorded text and the value returned afterwards.
void FillServiceTable(EFI_PEI_SERVICES &Table) {
  Table.InstallPpi = PeiInstallPpi;
  Table.ReInstallPpi = PeiReInstallPpi;
  Table.LocatePpi = PeiLocatePpi;
  Table.NotifyPpi = PeiNotifyPpi;
  Table.GetHobList = PeiGetHobList;
  Table.CreateHob = PeiCreateHob;
  Table.AllocatePages = PeiAllocatePages;
  Table.AllocatePool = PeiAllocatePool;
  Table.FreePages = PeiFreePages;
  Table.ReportStatusCode = PeiReportStatusCode;
}

namespace {

constexpr EFI_GUID kName = {0x11111111, 0x2222, 0x3333, {4, 5, 6, 7, 8, 9, 10, 11}};

class PeiLib : public testing::Test {
 protected:
  // Built anew for each test, so searches start from a HOB list without another test's entries.
  PeiTestMachine Machine_;
};

TEST_F(PeiLib, ServicesPointerLivesBelowTheIdtBase) {
  auto Idtr = kest::vm::TheMachine().Cpu.Idtr();
  // The 8 bytes just under the IDT base hold the pointer, so whoever moves the IDT has to carry
  // them along.
  EXPECT_EQ(*(CONST EFI_PEI_SERVICES ***)(Idtr.Base - 8), Machine_.PeiServices());
  EXPECT_EQ(GetPeiServicesTablePointer(), Machine_.PeiServices());
  // Done last, because the library can no longer reach the services once the slot is null.
  SetPeiServicesTablePointer(nullptr);
  EXPECT_EQ(GetPeiServicesTablePointer(), nullptr);
  EXPECT_EQ(AssertRecords().back().Text, "PeiServices != ((void *) 0)");
}

TEST_F(PeiLib, NextHobStartsWithTheHobItIsGiven) {
  VOID *Data = PeiBuildGuidDataHob(&kName, "abc", 3);
  ASSERT_NE(Data, nullptr);
  EXPECT_EQ(std::memcmp(Data, "abc", 3), 0);
  VOID *Hob = PeiGetFirstGuidHob(&kName);
  ASSERT_NE(Hob, nullptr);
  EXPECT_EQ(GetGuidHobData(Hob), Data);
  // A search can return the very HOB it starts from. A loop must step on with GetNextHobAfter
  // first, or it finds the same one forever.
  EXPECT_EQ(PeiGetNextHob(EFI_HOB_TYPE_GUID_EXTENSION, Hob), Hob);
  EXPECT_EQ(PeiGetNextGuidHob(&kName, GetNextHobAfter(Hob)), nullptr);
  EXPECT_EQ(PeiGetFirstHob(EFI_HOB_TYPE_HANDOFF), Machine_.Private().HobList);
  EXPECT_EQ(PeiGetFirstHob(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR), nullptr);
}

TEST_F(PeiLib, GuidHobDataIsLimitedToTheLongestHob) {
  // The largest size that fits: 0xFFE0 plus the 24 bytes of header and GUID is 0xFFF8. One byte
  // more, rounded up to a multiple of 8, would be 0x10000 and overflow the 16-bit length.
  VOID *Data = PeiBuildGuidHob(&kName, 0xFFE0);
  ASSERT_NE(Data, nullptr);
  // The data follows an 8-byte generic header and a 16-byte GUID, hence the step back of 24.
  EXPECT_EQ(((EFI_HOB_GENERIC_HEADER *)((UINT8 *)Data - 24))->HobLength, 0xFFF8);
  EXPECT_EQ(PeiBuildGuidHob(&kName, 0xFFE1), nullptr);
  EXPECT_EQ(AssertRecords().back().Text, "DataLength <= (0xFFF8 - sizeof (EFI_HOB_GUID_TYPE))");
}

TEST_F(PeiLib, ResourceDescriptorHobHasAZeroOwner) {
  PeiBuildResourceDescriptorHob(7, 0x3C07, 0x100000, 0x7F00000);
  auto *Hob = (EFI_HOB_RESOURCE_DESCRIPTOR *)PeiGetFirstHob(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR);
  ASSERT_NE(Hob, nullptr);
  // 8 bytes of header, 16 of owner, 4 each of type and attributes, and 8 each of start and length.
  EXPECT_EQ(Hob->Header.HobLength, 48);
  EXPECT_TRUE(
      std::all_of((UINT8 *)&Hob->Owner, (UINT8 *)&Hob->Owner + 16, [](UINT8 B) { return B == 0; }));
  EXPECT_EQ(Hob->ResourceType, 7u);
  EXPECT_EQ(Hob->ResourceAttribute, 0x3C07u);
  EXPECT_EQ(Hob->PhysicalStart, 0x100000u);
  EXPECT_EQ(Hob->ResourceLength, 0x7F00000u);
}

TEST_F(PeiLib, ZeroAndCopyPool) {
  auto *Zero = (UINT8 *)PeiAllocateZeroPool(40);
  ASSERT_NE(Zero, nullptr);
  EXPECT_TRUE(std::all_of(Zero, Zero + 40, [](UINT8 B) { return B == 0; }));
  // Six bytes include the terminator, which the string comparison needs.
  auto *Copy = (CHAR8 *)PeiAllocateCopyPool(6, "hello");
  ASSERT_NE(Copy, nullptr);
  EXPECT_STREQ(Copy, "hello");
  // A pool block lives in a HOB, whose 16-bit length cannot express 64 KiB.
  EXPECT_EQ(PeiAllocatePool(0x10000), nullptr);
  EXPECT_EQ(InternalPeiAllocatePages(EfiBootServicesData, 0), nullptr);
}

TEST_F(PeiLib, AlignedPagesGiveTheirHeadAndTailBack) {
  // Read before the allocation, which lowers it.
  EFI_PHYSICAL_ADDRESS Top = Machine_.HandOff().EfiFreeMemoryTop;
  // An alignment of 0x10000 is 16 pages, so that many extra pages guarantee an aligned start
  // inside the block.
  VOID *Memory = PeiAllocateAlignedPages(EfiBootServicesData, 2, 0x10000);
  ASSERT_NE(Memory, nullptr);
  EXPECT_EQ(uintptr_t(Memory) % 0x10000, 0u);
  // The allocation of 2 + 16 pages is trimmed to the 2 pages asked for.
  UINT64 Kept = 0;
  for (auto *Hob : Machine_.AllocationHobs()) {
    if (Hob->AllocDescriptor.MemoryType == EfiBootServicesData) {
      Kept += Hob->AllocDescriptor.MemoryLength;
      // Every block of this type must start at the returned address. Together with the total of
      // 0x2000 below, that rules out a leftover head or tail.
      EXPECT_EQ(Hob->AllocDescriptor.MemoryBaseAddress, uintptr_t(Memory));
    }
  }
  EXPECT_EQ(Kept, 0x2000u);
  EXPECT_GE(Top, uintptr_t(Memory) + 0x2000);
  // 0x3000 & 0x2FFF is 0x2000, so this is no power of two.
  EXPECT_EQ(PeiAllocateAlignedPages(EfiBootServicesData, 1, 0x3000), nullptr);
  EXPECT_EQ(AssertRecords().back().Text, "(Alignment & (Alignment - 1)) == 0");
}

TEST_F(PeiLib, FvInfoAnnouncementsHaveBothForms) {
  EFI_GUID Parent = kName;
  EFI_GUID File = {9, 9, 9, {9}};
  // TRUE publishes the first form of the PPI and FALSE the second, as the two lookups below
  // confirm.
  PeiServicesInstallFvInfoPpi(TRUE, &gEfiFirmwareFileSystem2Guid, (VOID *)0x1000, 0x2000, &Parent,
                              &File, 0x6);
  PeiServicesInstallFvInfoPpi(FALSE, &gEfiFirmwareFileSystem3Guid, (VOID *)0x3000, 0x4000, nullptr,
                              nullptr, 0x6);
  EFI_PEI_PPI_DESCRIPTOR *Descriptor = nullptr;
  EFI_PEI_FIRMWARE_VOLUME_INFO_PPI *Info = nullptr;
  ASSERT_EQ(PeiServicesLocatePpi(&gEfiPeiFirmwareVolumeInfoPpiGuid, 0, &Descriptor, (VOID **)&Info),
            EFI_SUCCESS);
  EXPECT_EQ(Descriptor->Flags, 0x80000010u);
  EXPECT_EQ(Info->FvInfo, (VOID *)0x1000);
  EXPECT_EQ(Info->FvInfoSize, 0x2000u);
  ASSERT_NE(Info->ParentFvName, nullptr);
  // The names must be copies, because the caller's GUIDs are locals that may be gone when the PPI
  // is read.
  EXPECT_NE(Info->ParentFvName, &Parent);
  EXPECT_EQ(std::memcmp(Info->ParentFvName, &Parent, 16), 0);
  EXPECT_EQ(std::memcmp(Info->ParentFileName, &File, 16), 0);
  EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI *Info2 = nullptr;
  ASSERT_EQ(PeiServicesLocatePpi(&gEfiPeiFirmwareVolumeInfo2PpiGuid, 0, nullptr, (VOID **)&Info2),
            EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(&Info2->FvFormat, &gEfiFirmwareFileSystem3Guid, 16), 0);
  EXPECT_EQ(Info2->AuthenticationStatus, 0x6u);
}

// The router is a plain function pointer that cannot capture a test's locals, so what it receives
// is kept at file scope and cleared before use.
std::vector<EFI_STATUS_CODE_VALUE> Reported;
std::vector<UINT64> ReportedData;

[[nodiscard]] EFI_STATUS EFIAPI RecordStatusCode(CONST EFI_PEI_SERVICES **,
                                                 EFI_STATUS_CODE_TYPE Type,
                                                 EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                                 CONST EFI_GUID *CallerId,
                                                 CONST EFI_STATUS_CODE_DATA *Data) {
  Reported.push_back(Value);
  if (Data != nullptr) {
    // The header is two 16-bit sizes and a 16-byte GUID, 20 bytes in all, with the payload right
    // behind it.
    EXPECT_EQ(Data->HeaderSize, 20);
    EXPECT_EQ(Data->Size, 8);
    EXPECT_EQ(std::memcmp(&Data->Type, &gEfiStatusCodeSpecificDataGuid, 16), 0);
    UINT64 Value64;
    // Offset 20 is not a multiple of 8, so the value is copied out instead of being read through a
    // UINT64 pointer.
    std::memcpy(&Value64, (UINT8 *)Data + 20, 8);
    ReportedData.push_back(Value64);
  }
  EXPECT_EQ(std::memcmp(CallerId, &gEfiCallerIdGuid, 16), 0);
  // An unusual result, so that the test can tell the router's answer from the library's own
  // success.
  return EFI_DEVICE_ERROR;
}

TEST_F(PeiLib, StatusCodesBeforeTheRouterSucceedSilently) {
  // With no router installed there is nobody to report to, and that counts as success. An unknown
  // code type is still rejected.
  EXPECT_EQ(ReportPeiStatusCode(EFI_PROGRESS_CODE, 0x03020000), EFI_SUCCESS);
  EXPECT_EQ(ReportPeiStatusCode(0x7, 0x03020000), EFI_UNSUPPORTED);
  EFI_PEI_PROGRESS_CODE_PPI Router = {RecordStatusCode};
  EFI_PEI_PPI_DESCRIPTOR Descriptor = {0x80000010, (EFI_GUID *)&gEfiPeiStatusCodePpiGuid, &Router};
  ASSERT_EQ(PeiServicesInstallPpi(&Descriptor), EFI_SUCCESS);
  Reported.clear();
  ReportedData.clear();
  UINT64 Handle = 0x123456789;
  // The router's own result comes back.
  EXPECT_EQ(ReportPeiProgressCodeWithData(0x03020002, &Handle, sizeof(Handle)), EFI_DEVICE_ERROR);
  EXPECT_EQ(ReportPeiStatusCode(EFI_DEBUG_CODE, 0x1), EFI_DEVICE_ERROR);
  EXPECT_EQ(Reported, (std::vector<EFI_STATUS_CODE_VALUE>{0x03020002, 0x1}));
  // The debug code carried no data, so there is one entry here against two in Reported.
  EXPECT_EQ(ReportedData, (std::vector<UINT64>{Handle}));
}

// Static storage leaves every member null except the two the test fills in.
PCD_PPI FakePcd;
UINTN LastToken;

UINT32 EFIAPI FakeGet32(UINTN Token) {
  LastToken = Token;
  return 0xC0DE;
}

[[nodiscard]] EFI_STATUS EFIAPI FakeSet64(UINTN Token, UINT64 Value) {
  LastToken = Token;
  // Accepts a single value, so the test can see both a success and a failure pass through the
  // library unchanged.
  return Value == 5 ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

TEST_F(PeiLib, ConfigurationValuesGoThroughTheLookedUpPpi) {
  FakePcd.Get32 = FakeGet32;
  FakePcd.Set64 = FakeSet64;
  EFI_PEI_PPI_DESCRIPTOR Descriptor = {0x80000010, (EFI_GUID *)&gPcdPpiGuid, &FakePcd};
  ASSERT_EQ(PeiServicesInstallPpi(&Descriptor), EFI_SUCCESS);
  EXPECT_EQ(LibPcdGet32(12), 0xC0DEu);
  EXPECT_EQ(LastToken, 12u);
  EXPECT_EQ(LibPcdSet64(3, 5), EFI_SUCCESS);
  EXPECT_EQ(LibPcdSet64(3, 6), EFI_INVALID_PARAMETER);
}

}  // namespace
}  // namespace kest::test
