// The device manager's generated forms: the driver pages of the platform-setup class, network
// devices told apart by the MAC address of their device path.
#include "DeviceManagerStrings.h"
#include "Protocol/PciIo.h"
#include "setup/device-manager-page/DeviceManager.h"
#include "setup/front-page/FrontPage.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Guid.h"
#include "support/base/memory/Memory.h"
#include "support/base/print/Print.h"
#include "support/base/string/String.h"
#include "support/uefi/DevicePathNode.h"
#include "support/uefi/DevicePathUtilities.h"
#include "support/uefi/HiiFormPackage.h"
#include "support/uefi/HiiOpCodeCreators.h"
#include "support/uefi/HiiPackageList.h"
#include "support/uefi/HiiProtocols.h"
#include "support/uefi/HiiStringById.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/StrCatPrint.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Generates the three device manager forms from the HII handles present at that moment.
// DeviceManagerBuildForm walks the platform-setup form sets and asks IsNetworkDevice about each;
// ordinary pages go on the main form, while network pages are reached through the MAC list and
// then a form for one address. Building the list form fills the shared MAC array,
// DeviceManagerSelectMac turns a chosen entry into the selected text, and the device form shows
// the pages matching that text. The forms therefore depend on being built in that order.
constexpr UINTN kMacListGrowth = 10;
// Bytes of a MAC address of an Ethernet or IEEE 802.3 interface; other kinds show all 32.
constexpr UINTN kEthernetMacSize = 6;

// Entries hold string ids of this page's HII handle, not text, so comparing an address means
// reading the string back.
constinit MAC_DEVICE_ENTRY *mMacDeviceList = nullptr;
// Can drop to 0 while the buffer and mMacDeviceCapacity stay, so that a rebuilt list reuses the
// memory.
constinit UINTN mMacDeviceCount = 0;
constinit UINTN mMacDeviceCapacity = 0;
// An owned pool copy, independent of the array, so it stays valid when the list is rebuilt. While
// it is null, no device matches the device form.
constinit CHAR16 *mSelectedMacString = nullptr;

// Needs a path that is not null and is closed by an end node. A MAC node shorter than the
// structure is passed over, so callers can read all its fields.
const MAC_ADDR_DEVICE_PATH *FindMacNode(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd(Node);
       Node = GetNextDevicePathNode(Node)) {
    if (DevicePathType(Node) == MESSAGING_DEVICE_PATH &&
        DevicePathSubType(Node) == MSG_MAC_ADDR_DP &&
        GetDevicePathNodeLength(Node) >= sizeof(MAC_ADDR_DEVICE_PATH)) {
      return (const MAC_ADDR_DEVICE_PATH *)Node;
    }
  }
  return nullptr;
}

// The question id comes from the position: the first entry gets 0x2000, the eleventh 0x200A. The
// buffer grows from 0 to 10 entries, then to 20, and the list, count and capacity change only once
// the larger buffer exists, so a failure leaves the earlier entries usable.
BOOLEAN AppendMacEntry(EFI_STRING_ID PromptId) {
  if (mMacDeviceCount == mMacDeviceCapacity) {
    auto *Grown = (MAC_DEVICE_ENTRY *)ResizePool(
        mMacDeviceCapacity * sizeof(MAC_DEVICE_ENTRY),
        (mMacDeviceCapacity + kMacListGrowth) * sizeof(MAC_DEVICE_ENTRY), mMacDeviceList);
    if (Grown == nullptr) {
      return FALSE;
    }
    mMacDeviceList = Grown;
    mMacDeviceCapacity += kMacListGrowth;
  }
  mMacDeviceList[mMacDeviceCount] = {
      PromptId, (EFI_QUESTION_ID)(QUESTION_NETWORK_DEVICE_ID + mMacDeviceCount)};
  mMacDeviceCount++;
  return TRUE;
}

// Whether the page's handle belongs to a network device: its driver's device path holds a MAC
// node, or leads to a controller one of whose children's paths does. *NeedAdd and *Added are
// those of DeviceManagerMacString (for form 0x1001 every child is counted).
BOOLEAN IsNetworkDevice(EFI_HII_HANDLE HiiHandle, EFI_FORM_ID FormId, BOOLEAN *NeedAdd,
                        UINTN *Added) {
  *NeedAdd = FALSE;
  *Added = 0;
  EFI_HII_DATABASE_PROTOCOL *Database = LocateHiiDatabase();
  EFI_HANDLE DriverHandle = nullptr;
  if (Database == nullptr ||
      EFI_ERROR(Database->GetPackageListHandle(Database, HiiHandle, &DriverHandle))) {
    return FALSE;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(DriverHandle);
  if (Path == nullptr) {
    return FALSE;
  }
  // The driver's own path decides first. The answer is TRUE even when *NeedAdd is FALSE, so a page
  // whose address is already listed still counts as a network page.
  if (FindMacNode(Path) != nullptr) {
    (VOID) DeviceManagerMacString(Path, FormId, NeedAdd);
    *Added = *NeedAdd ? 1 : 0;
    return TRUE;
  }
  EFI_DEVICE_PATH_PROTOCOL *Remaining = Path;
  EFI_HANDLE Controller = nullptr;
  // LocateDevicePath accepts a partial match and leaves the rest of the path in Remaining. Only a
  // full match is wanted here, since the children of some parent controller would say nothing
  // about this page.
  if (EFI_ERROR(gBS->LocateDevicePath((EFI_GUID *)&gEfiDevicePathProtocolGuid, &Remaining,
                                      &Controller)) ||
      !IsDevicePathEnd(Remaining)) {
    return FALSE;
  }
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
  UINTN Count = 0;
  // A network driver usually puts its MAC node on a child handle it creates. Such children show up
  // among the users of the controller's PCI I/O protocol, and for entries opened by a child,
  // ControllerHandle is the child itself.
  if (EFI_ERROR(gBS->OpenProtocolInformation(Controller, (EFI_GUID *)&gEfiPciIoProtocolGuid,
                                             &Entries, &Count))) {
    return FALSE;
  }
  BOOLEAN Network = FALSE;
  for (UINTN Index = 0; Index < Count; Index++) {
    if ((Entries[Index].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) == 0) {
      continue;
    }
    EFI_DEVICE_PATH_PROTOCOL *ChildPath = GetHandleDevicePath(Entries[Index].ControllerHandle);
    BOOLEAN ChildNeedAdd = FALSE;
    // A child that need not be added does not make the page a network device for this form. On the
    // list form, this call also appends the child's address when it is new.
    if (ChildPath == nullptr || !DeviceManagerMacString(ChildPath, FormId, &ChildNeedAdd) ||
        !ChildNeedAdd) {
      continue;
    }
    Network = TRUE;
    *NeedAdd = TRUE;
    (*Added)++;
    // One controller can have several children with different addresses, so the list form looks at
    // them all; for the other forms, the first match settles the question.
    if (FormId != NETWORK_DEVICE_LIST_FORM_ID) {
      break;
    }
  }
  FreePool(Entries);
  return Network;
}

// A string of the page's handle read from another handle ("Missing String" when unreadable).
EFI_STRING_ID CopyString(EFI_HII_HANDLE From, EFI_STRING_ID Id) {
  // String ids have meaning only within their own HII handle, so a title from another driver must
  // be copied before this page's opcodes can refer to it.
  CHAR16 *Text = HiiGetStringById(From, Id);
  if (Text == nullptr) {
    Text = HiiGetStringById(gDeviceManagerPrivate.HiiHandle, STR_MISSING_STRING);
  }
  if (Text == nullptr) {
    return 0;
  }
  EFI_STRING_ID Copy = HiiSetStringById(gDeviceManagerPrivate.HiiHandle, 0, Text);
  FreePool(Text);
  return Copy;
}

VOID RefIntoFormSet(VOID *OpCodes, EFI_HII_HANDLE HiiHandle, UINTN Index, const EFI_GUID *Guid,
                    EFI_STRING_ID Prompt, EFI_STRING_ID Help) {
  // Several handles may publish a form set with the same GUID; the device path text tells the
  // browser which one is meant. PathId stays 0 when there is no such text. The question id is
  // 0x4000 plus the handle's index, so index 5 gives 0x4005.
  EFI_STRING_ID PathId = 0;
  CHAR16 *PathText = DeviceManagerDriverPathText(HiiHandle);
  if (PathText != nullptr) {
    PathId = HiiSetStringById(gDeviceManagerPrivate.HiiHandle, 0, PathText);
    FreePool(PathText);
  }
  (VOID) HiiCreateRefExOpCode(OpCodes, 0, Prompt, Help, 0,
                              (EFI_QUESTION_ID)(QUESTION_DRIVER_SETUP_ID + Index), 0, Guid, PathId);
}

}  // namespace

// The text is pool memory that the caller frees.
CHAR16 *DeviceManagerDriverPathText(EFI_HII_HANDLE HiiHandle) {
  return HiiDriverPathText(HiiHandle);
}

CHAR16 *DeviceManagerMacText(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  const MAC_ADDR_DEVICE_PATH *Mac = FindMacNode(DevicePath);
  if (Mac == nullptr) {
    return nullptr;
  }
  // Interface types 0 and 1 use the six-byte form; the rest of the 32-byte address field would be
  // padding there.
  UINTN Bytes = Mac->IfType == 0 || Mac->IfType == 1 ? kEthernetMacSize : sizeof(EFI_MAC_ADDRESS);
  CHAR16 *Text = StrCatPrint(nullptr, u"MAC:");
  for (UINTN Index = 0; Text != nullptr && Index < Bytes; Index++) {
    // Each step allocates a longer text and frees the one before it. When an allocation fails,
    // Text becomes null, the loop ends and the method returns null.
    CHAR16 *Longer =
        StrCatPrint(Text, Index == 0 ? u"%02X" : u":%02X", (UINT32)Mac->MacAddress.Addr[Index]);
    FreePool(Text);
    Text = Longer;
  }
  UINT16 VlanId = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath; !IsDevicePathEnd(Node);
       Node = GetNextDevicePathNode(Node)) {
    if (DevicePathType(Node) == MESSAGING_DEVICE_PATH && DevicePathSubType(Node) == MSG_VLAN_DP &&
        GetDevicePathNodeLength(Node) >= sizeof(VLAN_DEVICE_PATH)) {
      // The field may be unaligned, hence the copy. If the path has several VLAN nodes, the last
      // nonzero id wins, and an id of 0 adds nothing to the text.
      UINT16 Id = 0;
      CopyMem(&Id, &((const VLAN_DEVICE_PATH *)Node)->VlanId, sizeof(Id));
      if (Id != 0) {
        VlanId = Id;
      }
    }
  }
  if (Text != nullptr && VlanId != 0) {
    // Written as four hexadecimal digits, so VLAN 100 is appended as 0064 behind the backslash.
    // The same adapter thus gets a separate list entry for each VLAN.
    CHAR16 *Longer = StrCatPrint(Text, u"\\%04X", (UINT32)VlanId);
    FreePool(Text);
    Text = Longer;
  }
  return Text;
}

BOOLEAN DeviceManagerMacString(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_FORM_ID FormId,
                               BOOLEAN *NeedAdd) {
  *NeedAdd = FALSE;
  if (FindMacNode(DevicePath) == nullptr) {
    return FALSE;
  }
  // On the main form, any MAC node is enough, because all network devices share one entry there;
  // no text has to be made.
  if (FormId == DEVICE_MANAGER_FORM_ID) {
    *NeedAdd = TRUE;
    return TRUE;
  }
  CHAR16 *Text = DeviceManagerMacText(DevicePath);
  // Without memory for the text, the device is still reported as a network device, just not one to
  // add, so it does not slip in among the ordinary pages.
  if (Text == nullptr) {
    return TRUE;
  }
  if (FormId == NETWORK_DEVICE_FORM_ID) {
    *NeedAdd = mSelectedMacString != nullptr && StrCompare(Text, mSelectedMacString) == 0;
  } else if (FormId == NETWORK_DEVICE_LIST_FORM_ID) {
    // Two pages with the same address text yield one entry: the second finds the first one's
    // string and leaves *NeedAdd FALSE.
    BOOLEAN Listed = FALSE;
    for (UINTN Index = 0; Index < mMacDeviceCount && !Listed; Index++) {
      CHAR16 *Entry =
          HiiGetStringById(gDeviceManagerPrivate.HiiHandle, mMacDeviceList[Index].PromptId);
      Listed = Entry != nullptr && StrCompare(Entry, Text) == 0;
      if (Entry != nullptr) {
        FreePool(Entry);
      }
    }
    if (!Listed) {
      // Asking about the list form changes the list: a new address is stored as a string and
      // appended. *NeedAdd is TRUE only if both steps worked.
      EFI_STRING_ID Id = HiiSetStringById(gDeviceManagerPrivate.HiiHandle, 0, Text);
      *NeedAdd = Id != 0 && AppendMacEntry(Id);
    }
  }
  FreePool(Text);
  return TRUE;
}

// Must run before the device form is built, which filters by the selected text. An unknown
// question id keeps the former selection; if the entry's string cannot be read, the selection
// becomes null.
VOID DeviceManagerSelectMac(EFI_QUESTION_ID QuestionId) {
  for (UINTN Index = 0; Index < mMacDeviceCount; Index++) {
    if (mMacDeviceList[Index].QuestionId == QuestionId) {
      if (mSelectedMacString != nullptr) {
        FreePool(mSelectedMacString);
      }
      mSelectedMacString =
          HiiGetStringById(gDeviceManagerPrivate.HiiHandle, mMacDeviceList[Index].PromptId);
      return;
    }
  }
}

VOID DeviceManagerFreeMacList() {
  if (mMacDeviceList != nullptr) {
    FreePool(mMacDeviceList);
  }
  mMacDeviceList = nullptr;
  // The capacity has to return to 0 along with the pointer; otherwise AppendMacEntry would see
  // free room and write through a null list.
  mMacDeviceCount = mMacDeviceCapacity = 0;
  if (mSelectedMacString != nullptr) {
    FreePool(mSelectedMacString);
  }
  mSelectedMacString = nullptr;
}

VOID DeviceManagerBuildForm(EFI_FORM_ID FormId) {
  EFI_HII_HANDLE PageHandle = gDeviceManagerPrivate.HiiHandle;
  if (FormId == NETWORK_DEVICE_LIST_FORM_ID) {
    // Starts the list over, so that the duplicate check ignores earlier entries and question ids
    // begin at 0x2000 again.
    mMacDeviceCount = 0;
  } else if (FormId == NETWORK_DEVICE_FORM_ID) {
    // The plain title is kept under its own string id and the combined one is written to another,
    // so addresses do not pile up when the form is opened repeatedly.
    CHAR16 *Title = HiiGetStringById(PageHandle, STR_FORM_NETWORK_DEVICE_TITLE);
    if (Title == nullptr) {
      return;
    }
    CHAR16 *WithMac = StrCatPrint(nullptr, u"%s %s", Title,
                                  mSelectedMacString != nullptr ? mSelectedMacString : u"");
    FreePool(Title);
    if (WithMac != nullptr) {
      (VOID) HiiSetStringById(PageHandle, STR_FORM_NETWORK_DEVICE_TITLE_MAC, WithMac);
      FreePool(WithMac);
    }
  }
  // Each form has its own start label, derived from its id: 0x1000 gives 0x1100 and 0x1002 gives
  // 0x1102. The labels in the form set must follow the same sum.
  VOID *StartOpCodes = NewLabelOpCodes((UINT16)(0x100 + FormId));
  VOID *EndOpCodes = NewLabelOpCodes(LABEL_END);
  EFI_HII_HANDLE *Handles = HiiGetAllHandles();
  // Any of the three may have failed, so each is released on its own, and the form keeps its
  // former content.
  if (StartOpCodes == nullptr || EndOpCodes == nullptr || Handles == nullptr) {
    if (StartOpCodes != nullptr) HiiDeleteOpCodeHandle(StartOpCodes);
    if (EndOpCodes != nullptr) HiiDeleteOpCodeHandle(EndOpCodes);
    if (Handles != nullptr) {
      FreePool(Handles);
    }
    return;
  }
  BOOLEAN NetworkListed = FALSE;
  for (UINTN Index = 0; Handles[Index] != nullptr; Index++) {
    UINT8 *Buffer = nullptr;
    UINTN Size = 0;
    // A handle whose form set cannot be fetched is left out without stopping the walk.
    if (EFI_ERROR(HiiGetFormSetOpCodes(Handles[Index], &Buffer, &Size))) {
      continue;
    }
    EFI_GUID Guid;
    EFI_STRING_ID Title = 0, Help = 0;
    // Offset carries the position from one match to the next, so a handle with several form sets
    // of this class gets all of them considered.
    for (UINTN Offset = 0; NextFormSetOfClass(
             Buffer, Size, &Offset, &gEfiHiiPlatformSetupFormsetGuid, &Guid, &Title, &Help);) {
      EFI_STRING_ID Prompt = CopyString(Handles[Index], Title);
      EFI_STRING_ID HelpCopy = CopyString(Handles[Index], Help);
      // Taken before IsNetworkDevice, which may append entries; those from here up to the new
      // count belong to this form set.
      UINTN FirstNew = mMacDeviceCount;
      BOOLEAN NeedAdd = FALSE;
      UINTN Added = 0;
      if (IsNetworkDevice(Handles[Index], FormId, &NeedAdd, &Added)) {
        // The main form gets a single link to the network list, however many network pages there
        // are.
        if (FormId == DEVICE_MANAGER_FORM_ID && !NetworkListed) {
          NetworkListed = TRUE;
          (VOID) HiiCreateRefOpCode(StartOpCodes, NETWORK_DEVICE_LIST_FORM_ID,
                                    STR_FORM_NETWORK_DEVICE_LIST_TITLE,
                                    STR_FORM_NETWORK_DEVICE_LIST_HELP, EFI_IFR_FLAG_CALLBACK,
                                    QUESTION_NETWORK_DEVICE_LIST_ID);
        } else if (FormId == NETWORK_DEVICE_LIST_FORM_ID) {
          // One page can bring several addresses, one per child controller, and each gets its own
          // link. If its addresses were already listed, the range is empty and nothing is added.
          for (UINTN Entry = FirstNew; Entry < mMacDeviceCount; Entry++) {
            (VOID) HiiCreateRefOpCode(StartOpCodes, NETWORK_DEVICE_FORM_ID,
                                      mMacDeviceList[Entry].PromptId, STR_NETWORK_DEVICE_HELP,
                                      EFI_IFR_FLAG_CALLBACK, mMacDeviceList[Entry].QuestionId);
          }
        } else if (FormId == NETWORK_DEVICE_FORM_ID && NeedAdd) {
          RefIntoFormSet(StartOpCodes, Handles[Index], Index, &Guid, Prompt, HelpCopy);
        }
      } else if (FormId == DEVICE_MANAGER_FORM_ID) {
        RefIntoFormSet(StartOpCodes, Handles[Index], Index, &Guid, Prompt, HelpCopy);
      }
    }
    FreePool(Buffer);
  }
  EFI_STATUS Status = HiiUpdateFormOpCodes(PageHandle, DeviceManagerFormSetGuid(), FormId,
                                           StartOpCodes, EndOpCodes);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_LEVEL_ERROR, "[DeviceManager] form 0x%x cannot be updated: %r\n", (UINT32)FormId,
           Status));
  }
  // The opcode buffers are released whether or not the update worked, and the handle array after
  // its last use in the walk.
  HiiDeleteOpCodeHandle(StartOpCodes);
  HiiDeleteOpCodeHandle(EndOpCodes);
  FreePool(Handles);
}
