// drivers: every driver of the driver model with its version, type, counts, name and image.
#include "Pi/FirmwareFile.h"
#include "Protocol/DevicePath.h"
#include "Protocol/DriverBinding.h"
#include "Protocol/DriverConfiguration.h"
#include "Protocol/DriverDiagnostics.h"
#include "Protocol/FirmwareVolume2.h"
#include "Protocol/LoadedImage.h"
#include "shell/UefiShellDriver1CommandsLib/Driver1Command.h"
#include "shell/lib/HandleParsingLib.h"
#include "shell/lib/ShellLib.h"
#include "support/base/print/Print.h"
#include "support/base/string/String.h"
#include "support/uefi/DevicePathNode.h"
#include "support/uefi/DevicePathText.h"
#include "support/uefi/DevicePathUtilities.h"
#include "support/uefi/HiiStringById.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Prints one line for each handle that carries the driver binding protocol, as a table or in the
// -sfo form. CmdDrivers runs Drivers inside the relations cache, and Drivers fetches the line
// format once and hands it to DriverLine for each handle. DriverLine collects counts and flags
// through FactsOf, then adds the driver's name and an image text. The -sfo form looks up the image
// on the driver handle itself, while the table uses the image handle stored in the binding
// protocol.
constexpr OPTION_TABLE_ENTRY kDriversOptions[] = {
    {u"-sfo", OptionFlag}, {u"-l", OptionValue}, {nullptr, OptionEnd}};

constexpr EFI_SECTION_TYPE kUserInterfaceSection = 0x15;
constexpr UINTN kNameColumns = 35;

// The interface still belongs to the handle: callers must not free it, and an open with the
// GET_PROTOCOL attribute needs no matching close.
EFI_LOADED_IMAGE_PROTOCOL *LoadedImage(EFI_HANDLE Handle) {
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  if (Handle == nullptr ||
      EFI_ERROR(gBS->OpenProtocol(Handle, &gEfiLoadedImageProtocolGuid, (VOID **)&Image,
                                  gImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return nullptr;
  }
  return Image;
}

// The image's device and file path as a shell file path, else as display text.
CHAR16 *ImageFileName(EFI_HANDLE Driver) {
  EFI_LOADED_IMAGE_PROTOCOL *Image = LoadedImage(Driver);
  if (Image == nullptr) {
    return nullptr;
  }
  // The status is ignored because a device without a path leaves Device null, and the file path is
  // then used on its own.
  EFI_DEVICE_PATH_PROTOCOL *Device = nullptr;
  (VOID) gBS->HandleProtocol(Image->DeviceHandle, &gEfiDevicePathProtocolGuid, (VOID **)&Device);
  EFI_DEVICE_PATH_PROTOCOL *Whole = AppendDevicePath(Device, Image->FilePath);
  if (Whole == nullptr) {
    return nullptr;
  }
  CHAR16 *Text =
      gEfiShellProtocol != nullptr ? gEfiShellProtocol->GetFilePathFromDevicePath(Whole) : nullptr;
  // Reached without a shell protocol or when the shell has no mapping for the path; the display
  // text stands in for the file path.
  if (Text == nullptr) {
    Text = ConvertDevicePathToText(Whole, TRUE, TRUE);
  }
  FreePool(Whole);
  return Text;
}

// The user-interface name of the image's firmware-volume file, else its path's text.
CHAR16 *ImageName(EFI_HANDLE ImageHandle) {
  EFI_LOADED_IMAGE_PROTOCOL *Image = LoadedImage(ImageHandle);
  if (Image == nullptr || Image->FilePath == nullptr) {
    return nullptr;
  }
  // Without a firmware volume on the image's device the search is skipped and the path text at the
  // end is used.
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Volume = nullptr;
  if (!EFI_ERROR(gBS->HandleProtocol(Image->DeviceHandle, &gEfiFirmwareVolume2ProtocolGuid,
                                     (VOID **)&Volume))) {
    for (const EFI_DEVICE_PATH_PROTOCOL *Node = Image->FilePath; !IsDevicePathEnd(Node);
         Node = GetNextDevicePathNode(Node)) {
      // Only a firmware-file node carries the file GUID that ReadSection needs; other nodes are
      // passed over.
      if (DevicePathType(Node) != MEDIA_DEVICE_PATH ||
          DevicePathSubType(Node) != MEDIA_PIWG_FW_FILE_DP) {
        continue;
      }
      const EFI_GUID *File =
          GetFvFileNameFromDevicePathNode((const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH *)Node);
      // A null buffer pointer makes ReadSection allocate the buffer from pool, so the returned
      // name is freed by the caller just like the path text.
      VOID *Section = nullptr;
      UINTN Size = 0;
      UINT32 Authentication = 0;
      if (File != nullptr && !EFI_ERROR(Volume->ReadSection(Volume, File, kUserInterfaceSection, 0,
                                                            &Section, &Size, &Authentication))) {
        return (CHAR16 *)Section;
      }
    }
  }
  return ConvertDevicePathToText(Image->FilePath, TRUE, TRUE);
}

// What one output line needs to know about a driver. ChildCount is the sum over the driver's
// controllers, and Type is derived from the two counts.
struct DRIVER_FACTS {
  UINTN DeviceCount;
  UINTN ChildCount;
  UINT32 Version;
  EFI_HANDLE ImageHandle;
  CHAR16 Type;
  BOOLEAN Configuration;
  BOOLEAN Diagnostics;
};

DRIVER_FACTS FactsOf(EFI_HANDLE Driver) {
  // Version 0xFFFFFFFF and a null ImageHandle remain when the binding protocol cannot be opened;
  // LoadedImage turns that null handle into no image.
  DRIVER_FACTS Facts = {0, 0, 0xFFFFFFFF, nullptr, u'?', FALSE, FALSE};
  EFI_HANDLE *Controllers = nullptr;
  (VOID) FindRelatedHandles(Driver, nullptr, RoleDevice | RoleController, &Facts.DeviceCount,
                            &Controllers);
  for (UINTN Index = 0; Index < Facts.DeviceCount; Index++) {
    UINTN Count = 0;
    // Passing no buffer asks for the count alone, so there is no list to free for each controller.
    if (!EFI_ERROR(FindRelatedHandles(Driver, Controllers[Index], RoleChild | RoleDevice, &Count,
                                      nullptr))) {
      Facts.ChildCount += Count;
    }
  }
  if (Controllers != nullptr) {
    FreePool(Controllers);
  }
  EFI_DRIVER_BINDING_PROTOCOL *Binding = nullptr;
  if (!EFI_ERROR(gBS->OpenProtocol(Driver, &gEfiDriverBindingProtocolGuid, (VOID **)&Binding,
                                   gImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    Facts.Version = Binding->Version;
    Facts.ImageHandle = Binding->ImageHandle;
  }
  // Children are tested first, as a driver with children also has devices. Two controllers with 3
  // and 0 children give B, two without children give D, and no controllers give a question mark.
  Facts.Type = Facts.ChildCount != 0 ? u'B' : (Facts.DeviceCount != 0 ? u'D' : u'?');
  Facts.Configuration = Driver1HasProtocol(Driver, &gEfiDriverConfigurationProtocolGuid);
  // Either diagnostics protocol is enough to set the flag.
  Facts.Diagnostics = Driver1HasProtocol(Driver, &gEfiDriverDiagnostics2ProtocolGuid) ||
                      Driver1HasProtocol(Driver, &gEfiDriverDiagnosticsProtocolGuid);
  return Facts;
}

// Taking the array by reference keeps sizeof(Text) at the full 48 bytes; a plain pointer parameter
// would shrink it to the size of a pointer. A zero count becomes a dash.
VOID CountText(CHAR16 (&Text)[24], UINTN Count) {
  (VOID) UnicodeBufferPrint(Text, sizeof(Text), Count == 0 ? u"-" : u"%d", Count);
}

VOID DriverLine(EFI_HANDLE Driver, const CHAR16 *Format, BOOLEAN Sfo, const CHAR8 *Language) {
  DRIVER_FACTS Facts = FactsOf(Driver);
  const CHAR16 *Name = DriverNameFromHandle(Driver, Language);
  // This form prints the whole name, plain numeric counts and Y or N flags; the table below cuts
  // the name and uses dashes for zero counts and unset flags.
  if (Sfo) {
    CHAR16 *File = ImageFileName(Driver);
    (VOID) ShellPrintFormatted(-1, -1, Format, Driver1Number(Driver), (UINTN)Facts.Version,
                               Facts.Type, Facts.Configuration ? u'Y' : u'N',
                               Facts.Diagnostics ? u'Y' : u'N', Facts.DeviceCount, Facts.ChildCount,
                               Name, File != nullptr ? File : u"");
    if (File != nullptr) {
      FreePool(File);
    }
    return;
  }
  CHAR16 Devices[24];
  CHAR16 Children[24];
  CountText(Devices, Facts.DeviceCount);
  CountText(Children, Facts.ChildCount);
  CHAR16 *Cut = nullptr;
  if (Name != nullptr) {
    // A name of 50 characters is cut to 35 and one of 12 stays whole. The extra zeroed element
    // ends the copy, so the loop writes no terminator. The copy also leaves the string from
    // DriverNameFromHandle untouched.
    UINTN Length = StrLen(Name) < kNameColumns ? StrLen(Name) : kNameColumns;
    Cut = (CHAR16 *)AllocateZeroedPool((Length + 1) * sizeof(CHAR16));
    if (Cut != nullptr) {
      for (UINTN Index = 0; Index < Length; Index++) {
        Cut[Index] = Name[Index];
      }
    }
  }
  CHAR16 *Image = ImageName(Facts.ImageHandle);
  (VOID)
      ShellPrintFormatted(-1, -1, Format, Driver1Number(Driver), (UINTN)Facts.Version, Facts.Type,
                          Facts.Configuration ? u'X' : u'-', Facts.Diagnostics ? u'X' : u'-',
                          Devices, Children, Cut, Image != nullptr ? Image : u"");
  if (Cut != nullptr) {
    FreePool(Cut);
  }
  if (Image != nullptr) {
    FreePool(Image);
  }
}

SHELL_STATUS Drivers(const PARSED_OPTION_LIST *Package) {
  if (SHELL_STATUS Checked = Driver1CheckWords(Package, u"drivers", 1); Checked != SHELL_SUCCESS) {
    return Checked;
  }
  // Null without -l. The same pointer serves the format, the header and every driver name, so it
  // is freed last.
  CHAR8 *Language = Driver1Language(ShellOptionValue(Package, u"-l"));
  BOOLEAN Sfo = ShellOptionIsPresent(Package, u"-sfo");
  CHAR16 *Format = HiiGetStringById(
      gShellDriver1HiiHandle, Sfo ? STR_DRIVERS_ITEM_LINE_SFO : STR_DRIVERS_ITEM_LINE, Language);
  SHELL_STATUS Result = SHELL_SUCCESS;
  // Tested before any header is printed, so a missing format produces no partial listing.
  if (Format == nullptr) {
    Result = SHELL_OUT_OF_RESOURCES;
  } else {
    if (Sfo) {
      Driver1SayIn(Language, STR_GEN_SFO_HEADER, u"drivers");
    } else {
      Driver1SayIn(Language, STR_DRIVERS_HEADER_LINES);
    }
    EFI_HANDLE *Handles = LocateHandleList(&gEfiDriverBindingProtocolGuid);
    // The list ends with a null handle. A null list prints the header alone and still succeeds.
    for (EFI_HANDLE *Walk = Handles; Walk != nullptr && *Walk != nullptr; Walk++) {
      DriverLine(*Walk, Format, Sfo, Language);
      // Checked after each driver, so the current line is complete before stopping. Leaving by
      // break rather than return lets the handle list, format and language be freed below.
      if (ShellBreakRequested()) {
        Result = SHELL_ABORTED;
        break;
      }
    }
    if (Handles != nullptr) {
      FreePool(Handles);
    }
    FreePool(Format);
  }
  if (Language != nullptr) {
    FreePool(Language);
  }
  return Result;
}

}  // namespace

// The cached listing run matters because FactsOf searches once per driver and once more per
// controller: a driver with 4 controllers takes 5 searches. Numbers pass the parse, but Drivers
// then refuses any positional word beyond the command name.
SHELL_STATUS EFIAPI CmdDrivers(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return Driver1RunListing(u"drivers", kDriversOptions, TRUE, Drivers);
}
