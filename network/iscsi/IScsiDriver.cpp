// The image entry, the driver bindings, and the start and stop of a controller.
#include "network/iscsi/IScsiDriver.h"

#include "Protocol/AdapterInformation.h"
#include "Protocol/AuthenticationInfo.h"
#include "Protocol/Dhcp4.h"
#include "Protocol/Dhcp6.h"
#include "Protocol/Dns4.h"
#include "Protocol/Dns6.h"
#include "Protocol/LoadedImage.h"
#include "Protocol/PciIo.h"
#include "Protocol/Tcp4.h"
#include "Protocol/Tcp6.h"
#include "network/iscsi/IScsiAttempts.h"
#include "network/iscsi/IScsiConfig.h"
#include "network/iscsi/IScsiExtScsiPassThru.h"
#include "network/iscsi/IScsiIbft.h"
#include "network/iscsi/IScsiLogin.h"
#include "support/base/debug/Debug.h"
#include "support/base/list/List.h"
#include "support/base/memory/Guid.h"
#include "support/base/memory/Memory.h"
#include "support/net/NetNic.h"
#include "support/net/NetServiceChild.h"
#include "support/uefi/DevicePathNode.h"
#include "support/uefi/DriverModel.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/ProtocolLookup.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Both bindings carry this version (10). ConnectController tries bindings with a higher version
// first.
constexpr UINT32 kBindingVersion = 0xA;
constexpr EFI_GUID kExitBootServicesGroup = {
    0x27ABF055, 0xB1B8, 0x4C26, {0x80, 0x48, 0x74, 0x8F, 0x37, 0xBA, 0xA2, 0xDF}};
constexpr EFI_GUID kNetworkBootInfoType = {
    0x1FBD2960, 0x4130, 0x41E5, {0x94, 0xAC, 0xD2, 0xCF, 0x03, 0x7F, 0xB3, 0x7C}};
constexpr EFI_GUID kUndiIpv6SupportType = {
    0x4BD56BE3, 0x4975, 0x4D8A, {0xA0, 0xAD, 0xC4, 0x91, 0x20, 0x4B, 0x5D, 0x4D}};
constexpr EFI_GUID kNiiGuid31 = {
    0x1ACED566, 0x76ED, 0x4218, {0xBC, 0x81, 0x76, 0x7F, 0x1F, 0x97, 0x7A, 0x89}};
// The re-login wait after a target asked to wait (EFI_NOT_READY), in 100-ns units.
constexpr UINT64 kRetryWait = 30000000;

// The protocols that differ between IPv4 and IPv6. Dhcp and Dns are only tested for presence in
// IScsiCheckSupport, while Tcp and its service binding are really used. Private is the marker: a
// controller that carries it has been started for that IP version.
struct VersionFacts {
  const EFI_GUID *TcpServiceBinding;
  const EFI_GUID *Tcp;
  const EFI_GUID *Dhcp;
  const EFI_GUID *Dns;
  const EFI_GUID *Private;
};

// Any value other than 6 selects the IPv4 set. IScsiStartController rejects versions other than 4
// and 6 before it gets here, and the binding functions pass constants.
const VersionFacts &Facts(UINT8 IpVersion) {
  static const VersionFacts kV4 = {&gEfiTcp4ServiceBindingProtocolGuid, &gEfiTcp4ProtocolGuid,
                                   &gEfiDhcp4ServiceBindingProtocolGuid,
                                   &gEfiDns4ServiceBindingProtocolGuid, &gIScsiV4PrivateGuid};
  static const VersionFacts kV6 = {&gEfiTcp6ServiceBindingProtocolGuid, &gEfiTcp6ProtocolGuid,
                                   &gEfiDhcp6ServiceBindingProtocolGuid,
                                   &gEfiDns6ServiceBindingProtocolGuid, &gIScsiV6PrivateGuid};
  return IpVersion == 6 ? kV6 : kV4;
}

// TEST_PROTOCOL only asks whether the protocol is there: no interface is returned and no open is
// recorded, so nothing has to be closed afterwards.
BOOLEAN HasProtocol(EFI_HANDLE Controller, const EFI_GUID *Guid, EFI_HANDLE Agent) {
  return !EFI_ERROR(gBS->OpenProtocol(Controller, Guid, nullptr, Agent, Controller,
                                      EFI_OPEN_PROTOCOL_TEST_PROTOCOL));
}

[[nodiscard]] EFI_STATUS EFIAPI AuthInfoGet(EFI_AUTHENTICATION_INFO_PROTOCOL *, EFI_HANDLE,
                                            VOID **) {
  return EFI_DEVICE_ERROR;
}
[[nodiscard]] EFI_STATUS EFIAPI AuthInfoSet(EFI_AUTHENTICATION_INFO_PROTOCOL *, EFI_HANDLE,
                                            VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_AUTHENTICATION_INFO_PROTOCOL gIScsiAuthenticationInfo = {AuthInfoGet, AuthInfoSet};

// Answers the Supported question without changing the controller. The marker is tested first, so a
// controller already started for this IP version reports EFI_ALREADY_STARTED whatever else has
// changed on it. The DHCP and DNS tests come last and apply only when the NIC's attempts need
// those services.
[[nodiscard]] EFI_STATUS IScsiCheckSupport(EFI_HANDLE Controller,
                                           EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath,
                                           UINT8 IpVersion, EFI_HANDLE Agent) {
  const VersionFacts &V = Facts(IpVersion);
  if (HasProtocol(Controller, V.Private, Agent)) {
    return EFI_ALREADY_STARTED;
  }
  if (!HasProtocol(Controller, V.TcpServiceBinding, Agent)) {
    return EFI_UNSUPPORTED;
  }
  if (RemainingDevicePath != nullptr) {
    const EFI_DEVICE_PATH_PROTOCOL *Node = RemainingDevicePath;
    // Walks to the first iSCSI messaging node or the end of the path. A path that reaches its end
    // without such a node asks for some other kind of device, so this driver declines it. A null
    // path puts no such limit on the start.
    while (!IsDevicePathEnd(Node) && !(DevicePathType(Node) == MESSAGING_DEVICE_PATH &&
                                       DevicePathSubType(Node) == MSG_ISCSI_DP)) {
      Node = GetNextDevicePathNode(Node);
    }
    if (IsDevicePathEnd(Node)) {
      return EFI_UNSUPPORTED;
    }
  }
  // Declining here, not failing later in the start, lets a later connect succeed once the DHCP
  // service binding has been installed on the controller.
  if (IScsiNicUsesDhcp(Controller, IpVersion) && !HasProtocol(Controller, V.Dhcp, Agent)) {
    return EFI_UNSUPPORTED;
  }
  if (IScsiNicUsesDns(Controller) && !HasProtocol(Controller, V.Dns, Agent)) {
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

// A hardware initiator that offloads iSCSI owns the boot.
BOOLEAN OffloadPresent() {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiAdapterInformationProtocolGuid, nullptr,
                                        &Count, &Handles))) {
    return FALSE;
  }
  BOOLEAN Offload = FALSE;
  // The scan covers every handle in the system, not just the controller being started, and stops
  // at the first hit. Only a handle that has both adapter information and a SCSI pass-thru is
  // asked, so a plain NIC with adapter information alone does not count.
  for (UINTN Index = 0; Index < Count && !Offload; Index++) {
    EFI_ADAPTER_INFORMATION_PROTOCOL *Aip = nullptr;
    VOID *PassThru = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiAdapterInformationProtocolGuid,
                                      (VOID **)&Aip)) ||
        EFI_ERROR(
            gBS->HandleProtocol(Handles[Index], &gEfiExtScsiPassThruProtocolGuid, &PassThru))) {
      continue;
    }
    // GetInformation takes a non-const GUID pointer, so the constant is copied to a local first.
    EFI_GUID Type = kNetworkBootInfoType;
    VOID *Block = nullptr;
    UINTN Size = 0;
    if (!EFI_ERROR(Aip->GetInformation(Aip, &Type, &Block, &Size)) && Block != nullptr) {
      // Byte 3 of the block holds the flag, so a block shorter than 4 bytes counts as no offload.
      // The block is pool from the protocol and is freed on each pass.
      Offload = Size >= 4 && ((const UINT8 *)Block)[3] != 0;
      FreePool(Block);
    }
  }
  FreePool(Handles);
  return Offload;
}

// Asks two sources in turn: the network interface identifier on the controller itself, then the
// adapter information on its SNP handle. When neither gives an answer the result is TRUE, so a NIC
// that cannot report the capability is still treated as IPv6 capable.
BOOLEAN NicSupportsIpv6(EFI_HANDLE Controller) {
  // Only the leading part of the interface structure is declared, up to the one field read here.
  // Its order and sizes must stay as they are: three 8-byte fields, two 4-byte ones and three
  // single bytes put Ipv6Supported at offset 35.
  struct Nii31 {
    UINT64 Revision;
    UINT64 Id;
    UINT64 ImageAddr;
    UINT32 ImageSize;
    CHAR8 StringId[4];
    UINT8 Type;
    UINT8 MajorVer;
    UINT8 MinorVer;
    BOOLEAN Ipv6Supported;
  };
  Nii31 *Nii = nullptr;
  if (!EFI_ERROR(gBS->HandleProtocol(Controller, &kNiiGuid31, (VOID **)&Nii)) && Nii != nullptr) {
    return Nii->Ipv6Supported;
  }
  EFI_HANDLE Snp = NetLibLocateSnp(Controller, nullptr);
  EFI_ADAPTER_INFORMATION_PROTOCOL *Aip = nullptr;
  if (Snp != nullptr &&
      !EFI_ERROR(gBS->HandleProtocol(Snp, &gEfiAdapterInformationProtocolGuid, (VOID **)&Aip))) {
    EFI_GUID Type = kUndiIpv6SupportType;
    VOID *Block = nullptr;
    UINTN Size = 0;
    if (!EFI_ERROR(Aip->GetInformation(Aip, &Type, &Block, &Size)) && Block != nullptr) {
      BOOLEAN Supported = Size >= 1 && ((const UINT8 *)Block)[0] != 0;
      FreePool(Block);
      return Supported;
    }
  }
  return TRUE;
}

// The NIC record of the controller (a new one for a NIC not seen before) becomes current.
[[nodiscard]] EFI_STATUS TakeNicRecord(EFI_HANDLE Controller) {
  EFI_MAC_ADDRESS Mac;
  UINTN Size = 0;
  EFI_STATUS Status = NetLibReadMacAddress(Controller, &Mac, &Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT16 VlanId = NetLibFindVlanId(Controller);
  LIST_LINK *Head = &mPrivate->NicInfoList;
  for (LIST_LINK *Entry = Head->ForwardLink; Entry != Head; Entry = Entry->ForwardLink) {
    // The cast works because the list link is the first member of the record. A field placed
    // before it would break this walk.
    auto *Nic = (ISCSI_NIC_RECORD *)Entry;
    if (Nic->HwAddressSize == Size && CompareMem(Nic->MacAddress.Addr, Mac.Addr, Size) == 0 &&
        Nic->VlanId == VlanId) {
      mPrivate->CurrentNic = Nic->NicIndex;
      // The capability is read again each time, so a record made earlier does not keep an old
      // answer.
      Nic->Ipv6Available = NicSupportsIpv6(Controller);
      return EFI_SUCCESS;
    }
  }
  auto *Nic = (ISCSI_NIC_RECORD *)AllocateZeroedPool(sizeof(ISCSI_NIC_RECORD));
  if (Nic == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Nic->HwAddressSize = (UINT32)Size;
  CopyMem(Nic->MacAddress.Addr, Mac.Addr, Size);
  Nic->VlanId = VlanId;
  // Indexes continue from the highest one given so far: with MaxNic at 2 the new record gets 3. In
  // a zeroed driver state the first NIC gets 1, which leaves 0 unused as an index.
  Nic->NicIndex = (UINT8)(mPrivate->MaxNic + 1);
  mPrivate->MaxNic = Nic->NicIndex;
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  EFI_HANDLE PciHandle = nullptr;
  // LocateDevicePath finds the PCI device nearest above the NIC and moves Path forward; only the
  // local pointer changes, not the path itself. A NIC without a PCI parent keeps the zeros of the
  // fresh record as its location, and that is not treated as an error.
  if (!EFI_ERROR(gBS->HandleProtocol(Controller, &gEfiDevicePathProtocolGuid, (VOID **)&Path)) &&
      !EFI_ERROR(gBS->LocateDevicePath(&gEfiPciIoProtocolGuid, &Path, &PciHandle))) {
    EFI_PCI_IO_PROTOCOL *PciIo = nullptr;
    UINTN Segment = 0;
    if (!EFI_ERROR(gBS->HandleProtocol(PciHandle, &gEfiPciIoProtocolGuid, (VOID **)&PciIo))) {
      (VOID) PciIo->GetLocation(PciIo, &Segment, &Nic->BusNumber, &Nic->DeviceNumber,
                                &Nic->FunctionNumber);
    }
  }
  Nic->Ipv6Available = NicSupportsIpv6(Controller);
  InsertNodeAtTail(&mPrivate->NicInfoList, &Nic->Link);
  mPrivate->NicCount++;
  mPrivate->CurrentNic = Nic->NicIndex;
  return EFI_SUCCESS;
}

// Ends the session when the operating system takes over. The event is closed and its field cleared
// first, so that IScsiStopController, which tests the field, does not close it a second time. The
// controller data and the session record are not freed here.
VOID EFIAPI IScsiExitBootServicesNotify(EFI_EVENT Event, VOID *Context) {
  auto *Data = (ISCSI_CONTROLLER_DATA *)Context;
  (VOID) gBS->CloseEvent(Event);
  Data->ExitBootServiceEvent = nullptr;
  if (Data->Session != nullptr) {
    IScsiAbortSession(Data->Session);
  }
}

// After a NIC's attempts are gone, the published attempt is the first one still logged in
// (none: 0), never one whose record was freed.
VOID ReelectBootAttempt() {
  // An index that still finds its record is kept, and so is 0, which means that nothing is
  // selected. Only an index whose record is gone leads to the search below.
  if (mPrivate->BootSelectedIndex == 0 ||
      IScsiFindAttempt(mPrivate->BootSelectedIndex) != nullptr) {
    return;
  }
  mPrivate->BootSelectedIndex = 0;
  LIST_LINK *Head = &mPrivate->AttemptList;
  for (LIST_LINK *Entry = Head->ForwardLink; Entry != Head; Entry = Entry->ForwardLink) {
    auto *Attempt = (ISCSI_ATTEMPT_RECORD *)Entry;
    if (Attempt->ValidPath && Attempt->Enabled != ISCSI_DISABLED) {
      mPrivate->BootSelectedIndex = Attempt->AttemptConfigIndex;
      return;
    }
  }
}

// The session is aborted before its memory goes, because the abort still needs the record. Callers
// that keep a pointer to it, such as Data->Session, must clear it or free its holder themselves.
VOID FreeSession(ISCSI_SESSION_RECORD *Session) {
  IScsiAbortSession(Session);
  FreePool(Session);
}

// Decides whether StartSessions logs in with this attempt: it must belong to the current NIC, be
// enabled for the mode in use, have no path yet and suit the IP version. This is not a pure test,
// since it can lower ValidSinglePathCount, so call it once for each attempt in a pass.
BOOLEAN MayTry(const ISCSI_ATTEMPT_RECORD *Attempt, UINT8 IpVersion) {
  if (Attempt->NicIndex != mPrivate->CurrentNic || Attempt->Enabled == ISCSI_DISABLED ||
      Attempt->ValidPath) {
    return FALSE;
  }
  // The enabled state has to match the global mode exactly: with multipath on, an attempt that is
  // merely ISCSI_ENABLED is skipped, and with it off, one enabled for MPIO is skipped.
  if (Attempt->Enabled != (mPrivate->EnableMpio ? ISCSI_ENABLED_FOR_MPIO : ISCSI_ENABLED)) {
    return FALSE;
  }
  // An attempt whose initiator address was to come from DHCP but did not cannot log in. In
  // single-path mode it also stops counting as a possible path; the test for a count above 0 keeps
  // the counter from wrapping.
  if (Attempt->InitiatorInfoFromDhcp && !Attempt->DhcpSuccess) {
    if (!mPrivate->EnableMpio && mPrivate->ValidSinglePathCount > 0) {
      mPrivate->ValidSinglePathCount--;
    }
    return FALSE;
  }
  // An autoconfigured attempt that has logged in over one IP version is finished and is not tried
  // again over the other.
  if (Attempt->IpMode == IP_MODE_AUTOCONFIG && Attempt->AutoConfigureSuccess) {
    return FALSE;
  }
  // For IPv4, a fixed IPv4 attempt passes, and an autoconfigured one passes unless its mode has
  // settled on IPv6. For example, IP_MODE_AUTOCONFIG with IP_MODE_AUTOCONFIG_IP6 is refused here
  // and accepted by the IPv6 return below.
  if (IpVersion == 4) {
    return Attempt->IpMode != IP_MODE_IP6 &&
           !(Attempt->IpMode == IP_MODE_AUTOCONFIG &&
             Attempt->AutoConfigureMode == IP_MODE_AUTOCONFIG_IP6);
  }
  return Attempt->IpMode != IP_MODE_IP4 && !(Attempt->IpMode == IP_MODE_AUTOCONFIG &&
                                             Attempt->AutoConfigureMode == IP_MODE_AUTOCONFIG_IP4);
}

// The target fields a redirection may move, as the attempt held them before the login.
struct TargetSnapshot {
  EFI_IP_ADDRESS TargetIp;
  UINT16 TargetPort;
  BOOLEAN DnsMode;
  CHAR8 TargetUrl[ISCSI_TARGET_URI_MAX_SIZE];
};

// Makes at most two login tries. EFI_MEDIA_CHANGED is tried again at once, EFI_NOT_READY after a
// wait of 3 s (30000000 units of 100 ns), and any other result is returned as it is. The result of
// the second try is final, even if it is one of these two codes again.
[[nodiscard]] EFI_STATUS LoginWithRetries(ISCSI_SESSION_RECORD *Session) {
  EFI_STATUS Status = IScsiLoginSession(Session);
  if (Status == EFI_MEDIA_CHANGED) {
    Status = IScsiLoginSession(Session);
  } else if (Status == EFI_NOT_READY) {
    EFI_EVENT Timer = nullptr;
    // The wait is best effort: if the event or the timer cannot be set up, the second login simply
    // follows without a pause.
    if (!EFI_ERROR(gBS->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Timer))) {
      if (!EFI_ERROR(gBS->SetTimer(Timer, TimerRelative, kRetryWait))) {
        while (gBS->CheckEvent(Timer) == EFI_NOT_READY) {
        }
      }
      (VOID) gBS->CloseEvent(Timer);
    }
    Status = IScsiLoginSession(Session);
  }
  return Status;
}

// The pass-thru child's device path: the connection's TCP child path with the local port
// cleared and the attempt's addressing.
[[nodiscard]] EFI_STATUS BuildChildPath(ISCSI_CONTROLLER_DATA *Data) {
  ISCSI_SESSION_RECORD *Session = Data->Session;
  if (Session == nullptr || Session->State != SESSION_STATE_LOGGED_IN ||
      IsListEmpty(&Session->Conns)) {
    return EFI_DEVICE_ERROR;
  }
  auto *Conn =
      CR(Session->Conns.ForwardLink, ISCSI_CONNECTION_RECORD, Link, ISCSI_CONNECTION_SIGNATURE);
  EFI_DEVICE_PATH_PROTOCOL *TcpPath = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Conn->TcpIo.Handle, &gEfiDevicePathProtocolGuid,
                                    (VOID **)&TcpPath))) {
    return EFI_DEVICE_ERROR;
  }
  // A path of at most a page: the NIC's nodes and the connection's.
  UINTN Size = DevicePathSizeWithin(TcpPath, EFI_PAGE_SIZE);
  if (Size == 0) {
    return EFI_DEVICE_ERROR;
  }
  // The work is done on a copy, because the original path is installed on the TCP child handle and
  // does not belong to this driver.
  auto *Path = (EFI_DEVICE_PATH_PROTOCOL *)AllocatePoolCopy(Size, TcpPath);
  if (Path == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  ISCSI_ATTEMPT_RECORD *Attempt = Session->Attempt;
  for (EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd(Node);
       Node = GetNextDevicePathNode(Node)) {
    if (DevicePathType(Node) != MESSAGING_DEVICE_PATH) {
      continue;
    }
    if (!Conn->Ipv6Flag && DevicePathSubType(Node) == MSG_IPv4_DP) {
      auto *Ip = (IPv4_DEVICE_PATH *)Node;
      Ip->LocalPort = 0;
      Ip->StaticIpAddress = !Attempt->InitiatorInfoFromDhcp;
      // The gateway and mask exist only in the longer form of the node. A short IPv4 node is 19
      // bytes and the full one 27, so writing them without this test would run over the node that
      // follows.
      if (GetDevicePathNodeLength(Node) == sizeof(IPv4_DEVICE_PATH)) {
        Ip->GatewayIpAddress = Attempt->Gateway.v4;
        Ip->SubnetMask = Attempt->SubnetMask;
      }
      Data->DevicePath = Path;
      return EFI_SUCCESS;
    }
    if (Conn->Ipv6Flag && DevicePathSubType(Node) == MSG_IPv6_DP) {
      auto *Ip = (IPv6_DEVICE_PATH *)Node;
      Ip->LocalPort = 0;
      // The same length rule holds for IPv6. The origin, the prefix length of 64 and the zero
      // gateway are fixed values here; unlike the IPv4 branch, nothing is taken from the attempt.
      if (GetDevicePathNodeLength(Node) == sizeof(IPv6_DEVICE_PATH)) {
        Ip->IpAddressOrigin = 0;
        Ip->PrefixLength = 64;
        ZeroMem(&Ip->GatewayIpAddress, sizeof(Ip->GatewayIpAddress));
      }
      Data->DevicePath = Path;
      return EFI_SUCCESS;
    }
  }
  // Reached when the path has no IP node of the connection's version. The copy has no owner yet,
  // so it is freed here.
  FreePool(Path);
  return EFI_DEVICE_ERROR;
}

// Undoes a start that did not get as far as a published session.
VOID ReleaseController(EFI_HANDLE Image, EFI_HANDLE Controller, UINT8 IpVersion,
                       ISCSI_CONTROLLER_DATA *Data) {
  const VersionFacts &V = Facts(IpVersion);
  if (Data->Session != nullptr) {
    FreeSession(Data->Session);
    Data->Session = nullptr;
  }
  if (Data->ExtScsiPassThruHandle != nullptr) {
    if (Data->DevicePath != nullptr) {
      (VOID) gBS->UninstallProtocolInterface(Data->ExtScsiPassThruHandle,
                                             &gEfiDevicePathProtocolGuid, Data->DevicePath);
      FreePool(Data->DevicePath);
    }
    (VOID) gBS->UninstallProtocolInterface(
        Data->ExtScsiPassThruHandle, &gEfiExtScsiPassThruProtocolGuid, &Data->ExtScsiPassThru);
  }
  (VOID) gBS->UninstallProtocolInterface(Controller, V.Private, &Data->IScsiIdentifier);
  (VOID) gBS->CloseProtocol(Data->TcpChildHandle, V.Tcp, Image, Controller);
  (VOID) NetLibRemoveServiceChild(Controller, Image, V.TcpServiceBinding, Data->TcpChildHandle);
  (VOID) gBS->CloseEvent(Data->ExitBootServiceEvent);
  FreePool(Data);
  // The NIC record and its loaded attempts stay: the other IP version may run on them.
}

// Everything of a start after the controller is marked: the attempts, the logins, the
// published session and the pass-thru child.
[[nodiscard]] EFI_STATUS StartSessions(EFI_HANDLE Image, EFI_HANDLE Controller, UINT8 IpVersion,
                                       ISCSI_CONTROLLER_DATA *Data) {
  const VersionFacts &V = Facts(IpVersion);
  VOID *Tcp = nullptr;
  EFI_STATUS Status;
  mPrivate->Ipv6Flag = IpVersion == 6;
  Status = IScsiLoadAttempts(Image, Controller);
  (VOID) IScsiRefreshAttemptList();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Multipath: an earlier published session may give way to this NIC's.
  ISCSI_CONTROLLER_DATA *Old = nullptr;
  if (mPrivate->OneSessionEstablished && mPrivate->EnableMpio) {
    ISCSI_ATTEMPT_RECORD *First = nullptr;
    LIST_LINK *Head = &mPrivate->AttemptList;
    for (LIST_LINK *Entry = Head->ForwardLink; Entry != Head; Entry = Entry->ForwardLink) {
      if (((ISCSI_ATTEMPT_RECORD *)Entry)->Enabled == ISCSI_ENABLED_FOR_MPIO) {
        First = (ISCSI_ATTEMPT_RECORD *)Entry;
        break;
      }
    }
    if (First == nullptr) {
      return EFI_NOT_FOUND;
    }
    // If the first multipath attempt in the list is already the boot one, no other attempt can
    // take its place, so the logins are skipped.
    if (First->AttemptConfigIndex == mPrivate->BootSelectedIndex) {
      return EFI_SUCCESS;
    }
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    if (!EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiExtScsiPassThruProtocolGuid, nullptr,
                                           &Count, &Handles))) {
      // Looks for a pass-thru child that this driver published over a NIC: its path has a MAC
      // address node, and its PassThru function is this driver's own. The function comparison is
      // what permits the CR below, since another driver's pass-thru is not inside an
      // ISCSI_CONTROLLER_DATA. This controller's own interface is installed only after the search,
      // so it cannot be found here.
      for (UINTN Index = 0; Index < Count && Old == nullptr; Index++) {
        EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
        EFI_EXT_SCSI_PASS_THRU_PROTOCOL *PassThru = nullptr;
        if (EFI_ERROR(
                gBS->HandleProtocol(Handles[Index], &gEfiDevicePathProtocolGuid, (VOID **)&Path)) ||
            EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiExtScsiPassThruProtocolGuid,
                                          (VOID **)&PassThru))) {
          continue;
        }
        for (; !IsDevicePathEnd(Path); Path = GetNextDevicePathNode(Path)) {
          if (DevicePathType(Path) == MESSAGING_DEVICE_PATH &&
              DevicePathSubType(Path) == MSG_MAC_ADDR_DP &&
              PassThru->PassThru == gIScsiExtScsiPassThruProtocolTemplate.PassThru) {
            Old = CR(PassThru, ISCSI_CONTROLLER_DATA, ExtScsiPassThru,
                     ISCSI_CONTROLLER_DATA_SIGNATURE);
            break;
          }
        }
      }
      FreePool(Handles);
    }
    // The old interface is taken down while the new logins are tried. Its device path stays on the
    // handle, which keeps the handle alive so that the interface can be put back on it if the old
    // session wins.
    if (Old != nullptr) {
      (VOID) gBS->UninstallProtocolInterface(
          Old->ExtScsiPassThruHandle, &gEfiExtScsiPassThruProtocolGuid, &Old->ExtScsiPassThru);
    }
  }
  Status =
      gBS->InstallProtocolInterface(&Data->ExtScsiPassThruHandle, &gEfiExtScsiPassThruProtocolGuid,
                                    EFI_NATIVE_INTERFACE, &Data->ExtScsiPassThru);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT8 Candidate = 0;
  LIST_LINK *Head = &mPrivate->AttemptList;
  for (LIST_LINK *Entry = Head->ForwardLink; Entry != Head; Entry = Entry->ForwardLink) {
    auto *Attempt = (ISCSI_ATTEMPT_RECORD *)Entry;
    if (!MayTry(Attempt, IpVersion)) {
      continue;
    }
    auto *Session = (ISCSI_SESSION_RECORD *)AllocateZeroedPool(sizeof(ISCSI_SESSION_RECORD));
    if (Session == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    // The session borrows its data: the attempt, the CHAP settings inside it and the initiator
    // name are pointed to, not copied.
    IScsiSessionInit(Session, FALSE);
    Session->ControllerData = Data;
    Session->Attempt = Attempt;
    Session->AuthType = Attempt->AuthenticationType;
    Session->InitiatorName = mPrivate->InitiatorName;
    if (Session->AuthType == ISCSI_AUTH_TYPE_CHAP) {
      Session->AuthData.AuthConfig = &Attempt->AuthConfig;
    }
    // The snapshot is taken before every login, since only afterwards does RedirectFlag tell
    // whether the target was moved. The restore comes before the status test, so a redirected
    // login that failed is undone as well, and the attempt is written only once its own target is
    // back.
    TargetSnapshot Before;
    Before.TargetIp = Attempt->TargetIp;
    Before.TargetPort = Attempt->TargetPort;
    Before.DnsMode = Attempt->DnsMode;
    CopyMem(Before.TargetUrl, Attempt->TargetUrl, sizeof(Before.TargetUrl));
    Status = LoginWithRetries(Session);
    // A redirection moves this login only: the stored attempt keeps its own target.
    if (Attempt->RedirectFlag) {
      Attempt->TargetIp = Before.TargetIp;
      Attempt->TargetPort = Before.TargetPort;
      Attempt->DnsMode = Before.DnsMode;
      CopyMem(Attempt->TargetUrl, Before.TargetUrl, sizeof(Before.TargetUrl));
      Attempt->RedirectFlag = FALSE;
      (VOID) IScsiWriteAttemptState(Attempt);
    }
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_LEVEL_ERROR, "iSCSI: attempt %d failed to log in: %r\n",
             (UINTN)Attempt->AttemptConfigIndex, Status));
      // A failed login takes one path off the single-path count, and the loop goes on to the next
      // attempt.
      if (!mPrivate->EnableMpio && mPrivate->ValidSinglePathCount > 0) {
        mPrivate->ValidSinglePathCount--;
      }
      FreeSession(Session);
      continue;
    }
    // ValidPath makes MayTry skip this attempt in later starts. Kerberos logins are left out of
    // ValidIbftPath and, in single-path mode, out of the path count, although their session is
    // used like any other.
    Attempt->ValidPath = TRUE;
    Attempt->ValidIbftPath = Session->AuthType != ISCSI_AUTH_TYPE_KRB;
    if (Session->AuthType == ISCSI_AUTH_TYPE_KRB && !mPrivate->EnableMpio &&
        mPrivate->ValidSinglePathCount > 0) {
      mPrivate->ValidSinglePathCount--;
    }
    if (Attempt->IpMode == IP_MODE_AUTOCONFIG) {
      Attempt->AutoConfigureSuccess = TRUE;
    }
    (VOID) IScsiWriteAttemptState(Attempt);
    // Only one session is kept for a controller. In multipath mode later attempts still log in,
    // which proves their paths and sets their flags, but their sessions are freed again and
    // Candidate stays the first one that succeeded.
    if (Data->Session != nullptr) {
      FreeSession(Session);
      continue;
    }
    Data->Session = Session;
    Candidate = Attempt->AttemptConfigIndex;
    // With a single path the first successful login ends the search, so list order decides.
    if (!mPrivate->EnableMpio) {
      break;
    }
  }
  if (Data->Session == nullptr) {
    EFI_STATUS Removed = gBS->UninstallProtocolInterface(
        Data->ExtScsiPassThruHandle, &gEfiExtScsiPassThruProtocolGuid, &Data->ExtScsiPassThru);
    ASSERT_EFI_ERROR(Removed);
    // Clearing the handle tells ReleaseController that the pass-thru is already uninstalled.
    Data->ExtScsiPassThruHandle = nullptr;
    // With an earlier session to fall back on, its interface is put back and the start counts as a
    // success. Without one, EFI_NOT_FOUND makes the caller undo the start.
    if (Old != nullptr) {
      (VOID) gBS->InstallProtocolInterface(&Old->ExtScsiPassThruHandle,
                                           &gEfiExtScsiPassThruProtocolGuid, EFI_NATIVE_INTERFACE,
                                           &Old->ExtScsiPassThru);
      return EFI_SUCCESS;
    }
    return EFI_NOT_FOUND;
  }
  if (mPrivate->OneSessionEstablished) {
    UINTN Size = 0;
    auto *Order = (UINT8 *)IScsiReadConfigVariable(u"AttemptOrder", &Size);
    UINT8 First = 0;
    // Finds which of the two rivals comes first in the configured order. With an order of 3, 1, 2,
    // a boot attempt of 2 and a candidate of 1, the entry 3 is passed over and First becomes 1, so
    // the candidate wins. First stays 0 when the variable is absent or lists neither.
    for (UINTN Index = 0; Order != nullptr && Index < Size && First == 0; Index++) {
      if (Order[Index] == mPrivate->BootSelectedIndex || Order[Index] == Candidate) {
        First = Order[Index];
      }
    }
    if (Order != nullptr) {
      FreePool(Order);
    }
    if (mPrivate->EnableMpio) {
      if (First == 0) {
        IScsiAbortSession(Data->Session);
        return EFI_NOT_FOUND;
      }
      // The old session ranks higher: the new session and its interface are withdrawn, the old
      // interface returns to its handle, and the controller stays started without a session of its
      // own.
      if (First == mPrivate->BootSelectedIndex && Old != nullptr) {
        FreeSession(Data->Session);
        Data->Session = nullptr;
        (VOID) gBS->UninstallProtocolInterface(
            Data->ExtScsiPassThruHandle, &gEfiExtScsiPassThruProtocolGuid, &Data->ExtScsiPassThru);
        Data->ExtScsiPassThruHandle = nullptr;
        (VOID) gBS->InstallProtocolInterface(&Old->ExtScsiPassThruHandle,
                                             &gEfiExtScsiPassThruProtocolGuid, EFI_NATIVE_INTERFACE,
                                             &Old->ExtScsiPassThru);
        return EFI_SUCCESS;
      }
      mPrivate->BootSelectedIndex = Candidate;
      if (Old != nullptr) {
        // The old published session is dismantled with its NIC.
        (VOID) gBS->UninstallProtocolInterface(Old->Controller, V.Private, &Old->IScsiIdentifier);
        (VOID) IScsiDropNic(Old->Controller);
        if (Old->Session != nullptr) {
          FreeSession(Old->Session);
        }
        if (Old->DevicePath != nullptr) {
          (VOID) gBS->UninstallProtocolInterface(Old->ExtScsiPassThruHandle,
                                                 &gEfiDevicePathProtocolGuid, Old->DevicePath);
          FreePool(Old->DevicePath);
        }
        (VOID) gBS->CloseEvent(Old->ExitBootServiceEvent);
        FreePool(Old);
      }
    } else if (First != mPrivate->BootSelectedIndex) {
      mPrivate->BootSelectedIndex = Candidate;
    }
  } else {
    mPrivate->OneSessionEstablished = TRUE;
    mPrivate->BootSelectedIndex = Candidate;
  }
  Status = BuildChildPath(Data);
  // The session record stays in Data->Session after the abort; the caller's ReleaseController
  // frees it.
  if (EFI_ERROR(Status)) {
    IScsiAbortSession(Data->Session);
    return Status;
  }
  // The path goes on the handle that already carries the pass-thru interface, so a SCSI driver
  // finds both together.
  Status = gBS->InstallProtocolInterface(&Data->ExtScsiPassThruHandle, &gEfiDevicePathProtocolGuid,
                                         EFI_NATIVE_INTERFACE, Data->DevicePath);
  if (!EFI_ERROR(Status)) {
    // This open records the pass-thru handle as a child of the TCP child handle, so that the
    // driver model knows the relation when it stops the controller. If it fails, both interfaces
    // are withdrawn at once, because a child without the relation must not stay published.
    Status = gBS->OpenProtocol(Data->TcpChildHandle, V.Tcp, &Tcp, Image,
                               Data->ExtScsiPassThruHandle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    if (EFI_ERROR(Status)) {
      (VOID) gBS->UninstallMultipleProtocolInterfaces(
          Data->ExtScsiPassThruHandle, &gEfiDevicePathProtocolGuid, Data->DevicePath,
          &gEfiExtScsiPassThruProtocolGuid, &Data->ExtScsiPassThru, nullptr);
    }
  }
  if (EFI_ERROR(Status)) {
    IScsiAbortSession(Data->Session);
    return Status;
  }
  return EFI_SUCCESS;
}

// Builds a controller in steps that depend on each other: the NIC record, the data block with its
// exit event, the TCP child, the marker protocol, and then the sessions. Up to the creation of the
// TCP child each failure cleans up by hand; after it ReleaseController does the work. The Image
// passed in is the binding handle, which acts as the agent of each open.
[[nodiscard]] EFI_STATUS IScsiStartController(EFI_HANDLE Image, EFI_HANDLE Controller,
                                              UINT8 IpVersion) {
  if (IpVersion != 4 && IpVersion != 6) {
    return EFI_INVALID_PARAMETER;
  }
  const VersionFacts &V = Facts(IpVersion);
  // The checks of Supported are repeated because Start may be called when the state has changed
  // since then.
  if (HasProtocol(Controller, V.Private, Image)) {
    return EFI_ALREADY_STARTED;
  }
  if (!HasProtocol(Controller, V.TcpServiceBinding, Image)) {
    return EFI_UNSUPPORTED;
  }
  if (OffloadPresent()) {
    return EFI_ABORTED;
  }
  EFI_STATUS Status = TakeNicRecord(Controller);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *Data = (ISCSI_CONTROLLER_DATA *)AllocateZeroedPool(sizeof(ISCSI_CONTROLLER_DATA));
  if (Data == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Data->Signature = ISCSI_CONTROLLER_DATA_SIGNATURE;
  Data->Image = Image;
  Data->Controller = Controller;
  // The event gets Data as its context, so it has to be closed before Data is freed on each path
  // out of here.
  Status = gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, IScsiExitBootServicesNotify, Data,
                              &kExitBootServicesGroup, &Data->ExitBootServiceEvent);
  if (EFI_ERROR(Status)) {
    FreePool(Data);
    return Status;
  }
  IScsiInitPassThru(Data);
  Status = NetLibAddServiceChild(Controller, Image, V.TcpServiceBinding, &Data->TcpChildHandle);
  if (EFI_ERROR(Status)) {
    (VOID) gBS->CloseEvent(Data->ExitBootServiceEvent);
    FreePool(Data);
    return Status;
  }
  VOID *Tcp = nullptr;
  Status = gBS->OpenProtocol(Data->TcpChildHandle, V.Tcp, &Tcp, Image, Controller,
                             EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (!EFI_ERROR(Status)) {
    // The interface installed is the address of a field inside Data. IScsiStopController and
    // IScsiControllerDataOf get back from that address to the whole block through CR, so the field
    // must stay embedded in the structure.
    Status = gBS->InstallProtocolInterface(&Controller, V.Private, EFI_NATIVE_INTERFACE,
                                           &Data->IScsiIdentifier);
  }
  if (!EFI_ERROR(Status)) {
    Status = StartSessions(Image, Controller, IpVersion, Data);
  }
  // Every successful start republishes, so the table follows the paths this NIC added.
  if (!EFI_ERROR(Status) && mPrivate->BootSelectedIndex != 0) {
    (VOID) IScsiInstallIbft();
  }
  if (EFI_ERROR(Status)) {
    // A failed start leaves the controller as it was found, so that a later connect (after the
    // attempts are configured) starts it again.
    ReleaseController(Image, Controller, IpVersion, Data);
  }
  return Status;
}

// The driver model calls this twice for a controller with children. The first call names the
// children and only closes the opens held for them; the second, with a count of 0, dismantles
// everything. The teardown therefore must not be moved into the first part.
[[nodiscard]] EFI_STATUS IScsiStopController(EFI_HANDLE Image, EFI_HANDLE Controller,
                                             UINTN NumberOfChildren, EFI_HANDLE *Children,
                                             UINT8 IpVersion) {
  const VersionFacts &V = Facts(IpVersion);
  if (NumberOfChildren != 0) {
    EFI_EXT_SCSI_PASS_THRU_PROTOCOL *PassThru = nullptr;
    // Only the first child is looked at, as one controller publishes a single pass-thru handle.
    if (EFI_ERROR(gBS->OpenProtocol(Children[0], &gEfiExtScsiPassThruProtocolGuid,
                                    (VOID **)&PassThru, Image, Controller,
                                    EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
      return EFI_DEVICE_ERROR;
    }
    auto *Data =
        CR(PassThru, ISCSI_CONTROLLER_DATA, ExtScsiPassThru, ISCSI_CONTROLLER_DATA_SIGNATURE);
    (VOID) gBS->CloseProtocol(Data->TcpChildHandle, V.Tcp, Image, Data->ExtScsiPassThruHandle);
    ISCSI_SESSION_RECORD *Session = Data->Session;
    if (Session != nullptr && !IsListEmpty(&Session->Conns)) {
      auto *Conn =
          CR(Session->Conns.ForwardLink, ISCSI_CONNECTION_RECORD, Link, ISCSI_CONNECTION_SIGNATURE);
      (VOID) gBS->CloseProtocol(Conn->TcpIo.Handle, V.Tcp, Image, Data->ExtScsiPassThruHandle);
    }
    return EFI_SUCCESS;
  }
  // Controller may be a handle other than the NIC that carries the marker, so the NIC is looked up
  // first and used for everything below. When none is found there is nothing left to stop, which
  // counts as success.
  EFI_HANDLE Nic = NetLibFindNicHandle(Controller, V.Tcp);
  if (Nic == nullptr) {
    return EFI_SUCCESS;
  }
  UINT32 *Identifier = nullptr;
  if (EFI_ERROR(gBS->OpenProtocol(Nic, V.Private, (VOID **)&Identifier, Image, Nic,
                                  EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return EFI_DEVICE_ERROR;
  }
  auto *Data =
      CR(Identifier, ISCSI_CONTROLLER_DATA, IScsiIdentifier, ISCSI_CONTROLLER_DATA_SIGNATURE);
  if (Data->TcpChildHandle != nullptr) {
    // Reached from TCP's own destruction of the child, the close and destroy may find it gone
    // already: that is the end wanted, not a fault.
    EFI_STATUS Closed = gBS->CloseProtocol(Data->TcpChildHandle, V.Tcp, Image, Nic);
    EFI_STATUS Removed =
        NetLibRemoveServiceChild(Nic, Image, V.TcpServiceBinding, Data->TcpChildHandle);
    if (EFI_ERROR(Closed) || EFI_ERROR(Removed)) {
      DEBUG((DEBUG_LEVEL_WARNING, "iSCSI: TCP child already gone at stop (%r, %r)\n", Closed,
             Removed));
    }
  }
  (VOID) gBS->UninstallProtocolInterface(Nic, V.Private, &Data->IScsiIdentifier);
  (VOID) IScsiDropNic(Nic);
  // The order matters: the NIC's attempts have to be gone before a new boot attempt is chosen, and
  // the choice must be made before the table is installed again, so that it does not describe a
  // record that no longer exists.
  ReelectBootAttempt();
  (VOID) IScsiInstallIbft();
  if (Data->Session != nullptr) {
    FreeSession(Data->Session);
    Data->Session = nullptr;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  if (Data->DevicePath != nullptr) {
    Status = gBS->UninstallProtocolInterface(Data->ExtScsiPassThruHandle,
                                             &gEfiDevicePathProtocolGuid, Data->DevicePath);
    if (!EFI_ERROR(Status)) {
      FreePool(Data->DevicePath);
    }
  }
  if (!EFI_ERROR(Status) && Data->ExtScsiPassThruHandle != nullptr) {
    Status = gBS->UninstallProtocolInterface(
        Data->ExtScsiPassThruHandle, &gEfiExtScsiPassThruProtocolGuid, &Data->ExtScsiPassThru);
    if (!EFI_ERROR(Status)) {
      // With the flag cleared, the next session to be set up becomes the boot one directly,
      // without a comparison against the attempt order.
      mPrivate->OneSessionEstablished = FALSE;
    }
  }
  if (Data->ExitBootServiceEvent != nullptr) {
    (VOID) gBS->CloseEvent(Data->ExitBootServiceEvent);
  }
  // The NIC's attempts are gone: the page edits none of them any more.
  if (mIScsiFormInfo != nullptr) {
    mIScsiFormInfo->Current = nullptr;
  }
  FreePool(Data);
  return Status;
}

[[nodiscard]] EFI_STATUS EFIAPI Ip4Supported(EFI_DRIVER_BINDING_PROTOCOL *This,
                                             EFI_HANDLE Controller,
                                             EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  return IScsiCheckSupport(Controller, RemainingDevicePath, 4, This->DriverBindingHandle);
}
[[nodiscard]] EFI_STATUS EFIAPI Ip6Supported(EFI_DRIVER_BINDING_PROTOCOL *This,
                                             EFI_HANDLE Controller,
                                             EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  return IScsiCheckSupport(Controller, RemainingDevicePath, 6, This->DriverBindingHandle);
}
// Start treats a controller that is already running as a success, whereas Supported passes
// EFI_ALREADY_STARTED on unchanged.
[[nodiscard]] EFI_STATUS Started(EFI_STATUS Status) {
  return Status == EFI_ALREADY_STARTED ? EFI_SUCCESS : Status;
}
[[nodiscard]] EFI_STATUS EFIAPI Ip4Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                         EFI_DEVICE_PATH_PROTOCOL *) {
  return Started(IScsiStartController(This->DriverBindingHandle, Controller, 4));
}
[[nodiscard]] EFI_STATUS EFIAPI Ip6Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                         EFI_DEVICE_PATH_PROTOCOL *) {
  return Started(IScsiStartController(This->DriverBindingHandle, Controller, 6));
}
[[nodiscard]] EFI_STATUS EFIAPI Ip4Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                        UINTN NumberOfChildren, EFI_HANDLE *Children) {
  return IScsiStopController(This->DriverBindingHandle, Controller, NumberOfChildren, Children, 4);
}
[[nodiscard]] EFI_STATUS EFIAPI Ip6Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                        UINTN NumberOfChildren, EFI_HANDLE *Children) {
  return IScsiStopController(This->DriverBindingHandle, Controller, NumberOfChildren, Children, 6);
}

// Disconnects the binding from every handle whose TCP protocol it holds by driver.
[[nodiscard]] EFI_STATUS DisconnectAll(EFI_DRIVER_BINDING_PROTOCOL *Binding, const EFI_GUID *Tcp) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles))) {
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN Index = 0; Index < Count && !EFI_ERROR(Status); Index++) {
    EFI_HANDLE Nic = NetLibFindNicHandle(Handles[Index], Tcp);
    if (Nic == nullptr) {
      continue;
    }
    VOID *Interface = nullptr;
    // The open serves as a probe. EFI_ALREADY_STARTED is the answer when this same agent already
    // holds the protocol by driver for this NIC, and only that leads to a disconnect.
    if (gBS->OpenProtocol(Handles[Index], Tcp, &Interface, Binding->DriverBindingHandle, Nic,
                          EFI_OPEN_PROTOCOL_BY_DRIVER) == EFI_ALREADY_STARTED) {
      Status = gBS->DisconnectController(Nic, Binding->DriverBindingHandle, nullptr);
    }
  }
  FreePool(Handles);
  return Status;
}

[[nodiscard]] EFI_STATUS EFIAPI IScsiDriverUnload(EFI_HANDLE ImageHandle) {
  // Both IP versions must let go of their controllers before any protocol is removed. If a
  // disconnect fails, the unload is refused while the form and the bindings are still installed,
  // so the driver goes on working.
  EFI_STATUS Status = DisconnectAll(&gIScsiIp4DriverBinding, &gEfiTcp4ProtocolGuid);
  if (!EFI_ERROR(Status)) {
    Status = DisconnectAll(&gIScsiIp6DriverBinding, &gEfiTcp6ProtocolGuid);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The result of removing the authentication protocol is ignored, because the entry point does
  // not install it when another driver already provides one.
  IScsiRemoveConfigForm();
  (VOID) gBS->UninstallProtocolInterface(ImageHandle, &gEfiAuthenticationInfoProtocolGuid,
                                         &gIScsiAuthenticationInfo);
  (VOID) gBS->UninstallMultipleProtocolInterfaces(
      gIScsiIp4DriverBinding.DriverBindingHandle, &gEfiDriverBindingProtocolGuid,
      &gIScsiIp4DriverBinding, &gEfiComponentNameProtocolGuid, &gIScsiComponentName,
      &gEfiComponentName2ProtocolGuid, &gIScsiComponentName2, &gEfiIScsiInitiatorNameProtocolGuid,
      &gIScsiInitiatorName, nullptr);
  (VOID) gBS->UninstallMultipleProtocolInterfaces(
      gIScsiIp6DriverBinding.DriverBindingHandle, &gEfiDriverBindingProtocolGuid,
      &gIScsiIp6DriverBinding, &gEfiComponentNameProtocolGuid, &gIScsiComponentName,
      &gEfiComponentName2ProtocolGuid, &gIScsiComponentName2, nullptr);
  return EFI_SUCCESS;
}

}  // namespace

// The two null fields are the image and binding handles, which are filled in when the binding is
// installed. Start and Stop rely on the binding handle as their agent.
EFI_DRIVER_BINDING_PROTOCOL gIScsiIp4DriverBinding = {Ip4Supported,    Ip4Start, Ip4Stop,
                                                      kBindingVersion, nullptr,  nullptr};
EFI_DRIVER_BINDING_PROTOCOL gIScsiIp6DriverBinding = {Ip6Supported,    Ip6Start, Ip6Stop,
                                                      kBindingVersion, nullptr,  nullptr};

// Returns NULL when the controller has not been started for this IP version. The result belongs to
// the running controller and is valid only until it is stopped.
ISCSI_CONTROLLER_DATA *IScsiControllerDataOf(EFI_HANDLE Controller, UINT8 IpVersion) {
  UINT32 *Identifier = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Controller, Facts(IpVersion).Private, (VOID **)&Identifier))) {
    return nullptr;
  }
  return CR(Identifier, ISCSI_CONTROLLER_DATA, IScsiIdentifier, ISCSI_CONTROLLER_DATA_SIGNATURE);
}

// Installs the driver in stages and, if one fails, takes back the published protocols before it
// returns. From the initiator name onward each stage runs only while Status is still good, and a
// failure falls through to the last block, which removes both bindings.
IMAGE_ENTRY EFI_STATUS EFIAPI IScsiDriverEntry(EFI_HANDLE ImageHandle,
                                               EFI_SYSTEM_TABLE *SystemTable) {
  // Has to come first, since the calls below go through gBS.
  UefiImageInitialize(ImageHandle, SystemTable);
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = nullptr;
  if (!EFI_ERROR(
          gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&LoadedImage))) {
    LoadedImage->Unload = IScsiDriverUnload;
  }
  // One instance of the driver per system.
  if (LocateProtocolInterface(&gEfiIScsiInitiatorNameProtocolGuid) != nullptr) {
    return EFI_ACCESS_DENIED;
  }
  EFI_STATUS Status =
      InstallDriverBindingAndComponentNames(ImageHandle, &gIScsiIp4DriverBinding, ImageHandle,
                                            &gIScsiComponentName, &gIScsiComponentName2);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = InstallDriverBindingAndComponentNames(ImageHandle, &gIScsiIp6DriverBinding, nullptr,
                                                 &gIScsiComponentName, &gIScsiComponentName2);
  if (EFI_ERROR(Status)) {
    (VOID) UninstallDriverBindingAndComponentNames(&gIScsiIp4DriverBinding, &gIScsiComponentName,
                                                   &gIScsiComponentName2);
    return Status;
  }
  EFI_HANDLE Handle = ImageHandle;
  Status = gBS->InstallProtocolInterface(&Handle, &gEfiIScsiInitiatorNameProtocolGuid,
                                         EFI_NATIVE_INTERFACE, &gIScsiInitiatorName);
  if (!EFI_ERROR(Status)) {
    mPrivate = (ISCSI_DRIVER_STATE *)AllocateZeroedPool(sizeof(ISCSI_DRIVER_STATE));
    if (mPrivate == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
      (VOID) gBS->UninstallProtocolInterface(ImageHandle, &gEfiIScsiInitiatorNameProtocolGuid,
                                             &gIScsiInitiatorName);
    }
  }
  if (!EFI_ERROR(Status)) {
    // The list heads must be set up before the form and the attempts are created: a zeroed head is
    // not an empty list, because an empty one points to itself.
    InitListHead(&mPrivate->NicInfoList);
    InitListHead(&mPrivate->AttemptList);
    Status = IScsiConfigFormInit();
    if (EFI_ERROR(Status)) {
      FreePool(mPrivate);
      mPrivate = nullptr;
      (VOID) gBS->UninstallProtocolInterface(ImageHandle, &gEfiIScsiInitiatorNameProtocolGuid,
                                             &gIScsiInitiatorName);
    }
  }
  if (!EFI_ERROR(Status)) {
    Status = IScsiCreateAttempts(ISCSI_MAX_ATTEMPTS_NUM);
    if (!EFI_ERROR(Status)) {
      Status = IScsiAddKeywordQuestions();
    }
    // The authentication protocol is installed only if no other provider exists. Its two functions
    // return fixed errors, so it is present without offering any data.
    if (!EFI_ERROR(Status) &&
        LocateProtocolInterface(&gEfiAuthenticationInfoProtocolGuid) == nullptr) {
      Handle = ImageHandle;
      Status = gBS->InstallProtocolInterface(&Handle, &gEfiAuthenticationInfoProtocolGuid,
                                             EFI_NATIVE_INTERFACE, &gIScsiAuthenticationInfo);
    }
    if (EFI_ERROR(Status)) {
      IScsiRemoveConfigForm();
      (VOID) gBS->UninstallProtocolInterface(ImageHandle, &gEfiIScsiInitiatorNameProtocolGuid,
                                             &gIScsiInitiatorName);
    }
  }
  if (EFI_ERROR(Status)) {
    (VOID) UninstallDriverBindingAndComponentNames(&gIScsiIp6DriverBinding, &gIScsiComponentName,
                                                   &gIScsiComponentName2);
    (VOID) UninstallDriverBindingAndComponentNames(&gIScsiIp4DriverBinding, &gIScsiComponentName,
                                                   &gIScsiComponentName2);
  }
  return Status;
}
