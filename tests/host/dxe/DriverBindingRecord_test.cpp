// A host driver's binding record: installed on a handle of its own, turned back into its owner,
// refused when it is another driver's, and gone with the record.
#include "host/dxe/DriverBindingRecord.h"

#include <gtest/gtest.h>

#include "host/dxe/Platform.h"

namespace {

using kest::dxe::DriverBindingInfo;
using kest::dxe::DriverBindingRecord;

// Checks the life of a driver binding record: construction puts a binding protocol on a new
// handle, OwnerOf leads from that protocol back to the owner, and destruction takes the handle
// away. Two records exist at once, with different signatures and names, so that mixing them up can
// be detected. The three callbacks merely fill the protocol, since no controller is connected
// here.
constexpr DriverBindingInfo kFirst = {SIGNATURE_32('t', 's', 't', '1'), 0x21, "first test"};
constexpr DriverBindingInfo kSecond = {SIGNATURE_32('t', 's', 't', '2'), 0x22, "second test"};

EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, UINTN, EFI_HANDLE *) {
  return EFI_SUCCESS;
}

class DriverBindingRecordTest : public testing::Test {
 protected:
  // EXPECT does not end the test on failure, so the first use of the result is preceded by a check
  // for null.
  EFI_DRIVER_BINDING_PROTOCOL *BindingOn(EFI_HANDLE Handle) {
    VOID *Interface = nullptr;
    EXPECT_EQ(Host.Handles.HandleProtocol(Handle, &gEfiDriverBindingProtocolGuid, &Interface),
              EFI_SUCCESS);
    return static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(Interface);
  }

  kest::dxe::Platform Host;
  // The owners are compared by address. Their values play no part in the checks.
  int FirstOwner = 1;
  int SecondOwner = 2;
};

TEST_F(DriverBindingRecordTest, EachBindingIsItsOwnersOnAHandleOfItsOwn) {
  // Declared outside the block so the handle value outlives both records and can be tested after
  // their destructors ran.
  EFI_HANDLE Gone = nullptr;
  {
    DriverBindingRecord First(Host.Handles, kFirst, &FirstOwner, Supported, Start, Stop);
    DriverBindingRecord Second(Host.Handles, kSecond, &SecondOwner, Supported, Start, Stop);
    ASSERT_NE(First.Handle(), Second.Handle());
    EFI_DRIVER_BINDING_PROTOCOL *Binding = BindingOn(First.Handle());
    ASSERT_NE(Binding, nullptr);
    EXPECT_EQ(Binding->Version, kFirst.Version);
    EXPECT_EQ(Binding->ImageHandle, First.Handle());
    EXPECT_EQ(Binding->DriverBindingHandle, First.Handle());
    // The info passed in says which driver is asking, and it must be the one the record was made
    // with.
    EXPECT_EQ(&DriverBindingRecord::OwnerOf<int>(Binding, kFirst), &FirstOwner);
    EXPECT_EQ(&DriverBindingRecord::OwnerOf<int>(BindingOn(Second.Handle()), kSecond),
              &SecondOwner);
    // A mismatch ends the process with a message naming the driver that asked, not the one that
    // owns the binding. The death check runs in a child process, so the records here survive it. A
    // null binding below is treated the same way.
    EXPECT_DEATH((void)DriverBindingRecord::OwnerOf<int>(Binding, kSecond),
                 "kest: a second test driver call on another driver binding");
    EXPECT_DEATH((void)DriverBindingRecord::OwnerOf<int>(nullptr, kFirst),
                 "kest: a first test driver call on another driver binding");
    Gone = First.Handle();
  }
  EXPECT_FALSE(Host.Handles.IsHandle(Gone)) << "the binding goes with its record";
}

}  // namespace
