// The component names of Ipv4StackDriver. A child's name lives in the child's own record, so a
// name handed out stays valid as long as the child does, whatever is asked afterwards.
#include "network/ipv4/Ip4Driver.h"
#include "support/base/print/Print.h"
#include "support/uefi/ComponentNameEntries.h"
#include "support/uefi/DriverModel.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Answers the UEFI component name queries for the IPv4 driver. The driver's name comes from the
// constant table; a child's name is worked out on demand by ControllerName, which goes from the
// controller handle to the IPv4 service, confirms that the child belongs to it and reads the
// child's present mode data. The two protocol tables at the end come from one template that is
// given the name table and ControllerName, so both answer from the same sources.
constexpr LANGUAGE_STRING_ENTRY mIp4DriverNameTable[] = {
    {"eng;en", u"IP4 Network Service Driver"},
    {nullptr, nullptr},
};

[[nodiscard]] EFI_STATUS ControllerName(EFI_HANDLE Controller, EFI_HANDLE ChildHandle,
                                        const CHAR8 *Language, const CHAR8 *SupportedLanguages,
                                        BOOLEAN Iso639, const CHAR16 **Name) {
  // Names are given for children only; a query about the controller itself ends here as
  // unsupported.
  if (ChildHandle == nullptr) {
    return EFI_UNSUPPORTED;
  }
  EFI_SERVICE_BINDING_PROTOCOL *ServiceBinding = nullptr;
  if (EFI_ERROR(gBS->OpenProtocol(Controller, &gEfiIp4ServiceBindingProtocolGuid,
                                  (VOID **)&ServiceBinding, gIp4DriverBinding.DriverBindingHandle,
                                  Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return EFI_UNSUPPORTED;
  }
  IP4_NIC_SERVICE *IpSb = IP4_SERVICE_FROM_PROTOCOL(ServiceBinding);
  // The parent tested is the service's MNP child handle rather than Controller, so a handle that
  // belongs to another service is turned down before its record is used.
  if (EFI_ERROR(
          CheckChildHandle(IpSb->MnpChildHandle, ChildHandle, &gEfiManagedNetworkProtocolGuid))) {
    return EFI_UNSUPPORTED;
  }
  EFI_IP4_PROTOCOL *Ip4 = nullptr;
  if (EFI_ERROR(gBS->OpenProtocol(ChildHandle, &gEfiIp4ProtocolGuid, (VOID **)&Ip4,
                                  gIp4DriverBinding.DriverBindingHandle, ChildHandle,
                                  EFI_OPEN_PROTOCOL_GET_PROTOCOL)) ||
      Ip4 == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  IP4_CHILD *IpInstance = IP4_INSTANCE_FROM_PROTOCOL(Ip4);
  EFI_IP4_MODE_DATA ModeData;
  EFI_STATUS Status = Ip4->GetModeData(Ip4, &ModeData, nullptr, nullptr);
  if (EFI_ERROR(Status) && Status != EFI_NOT_STARTED) {
    return Status;
  }
  if (ModeData.IsStarted && ModeData.IsConfigured) {
    const UINT8 *Ip = ModeData.ConfigData.StationAddress.Addr;
    UnicodeBufferPrint(IpInstance->ControllerName, sizeof(IpInstance->ControllerName),
                       u"IPv4 (SrcIP=%d.%d.%d.%d)", (UINTN)Ip[0], (UINTN)Ip[1], (UINTN)Ip[2],
                       (UINTN)Ip[3]);
  } else {
    UnicodeBufferPrint(IpInstance->ControllerName, sizeof(IpInstance->ControllerName),
                       u"IPv4 (Not started)");
  }
  const LANGUAGE_STRING_ENTRY Table[] = {{"eng;en", IpInstance->ControllerName},
                                         {nullptr, nullptr}};
  return LookupLanguageString(Language, SupportedLanguages, Table, Name, Iso639);
}

using Names = ComponentNameEntries<mIp4DriverNameTable, ControllerName>;

}  // namespace

constinit EFI_COMPONENT_NAME_PROTOCOL gIp4ComponentName = Names::ComponentName;
constinit EFI_COMPONENT_NAME2_PROTOCOL gIp4ComponentName2 = Names::ComponentName2;
