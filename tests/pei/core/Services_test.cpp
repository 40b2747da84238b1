// The foundation's small services: the security check with and without the platform's PPI,
// the boot mode in the hand-off HOB, the reset services and the status-code service that
// forward to other modules' PPIs.
#include "pei/core/Services.h"

#include <gtest/gtest.h>

#include <vector>

#include "Pi/BootMode.h"
#include "Ppi/Reset.h"
#include "Ppi/Reset2.h"
#include "Ppi/StatusCode.h"
#include "pei/core/Ppi.h"
#include "tests/pei/PeiTestMachine.h"

namespace kest::test {

// Checks the security, boot mode, status-code and reset services against stub PPIs that write
// their arguments into the one global gCalls and return the results a test has put there. The
// fixture clears that record and registers the security notification; Install then publishes a PPI
// and runs the waiting notifications, after which the private data names the security PPI to ask.
// Image verification is called directly, the other services through the table. The reset test
// instead builds its own machine for each combination of PPIs.
void FillServiceTable(EFI_PEI_SERVICES &Table) { Table = gPs; }

namespace {

// Type and value a reset service is expected to report when its PPI is missing.
constexpr EFI_STATUS_CODE_TYPE kResetNotAvailableType = 0x40000002;
constexpr EFI_STATUS_CODE_VALUE kResetNotAvailable = 0x03021000;

struct Report {
  EFI_STATUS_CODE_TYPE Type;
  EFI_STATUS_CODE_VALUE Value;
  // Lets EXPECT_EQ compare whole vectors of reports, so count, order and contents are checked at
  // once.
  bool operator==(const Report &) const = default;
};

// What the stand-in PPIs were called with.
struct Calls {
  std::vector<Report> Reports;
  EFI_STATUS ReportResult = EFI_SUCCESS;
  int Reset2Calls = 0;
  // The three Reset2 starting values differ from what ResetSystem hands on (cold, success, size
  // 0), so an argument the stub never received cannot pass for a right one there.
  EFI_RESET_TYPE Reset2Type = EfiResetWarm;
  EFI_STATUS Reset2Status = EFI_ABORTED;
  UINTN Reset2Size = 1;
  int ResetCalls = 0;
  // Indexed by the template argument of Authenticate, which tells the two security PPIs apart.
  int SecurityCalls[2] = {0, 0};
  UINT32 SecurityStatus = 0;
  EFI_PEI_FV_HANDLE SecurityVolume = nullptr;
  EFI_PEI_FILE_HANDLE SecurityFile = nullptr;
  BOOLEAN Defer = FALSE;
  EFI_STATUS SecurityResult = EFI_SUCCESS;
};
Calls gCalls;

[[nodiscard]] EFI_STATUS EFIAPI RecordReport(CONST EFI_PEI_SERVICES **, EFI_STATUS_CODE_TYPE Type,
                                             EFI_STATUS_CODE_VALUE Value, UINT32, CONST EFI_GUID *,
                                             CONST EFI_STATUS_CODE_DATA *) {
  gCalls.Reports.push_back({Type, Value});
  return gCalls.ReportResult;
}

// Comes back to its caller, unlike a real reset, so the test can see what ResetSystem does after
// the new PPI has failed to reset.
VOID EFIAPI RecordReset2(EFI_RESET_TYPE Type, EFI_STATUS Status, UINTN DataSize, VOID *) {
  gCalls.Reset2Calls++;
  gCalls.Reset2Type = Type;
  gCalls.Reset2Status = Status;
  gCalls.Reset2Size = DataSize;
}

// The error differs from EFI_NOT_AVAILABLE_YET, so a test can tell this PPI's own result from the
// service's answer for a missing PPI.
[[nodiscard]] EFI_STATUS EFIAPI RecordReset(CONST EFI_PEI_SERVICES **) {
  gCalls.ResetCalls++;
  return EFI_DEVICE_ERROR;
}

// One body gives two distinct functions, each counting in its own slot; the recorded arguments are
// shared and hold the latest call.
template <int Which>
[[nodiscard]] EFI_STATUS EFIAPI
Authenticate(CONST EFI_PEI_SERVICES **, CONST EFI_PEI_SECURITY2_PPI *, UINT32 AuthenticationStatus,
             EFI_PEI_FV_HANDLE FvHandle, EFI_PEI_FILE_HANDLE FileHandle, BOOLEAN *DeferExecution) {
  gCalls.SecurityCalls[Which]++;
  gCalls.SecurityStatus = AuthenticationStatus;
  gCalls.SecurityVolume = FvHandle;
  gCalls.SecurityFile = FileHandle;
  *DeferExecution = gCalls.Defer;
  return gCalls.SecurityResult;
}

EFI_PEI_PROGRESS_CODE_PPI gStatusCode = {RecordReport};
EFI_PEI_RESET2_PPI gReset2 = {RecordReset2};
EFI_PEI_RESET_PPI gReset = {RecordReset};
EFI_PEI_SECURITY2_PPI gFirstSecurity = {Authenticate<0>};
EFI_PEI_SECURITY2_PPI gSecondSecurity = {Authenticate<1>};

// Each descriptor carries the terminate flag and so forms a list of one; without it a walk over
// the list would read past the object.
EFI_PEI_PPI_DESCRIPTOR Descriptor(const EFI_GUID &Guid, VOID *Ppi) {
  return {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, (EFI_GUID *)&Guid,
          Ppi};
}

class SmallServices : public testing::Test {
 protected:
  SmallServices() {
    // The record is global and outlives each fixture, so calls from an earlier test must be
    // dropped.
    gCalls = {};
    StatusCode_ = Descriptor(gEfiPeiStatusCodePpiGuid, &gStatusCode);
    // Registered before any Install, so that a security PPI published later is noticed. EXPECT is
    // used because the ASSERT macros return, which a constructor does not allow.
    EXPECT_EQ(PeiNotifyPpi(Ps(), &mSecurityNotifyList), EFI_SUCCESS);
  }
  CONST EFI_PEI_SERVICES **Ps() { return Machine_.PeiServices(); }
  void Install(EFI_PEI_PPI_DESCRIPTOR *One) {
    ASSERT_EQ(PeiInstallPpi(Ps(), One), EFI_SUCCESS);
    // No dispatcher loop runs in these tests, so the queued notifications are run by hand; the
    // security PPI is taken up here.
    ProcessDispatchNotifies(&Machine_.Private());
  }
  [[nodiscard]] EFI_STATUS Verify(UINT32 AuthenticationStatus) {
    return VerifyPeimAuthentication(&Machine_.Private(), kVolume, kFile, AuthenticationStatus);
  }

  // Made-up handles, told apart by value: both are plain pointers, so only their different
  // addresses reveal a swap. They are const and not constexpr because a cast from integer to
  // pointer is no constant expression.
  static inline const EFI_PEI_FV_HANDLE kVolume = (EFI_PEI_FV_HANDLE)uintptr_t(0x820000);
  static inline const EFI_PEI_FILE_HANDLE kFile = (EFI_PEI_FILE_HANDLE)uintptr_t(0x820048);
  PeiTestMachine Machine_;
  EFI_PEI_PPI_DESCRIPTOR StatusCode_;
};

// Without the platform's PPI only a signed section that was not tested, or failed, is refused;
// everything else comes back as "not found", which lets the image run.
TEST_F(SmallServices, WithoutASecurityPpiOnlyUntestedOrFailedSignedImagesAreRefused) {
  struct Row {
    UINT32 AuthenticationStatus;
    EFI_STATUS Expected;
  };
  // Refusal needs bit 0x02 together with 0x04 or 0x08: 0x06, 0x0A and 0x0E are refused, while each
  // of these bits alone is not.
  constexpr Row kRows[] = {{0x00, EFI_NOT_FOUND},          {0x02, EFI_NOT_FOUND},
                           {0x04, EFI_NOT_FOUND},          {0x08, EFI_NOT_FOUND},
                           {0x06, EFI_SECURITY_VIOLATION}, {0x0A, EFI_SECURITY_VIOLATION},
                           {0x0E, EFI_SECURITY_VIOLATION}, {0x01, EFI_NOT_FOUND}};
  for (const Row &Row : kRows) {
    EXPECT_EQ(Verify(Row.AuthenticationStatus), Row.Expected)
        << std::hex << Row.AuthenticationStatus;
  }
}

// The first security PPI decides from then on: it is asked with the image's volume, file and
// status, its deferral refuses even a success, and a second one installed later is ignored.
TEST_F(SmallServices, TheFirstSecurityPpiDecides) {
  EFI_PEI_PPI_DESCRIPTOR First = Descriptor(gEfiPeiSecurity2PpiGuid, &gFirstSecurity);
  EFI_PEI_PPI_DESCRIPTOR Second = Descriptor(gEfiPeiSecurity2PpiGuid, &gSecondSecurity);
  Install(&First);
  Install(&Second);
  EXPECT_EQ(Machine_.Private().SecurityPpi, &gFirstSecurity);
  struct Row {
    EFI_STATUS Result;
    BOOLEAN Defer;
    EFI_STATUS Expected;
  };
  // A deferral turns success into a security violation; without one the PPI's own status comes
  // back unchanged, as EFI_ACCESS_DENIED shows.
  constexpr Row kRows[] = {{EFI_SUCCESS, FALSE, EFI_SUCCESS},
                           {EFI_SUCCESS, TRUE, EFI_SECURITY_VIOLATION},
                           {EFI_ACCESS_DENIED, FALSE, EFI_ACCESS_DENIED},
                           {EFI_SECURITY_VIOLATION, FALSE, EFI_SECURITY_VIOLATION}};
  for (const Row &Row : kRows) {
    gCalls.SecurityResult = Row.Result;
    gCalls.Defer = Row.Defer;
    // A status the section walk would refuse on its own: the PPI overrules it.
    EXPECT_EQ(Verify(0x06), Row.Expected) << Row.Result << " defer " << int(Row.Defer);
  }
  // One call for each of the four rows, so no answer is kept from an earlier verification.
  EXPECT_EQ(gCalls.SecurityCalls[0], 4);
  EXPECT_EQ(gCalls.SecurityCalls[1], 0);
  EXPECT_EQ(gCalls.SecurityStatus, 0x06u);
  EXPECT_EQ(gCalls.SecurityVolume, kVolume);
  EXPECT_EQ(gCalls.SecurityFile, kFile);
}

TEST_F(SmallServices, BootModeLivesInTheHandOffHob) {
  EXPECT_EQ((*Ps())->GetBootMode(Ps(), nullptr), EFI_INVALID_PARAMETER);
  // 0xDEADBEEF shows that the mode is stored without a check, and the final 0 must overwrite a
  // nonzero value to pass.
  for (EFI_BOOT_MODE Mode :
       {EFI_BOOT_MODE(BOOT_ON_S3_RESUME), EFI_BOOT_MODE(0xDEADBEEF), EFI_BOOT_MODE(0)}) {
    EXPECT_EQ((*Ps())->SetBootMode(Ps(), Mode), EFI_SUCCESS);
    // Starts at a value none of the three modes has, so a read that leaves it untouched fails.
    EFI_BOOT_MODE Read = 1;
    EXPECT_EQ((*Ps())->GetBootMode(Ps(), &Read), EFI_SUCCESS);
    EXPECT_EQ(Read, Mode);
    EXPECT_EQ(Machine_.HandOff().BootMode, Mode);
  }
}

TEST_F(SmallServices, StatusCodesReachThePpiOnceItIsThere) {
  EXPECT_EQ((*Ps())->ReportStatusCode(Ps(), 1, 0x1234, 0, nullptr, nullptr), EFI_NOT_AVAILABLE_YET);
  Install(&StatusCode_);
  // A failure shows that the PPI's result is passed back and not replaced by success.
  gCalls.ReportResult = EFI_DEVICE_ERROR;
  EXPECT_EQ((*Ps())->ReportStatusCode(Ps(), 2, 0x5678, 0, nullptr, nullptr), EFI_DEVICE_ERROR);
  // Only the second report is there: the one made before the PPI was installed is not kept and
  // replayed.
  EXPECT_EQ(gCalls.Reports, (std::vector<Report>{{2, 0x5678}}));
}

// Each reset service forwards to its PPI; a missing one is reported as an error code, and the
// old-style reset falls back from the new PPI to the old one.
TEST_F(SmallServices, ResetsForwardToTheirPpisAndReportWhatIsMissing) {
  struct Row {
    const char *Name;
    bool Reset2;
    bool Reset;
    EFI_STATUS Expected;
    size_t Reports;
  };
  // The last number counts ResetSystem's reports, one for each missing PPI. With both present the
  // new one is called, returns, and the old one's EFI_DEVICE_ERROR becomes the result.
  constexpr Row kRows[] = {{"neither", false, false, EFI_NOT_AVAILABLE_YET, 2},
                           {"reset2 only", true, false, EFI_NOT_AVAILABLE_YET, 1},
                           {"reset only", false, true, EFI_DEVICE_ERROR, 1},
                           {"both", true, true, EFI_DEVICE_ERROR, 0}};
  for (const Row &Row : kRows) {
    SCOPED_TRACE(Row.Name);
    // A new machine for each row, since PPIs installed for one row would still be found in the
    // next.
    PeiTestMachine Machine;
    CONST EFI_PEI_SERVICES **Ps = Machine.PeiServices();
    gCalls = {};
    EFI_PEI_PPI_DESCRIPTOR StatusCode = Descriptor(gEfiPeiStatusCodePpiGuid, &gStatusCode);
    EFI_PEI_PPI_DESCRIPTOR Reset2 = Descriptor(gEfiPeiReset2PpiGuid, &gReset2);
    EFI_PEI_PPI_DESCRIPTOR Reset = Descriptor(gEfiPeiResetPpiGuid, &gReset);
    // Installed in every row, as the missing-PPI reports could not be counted without it.
    ASSERT_EQ(PeiInstallPpi(Ps, &StatusCode), EFI_SUCCESS);
    if (Row.Reset2) {
      ASSERT_EQ(PeiInstallPpi(Ps, &Reset2), EFI_SUCCESS);
    }
    if (Row.Reset) {
      ASSERT_EQ(PeiInstallPpi(Ps, &Reset), EFI_SUCCESS);
    }
    EXPECT_EQ((*Ps)->ResetSystem(Ps), Row.Expected);
    EXPECT_EQ(gCalls.Reset2Calls, Row.Reset2 ? 1 : 0);
    if (Row.Reset2) {
      EXPECT_EQ(gCalls.Reset2Type, EfiResetCold);
      EXPECT_EQ(gCalls.Reset2Status, EFI_SUCCESS);
      EXPECT_EQ(gCalls.Reset2Size, 0u);
    }
    EXPECT_EQ(gCalls.ResetCalls, Row.Reset ? 1 : 0);
    EXPECT_EQ(gCalls.Reports,
              std::vector<Report>(Row.Reports, Report{kResetNotAvailableType, kResetNotAvailable}));
    // The new-style service passes its own arguments, and reports once when it has no PPI.
    gCalls = {};
    UINT8 Data[4] = {};
    (*Ps)->ResetSystem2(EfiResetWarm, EFI_ABORTED, sizeof(Data), Data);
    EXPECT_EQ(gCalls.Reset2Calls, Row.Reset2 ? 1 : 0);
    if (Row.Reset2) {
      EXPECT_EQ(gCalls.Reset2Type, EfiResetWarm);
      EXPECT_EQ(gCalls.Reset2Status, EFI_ABORTED);
      EXPECT_EQ(gCalls.Reset2Size, sizeof(Data));
    }
    // The "reset only" row also expects one report: the old PPI does not stand in for the new one
    // here.
    EXPECT_EQ(gCalls.Reports.size(), Row.Reset2 ? 0u : 1u);
  }
}

}  // namespace
}  // namespace kest::test
