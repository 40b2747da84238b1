// The status-code router and the memory handler over the foundation's services: registration
// into listener table HOBs, delivery of each report, the ring of records and its wrap.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "pei/core/Memory.h"
#include "pei/core/Ppi.h"
#include "pei/core/Services.h"
#include "pei/lib/HobLib.h"
#include "pei/status-code/StatusReportRouter.h"
#include "pei/status-code/StatusReportSink.h"
#include "tests/pei/PeiTestMachine.h"

namespace kest::test {

// Fills a PEI services table with this program's implementations, then tests status code reporting
// on a test machine. The fixture starts the router and finds its registration PPI. The tests
// register numbered listeners through it, send reports, and compare the shared call log and the
// listener table HOBs with what they expect. The derived ring fixture also starts the memory
// handler, so there a report ends up as a record in a HOB. The router has to be started before
// anything can register or be delivered.
void FillServiceTable(EFI_PEI_SERVICES &Table) {
  Table.InstallPpi = PeiInstallPpi;
  Table.ReInstallPpi = PeiReInstallPpi;
  Table.LocatePpi = PeiLocatePpi;
  Table.NotifyPpi = PeiNotifyPpi;
  Table.GetHobList = PeiGetHobList;
  Table.CreateHob = PeiCreateHob;
  Table.AllocatePages = PeiAllocatePages;
  Table.AllocatePool = PeiAllocatePool;
  Table.ReportStatusCode = PeiReportStatusCode;
}

namespace {

// Listeners are plain function pointers without a context argument, so they log to a global. The
// fixture clears it before each test.
std::vector<int> gCalls;  // which listeners ran, in order

// Each N gives a distinct function with its own address, which the duplicate checks rely on. The
// error result lets a test show that one failing listener neither stops the later ones nor changes
// the result of the report.
template <int N>
[[nodiscard]] EFI_STATUS EFIAPI Listener(CONST EFI_PEI_SERVICES **, EFI_STATUS_CODE_TYPE,
                                         EFI_STATUS_CODE_VALUE, UINT32, CONST EFI_GUID *,
                                         CONST EFI_STATUS_CODE_DATA *) {
  gCalls.push_back(N);
  return EFI_DEVICE_ERROR;  // ignored by the router
}

template <size_t... N>
constexpr std::array<EFI_PEI_RSC_HANDLER_CALLBACK, sizeof...(N)> MakeListeners(
    std::index_sequence<N...>) {
  return {Listener<int(N)>...};
}
// The tests use indices up to 66, enough to overflow one table of 64 slots and still have unused
// listeners left.
constexpr auto kListeners = MakeListeners(std::make_index_sequence<70>());

class StatusCode : public testing::Test {
 protected:
  void SetUp() override {
    gCalls.clear();
    ASSERT_EQ(StatusReportRouterEntry(nullptr, Machine_.PeiServices()), EFI_SUCCESS);
    ASSERT_EQ(PeiLocatePpi(Machine_.PeiServices(), &gEfiPeiRscHandlerPpiGuid, 0, nullptr,
                           (VOID **)&Handler_),
              EFI_SUCCESS);
  }

  // Returns pointers into the live HOBs in list order, so a vector taken once still shows later
  // changes to those tables, but not a table added afterwards. Each search resumes after the last
  // match, so the walk moves on.
  std::vector<STATUS_CODE_LISTENER_TABLE_HOB *> Tables() {
    std::vector<STATUS_CODE_LISTENER_TABLE_HOB *> List;
    for (auto *Hob = PeiGetFirstGuidHob(&gStatusCodeCallbackGuid); Hob != nullptr;
         Hob = PeiGetNextGuidHob(&gStatusCodeCallbackGuid, GetNextHobAfter(Hob))) {
      List.push_back((STATUS_CODE_LISTENER_TABLE_HOB *)Hob);
    }
    return List;
  }

  [[nodiscard]] EFI_STATUS Report(UINT32 Type, UINT32 Value, UINT32 Instance = 0,
                                  CONST EFI_STATUS_CODE_DATA *Data = nullptr) {
    return PeiReportStatusCode(Machine_.PeiServices(), Type, Value, Instance, nullptr, Data);
  }

  PeiTestMachine Machine_;
  EFI_PEI_RSC_HANDLER_PPI *Handler_ = nullptr;
};

TEST_F(StatusCode, RegistrationRefusesNullDuplicatesAndUnknowns) {
  EXPECT_EQ(Handler_->Register(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Handler_->Unregister(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Handler_->Register(kListeners[0]), EFI_SUCCESS);
  EXPECT_EQ(Handler_->Register(kListeners[0]), EFI_ALREADY_STARTED);
  EXPECT_EQ(Handler_->Unregister(kListeners[1]), EFI_NOT_FOUND);
  EXPECT_EQ(Handler_->Unregister(kListeners[0]), EFI_SUCCESS);
  EXPECT_EQ(Handler_->Unregister(kListeners[0]), EFI_NOT_FOUND);
  ASSERT_EQ(Tables().size(), 1u);
  // 64 slots of 8 bytes take 512 bytes; the other 32 are the header, the entry count and padding.
  EXPECT_EQ(Tables()[0]->Header.Header.HobLength, 544);
  EXPECT_EQ(Tables()[0]->NumberOfEntries, 1u);  // a hole keeps its slot counted
}

TEST_F(StatusCode, AHoleIsReusedOnlyInAFullTable) {
  for (int Index = 0; Index < 3; Index++) {
    ASSERT_EQ(Handler_->Register(kListeners[Index]), EFI_SUCCESS);
  }
  ASSERT_EQ(Handler_->Unregister(kListeners[1]), EFI_SUCCESS);
  ASSERT_EQ(Handler_->Register(kListeners[3]), EFI_SUCCESS);
  EXPECT_EQ(Tables()[0]->Listener[1], 0u);
  // Slots are 64 bits wide whatever the pointer size, so the function address goes through UINTN
  // before it is widened.
  EXPECT_EQ(Tables()[0]->Listener[3], (UINT64)(UINTN)kListeners[3]);
  EXPECT_EQ(Tables()[0]->NumberOfEntries, 4u);
  // The hole is still there: a duplicate of a later listener is found past it.
  EXPECT_EQ(Handler_->Register(kListeners[3]), EFI_ALREADY_STARTED);

  // Four slots are already counted, and these 60 bring the count to 64. Listener 1 is gone, so 63
  // are live and slot 1 is the one hole.
  for (int Index = 4; Index < 64; Index++) {
    ASSERT_EQ(Handler_->Register(kListeners[Index]), EFI_SUCCESS);
  }
  ASSERT_EQ(Tables().size(), 1u);
  ASSERT_EQ(Handler_->Register(kListeners[64]), EFI_SUCCESS);  // fills hole 1 of the full table
  EXPECT_EQ(Tables()[0]->Listener[1], (UINT64)(UINTN)kListeners[64]);
  ASSERT_EQ(Tables().size(), 1u);
}

TEST_F(StatusCode, The65thListenerOpensASecondTable) {
  for (int Index = 0; Index < 65; Index++) {
    ASSERT_EQ(Handler_->Register(kListeners[Index]), EFI_SUCCESS);
  }
  auto List = Tables();
  ASSERT_EQ(List.size(), 2u);
  EXPECT_EQ(List[0]->NumberOfEntries, 64u);
  EXPECT_EQ(List[1]->NumberOfEntries, 1u);
  EXPECT_EQ(List[1]->Listener[0], (UINT64)(UINTN)kListeners[64]);
  EXPECT_EQ(Handler_->Register(kListeners[64]), EFI_ALREADY_STARTED);

  // 64 in the first table, 10 unregistered: the next one fills slot 10, not the second table.
  ASSERT_EQ(Handler_->Unregister(kListeners[10]), EFI_SUCCESS);
  ASSERT_EQ(Handler_->Register(kListeners[66]), EFI_SUCCESS);
  EXPECT_EQ(List[0]->Listener[10], (UINT64)(UINTN)kListeners[66]);
  EXPECT_EQ(List[1]->NumberOfEntries, 1u);

  // Every listener of both tables gets a report, in HOB order and slot order.
  EXPECT_EQ(Report(EFI_PROGRESS_CODE, 0x1234), EFI_SUCCESS);
  ASSERT_EQ(gCalls.size(), 65u);
  // The log index equals the slot number here: slot 10 now holds listener 66, and the second
  // table's single listener, 64, comes last.
  EXPECT_EQ(gCalls[10], 66);
  EXPECT_EQ(gCalls.back(), 64);
}

TEST_F(StatusCode, AReportWithoutListenersSucceeds) {
  EXPECT_EQ(Report(EFI_ERROR_CODE | EFI_ERROR_MAJOR, 0x00011004), EFI_SUCCESS);
  EXPECT_TRUE(gCalls.empty());
}

int gNestedDepth = 0;
// Reports again from inside its own delivery, with Value + 1 so that a nested report can be told
// from the outer one in the log.
[[nodiscard]] EFI_STATUS EFIAPI ReportingListener(CONST EFI_PEI_SERVICES **PeiServices,
                                                  EFI_STATUS_CODE_TYPE Type,
                                                  EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                                  CONST EFI_GUID *, CONST EFI_STATUS_CODE_DATA *) {
  if (++gNestedDepth > 3) {
    return EFI_SUCCESS;  // the test's own stop, far below a stack overflow
  }
  gCalls.push_back(int(Value));
  return (*PeiServices)->ReportStatusCode(PeiServices, Type, Value + 1, Instance, nullptr, nullptr);
}

TEST_F(StatusCode, AListenerThatReportsDoesNotRecurse) {
  gNestedDepth = 0;
  ASSERT_EQ(Handler_->Register(ReportingListener), EFI_SUCCESS);
  ASSERT_EQ(Handler_->Register(kListeners[5]), EFI_SUCCESS);
  EXPECT_EQ(Report(EFI_PROGRESS_CODE, 100), EFI_SUCCESS);
  // The nested report of 101 must be dropped, yet listener 5 still gets the outer one. Were it
  // delivered, 101 and further entries would appear between 100 and the final 5.
  EXPECT_EQ(gCalls, (std::vector<int>{100, 5}));
  // The next report from outside is delivered again.
  gNestedDepth = 0;
  EXPECT_EQ(Report(EFI_PROGRESS_CODE, 200), EFI_SUCCESS);
  EXPECT_EQ(gCalls, (std::vector<int>{100, 5, 200, 5}));
}

[[nodiscard]] EFI_STATUS EFIAPI EarlierProvider(CONST EFI_PEI_SERVICES **, EFI_STATUS_CODE_TYPE,
                                                EFI_STATUS_CODE_VALUE, UINT32, CONST EFI_GUID *,
                                                CONST EFI_STATUS_CODE_DATA *) {
  return EFI_DEVICE_ERROR;
}

// Uses no fixture, because the earlier PPI has to be installed before the router's entry point
// runs.
TEST(StatusCodeRouter, ReplacesAnEarlierStatusCodePpi) {
  PeiTestMachine Machine;
  // The PPI and its descriptor are handed over by address, so static storage keeps them valid for
  // as long as the machine may refer to them.
  static EFI_PEI_PROGRESS_CODE_PPI Earlier = {EarlierProvider};
  static EFI_PEI_PPI_DESCRIPTOR EarlierList = {
      EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
      (EFI_GUID *)&gEfiPeiStatusCodePpiGuid, &Earlier};
  ASSERT_EQ(PeiInstallPpi(Machine.PeiServices(), &EarlierList), EFI_SUCCESS);
  ASSERT_EQ(StatusReportRouterEntry(nullptr, Machine.PeiServices()), EFI_SUCCESS);
  EFI_PEI_PROGRESS_CODE_PPI *Found = nullptr;
  ASSERT_EQ(
      PeiLocatePpi(Machine.PeiServices(), &gEfiPeiStatusCodePpiGuid, 0, nullptr, (VOID **)&Found),
      EFI_SUCCESS);
  EXPECT_EQ(Found->ReportStatusCode, ReportDispatcher);
  // Instances count from 0, so finding no instance 1 proves that the old PPI was replaced and not
  // joined by a second one.
  EXPECT_EQ(
      PeiLocatePpi(Machine.PeiServices(), &gEfiPeiStatusCodePpiGuid, 1, nullptr, (VOID **)&Found),
      EFI_NOT_FOUND);
}

class MemoryRing : public StatusCode {
 protected:
  // The base set-up comes first because it starts the router that delivers reports to the memory
  // handler.
  void SetUp() override {
    StatusCode::SetUp();
    ASSERT_EQ(StatusReportSinkEntry(nullptr, Machine_.PeiServices()), EFI_SUCCESS);
    Ring_ = (MEMORY_STATUSCODE_HOB *)PeiGetFirstGuidHob(&gMemoryStatusCodeRecordGuid);
    ASSERT_NE(Ring_, nullptr);
  }
  MEMORY_STATUSCODE_HOB *Ring_ = nullptr;
};

TEST_F(MemoryRing, StartsEmptyAndKeepsTypeValueAndInstanceOnly) {
  // 85 records of three 32-bit values take 1020 bytes, which leaves 36 for the headers and
  // padding.
  EXPECT_EQ(Ring_->Header.Header.HobLength, 1056);
  EXPECT_EQ(Ring_->Packet.PacketIndex, 0);
  EXPECT_EQ(Ring_->Packet.RecordIndex, 0);
  EXPECT_EQ(Ring_->Packet.MaxRecordsNumber, 85u);
  // A 20-byte header (two 16-bit sizes and a GUID) followed by 8 payload bytes. A report with such
  // data still advances the ring by a single record.
  struct {
    EFI_STATUS_CODE_DATA Header;
    UINT8 Bytes[8];
  } Data = {{20, 8, {}}, {1, 2, 3, 4, 5, 6, 7, 8}};
  EXPECT_EQ(Report(EFI_ERROR_CODE, 0x00011004, 7, &Data.Header), EFI_SUCCESS);
  EXPECT_EQ(Ring_->Packet.RecordIndex, 1);
  EXPECT_EQ(Ring_->Record[0].CodeType, EFI_ERROR_CODE);
  EXPECT_EQ(Ring_->Record[0].Value, 0x00011004u);
  EXPECT_EQ(Ring_->Record[0].Instance, 7u);
}

TEST_F(MemoryRing, WrapsAfter85CodesAndCountsEachFill) {
  for (UINT32 Code = 0; Code < 85; Code++) {
    ASSERT_EQ(Report(EFI_PROGRESS_CODE, Code), EFI_SUCCESS);
  }
  // Code 84 goes into slot 84, the last one. The index then returns to 0 instead of standing at
  // 85, and PacketIndex counts the completed fill.
  EXPECT_EQ(Ring_->Packet.RecordIndex, 0);
  EXPECT_EQ(Ring_->Packet.PacketIndex, 1);
  EXPECT_EQ(Ring_->Record[84].Value, 84u);
  ASSERT_EQ(Report(EFI_PROGRESS_CODE, 85), EFI_SUCCESS);
  EXPECT_EQ(Ring_->Record[0].Value, 85u);  // the oldest is overwritten
  EXPECT_EQ(Ring_->Record[1].Value, 1u);
  // Code 85 already took slot 0, so these 84 codes fill slots 1 to 84 and complete the second fill
  // at 170 reports.
  for (UINT32 Code = 86; Code < 170; Code++) {
    ASSERT_EQ(Report(EFI_PROGRESS_CODE, Code), EFI_SUCCESS);
  }
  EXPECT_EQ(Ring_->Packet.PacketIndex, 2);
  EXPECT_EQ(Ring_->Packet.RecordIndex, 0);
}

}  // namespace
}  // namespace kest::test
