// Finding the interface behind a handle, its MAC text and VLAN, media probing over a scripted
// simple network protocol, service children, the drivers' unload and deferred calls.
#include "support/net/NetNic.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Protocol/AdapterInformation.h"
#include "Protocol/ComponentName.h"
#include "Protocol/ComponentName2.h"
#include "Protocol/DriverBinding.h"
#include "Protocol/ManagedNetwork.h"
#include "support/net/DeferredCall.h"
#include "support/net/NetDriverUnload.h"
#include "support/net/NetMedia.h"
#include "support/net/NetServiceChild.h"
#include "support/uefi/MemoryAllocation.h"
#include "tests/support/net/NetFixture.h"

namespace {

using kest::net::test::NetFixture;

// A simple network protocol that keeps its state machine, records its calls, and fails the
// call named in FailOnce once.
struct ScriptedSnp {
  // Has to stay the first member: Of turns a pointer to it into a pointer to the whole struct.
  EFI_SIMPLE_NETWORK_PROTOCOL Protocol{};
  EFI_SIMPLE_NETWORK_MODE Mode{};
  std::vector<std::string> Calls;
  std::string FailOnce;
  // Copied to Mode.MediaPresent by Initialize alone, so a test sees the link only after the
  // interface has been brought up again.
  bool LinkUp = true;

  ScriptedSnp() {
    Protocol.Revision = EFI_SIMPLE_NETWORK_PROTOCOL_REVISION;
    Protocol.Start = Start;
    Protocol.Stop = Stop;
    Protocol.Initialize = Initialize;
    Protocol.Shutdown = Shutdown;
    Protocol.ReceiveFilters = ReceiveFilters;
    Protocol.GetStatus = GetStatus;
    // Points into this same object, so a copy would go on using the first one's mode.
    Protocol.Mode = &Mode;
    Mode.HwAddressSize = 6;
    const UINT8 Mac[6] = {0x02, 0x00, 0xAA, 0xBB, 0xCC, 0x0D};
    std::memcpy(Mode.CurrentAddress.Addr, Mac, 6);
    Mode.ReceiveFilterMask = 0x1F;
    Mode.MediaPresentSupported = TRUE;
  }
  static ScriptedSnp *Of(EFI_SIMPLE_NETWORK_PROTOCOL *This) { return (ScriptedSnp *)This; }
  // Records the call; EFI_DEVICE_ERROR when it is the one to fail, else Expected's check.
  [[nodiscard]] static EFI_STATUS Step(EFI_SIMPLE_NETWORK_PROTOCOL *This, const char *Name,
                                       EFI_SIMPLE_NETWORK_STATE Expected) {
    ScriptedSnp *Snp = Of(This);
    // Recorded before any check, so failed calls and calls made in the wrong state show up in
    // Calls as well.
    Snp->Calls.push_back(Name);
    if (Snp->FailOnce == Name) {
      // Cleared before returning, so that the same call succeeds when the recovery tries it again.
      Snp->FailOnce.clear();
      return EFI_DEVICE_ERROR;
    }
    // Start is the one call that expects the stopped state, so a mismatch there means the
    // interface is already started. For the other calls it is reported as not started.
    return Snp->Mode.State == Expected
               ? EFI_SUCCESS
               : (Expected == EfiSimpleNetworkStopped ? EFI_ALREADY_STARTED : EFI_NOT_STARTED);
  }
  static EFI_STATUS EFIAPI Start(EFI_SIMPLE_NETWORK_PROTOCOL *This) {
    EFI_STATUS Status = Step(This, "Start", EfiSimpleNetworkStopped);
    // The state moves only when Step succeeds. An injected failure therefore leaves the interface
    // where it was, as do the other calls below.
    if (!EFI_ERROR(Status)) {
      Of(This)->Mode.State = EfiSimpleNetworkStarted;
    }
    return Status;
  }
  static EFI_STATUS EFIAPI Stop(EFI_SIMPLE_NETWORK_PROTOCOL *This) {
    EFI_STATUS Status = Step(This, "Stop", EfiSimpleNetworkStarted);
    if (!EFI_ERROR(Status)) {
      Of(This)->Mode.State = EfiSimpleNetworkStopped;
    }
    return Status;
  }
  static EFI_STATUS EFIAPI Initialize(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN, UINTN) {
    EFI_STATUS Status = Step(This, "Initialize", EfiSimpleNetworkStarted);
    if (!EFI_ERROR(Status)) {
      ScriptedSnp *Snp = Of(This);
      Snp->Mode.State = EfiSimpleNetworkInitialized;
      Snp->Mode.MediaPresent = Snp->LinkUp;
      // Bringing the interface up drops the filters and the multicast list, so whoever resets it
      // has to program them again.
      Snp->Mode.ReceiveFilterSetting = 0;
      Snp->Mode.MCastFilterCount = 0;
    }
    return Status;
  }
  static EFI_STATUS EFIAPI Shutdown(EFI_SIMPLE_NETWORK_PROTOCOL *This) {
    EFI_STATUS Status = Step(This, "Shutdown", EfiSimpleNetworkInitialized);
    if (!EFI_ERROR(Status)) {
      Of(This)->Mode.State = EfiSimpleNetworkStarted;
    }
    return Status;
  }
  static EFI_STATUS EFIAPI ReceiveFilters(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINT32 Enable,
                                          UINT32 Disable, BOOLEAN ResetMCastFilter, UINTN Count,
                                          EFI_MAC_ADDRESS *Filter) {
    EFI_STATUS Status = Step(This, "ReceiveFilters", EfiSimpleNetworkInitialized);
    if (!EFI_ERROR(Status)) {
      EFI_SIMPLE_NETWORK_MODE &Mode = Of(This)->Mode;
      // Disable is applied last and wins over Enable: a setting of 0x01 with Enable 0x06 and
      // Disable 0x02 ends as 0x05.
      Mode.ReceiveFilterSetting = (Mode.ReceiveFilterSetting | Enable) & ~Disable;
      // The new list replaces the old one. On a reset the count becomes 0 and Filter is not read,
      // so it may be null.
      Mode.MCastFilterCount = ResetMCastFilter ? 0 : (UINT32)Count;
      for (UINTN Index = 0; !ResetMCastFilter && Index < Count; Index++) {
        Mode.MCastFilter[Index] = Filter[Index];
      }
    }
    return Status;
  }
  // Neither recorded nor tied to the state, so a status poll does not change the call lists the
  // tests compare.
  static EFI_STATUS EFIAPI GetStatus(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINT32 *, VOID **) {
    return EFI_SUCCESS;
  }
};

// Adds a network interface and a child handle to the fixture. Only the NIC handle carries the
// scripted SNP; the child has just a device path, so the library must follow that path to reach
// the SNP. Tests call MakeNic first, then set the scripted state directly.
class NetNic : public NetFixture {
 protected:
  explicit NetNic(kest::dxe::Clock::Kind Kind = kest::dxe::Clock::Kind::Virtual)
      : NetFixture(Kind) {}
  // A NIC at PciRoot/Pci(3)/MAC with its SNP, and a child of it on VLAN Vlan.
  void MakeNic(UINT16 Vlan) {
    NicPath = Path({PciNode(3), MacNode({0x02, 0x00, 0xAA, 0xBB, 0xCC, 0x0D})});
    Nic = NewHandle(gEfiDevicePathProtocolGuid, NicPath.data());
    Add(Nic, gEfiSimpleNetworkProtocolGuid, &Snp.Protocol);
    // Without a VLAN the child has the same path bytes as the NIC, in a vector of its own. With
    // one, a VLAN node follows the MAC node.
    ChildPath =
        Vlan == 0
            ? NicPath
            : Path({PciNode(3), MacNode({0x02, 0x00, 0xAA, 0xBB, 0xCC, 0x0D}), VlanNode(Vlan)});
    Child = NewHandle(gEfiDevicePathProtocolGuid, ChildPath.data());
  }

  ScriptedSnp Snp;
  // These vectors are the storage behind the installed device paths and must not be resized once
  // MakeNic has run.
  std::vector<UINT8> NicPath;
  std::vector<UINT8> ChildPath;
  EFI_HANDLE Nic = nullptr;
  EFI_HANDLE Child = nullptr;
};

TEST_F(NetNic, SnpIsFoundOnTheHandleOrAlongItsPath) {
  MakeNic(5);
  EFI_SIMPLE_NETWORK_PROTOCOL *Found = nullptr;
  EXPECT_EQ(NetLibLocateSnp(Nic, &Found), Nic);
  EXPECT_EQ(Found, &Snp.Protocol);
  Found = nullptr;
  // The child's path begins with the whole path of the NIC, so the search ends at the NIC's handle
  // and returns that, not the child.
  EXPECT_EQ(NetLibLocateSnp(Child, &Found), Nic);
  EXPECT_EQ(Found, &Snp.Protocol);
  UINT8 Other = 0;
  // This handle has neither a device path nor an SNP: no interface is found, and its VLAN
  // identifier reads as 0, the same as for an untagged NIC.
  EFI_HANDLE Bare = NewHandle(kest::net::test::kImageMarker, &Other);
  EXPECT_EQ(NetLibLocateSnp(Bare, nullptr), nullptr);
  EXPECT_EQ(NetLibFindVlanId(Bare), 0);
  EXPECT_EQ(NetLibFindVlanId(Child), 5);
  EXPECT_EQ(NetLibFindVlanId(Nic), 0);
}

TEST_F(NetNic, MacTextCarriesTheVlanId) {
  MakeNic(5);
  struct Case {
    EFI_HANDLE Handle;
    std::u16string Text;
  };
  // Each MAC byte becomes two upper-case hex digits. A VLAN adds a backslash and the identifier
  // padded to four digits; the untagged NIC gets no suffix.
  for (const Case &Row : {Case{Child, u"0200AABBCC0D\\0005"}, Case{Nic, u"0200AABBCC0D"}}) {
    CHAR16 *Text = nullptr;
    ASSERT_EQ(NetLibFormatMacString(Row.Handle, Image, &Text), EFI_SUCCESS);
    EXPECT_EQ(std::u16string(Text), Row.Text);
    // The text comes from the pool and belongs to the caller, so each round frees its own.
    FreePool(Text);
  }
  EFI_MAC_ADDRESS Mac;
  UINTN Size = 0;
  // Asked through the VLAN child, the address still comes from the mode data of the NIC's SNP.
  ASSERT_EQ(NetLibReadMacAddress(Child, &Mac, &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, 6u);
  EXPECT_EQ(Mac.Addr[5], 0x0D);
}

// The managed network path: a service binding whose child is not configured yet.
struct ScriptedMnp {
  EFI_SERVICE_BINDING_PROTOCOL Binding{CreateChild, DestroyChild};
  EFI_MANAGED_NETWORK_PROTOCOL Protocol{};
  EFI_HANDLE ChildHandle = nullptr;
  // Children created less children destroyed, so anything but zero at the end is a child left
  // behind.
  int Live = 0;
  // The static callbacks reach the running instance through this pointer; a test must set it
  // before the binding is used.
  static ScriptedMnp *Current;
  static EFI_STATUS EFIAPI CreateChild(EFI_SERVICE_BINDING_PROTOCOL *, EFI_HANDLE *Handle) {
    Current->Live++;
    return gBS->InstallProtocolInterface(Handle, &gEfiManagedNetworkProtocolGuid,
                                         EFI_NATIVE_INTERFACE, &Current->Protocol);
  }
  static EFI_STATUS EFIAPI DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *, EFI_HANDLE Handle) {
    Current->Live--;
    return gBS->UninstallProtocolInterface(Handle, &gEfiManagedNetworkProtocolGuid,
                                           &Current->Protocol);
  }
  static EFI_STATUS EFIAPI GetModeData(EFI_MANAGED_NETWORK_PROTOCOL *,
                                       EFI_MANAGED_NETWORK_CONFIG_DATA *,
                                       EFI_SIMPLE_NETWORK_MODE *Mode) {
    Mode->HwAddressSize = 6;
    Mode->CurrentAddress.Addr[0] = 0x52;
    // The mode data is filled in although the status is an error. The caller has to accept
    // EFI_NOT_STARTED as an answer with a usable address, since the child was never configured.
    return EFI_NOT_STARTED;
  }
};
ScriptedMnp *ScriptedMnp::Current = nullptr;

TEST_F(NetNic, MacComesFromAManagedNetworkChildWithoutSnp) {
  ScriptedMnp Mnp;
  ScriptedMnp::Current = &Mnp;
  Mnp.Protocol.GetModeData = ScriptedMnp::GetModeData;
  EFI_HANDLE Service = NewHandle(gEfiManagedNetworkServiceBindingProtocolGuid, &Mnp.Binding);
  EFI_MAC_ADDRESS Mac;
  UINTN Size = 0;
  ASSERT_EQ(NetLibReadMacAddress(Service, &Mac, &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, 6u);
  EXPECT_EQ(Mac.Addr[0], 0x52);
  // The child made just to read the address has been destroyed again.
  EXPECT_EQ(Mnp.Live, 0);
  UINT8 Other = 0;
  EFI_HANDLE Bare = NewHandle(kest::net::test::kImageMarker, &Other);
  // With neither an SNP nor a managed network binding there is nowhere to read an address from.
  EXPECT_EQ(NetLibReadMacAddress(Bare, &Mac, &Size), EFI_UNSUPPORTED);
  EFI_HANDLE ChildHandle = nullptr;
  EXPECT_EQ(NetLibAddServiceChild(Bare, Image, &gEfiManagedNetworkServiceBindingProtocolGuid,
                                  &ChildHandle),
            EFI_UNSUPPORTED);
}

TEST_F(NetNic, ProbingLeavesTheInterfaceInTheStateItWasFoundIn) {
  struct Case {
    EFI_SIMPLE_NETWORK_STATE State;
    std::vector<std::string> Calls;
  };
  // Each row lists the exact calls for one starting state. A stopped interface goes up two steps
  // and back down, a started one goes up one step and back. An initialised one is taken all the
  // way down and up again, and then needs ReceiveFilters because Initialize cleared the filters.
  const Case Cases[] = {
      {EfiSimpleNetworkStopped, {"Start", "Initialize", "Shutdown", "Stop"}},
      {EfiSimpleNetworkStarted, {"Initialize", "Shutdown"}},
      {EfiSimpleNetworkInitialized, {"Shutdown", "Stop", "Start", "Initialize", "ReceiveFilters"}},
  };
  MakeNic(0);
  for (const Case &Row : Cases) {
    Snp.Mode.State = Row.State;
    // With no media reported, the probe cannot answer from the mode data and has to reset the
    // interface to get a fresh reading.
    Snp.Mode.MediaPresent = FALSE;
    Snp.Mode.ReceiveFilterSetting = Row.State == EfiSimpleNetworkInitialized ? 0x05 : 0;
    Snp.Calls.clear();
    BOOLEAN Present = FALSE;
    EXPECT_EQ(NetLibProbeMedia(Child, &Present), EFI_SUCCESS) << Row.State;
    EXPECT_TRUE(Present);
    EXPECT_EQ(Snp.Mode.State, Row.State);
    EXPECT_EQ(Snp.Calls, Row.Calls) << Row.State;
    if (Row.State == EfiSimpleNetworkInitialized) {
      EXPECT_EQ(Snp.Mode.ReceiveFilterSetting, 0x05u);
    }
  }
  // Media already reported: no reset.
  Snp.Calls.clear();
  // The last row left the interface initialised with MediaPresent set, and that is what lets the
  // probe answer without a call.
  BOOLEAN Present = FALSE;
  EXPECT_EQ(NetLibProbeMedia(Nic, &Present), EFI_SUCCESS);
  EXPECT_TRUE(Present);
  EXPECT_TRUE(Snp.Calls.empty());
  Snp.Mode.MediaPresentSupported = FALSE;
  // An interface that cannot report media gives no answer, even though MediaPresent is still set
  // from before.
  EXPECT_EQ(NetLibProbeMedia(Nic, &Present), EFI_UNSUPPORTED);
}

// A reset that fails half-way brings the interface back up with its filters and multicast
// list, instead of leaving it stopped or without them.
TEST_F(NetNic, HalfDoneResetRestoresTheInitialisedInterface) {
  MakeNic(0);
  // Each failure strands the interface at a different point. After Stop fails it is still started
  // and needs Initialize; after Start fails it is stopped and needs both; after Initialize fails
  // it is started again. FailOnce is used up by then, so the repeated call works.
  for (const char *Failing : {"Stop", "Start", "Initialize"}) {
    Snp.Mode.State = EfiSimpleNetworkInitialized;
    Snp.Mode.MediaPresent = FALSE;
    Snp.Mode.ReceiveFilterSetting = 0x06;
    // Initialize sets this count to 0, so finding 1 afterwards shows that the multicast list was
    // programmed again.
    Snp.Mode.MCastFilterCount = 1;
    Snp.Mode.MCastFilter[0].Addr[0] = 0x01;
    Snp.FailOnce = Failing;
    BOOLEAN Present = FALSE;
    // The probe reports the failure even though the interface was recovered.
    EXPECT_EQ(NetLibProbeMedia(Nic, &Present), EFI_DEVICE_ERROR) << Failing;
    EXPECT_EQ(Snp.Mode.State, EfiSimpleNetworkInitialized) << Failing;
    EXPECT_EQ(Snp.Mode.ReceiveFilterSetting, 0x06u) << Failing;
    EXPECT_EQ(Snp.Mode.MCastFilterCount, 1u) << Failing;
  }
  // A stopped interface whose Initialize fails is stopped again.
  Snp.Mode.State = EfiSimpleNetworkStopped;
  Snp.Mode.MediaPresent = FALSE;
  // Start has already succeeded when this fails, so the probe must call Stop to get back to where
  // it began.
  Snp.FailOnce = "Initialize";
  BOOLEAN Present = FALSE;
  EXPECT_EQ(NetLibProbeMedia(Nic, &Present), EFI_DEVICE_ERROR);
  EXPECT_EQ(Snp.Mode.State, EfiSimpleNetworkStopped);
}

TEST_F(NetNic, WaitWithoutAdapterInformationAsksTheSnp) {
  MakeNic(0);
  // The probe's Initialize copies this into the mode, so the interface still shows no media after
  // the reset.
  Snp.LinkUp = false;
  Snp.Mode.State = EfiSimpleNetworkStarted;
  EFI_STATUS MediaState = EFI_SUCCESS;
  // Two results come back: the status says whether the question could be answered, and MediaState
  // holds the answer. No link is therefore a success with EFI_NO_MEDIA.
  EXPECT_EQ(NetLibWaitForMedia(Child, 0, &MediaState), EFI_SUCCESS);
  EXPECT_EQ(MediaState, EFI_NO_MEDIA);
  UINT8 Other = 0;
  EFI_HANDLE Bare = NewHandle(kest::net::test::kImageMarker, &Other);
  EXPECT_EQ(NetLibWaitForMedia(Bare, 0, &MediaState), EFI_INVALID_PARAMETER);
}

// The media-state block, not ready for the first Reads reads.
struct ScriptedAdapterInfo {
  // First member, because GetInformation casts the protocol pointer to the whole struct.
  EFI_ADAPTER_INFORMATION_PROTOCOL Protocol{GetInformation, nullptr, nullptr};
  int NotReadyReads = 0;
  int Reads = 0;
  [[nodiscard]] static EFI_STATUS EFIAPI GetInformation(EFI_ADAPTER_INFORMATION_PROTOCOL *This,
                                                        EFI_GUID *Type, VOID **Block, UINTN *Size) {
    auto *Self = (ScriptedAdapterInfo *)This;
    // Each read hands out a new pool block, which then belongs to the caller.
    auto *State =
        (EFI_ADAPTER_INFO_MEDIA_STATE *)AllocatePool(sizeof(EFI_ADAPTER_INFO_MEDIA_STATE));
    // Compares first and counts afterwards: with NotReadyReads at 2, the reads numbered 0 and 1
    // are not ready and the third one succeeds.
    State->MediaState = Self->Reads++ < Self->NotReadyReads ? EFI_NOT_READY : EFI_SUCCESS;
    *Block = State;
    *Size = sizeof(*State);
    return EFI_SUCCESS;
  }
};

// The wait spins on its timer, which only the real clock moves.
class NetMediaRealClock : public NetNic {
 protected:
  NetMediaRealClock() : NetNic(kest::dxe::Clock::Kind::Real) {}
};

TEST_F(NetMediaRealClock, WaitReadsTheMediaStateUntilItIsKnownOrTimeIsUp) {
  MakeNic(0);
  ScriptedAdapterInfo Info;
  Add(Nic, gEfiAdapterInformationProtocolGuid, &Info.Protocol);
  Info.NotReadyReads = 2;
  EFI_STATUS MediaState = EFI_NOT_READY;
  EXPECT_EQ(NetLibWaitForMedia(Child, 10 * MEDIA_STATE_DETECT_TIME_INTERVAL, &MediaState),
            EFI_SUCCESS);
  EXPECT_EQ(MediaState, EFI_SUCCESS);
  // Two reads that were not ready and the one that gave the state; the rest of the ten periods is
  // not waited out.
  EXPECT_EQ(Info.Reads, 3);
  // NotReadyReads is compared with the running count, so the count has to start again from zero.
  Info.Reads = 0;
  Info.NotReadyReads = 10;
  // Two and a half periods hold two whole ones. One read at the start and one after each whole
  // period make the three expected below.
  EXPECT_EQ(NetLibWaitForMedia(Child, 5 * MEDIA_STATE_DETECT_TIME_INTERVAL / 2, &MediaState),
            EFI_TIMEOUT);
  EXPECT_EQ(MediaState, EFI_NOT_READY);
  EXPECT_EQ(Info.Reads, 3);
}

TEST_F(NetNic, WaitAnswersAKnownStateAtOnce) {
  MakeNic(0);
  ScriptedAdapterInfo Info;
  Add(Nic, gEfiAdapterInformationProtocolGuid, &Info.Protocol);
  Info.NotReadyReads = 0;
  EFI_STATUS MediaState = EFI_NOT_READY;
  EXPECT_EQ(NetLibWaitForMedia(Child, 0, &MediaState), EFI_SUCCESS);
  EXPECT_EQ(MediaState, EFI_SUCCESS);
  // Not ready, with less than one period to wait: answered at once.
  Info.Reads = 0;
  Info.NotReadyReads = 10;
  // Too short a wait for a second read ends in success with EFI_NOT_READY as the state, not in
  // EFI_TIMEOUT as above.
  EXPECT_EQ(NetLibWaitForMedia(Child, MEDIA_STATE_DETECT_TIME_INTERVAL - 1, &MediaState),
            EFI_SUCCESS);
  EXPECT_EQ(MediaState, EFI_NOT_READY);
  EXPECT_EQ(Info.Reads, 1);
}

// A small driver over the SNP, with counters for its starts and stops. Supported only tests for
// the protocol, Start opens it for the driver, and Stop closes that same open. The callbacks
// ignore their This argument and work through Current, which must be set before the driver is
// connected.
class DriverOwner {
 public:
  static EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE Controller,
                                     EFI_DEVICE_PATH_PROTOCOL *) {
    VOID *Interface = nullptr;
    return gBS->OpenProtocol(Controller, &gEfiSimpleNetworkProtocolGuid, &Interface,
                             Current->Binding.DriverBindingHandle, Controller,
                             EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
  }
  static EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE Controller,
                                 EFI_DEVICE_PATH_PROTOCOL *) {
    VOID *Interface = nullptr;
    Current->Started++;
    // This open is recorded against the agent and the controller. Stop must pass the same two
    // handles, or the record would not be found and removed.
    return gBS->OpenProtocol(Controller, &gEfiSimpleNetworkProtocolGuid, &Interface,
                             Current->Binding.DriverBindingHandle, Controller,
                             EFI_OPEN_PROTOCOL_BY_DRIVER);
  }
  static EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE Controller, UINTN,
                                EFI_HANDLE *) {
    Current->Stopped++;
    return gBS->CloseProtocol(Controller, &gEfiSimpleNetworkProtocolGuid,
                              Current->Binding.DriverBindingHandle, Controller);
  }
  // Both handles start as null and are filled in by the test, because the binding handle is known
  // only once the protocol is installed.
  EFI_DRIVER_BINDING_PROTOCOL Binding{Supported, Start, Stop, 0x10, nullptr, nullptr};
  EFI_COMPONENT_NAME_PROTOCOL Name{};
  EFI_COMPONENT_NAME2_PROTOCOL Name2{};
  int Started = 0;
  int Stopped = 0;
  static DriverOwner *Current;
};
DriverOwner *DriverOwner::Current = nullptr;

TEST_F(NetNic, UnloadStopsTheDriverAndRemovesItsBinding) {
  MakeNic(0);
  DriverOwner Driver;
  DriverOwner::Current = &Driver;
  // Ties the binding to the image that is unloaded below.
  Driver.Binding.ImageHandle = Image;
  EFI_HANDLE BindingHandle = NewHandle(gEfiDriverBindingProtocolGuid, &Driver.Binding);
  // Has to be set before ConnectController, since Supported and Start open the SNP with this
  // handle as their agent.
  Driver.Binding.DriverBindingHandle = BindingHandle;
  Add(BindingHandle, gEfiComponentNameProtocolGuid, &Driver.Name);
  Add(BindingHandle, gEfiComponentName2ProtocolGuid, &Driver.Name2);
  ASSERT_EQ(gBS->ConnectController(Nic, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Driver.Started, 1);
  EXPECT_EQ(NetLibUnloadDriverImage(Image), EFI_SUCCESS);
  EXPECT_EQ(Driver.Stopped, 1);
  VOID *Interface = nullptr;
  EXPECT_NE(gBS->HandleProtocol(BindingHandle, &gEfiDriverBindingProtocolGuid, &Interface),
            EFI_SUCCESS);
  EXPECT_NE(gBS->HandleProtocol(BindingHandle, &gEfiComponentName2ProtocolGuid, &Interface),
            EFI_SUCCESS);
  // Stop closed the open made by the driver, so the SNP has no controller to name any more.
  EXPECT_EQ(NetLibFindNicHandle(Nic, &gEfiSimpleNetworkProtocolGuid), nullptr);
}

TEST_F(NetNic, NicHandleIsTheControllerThatOpenedTheProtocolByDriver) {
  MakeNic(0);
  VOID *Interface = nullptr;
  // The agent is the image and the controller is the child, so the answer below can only come from
  // the controller field of the open record.
  ASSERT_EQ(gBS->OpenProtocol(Nic, &gEfiSimpleNetworkProtocolGuid, &Interface, Image, Child,
                              EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);
  EXPECT_EQ(NetLibFindNicHandle(Nic, &gEfiSimpleNetworkProtocolGuid), Child);
  // The NIC does not carry this protocol, so it has no openers to look through and the result is
  // null.
  EXPECT_EQ(NetLibFindNicHandle(Nic, &gEfiManagedNetworkProtocolGuid), nullptr);
}

// Stands in for the deferred call service. Queue stores the procedure with its context and ignores
// the priority level; nothing runs until Dispatch, which calls the entries in the order they were
// queued and then empties the list. Protocol is the first member because both functions cast its
// pointer to the struct.
struct ScriptedDeferredCalls {
  DEFERRED_CALL_PROTOCOL Protocol{Queue, Dispatch};
  std::vector<std::pair<DEFERRED_PROCEDURE, VOID *>> Queued;
  [[nodiscard]] static EFI_STATUS EFIAPI Queue(DEFERRED_CALL_PROTOCOL *This, EFI_TPL,
                                               DEFERRED_PROCEDURE Procedure, VOID *Context) {
    ((ScriptedDeferredCalls *)This)->Queued.emplace_back(Procedure, Context);
    return EFI_SUCCESS;
  }
  [[nodiscard]] static EFI_STATUS EFIAPI Dispatch(DEFERRED_CALL_PROTOCOL *This) {
    auto *Self = (ScriptedDeferredCalls *)This;
    if (Self->Queued.empty()) {
      return EFI_NOT_FOUND;
    }
    // Walks the vector itself, so a procedure must not queue another call from inside this loop:
    // growing the vector would invalidate the walk.
    for (auto &[Procedure, Context] : Self->Queued) {
      Procedure(Context);
    }
    Self->Queued.clear();
    return EFI_SUCCESS;
  }
};

VOID EFIAPI CountCall(VOID *Context) { ++*(int *)Context; }

TEST_F(NetNic, DeferredCallsGoThroughTheService) {
  ScriptedDeferredCalls Calls;
  // The service has to be installed before the library is initialised, and Calls must outlive the
  // calls made through it.
  NewHandle(gDeferredCallProtocolGuid, &Calls.Protocol);
  ASSERT_EQ(DpcLibInitialize(), EFI_SUCCESS);
  int Count = 0;
  ASSERT_EQ(DpcQueueCall(TPL_CALLBACK, CountCall, &Count), EFI_SUCCESS);
  // Queueing alone runs nothing; the count moves only with the dispatch below.
  EXPECT_EQ(Count, 0);
  EXPECT_EQ(DpcDispatchCalls(), EFI_SUCCESS);
  EXPECT_EQ(Count, 1);
  // The first dispatch emptied the queue, so a second has nothing to run and says so instead of
  // repeating the call.
  EXPECT_EQ(DpcDispatchCalls(), EFI_NOT_FOUND);
}

}  // namespace
