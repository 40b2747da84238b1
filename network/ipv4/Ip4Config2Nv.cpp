// The "IPv4 Network Configuration" page: the form, its child handle below the controller, and
// the configuration access members over the store "IP4_CONFIG2_IFR_NVDATA".
#include "network/ipv4/Ip4Config2Nv.h"

#include "Guid/IfrExtension.h"
#include "Ip4Config2FormStrings.h"
#include "Protocol/HiiConfigRouting.h"
#include "Protocol/ServiceBinding.h"
#include "network/ipv4/Ip4Address.h"
#include "support/base/memory/Memory.h"
#include "support/base/print/Print.h"
#include "support/base/string/String.h"
#include "support/net/NetNic.h"
#include "support/uefi/DevicePathNode.h"
#include "support/uefi/HiiBrowserData.h"
#include "support/uefi/HiiConfigHeader.h"
#include "support/uefi/HiiPackageList.h"
#include "support/uefi/HiiStringById.h"
#include "support/uefi/IfrBuilder.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/ProtocolLookup.h"
#include "support/uefi/UefiGlobals.h"

namespace {

using ifr::Question;

constexpr EFI_GUID gPlatformSetupClassGuid = {
    0x93039971, 0x8545, 0x4B04, {0xB4, 0x5E, 0x32, 0xEB, 0x83, 0x26, 0x04, 0x0E}};
// Ties each stored question to the VarStore below. It must not be zero, which the save action uses
// to say that it has no storage.
constexpr EFI_VARSTORE_ID kStore = 1;
// Without this flag the browser would not call Ip4FormCallback for a question, so neither the
// checks on the fields nor the save action would run.
constexpr UINT8 kAsk = EFI_IFR_FLAG_CALLBACK;
constexpr UINT16 kClassNetwork = 0x0004;
constexpr UINT16 kSubClassNetwork = 0x0003;

// Question offsets are 16 bits wide in the form data, so each field of the store must begin within
// its first 64 KiB.
constexpr UINT16 Offset(UINTN Field) { return UINT16(Field); }

constexpr auto kForms = ifr::FormPackageArray(ifr::FormSet(
    gIp4Config2NvDataGuid, STR_IP4_CONFIG2_FORM_TITLE, STR_IP4_CONFIG2_FORM_HELP,
    ifr::Classes(gPlatformSetupClassGuid), ifr::Class(kClassNetwork),
    ifr::SubClass(kSubClassNetwork), ifr::DefaultStore(STR_IP4_EMPTY, 0x0000),
    ifr::DefaultStore(STR_IP4_EMPTY, 0x0001),
    ifr::VarStore(gIp4Config2NvDataGuid, kStore, sizeof(IP4_CONFIG2_IFR_NVDATA),
                  "IP4_CONFIG2_IFR_NVDATA"),
    ifr::Form(
        1, STR_IP4_DEVICE_FORM_TITLE,
        ifr::CheckBox(
            {KEY_ENABLE_IP4_CONFIG, kStore, Offset(offsetof(IP4_CONFIG2_IFR_NVDATA, Configure)),
             STR_IP4_CONFIGURE, STR_IP4_CONFIGURE_HELP, kAsk},
            0),
        ifr::SuppressIf(ifr::EqIdVal(KEY_ENABLE_IP4_CONFIG, 0x0),
                        ifr::CheckBox({KEY_DHCP_ENABLE, kStore,
                                       Offset(offsetof(IP4_CONFIG2_IFR_NVDATA, DhcpEnable)),
                                       STR_IP4_ENABLE_DHCP, STR_IP4_CONFIGURE_HELP, kAsk},
                                      0)),
        ifr::SuppressIf(
            ifr::Or(ifr::EqIdVal(KEY_ENABLE_IP4_CONFIG, 0x0), ifr::EqIdVal(KEY_DHCP_ENABLE, 0x1)),
            ifr::String(
                {KEY_LOCAL_IP, kStore, Offset(offsetof(IP4_CONFIG2_IFR_NVDATA, StationAddress)),
                 STR_IP4_LOCAL_IP_ADDRESS, STR_IP4_IP_ADDRESS_HELP, kAsk},
                7, 15),
            ifr::String(
                {KEY_SUBNET_MASK, kStore, Offset(offsetof(IP4_CONFIG2_IFR_NVDATA, SubnetMask)),
                 STR_IP4_LOCAL_MASK, STR_IP4_MASK_HELP, kAsk},
                7, 15),
            ifr::String(
                {KEY_GATE_WAY, kStore, Offset(offsetof(IP4_CONFIG2_IFR_NVDATA, GatewayAddress)),
                 STR_IP4_LOCAL_GATEWAY, STR_IP4_GATEWAY_HELP, kAsk},
                7, 15),
            ifr::String({KEY_DNS, kStore, Offset(offsetof(IP4_CONFIG2_IFR_NVDATA, DnsAddress)),
                         STR_IP4_LOCAL_DNS, STR_IP4_DNS_HELP, kAsk},
                        7, 255)),
        ifr::Subtitle(STR_IP4_EMPTY),
        ifr::Action({KEY_SAVE_CHANGES, 0, 0, STR_SAVE_CHANGES, STR_SAVE_CHANGES, kAsk}, 0))));

// Counted in bytes, as UnicodeBufferPrint expects: 128 bytes make a buffer of 64 CHAR16, the
// terminating NUL included.
constexpr UINTN kFormStringBytes = 128;

// Both nodes are copied as one block, so they must lie next to each other without padding: 20
// bytes for the vendor node and 4 for the end node, 24 in all.
struct VENDOR_NODE_AND_END {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};

// Looked up anew on each use; the callers turn a null result into EFI_NOT_FOUND.
EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing() {
  return (EFI_HII_CONFIG_ROUTING_PROTOCOL *)LocateProtocolInterface(
      &gEfiHiiConfigRoutingProtocolGuid);
}

// The controller's device path followed by the page's vendor node, in new pool memory.
EFI_DEVICE_PATH_PROTOCOL *PageDevicePath(EFI_DEVICE_PATH_PROTOCOL *Parent) {
  // The sum leaves out the parent's end node, because the tail brings its own. Parent nodes of 12
  // and 6 bytes give 18, so the new path takes 18 + 24 = 42 bytes. Copying the parent's end node
  // as well would hide the vendor node from anyone walking the path.
  UINTN ParentSize = 0;
  for (EFI_DEVICE_PATH_PROTOCOL *Node = Parent; !IsDevicePathEnd(Node);
       Node = GetNextDevicePathNode(Node)) {
    ParentSize += GetDevicePathNodeLength(Node);
  }
  auto *Path = (UINT8 *)AllocatePool(ParentSize + sizeof(VENDOR_NODE_AND_END));
  if (Path == nullptr) {
    return nullptr;
  }
  CopyMem(Path, Parent, ParentSize);
  // Node lengths are two bytes, low byte first; both sizes are below 256, so the high byte is 0.
  VENDOR_NODE_AND_END Tail = {
      {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}},
       gIp4Config2FormVendorGuid},
      {END_DEVICE_PATH_TYPE,
       END_ENTIRE_DEVICE_PATH_SUBTYPE,
       {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}}};
  CopyMem(Path + ParentSize, &Tail, sizeof(Tail));
  return (EFI_DEVICE_PATH_PROTOCOL *)Path;
}

// Writes the addresses into DnsText one after another, separated by a blank, as many whole
// addresses as the field holds with its NUL.
VOID DnsListToText(const EFI_IPv4_ADDRESS *Addresses, UINTN Count, CHAR16 *DnsText) {
  // Used counts the characters written so far, without the NUL. Addresses of 7 and 11 characters
  // take it from 0 to 7, then to 8 with the blank and to 19 with the second address.
  UINTN Used = 0;
  // With a count of zero the loop does not run and the text stays empty, so Addresses may then be
  // null.
  DnsText[0] = u'\0';
  for (UINTN Index = 0; Index < Count; Index++) {
    CHAR16 One[IP4_STR_MAX_SIZE];
    Ip4IpToStr(&Addresses[Index], One);
    UINTN Length = StrLen(One);
    UINTN Separator = Used == 0 ? 0 : 1;
    // The 1 reserves room for the NUL. The first address that does not fit ends the list, even if
    // a shorter one after it would fit, so no address is cut in the middle.
    if (Used + Separator + Length + 1 > IP4_DNS_STR_MAX_SIZE) {
      break;
    }
    if (Separator != 0) {
      DnsText[Used++] = u' ';
    }
    CopyMem(&DnsText[Used], One, Length * sizeof(CHAR16));
    Used += Length;
    // Terminated after each address, so leaving the loop early still leaves a complete string.
    DnsText[Used] = u'\0';
  }
}

// The page's store filled from the instance: Configure, and for the static policy the address,
// mask, gateway and DNS servers when they can all be read.
[[nodiscard]] EFI_STATUS ConfigToNvData(IP4_CONFIG2_RECORD *Instance,
                                        IP4_CONFIG2_IFR_NVDATA *NvData) {
  IP4_NIC_SERVICE *IpSb = IP4_SERVICE_FROM_CONFIG2_INSTANCE(Instance);
  EFI_IP4_CONFIG2_PROTOCOL *Config2 = &Instance->Ip4Config2;
  // Only Configure is written here; the other fields keep the zeros of the caller's freshly
  // allocated block and show as empty.
  if (IpSb->DefaultInterface == nullptr || !IpSb->DefaultInterface->Configured) {
    NvData->Configure = 0;
    return EFI_SUCCESS;
  }
  NvData->Configure = 1;
  EFI_IP4_CONFIG2_POLICY Policy = Ip4Config2PolicyStatic;
  UINTN Size = sizeof(Policy);
  EFI_STATUS Status = Config2->GetData(Config2, Ip4Config2DataTypePolicy, &Size, &Policy);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Under DHCP the text fields are hidden by the form, so they are not filled.
  if (Policy == Ip4Config2PolicyDhcp) {
    NvData->DhcpEnable = 1;
    return EFI_SUCCESS;
  }
  // A call with size zero asks how large the interface information is, since its length is not
  // fixed.
  Size = 0;
  Status = Config2->GetData(Config2, Ip4Config2DataTypeInterfaceInfo, &Size, nullptr);
  // Anything but EFI_BUFFER_TOO_SMALL yields no size to allocate. Even a success is unexpected
  // here and is turned into EFI_DEVICE_ERROR, so the caller does not take the store as filled.
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
  }
  auto *IfInfo = (EFI_IP4_CONFIG2_INTERFACE_INFO *)AllocateZeroedPool(Size);
  if (IfInfo == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_IPv4_ADDRESS Gateway = {};
  EFI_IPv4_ADDRESS *Dns = nullptr;
  UINTN DnsSize = 0;
  Status = Config2->GetData(Config2, Ip4Config2DataTypeInterfaceInfo, &Size, IfInfo);
  // Each read runs only if the one before it succeeded, and the text fields are written only after
  // the last, so the page does not show a mix of read and missing values.
  if (!EFI_ERROR(Status)) {
    Size = sizeof(Gateway);
    Status = Config2->GetData(Config2, Ip4Config2DataTypeGateway, &Size, &Gateway);
  }
  if (!EFI_ERROR(Status)) {
    Status = Config2->GetData(Config2, Ip4Config2DataTypeDnsServer, &DnsSize, nullptr);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      Dns = (EFI_IPv4_ADDRESS *)AllocatePool(DnsSize);
      Status = Dns == nullptr
                   ? EFI_OUT_OF_RESOURCES
                   : Config2->GetData(Config2, Ip4Config2DataTypeDnsServer, &DnsSize, Dns);
    } else if (Status == EFI_NOT_FOUND) {
      // Having no DNS servers is a valid static configuration: the size becomes 0, Dns stays null
      // and the DNS field comes out empty.
      DnsSize = 0;
      Status = EFI_SUCCESS;
    }
  }
  if (!EFI_ERROR(Status)) {
    Ip4IpToStr(&IfInfo->StationAddress, NvData->StationAddress);
    Ip4IpToStr(&IfInfo->SubnetMask, NvData->SubnetMask);
    Ip4IpToStr(&Gateway, NvData->GatewayAddress);
    // The size is in bytes, so 8 bytes make two addresses.
    DnsListToText(Dns, DnsSize / sizeof(EFI_IPv4_ADDRESS), NvData->DnsAddress);
  }
  if (Dns != nullptr) {
    FreePool(Dns);
  }
  FreePool(IfInfo);
  // A static configuration that is not complete shows empty fields.
  return EFI_SUCCESS;
}

// Gives the current settings to the browser as a configuration string: ConfigToNvData fills a
// zeroed block, and the routing protocol turns the requested part of it into text. A null Request
// asks for the whole store.
[[nodiscard]] EFI_STATUS EFIAPI Ip4FormExtractConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                                     CONST CHAR16 *Request, EFI_STRING *Progress,
                                                     EFI_STRING *Results) {
  if (Progress == nullptr || Results == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = (EFI_STRING)Request;
  // A request for another store is refused before anything is allocated, with Progress still at
  // its start.
  if (Request != nullptr &&
      !HiiConfigHdrMatches(Request, &gIp4Config2NvDataGuid, kIp4Config2NvDataName)) {
    return EFI_NOT_FOUND;
  }
  IP4_FORM_PRIVATE *Private = IP4_FORM_CALLBACK_INFO_FROM_CONFIG_ACCESS(This);
  IP4_CONFIG2_RECORD *Instance = IP4_CONFIG2_INSTANCE_FROM_FORM_CALLBACK(Private);
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Router = Routing();
  if (Router == nullptr) {
    return EFI_NOT_FOUND;
  }
  auto *NvData = (IP4_CONFIG2_IFR_NVDATA *)AllocateZeroedPool(sizeof(IP4_CONFIG2_IFR_NVDATA));
  if (NvData == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = ConfigToNvData(Instance, NvData);
  EFI_STRING ConfigRequest = (EFI_STRING)Request;
  BOOLEAN AllocatedRequest = FALSE;
  // A null request, or one holding only a header, names no range, so a request covering the whole
  // block is built for it. The null test comes first because StrStr needs a string.
  if (!EFI_ERROR(Status) && (Request == nullptr || StrStr(Request, u"OFFSET") == nullptr)) {
    EFI_STRING Header =
        HiiBuildConfigHdr(&gIp4Config2NvDataGuid, kIp4Config2NvDataName, Private->ChildHandle);
    if (Header == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
    } else {
      // The 32 characters are the 16 of "&OFFSET=0&WIDTH=" and the 16 hexadecimal digits of the
      // width; the 1 is for the NUL.
      UINTN Size = (StrLen(Header) + 32 + 1) * sizeof(CHAR16);
      ConfigRequest = (EFI_STRING)AllocateZeroedPool(Size);
      if (ConfigRequest == nullptr) {
        Status = EFI_OUT_OF_RESOURCES;
      } else {
        AllocatedRequest = TRUE;
        UnicodeBufferPrint(ConfigRequest, Size, u"%s&OFFSET=0&WIDTH=%016LX", Header,
                           (UINT64)sizeof(IP4_CONFIG2_IFR_NVDATA));
      }
      FreePool(Header);
    }
  }
  if (!EFI_ERROR(Status)) {
    // Results receives a string allocated by the routing protocol, which the caller of this member
    // must free.
    Status = Router->BlockToConfig(Router, ConfigRequest, (UINT8 *)NvData,
                                   sizeof(IP4_CONFIG2_IFR_NVDATA), Results, Progress);
  }
  FreePool(NvData);
  // Only the request built here is freed; otherwise ConfigRequest is the caller's own string.
  if (AllocatedRequest) {
    FreePool(ConfigRequest);
  }
  // BlockToConfig sets Progress inside the string it was given. When that was the temporary
  // request, now freed, Progress must be moved to the caller's string: null for a null request,
  // its end for a bare header. A request with its own OFFSET keeps the position that was reported.
  if (Request == nullptr) {
    *Progress = nullptr;
  } else if (StrStr(Request, u"OFFSET") == nullptr) {
    *Progress = (EFI_STRING)Request + StrLen(Request);
  }
  return Status;
}

// The opposite direction of Ip4FormExtractConfig: the string is decoded into a block and handed to
// Ip4Config2ApplyNvData.
[[nodiscard]] EFI_STATUS EFIAPI Ip4FormRouteConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                                   CONST CHAR16 *Configuration,
                                                   EFI_STRING *Progress) {
  if (Configuration == nullptr || Progress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = (EFI_STRING)Configuration;
  if (!HiiConfigHdrMatches(Configuration, &gIp4Config2NvDataGuid, kIp4Config2NvDataName)) {
    return EFI_NOT_FOUND;
  }
  IP4_CONFIG2_RECORD *Instance =
      IP4_CONFIG2_INSTANCE_FROM_FORM_CALLBACK(IP4_FORM_CALLBACK_INFO_FROM_CONFIG_ACCESS(This));
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Router = Routing();
  if (Router == nullptr) {
    return EFI_NOT_FOUND;
  }
  // The block starts from zeros, not from the current settings, so an element that the string does
  // not carry reaches Ip4Config2ApplyNvData as zero.
  auto *NvData = (IP4_CONFIG2_IFR_NVDATA *)AllocateZeroedPool(sizeof(IP4_CONFIG2_IFR_NVDATA));
  if (NvData == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Size = sizeof(IP4_CONFIG2_IFR_NVDATA);
  // Size goes in as the room in the block and is changed by the call; Progress then shows how far
  // the string was read.
  EFI_STATUS Status =
      Router->ConfigToBlock(Router, Configuration, (UINT8 *)NvData, &Size, Progress);
  if (!EFI_ERROR(Status)) {
    Status = Ip4Config2ApplyNvData(Instance, NvData);
  }
  FreePool(NvData);
  return Status;
}

BOOLEAN IsNoneOrAll(const EFI_IPv4_ADDRESS &Address) {
  IP4_ADDR Value = Ip4HostOrder(&Address);
  return Value == 0 || Value == IP4_ALLONE_ADDRESS;
}

// Checks only the field just edited, so the user hears of a mistake at once; ids without a case,
// such as the two check boxes, pass. How the fields fit together is not looked at here.
[[nodiscard]] EFI_STATUS CheckQuestion(EFI_QUESTION_ID QuestionId,
                                       const IP4_CONFIG2_IFR_NVDATA *NvData) {
  EFI_IPv4_ADDRESS Address = {};
  switch (QuestionId) {
    case KEY_LOCAL_IP:
      if (EFI_ERROR(Ip4StrToIp(NvData->StationAddress, &Address)) || IsNoneOrAll(Address)) {
        Ip4Config2ShowError(u"Invalid IP address!");
        return EFI_INVALID_PARAMETER;
      }
      return EFI_SUCCESS;
    case KEY_SUBNET_MASK:
      // A mask of zero passes. The length test applies only to other values, where a result of 0
      // from Ip4GetMaskLength marks a mask that is refused.
      if (EFI_ERROR(Ip4StrToIp(NvData->SubnetMask, &Address)) ||
          (Ip4HostOrder(&Address) != 0 && Ip4GetMaskLength(Ip4HostOrder(&Address)) == 0)) {
        Ip4Config2ShowError(u"Invalid Subnet Mask!");
        return EFI_INVALID_PARAMETER;
      }
      return EFI_SUCCESS;
    // Unlike the station address, a gateway of zero is accepted; only text that does not parse and
    // the all-ones address are refused.
    case KEY_GATE_WAY:
      if (EFI_ERROR(Ip4StrToIp(NvData->GatewayAddress, &Address)) ||
          Ip4HostOrder(&Address) == IP4_ALLONE_ADDRESS) {
        Ip4Config2ShowError(u"Invalid Gateway!");
        return EFI_INVALID_PARAMETER;
      }
      return EFI_SUCCESS;
    case KEY_DNS: {
      EFI_IPv4_ADDRESS *List = nullptr;
      UINTN Count = 0;
      EFI_STATUS Status = Ip4StrToIpList(NvData->DnsAddress, &List, &Count);
      if (EFI_ERROR(Status)) {
        Ip4Config2ShowError(u"Invalid Dns Server!");
        return Status;
      }
      // One bad server rejects the whole list. Setting Status ends the loop, so the message
      // appears once however many entries are bad, and the list is still freed below.
      for (UINTN Index = 0; Index < Count && !EFI_ERROR(Status); Index++) {
        if (IsNoneOrAll(List[Index])) {
          Ip4Config2ShowError(u"Invalid Dns Server!");
          Status = EFI_INVALID_PARAMETER;
        }
      }
      if (List != nullptr) {
        FreePool(List);
      }
      return Status;
    }
    default:
      return EFI_SUCCESS;
  }
}

[[nodiscard]] EFI_STATUS EFIAPI Ip4FormCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                                EFI_BROWSER_ACTION Action,
                                                EFI_QUESTION_ID QuestionId, UINT8 Type,
                                                EFI_IFR_TYPE_VALUE *Value,
                                                EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  // Other actions, such as opening or closing the form, need no work here.
  if (Action != EFI_BROWSER_ACTION_CHANGED) {
    return EFI_UNSUPPORTED;
  }
  if (ActionRequest == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  IP4_CONFIG2_RECORD *Instance =
      IP4_CONFIG2_INSTANCE_FROM_FORM_CALLBACK(IP4_FORM_CALLBACK_INFO_FROM_CONFIG_ACCESS(This));
  auto *NvData = (IP4_CONFIG2_IFR_NVDATA *)AllocateZeroedPool(sizeof(IP4_CONFIG2_IFR_NVDATA));
  if (NvData == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Edits not yet saved live in the browser and not in the instance, so the current field values
  // are fetched from there.
  EFI_STATUS Status = HiiGetBrowserData(&gIp4Config2NvDataGuid, kIp4Config2NvDataName,
                                        sizeof(IP4_CONFIG2_IFR_NVDATA), (UINT8 *)NvData);
  if (!EFI_ERROR(Status)) {
    // Saving applies the whole block at once, while any other question is only checked and changes
    // nothing in the instance.
    if (QuestionId == KEY_SAVE_CHANGES) {
      Status = Ip4Config2ApplyNvData(Instance, NvData);
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_SUBMIT;
    } else {
      Status = CheckQuestion(QuestionId, NvData);
    }
  }
  FreePool(NvData);
  return Status;
}

// Clearing the whole copy after the three buffers are freed leaves no stale pointers, so it can be
// called again or on a copy that was never filled.
VOID FreeSubmitted(IP4_FORM_NV_COPY *Copy) {
  if (Copy->ManualAddress != nullptr) {
    FreePool(Copy->ManualAddress);
  }
  if (Copy->GatewayAddress != nullptr) {
    FreePool(Copy->GatewayAddress);
  }
  if (Copy->DnsAddress != nullptr) {
    FreePool(Copy->DnsAddress);
  }
  *Copy = {};
}

}  // namespace

// Builds the page in the order its parts depend on each other: access members, device path, child
// handle, forms and strings, and last the texts with the MAC address. Once the device path exists,
// a failure goes through Ip4Config2FormUnload, which releases whatever has been set up.
EFI_STATUS Ip4Config2FormInit(IP4_CONFIG2_RECORD *Instance) {
  IP4_NIC_SERVICE *IpSb = IP4_SERVICE_FROM_CONFIG2_INSTANCE(Instance);
  IP4_FORM_PRIVATE *Private = &Instance->CallbackInfo;
  Private->Signature = IP4_FORM_CALLBACK_INFO_SIGNATURE;
  // Filled before the protocol is installed, because others can call the members as soon as it is.
  Private->ConfigAccess = {Ip4FormExtractConfig, Ip4FormRouteConfig, Ip4FormCallback};

  EFI_DEVICE_PATH_PROTOCOL *ParentDevicePath = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(IpSb->Controller, &gEfiDevicePathProtocolGuid,
                                          (VOID **)&ParentDevicePath);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Private->HiiVendorDevicePath = PageDevicePath(ParentDevicePath);
  if (Private->HiiVendorDevicePath == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // ChildHandle must be null on entry, as that is what makes the call create a new handle instead
  // of adding to an existing one.
  Status = gBS->InstallMultipleProtocolInterfaces(
      &Private->ChildHandle, &gEfiDevicePathProtocolGuid, Private->HiiVendorDevicePath,
      &gEfiHiiConfigAccessProtocolGuid, &Private->ConfigAccess, nullptr);
  if (!EFI_ERROR(Status)) {
    // The page's handle is a child of the controller.
    VOID *MnpSb = nullptr;
    Status =
        gBS->OpenProtocol(IpSb->Controller, &gEfiManagedNetworkServiceBindingProtocolGuid, &MnpSb,
                          IpSb->Image, Private->ChildHandle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  }
  // Covers both the installation and the open above, as the open is tried only after a successful
  // installation.
  if (EFI_ERROR(Status)) {
    Ip4Config2FormUnload(Instance);
    return Status;
  }
  // The package list is attached to the child handle, which ties the forms to the access members
  // installed there; that handle must therefore exist first.
  Private->RegisteredHandle = HiiAddPackageList(&gIp4Config2NvDataGuid, Private->ChildHandle,
                                                kForms.Data, Ip4Config2FormStrings, nullptr);
  if (Private->RegisteredHandle == nullptr) {
    Ip4Config2FormUnload(Instance);
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR16 *MacString = nullptr;
  Status = NetLibFormatMacString(IpSb->Controller, IpSb->Image, &MacString);
  if (EFI_ERROR(Status)) {
    Ip4Config2FormUnload(Instance);
    return Status;
  }
  CHAR16 PortString[kFormStringBytes / sizeof(CHAR16)];
  EFI_STRING OldString = HiiGetStringById(Private->RegisteredHandle, STR_IP4_CONFIG2_FORM_HELP);
  // Adding the MAC address lets the user tell the pages of several network cards apart. A missing
  // help string counts as empty and does not fail the setup.
  UnicodeBufferPrint(PortString, sizeof(PortString), u"%s (MAC:%s)",
                     OldString != nullptr ? OldString : u"", MacString);
  if (OldString != nullptr) {
    FreePool(OldString);
  }
  (VOID) HiiSetStringById(Private->RegisteredHandle, STR_IP4_CONFIG2_FORM_HELP, PortString);
  UnicodeBufferPrint(PortString, sizeof(PortString), u"MAC:%s", MacString);
  (VOID) HiiSetStringById(Private->RegisteredHandle, STR_IP4_DEVICE_FORM_HELP, PortString);
  FreePool(MacString);
  return EFI_SUCCESS;
}

// Serves normal removal as well as a partly finished Ip4Config2FormInit, so each part is checked
// before its release and its pointer is cleared after it.
VOID Ip4Config2FormUnload(IP4_CONFIG2_RECORD *Instance) {
  IP4_NIC_SERVICE *IpSb = IP4_SERVICE_FROM_CONFIG2_INSTANCE(Instance);
  IP4_FORM_PRIVATE *Private = &Instance->CallbackInfo;
  // The open made on behalf of the child is closed while its handle still exists. Uninstalling its
  // protocols then removes the handle itself, so the stored value must not be used again.
  if (Private->ChildHandle != nullptr) {
    (VOID) gBS->CloseProtocol(IpSb->Controller, &gEfiManagedNetworkServiceBindingProtocolGuid,
                              IpSb->Image, Private->ChildHandle);
    (VOID) gBS->UninstallMultipleProtocolInterfaces(
        Private->ChildHandle, &gEfiDevicePathProtocolGuid, Private->HiiVendorDevicePath,
        &gEfiHiiConfigAccessProtocolGuid, &Private->ConfigAccess, nullptr);
    Private->ChildHandle = nullptr;
  }
  // Freed only after the uninstall, since until then the device path protocol on the child handle
  // points to this memory.
  if (Private->HiiVendorDevicePath != nullptr) {
    FreePool(Private->HiiVendorDevicePath);
    Private->HiiVendorDevicePath = nullptr;
  }
  if (Private->RegisteredHandle != nullptr) {
    HiiRemovePackageList(Private->RegisteredHandle);
    Private->RegisteredHandle = nullptr;
  }
  FreeSubmitted(&Instance->Ip4NvData);
}
