// Dumps of images and paths: the loaded image, device paths, bus override drivers and the UEFI
// version a driver supports.
#include "HandleParsingLibStrings.h"
#include "Pi/FirmwareFile.h"
#include "Protocol/BusSpecificDriverOverride.h"
#include "Protocol/DevicePath.h"
#include "Protocol/FirmwareVolume2.h"
#include "Protocol/LoadedImage.h"
#include "shell/lib/HandleParsingLib.h"
#include "shell/lib/ProtocolDumpText.h"
#include "shell/lib/ProtocolDumps.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/String.h"
#include "support/uefi/DevicePathNode.h"
#include "support/uefi/DevicePathText.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/PeImageInfo.h"

namespace {

// A path of up to 30 characters is shown whole. A longer one becomes ".." and its last 28, again
// 30 in all: a 40-character path is shown from offset 12.
constexpr UINTN kTersePathLength = 30;
constexpr UINTN kTersePathTail = 28;

// The text is a fresh allocation that the caller frees; null stands for a missing path as well as
// a failed conversion.
CHAR16 *PathText(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  return Path == nullptr ? nullptr : ConvertDevicePathToText(Path, TRUE, TRUE);
}

// The user-interface name of the image's file in the firmware volume its path names, or NULL.
CHAR16 *ImageUiName(const EFI_LOADED_IMAGE_PROTOCOL *Image) {
  const EFI_DEVICE_PATH_PROTOCOL *Node = Image->FilePath;
  for (; Node != nullptr && !IsDevicePathEnd(Node); Node = GetNextDevicePathNode(Node)) {
    // The length test makes sure the node really reaches as far as the file name GUID that is
    // copied out below.
    if (DevicePathType(Node) == MEDIA_DEVICE_PATH &&
        DevicePathSubType(Node) == MEDIA_PIWG_FW_FILE_DP &&
        GetDevicePathNodeLength(Node) >= sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH)) {
      break;
    }
  }
  // The walk ended without a firmware file node, so the image has no file to look up in a volume.
  if (Node == nullptr || IsDevicePathEnd(Node)) {
    return nullptr;
  }
  // The volume is looked up on the device the image was loaded from, as the path node names just
  // the file.
  auto *Volume = static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL *>(
      DumpOpenProtocol(Image->DeviceHandle, &gEfiFirmwareVolume2ProtocolGuid));
  if (Volume == nullptr) {
    return nullptr;
  }
  EFI_GUID FileName;
  // Copied out rather than used in place, because device path nodes are packed and the GUID may be
  // misaligned.
  CopyMem(&FileName, &((const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH *)Node)->FvFileName,
          sizeof(FileName));
  // A null buffer asks ReadSection to allocate one, which is then freed here.
  VOID *Section = nullptr;
  UINTN Size = 0;
  UINT32 Authentication = 0;
  if (EFI_ERROR(Volume->ReadSection(Volume, &FileName, EFI_SECTION_USER_INTERFACE, 0, &Section,
                                    &Size, &Authentication)) ||
      Section == nullptr) {
    return nullptr;
  }
  // The section's text need not end in a NUL within its size.
  auto *Name = static_cast<CHAR16 *>(AllocateZeroedPool(Size + sizeof(CHAR16)));
  if (Name != nullptr) {
    // Rounds an odd size down to whole characters: 7 bytes copy as 6, three characters, and the
    // zeroed remainder ends the string.
    CopyMem(Name, Section, Size & ~(UINTN)1);
  }
  FreePool(Section);
  return Name;
}

CHAR16 *VerboseImage(const EFI_LOADED_IMAGE_PROTOCOL *Image, const CHAR16 *Name) {
  CHAR16 *Text = nullptr;
  // The doubled percent signs leave %H and %N in the text, where the shell's printing takes them
  // as highlight on and back to normal. Name remains the caller's to free.
  if (Name != nullptr && !DumpAppend(&Text, u"  Name..........: %%H%s%%N\r\n", Name)) {
    return nullptr;
  }
  CHAR16 *FilePath = PathText(Image->FilePath);
  // The result points into the loaded image, so it is missing from the list of strings to free
  // below.
  const CHAR8 *Pdb = Image->ImageBase == nullptr ? nullptr : PeCoffGetPdbPath(Image->ImageBase);
  CHAR16 *CodeType = MemoryTypeName(Image->ImageCodeType);
  CHAR16 *DataType = MemoryTypeName(Image->ImageDataType);
  // The arguments have to follow the order of the placeholders in STR_LI_DUMP_MAIN. Strings that
  // could not be obtained are passed as empty ones, keeping the remaining fields printable.
  if (!DumpAppendId(&Text, STR_LI_DUMP_MAIN, Image->Revision, Image->ParentHandle,
                    Image->SystemTable, Image->DeviceHandle, FilePath == nullptr ? u"" : FilePath,
                    Pdb == nullptr ? "" : Pdb, Image->LoadOptionsSize, Image->LoadOptions,
                    Image->ImageBase, Image->ImageSize, CodeType == nullptr ? u"" : CodeType,
                    DataType == nullptr ? u"" : DataType, Image->Unload)) {
    Text = nullptr;
  }
  CHAR16 *const Owned[] = {FilePath, CodeType, DataType};
  for (CHAR16 *Piece : Owned) {
    if (Piece != nullptr) {
      FreePool(Piece);
    }
  }
  return Text;
}

// Shared by both device path dumps: verbose gives the whole path indented, terse a shortened one
// that keeps the end, where the nodes most specific to the handle stand. A handle without the
// protocol gives null.
CHAR16 *DumpPath(EFI_HANDLE Handle, const EFI_GUID *Protocol, BOOLEAN Verbose) {
  auto *Path = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(DumpOpenProtocol(Handle, Protocol));
  CHAR16 *Text = PathText(Path);
  if (Text == nullptr) {
    return nullptr;
  }
  CHAR16 *Result = nullptr;
  UINTN Length = StrLen(Text);
  if (Verbose) {
    (VOID) DumpAppend(&Result, u"  %s", Text);
  } else if (Length > kTersePathLength) {
    (VOID) DumpAppend(&Result, u"..%s", Text + Length - kTersePathTail);
  } else {
    Result = DumpCopy(Text);
  }
  FreePool(Text);
  return Result;
}

}  // namespace

CHAR16 *DumpLoadedImage(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  auto *Image = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(
      DumpOpenProtocol(TheHandle, &gEfiLoadedImageProtocolGuid));
  if (Image == nullptr) {
    return nullptr;
  }
  CHAR16 *Name = ImageUiName(Image);
  CHAR16 *Text = nullptr;
  if (Verbose) {
    Text = VerboseImage(Image, Name);
  } else {
    // The terse form prefers the short name from the firmware volume and falls back to the full
    // path. The name is duplicated, so Name can be freed below in either case.
    Text = Name != nullptr ? DumpCopy(Name) : PathText(Image->FilePath);
  }
  if (Name != nullptr) {
    FreePool(Name);
  }
  return Text;
}

CHAR16 *DumpDevicePath(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  return DumpPath(TheHandle, &gEfiDevicePathProtocolGuid, Verbose);
}

CHAR16 *DumpImageDevicePath(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  return DumpPath(TheHandle, &gEfiLoadedImageDevicePathProtocolGuid, Verbose);
}

CHAR16 *DumpBusSpecificDriverOverride(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  if (!Verbose) {
    return nullptr;
  }
  auto *Override = static_cast<EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL *>(
      DumpOpenProtocol(TheHandle, &gEfiBusSpecificDriverOverrideProtocolGuid));
  if (Override == nullptr) {
    return nullptr;
  }
  // Starting from an empty string lets a null Text inside the loop mean a failed append, and gives
  // an empty dump rather than null when no driver is listed.
  CHAR16 *Text = DumpCopy(u"");
  EFI_HANDLE Driver = nullptr;
  // GetDriver takes the handle it returned last and replaces it with the next one; null starts the
  // sequence, and an error, such as at its end, stops it. Driver must therefore not be changed in
  // the loop.
  while (Text != nullptr && !EFI_ERROR(Override->GetDriver(Override, &Driver))) {
    auto *Image = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(
        DumpOpenProtocol(Driver, &gEfiLoadedImageProtocolGuid));
    // A driver handle without a loaded image ends the list, keeping the lines gathered so far.
    if (Image == nullptr) {
      break;
    }
    CHAR16 *File = PathText(Image->FilePath);
    (VOID) DumpAppend(&Text, u"     Drv[%02x] File:%%H%s%%N", HandleToIndex(Driver),
                      File == nullptr ? u"" : File);
    if (File != nullptr) {
      FreePool(File);
    }
  }
  return Text;
}

CHAR16 *DumpSupportedEfiSpecVersion(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  auto *Version = static_cast<EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL *>(
      DumpOpenProtocol(TheHandle, &gEfiDriverSupportedEfiVersionProtocolGuid));
  if (Version == nullptr) {
    return nullptr;
  }
  CHAR16 *Text = nullptr;
  (VOID) DumpAppend(&Text, u"0x%08x", Version->FirmwareVersion);
  return Text;
}
