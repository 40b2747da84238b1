// Handle numbers, roles and relations, handle lists and driver and device names on the host
// platform's handle database, with a small driver that manages a controller and made a child.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Guid/GlobalVariable.h"
#include "Protocol/ComponentName.h"
#include "Protocol/ComponentName2.h"
#include "Protocol/DevicePath.h"
#include "Protocol/DriverBinding.h"
#include "Protocol/LoadedImage.h"
#include "Protocol/SimpleFileSystem.h"
#include "shell/lib/HandleParsingLib.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/shell/ShellAssertions.h"
#include "tests/shell/ShellHarness.h"

namespace kest::shell::test {
namespace {

// An end-only device path, enough to make a handle a device.
constexpr UINT8 kEndPath[] = {0x7F, 0xFF, 0x04, 0x00};

// The answer is a constant string that belongs to the driver, so callers must not free it. Only
// the exact code "fr" gives the French name; every other language, "en" included, gives "Test
// Driver". A null language is refused, so a caller without a preference has to pick one before it
// gets here.
[[nodiscard]] EFI_STATUS EFIAPI DriverName(EFI_COMPONENT_NAME2_PROTOCOL *, const CHAR8 *Language,
                                           const CHAR16 **Name) {
  if (Language == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Name = std::strcmp(Language, "fr") == 0 ? u"Pilote d'essai" : u"Test Driver";
  return EFI_SUCCESS;
}

// Names the controller, and the child when asked for it.
EFI_HANDLE gChild = nullptr;
// Ignores both the controller handle and the language, so only Child decides the answer. The
// function gets no pointer to the fixture, which is why the one child it knows comes through the
// global gChild.
[[nodiscard]] EFI_STATUS EFIAPI ControllerName(EFI_COMPONENT_NAME2_PROTOCOL *, EFI_HANDLE,
                                               EFI_HANDLE Child, const CHAR8 *,
                                               const CHAR16 **Name) {
  // A null Child asks for the controller itself and must pass. Any handle other than the fixture's
  // child is turned down, so a name for it can't appear by accident.
  if (Child != nullptr && Child != gChild) {
    return EFI_UNSUPPORTED;
  }
  *Name = Child == nullptr ? u"Test Controller" : u"Test Child";
  return EFI_SUCCESS;
}

// Fills both the Supported and the Start slot, which share one signature. The driver therefore
// never binds through a connect; its relations come only from the OpenProtocol calls in the
// fixture.
[[nodiscard]] EFI_STATUS EFIAPI Unsupported(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE,
                                            EFI_DEVICE_PATH_PROTOCOL *) {
  return EFI_UNSUPPORTED;
}
[[nodiscard]] EFI_STATUS EFIAPI NotStopped(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, UINTN,
                                           EFI_HANDLE *) {
  return EFI_UNSUPPORTED;
}

// Builds one small device tree for each test: Driver manages Controller and has made Child below
// it. The handle database holds these links as open-protocol records, and the library has to work
// the roles out from them.
class HandleRelationsTest : public testing::Test {
 protected:
  HandleRelationsTest() {
    Names = {DriverName, ControllerName, "en;fr"};
    // The two handle fields stay null here because Driver gets its value only from the install
    // call below.
    Binding = {Unsupported, Unsupported, NotStopped, 0x10, nullptr, nullptr};
    Image.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
    // Driver is null on entry, so the call makes a new handle and puts all three protocols on it.
    // Each accounts for one role in DriverOwn: binding, component name and image.
    EXPECT_EQ(
        gBS->InstallMultipleProtocolInterfaces(&Driver, &gEfiDriverBindingProtocolGuid, &Binding,
                                               &gEfiComponentName2ProtocolGuid, &Names,
                                               &gEfiLoadedImageProtocolGuid, &Image, nullptr),
        EFI_SUCCESS);
    // The database keeps the address of Binding, not a copy, so filling in the handles after the
    // install still reaches the installed interface.
    Binding.ImageHandle = Binding.DriverBindingHandle = Driver;
    // The device path is the only protocol on this handle and is what earns it RoleDevice.
    EXPECT_EQ(gBS->InstallProtocolInterface(&Controller, &gEfiDevicePathProtocolGuid,
                                            EFI_NATIVE_INTERFACE, (VOID *)kEndPath),
              EFI_SUCCESS);
    EXPECT_EQ(gBS->InstallProtocolInterface(&Child, &gEfiDevicePathProtocolGuid,
                                            EFI_NATIVE_INTERFACE, (VOID *)kEndPath),
              EFI_SUCCESS);
    // Has to follow the install that creates Child; before it, ControllerName would know no child.
    gChild = Child;
    VOID *Interface = nullptr;
    // This record, with Driver as agent and Controller as controller, makes Driver the manager of
    // Controller and leads to RoleDeviceDriver.
    EXPECT_EQ(gBS->OpenProtocol(Controller, &gEfiDevicePathProtocolGuid, &Interface, Driver,
                                Controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
              EFI_SUCCESS);
    // The same protocol on Controller is opened again, now with Child in the controller argument.
    // That links parent and child and leads to RoleBusDriver.
    EXPECT_EQ(gBS->OpenProtocol(Controller, &gEfiDevicePathProtocolGuid, &Interface, Driver, Child,
                                EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER),
              EFI_SUCCESS);
  }

  // The role of each of the three handles.
  struct Roles {
    HANDLE_ROLE Driver, Controller, Child;
  };
  // Either handle may be null to look from one side only. The check is EXPECT because ASSERT can't
  // be used in a function that returns a value.
  Roles Classify(EFI_HANDLE DriverHandle, EFI_HANDLE ControllerHandle) {
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    HANDLE_ROLE *Types = nullptr;
    EXPECT_EQ(ClassifyHandles(DriverHandle, ControllerHandle, &Count, &Handles, &Types),
              EFI_SUCCESS);
    Roles Found = {};
    // The nested conditional picks a variable, not a value, so the |= writes into the chosen
    // field. Handles outside the fixture's three end up in Other.
    for (UINTN Index = 0; Index < Count; Index++) {
      (Handles[Index] == Driver       ? Found.Driver
       : Handles[Index] == Controller ? Found.Controller
       : Handles[Index] == Child      ? Found.Child
                                      : Other) |= Types[Index];
    }
    FreePool(Handles);
    FreePool(Types);
    return Found;
  }

  // Copies the found handles into a vector and frees the pool buffer, so tests can compare results
  // directly. When no buffer comes back the vector is empty, which is what the failure cases
  // expect.
  static std::vector<EFI_HANDLE> Related(EFI_HANDLE DriverHandle, EFI_HANDLE ControllerHandle,
                                         UINTN Mask, EFI_STATUS Expected = EFI_SUCCESS) {
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    EXPECT_EQ(FindRelatedHandles(DriverHandle, ControllerHandle, Mask, &Count, &Handles), Expected);
    std::vector<EFI_HANDLE> Result;
    if (Handles != nullptr) {
      // The buffer holds one entry more than Count, a closing null.
      EXPECT_EQ(Handles[Count], nullptr);
      Result.assign(Handles, Handles + Count);
      FreePool(Handles);
    }
    return Result;
  }

  // Must be ready before the constructor body, which calls gBS at once; nothing else in the
  // fixture sets it up.
  ShellHarness Harness{0};
  // These three structs are members because the database points at them for as long as they stay
  // installed; locals of the constructor would be gone before the test body runs.
  EFI_COMPONENT_NAME2_PROTOCOL Names = {};
  EFI_DRIVER_BINDING_PROTOCOL Binding = {};
  EFI_LOADED_IMAGE_PROTOCOL Image = {};
  EFI_HANDLE Driver = nullptr;
  EFI_HANDLE Controller = nullptr;
  EFI_HANDLE Child = nullptr;
  // Only collects roles of unrelated handles; no test reads it.
  HANDLE_ROLE Other = 0;
};

TEST_F(HandleRelationsTest, RolesSeenFromTheDriverTheControllerAndTheChild) {
  // Roles that follow from the protocols on the handle alone, whatever handle the question starts
  // from.
  const HANDLE_ROLE DriverOwn = RoleImage | RoleDriverBinding | RoleComponentName;
  Roles FromDriver = Classify(Driver, nullptr);
  EXPECT_EQ(FromDriver.Driver, DriverOwn | RoleDeviceDriver | RoleBusDriver);
  EXPECT_EQ(FromDriver.Controller, RoleController | RoleDevice);
  EXPECT_EQ(FromDriver.Child, RoleChild | RoleDevice);

  Roles FromController = Classify(nullptr, Controller);
  EXPECT_EQ(FromController.Driver, DriverOwn | RoleDeviceDriver | RoleBusDriver);
  EXPECT_EQ(FromController.Controller, RoleController | RoleDevice);
  EXPECT_EQ(FromController.Child, RoleChild | RoleDevice);

  // Asked about Child, the roles shift: Child is now the controller and Controller its parent. No
  // driver has opened a protocol on Child BY_DRIVER, so Driver keeps just its own three roles.
  Roles FromChild = Classify(nullptr, Child);
  EXPECT_EQ(FromChild.Controller, RoleParent | RoleDevice);
  EXPECT_EQ(FromChild.Child, RoleController | RoleDevice);
  EXPECT_EQ(FromChild.Driver, DriverOwn);

  Roles Both = Classify(Driver, Controller);
  EXPECT_EQ(Both.Driver, DriverOwn | RoleDeviceDriver | RoleBusDriver);
  EXPECT_EQ(Both.Child, RoleChild | RoleDevice);
}

TEST_F(HandleRelationsTest, RelatedHandlesAndChildren) {
  // A handle must have every bit of the mask, not just one. With RoleChild | RoleDevice below,
  // Controller has RoleDevice too, yet only Child is returned.
  EXPECT_EQ(Related(nullptr, Controller, RoleDriverBinding | RoleDeviceDriver),
            std::vector<EFI_HANDLE>{Driver});
  EXPECT_EQ(Related(nullptr, Child, RoleParent), std::vector<EFI_HANDLE>{Controller});
  EXPECT_EQ(Related(Driver, nullptr, RoleController), std::vector<EFI_HANDLE>{Controller});
  EXPECT_EQ(Related(Driver, Controller, RoleChild | RoleDevice), std::vector<EFI_HANDLE>{Child});
  // A child is only ever a driver's child.
  EXPECT_TRUE(Related(nullptr, Controller, RoleChild, EFI_INVALID_PARAMETER).empty());
  // Seen from Child, Driver still has RoleDriverBinding but lacks RoleDeviceDriver, so it fails
  // the two-bit mask and nothing is left.
  EXPECT_TRUE(Related(nullptr, Child, RoleDriverBinding | RoleDeviceDriver, EFI_NOT_FOUND).empty());
  UINTN Count = 0;
  // An empty mask excludes no handle, and a null buffer argument asks for the count alone. The
  // platform may have handles of its own, so three is a lower bound.
  EXPECT_EQ(FindRelatedHandles(nullptr, Controller, 0, &Count, nullptr), EFI_SUCCESS);
  EXPECT_GE(Count, 3u);

  UINTN ChildCount = 0;
  EFI_HANDLE *Children = nullptr;
  ASSERT_EQ(FindChildHandles(Controller, &ChildCount, &Children), EFI_SUCCESS);
  ASSERT_EQ(ChildCount, 1u);
  EXPECT_EQ(Children[0], Child);
  FreePool(Children);
  EXPECT_EQ(FindChildHandles(Controller, &ChildCount, nullptr), EFI_SUCCESS);
  EXPECT_EQ(ChildCount, 1u);
  // Without a driver there are no children to look for.
  EXPECT_EQ(FindChildHandles(Child, &ChildCount, &Children), EFI_NOT_FOUND);
  // Count was 1 and Children pointed at freed memory, so these two checks show that a failed call
  // resets both outputs.
  EXPECT_EQ(ChildCount, 0u);
  EXPECT_EQ(Children, nullptr);
}

TEST_F(HandleRelationsTest, DriverAndDeviceNames) {
  const CHAR16 *Name = DriverNameFromHandle(Driver, "fr");
  ASSERT_NE(Name, nullptr);
  EXPECT_EQ(std::u16string(Name), u"Pilote d'essai");
  // DriverName refuses a null language, so getting a name here proves that the library chose a
  // language itself.
  EXPECT_EQ(std::u16string(DriverNameFromHandle(Driver, nullptr)), u"Test Driver");
  EXPECT_EQ(DriverNameFromHandle(Controller, "en"), nullptr);

  EFI_SHELL_PROTOCOL *Shell = Harness.Shell();
  CHAR16 *Text = nullptr;
  // Unlike the driver name above, this text is a pool copy that the caller frees.
  ASSERT_EQ(Shell->GetDeviceName(Controller, EFI_DEVICE_NAME_USE_COMPONENT_NAME, nullptr, &Text),
            EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Text), u"Test Controller");
  FreePool(Text);
  // The child has no driver of its own: its parent's driver names it.
  ASSERT_EQ(Shell->GetDeviceName(Child, EFI_DEVICE_NAME_USE_COMPONENT_NAME, nullptr, &Text),
            EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Text), u"Test Child");
  FreePool(Text);
  EXPECT_EQ(Shell->GetDeviceName(Driver, EFI_DEVICE_NAME_USE_COMPONENT_NAME, nullptr, &Text),
            EFI_NOT_FOUND);
  // Text still held the freed child name before the call, so null shows that failure clears it.
  EXPECT_EQ(Text, nullptr);
}

// The requested language is tried first, then "PlatformLang", then the first supported one. In the
// third row "de" matches nothing, and "fr-FR" from the variable is cut down to "fr".
TEST_F(HandleRelationsTest, BestDriverLanguage) {
  const struct {
    const char *Supported;
    const char *Requested;
    const char *Platform;  // nullptr: no "PlatformLang"
    const char *Chosen;
  } Cases[] = {
      {"en;fr", "fr", "en", "fr"},          {"en;fr", nullptr, "fr", "fr"},
      {"en;fr", "de", "fr-FR", "fr"},       {"en;fr", nullptr, nullptr, "en"},
      {"en-US;fr", "en", nullptr, "en-US"},
  };
  for (const auto &Case : Cases) {
    EFI_GUID Global = gEfiGlobalVariableGuid;
    CHAR16 Variable[] = u"PlatformLang";
    // The variable outlives a loop pass, so each row has to set or remove it. The removal's status
    // is ignored because there may be nothing to remove: the fourth row already deleted what the
    // fifth tries to delete.
    if (Case.Platform != nullptr) {
      // Stored without a NUL, as some firmware writes it.
      ASSERT_EQ(
          gRT->SetVariable(Variable, &Global, 6, std::strlen(Case.Platform), (VOID *)Case.Platform),
          EFI_SUCCESS);
    } else {
      (VOID) gRT->SetVariable(Variable, &Global, 0, 0, nullptr);
    }
    CHAR8 *Chosen = BestDriverLanguage(Case.Supported, Case.Requested);
    ASSERT_NE(Chosen, nullptr) << Case.Supported;
    EXPECT_STREQ(Chosen, Case.Chosen)
        << Case.Supported << " " << (Case.Requested ? Case.Requested : "-");
    FreePool(Chosen);
  }
}

TEST_F(HandleRelationsTest, HandleNumbersStayAndAreNeverGivenTwice) {
  UINTN Count = 0;
  EFI_HANDLE *All = nullptr;
  ASSERT_EQ(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &All), EFI_SUCCESS);
  // Zero means "no handle", so real numbers start at 1 and follow the order of LocateHandleBuffer.
  EXPECT_EQ(HandleToIndex(nullptr), 0u);
  EXPECT_EQ(HandleToIndex(All[0]), 1u);
  EXPECT_EQ(HandleToIndex(All[Count - 1]), Count);
  EXPECT_EQ(IndexToHandle(1), All[0]);
  EXPECT_EQ(IndexToHandle(0), nullptr);
  EXPECT_EQ(IndexToHandle(Count + 1), nullptr);
  FreePool(All);

  // A handle made later gets the next number when first shown.
  EFI_HANDLE Late = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Late, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                          (VOID *)kEndPath),
            EFI_SUCCESS);
  // Asking twice shows that the first lookup assigns the number and the second only reads it back.
  EXPECT_EQ(HandleToIndex(Late), Count + 1);
  EXPECT_EQ(HandleToIndex(Late), Count + 1);
  EXPECT_EQ(IndexToHandle(Count + 1), Late);

  // Once it is gone its number names nothing, and the next handle gets a new number even at
  // the same address.
  ASSERT_EQ(gBS->UninstallProtocolInterface(Late, &gEfiDevicePathProtocolGuid, (VOID *)kEndPath),
            EFI_SUCCESS);
  EXPECT_EQ(IndexToHandle(Count + 1), nullptr);
  // Removing its only protocol destroyed the handle. Late is now just an old value to look up, and
  // it must not be given a fresh number.
  EXPECT_EQ(HandleToIndex(Late), 0u);
  EFI_HANDLE Later = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Later, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                          (VOID *)kEndPath),
            EFI_SUCCESS);
  // With Count handles at the start, Late used up Count + 1, so this one gets Count + 2 and the
  // gap stays.
  EXPECT_EQ(HandleToIndex(Later), Count + 2);
  EXPECT_EQ(IndexToHandle(Count + 1), nullptr);
  EXPECT_EQ(IndexToHandle(Count + 2), Later);
}

TEST_F(HandleRelationsTest, HandleListsAreClosedByNullWithoutDuplicates) {
  UINTN Count = 0;
  EFI_HANDLE *All = nullptr;
  ASSERT_EQ(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &All), EFI_SUCCESS);
  EFI_HANDLE *List = LocateHandleList(nullptr);
  ASSERT_NE(List, nullptr);
  EXPECT_TRUE(std::equal(All, All + Count, List));
  EXPECT_EQ(List[Count], nullptr);
  FreePool(List);
  FreePool(All);

  List = LocateHandleList(&gEfiDriverBindingProtocolGuid);
  ASSERT_NE(List, nullptr);
  EFI_HANDLE *End = List;
  // The list comes without a count, so its length is found by walking to the closing null.
  while (*End != nullptr) {
    End++;
  }
  EXPECT_NE(std::find(List, End, Driver), End);
  EXPECT_EQ(std::find(List, End, Controller), End);
  FreePool(List);
  // With no match the result is null, not a list holding just the terminator, so callers must test
  // it before walking.
  EXPECT_EQ(LocateHandleList(&gEfiSimpleFileSystemProtocolGuid), nullptr);

  // The driver carries both, the controller and child one: each handle once, first place kept.
  const EFI_GUID *const Protocols[] = {&gEfiComponentName2ProtocolGuid, &gEfiDevicePathProtocolGuid,
                                       &gEfiLoadedImageProtocolGuid, nullptr};
  List = LocateHandlesForProtocols(Protocols);
  ASSERT_NE(List, nullptr);
  std::vector<EFI_HANDLE> Found;
  for (EFI_HANDLE *Walk = List; *Walk != nullptr; Walk++) {
    Found.push_back(*Walk);
  }
  FreePool(List);
  ASSERT_GE(Found.size(), 3u);
  // Driver matches two of the three protocols, so simply joining the lists would count it twice.
  EXPECT_EQ(std::count(Found.begin(), Found.end(), Driver), 1);
  EXPECT_EQ(std::count(Found.begin(), Found.end(), Controller), 1);
  EXPECT_EQ(std::count(Found.begin(), Found.end(), Child), 1);
  const EFI_GUID *const None[] = {&gEfiSimpleFileSystemProtocolGuid, nullptr};
  EXPECT_EQ(LocateHandlesForProtocols(None), nullptr);
}

// The library's programming-error checks print their text and return, as the shell's
// assertions do, and the routine then refuses the call.
TEST_F(HandleRelationsTest, ProgrammingErrorsAreReportedAndRefused) {
  struct Row {
    const char *Text;
    std::function<void()> Call;
  };
  // Each text is the failed condition as the library prints it, with NULL already expanded, so
  // rewording a check there means changing its row here. The lambdas check the refusal itself.
  const Row Cases[] = {
      {"Guid != ((void *) 0)", [] { EXPECT_EQ(FindGuidNameEntry(nullptr), nullptr); }},
      {"TheHandle != ((void *) 0)",
       [] {
         EXPECT_EQ(DumpProtocolOnHandle(nullptr, &gEfiDevicePathProtocolGuid, TRUE), nullptr);
       }},
      {"Guid != ((void *) 0)",
       [this] { EXPECT_EQ(DumpProtocolOnHandle(Driver, nullptr, TRUE), nullptr); }},
      {"DriverBindingHandle != ((void *) 0) || ControllerHandle != ((void *) 0)",
       [] {
         // All outputs are valid, which leaves the two null handles as the only reason to refuse.
         UINTN Count = 0;
         EFI_HANDLE *Handles = nullptr;
         HANDLE_ROLE *Types = nullptr;
         EXPECT_EQ(ClassifyHandles(nullptr, nullptr, &Count, &Handles, &Types),
                   EFI_INVALID_PARAMETER);
       }},
  };
  for (const Row &Case : Cases) {
    ExpectShellAssertion(Case.Text, Case.Call);
  }
}

}  // namespace
}  // namespace kest::shell::test
