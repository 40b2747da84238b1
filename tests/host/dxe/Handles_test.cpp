// The handle database: installation, OpenProtocol's attribute rules, notifications, locating.
#include "host/dxe/Handles.h"

#include <gtest/gtest.h>

#include "tests/host/dxe/HandleFixture.h"

namespace {

using kest::dxe::test::HandleFixture;
using kest::dxe::test::kAgentProtocol;
using kest::dxe::test::kProtocolP;
using kest::dxe::test::kProtocolQ;

// Drives the handle database through its own calls and checks the status codes, the out-parameters
// and the open records left behind. A test first builds handles with NewHandle, then opens,
// closes, uninstalls or locates protocols on them, and its later expectations rest on the state
// left by the earlier steps, so the order of calls within a test matters. The fixture has already
// created one handle, the platform image, before a test body starts, and it shows up when all
// handles are listed. Lists that the database allocates come out of the fixture's Memory and go
// back through FreePool.
constexpr UINT32 kByHandle = EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL;
constexpr UINT32 kGet = EFI_OPEN_PROTOCOL_GET_PROTOCOL;
constexpr UINT32 kTest = EFI_OPEN_PROTOCOL_TEST_PROTOCOL;
constexpr UINT32 kChild = EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER;
constexpr UINT32 kDriver = EFI_OPEN_PROTOCOL_BY_DRIVER;
constexpr UINT32 kExclusive = EFI_OPEN_PROTOCOL_EXCLUSIVE;

using HandlesTest = HandleFixture;

// Agents of the table: 1 and 2 are plain handles (no driver binding, so they cannot be asked
// to stop), 0 is no agent at all.
struct Open {
  // Index into the Agents array that the test builds anew for each row, so it must stay within 0
  // to 2.
  int Agent;
  UINT32 Attributes;
};
// One case: the opens in Before set the scene, Request is the open under test, and the remaining
// fields say what it must return and leave behind.
struct AttributeRow {
  const char *Name;
  // Made in this order, and each must succeed, so a row cannot use an open that is itself refused
  // as preparation.
  std::vector<Open> Before;
  Open Request;
  EFI_STATUS Expected;
  // Not the same as success: a repeated driver open returns EFI_ALREADY_STARTED and still hands
  // out the interface, while a test open succeeds without one.
  bool GetsInterface;
  // Counts records, not opens. Two equal gets by agent 1 share one record whose OpenCount is 2,
  // but a get by agent 2 beside agent 1's exclusive open makes a second record.
  size_t RecordsAfter;
};

// Runs every row against a controller and agents of its own, so records left by one row cannot
// change the outcome of the next.
TEST_F(HandlesTest, OpenProtocolAttributeRules) {
  const AttributeRow kRows[] = {
      {"first driver", {}, {1, kDriver}, EFI_SUCCESS, true, 1},
      {"same driver again", {{1, kDriver}}, {1, kDriver}, EFI_ALREADY_STARTED, true, 1},
      {"another driver", {{1, kDriver}}, {2, kDriver}, EFI_ACCESS_DENIED, false, 1},
      {"driver after exclusive driver",
       {{1, kDriver | kExclusive}},
       {2, kDriver},
       EFI_ACCESS_DENIED,
       false,
       1},
      {"same exclusive driver again",
       {{1, kDriver | kExclusive}},
       {1, kDriver | kExclusive},
       EFI_ALREADY_STARTED,
       true,
       1},
      {"exclusive after exclusive",
       {{1, kExclusive}},
       {2, kExclusive},
       EFI_ACCESS_DENIED,
       false,
       1},
      {"exclusive over a driver that cannot stop",
       {{1, kDriver}},
       {2, kDriver | kExclusive},
       EFI_ACCESS_DENIED,
       false,
       1},
      {"get beside exclusive", {{1, kExclusive}}, {2, kGet}, EFI_SUCCESS, true, 2},
      {"by handle beside a driver", {{1, kDriver}}, {2, kByHandle}, EFI_SUCCESS, true, 2},
      {"get twice counts", {{1, kGet}}, {1, kGet}, EFI_SUCCESS, true, 1},
      {"test beside a driver", {{1, kDriver}}, {2, kTest}, EFI_SUCCESS, false, 2},
      {"get without agent leaves no record", {}, {0, kGet}, EFI_SUCCESS, true, 0},
      {"driver without agent", {}, {0, kDriver}, EFI_INVALID_PARAMETER, false, 0},
      {"exclusive without agent", {}, {0, kExclusive}, EFI_INVALID_PARAMETER, false, 0},
      {"no attribute", {}, {1, 0}, EFI_INVALID_PARAMETER, false, 0},
      {"two attributes", {}, {1, kGet | kByHandle}, EFI_INVALID_PARAMETER, false, 0},
  };
  for (const AttributeRow &Row : kRows) {
    // Only the address matters: it is the pointer a successful open has to hand back.
    int Interface = 0;
    EFI_HANDLE Controller = NewHandle(kProtocolP, &Interface);
    EFI_HANDLE Agents[] = {nullptr, NewHandle(kAgentProtocol), NewHandle(kAgentProtocol)};
    for (const Open &Earlier : Row.Before) {
      VOID *Ignored = nullptr;
      ASSERT_EQ(Handles.OpenProtocol(Controller, &kProtocolP, &Ignored, Agents[Earlier.Agent],
                                     Controller, Earlier.Attributes),
                EFI_SUCCESS)
          << Row.Name;
    }
    // Starts as a non-null dummy, so an open that must clear the pointer on failure is told apart
    // from one that leaves it untouched.
    VOID *Got = reinterpret_cast<VOID *>(1);
    // With agent 0 the controller handle is null as well, so those rows describe a caller that
    // names neither.
    EXPECT_EQ(
        Handles.OpenProtocol(Controller, &kProtocolP, &Got, Agents[Row.Request.Agent],
                             Row.Request.Agent == 0 ? nullptr : Controller, Row.Request.Attributes),
        Row.Expected)
        << Row.Name;
    // Three outcomes: the interface is delivered, or the pointer is cleared, or, for a test open,
    // Got is not checked at all.
    if (Row.GetsInterface) {
      EXPECT_EQ(Got, &Interface) << Row.Name;
    } else if (Row.Request.Attributes != kTest) {
      EXPECT_EQ(Got, nullptr) << Row.Name;
    }
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
    UINTN Count = 0;
    // Must succeed for rows that leave no records too. These expect a Count of 0, not an error.
    ASSERT_EQ(Handles.OpenProtocolInformation(Controller, &kProtocolP, &Entries, &Count),
              EFI_SUCCESS);
    EXPECT_EQ(Count, Row.RecordsAfter) << Row.Name;
    // The text has to match the row's name in the table, or the check of OpenCount is skipped
    // without notice.
    if (std::string(Row.Name) == "get twice counts") {
      EXPECT_EQ(Entries[0].OpenCount, 2u);
    }
    EXPECT_EQ(Memory.FreePool(Entries), EFI_SUCCESS) << "the entries are pool";
  }
}

// Varies one argument at a time around a get open, so that each refusal can be put down to that
// argument.
TEST_F(HandlesTest, OpenProtocolParameterChecks) {
  EFI_HANDLE Controller = NewHandle(kProtocolP);
  EFI_HANDLE Agent = NewHandle(kAgentProtocol);
  VOID *Got = reinterpret_cast<VOID *>(1);
  EXPECT_EQ(Handles.OpenProtocol(Controller, &kProtocolQ, &Got, Agent, nullptr, kGet),
            EFI_UNSUPPORTED);
  EXPECT_EQ(Got, nullptr) << "an unsupported protocol gives no interface";
  // This call and the next differ only in the attribute. A get needs somewhere to put the
  // interface; a test open delivers none and accepts a null pointer.
  EXPECT_EQ(Handles.OpenProtocol(Controller, &kProtocolP, nullptr, Agent, nullptr, kGet),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Handles.OpenProtocol(Controller, &kProtocolP, nullptr, Agent, nullptr, kTest),
            EFI_SUCCESS);
  EXPECT_EQ(Handles.OpenProtocol(Controller, &kProtocolP, &Got, Agent, Controller, kChild),
            EFI_INVALID_PARAMETER)
      << "a controller is not its own child";
  // A valid address that the database never gave out, so the refusal has to come from looking the
  // handle up and not from a null check.
  int NotAHandle = 0;
  EXPECT_EQ(Handles.OpenProtocol(&NotAHandle, &kProtocolP, &Got, Agent, nullptr, kGet),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Handles.OpenProtocol(Controller, nullptr, &Got, Agent, nullptr, kGet),
            EFI_INVALID_PARAMETER);
}

// A record is found by protocol, agent and controller together. The calls that miss on one of them
// come first, and the successful close after them shows that they removed nothing.
TEST_F(HandlesTest, CloseProtocolRemovesTheAgentsRecords) {
  EFI_HANDLE Controller = NewHandle(kProtocolP);
  EFI_HANDLE Agent = NewHandle(kAgentProtocol);
  VOID *Got = nullptr;
  ASSERT_EQ(Handles.OpenProtocol(Controller, &kProtocolP, &Got, Agent, Controller, kDriver),
            EFI_SUCCESS);
  // The open was recorded with Controller as its controller handle, so passing null here does not
  // match it although the agent is right.
  EXPECT_EQ(Handles.CloseProtocol(Controller, &kProtocolP, Agent, nullptr), EFI_NOT_FOUND)
      << "other controller";
  EXPECT_EQ(Handles.CloseProtocol(Controller, &kProtocolQ, Agent, Controller), EFI_NOT_FOUND);
  // A missing agent is a bad parameter, unlike a valid agent that merely has no record.
  EXPECT_EQ(Handles.CloseProtocol(Controller, &kProtocolP, nullptr, Controller),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Handles.CloseProtocol(Controller, &kProtocolP, Agent, Controller), EFI_SUCCESS);
  EXPECT_EQ(Handles.CloseProtocol(Controller, &kProtocolP, Agent, Controller), EFI_NOT_FOUND);
  // Free again: another driver may take it.
  EFI_HANDLE Other = NewHandle(kAgentProtocol);
  // While the first agent's driver open stood, this would be EFI_ACCESS_DENIED, as in the table's
  // row "another driver".
  EXPECT_EQ(Handles.OpenProtocol(Controller, &kProtocolP, &Got, Other, Controller, kDriver),
            EFI_SUCCESS);
}

// Follows one handle from its first protocol to its last: it stays valid as long as one protocol
// is left on it.
TEST_F(HandlesTest, InstallUninstallAndTheLifeOfAHandle) {
  int First = 0;
  int Second = 0;
  EFI_HANDLE Handle = NewHandle(kProtocolP, &First);
  EXPECT_EQ(Handles.InstallProtocolInterface(&Handle, &kProtocolP, EFI_NATIVE_INTERFACE, &Second),
            EFI_INVALID_PARAMETER)
      << "one instance of a protocol per handle";
  // Handle is not null on entry, so the protocol is added to the existing handle and no new one is
  // made.
  ASSERT_EQ(Handles.InstallProtocolInterface(&Handle, &kProtocolQ, EFI_NATIVE_INTERFACE, &Second),
            EFI_SUCCESS);
  // Protocol P was installed with &First, and uninstalling has to name the same interface. The
  // failed call leaves P in place, as the list below confirms.
  EXPECT_EQ(Handles.UninstallProtocolInterface(Handle, &kProtocolP, &Second), EFI_NOT_FOUND)
      << "wrong interface";

  EFI_GUID **Guids = nullptr;
  UINTN Count = 0;
  ASSERT_EQ(Handles.ProtocolsPerHandle(Handle, &Guids, &Count), EFI_SUCCESS);
  // Asserted, not just expected, because the next lines index Guids[0] and Guids[1].
  ASSERT_EQ(Count, 2u);
  // The array holds pointers, so the GUIDs are compared by content. P comes before Q, the order in
  // which they were installed.
  EXPECT_EQ(std::memcmp(Guids[0], &kProtocolP, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(std::memcmp(Guids[1], &kProtocolQ, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(Memory.FreePool(Guids), EFI_SUCCESS);

  // A plain open does not keep a protocol from going.
  VOID *Got = nullptr;
  EFI_HANDLE Agent = NewHandle(kAgentProtocol);
  ASSERT_EQ(Handles.OpenProtocol(Handle, &kProtocolP, &Got, Agent, nullptr, kGet), EFI_SUCCESS);
  EXPECT_EQ(Handles.UninstallProtocolInterface(Handle, &kProtocolP, &First), EFI_SUCCESS);
  // Protocol Q is still installed, which keeps the handle alive.
  EXPECT_TRUE(Handles.IsHandle(Handle));
  EXPECT_EQ(Handles.UninstallProtocolInterface(Handle, &kProtocolQ, &Second), EFI_SUCCESS);
  EXPECT_FALSE(Handles.IsHandle(Handle)) << "a handle with no protocol is gone";
  // Handle still holds the old value, but the database no longer knows it.
  EXPECT_EQ(Handles.ProtocolsPerHandle(Handle, &Guids, &Count), EFI_INVALID_PARAMETER);
}

// The counterpart of the plain open above: a driver open by an agent that cannot be asked to stop
// blocks both uninstalling and reinstalling, and the old interface stays.
TEST_F(HandlesTest, AnInterfaceHeldByADriverThatCannotStopStays) {
  EFI_HANDLE Controller = NewHandle(kProtocolP);
  EFI_HANDLE Agent = NewHandle(kAgentProtocol);
  VOID *Got = nullptr;
  ASSERT_EQ(Handles.OpenProtocol(Controller, &kProtocolP, &Got, Agent, Controller, kDriver),
            EFI_SUCCESS);
  // NewHandle installed a null interface by default, so null is the matching value here and the
  // refusal comes from the driver's open, not from a mismatch.
  EXPECT_EQ(Handles.UninstallProtocolInterface(Controller, &kProtocolP, nullptr),
            EFI_ACCESS_DENIED);
  // &Got merely serves as a non-null new interface, so that a replacement would be visible in the
  // lookup that follows.
  EXPECT_EQ(Handles.ReinstallProtocolInterface(Controller, &kProtocolP, nullptr, &Got),
            EFI_ACCESS_DENIED);
  EXPECT_EQ(Handles.HandleProtocol(Controller, &kProtocolP, &Got), EFI_SUCCESS);
  // Null is the interface first installed, so the refused reinstall changed nothing.
  EXPECT_EQ(Got, nullptr);
}

TEST_F(HandlesTest, LocateHandleInInstallationOrderAndBufferSizes) {
  EFI_HANDLE A = NewHandle(kProtocolP);
  EFI_HANDLE B = NewHandle(kProtocolQ);
  EFI_HANDLE C = NewHandle(kProtocolQ);
  // A is the oldest handle but receives Q last. That makes the two orders differ: a search by
  // protocol gives B, C, A, and a list of all handles gives A, B, C.
  ASSERT_EQ(Handles.InstallProtocolInterface(&A, &kProtocolQ, EFI_NATIVE_INTERFACE, nullptr),
            EFI_SUCCESS);

  EFI_HANDLE Found[4] = {};
  // Claims room for one handle only, although Found has four slots, to provoke the size error.
  UINTN Size = sizeof(EFI_HANDLE);
  EXPECT_EQ(Handles.LocateHandle(ByProtocol, &kProtocolQ, nullptr, &Size, Found),
            EFI_BUFFER_TOO_SMALL);
  // On EFI_BUFFER_TOO_SMALL the needed size is written back in bytes, here three handles, and the
  // calls below reuse it.
  EXPECT_EQ(Size, 3 * sizeof(EFI_HANDLE));
  // Size is large enough by now, so the null buffer is what is refused.
  EXPECT_EQ(Handles.LocateHandle(ByProtocol, &kProtocolQ, nullptr, &Size, nullptr),
            EFI_INVALID_PARAMETER);
  ASSERT_EQ(Handles.LocateHandle(ByProtocol, &kProtocolQ, nullptr, &Size, Found), EFI_SUCCESS);
  EXPECT_EQ((std::vector<EFI_HANDLE>(Found, Found + 3)), (std::vector<EFI_HANDLE>{B, C, A}));
  constexpr EFI_GUID Absent = {0xDEAD, 0, 0, {}};
  EXPECT_EQ(Handles.LocateHandle(ByProtocol, &Absent, nullptr, &Size, Found), EFI_NOT_FOUND);
  EXPECT_EQ(Handles.LocateHandle(ByProtocol, nullptr, nullptr, &Size, Found),
            EFI_INVALID_PARAMETER);

  UINTN Count = 0;
  EFI_HANDLE *All = nullptr;
  ASSERT_EQ(Handles.LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &All), EFI_SUCCESS);
  ASSERT_EQ(Count, 4u) << "the platform image, A, B, C";
  // All[0] is the platform image, which the fixture created first, so the comparison starts at
  // index 1.
  EXPECT_EQ((std::vector<EFI_HANDLE>(All + 1, All + 4)), (std::vector<EFI_HANDLE>{A, B, C}));
  EXPECT_EQ(Memory.FreePool(All), EFI_SUCCESS);
  EXPECT_EQ(Handles.LocateHandleBuffer(ByProtocol, &Absent, nullptr, &Count, &All), EFI_NOT_FOUND);
  // All still held the freed list before the call, so null shows that a failed search clears the
  // pointer.
  EXPECT_EQ(All, nullptr);

  VOID *Interface = nullptr;
  // Every Q in this test has a null interface, so only the status tells whether one was found.
  EXPECT_EQ(Handles.LocateProtocol(&kProtocolQ, nullptr, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Handles.LocateProtocol(&Absent, nullptr, &Interface), EFI_NOT_FOUND);
}

// Context points at an int owned by the test, which must outlive the event. Each notification adds
// one.
VOID EFIAPI CountSignal(EFI_EVENT, VOID *Context) { ++*static_cast<int *>(Context); }

// A registration works like a queue: each later install adds an instance, and LocateHandle and
// LocateProtocol both take from it, so an instance returned by one is not returned again by the
// other.
TEST_F(HandlesTest, ProtocolNotifySeesEachLaterInstanceOnce) {
  int Earlier = 0;
  NewHandle(kProtocolP, &Earlier);
  int Signals = 0;
  EFI_EVENT Event = nullptr;
  ASSERT_EQ(
      Events.CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountSignal, &Signals, nullptr, &Event),
      EFI_SUCCESS);
  VOID *Registration = nullptr;
  ASSERT_EQ(Handles.RegisterProtocolNotify(&kProtocolP, Event, &Registration), EFI_SUCCESS);
  EFI_HANDLE Found = nullptr;
  // Room for a single handle, as a search by registration yields one handle per call.
  UINTN Size = sizeof(Found);
  EXPECT_EQ(Handles.LocateHandle(ByRegisterNotify, nullptr, Registration, &Size, &Found),
            EFI_NOT_FOUND)
      << "instances from before the registration are not news";

  int Later1 = 0;
  int Later2 = 0;
  EFI_HANDLE First = NewHandle(kProtocolP, &Later1);
  EFI_HANDLE Second = NewHandle(kProtocolP, &Later2);
  // Both notifications have run by the time NewHandle returns; the test does nothing else to
  // dispatch them.
  EXPECT_EQ(Signals, 2);
  // Size is both input and output, so it is set again before it is reused.
  Size = sizeof(Found);
  ASSERT_EQ(Handles.LocateHandle(ByRegisterNotify, nullptr, Registration, &Size, &Found),
            EFI_SUCCESS);
  EXPECT_EQ(Found, First);
  VOID *Interface = nullptr;
  // First was taken by LocateHandle just above, so the same registration now moves on to Second,
  // whose interface is &Later2.
  ASSERT_EQ(Handles.LocateProtocol(&kProtocolP, Registration, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, &Later2);
  EXPECT_EQ(Handles.LocateProtocol(&kProtocolP, Registration, &Interface), EFI_NOT_FOUND);
  (void)Second;

  // A reinstalled interface is news again; an uninstalled one that was not yet seen is not.
  ASSERT_EQ(Handles.ReinstallProtocolInterface(First, &kProtocolP, &Later1, &Earlier), EFI_SUCCESS);
  EXPECT_EQ(Signals, 3);
  // The reinstall replaced &Later1 with &Earlier, so that is the interface to name here.
  // Uninstalling also takes the pending instance out of the registration.
  ASSERT_EQ(Handles.UninstallProtocolInterface(First, &kProtocolP, &Earlier), EFI_SUCCESS);
  EXPECT_EQ(Handles.LocateProtocol(&kProtocolP, Registration, &Interface), EFI_NOT_FOUND);

  // Closing the event ends the registration.
  ASSERT_EQ(Events.CloseEvent(Event), EFI_SUCCESS);
  NewHandle(kProtocolP);
  EXPECT_EQ(Handles.LocateProtocol(&kProtocolP, Registration, &Interface), EFI_NOT_FOUND);
  // Still 3: two installs and one reinstall. Neither the uninstall nor the install after closing
  // the event added a signal.
  EXPECT_EQ(Signals, 3);
  EXPECT_EQ(Handles.RegisterProtocolNotify(&kProtocolP, Event, &Registration),
            EFI_INVALID_PARAMETER);
}

// Checks the rollback in both directions: a failed install takes back what it had installed, and a
// failed uninstall puts back what it had removed.
TEST_F(HandlesTest, InstallMultipleIsAllOrNothing) {
  int P = 0;
  int Q = 0;
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(
      Handles.InstallMultipleProtocolInterfaces(&Handle, {{&kProtocolP, &P}, {&kProtocolQ, &Q}}),
      EFI_SUCCESS);
  EFI_HANDLE Other = nullptr;
  // The first pair succeeds on a new handle and the second repeats Q on that same handle, so the
  // call fails halfway and has to undo the first.
  EXPECT_EQ(
      Handles.InstallMultipleProtocolInterfaces(&Other, {{&kProtocolQ, &Q}, {&kProtocolQ, &P}}),
      EFI_INVALID_PARAMETER);
  EXPECT_EQ(Other, nullptr) << "the new handle went with its first protocol";
  UINTN Count = 0;
  EFI_HANDLE *Found = nullptr;
  ASSERT_EQ(Handles.LocateHandleBuffer(ByProtocol, &kProtocolQ, nullptr, &Count, &Found),
            EFI_SUCCESS);
  // Only Handle carries Q; the rolled back instance must not be found.
  EXPECT_EQ(Count, 1u);
  EXPECT_EQ(Memory.FreePool(Found), EFI_SUCCESS);

  // The fixture's function needs its qualified name because the local variable of the same name
  // hides it, even in its own initializer.
  std::vector<UINT8> Path = HandleFixture::Path({7, 8});
  EFI_HANDLE WithPath = nullptr;
  ASSERT_EQ(Handles.InstallMultipleProtocolInterfaces(&WithPath,
                                                      {{&gEfiDevicePathProtocolGuid, Path.data()}}),
            EFI_SUCCESS);
  // The same bytes at another address, so the duplicate can only be recognised by comparing the
  // contents of the paths.
  std::vector<UINT8> Copy = Path;
  EFI_HANDLE Duplicate = nullptr;
  EXPECT_EQ(Handles.InstallMultipleProtocolInterfaces(&Duplicate,
                                                      {{&gEfiDevicePathProtocolGuid, Copy.data()}}),
            EFI_ALREADY_STARTED);

  // Q was installed with &Q, so the second pair names the wrong interface after P has already been
  // accepted for removal.
  EXPECT_EQ(
      Handles.UninstallMultipleProtocolInterfaces(Handle, {{&kProtocolP, &P}, {&kProtocolQ, &P}}),
      EFI_INVALID_PARAMETER);
  VOID *Back = nullptr;
  EXPECT_EQ(Handles.HandleProtocol(Handle, &kProtocolP, &Back), EFI_SUCCESS)
      << "put back after the failure";
  EXPECT_EQ(Back, &P);
  EXPECT_EQ(
      Handles.UninstallMultipleProtocolInterfaces(Handle, {{&kProtocolP, &P}, {&kProtocolQ, &Q}}),
      EFI_SUCCESS);
  EXPECT_FALSE(Handles.IsHandle(Handle));
}

// Handles with the paths {1} and {1, 2} both match a query starting with 1, 2; the longer one must
// win, and the remaining path must start right after the matched nodes.
TEST_F(HandlesTest, LocateDevicePathFindsTheLongestPrefix) {
  std::vector<UINT8> Short = Path({1});
  std::vector<UINT8> Long = Path({1, 2});
  EFI_HANDLE ShortHandle = nullptr;
  EFI_HANDLE LongHandle = nullptr;
  // Both handles also carry P, because the search considers the handles that have the protocol
  // asked for.
  ASSERT_EQ(
      Handles.InstallMultipleProtocolInterfaces(
          &ShortHandle, {{&gEfiDevicePathProtocolGuid, Short.data()}, {&kProtocolP, nullptr}}),
      EFI_SUCCESS);
  ASSERT_EQ(Handles.InstallMultipleProtocolInterfaces(
                &LongHandle, {{&gEfiDevicePathProtocolGuid, Long.data()}, {&kProtocolP, nullptr}}),
            EFI_SUCCESS);
  struct Row {
    std::vector<UINT8> Query;
    EFI_STATUS Expected;
    EFI_HANDLE Device;
    // Bytes by which the path pointer advances, at 5 per node. For the query {1, 2, 3} two nodes
    // match, which gives 10 and leaves the pointer at node 3; {1, 4} matches one node, giving 5;
    // {4} matches none and the pointer stays.
    size_t Consumed;
  };
  const Row kRows[] = {
      {Path({1, 2, 3}), EFI_SUCCESS, LongHandle, 10},
      {Path({1, 2}), EFI_SUCCESS, LongHandle, 10},
      {Path({1, 4}), EFI_SUCCESS, ShortHandle, 5},
      {Path({4}), EFI_NOT_FOUND, nullptr, 0},
  };
  for (const Row &Row : kRows) {
    // The call takes a pointer to a non-const path and the rows are const, hence the cast.
    // Remaining is advanced in place, so it is set up anew for each row.
    auto *Remaining =
        reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<UINT8 *>(Row.Query.data()));
    EFI_HANDLE Device = nullptr;
    EXPECT_EQ(Handles.LocateDevicePath(&kProtocolP, &Remaining, &Device), Row.Expected)
        << Row.Query.size();
    EXPECT_EQ(Device, Row.Device);
    EXPECT_EQ(reinterpret_cast<const UINT8 *>(Remaining) - Row.Query.data(),
              static_cast<ptrdiff_t>(Row.Consumed));
  }
  auto *Any = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Short.data());
  // The path would match ShortHandle, so the missing place for the result is what is refused.
  EXPECT_EQ(Handles.LocateDevicePath(&kProtocolP, &Any, nullptr), EFI_INVALID_PARAMETER);
  // No handle in this test has Q, so the path cannot help.
  EXPECT_EQ(Handles.LocateDevicePath(&kProtocolQ, &Any, &ShortHandle), EFI_NOT_FOUND);
}

}  // namespace
