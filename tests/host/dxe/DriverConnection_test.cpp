// ConnectController and DisconnectController with drivers written as the driver model asks:
// Supported tries a BY_DRIVER open, Start keeps it, a bus driver makes children.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Protocol/DriverBinding.h"
#include "tests/host/dxe/HandleFixture.h"

namespace {

using kest::dxe::test::HandleFixture;
using kest::dxe::test::kProtocolP;
using kest::dxe::test::kProtocolQ;

// Plays out the UEFI driver model with small fake drivers registered in the handle database.
// AddDriver installs a binding, and the connect and disconnect calls then reach Supported, Start
// and Stop, which find their driver through the binding pointer. Those callbacks open and close
// protocols as a real driver would, and these opens are what marks a controller as managed. Every
// callback also writes to the shared Log, so tests compare the order of calls as well as the
// returned status.
class DriverConnectionTest : public HandleFixture {
 protected:
  struct Driver {
    // This must remain the first member, because Of turns a pointer to it straight into a pointer
    // to the Driver.
    EFI_DRIVER_BINDING_PROTOCOL Binding;
    // The callbacks are static, so this is their way to the fixture's handle database and log.
    DriverConnectionTest *Test;
    std::string Name;
    // Holds the address of the GUID given to AddDriver, which must therefore outlive the driver.
    const EFI_GUID *Consumes;
    // A bus driver makes one child with Q on each controller it starts.
    bool Bus;
    // Handles this driver created and has not yet removed. Start adds to the list and Stop takes
    // away from it.
    std::vector<EFI_HANDLE> Children;
  };

  static Driver *Of(EFI_DRIVER_BINDING_PROTOCOL *This) { return reinterpret_cast<Driver *>(This); }

  // Asks whether the driver could manage the controller by opening the protocol BY_DRIVER, which
  // fails if it is absent or already taken. A successful open is closed at once, so the probe
  // leaves no claim and Start can open it again.
  static EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                     EFI_DEVICE_PATH_PROTOCOL *) {
    Driver *Self = Of(This);
    // Logged before the open, so that refused attempts appear in the log too.
    Self->Test->Log.push_back(Self->Name + ".Supported");
    auto &Handles = Self->Test->Handles;
    VOID *Interface = nullptr;
    EFI_STATUS Status =
        Handles.OpenProtocol(Controller, Self->Consumes, &Interface, This->DriverBindingHandle,
                             Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    (void)Handles.CloseProtocol(Controller, Self->Consumes, This->DriverBindingHandle, Controller);
    return EFI_SUCCESS;
  }

  // Repeats the open from Supported but keeps it, which records this driver as the controller's
  // manager until Stop closes it.
  static EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                 EFI_DEVICE_PATH_PROTOCOL *) {
    Driver *Self = Of(This);
    Self->Test->Log.push_back(Self->Name + ".Start");
    auto &Handles = Self->Test->Handles;
    VOID *Interface = nullptr;
    EFI_STATUS Status =
        Handles.OpenProtocol(Controller, Self->Consumes, &Interface, This->DriverBindingHandle,
                             Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
    // An ordinary driver is finished here, whether the open worked or not. A bus driver goes on to
    // make its child.
    if (EFI_ERROR(Status) || !Self->Bus) {
      return Status;
    }
    // A null handle asks the install call to create a new one.
    EFI_HANDLE Child = nullptr;
    EXPECT_EQ(Handles.InstallProtocolInterface(&Child, &kProtocolQ, EFI_NATIVE_INTERFACE, nullptr),
              EFI_SUCCESS);
    // This second open names the child as the controller handle. It ties child to parent in the
    // database, which is how a recursive connect and a disconnect find it.
    EXPECT_EQ(
        Handles.OpenProtocol(Controller, Self->Consumes, &Interface, This->DriverBindingHandle,
                             Child, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER),
        EFI_SUCCESS);
    Self->Children.push_back(Child);
    return EFI_SUCCESS;
  }

  // Works in two phases. With a child count above zero it removes just those children and keeps
  // the controller, and with zero it gives up the controller itself.
  static EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer) {
    Driver *Self = Of(This);
    Self->Test->Log.push_back(Self->Name + ".Stop(" + std::to_string(NumberOfChildren) + ")");
    auto &Handles = Self->Test->Handles;
    for (UINTN Index = 0; Index < NumberOfChildren; Index++) {
      EFI_HANDLE Child = ChildHandleBuffer[Index];
      // The close comes first because it needs the child's handle. Q is the child's sole protocol,
      // so uninstalling it ends the handle.
      EXPECT_EQ(Handles.CloseProtocol(Controller, Self->Consumes, This->DriverBindingHandle, Child),
                EFI_SUCCESS);
      EXPECT_EQ(Handles.UninstallProtocolInterface(Child, &kProtocolQ, nullptr), EFI_SUCCESS);
      std::erase(Self->Children, Child);
    }
    // Closes the open that Start kept, after which another driver may claim the protocol.
    if (NumberOfChildren == 0) {
      EXPECT_EQ(
          Handles.CloseProtocol(Controller, Self->Consumes, This->DriverBindingHandle, Controller),
          EFI_SUCCESS);
    }
    return EFI_SUCCESS;
  }

  Driver &AddDriver(const std::string &Name, UINT32 Version, const EFI_GUID &Consumes,
                    bool Bus = false) {
    // Drivers are allocated one by one because the database keeps the address of Binding. Growing
    // the vector moves the pointers but leaves the Driver objects in place.
    Drivers.push_back(std::make_unique<Driver>());
    Driver &New = *Drivers.back();
    // The last two fields are the image handle and the binding handle. The second must be null for
    // the install below to create a fresh handle.
    New.Binding = {Supported, Start, Stop, Version, nullptr, nullptr};
    New.Test = this;
    New.Name = Name;
    New.Consumes = &Consumes;
    New.Bus = Bus;
    EXPECT_EQ(Handles.InstallProtocolInterface(&New.Binding.DriverBindingHandle,
                                               &gEfiDriverBindingProtocolGuid, EFI_NATIVE_INTERFACE,
                                               &New.Binding),
              EFI_SUCCESS);
    // The handle exists only after the install, so the image handle is filled in afterwards and
    // shares it.
    New.Binding.ImageHandle = New.Binding.DriverBindingHandle;
    return New;
  }

  std::vector<std::unique_ptr<Driver>> Drivers;
  std::vector<std::string> Log;
};

// Version 20 goes first although it was added second. In the renewed search v10 is refused because
// v20 holds P, and q5 because the controller has no Q.
TEST_F(DriverConnectionTest, DriversAreTriedByVersionAndTheFirstThatSupportsStarts) {
  AddDriver("v10", 10, kProtocolP);
  AddDriver("v20", 20, kProtocolP);
  AddDriver("q5", 5, kProtocolQ);
  EFI_HANDLE Controller = NewHandle(kProtocolP);
  EXPECT_EQ(Handles.ConnectController(Controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  // After a start the search begins again; the lower version now finds the protocol taken.
  EXPECT_EQ(Log, (std::vector<std::string>{"v20.Supported", "v20.Start", "v10.Supported",
                                           "q5.Supported"}));
  Log.clear();
  // A connect that starts no driver reports EFI_NOT_FOUND, even though v20 is still managing the
  // controller.
  EXPECT_EQ(Handles.ConnectController(Controller, nullptr, nullptr, FALSE), EFI_NOT_FOUND)
      << "nothing new";
}

TEST_F(DriverConnectionTest, TheCallersDriversComeFirst) {
  AddDriver("v20", 20, kProtocolP);
  Driver &Low = AddDriver("v1", 1, kProtocolP);
  EFI_HANDLE Controller = NewHandle(kProtocolP);
  // The list ends with a null entry. It outranks the version order, so version 1 is tried ahead of
  // version 20.
  EFI_HANDLE Override[] = {Low.Binding.DriverBindingHandle, nullptr};
  EXPECT_EQ(Handles.ConnectController(Controller, Override, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Log.front(), "v1.Supported");
  EXPECT_EQ(Log[1], "v1.Start");
}

TEST_F(DriverConnectionTest, RecursiveConnectReachesTheChildren) {
  Driver &Bus = AddDriver("bus", 1, kProtocolP, true);
  AddDriver("leaf", 1, kProtocolQ);
  EFI_HANDLE Controller = NewHandle(kProtocolP);
  EXPECT_EQ(Handles.ConnectController(Controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  ASSERT_EQ(Bus.Children.size(), 1u);
  // Without recursion the bus driver makes its child, but nobody offers that child to the leaf
  // driver.
  EXPECT_EQ(std::count(Log.begin(), Log.end(), "leaf.Start"), 0);
  // The status speaks for the controller: P is already held by the bus driver and leaf wants Q.
  // The work done on the child shows up in the log alone.
  EXPECT_EQ(Handles.ConnectController(Controller, nullptr, nullptr, TRUE), EFI_NOT_FOUND)
      << "the controller itself has nothing new";
  EXPECT_EQ(std::count(Log.begin(), Log.end(), "leaf.Start"), 1) << "but its child got its driver";

  EXPECT_EQ(Handles.ConnectController(nullptr, nullptr, nullptr, TRUE), EFI_INVALID_PARAMETER);
}

TEST_F(DriverConnectionTest, DisconnectStopsChildrenThenTheDriver) {
  Driver &Bus = AddDriver("bus", 1, kProtocolP, true);
  EFI_HANDLE Controller = NewHandle(kProtocolP);
  ASSERT_EQ(Handles.ConnectController(Controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EFI_HANDLE Child = Bus.Children.front();
  Log.clear();

  // A valid handle that is neither a child of this controller nor a driver on it. As a child it is
  // an error, and as a driver there is simply nothing to stop. Neither call reaches Stop, as the
  // log check below confirms.
  EFI_HANDLE Stranger = NewHandle(kProtocolQ);
  EXPECT_EQ(Handles.DisconnectController(Controller, nullptr, Stranger), EFI_NOT_FOUND);
  EXPECT_EQ(Handles.DisconnectController(Controller, Stranger, nullptr), EFI_SUCCESS)
      << "not managing it";
  // Stopping its only child stops the driver as well.
  EXPECT_EQ(Handles.DisconnectController(Controller, nullptr, Child), EFI_SUCCESS);
  // Stop(1) removes the child. As none remains, the disconnect goes on to Stop(0), which releases
  // the controller.
  EXPECT_EQ(Log, (std::vector<std::string>{"bus.Stop(1)", "bus.Stop(0)"}));
  EXPECT_FALSE(Handles.IsHandle(Child));
  EXPECT_EQ(Handles.DisconnectController(Controller, nullptr, nullptr), EFI_SUCCESS)
      << "no driver left";
  // The log did not grow, so the last disconnect succeeded without calling Stop again.
  EXPECT_EQ(Log.size(), 2u);
}

TEST_F(DriverConnectionTest, UninstallAndExclusiveOpenAskTheDriverToStop) {
  AddDriver("bus", 1, kProtocolP, true);
  EFI_HANDLE Controller = NewHandle(kProtocolP);
  ASSERT_EQ(Handles.ConnectController(Controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  Log.clear();
  EFI_HANDLE Tool = NewHandle(kProtocolQ);
  VOID *Interface = nullptr;
  // An exclusive open first disconnects the driver that holds the protocol, so it succeeds after
  // the two Stop calls instead of reporting the conflict.
  EXPECT_EQ(Handles.OpenProtocol(Controller, &kProtocolP, &Interface, Tool, nullptr,
                                 EFI_OPEN_PROTOCOL_EXCLUSIVE),
            EFI_SUCCESS);
  EXPECT_EQ(Log, (std::vector<std::string>{"bus.Stop(1)", "bus.Stop(0)"}));
  // Held exclusively, no driver can take it.
  EXPECT_EQ(Handles.ConnectController(Controller, nullptr, nullptr, FALSE), EFI_NOT_FOUND);
  // The close names the same agent and null controller as the open. Without it the connect below
  // would find P still held.
  ASSERT_EQ(Handles.CloseProtocol(Controller, &kProtocolP, Tool, nullptr), EFI_SUCCESS);

  ASSERT_EQ(Handles.ConnectController(Controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  Log.clear();
  // Uninstalling a protocol in use also stops its driver first. P was the controller's last
  // protocol, so the handle goes with it.
  EXPECT_EQ(Handles.UninstallProtocolInterface(Controller, &kProtocolP, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Log, (std::vector<std::string>{"bus.Stop(1)", "bus.Stop(0)"}));
  EXPECT_FALSE(Handles.IsHandle(Controller));
}

}  // namespace
