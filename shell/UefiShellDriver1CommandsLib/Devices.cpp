// devices and devtree: the controllers of the driver model as a table and as a tree.
#include "Protocol/DevicePath.h"
#include "Protocol/DriverBinding.h"
#include "Protocol/DriverConfiguration.h"
#include "Protocol/DriverDiagnostics.h"
#include "Protocol/LoadedImage.h"
#include "Protocol/Shell.h"
#include "shell/UefiShellDriver1CommandsLib/Driver1Command.h"
#include "shell/lib/HandleParsingLib.h"
#include "support/base/print/Print.h"
#include "support/base/string/String.h"
#include "support/uefi/HiiStringById.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

// Lists the controllers of the handle database, either one row per handle with its relation counts
// or as an indented tree of parents and children. Devices passes each handle to DeviceRow, which
// leaves out handles without relations. Devtree starts either at the handle given or at each
// device-path handle without a parent, in the order of display numbers, and PrintTreeBelow
// recurses from there. Names, languages and handle lists are pool memory that the function which
// obtained them frees.
constexpr OPTION_TABLE_ENTRY kDevicesOptions[] = {
    {u"-sfo", OptionFlag}, {u"-l", OptionValue}, {nullptr, OptionEnd}};
constexpr OPTION_TABLE_ENTRY kDevtreeOptions[] = {
    {u"-d", OptionFlag}, {u"-l", OptionValue}, {nullptr, OptionEnd}};

// With both flags set, a device path may stand in where no component name is found.
constexpr UINT32 kAnyName = EFI_DEVICE_NAME_USE_COMPONENT_NAME | EFI_DEVICE_NAME_USE_DEVICE_PATH;

BOOLEAN HasParent(EFI_HANDLE Handle) {
  // Only the count is wanted, so no buffer is asked for. A failed search counts as having no
  // parent.
  UINTN Count = 0;
  return !EFI_ERROR(FindRelatedHandles(nullptr, Handle, RoleParent, &Count, nullptr)) && Count != 0;
}

VOID DeviceRow(EFI_HANDLE Handle, BOOLEAN Sfo, const CHAR8 *Language) {
  CHAR16 *Name = Driver1DeviceName(Handle, kAnyName, Language);
  // The searches below may fail with their results ignored, so the counts start at zero and the
  // list at NULL.
  UINTN Children = 0;
  UINTN Parents = 0;
  UINTN DriverCount = 0;
  EFI_HANDLE *Drivers = nullptr;
  (VOID) FindChildHandles(Handle, &Children, nullptr);
  (VOID) FindRelatedHandles(nullptr, Handle, RoleParent, &Parents, nullptr);
  (VOID) FindRelatedHandles(nullptr, Handle, RoleDriverBinding | RoleDeviceDriver, &DriverCount,
                            &Drivers);
  BOOLEAN Configuration = FALSE;
  BOOLEAN Diagnostics = FALSE;
  for (UINTN Index = 0; Index < DriverCount; Index++) {
    Configuration =
        Configuration || Driver1HasProtocol(Drivers[Index], &gEfiDriverConfigurationProtocolGuid);
    Diagnostics = Diagnostics ||
                  Driver1HasProtocol(Drivers[Index], &gEfiDriverDiagnosticsProtocolGuid) ||
                  Driver1HasProtocol(Drivers[Index], &gEfiDriverDiagnostics2ProtocolGuid);
  }
  if (Drivers != nullptr) {
    FreePool(Drivers);
  }
  // R has no parent, B has a parent and children, D has a parent but no children. A handle with
  // two children but no parent is therefore R and not B.
  CHAR16 Type = Parents == 0 ? u'R' : (Children != 0 ? u'B' : u'D');
  // A handle with no parent, driver or child takes no part in the driver model and gets no row.
  if (Name != nullptr && (Parents != 0 || DriverCount != 0 || Children != 0)) {
    // The table for people marks with X and -, the standard-format output with Y and N.
    CHAR16 Yes = Sfo ? u'Y' : u'X';
    CHAR16 No = Sfo ? u'N' : u'-';
    Driver1SayIn(Language, Sfo ? STR_DEVICES_ITEM_LINE_SFO : STR_DEVICES_ITEM_LINE,
                 Driver1Number(Handle), Type, Configuration ? Yes : No, Diagnostics ? Yes : No,
                 Parents, DriverCount, Children, Name);
  }
  if (Name != nullptr) {
    FreePool(Name);
  }
}

SHELL_STATUS Devices(const PARSED_OPTION_LIST *Package) {
  SHELL_STATUS Result = Driver1CheckWords(Package, u"devices", 1);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  CHAR8 *Language = Driver1Language(ShellOptionValue(Package, u"-l"));
  BOOLEAN Sfo = ShellOptionIsPresent(Package, u"-sfo");
  if (Sfo) {
    Driver1SayIn(Language, STR_GEN_SFO_HEADER, u"devices");
  } else {
    Driver1SayIn(Language, STR_DEVICES_HEADER_LINES);
  }
  EFI_HANDLE *Handles = LocateHandleList(nullptr);
  for (EFI_HANDLE *Walk = Handles; Walk != nullptr && *Walk != nullptr; Walk++) {
    DeviceRow(*Walk, Sfo, Language);
    // The break is tested after the row, and leaving the loop rather than the function still frees
    // the list and the language.
    if (ShellBreakRequested()) {
      Result = SHELL_ABORTED;
      break;
    }
  }
  if (Handles != nullptr) {
    FreePool(Handles);
  }
  if (Language != nullptr) {
    FreePool(Language);
  }
  return Result;
}

// Every handle of the database by its display number (a pool array of *Highest + 1 entries,
// NULL where a number has no handle): numbers of vanished handles leave gaps, and the walk
// must go on past them to the highest number.
EFI_HANDLE *HandlesByNumber(UINTN *Highest) {
  *Highest = 0;
  EFI_HANDLE *Handles = LocateHandleList(nullptr);
  for (EFI_HANDLE *Walk = Handles; Walk != nullptr && *Walk != nullptr; Walk++) {
    // The first pass only finds the highest number, which sets the size of the array.
    UINTN Number = HandleToIndex(*Walk);
    *Highest = Number > *Highest ? Number : *Highest;
  }
  // Numbers are used directly as indexes: with 5 as the highest, 6 entries are needed and entry 0
  // stays unused. Zeroed memory makes the gaps NULL.
  auto *ByNumber = (EFI_HANDLE *)AllocateZeroedPool((*Highest + 1) * sizeof(EFI_HANDLE));
  for (EFI_HANDLE *Walk = Handles; ByNumber != nullptr && Walk != nullptr && *Walk != nullptr;
       Walk++) {
    ByNumber[HandleToIndex(*Walk)] = *Walk;
  }
  if (Handles != nullptr) {
    FreePool(Handles);
  }
  return ByNumber;
}

SHELL_STATUS Devtree(const PARSED_OPTION_LIST *Package) {
  SHELL_STATUS Result = Driver1CheckWords(Package, u"devtree", 2);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  CHAR8 *Language = Driver1Language(ShellOptionValue(Package, u"-l"));
  BOOLEAN UseDevicePath = ShellOptionIsPresent(Package, u"-d");
  // The line format is fetched once and handed down through the whole recursion, so it may be
  // freed only after the last tree is printed.
  CHAR16 *Format = HiiGetStringById(gShellDriver1HiiHandle, STR_DEVTREE_OUTPUT, Language);
  if (Format == nullptr) {
    Result = SHELL_OUT_OF_RESOURCES;
  } else if (const CHAR16 *Word = ShellOptionPositional(Package, 1); Word != nullptr) {
    EFI_HANDLE Handle = Driver1HandleFromWord(Word);
    if (Handle == nullptr) {
      Driver1Say(STR_GEN_INV_HANDLE, u"devtree", Word);
      Result = SHELL_INVALID_PARAMETER;
    } else {
      Result = PrintDeviceTree(Handle, Language, UseDevicePath, 0, Format);
    }
  } else {
    UINTN Highest = 0;
    EFI_HANDLE *ByNumber = HandlesByNumber(&Highest);
    if (ByNumber == nullptr) {
      Result = SHELL_OUT_OF_RESOURCES;
    }
    // Display numbers start at 1.
    for (UINTN Number = 1; ByNumber != nullptr && Number <= Highest; Number++) {
      EFI_HANDLE Handle = ByNumber[Number];
      // Only the tops of trees are started here. A handle with a parent is printed below that
      // parent instead.
      if (Handle == nullptr || !Driver1HasProtocol(Handle, &gEfiDevicePathProtocolGuid) ||
          HasParent(Handle)) {
        continue;
      }
      Result = PrintDeviceTree(Handle, Language, UseDevicePath, 0, Format);
      // A break has to end the loop over all trees; other results let the next tree be tried.
      if (Result == SHELL_ABORTED) {
        break;
      }
    }
    if (ByNumber != nullptr) {
      FreePool(ByNumber);
    }
  }
  if (Format != nullptr) {
    FreePool(Format);
  }
  if (Language != nullptr) {
    FreePool(Language);
  }
  return Result;
}

// The handles from the tree's top down to the one being printed: a child that is one of them
// closes a cycle of child controllers and is not walked again.
struct TREE_PATH {
  EFI_HANDLE Handle;
  // Points into the stack frame of the calling level, so the chain is valid only while the
  // recursion below that level runs. NULL marks the top.
  const TREE_PATH *Up;
};

BOOLEAN OnPath(const TREE_PATH *Path, EFI_HANDLE Handle) {
  for (; Path != nullptr; Path = Path->Up) {
    if (Path->Handle == Handle) {
      return TRUE;
    }
  }
  return FALSE;
}

SHELL_STATUS PrintTreeBelow(EFI_HANDLE Handle, const CHAR8 *Language, BOOLEAN UseDevicePath,
                            UINTN Indent, const CHAR16 *Format, const TREE_PATH *Up) {
  // Tested at every node, so that a break also stops a deep or wide tree.
  if (ShellBreakRequested()) {
    return SHELL_ABORTED;
  }
  // Driver and image handles are not devices. They are left out with success, because any other
  // result would end the loop over their siblings.
  if (Driver1HasProtocol(Handle, &gEfiDriverBindingProtocolGuid) ||
      Driver1HasProtocol(Handle, &gEfiLoadedImageProtocolGuid)) {
    return SHELL_SUCCESS;
  }
  // Size in bytes. The line holds the format with its NUL, plus a percent sign, the indent digits,
  // an s and a space; the 20 extra bytes are 10 characters, which leaves 7 for the digits.
  UINTN LineSize = StrSize(Format) + 20;
  auto *Line = (CHAR16 *)AllocateZeroedPool(LineSize);
  if (Line == nullptr) {
    return SHELL_OUT_OF_RESOURCES;
  }
  (VOID) UnicodeBufferPrint(Line, LineSize, u"%%%ds %s", (INT32)Indent, Format);
  // The line built above is itself a format: an indent of 4 gives "%4s " before the original text.
  // The empty string printed through that field becomes 4 spaces, and the handle number and name
  // fill the rest.
  CHAR16 *Name = Driver1DeviceName(
      Handle, UseDevicePath ? EFI_DEVICE_NAME_USE_DEVICE_PATH : kAnyName, Language);
  (VOID) ShellPrintFormatted(-1, -1, Line, u"", Driver1Number(Handle),
                             Name != nullptr ? Name : u"Unknown");
  if (Name != nullptr) {
    FreePool(Name);
  }
  FreePool(Line);
  // Lives in this frame and links to the parent's entry, so the path needs no allocation.
  const TREE_PATH Here = {Handle, Up};
  UINTN ChildCount = 0;
  EFI_HANDLE *Children = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!EFI_ERROR(FindChildHandles(Handle, &ChildCount, &Children))) {
    // The first result other than success, such as a break, ends the loop and is passed up through
    // all levels.
    for (UINTN Index = 0; Index < ChildCount && Result == SHELL_SUCCESS; Index++) {
      if (!OnPath(&Here, Children[Index])) {
        // Each level adds 2, so a grandchild of a top handle at 0 is printed with an indent of 4.
        Result =
            PrintTreeBelow(Children[Index], Language, UseDevicePath, Indent + 2, Format, &Here);
      }
    }
  }
  if (Children != nullptr) {
    FreePool(Children);
  }
  return Result;
}

}  // namespace

SHELL_STATUS PrintDeviceTree(EFI_HANDLE Handle, const CHAR8 *Language, BOOLEAN UseDevicePath,
                             UINTN Indent, const CHAR16 *Format) {
  // The NULL path makes Handle the top of the chain used to detect cycles.
  return PrintTreeBelow(Handle, Language, UseDevicePath, Indent, Format, nullptr);
}

SHELL_STATUS EFIAPI CmdDevices(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return Driver1RunListing(u"devices", kDevicesOptions, TRUE, Devices);
}

SHELL_STATUS EFIAPI CmdDevtree(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return Driver1RunListing(u"devtree", kDevtreeOptions, TRUE, Devtree);
}
