// The list of driver health reports: one entry per report between the form's two labels, and
// the driver's own strings put back when the form closes.
#include "Guid/HiiPlatformSetupFormset.h"
#include "Guid/IfrExtension.h"
#include "HealthManagerStrings.h"
#include "Protocol/ComponentName.h"
#include "Protocol/ComponentName2.h"
#include "Protocol/HiiDatabase.h"
#include "drivers/driver-health/HealthManager.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Guid.h"
#include "support/base/memory/Memory.h"
#include "support/base/print/Print.h"
#include "support/base/string/String.h"
#include "support/uefi/DevicePathText.h"
#include "support/uefi/DevicePathUtilities.h"
#include "support/uefi/HiiFormPackage.h"
#include "support/uefi/HiiOpCodeBuffer.h"
#include "support/uefi/HiiOpCodeCreators.h"
#include "support/uefi/HiiProtocols.h"
#include "support/uefi/HiiStringById.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

constinit BM_DRIVER_HEALTH_INFO *mDriverHealthManagerHealthInfo = nullptr;
constinit UINTN mDriverHealthManagerHealthInfoCount = 0;

namespace {

// The status texts, strings 5 to 9 for the statuses 1 to 5; 0 for what no standard status is.
EFI_STRING_ID StatusString(EFI_DRIVER_HEALTH_STATUS HealthStatus) {
  switch (HealthStatus) {
    case EfiDriverHealthStatusHealthy:
      return STR_HEALTHY;
    case EfiDriverHealthStatusRepairRequired:
      return STR_REPAIR_REQUIRED;
    case EfiDriverHealthStatusConfigurationRequired:
      return STR_CONFIGURATION_REQUIRED;
    case EfiDriverHealthStatusFailed:
      return STR_FAILED;
    case EfiDriverHealthStatusReconnectRequired:
      return STR_RECONNECT_REQUIRED;
    case EfiDriverHealthStatusRebootRequired:
      return STR_REBOOT_REQUIRED;
  }
  return 0;
}

// A pool copy of Name, or the text of the handle's device path; NULL when there is neither.
CHAR16 *NameOrPathText(const CHAR16 *Name, BOOLEAN Named, EFI_HANDLE Handle) {
  if (Named && Name != nullptr) {
    return (CHAR16 *)AllocatePoolCopy(StrSize(Name), Name);
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = Handle == nullptr ? nullptr : GetHandleDevicePath(Handle);
  return Path == nullptr ? nullptr : ConvertDevicePathToText(Path, FALSE, TRUE);
}

CHAR16 *DriverNameText(EFI_HANDLE DriverHealthHandle) {
  const CHAR16 *Name = nullptr;
  BOOLEAN Named =
      !EFI_ERROR(HealthGetDriverName(DriverHealthHandle, &gEfiComponentName2ProtocolGuid, &Name)) ||
      !EFI_ERROR(HealthGetDriverName(DriverHealthHandle, &gEfiComponentNameProtocolGuid, &Name));
  return NameOrPathText(Name, Named, DriverHealthHandle);
}

CHAR16 *ControllerNameText(EFI_HANDLE DriverHealthHandle, EFI_HANDLE ControllerHandle,
                           EFI_HANDLE ChildHandle) {
  const CHAR16 *Name = nullptr;
  BOOLEAN Named =
      !EFI_ERROR(HealthGetControllerName(DriverHealthHandle, &gEfiComponentName2ProtocolGuid,
                                         ControllerHandle, ChildHandle, &Name)) ||
      !EFI_ERROR(HealthGetControllerName(DriverHealthHandle, &gEfiComponentNameProtocolGuid,
                                         ControllerHandle, ChildHandle, &Name));
  return NameOrPathText(Name, Named, ChildHandle != nullptr ? ChildHandle : ControllerHandle);
}

BOOLEAN AddLabel(VOID *OpCodeHandle, UINT16 Number) {
  EFI_IFR_GUID_LABEL Label{};
  Label.ExtendOpCode = EFI_IFR_EXTEND_OP_LABEL;
  Label.Number = Number;
  return HiiCreateGuidOpCode(OpCodeHandle, &gIfrExtensionGuid, &Label, sizeof(Label)) != nullptr;
}

// The first form set of the package list whose classes hold the driver-health class; FALSE when
// there is none. The opcodes are another driver's: every length is checked before it is used.
BOOLEAN FindDriverHealthFormSet(EFI_HII_HANDLE HiiHandle, EFI_GUID *FormSetGuid) {
  UINT8 *Buffer = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(HiiGetFormSetOpCodes(HiiHandle, &Buffer, &Size))) {
    return FALSE;
  }
  BOOLEAN Found = FALSE;
  for (UINTN Offset = 0; !Found && Offset + sizeof(EFI_IFR_OP_HEADER) <= Size;) {
    const UINTN Length = ((const EFI_IFR_OP_HEADER *)(Buffer + Offset))->Length;
    if (Length == 0 || Offset + Length > Size) {
      break;
    }
    if (Length >= sizeof(EFI_IFR_FORM_SET)) {
      const UINTN Classes = Buffer[Offset + offsetof(EFI_IFR_FORM_SET, Flags)] & 0x3;
      for (UINTN Class = 0; Class < Classes; Class++) {
        const UINTN At = Offset + sizeof(EFI_IFR_FORM_SET) + Class * sizeof(EFI_GUID);
        if (At + sizeof(EFI_GUID) <= Offset + Length &&
            CompareMem(Buffer + At, &gEfiHiiDriverHealthFormsetGuid, sizeof(EFI_GUID)) == 0) {
          CopyMem(FormSetGuid, Buffer + Offset + offsetof(EFI_IFR_FORM_SET, Guid),
                  sizeof(EFI_GUID));
          Found = TRUE;
          break;
        }
      }
    }
    Offset += Length;
  }
  FreePool(Buffer);
  return Found;
}

// The goto into the driver's configuration form set, with the path of the driver handle that
// published it; FALSE when the package list has no such form set or no driver handle.
BOOLEAN AddConfigurationGoto(VOID *OpCodeHandle, const BM_DRIVER_HEALTH_INFO &Record,
                             EFI_STRING_ID Prompt, EFI_STRING_ID Help) {
  EFI_HII_DATABASE_PROTOCOL *Database = LocateHiiDatabase();
  EFI_HANDLE DriverHandle = nullptr;
  EFI_GUID FormSetGuid;
  if (Record.HiiHandle == nullptr || Database == nullptr ||
      EFI_ERROR(Database->GetPackageListHandle(Database, Record.HiiHandle, &DriverHandle)) ||
      !FindDriverHealthFormSet(Record.HiiHandle, &FormSetGuid)) {
    return FALSE;
  }
  EFI_STRING_ID DevicePathId = 0;
  EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(DriverHandle);
  CHAR16 *PathText = Path == nullptr ? nullptr : ConvertDevicePathToText(Path, FALSE, TRUE);
  if (PathText != nullptr) {
    DevicePathId = HiiSetStringById(mDriverHealthManagerHiiHandle, 0, PathText);
    FreePool(PathText);
  }
  return HiiCreateRefExOpCode(OpCodeHandle, 0, Prompt, Help, 0, 0, 0, &FormSetGuid, DevicePathId) !=
         nullptr;
}

BOOLEAN AddTextOpCode(VOID *OpCodeHandle, EFI_STRING_ID Prompt, EFI_STRING_ID Help) {
  EFI_IFR_TEXT Text{};
  Text.Statement.Prompt = Prompt;
  Text.Statement.Help = Help;
  return HiiEmitOpCode(OpCodeHandle, &Text, EFI_IFR_TEXT_OP, sizeof(Text)) != nullptr;
}

// The help text: the status, then each message the driver gave with it.
VOID BuildHelp(CHAR16 *Help, const BM_DRIVER_HEALTH_INFO &Record, EFI_STRING_ID StatusId) {
  const UINTN Size = HEALTH_MANAGER_STRING_LENGTH * sizeof(CHAR16);
  CHAR16 *StatusText = HiiGetStringById(mDriverHealthManagerHiiHandle, StatusId);
  (void)UnicodeBufferPrint(Help, Size, u"%s\n", StatusText != nullptr ? StatusText : u"");
  if (StatusText != nullptr) {
    FreePool(StatusText);
  }
  for (const EFI_DRIVER_HEALTH_HII_MESSAGE *Message = Record.MessageList;
       Message != nullptr && Message->HiiHandle != nullptr; Message++) {
    // String id 0 names no string (and would stop the lookup): such a message is left out.
    CHAR16 *Text =
        Message->StringId == 0 ? nullptr : HiiGetStringById(Message->HiiHandle, Message->StringId);
    if (Text != nullptr) {
      const UINTN Length = StrLen(Help);
      (void)UnicodeBufferPrint(Help + Length, Size - Length * sizeof(CHAR16), u"\n%s", Text);
      FreePool(Text);
    }
  }
}

// One entry of the list. What another driver reports that the page cannot show (no name, a
// status no standard defines, an unhealthy driver without a controller) is left out: a wrong
// report from one driver must not stop the machine.
VOID AddEntry(VOID *OpCodeHandle, UINTN Index) {
  const BM_DRIVER_HEALTH_INFO &Record = mDriverHealthManagerHealthInfo[Index];
  const EFI_STRING_ID StatusId = StatusString(Record.HealthStatus);
  if (StatusId == 0 ||
      (Record.ControllerHandle == nullptr && Record.HealthStatus != EfiDriverHealthStatusHealthy)) {
    DEBUG((DEBUG_LEVEL_ERROR, "[DriverHealthManagement]Report %d left out: status %d\n", (int)Index,
           (int)Record.HealthStatus));
    return;
  }
  CHAR16 *DriverName = DriverNameText(Record.DriverHealthHandle);
  CHAR16 *ControllerName = Record.ControllerHandle == nullptr
                               ? nullptr
                               : ControllerNameText(Record.DriverHealthHandle,
                                                    Record.ControllerHandle, Record.ChildHandle);
  if (DriverName == nullptr || (Record.ControllerHandle != nullptr && ControllerName == nullptr)) {
    DEBUG((DEBUG_LEVEL_ERROR, "[DriverHealthManagement]Report %d left out: no name\n", (int)Index));
    if (DriverName != nullptr) {
      FreePool(DriverName);
    }
    if (ControllerName != nullptr) {
      FreePool(ControllerName);
    }
    return;
  }
  CHAR16 Text[HEALTH_MANAGER_STRING_LENGTH];
  const UINTN Size = sizeof(Text);
  if (ControllerName != nullptr) {
    (void)UnicodeBufferPrint(Text, Size, u"%s    %s", DriverName, ControllerName);
    FreePool(ControllerName);
  } else {
    (void)UnicodeBufferPrint(Text, Size, u"%s", DriverName);
  }
  FreePool(DriverName);
  const EFI_STRING_ID Prompt = HiiSetStringById(mDriverHealthManagerHiiHandle, 0, Text);
  BuildHelp(Text, Record, StatusId);
  const EFI_STRING_ID Help = HiiSetStringById(mDriverHealthManagerHiiHandle, 0, Text);
  if (Prompt == 0 || Help == 0) {
    // The strings could not be added: an entry without them cannot be drawn.
    return;
  }

  switch (Record.HealthStatus) {
    case EfiDriverHealthStatusConfigurationRequired:
      if (!AddConfigurationGoto(OpCodeHandle, Record, Prompt, Help)) {
        // Nowhere to configure it: the entry is shown, not offered.
        (void)AddTextOpCode(OpCodeHandle, Prompt, Help);
      }
      break;
    case EfiDriverHealthStatusRepairRequired:
    case EfiDriverHealthStatusReconnectRequired:
    case EfiDriverHealthStatusRebootRequired:
      (void)HiiCreateActionOpCode(OpCodeHandle,
                                  (EFI_QUESTION_ID)(Index + QUESTION_ID_DRIVER_HEALTH_BASE), Prompt,
                                  Help, EFI_IFR_FLAG_CALLBACK, 0);
      break;
    default:
      (void)AddTextOpCode(OpCodeHandle, Prompt, Help);
      break;
  }
}

}  // namespace

VOID UpdateHealthManagerForm(BOOLEAN ConfigureOnly) {
  (void)BootManagerFreeDriverHealthInfo(mDriverHealthManagerHealthInfo,
                                        mDriverHealthManagerHealthInfoCount);
  mDriverHealthManagerHealthInfo =
      BootManagerGetDriverHealthInfo(&mDriverHealthManagerHealthInfoCount);

  VOID *StartOpCodeHandle = HiiNewOpCodeHandle();
  VOID *EndOpCodeHandle = HiiNewOpCodeHandle();
  ASSERT(StartOpCodeHandle != nullptr && EndOpCodeHandle != nullptr);
  if (StartOpCodeHandle != nullptr && EndOpCodeHandle != nullptr &&
      AddLabel(StartOpCodeHandle, LABEL_BEGIN) && AddLabel(EndOpCodeHandle, LABEL_END)) {
    for (UINTN Index = 0; Index < mDriverHealthManagerHealthInfoCount; Index++) {
      if (!ConfigureOnly || mDriverHealthManagerHealthInfo[Index].HealthStatus ==
                                EfiDriverHealthStatusConfigurationRequired) {
        AddEntry(StartOpCodeHandle, Index);
      }
    }
    EFI_STATUS Status = HiiUpdateFormOpCodes(
        mDriverHealthManagerHiiHandle,
        ConfigureOnly ? &HEALTH_CONFIGURE_FORMSET_GUID : &HEALTH_STATUS_FORMSET_GUID,
        HEALTH_MANAGER_FORM_ID, StartOpCodeHandle, EndOpCodeHandle);
    ASSERT_EFI_ERROR(Status);
  }
  if (StartOpCodeHandle != nullptr) {
    HiiDeleteOpCodeHandle(StartOpCodeHandle);
  }
  if (EndOpCodeHandle != nullptr) {
    HiiDeleteOpCodeHandle(EndOpCodeHandle);
  }
}

VOID RestoreHealthManagerStrings() {
  // The built-in packages (every language, in their stored order) after the array's length,
  // under the page's header, closed by an end package.
  UINT32 ArrayLength = 0;
  CopyMem(&ArrayLength, HealthManagerStrings, sizeof(ArrayLength));
  const UINTN PackagesLength = ArrayLength - sizeof(UINT32);
  const UINTN ListLength =
      sizeof(EFI_HII_PACKAGE_LIST_HEADER) + PackagesLength + sizeof(EFI_HII_PACKAGE_HEADER);
  auto *List = (EFI_HII_PACKAGE_LIST_HEADER *)AllocateZeroedPool(ListLength);
  ASSERT(List != nullptr);
  EFI_HII_DATABASE_PROTOCOL *Database = LocateHiiDatabase();
  if (List == nullptr || Database == nullptr) {
    if (List != nullptr) {
      FreePool(List);
    }
    return;
  }
  CopyGuid(&List->PackageListGuid, &HEALTH_MANAGER_PACKAGE_GUID);
  List->PackageLength = (UINT32)ListLength;
  CopyMem(List + 1, HealthManagerStrings + sizeof(UINT32), PackagesLength);
  auto *End = (EFI_HII_PACKAGE_HEADER *)((UINT8 *)(List + 1) + PackagesLength);
  End->Length = sizeof(EFI_HII_PACKAGE_HEADER);
  End->Type = EFI_HII_PACKAGE_END;
  EFI_STATUS Status = Database->UpdatePackageList(Database, mDriverHealthManagerHiiHandle, List);
  ASSERT_EFI_ERROR(Status);
  FreePool(List);
}
