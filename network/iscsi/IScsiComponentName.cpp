// The component names of IscsiInitiatorDriver. A pass-thru child's name is kept in its
// controller's data, so the text handed out belongs to the controller asked about.
#include "network/iscsi/IScsiDriver.h"

#include "Protocol/Tcp4.h"
#include "Protocol/Tcp6.h"
#include "support/base/print/Print.h"
#include "support/net/NetNic.h"
#include "support/uefi/ComponentNameEntries.h"
#include "support/uefi/DriverModel.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Supplies the driver's fixed name and builds a controller's name on request. ControllerName finds
// the iSCSI data for a handle, checks an optional child and prints the IP version and NIC index
// into that data. Names ties the table and the function into the two protocol instances at the
// end.
constexpr LANGUAGE_STRING_ENTRY mIScsiDriverNameTable[] = {
    {"eng;en", u"iSCSI Driver"},
    {nullptr, nullptr},
};

[[nodiscard]] EFI_STATUS ControllerName(EFI_HANDLE Controller, EFI_HANDLE Child,
                                        const CHAR8 *Language, const CHAR8 *Supported,
                                        BOOLEAN Iso639, const CHAR16 **Name) {
  if (Controller == nullptr) {
    return EFI_UNSUPPORTED;
  }
  // The NIC itself, or the TCP child the driver holds on it.
  UINT8 Version = 4;
  // IPv4 is tried before IPv6, so a controller with data for both is named as IPv4.
  ISCSI_CONTROLLER_DATA *Data = IScsiControllerDataOf(Controller, 4);
  if (Data == nullptr) {
    Version = 6;
    Data = IScsiControllerDataOf(Controller, 6);
  }
  if (Data == nullptr) {
    Version = 4;
    // The handle may be a TCP child instead of the NIC; then the NIC below it is looked up, again
    // IPv4 first.
    EFI_HANDLE Nic = NetLibFindNicHandle(Controller, &gEfiTcp4ProtocolGuid);
    if (Nic == nullptr) {
      Version = 6;
      Nic = NetLibFindNicHandle(Controller, &gEfiTcp6ProtocolGuid);
    }
    Data = Nic != nullptr ? IScsiControllerDataOf(Nic, Version) : nullptr;
  }
  // The session is required because the NIC index is read through its attempt.
  if (Data == nullptr || Data->Session == nullptr) {
    return EFI_UNSUPPORTED;
  }
  if (Child != nullptr) {
    VOID *PassThru = nullptr;
    // The child must both hang on the driver's TCP child and carry the SCSI pass-thru protocol.
    if (EFI_ERROR(CheckChildHandle(Data->TcpChildHandle, Child,
                                   Version == 4 ? &gEfiTcp4ProtocolGuid : &gEfiTcp6ProtocolGuid)) ||
        EFI_ERROR(gBS->HandleProtocol(Child, &gEfiExtScsiPassThruProtocolGuid, &PassThru))) {
      return EFI_UNSUPPORTED;
    }
  }
  UnicodeBufferPrint(Data->ControllerName, sizeof(Data->ControllerName), u"iSCSI (%s, NicIndex=%d)",
                     Version == 4 ? u"IPv4" : u"IPv6", (UINTN)Data->Session->Attempt->NicIndex);
  const LANGUAGE_STRING_ENTRY Table[] = {{"eng;en", Data->ControllerName}, {nullptr, nullptr}};
  return LookupLanguageString(Language, Supported, Table, Name, Iso639);
}

using Names = ComponentNameEntries<mIScsiDriverNameTable, ControllerName>;

}  // namespace

constinit EFI_COMPONENT_NAME_PROTOCOL gIScsiComponentName = Names::ComponentName;
constinit EFI_COMPONENT_NAME2_PROTOCOL gIScsiComponentName2 = Names::ComponentName2;
