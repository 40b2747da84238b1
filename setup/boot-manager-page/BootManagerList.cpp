// The boot manager's list: legacy options grouped by device type in "BootOrder", then one action
// per visible option, with the option numbers the actions stand for.
#include "BootManagerStrings.h"
#include "Guid/GlobalVariable.h"
#include "setup/boot-manager-lib/BootOption.h"
#include "setup/boot-manager-page/BootManager.h"
#include "setup/front-page/FrontPage.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/uefi/DevicePathNode.h"
#include "support/uefi/DevicePathText.h"
#include "support/uefi/HiiFormPackage.h"
#include "support/uefi/HiiOpCodeCreators.h"
#include "support/uefi/HiiStringById.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/StrCatPrint.h"
#include "support/uefi/UefiGlobals.h"
#include "support/uefi/VariableAlloc.h"

namespace {

// Sorts the legacy options in "BootOrder" so that those of one device type stand together, then
// turns the loaded options into actions on the form. Both steps ask BootManagerLegacyGroup for an
// option's type, and the titles here are indexed by its result. Building the list also records
// which option number belongs to which question id, and BootManagerListedNumber reads that record
// when an entry is chosen. Grouping has to run before building, because the builder starts a new
// subtitle whenever the type changes between neighbouring legacy options.
constexpr const CHAR16 *kLegacyGroupTitles[BM_LEGACY_GROUPS] = {
    u"Legacy BEV",    u"Legacy Floppy", u"Legacy Hard Drive",       u"Legacy CD ROM",
    u"Legacy PCMCIA", u"Legacy USB",    u"Legacy Embedded Network", u"Legacy Unknown Device"};

// The option numbers of the list's questions, by question id - 1.
constinit UINT16 *mListedNumbers = nullptr;
// The number of filled entries. Lookups are bounded by this count and do not test the pointer, so
// it must be 0 whenever the array is freed or not yet filled.
constinit UINTN mListedCount = 0;

// UEFI defines "BootOrder" with these three attributes, and SetVariable refuses to rewrite an
// existing variable under different ones.
constexpr UINT32 kVariableAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

}  // namespace

// Looks at the first node alone and leaves *Group untouched when it returns FALSE. The length
// check covers the fixed fields in front of String, so a node too short to hold DeviceType is
// turned down before the read. A type of 0x02 gives group 2, 0x80 gives group 0, and 0xFF gives
// 15, which is cut to 7.
BOOLEAN BootManagerLegacyGroup(const EFI_DEVICE_PATH_PROTOCOL *FilePath, UINTN *Group) {
  if (FilePath == nullptr || DevicePathType(FilePath) != BBS_DEVICE_PATH ||
      DevicePathSubType(FilePath) != BBS_BBS_DP ||
      GetDevicePathNodeLength(FilePath) < offsetof(BBS_BBS_DEVICE_PATH, String)) {
    return FALSE;
  }
  UINT16 DeviceType = 0;
  // Device path nodes are packed and can lie at an odd address, so the 16-bit field is copied out
  // instead of read in place.
  CopyMem(&DeviceType, &((const BBS_BBS_DEVICE_PATH *)FilePath)->DeviceType, sizeof(DeviceType));
  // Types whose low bits are 7 or more share the last group ("Legacy Unknown Device"): they come
  // from a variable anyone may write, so they are no reason to stop.
  *Group = MIN((UINTN)(DeviceType & 0xF), BM_LEGACY_GROUPS - 1);
  return TRUE;
}

// Works in place in one pass: the entries before Index are already grouped, and a later option of
// a known type is pulled forward to just behind the last of its group. Other options keep their
// order among themselves. From {hard drive A, USB B, hard drive C}, C moves to slot 1 and the
// result is {A, C, B}.
VOID BootManagerGroupLegacyOptions() {
  UINT16 *Order = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(GetGlobalVariableAlloc(u"BootOrder", (VOID **)&Order, &Size)) || Order == nullptr) {
    return;
  }
  UINTN Count = Size / sizeof(UINT16);
  // Where the next option of each group goes, 1-based; 0 while the group has none.
  UINTN Position[BM_LEGACY_GROUPS] = {};
  for (UINTN Index = 0; Index < Count; Index++) {
    CHAR16 Name[BM_OPTION_NAME_LENGTH];
    BmLoadOptionVariableName(Name, LoadOptionTypeBoot, Order[Index]);
    BM_LOAD_OPTION Option;
    EFI_STATUS Status = BootManagerVariableToLoadOption(Name, &gEfiGlobalVariableGuid, &Option);
    ASSERT_EFI_ERROR(Status);
    // An option that cannot be loaded starts no group and joins none, but its number stays in the
    // order.
    if (EFI_ERROR(Status)) {
      continue;
    }
    UINTN Group = 0;
    if (BootManagerLegacyGroup(Option.FilePath, &Group)) {
      DEBUG((DEBUG_LEVEL_ERROR, "[BootListDriver] ==== Find Legacy Boot Option  0x%x! ==== \n",
             (UINT32)Index));
      if (Position[Group] == 0) {
        // The first of its type stays where it is, and the next one belongs right behind it.
        Position[Group] = Index + 1;
      } else {
        UINTN Target = Position[Group];
        UINT16 Number = Order[Index];
        // Shifts the entries from Target up to Index by one, over the slot of the moved option,
        // which is why its number was saved first. Target is never above Index; when they are
        // equal, nothing is shifted.
        CopyMem(&Order[Target + 1], &Order[Target], (Index - Target) * sizeof(UINT16));
        Order[Target] = Number;
        // Insertion points at or behind Target move along with the shifted entries. The group's
        // own point equals Target, so it steps past the new entry too. In the example above, the
        // hard drive point goes from 1 to 2 and the USB point from 2 to 3.
        for (UINTN &Set : Position) {
          if (Set != 0 && Set >= Target) {
            Set++;
          }
        }
      }
    }
    (VOID) BootManagerFreeLoadOption(&Option);
  }
  EFI_STATUS Status = gRT->SetVariable((CHAR16 *)u"BootOrder", (EFI_GUID *)&gEfiGlobalVariableGuid,
                                       kVariableAttributes, Size, Order);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_LEVEL_ERROR, "[BootManager] BootOrder cannot be written: %r\n", Status));
  }
  FreePool(Order);
}

VOID BootManagerBuildList() {
  EFI_HII_HANDLE HiiHandle = gBootManagerPrivate.HiiHandle;
  UINTN Count = 0;
  BM_LOAD_OPTION *Options = BootManagerGetLoadOptions(&Count);
  // The old numbers go first, so that a question id can't resolve through a previous list.
  if (mListedNumbers != nullptr) {
    FreePool(mListedNumbers);
    mListedNumbers = nullptr;
  }
  mListedCount = 0;
  if (Count != 0) {
    mListedNumbers = (UINT16 *)AllocateZeroedPool(Count * sizeof(UINT16));
  }
  VOID *StartOpCodes = NewLabelOpCodes(LABEL_BOOT_OPTION);
  VOID *EndOpCodes = NewLabelOpCodes(LABEL_BOOT_OPTION_END);
  // The form keeps its former content here, but mListedCount is 0, so choosing one of the entries
  // still shown boots nothing.
  if (StartOpCodes == nullptr || EndOpCodes == nullptr ||
      (Count != 0 && mListedNumbers == nullptr)) {
    if (StartOpCodes != nullptr) HiiDeleteOpCodeHandle(StartOpCodes);
    if (EndOpCodes != nullptr) HiiDeleteOpCodeHandle(EndOpCodes);
    if (Options != nullptr) (VOID) BootManagerFreeLoadOptions(Options, Count);
    return;
  }
  UINT16 BootOptionCounter = 0;
  BOOLEAN GroupOpen = FALSE;
  UINTN OpenGroup = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    BM_LOAD_OPTION &Option = Options[Index];
    // Hidden options are counted and recorded too, which keeps the question id equal to the array
    // index plus 1. With options 0x0003, 0x0001 (hidden) and 0x0005, the ids shown are 1 and 3,
    // and id 3 leads to 0x0005.
    BootOptionCounter++;
    mListedNumbers[mListedCount++] = (UINT16)Option.OptionNumber;
    if ((Option.Attributes & LOAD_OPTION_HIDDEN) != 0) {
      continue;
    }
    UINTN Group = 0;
    if (BootManagerLegacyGroup(Option.FilePath, &Group)) {
      // The subtitle opens a scope that holds the actions after it, so the previous group's scope
      // must be closed before another begins. Hidden options were skipped earlier and do not end a
      // group.
      if (!GroupOpen || Group != OpenGroup) {
        if (GroupOpen) {
          (VOID) HiiCreateEndOpCode(StartOpCodes);
        }
        EFI_STRING_ID Title = HiiSetStringById(HiiHandle, 0, kLegacyGroupTitles[Group]);
        (VOID) HiiCreateSubtitleOpCode(StartOpCodes, Title, 0, 0, 1);
        GroupOpen = TRUE;
        OpenGroup = Group;
      }
    } else if (GroupOpen) {
      (VOID) HiiCreateEndOpCode(StartOpCodes);
      GroupOpen = FALSE;
    }
    // clang-format off
    ASSERT(Option.Description != ((void *) 0));
    // clang-format on
    EFI_STRING_ID Prompt = HiiSetStringById(HiiHandle, 0, Option.Description);
    CHAR16 *PathText = ConvertDevicePathToText(Option.FilePath, FALSE, TRUE);
    // clang-format off
    ASSERT(PathText != ((void *) 0));
    // clang-format on
    CHAR16 *HelpText =
        StrCatPrint(nullptr, u"Device Path : %s", PathText != nullptr ? PathText : u"");
    EFI_STRING_ID Help = HelpText != nullptr ? HiiSetStringById(HiiHandle, 0, HelpText) : 0;
    if (PathText != nullptr) FreePool(PathText);
    if (HelpText != nullptr) FreePool(HelpText);
    (VOID) HiiCreateActionOpCode(StartOpCodes, BootOptionCounter, Prompt, Help,
                                 EFI_IFR_FLAG_CALLBACK, 0);
  }
  // A list that ends with a legacy option still has its subtitle's scope open, and the end label
  // must not land inside it.
  if (GroupOpen) {
    (VOID) HiiCreateEndOpCode(StartOpCodes);
  }
  EFI_STATUS Status = HiiUpdateFormOpCodes(HiiHandle, BootManagerFormSetGuid(),
                                           BOOT_MANAGER_FORM_ID, StartOpCodes, EndOpCodes);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_LEVEL_ERROR, "[BootManager] the list cannot be updated: %r\n", Status));
  }
  HiiDeleteOpCodeHandle(StartOpCodes);
  HiiDeleteOpCodeHandle(EndOpCodes);
  if (Options != nullptr) {
    (VOID) BootManagerFreeLoadOptions(Options, Count);
  }
}

BOOLEAN BootManagerListedNumber(EFI_QUESTION_ID QuestionId, UINT16 *OptionNumber) {
  // Question ids of the list start at 1, so 0 would index in front of the array.
  if (QuestionId == 0 || QuestionId > mListedCount) {
    return FALSE;
  }
  *OptionNumber = mListedNumbers[QuestionId - 1];
  return TRUE;
}

// The count is cleared together with the pointer, so a later lookup returns FALSE instead of
// reading freed memory.
VOID BootManagerFreeList() {
  if (mListedNumbers != nullptr) {
    FreePool(mListedNumbers);
    mListedNumbers = nullptr;
  }
  mListedCount = 0;
}
