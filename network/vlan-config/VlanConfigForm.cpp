// The "VLAN Configuration" page: its form on a child handle of the controller, the list of the
// controller's VLANs between two labels, and the configuration access members. The store
// "VlanNvData" is kept nowhere: the page reads zeros and sends its values to the VLAN protocol.
#include "Guid/IfrExtension.h"
#include "Protocol/HiiConfigRouting.h"
#include "Protocol/SimpleTextOut.h"
#include "VlanConfigStrings.h"
#include "network/vlan-config/VlanConfigNv.h"
#include "support/base/memory/Memory.h"
#include "support/base/print/Print.h"
#include "support/base/string/String.h"
#include "support/net/NetNic.h"
#include "support/uefi/DevicePathNode.h"
#include "support/uefi/HiiBrowserData.h"
#include "support/uefi/HiiConfigHeader.h"
#include "support/uefi/HiiFormPackage.h"
#include "support/uefi/HiiOpCodeCreators.h"
#include "support/uefi/HiiPackageList.h"
#include "support/uefi/HiiStringById.h"
#include "support/uefi/IfrBuilder.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/PopUpBox.h"
#include "support/uefi/ProtocolLookup.h"
#include "support/uefi/UefiGlobals.h"

namespace {

using ifr::Question;

// Builds the VLAN page of one controller and turns its Add and Remove actions into calls of the
// VLAN protocol. InstallVlanConfigForm publishes the page on a child handle, and the browser then
// enters through the three access members. VlanCallback fetches the unsaved values from the
// browser, acts on them, has VlanUpdateForm rebuild the list and hands the cleared values back.
// The private record ties this together: place N of the list, its string, its check box in
// VlanList and its entry in VlanId all share the index N.
constexpr EFI_GUID gPlatformSetupClassGuid = {
    0x93039971, 0x8545, 0x4B04, {0xB4, 0x5E, 0x32, 0xEB, 0x83, 0x26, 0x04, 0x0E}};
constexpr EFI_VARSTORE_ID kStore = VLAN_CONFIGURATION_VARSTORE_ID;
// Counts CHAR16 units, so the title buffer is 184 bytes, and that byte size is what the print call
// receives.
constexpr UINTN kMacTitleCharacters = 92;

// The first form holds just a link whose callback lets the list be refreshed on the way to the
// second form. The ID and priority fields have no callback flag; their values wait in the browser
// until Add or Remove is chosen. The two labels stand next to each other because the check boxes
// between them are made at run time.
constexpr auto kForms = ifr::FormPackageArray(ifr::FormSet(
    gVlanConfigFormSetGuid, STR_VLAN_FORM_SET_TITLE, STR_VLAN_FORM_SET_TITLE_HELP,
    ifr::Classes(gPlatformSetupClassGuid), ifr::DefaultStore(STR_VLAN_NULL_STRING, 0x0000),
    ifr::DefaultStore(STR_VLAN_NULL_STRING, 0x0001),
    ifr::VarStore(gVlanConfigFormSetGuid, kStore, sizeof(VLAN_CONFIGURATION), "VlanNvData"),
    ifr::Form(VLAN_HEAD_FORM_ID, STR_VLAN_FORM_TITLE,
              ifr::Ref({VLAN_UPDATE_QUESTION_ID, 0, 0, STR_GET_CURRENT_SETTING,
                        STR_GET_CURRENT_SETTING_HELP, EFI_IFR_FLAG_CALLBACK},
                       VLAN_CONFIGURATION_FORM_ID)),
    ifr::Form(VLAN_CONFIGURATION_FORM_ID, STR_VLAN_FORM_TITLE, ifr::Subtitle(STR_VLAN_CREATE_VLAN),
              ifr::Numeric<EFI_IFR_NUMERIC_SIZE_2 | EFI_IFR_DISPLAY_UINT_DEC>(
                  {0x1, kStore, UINT16(offsetof(VLAN_CONFIGURATION, VlanId)), STR_VLAN_VID_PROMPT,
                   STR_VLAN_VID_HELP, 0},
                  0, MAX_VLAN_NUMBER, 0),
              ifr::Numeric<EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_UINT_DEC>(
                  {0x2, kStore, UINT16(offsetof(VLAN_CONFIGURATION, Priority)),
                   STR_VLAN_PRIORITY_PROMPT, STR_VLAN_PRIORITY_HELP, 0},
                  0, MAX_VLAN_PRIORITY, 0),
              ifr::Action({VLAN_ADD_QUESTION_ID, 0, 0, STR_VLAN_ADD_VLAN, STR_VLAN_ADD_VLAN_HELP,
                           EFI_IFR_FLAG_CALLBACK},
                          0),
              ifr::Subtitle(STR_VLAN_NULL_STRING), ifr::Subtitle(STR_VLAN_VLAN_LIST),
              ifr::Label(LABEL_VLAN_LIST), ifr::Label(LABEL_END),
              ifr::Action({VLAN_REMOVE_QUESTION_ID, 0, 0, STR_VLAN_REMOVE_VLAN,
                           STR_VLAN_REMOVE_VLAN_HELP, EFI_IFR_FLAG_CALLBACK},
                          0))));

// Copied as raw bytes behind the parent path, so the nodes must touch: 20 bytes of vendor node and
// 4 of end node make 24.
struct VENDOR_NODE_AND_END {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};

// Same layout rule as above: a 6-byte VLAN node and the 4-byte end node make 10 bytes.
struct VLAN_NODE_AND_END {
  VLAN_DEVICE_PATH Vlan;
  EFI_DEVICE_PATH_PROTOCOL End;
};

// Parent without its end node, followed by Tail, in new pool memory.
EFI_DEVICE_PATH_PROTOCOL *AppendTail(const EFI_DEVICE_PATH_PROTOCOL *Parent, const VOID *Tail,
                                     UINTN TailSize) {
  // Sums the node lengths up to the end node, which is left out. A parent of 12 and 6 bytes with a
  // 10-byte tail gives a 28-byte path, and Tail must bring the new end node. The caller frees the
  // result.
  UINTN ParentSize = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Parent; !IsDevicePathEnd(Node);
       Node = GetNextDevicePathNode(Node)) {
    ParentSize += GetDevicePathNodeLength(Node);
  }
  auto *Path = (UINT8 *)AllocatePool(ParentSize + TailSize);
  if (Path == nullptr) {
    return nullptr;
  }
  CopyMem(Path, Parent, ParentSize);
  CopyMem(Path + ParentSize, Tail, TailSize);
  return (EFI_DEVICE_PATH_PROTOCOL *)Path;
}

constexpr EFI_DEVICE_PATH_PROTOCOL kEndNode = {
    END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}};

EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing() {
  return (EFI_HII_CONFIG_ROUTING_PROTOCOL *)LocateProtocolInterface(
      &gEfiHiiConfigRoutingProtocolGuid);
}

// A failure of the VLAN protocol, shown until Enter.
VOID ShowVlanFailure(const CHAR16 *What, UINT16 VlanId, EFI_STATUS Status) {
  CHAR16 Message[80];
  UnicodeBufferPrint(Message, sizeof(Message), u"%s VLAN %d failed: %r", What, (UINTN)VlanId,
                     Status);
  EFI_INPUT_KEY Key = {};
  // Keys other than Enter bring the box up again. If the box can't be shown, the loop ends, as it
  // would otherwise spin without a key.
  do {
    if (EFI_ERROR(DisplayPopUpBox(EFI_LIGHTGRAY | EFI_BACKGROUND_BLUE, &Key, Message, nullptr))) {
      return;
    }
  } while (Key.UnicodeChar != CHAR_CARRIAGE_RETURN);
}

// Connects the handle of the new VLAN (the controller's path and a VLAN node), else the
// controller, with everything below it.
VOID ConnectVlan(VLAN_CONFIG_PRIVATE_DATA *Private, UINT16 VlanId) {
  // The node length is stored low byte first, so 6 goes into the first byte and 0 into the second.
  VLAN_NODE_AND_END Tail = {
      {{MESSAGING_DEVICE_PATH, MSG_VLAN_DP, {sizeof(VLAN_DEVICE_PATH), 0}}, VlanId}, kEndNode};
  EFI_DEVICE_PATH_PROTOCOL *VlanPath = AppendTail(Private->ParentDevicePath, &Tail, sizeof(Tail));
  // The controller is the fallback when the path can't be built or no handle matches it.
  EFI_HANDLE Handle = Private->ControllerHandle;
  if (VlanPath != nullptr) {
    EFI_DEVICE_PATH_PROTOCOL *Remaining = VlanPath;
    EFI_HANDLE Found = nullptr;
    // LocateDevicePath accepts the closest match and moves Remaining past it. If Remaining stops
    // at the VLAN node, the match was a parent; only when it reaches the end node is Found the
    // VLAN's own handle.
    if (!EFI_ERROR(gBS->LocateDevicePath(&gEfiDevicePathProtocolGuid, &Remaining, &Found)) &&
        IsDevicePathEnd(Remaining)) {
      Handle = Found;
    }
    // Remaining points into this memory, so it can be freed only after the test above.
    FreePool(VlanPath);
  }
  (VOID) gBS->ConnectController(Handle, nullptr, nullptr, TRUE);
}

[[nodiscard]] EFI_STATUS EFIAPI VlanExtractConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                                  CONST CHAR16 *Request, EFI_STRING *Progress,
                                                  EFI_STRING *Results) {
  if (Progress == nullptr || Results == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = (EFI_STRING)Request;
  // A null Request is valid and asks for the whole store; any other must name this form set and
  // store.
  if (Request != nullptr &&
      !HiiConfigHdrMatches(Request, &gVlanConfigFormSetGuid, kVlanNvDataName)) {
    return EFI_NOT_FOUND;
  }
  // This is the ConfigAccess member inside the record, which is how the macro gets back to the
  // record.
  VLAN_CONFIG_PRIVATE_DATA *Private = VLAN_CONFIG_PRIVATE_DATA_FROM_THIS(This);
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Router = Routing();
  if (Router == nullptr) {
    return EFI_NOT_FOUND;
  }
  // The store is always reported as zeros.
  VLAN_CONFIGURATION Configuration = {};
  EFI_STRING ConfigRequest = (EFI_STRING)Request;
  BOOLEAN AllocatedRequest = FALSE;
  // A request with a header but no OFFSET element names no bytes, so it is treated like a null one
  // and widened to the whole store.
  BOOLEAN WholeStore = Request == nullptr || StrStr(Request, u"OFFSET") == nullptr;
  if (WholeStore) {
    EFI_STRING Header =
        HiiBuildConfigHdr(&gVlanConfigFormSetGuid, kVlanNvDataName, Private->DriverHandle);
    if (Header == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    // The added text takes 32 characters, 16 for "&OFFSET=0&WIDTH=" and 16 for the hex digits of
    // the width, and one more ends the string.
    UINTN Size = (StrLen(Header) + 32 + 1) * sizeof(CHAR16);
    ConfigRequest = (EFI_STRING)AllocateZeroedPool(Size);
    if (ConfigRequest == nullptr) {
      FreePool(Header);
      return EFI_OUT_OF_RESOURCES;
    }
    AllocatedRequest = TRUE;
    UnicodeBufferPrint(ConfigRequest, Size, u"%s&OFFSET=0&WIDTH=%016LX", Header,
                       (UINT64)sizeof(Configuration));
    FreePool(Header);
  }
  // Results receives a string that the caller must free. Progress is set to a place in
  // ConfigRequest, which may be the temporary string.
  EFI_STATUS Status = Router->BlockToConfig(Router, ConfigRequest, (UINT8 *)&Configuration,
                                            sizeof(Configuration), Results, Progress);
  if (AllocatedRequest) {
    FreePool(ConfigRequest);
  }
  // After a whole-store request Progress would point into the string just freed, so it is moved to
  // the caller's own text or to null. A request with elements was passed on directly and keeps the
  // position the router reported.
  if (Request == nullptr) {
    *Progress = nullptr;
  } else if (WholeStore) {
    *Progress = (EFI_STRING)Request + StrLen(Request);
  }
  return Status;
}

// Progress at the end of the string tells the browser that the whole configuration was accepted;
// at its start, that none of it was.
[[nodiscard]] EFI_STATUS EFIAPI VlanRouteConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                                CONST CHAR16 *Configuration, EFI_STRING *Progress) {
  if (Configuration == nullptr || Progress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = (EFI_STRING)Configuration;
  if (!HiiConfigHdrMatches(Configuration, &gVlanConfigFormSetGuid, kVlanNvDataName)) {
    return EFI_NOT_FOUND;
  }
  // Nothing is stored: the values went to the VLAN protocol already.
  *Progress = (EFI_STRING)Configuration + StrLen(Configuration);
  return EFI_SUCCESS;
}

// Adds or updates the VLAN of the store; its status.
[[nodiscard]] EFI_STATUS AddVlan(VLAN_CONFIG_PRIVATE_DATA *Private,
                                 VLAN_CONFIGURATION *Configuration) {
  EFI_VLAN_CONFIG_PROTOCOL *VlanConfig = Private->VlanConfig;
  EFI_STATUS Status = VlanConfig->Set(VlanConfig, Configuration->VlanId, Configuration->Priority);
  // A failed Set is shown but does not end the call: the list is still refreshed and the input
  // fields are still cleared.
  if (EFI_ERROR(Status)) {
    ShowVlanFailure(u"Adding", Configuration->VlanId, Status);
  }
  // The refresh comes before the connect, and the new VLAN is connected only if Set succeeded.
  VlanUpdateForm(Private);
  if (!EFI_ERROR(Status)) {
    ConnectVlan(Private, Configuration->VlanId);
  }
  // VlanCallback hands this structure back to the browser, so zeros here empty the two input
  // fields.
  Configuration->VlanId = 0;
  Configuration->Priority = 0;
  return Status;
}

// Removes the VLANs selected on the list; the first failure's status.
[[nodiscard]] EFI_STATUS RemoveVlans(VLAN_CONFIG_PRIVATE_DATA *Private,
                                     VLAN_CONFIGURATION *Configuration) {
  // clang-format off
  ASSERT(Private->NumberOfVlan <= 100);
  // clang-format on
  EFI_VLAN_CONFIG_PROTOCOL *VlanConfig = Private->VlanConfig;
  EFI_STATUS First = EFI_SUCCESS;
  // VlanId holds the IDs in the order last shown, so a ticked box at place 1 of the list 10, 20,
  // 30 removes VLAN 20. The list is not refreshed inside the loop, since that would shift the
  // places.
  for (UINTN Index = 0; Index < Private->NumberOfVlan; Index++) {
    if (Configuration->VlanList[Index] == 0) {
      continue;
    }
    EFI_STATUS Status = VlanConfig->Remove(VlanConfig, Private->VlanId[Index]);
    if (EFI_ERROR(Status)) {
      ShowVlanFailure(u"Removing", Private->VlanId[Index], Status);
      // Later removals still run after a failure, but their errors do not replace the first one.
      if (!EFI_ERROR(First)) {
        First = Status;
      }
    }
  }
  VlanUpdateForm(Private);
  // The count is the one VlanUpdateForm has just set, not the one the loop ran with.
  if (Private->NumberOfVlan == 0) {
    // The controller's untagged stack comes back.
    (VOID) gBS->ConnectController(Private->ControllerHandle, nullptr, nullptr, TRUE);
  }
  // The ticks belong to the old places. With 20 removed from 10, 20, 30, VLAN 30 moves to place 1
  // and a kept tick would select it.
  ZeroMem(Configuration->VlanList, sizeof(Configuration->VlanList));
  return First;
}

// Opening and closing need no work. CHANGING matters for the link to the second form, CHANGED for
// Add and Remove; other questions pass through with their values read and handed back unchanged.
[[nodiscard]] EFI_STATUS EFIAPI VlanCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                             EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId,
                                             UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                             EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  if (Action == EFI_BROWSER_ACTION_FORM_OPEN || Action == EFI_BROWSER_ACTION_FORM_CLOSE) {
    return EFI_SUCCESS;
  }
  if (Action != EFI_BROWSER_ACTION_CHANGING && Action != EFI_BROWSER_ACTION_CHANGED) {
    return EFI_UNSUPPORTED;
  }
  BOOLEAN Acts = Action == EFI_BROWSER_ACTION_CHANGED &&
                 (QuestionId == VLAN_ADD_QUESTION_ID || QuestionId == VLAN_REMOVE_QUESTION_ID);
  // Tested before the VLAN protocol is touched, because both actions write ActionRequest after
  // their work is done.
  if (Acts && ActionRequest == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  VLAN_CONFIG_PRIVATE_DATA *Private = VLAN_CONFIG_PRIVATE_DATA_FROM_THIS(This);
  VLAN_CONFIGURATION Configuration = {};
  // The page's edits exist just in the browser at this point; without them there is nothing to act
  // on, so a failure ends the call.
  EFI_STATUS Status = HiiGetBrowserData(&gVlanConfigFormSetGuid, kVlanNvDataName,
                                        sizeof(Configuration), (UINT8 *)&Configuration);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Action == EFI_BROWSER_ACTION_CHANGED && QuestionId == VLAN_ADD_QUESTION_ID) {
    Status = AddVlan(Private, &Configuration);
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_APPLY;
  } else if (Action == EFI_BROWSER_ACTION_CHANGED && QuestionId == VLAN_REMOVE_QUESTION_ID) {
    Status = RemoveVlans(Private, &Configuration);
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_APPLY;
  } else if (Action == EFI_BROWSER_ACTION_CHANGING && QuestionId == VLAN_UPDATE_QUESTION_ID) {
    // Refreshing while the link is being followed makes the second form open with the current
    // VLANs.
    VlanUpdateForm(Private);
  }
  // Runs after a failed action too, so that the cleared fields and ticks reach the browser.
  EFI_STATUS Handed = HiiSetBrowserData(&gVlanConfigFormSetGuid, kVlanNvDataName,
                                        sizeof(Configuration), (UINT8 *)&Configuration);
  // The action's error outranks one from handing the values back.
  return EFI_ERROR(Status) ? Status : Handed;
}

}  // namespace

// Must run before InstallVlanConfigForm, which publishes ConfigAccess, and before a member uses
// the signature to find the record.
VOID VlanConfigInitPrivate(VLAN_CONFIG_PRIVATE_DATA *Private) {
  Private->Signature = VLAN_CONFIG_PRIVATE_DATA_SIGNATURE;
  Private->ConfigAccess = {VlanExtractConfig, VlanRouteConfig, VlanCallback};
}

// Rebuilds the list from what the protocol reports now and resets NumberOfVlan and VlanId with it,
// so indexes taken before the call no longer fit afterwards.
VOID VlanUpdateForm(VLAN_CONFIG_PRIVATE_DATA *Private) {
  // 1. The controller's VLANs, the first 100 of them.
  EFI_VLAN_CONFIG_PROTOCOL *VlanConfig = Private->VlanConfig;
  UINT16 NumberOfVlan = 0;
  EFI_VLAN_FIND_DATA *VlanData = nullptr;
  // A failed Find, which includes a controller without VLANs, gives an empty list, so the old
  // boxes are still removed from the form.
  if (EFI_ERROR(VlanConfig->Find(VlanConfig, nullptr, &NumberOfVlan, &VlanData))) {
    NumberOfVlan = 0;
    VlanData = nullptr;
  }
  // The string, ID and check box arrays are indexed by place, so the count must stay within their
  // size.
  if (NumberOfVlan > MAX_VLAN_NUMBER_SHOWN) {
    NumberOfVlan = MAX_VLAN_NUMBER_SHOWN;
  }
  Private->NumberOfVlan = NumberOfVlan;

  // 2. A check box per VLAN behind the start label.
  VOID *StartOpCodeHandle = HiiNewOpCodeHandle();
  VOID *EndOpCodeHandle = HiiNewOpCodeHandle();
  auto *StartLabel = (EFI_IFR_GUID_LABEL *)HiiCreateGuidOpCode(
      StartOpCodeHandle, &gIfrExtensionGuid, nullptr, sizeof(EFI_IFR_GUID_LABEL));
  if (StartLabel != nullptr) {
    StartLabel->ExtendOpCode = EFI_IFR_EXTEND_OP_LABEL;
    StartLabel->Number = LABEL_VLAN_LIST;
  }
  auto *EndLabel = (EFI_IFR_GUID_LABEL *)HiiCreateGuidOpCode(EndOpCodeHandle, &gIfrExtensionGuid,
                                                             nullptr, sizeof(EFI_IFR_GUID_LABEL));
  // Label numbers must equal those in kForms, since the update finds its range by them.
  if (EndLabel != nullptr) {
    EndLabel->ExtendOpCode = EFI_IFR_EXTEND_OP_LABEL;
    EndLabel->Number = LABEL_END;
  }
  for (UINTN Index = 0; Index < NumberOfVlan; Index++) {
    // An entry such as "  VLAN ID:4094, Priority:7" takes 26 characters and its terminator, well
    // within 40.
    CHAR16 Text[40];
    UnicodeBufferPrint(Text, sizeof(Text), u"  VLAN ID:%4d, Priority:%d",
                       (UINTN)VlanData[Index].VlanId, (UINTN)VlanData[Index].Priority);
    // Each place of the list keeps its string, rewritten at every refresh.
    EFI_STRING_ID StringId = HiiSetStringById(Private->HiiHandle, Private->VlanString[Index], Text);
    // clang-format off
    ASSERT(StringId != 0);
    // clang-format on
    Private->VlanString[Index] = StringId;
    (VOID) HiiCreateCheckBoxOpCode(StartOpCodeHandle,
                                   (EFI_QUESTION_ID)(VLAN_LIST_VAR_OFFSET_QUESTION_BASE + Index),
                                   kStore, (UINT16)(offsetof(VLAN_CONFIGURATION, VlanList) + Index),
                                   StringId, STR_VLAN_VLAN_LIST_HELP, 0, 0, nullptr);
    // Kept because VlanData is freed below and RemoveVlans later needs the ID behind each box.
    Private->VlanId[Index] = VlanData[Index].VlanId;
  }
  if (VlanData != nullptr) {
    FreePool(VlanData);
  }

  // 3. The list replaces the old one between the labels.
  if (StartLabel != nullptr && EndLabel != nullptr) {
    (VOID) HiiUpdateFormOpCodes(Private->HiiHandle, &gVlanConfigFormSetGuid,
                                VLAN_CONFIGURATION_FORM_ID, StartOpCodeHandle, EndOpCodeHandle);
  }
  HiiDeleteOpCodeHandle(StartOpCodeHandle);
  HiiDeleteOpCodeHandle(EndOpCodeHandle);
}

// Expects the parent path, both handles and the VLAN protocol in a zeroed record. What it builds
// is stored in the record, where UninstallVlanConfigForm looks for it.
EFI_STATUS InstallVlanConfigForm(VLAN_CONFIG_PRIVATE_DATA *Private) {
  // 1. The page's handle: the controller's path and a vendor node, below the controller.
  VENDOR_NODE_AND_END Tail = {
      {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}},
       gVlanConfigFormSetGuid},
      kEndNode};
  Private->ChildDevicePath = AppendTail(Private->ParentDevicePath, &Tail, sizeof(Tail));
  if (Private->ChildDevicePath == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // DriverHandle is null on entry, so a new handle is created and written back. The handle then
  // refers to the path and to ConfigAccess, so both must outlive it.
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(
      &Private->DriverHandle, &gEfiDevicePathProtocolGuid, Private->ChildDevicePath,
      &gEfiHiiConfigAccessProtocolGuid, &Private->ConfigAccess, nullptr);
  // The path is on no handle, so it is freed here; clearing the field keeps
  // UninstallVlanConfigForm from freeing it again.
  if (EFI_ERROR(Status)) {
    FreePool(Private->ChildDevicePath);
    Private->ChildDevicePath = nullptr;
    return Status;
  }
  EFI_VLAN_CONFIG_PROTOCOL *VlanConfig = nullptr;
  // This open records the page's handle as a child of the controller, so a disconnect passes it to
  // Stop. The returned pointer is not needed, since the record already has the protocol.
  Status = gBS->OpenProtocol(Private->ControllerHandle, &gEfiVlanConfigProtocolGuid,
                             (VOID **)&VlanConfig, Private->ImageHandle, Private->DriverHandle,
                             EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // 2. The packages.
  Private->HiiHandle = HiiAddPackageList(&gVlanConfigFormSetGuid, Private->DriverHandle,
                                         kForms.Data, VlanConfigStrings, nullptr);
  // The handle and the child open stay in place on this return, and Start removes them through
  // UninstallVlanConfigForm.
  if (Private->HiiHandle == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // 3. The controller's MAC text, 4. in the titles.
  Status =
      NetLibFormatMacString(Private->ControllerHandle, Private->ImageHandle, &Private->MacString);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CHAR16 Title[kMacTitleCharacters];
  UnicodeBufferPrint(Title, sizeof(Title), u"VLAN Configuration (MAC:%s)", Private->MacString);
  (VOID) HiiSetStringById(Private->HiiHandle, STR_VLAN_FORM_SET_TITLE_HELP, Title);
  (VOID) HiiSetStringById(Private->HiiHandle, STR_VLAN_FORM_HELP, Title);
  return EFI_SUCCESS;
}

// Each part is tested and cleared once it is gone, so the function also works on a partly built
// page and can be called again. An early error return leaves the memory alone, because the page is
// still published.
EFI_STATUS UninstallVlanConfigForm(VLAN_CONFIG_PRIVATE_DATA *Private) {
  if (Private->DriverHandle != nullptr) {
    // 1. The page lets go of the controller, 2. its handle goes.
    EFI_STATUS Status = gBS->CloseProtocol(Private->ControllerHandle, &gEfiVlanConfigProtocolGuid,
                                           Private->ImageHandle, Private->DriverHandle);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Status = gBS->UninstallMultipleProtocolInterfaces(
        Private->DriverHandle, &gEfiDevicePathProtocolGuid, Private->ChildDevicePath,
        &gEfiHiiConfigAccessProtocolGuid, &Private->ConfigAccess, nullptr);
    // The page is still installed, so its child open is restored; otherwise the controller would
    // lose track of the child, and the next attempt would fail at the close.
    if (EFI_ERROR(Status)) {
      EFI_VLAN_CONFIG_PROTOCOL *VlanConfig = nullptr;
      (VOID) gBS->OpenProtocol(Private->ControllerHandle, &gEfiVlanConfigProtocolGuid,
                               (VOID **)&VlanConfig, Private->ImageHandle, Private->DriverHandle,
                               EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
      return Status;
    }
    Private->DriverHandle = nullptr;
  }
  // Freed only after the uninstall, because until then the handle still refers to this path.
  if (Private->ChildDevicePath != nullptr) {
    FreePool(Private->ChildDevicePath);
    Private->ChildDevicePath = nullptr;
  }
  // 3. The MAC text and the packages.
  if (Private->MacString != nullptr) {
    FreePool(Private->MacString);
    Private->MacString = nullptr;
  }
  if (Private->HiiHandle != nullptr) {
    HiiRemovePackageList(Private->HiiHandle);
    Private->HiiHandle = nullptr;
  }
  // The string IDs belonged to the package list just removed; left in place, they would be passed
  // on as existing strings of a later list.
  ZeroMem(Private->VlanString, sizeof(Private->VlanString));
  return EFI_SUCCESS;
}
