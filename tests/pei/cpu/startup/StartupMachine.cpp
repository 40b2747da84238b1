// The miniature PEI phase of the processor start-up module's tests.
#include "tests/pei/cpu/startup/StartupMachine.h"

#include "pei/core/Memory.h"
#include "pei/core/Ppi.h"
#include "pei/core/Services.h"
#include "pei/lib/PeiServicesLib.h"
#include "tests/support/AssertRecords.h"

namespace kest::test {

// Only these services are set; other members of the table keep what the caller put there.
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

// The mask is read at each call, so a test can change it after the PPI is installed. Any other
// token reads as 0.
UINT64 EFIAPI Get64(UINTN Token) {
  return Token == kEncryptionMaskToken ? StartupMachine::EncryptionMask : 0;
}

// The table starts zeroed and only Get64 is filled in, so code under test that calls another PCD
// service would jump through a null pointer.
PCD_PPI Pcd = [] {
  PCD_PPI Table = {};
  Table.Get64 = Get64;
  return Table;
}();
EFI_PEI_PPI_DESCRIPTOR PcdDescriptor = {0x80000010, (EFI_GUID *)&gPcdPpiGuid, &Pcd};

}  // namespace

uint64_t StartupMachine::EncryptionMask = 0;

StartupMachine::StartupMachine(size_t HeapSize) : PeiTestMachine(HeapSize) {
  // The mask is static and would leak from one test into the next; tests therefore set it after
  // construction.
  EncryptionMask = 0;
  if (PeiServicesInstallPpi(&PcdDescriptor) != EFI_SUCCESS) {
    std::abort();
  }
}

std::vector<std::string> FailedAssertions() {
  std::vector<std::string> Texts;
  for (const AssertRecord &Record : AssertRecords()) {
    // Records without a file name are left out.
    if (!Record.File.empty()) {
      Texts.push_back(Record.Text);
    }
  }
  return Texts;
}

}  // namespace kest::test
