// The "RAM Disk Configuration" page: its forms, its registration, the list of disks between
// labels 0x1003 and 0x1004, and the callback through which every question is served (the page
// has no storage).
#include "Guid/HiiPlatformSetupFormset.h"
#include "Guid/IfrExtension.h"
#include "Protocol/DevicePath.h"
#include "Protocol/HiiConfigRouting.h"
#include "RamDiskConfigStrings.h"
#include "drivers/ram-disk/RamDisk.h"
#include "drivers/ram-disk/RamDiskConfig.h"
#include "setup/file-explorer/FileExplorer.h"
#include "support/base/debug/Debug.h"
#include "support/base/list/List.h"
#include "support/base/print/Print.h"
#include "support/uefi/HiiFormPackage.h"
#include "support/uefi/HiiOpCodeBuffer.h"
#include "support/uefi/HiiOpCodeCreators.h"
#include "support/uefi/HiiPackageList.h"
#include "support/uefi/HiiStringById.h"
#include "support/uefi/IfrBuilder.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Puts a page in the setup browser on which RAM disks are created, listed and removed.
// InstallRamDiskConfigForm installs the config access protocol and then registers the forms; from
// there the browser drives the page through RamDiskFormCallback. The callback keeps the size and
// memory type in ConfigPrivate and the ticks in the disk records, and acts on them when a button
// is pressed. When the disks change, RamDiskUpdateListForm rebuilds the check boxes from
// RamDiskList and assigns the question ids by which DiskOfCheckBox later finds a record.
// RamDiskRemoveConfigForm undoes the registration and frees ConfigPrivate.
[[nodiscard]] EFI_STATUS EFIAPI RamDiskFormExtractConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                                         CONST CHAR16 *Request,
                                                         EFI_STRING *Progress,
                                                         EFI_STRING *Results) {
  // A null Request is let through: Progress then comes back null, with the same EFI_NOT_FOUND as
  // for a request string.
  if (Progress == nullptr || Results == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = (EFI_STRING)Request;
  return EFI_NOT_FOUND;
}

// Refuses each configuration string by pointing Progress at its first character, which tells the
// caller that no element of it was taken. Unlike the extract function, it rejects a null string.
[[nodiscard]] EFI_STATUS EFIAPI RamDiskFormRouteConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                                       CONST CHAR16 *Configuration,
                                                       EFI_STRING *Progress) {
  if (Configuration == nullptr || Progress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = (EFI_STRING)Configuration;
  return EFI_NOT_FOUND;
}

// The definition further down does not repeat nodiscard; it gets the attribute from this
// declaration.
[[nodiscard]] EFI_STATUS EFIAPI RamDiskFormCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                                    EFI_BROWSER_ACTION Action,
                                                    EFI_QUESTION_ID QuestionId, UINT8 Type,
                                                    EFI_IFR_TYPE_VALUE *Value,
                                                    EFI_BROWSER_ACTION_REQUEST *ActionRequest);

// A question with this flag makes the browser call RamDiskFormCallback. Without it a typed value
// or a pressed button would never reach the driver.
constexpr UINT8 kCallback = EFI_IFR_FLAG_CALLBACK;

// The question ids here are the ones RamDiskFormCallback tests, so a change to one needs the
// other. The two labels of the main form must stay next to each other, as RamDiskUpdateListForm
// replaces what lies between them. The file explorer link leads back to the main form itself,
// because the real work happens in its callback. The size question takes 1 up to the largest
// 64-bit value, so a size of 0 cannot be typed.
constexpr auto kForms = ifr::FormPackageArray(ifr::FormSet(
    gRamDiskFormSetGuid, STR_FORM_SET_TITLE, STR_FORM_SET_TITLE_HELP,
    ifr::Classes(gEfiHiiPlatformSetupFormsetGuid),
    ifr::DefaultStore(STR_RAM_DISK_NULL_STRING, EFI_HII_DEFAULT_CLASS_STANDARD),
    ifr::DefaultStore(STR_RAM_DISK_NULL_STRING, 0x100),
    ifr::Form(MAIN_FORM_ID, STR_MAIN_FORM_TITLE,
              ifr::OneOf<EFI_IFR_NUMERIC_SIZE_1>(
                  {CREATE_RAW_MEMORY_TYPE_QUESTION_ID, 0, 0, STR_MEMORY_TYPE_PROMPT,
                   STR_MEMORY_TYPE_HELP, kCallback},
                  ifr::Option<EFI_IFR_TYPE_NUM_SIZE_8>(STR_RAM_DISK_BOOT_SERVICE_DATA_MEMORY,
                                                       EFI_IFR_OPTION_DEFAULT,
                                                       RAM_DISK_BOOT_SERVICE_DATA_MEMORY),
                  ifr::Option<EFI_IFR_TYPE_NUM_SIZE_8>(STR_RAM_DISK_RESERVED_MEMORY, 0,
                                                       RAM_DISK_RESERVED_MEMORY)),
              ifr::Subtitle(STR_RAM_DISK_NULL_STRING),
              ifr::Ref({1, 0, 0, STR_GOTO_ADD_RAW_FORM, STR_GOTO_ADD_RAW_FORM_HELP, 0},
                       CREATE_RAW_RAM_DISK_FORM_ID),
              ifr::Ref({MAIN_GOTO_FILE_EXPLORER_ID, 0, 0, STR_GOTO_ADD_FROM_FILE_FORM,
                        STR_GOTO_ADD_FROM_FILE_FORM_HELP, kCallback},
                       MAIN_FORM_ID),
              ifr::Subtitle(STR_RAM_DISK_NULL_STRING), ifr::Subtitle(STR_RAM_DISK_LIST_TEXT),
              ifr::Label(MAIN_LABEL_LIST_START), ifr::Label(MAIN_LABEL_LIST_END),
              ifr::Subtitle(STR_RAM_DISK_NULL_STRING),
              ifr::Action({MAIN_REMOVE_RD_QUESTION_ID, 0, 0, STR_REMOVE_SEL_PROMPT,
                           STR_REMOVE_SEL_HELP, kCallback},
                          0)),
    ifr::Form(CREATE_RAW_RAM_DISK_FORM_ID, STR_ADD_RAW_FORM_TITLE,
              ifr::Subtitle(STR_RAM_DISK_NULL_STRING),
              ifr::Numeric<EFI_IFR_NUMERIC_SIZE_8 | EFI_IFR_DISPLAY_UINT_HEX>(
                  {CREATE_RAW_SIZE_QUESTION_ID, 0, 0, STR_SIZE_PROMPT, STR_SIZE_HELP, kCallback}, 1,
                  0xFFFFFFFFFFFFFFFFull, 0),
              ifr::Subtitle(STR_RAM_DISK_NULL_STRING),
              ifr::Action({CREATE_RAW_SUBMIT_QUESTION_ID, 0, 0, STR_CREATE_AND_EXIT_PROMPT,
                           STR_CREATE_AND_EXIT_HELP, kCallback},
                          0),
              ifr::Action({CREATE_RAW_DISCARD_QUESTION_ID, 0, 0, STR_DISCARD_AND_EXIT_PROMPT,
                           STR_DISCARD_AND_EXIT_HELP, kCallback},
                          0))));

// The device path of the page's handle: one vendor node and the end node, which must follow each
// other without padding because a device path is walked by node lengths. The vendor node is 4
// header bytes plus a 16-byte GUID, the end node 4 bytes, hence 24.
struct HII_VENDOR_DEVICE_PATH {
  VENDOR_DEVICE_PATH VendorDevicePath;
  EFI_DEVICE_PATH_PROTOCOL End;
};
static_assert(sizeof(HII_VENDOR_DEVICE_PATH) == 24);

// A node's length is stored as two bytes, low byte first; 20 and 4 both fit the low one.
// Uninstalling a protocol matches the interface by its address, so the install and both uninstall
// calls must pass this same object.
constinit HII_VENDOR_DEVICE_PATH mRamDiskHiiVendorDevicePath = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}}, gRamDiskFormSetGuid},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}}};

// Link must be embedded in a disk record. The list head is not, so callers test IsListHeadNode
// first.
RAM_DISK_RECORD *RecordOf(LIST_LINK *Link) {
  return CR(Link, RAM_DISK_RECORD, Link, RAM_DISK_RECORD_SIGNATURE);
}

BOOLEAN AddLabel(VOID *OpCodeHandle, UINT16 Number) {
  EFI_IFR_GUID_LABEL Label{};
  Label.ExtendOpCode = EFI_IFR_EXTEND_OP_LABEL;
  Label.Number = Number;
  return HiiCreateGuidOpCode(OpCodeHandle, &gIfrExtensionGuid, &Label, sizeof(Label)) != nullptr;
}

// Removes every disk whose check box is set; the walk takes the next link before a disk's
// record goes away with it.
VOID RemoveCheckedDisks() {
  // The loop header has no step of its own; Link moves at the end of the body, from the saved
  // Next.
  for (LIST_LINK *Link = GetFirstNode(&RamDiskList); !IsListHeadNode(&RamDiskList, Link);) {
    LIST_LINK *Next = GetNodeAfter(&RamDiskList, Link);
    RAM_DISK_RECORD *Record = RecordOf(Link);
    if (Record->CheckBoxChecked) {
      // A disk that cannot be unregistered stays in the list and the walk goes on, so one failure
      // does not keep the other ticked disks from being removed.
      EFI_STATUS Status = RamDiskUnregister(Record->DevicePath);
      if (EFI_ERROR(Status)) {
        DEBUG((DEBUG_LEVEL_ERROR, "RamDiskFormCallback: removing a disk failed: %r\n", Status));
      }
    }
    Link = Next;
  }
}

// The disk whose check box has the question id, or NULL.
RAM_DISK_RECORD *DiskOfCheckBox(EFI_QUESTION_ID QuestionId) {
  // Ids are those given by the last RamDiskUpdateListForm, which numbers the disks by their place
  // in the list.
  for (LIST_LINK *Link = GetFirstNode(&RamDiskList); !IsListHeadNode(&RamDiskList, Link);
       Link = GetNodeAfter(&RamDiskList, Link)) {
    if (RecordOf(Link)->CheckBoxId == QuestionId) {
      return RecordOf(Link);
    }
  }
  return nullptr;
}

// Creates a disk from the file the user picks with the file explorer; nothing when no file is
// chosen or it cannot be opened.
VOID CreateFromChosenFile(RAM_DISK_CONFIG_PRIVATE_DATA *ConfigPrivate) {
  EFI_DEVICE_PATH_PROTOCOL *FilePath = nullptr;
  EFI_STATUS Status = FileExplorerPickFile(nullptr, nullptr, nullptr, &FilePath);
  // The explorer may succeed and still give no path, so both are tested before the path is used.
  if (EFI_ERROR(Status) || FilePath == nullptr) {
    return;
  }
  EFI_FILE_HANDLE File = nullptr;
  Status = RamDiskOpenFileByDevicePath(FilePath, &File);
  // The path is this function's to free, and it is needed no longer once the file is open, whether
  // or not the open worked.
  FreePool(FilePath);
  if (EFI_ERROR(Status)) {
    return;
  }
  // The size passed is 0 because RamDiskCreateFromFile replaces it with the file's own size when
  // it gets a file handle. It also reports its failures to the user, so none is reported here.
  Status = RamDiskCreateFromFile(0, File, ConfigPrivate->MemoryType);
  (VOID) File->Close(File);
  if (!EFI_ERROR(Status)) {
    RamDiskUpdateListForm(ConfigPrivate);
  }
}

// Handles the actions in two stages: the switch finishes the retrieve, open and changing actions,
// and a changed action falls out of it to the chain of question ids below. A changed question that
// the chain does not know still returns success.
EFI_STATUS EFIAPI RamDiskFormCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                      EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId,
                                      UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                      EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  if (This == nullptr || Value == nullptr || ActionRequest == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The browser passes back the ConfigAccess member inside the private data, so the enclosing
  // structure is found from its address. This works because the installed interface is that member
  // and not a separate copy.
  RAM_DISK_CONFIG_PRIVATE_DATA *ConfigPrivate =
      CR(This, RAM_DISK_CONFIG_PRIVATE_DATA, ConfigAccess, RAM_DISK_CONFIG_PRIVATE_DATA_SIGNATURE);
  switch (Action) {
    case EFI_BROWSER_ACTION_RETRIEVE:
      if (QuestionId == CREATE_RAW_SIZE_QUESTION_ID) {
        // The shown value and the stored one are set together. If the user submits without
        // touching the field, no changed action comes, and the stored size must already be what
        // the screen shows.
        Value->u64 = ConfigPrivate->Size = RAM_DISK_DEFAULT_SIZE;
      } else if (QuestionId == CREATE_RAW_MEMORY_TYPE_QUESTION_ID) {
        Value->u8 = ConfigPrivate->MemoryType = RAM_DISK_BOOT_SERVICE_DATA_MEMORY;
      } else {
        return EFI_UNSUPPORTED;
      }
      return EFI_SUCCESS;
    case EFI_BROWSER_ACTION_FORM_OPEN:
      // The open action can arrive for several questions of a form. Answering for a single id
      // makes the list be rebuilt once for an opening and not once per question.
      if (QuestionId != MAIN_GOTO_FILE_EXPLORER_ID) {
        return EFI_UNSUPPORTED;
      }
      RamDiskUpdateListForm(ConfigPrivate);
      return EFI_SUCCESS;
    case EFI_BROWSER_ACTION_CHANGING:
      // The file is picked while the change is still pending, before the browser follows the link.
      // The later changed action for the same id matches nothing below and does no work.
      if (QuestionId == MAIN_GOTO_FILE_EXPLORER_ID) {
        CreateFromChosenFile(ConfigPrivate);
      }
      return EFI_SUCCESS;
    case EFI_BROWSER_ACTION_CHANGED:
      break;
    default:
      return EFI_UNSUPPORTED;
  }
  // The disks go first and the list is rebuilt after, so the new check boxes and ids describe the
  // disks that remain.
  if (QuestionId == MAIN_REMOVE_RD_QUESTION_ID) {
    RemoveCheckedDisks();
    RamDiskUpdateListForm(ConfigPrivate);
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_APPLY;
  } else if (QuestionId == CREATE_RAW_SIZE_QUESTION_ID) {
    ConfigPrivate->Size = Value->u64;
  } else if (QuestionId == CREATE_RAW_SUBMIT_QUESTION_ID) {
    // On failure ActionRequest is left alone, so the user stays on the form with the typed values
    // and can try again.
    if (!EFI_ERROR(
            RamDiskCreateFromFile(ConfigPrivate->Size, nullptr, ConfigPrivate->MemoryType))) {
      RamDiskUpdateListForm(ConfigPrivate);
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
    }
  } else if (QuestionId == CREATE_RAW_DISCARD_QUESTION_ID) {
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
  } else if (QuestionId == CREATE_RAW_MEMORY_TYPE_QUESTION_ID) {
    ConfigPrivate->MemoryType = Value->u8;
  } else if (QuestionId >= MAIN_CHECKBOX_QUESTION_ID_START &&
             QuestionId <= MAIN_CHECKBOX_QUESTION_ID_END) {
    // No record may carry this id, as the range is wider than the list usually is; the tick is
    // then ignored.
    RAM_DISK_RECORD *Record = DiskOfCheckBox(QuestionId);
    if (Record != nullptr) {
      // The tick is just remembered here; it takes effect when the remove button calls
      // RemoveCheckedDisks.
      Record->CheckBoxChecked = Value->b != 0;
    }
  }
  return EFI_SUCCESS;
}

}  // namespace

// The driver entry copies this constant into pool memory, and the copy is what the page works on.
// The signature must be in place for the CR in RamDiskFormCallback, and the null handles tell the
// install and remove functions that nothing is registered yet.
constinit const RAM_DISK_CONFIG_PRIVATE_DATA mRamDiskConfigPrivateDataTemplate = {
    RAM_DISK_CONFIG_PRIVATE_DATA_SIGNATURE,
    RAM_DISK_DEFAULT_SIZE,
    RAM_DISK_BOOT_SERVICE_DATA_MEMORY,
    {RamDiskFormExtractConfig, RamDiskFormRouteConfig, RamDiskFormCallback},
    nullptr,
    nullptr};

// On failure nothing stays installed, but ConfigPrivate is still the caller's to free; the driver
// entry does so. After success it is freed through RamDiskRemoveConfigForm.
EFI_STATUS InstallRamDiskConfigForm(RAM_DISK_CONFIG_PRIVATE_DATA *ConfigPrivate) {
  // DriverHandle must be null on entry, which makes the boot service create a new handle for the
  // two protocols.
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(
      &ConfigPrivate->DriverHandle, &gEfiDevicePathProtocolGuid, &mRamDiskHiiVendorDevicePath,
      &gEfiHiiConfigAccessProtocolGuid, &ConfigPrivate->ConfigAccess, nullptr);
  if (EFI_ERROR(Status)) {
    ConfigPrivate->DriverHandle = nullptr;
    return Status;
  }
  // This comes second because the package list is tied to DriverHandle, through which the browser
  // finds the callback.
  ConfigPrivate->HiiHandle = HiiAddPackageList(&gRamDiskFormSetGuid, ConfigPrivate->DriverHandle,
                                               RamDiskConfigStrings, kForms.Data, nullptr);
  // The protocols must come off again: the caller frees ConfigPrivate next, and an interface left
  // behind would point into freed memory.
  if (ConfigPrivate->HiiHandle == nullptr) {
    (VOID) gBS->UninstallMultipleProtocolInterfaces(
        ConfigPrivate->DriverHandle, &gEfiDevicePathProtocolGuid, &mRamDiskHiiVendorDevicePath,
        &gEfiHiiConfigAccessProtocolGuid, &ConfigPrivate->ConfigAccess, nullptr);
    ConfigPrivate->DriverHandle = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

// Takes things down in the reverse order of the install, so the forms are gone before the callback
// that serves them. It frees ConfigPrivate, and the caller must not touch it afterwards.
VOID RamDiskRemoveConfigForm(RAM_DISK_CONFIG_PRIVATE_DATA *ConfigPrivate) {
  if (ConfigPrivate->HiiHandle != nullptr) {
    HiiRemovePackageList(ConfigPrivate->HiiHandle);
    ConfigPrivate->HiiHandle = nullptr;
  }
  if (ConfigPrivate->DriverHandle != nullptr) {
    (VOID) gBS->UninstallMultipleProtocolInterfaces(
        ConfigPrivate->DriverHandle, &gEfiDevicePathProtocolGuid, &mRamDiskHiiVendorDevicePath,
        &gEfiHiiConfigAccessProtocolGuid, &ConfigPrivate->ConfigAccess, nullptr);
    ConfigPrivate->DriverHandle = nullptr;
  }
  FreePool(ConfigPrivate);
}

// Builds two opcode buffers, one with the start label and a check box per disk, the other with
// just the end label, and has the form's content between those labels replaced. Must run after
// each change to the list, or the page shows disks that are gone.
VOID RamDiskUpdateListForm(RAM_DISK_CONFIG_PRIVATE_DATA *ConfigPrivate) {
  VOID *StartOpCodeHandle = HiiNewOpCodeHandle();
  VOID *EndOpCodeHandle = HiiNewOpCodeHandle();
  // Built stays true as long as every step so far has worked; a failure ends the loop and skips
  // the form update.
  BOOLEAN Built = StartOpCodeHandle != nullptr && EndOpCodeHandle != nullptr &&
                  AddLabel(StartOpCodeHandle, MAIN_LABEL_LIST_START) &&
                  AddLabel(EndOpCodeHandle, MAIN_LABEL_LIST_END);
  UINTN Index = 0;
  // The id range is inclusive, so it holds END - START + 1 check boxes. The limit keeps ids from
  // running into those of other questions.
  for (LIST_LINK *Link = GetFirstNode(&RamDiskList);
       Built && !IsListHeadNode(&RamDiskList, Link) &&
       Index <= (UINTN)(MAIN_CHECKBOX_QUESTION_ID_END - MAIN_CHECKBOX_QUESTION_ID_START);
       Link = GetNodeAfter(&RamDiskList, Link), Index++) {
    // The text shows the first and last byte: a disk at 0x1000000 of 0x100000 bytes reads
    // [0x1000000, 0x10FFFFF]. The third disk has Index 2 and gets the id START + 2.
    RAM_DISK_RECORD *Record = RecordOf(Link);
    CHAR16 Text[64];
    (VOID) UnicodeBufferPrint(Text, sizeof(Text), u"  RAM Disk %d: [0x%lx, 0x%lx]\n", Index,
                              Record->BaseAddress, Record->BaseAddress + Record->Size - 1);
    EFI_STRING_ID StringId = HiiSetStringById(ConfigPrivate->HiiHandle, 0, Text);
    // clang-format off
    ASSERT(StringId != 0);
    // clang-format on
    Record->CheckBoxId = (UINT16)(MAIN_CHECKBOX_QUESTION_ID_START + Index);
    // The new check box is drawn unticked, so the record must forget an earlier tick, or the
    // remove button would delete a disk that looks unselected.
    Record->CheckBoxChecked = FALSE;
    Built = StringId != 0 && HiiCreateCheckBoxOpCode(StartOpCodeHandle, Record->CheckBoxId, 0, 0,
                                                     StringId, STR_RAM_DISK_LIST_HELP,
                                                     EFI_IFR_FLAG_CALLBACK, 0, nullptr) != nullptr;
  }
  // A half-built list is dropped, and the form keeps its former content.
  if (Built) {
    (VOID) HiiUpdateFormOpCodes(ConfigPrivate->HiiHandle, &gRamDiskFormSetGuid, MAIN_FORM_ID,
                                StartOpCodeHandle, EndOpCodeHandle);
  }
  // One buffer may exist without the other, so each is tested by itself; this point is reached on
  // success and failure alike.
  if (StartOpCodeHandle != nullptr) {
    HiiDeleteOpCodeHandle(StartOpCodeHandle);
  }
  if (EndOpCodeHandle != nullptr) {
    HiiDeleteOpCodeHandle(EndOpCodeHandle);
  }
}
