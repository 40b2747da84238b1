// The PPI database: install, locate, reinstall, both kinds of notification, nesting and growth.
#include "pei/core/Ppi.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/pei/PeiTestMachine.h"
#include "tests/support/AssertRecords.h"

namespace kest::test {

// Only these slots are filled; a test that reaches another service through the table has to add it
// here.
void FillServiceTable(EFI_PEI_SERVICES &Table) {
  Table.InstallPpi = PeiInstallPpi;
  Table.ReInstallPpi = PeiReInstallPpi;
  Table.LocatePpi = PeiLocatePpi;
  Table.NotifyPpi = PeiNotifyPpi;
  Table.GetHobList = PeiGetHobList;
  Table.CreateHob = PeiCreateHob;
  Table.AllocatePool = PeiAllocatePool;
}

namespace {

// Only the first field varies, so different N give different GUIDs and equal N give equal ones.
EFI_GUID MakeGuid(uint32_t N) { return {N, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}}; }

// Descriptors store a pointer to their GUID, so these need addresses that last as long as the
// descriptors.
EFI_GUID GuidA = MakeGuid(0xA);
EFI_GUID GuidB = MakeGuid(0xB);
EFI_GUID GuidC = MakeGuid(0xC);

// What the notifications saw, in call order: "<tag>:<interface value>".
std::vector<std::string> Calls;

// Descriptor has to stay the first member, because RecordNotify casts the descriptor's address
// back to the whole structure.
struct TaggedNotify {
  EFI_PEI_NOTIFY_DESCRIPTOR Descriptor;
  const char *Tag;
  // Run from inside the notification, so a test can install or register while the database is
  // still working through its tables; may be empty.
  std::function<void()> Then;
};

[[nodiscard]] EFI_STATUS EFIAPI RecordNotify(EFI_PEI_SERVICES **,
                                             EFI_PEI_NOTIFY_DESCRIPTOR *Descriptor, VOID *Ppi) {
  // Holds only for descriptors made by Notify(). A bare descriptor that names this function must
  // never be called.
  auto *Tagged = reinterpret_cast<TaggedNotify *>(Descriptor);
  // Logged before Then runs, so an outer call comes before the calls nested in it.
  Calls.push_back(std::string(Tagged->Tag) + ":" + std::to_string(uintptr_t(Ppi)));
  if (Tagged->Then) {
    Tagged->Then();
  }
  return EFI_SUCCESS;
}

class PpiDatabase : public testing::Test {
 protected:
  // Calls is global and would carry entries over from the test before.
  void SetUp() override { Calls.clear(); }

  // Interface is just a number made into a pointer, which the notifications print and the tests
  // compare. With Last false the descriptor does not end its list.
  EFI_PEI_PPI_DESCRIPTOR *Ppi(EFI_GUID *Guid, uintptr_t Interface, bool Last = true) {
    Ppis_.push_back(
        {EFI_PEI_PPI_DESCRIPTOR_PPI | (Last ? EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST : 0), Guid,
         (VOID *)Interface});
    return &Ppis_.back();
  }
  // Each descriptor ends its own list, so one registration adds one notify. Kind may carry one
  // notify flag or both.
  TaggedNotify *Notify(UINTN Kind, EFI_GUID *Guid, const char *Tag,
                       std::function<void()> Then = nullptr) {
    Notifies_.push_back(
        {{Kind | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, Guid, RecordNotify}, Tag, std::move(Then)});
    return &Notifies_.back();
  }
  // Goes through the services table, as a PEIM would, and so passes the pointer from which the
  // service finds its database.
  EFI_STATUS Install(EFI_PEI_PPI_DESCRIPTOR *List) {
    return (*Machine_->PeiServices())->InstallPpi(Machine_->PeiServices(), List);
  }
  EFI_STATUS Register(TaggedNotify *Notify) {
    return (*Machine_->PeiServices())->NotifyPpi(Machine_->PeiServices(), &Notify->Descriptor);
  }
  // Descriptor and Interface may be null when the test does not need them.
  [[nodiscard]] EFI_STATUS Locate(EFI_GUID *Guid, UINTN Instance,
                                  EFI_PEI_PPI_DESCRIPTOR **Descriptor, VOID **Interface) {
    return (*Machine_->PeiServices())
        ->LocatePpi(Machine_->PeiServices(), Guid, Instance, Descriptor, Interface);
  }
  // Direct view of the counts and capacities that no service returns.
  PEI_PPI_DATABASE &Database() { return Machine_->Private().PpiData; }

  std::optional<PeiTestMachine> Machine_{std::in_place};
  // Stable addresses: the database keeps pointers to the descriptors.
  std::deque<EFI_PEI_PPI_DESCRIPTOR> Ppis_;
  std::deque<TaggedNotify> Notifies_;
};

// The last descriptor lacks the PPI flag, so the two good ones before it must be taken back too.
// The callback for GuidA would leave "cb:1" if notifications ran before the whole list was
// checked.
TEST_F(PpiDatabase, ListWithANonPpiDescriptorIsRefusedWhole) {
  EFI_PEI_PPI_DESCRIPTOR List[3] = {{EFI_PEI_PPI_DESCRIPTOR_PPI, &GuidA, (VOID *)1},
                                    {EFI_PEI_PPI_DESCRIPTOR_PPI, &GuidB, (VOID *)2},
                                    {EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &GuidC, (VOID *)3}};
  ASSERT_EQ(Register(Notify(EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, &GuidA, "cb")), EFI_SUCCESS);
  EXPECT_EQ(Install(List), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Database().PpiTable.Count, 0u);
  EXPECT_EQ(Locate(&GuidA, 0, nullptr, nullptr), EFI_NOT_FOUND);
  EXPECT_TRUE(Calls.empty());
  EXPECT_EQ(Install(nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(PpiDatabase, LocateCountsInstancesInInstallationOrder) {
  EFI_PEI_PPI_DESCRIPTOR List[3] = {
      {EFI_PEI_PPI_DESCRIPTOR_PPI, &GuidA, (VOID *)1},
      {EFI_PEI_PPI_DESCRIPTOR_PPI, &GuidB, (VOID *)2},
      {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &GuidA, (VOID *)3}};
  ASSERT_EQ(Install(List), EFI_SUCCESS);
  EFI_PEI_PPI_DESCRIPTOR *Descriptor = nullptr;
  VOID *Interface = nullptr;
  // Instances count from 0 among equal GUIDs only: GuidB in between is passed over, so instance 1
  // is the third descriptor.
  ASSERT_EQ(Locate(&GuidA, 1, &Descriptor, &Interface), EFI_SUCCESS);
  // The database hands back the caller's own descriptor, not a copy.
  EXPECT_EQ(Descriptor, &List[2]);
  EXPECT_EQ(Interface, (VOID *)3);
  EXPECT_EQ(Locate(&GuidA, 0, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Locate(&GuidA, 2, nullptr, nullptr), EFI_NOT_FOUND);
  // An equal GUID at another address matches.
  EFI_GUID Copy = GuidB;
  EXPECT_EQ(Locate(&Copy, 0, nullptr, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, (VOID *)2);
}

TEST_F(PpiDatabase, CallbackRegisteredLateIsCalledOncePerInstalledPpiInOrder) {
  ASSERT_EQ(Install(Ppi(&GuidA, 1)), EFI_SUCCESS);
  ASSERT_EQ(Install(Ppi(&GuidB, 2)), EFI_SUCCESS);
  ASSERT_EQ(Install(Ppi(&GuidA, 3)), EFI_SUCCESS);
  ASSERT_EQ(Register(Notify(EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, &GuidA, "cb")), EFI_SUCCESS);
  // Registration replays the PPIs already installed, leaving out 2 because it belongs to GuidB.
  EXPECT_EQ(Calls, (std::vector<std::string>{"cb:1", "cb:3"}));
  ASSERT_EQ(Install(Ppi(&GuidA, 4)), EFI_SUCCESS);
  EXPECT_EQ(Calls, (std::vector<std::string>{"cb:1", "cb:3", "cb:4"}));
}

TEST_F(PpiDatabase, DispatchNotifyRunsOnlyWhenPendingNotifiesAreProcessed) {
  ASSERT_EQ(Install(Ppi(&GuidA, 1)), EFI_SUCCESS);
  ASSERT_EQ(Register(Notify(EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH, &GuidA, "early")), EFI_SUCCESS);
  ProcessDispatchNotifies(&Machine_->Private());
  EXPECT_EQ(Calls, (std::vector<std::string>{"early:1"}));
  // Inside a "PEIM": a notify for an installed PPI and a PPI for a registered notify.
  ASSERT_EQ(Register(Notify(EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH, &GuidA, "late")), EFI_SUCCESS);
  ASSERT_EQ(Install(Ppi(&GuidA, 2)), EFI_SUCCESS);
  // Neither the registration nor the installation ran a dispatch notify by itself.
  EXPECT_EQ(Calls.size(), 1u);
  ProcessDispatchNotifies(&Machine_->Private());
  // Each notify once per matching PPI, whichever came first; nothing twice. New notifies meet
  // the PPIs already seen first, then new PPIs meet every notify.
  EXPECT_EQ(Calls, (std::vector<std::string>{"early:1", "late:1", "early:2", "late:2"}));
  // A second pass finds nothing new on either side.
  ProcessDispatchNotifies(&Machine_->Private());
  EXPECT_EQ(Calls.size(), 4u);
}

// The callback flag wins, and the notify goes into that table alone, so it cannot run a second
// time as a dispatch notify.
TEST_F(PpiDatabase, NotifyWithBothFlagsIsACallback) {
  ASSERT_EQ(Install(Ppi(&GuidA, 1)), EFI_SUCCESS);
  ASSERT_EQ(Register(Notify(EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES, &GuidA, "both")), EFI_SUCCESS);
  EXPECT_EQ(Calls, (std::vector<std::string>{"both:1"}));
  EXPECT_EQ(Database().CallbackNotifyTable.Count, 1u);
  EXPECT_EQ(Database().DispatchNotifyTable.Count, 0u);
}

// The first two entries belong to different tables, so refusing the third has to undo an addition
// in each.
TEST_F(PpiDatabase, NotifyListWithAPpiDescriptorRestoresBothCounts) {
  EFI_PEI_NOTIFY_DESCRIPTOR List[3] = {
      {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, &GuidA, RecordNotify},
      {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH, &GuidB, RecordNotify},
      {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &GuidC, RecordNotify}};
  EXPECT_EQ((*Machine_->PeiServices())->NotifyPpi(Machine_->PeiServices(), List),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Database().CallbackNotifyTable.Count, 0u);
  EXPECT_EQ(Database().DispatchNotifyTable.Count, 0u);
}

TEST_F(PpiDatabase, ReinstallReplacesOnlyTheSameDescriptorAndRunsCallbacksOnly) {
  auto *Old = Ppi(&GuidA, 1);
  ASSERT_EQ(Install(Old), EFI_SUCCESS);
  ASSERT_EQ(Register(Notify(EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, &GuidA, "cb")), EFI_SUCCESS);
  ASSERT_EQ(Register(Notify(EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH, &GuidA, "dp")), EFI_SUCCESS);
  // Uses up the dispatch notification for Old, so that whatever is recorded later comes from the
  // reinstallation.
  ProcessDispatchNotifies(&Machine_->Private());
  Calls.clear();
  auto *New = Ppi(&GuidA, 2);
  // Same contents at another address, to show that the old descriptor is matched by pointer.
  EFI_PEI_PPI_DESCRIPTOR EqualCopy = *Old;
  auto Reinstall = [&](CONST EFI_PEI_PPI_DESCRIPTOR *From, CONST EFI_PEI_PPI_DESCRIPTOR *To) {
    return (*Machine_->PeiServices())->ReInstallPpi(Machine_->PeiServices(), From, To);
  };
  EXPECT_EQ(Reinstall(&EqualCopy, New), EFI_NOT_FOUND);
  EXPECT_EQ(Reinstall(nullptr, New), EFI_INVALID_PARAMETER);
  EFI_PEI_PPI_DESCRIPTOR NotAPpi = {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, &GuidA, nullptr};
  EXPECT_EQ(Reinstall(Old, &NotAPpi), EFI_INVALID_PARAMETER);
  // Succeeds only if the three refused attempts left Old in place.
  ASSERT_EQ(Reinstall(Old, New), EFI_SUCCESS);
  // The replaced entry does not count as new, so "dp" stays silent even in this pass.
  ProcessDispatchNotifies(&Machine_->Private());
  EXPECT_EQ(Calls, (std::vector<std::string>{"cb:2"}));
  VOID *Interface = nullptr;
  ASSERT_EQ(Locate(&GuidA, 0, nullptr, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, (VOID *)2);
  // The new descriptor took over the old slot and was not appended.
  EXPECT_EQ(Database().PpiTable.Count, 1u);
}

TEST_F(PpiDatabase, NestedCallbacksSeeWhatTheyAdd) {
  // A installs B from its callback; B's callback registers a notify for A, which is matched at
  // once against the installed A.
  auto *ForB = Notify(EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, &GuidB, "b", [&] {
    ASSERT_EQ(Register(Notify(EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, &GuidA, "a-late")),
              EFI_SUCCESS);
  });
  ASSERT_EQ(Register(ForB), EFI_SUCCESS);
  ASSERT_EQ(Register(Notify(EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, &GuidA, "a",
                            [&] { ASSERT_EQ(Install(Ppi(&GuidB, 2)), EFI_SUCCESS); })),
            EFI_SUCCESS);
  ASSERT_EQ(Install(Ppi(&GuidA, 1)), EFI_SUCCESS);
  // Installing A runs "a", which installs B; that runs "b", which registers "a-late", and this
  // finds A already in the table. When the outer installation resumes it must not call "a-late"
  // for A again.
  EXPECT_EQ(Calls, (std::vector<std::string>{"a:1", "b:2", "a-late:1"}));
}

TEST_F(PpiDatabase, DispatchNotifiesAddedByDispatchNotifiesRunInTheSameCall) {
  ASSERT_EQ(Register(Notify(EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH, &GuidA, "a",
                            [&] {
                              ASSERT_EQ(Install(Ppi(&GuidB, 2)), EFI_SUCCESS);
                              ASSERT_EQ(Register(Notify(EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH,
                                                        &GuidA, "a2")),
                                        EFI_SUCCESS);
                            })),
            EFI_SUCCESS);
  ASSERT_EQ(Register(Notify(EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH, &GuidB, "b")), EFI_SUCCESS);
  ASSERT_EQ(Install(Ppi(&GuidA, 1)), EFI_SUCCESS);
  ProcessDispatchNotifies(&Machine_->Private());
  // "a" installs B and registers "a2" during the pass. New notifies meet the PPIs already seen
  // before new PPIs are taken up, so "a2" gets 1 before "b" gets 2.
  EXPECT_EQ(Calls, (std::vector<std::string>{"a:1", "a2:1", "b:2"}));
  // Both PPIs and all three notifies are marked as handled, so a later pass would not repeat them.
  EXPECT_EQ(Database().PpiTable.LastDispatchedCount, 2u);
  EXPECT_EQ(Database().DispatchNotifyTable.LastDispatchedCount, 3u);
}

struct GrowthRow {
  const char *Name;
  UINTN Kind;  // 0x10 PPI, 0x20 callback, 0x40 dispatch
  // How many entries the capacity gains at each growth.
  UINTN Step;
};

constexpr GrowthRow kGrowthRows[] = {
    {"ppi", EFI_PEI_PPI_DESCRIPTOR_PPI, 64},
    {"callback", EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, 32},
    {"dispatch", EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH, 8},
};

TEST_F(PpiDatabase, TablesGrowByTheirStepKeepingEveryEntry) {
  for (const GrowthRow &Row : kGrowthRows) {
    SCOPED_TRACE(Row.Name);
    PeiTestMachine Machine;
    Machine_->~PeiTestMachine();
    new (&Machine_) PeiTestMachine();
    std::vector<EFI_GUID> Guids;
    // One more than two full steps, which forces a second growth. The vector is complete before
    // any address in it is handed out, so those pointers stay good.
    for (UINTN N = 0; N < 2 * Row.Step + 1; N++) {
      Guids.push_back(MakeGuid(uint32_t(0x100 + N)));
    }
    // Points at the field itself, so each check below reads the current capacity.
    UINTN *Capacity = Row.Kind == EFI_PEI_PPI_DESCRIPTOR_PPI ? &Database().PpiTable.Capacity
                      : Row.Kind == EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK
                          ? &Database().CallbackNotifyTable.Capacity
                          : &Database().DispatchNotifyTable.Capacity;
    for (UINTN N = 0; N < Guids.size(); N++) {
      if (Row.Kind == EFI_PEI_PPI_DESCRIPTOR_PPI) {
        ASSERT_EQ(Install(Ppi(&Guids[N], N + 1)), EFI_SUCCESS);
      } else {
        ASSERT_EQ(Register(Notify(Row.Kind, &Guids[N], "n")), EFI_SUCCESS);
      }
      // N counts from 0: with a step of 8, entry 7 still fits in 8, entry 8 needs 16 and entry 16
      // needs 24.
      UINTN Expected = (N / Row.Step + 1) * Row.Step;
      ASSERT_EQ(*Capacity, Expected) << "after entry " << N + 1;
    }
    // Every entry survived both growths, in order.
    if (Row.Kind == EFI_PEI_PPI_DESCRIPTOR_PPI) {
      for (UINTN N = 0; N < Guids.size(); N++) {
        VOID *Interface = nullptr;
        ASSERT_EQ(Locate(&Guids[N], 0, nullptr, &Interface), EFI_SUCCESS);
        EXPECT_EQ(Interface, (VOID *)(N + 1));
      }
    } else {
      Calls.clear();
      for (UINTN N = 0; N < Guids.size(); N++) {
        // Notifies cannot be located, so each one proves it survived by being called for its own
        // GUID.
        ASSERT_EQ(Install(Ppi(&Guids[N], N + 1)), EFI_SUCCESS);
      }
      // Needed for the dispatch row; callbacks have already run during the installations.
      ProcessDispatchNotifies(&Machine_->Private());
      EXPECT_EQ(Calls.size(), Guids.size());
    }
  }
}

TEST_F(PpiDatabase, WrongServicesPointerIsABadSignature) {
  PEI_FOUNDATION_PRIVATE_DATA Fake = Machine_->Private();
  Fake.Signature = 0;
  // The service finds its private data from the address of this pointer, so it must be the one
  // inside Fake.
  auto **FakeServices = (CONST EFI_PEI_SERVICES **)&Fake.ServicesPointer;
  // The failed assertion is recorded and does not end the call, which goes on to return a status.
  EXPECT_EQ(PeiLocatePpi(FakeServices, &GuidA, 0, nullptr, nullptr), EFI_NOT_FOUND);
  ASSERT_FALSE(AssertRecords().empty());
  EXPECT_EQ(AssertRecords().front().Text, "CR has Bad Signature");
}

}  // namespace
}  // namespace kest::test
