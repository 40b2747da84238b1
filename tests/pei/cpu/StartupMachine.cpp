// The miniature PEI phase of the processor start-up module's tests.
#include "tests/pei/cpu/StartupMachine.h"

#include "pei/core/Memory.h"
#include "pei/core/Ppi.h"
#include "pei/core/Services.h"
#include "pei/lib/PeiServicesLib.h"
#include "tests/support/base/AssertRecords.h"

namespace kest::test {

// Gives the processor start-up tests a small PEI phase: a table with the PPI, HOB, memory and
// status-code services, and a PCD PPI that the machine's constructor installs. The encryption mask
// it answers with is static and reset by that constructor, so a test sets it after building the
// machine. Two helpers then judge the outcome, by collecting assertion texts and by walking page
// tables in software.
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

constexpr UINTN kEncryptionMaskToken = 6;

UINT64 EFIAPI Get64(UINTN Token) {
  return Token == kEncryptionMaskToken ? StartupMachine::EncryptionMask : 0;
}

// Only Get64 is filled in; the other members stay null and must not be called.
PCD_PPI Pcd = [] {
  PCD_PPI Table = {};
  Table.Get64 = Get64;
  return Table;
}();
EFI_PEI_PPI_DESCRIPTOR PcdDescriptor = {0x80000010, (EFI_GUID *)&gPcdPpiGuid, &Pcd};

}  // namespace

uint64_t StartupMachine::EncryptionMask = 0;

StartupMachine::StartupMachine(size_t HeapSize) : PeiTestMachine(HeapSize) {
  EncryptionMask = 0;
  if (PeiServicesInstallPpi(&PcdDescriptor) != EFI_SUCCESS) {
    std::abort();
  }
}

std::vector<std::string> FailedAssertions() {
  std::vector<std::string> Texts;
  for (const AssertRecord &Record : AssertRecords()) {
    if (!Record.File.empty()) {
      Texts.push_back(Record.Text);
    }
  }
  return Texts;
}

Translation Translate(uint64_t Cr3, uint64_t Linear, bool LongMode, uint64_t EncryptionMask) {
  constexpr uint64_t kAddress = 0xFFFFFFFFFF000;
  Translation Result;
  auto *Table = (uint64_t *)(uintptr_t)(Cr3 & kAddress);
  for (int Level = LongMode ? 4 : 3; Level >= 1; Level--) {
    // Nine index bits a level: shifts of 39, 30, 21 and 12 for levels 4 down to 1.
    unsigned Shift = 12 + 9 * (Level - 1);
    uint64_t Entry = Table[(Linear >> Shift) & 0x1FF];
    // PAE directory-pointer entries are present without the writable bit, like every other.
    if ((Entry & 1) == 0) {
      return Result;
    }
    uint64_t Address = Entry & ~EncryptionMask & kAddress;
    // Bit 7 ends the walk at 2 MB, or at 1 GB in long mode only; a PAE directory-pointer entry
    // cannot map a page.
    bool Large = Level <= 3 && Level >= 2 && (Entry & 0x80) != 0 && !(Level == 3 && !LongMode);
    if (Level == 1 || Large) {
      uint64_t Size = uint64_t(1) << Shift;
      Result.Present = true;
      Result.PageSize = Size;
      // For a 2 MB page, linear 0x2345678 adds offset 0x145678 to the page's base.
      Result.Physical = (Address & ~(Size - 1)) + (Linear & (Size - 1));
      Result.Entry = Entry;
      return Result;
    }
    Table = (uint64_t *)(uintptr_t)Address;
  }
  return Result;
}

}  // namespace kest::test
