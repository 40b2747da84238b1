// Help pages: found in a command's string, a dynamic command's help, a ".man" file along the
// path or beside the shell, or the strings of an image named after the page; then the title
// looked for and the chosen sections copied.
#include "shell/core/HelpText.h"

#include "Protocol/DevicePath.h"
#include "Protocol/HiiPackageList.h"
#include "shell/core/FileObjects.h"
#include "shell/core/ShellInfo.h"
#include "shell/core/ShellProtocol.h"
#include "shell/core/ShellServices.h"
#include "shell/lib/ShellCommandLib.h"
#include "shell/lib/ShellPath.h"
#include "shell/lib/ShellPrint.h"
#include "shell/lib/StrAppendGrow.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/String.h"
#include "support/uefi/DevicePathUtilities.h"
#include "support/uefi/HiiPackageList.h"
#include "support/uefi/HiiProtocols.h"
#include "support/uefi/HiiStringById.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Lines longer than this are cut; the rest of such a line is skipped.
constexpr UINTN kLineBytes = 1024;
constexpr EFI_STRING_ID kLastStringId = 0xFFFE;

EFI_GUID gDevicePathGuid = gEfiDevicePathProtocolGuid;
EFI_GUID gPackageListGuid = gEfiHiiPackageListProtocolGuid;

// The device path put on the handle of a help image's package list.
struct HELP_DEVICE_PATH {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
static_assert(sizeof(HELP_DEVICE_PATH) == 24);

constexpr HELP_DEVICE_PATH kHelpDevicePath = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}},
     {0xF62CCD0C, 0x2449, 0x453C, {0x8A, 0xCB, 0x8C, 0xC5, 0x7C, 0xF0, 0x2A, 0x97}}},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}}};

EFI_SHELL_PROTOCOL *Shell() { return ShellInfoObject.NewEfiShellProtocol; }

BOOLEAN IsBlank(CHAR16 Char) { return Char == u' ' || Char == u'\t'; }

BOOLEAN StartsWith(const CHAR16 *Text, const CHAR16 *Prefix) {
  return StrnCompare(Text, Prefix, StrLen(Prefix)) == 0;
}

CHAR16 UpperCase(CHAR16 Char) { return Char >= u'a' && Char <= u'z' ? Char - (u'a' - u'A') : Char; }

// One line; a cut line counts as read. EFI_END_OF_FILE only when nothing was left to read.
[[nodiscard]] EFI_STATUS ReadLine(SHELL_FILE_HANDLE Handle, CHAR16 *Line, BOOLEAN *Ascii) {
  UINTN Size = kLineBytes;
  EFI_STATUS Status = ShellFileHandleReadLine(Handle, Line, &Size, TRUE, Ascii);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    return EFI_SUCCESS;
  }
  // The last line of a source without a line end comes with the end.
  if (Status == EFI_END_OF_FILE && Line[0] != u'\0') {
    return EFI_SUCCESS;
  }
  return Status;
}

// The name after ".TH" when Line is a title line, else NULL.
const CHAR16 *TitleName(const CHAR16 *Line) {
  while (IsBlank(*Line)) {
    Line++;
  }
  if (!StartsWith(Line, u".TH") || !IsBlank(Line[3])) {
    return nullptr;
  }
  Line += 4;
  while (IsBlank(*Line)) {
    Line++;
  }
  return Line;
}

// The title's name, up to a blank, against the command without regard to case; a name ended
// by the end of the line does not match.
BOOLEAN TitleMatches(const CHAR16 *Name, const CHAR16 *Command) {
  UINTN Index = 0;
  for (; Name[Index] != u'\0' && !IsBlank(Name[Index]); Index++) {
    if (UpperCase(Name[Index]) != UpperCase(Command[Index])) {
      return FALSE;
    }
  }
  return Name[Index] != u'\0';
}

// Whether Name is one of the comma-separated items of Sections.
BOOLEAN SectionChosen(const CHAR16 *Sections, const CHAR16 *Name) {
  if (Sections == nullptr) {
    return TRUE;
  }
  UINTN Length = StrLen(Name);
  for (const CHAR16 *Item = Sections;;) {
    const CHAR16 *End = Item;
    while (*End != u'\0' && *End != u',') {
      End++;
    }
    if (static_cast<UINTN>(End - Item) == Length && StrnCompare(Item, Name, Length) == 0) {
      return TRUE;
    }
    if (*End == u'\0') {
      return FALSE;
    }
    Item = End + 1;
  }
}

// The page of Command in the text of an open source.
[[nodiscard]] EFI_STATUS PageFromHandle(SHELL_FILE_HANDLE Handle, const CHAR16 *Command,
                                        const CHAR16 *Sections, CHAR16 **HelpText) {
  BOOLEAN Ascii = FALSE;
  EFI_STATUS Status = ManFileFindTitle(Handle, Command, &Ascii);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN HelpSize = 0;
  Status = ManFileFindSection(Handle, Sections, HelpText, &HelpSize, &Ascii);
  if (EFI_ERROR(Status) && *HelpText != nullptr) {
    FreePool(*HelpText);
    *HelpText = nullptr;
  }
  return Status;
}

// A page that comes as a string is read as a UCS-2 file in memory.
[[nodiscard]] EFI_STATUS PageFromString(const CHAR16 *Text, const CHAR16 *Command,
                                        const CHAR16 *Sections, CHAR16 **HelpText) {
  EFI_FILE_PROTOCOL *File = MemoryFileCreate(TRUE);
  if (File == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Size = StrLen(Text) * sizeof(CHAR16);
  EFI_STATUS Status = File->Write(File, &Size, const_cast<CHAR16 *>(Text));
  if (!EFI_ERROR(Status)) {
    Status = File->SetPosition(File, 0);
  }
  if (!EFI_ERROR(Status)) {
    Status = PageFromHandle(File, Command, Sections, HelpText);
  }
  (VOID) File->Close(File);
  return Status;
}

// The file is read whole into memory first: the line reader takes one character per read, which
// on a volume is a device access per character.
[[nodiscard]] EFI_STATUS PageFromFile(const CHAR16 *Path, const CHAR16 *Command,
                                      const CHAR16 *Sections, CHAR16 **HelpText) {
  SHELL_FILE_HANDLE Handle = nullptr;
  EFI_STATUS Status = Shell()->OpenFileByName(Path, &Handle, EFI_FILE_MODE_READ);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT64 FileSize = 0;
  Status = Shell()->GetFileSize(Handle, &FileSize);
  UINTN Size = static_cast<UINTN>(FileSize);
  VOID *Bytes = EFI_ERROR(Status) ? nullptr : AllocatePool(Size + 1);
  if (!EFI_ERROR(Status) && Bytes == nullptr) {
    Status = EFI_OUT_OF_RESOURCES;
  }
  if (!EFI_ERROR(Status)) {
    Status = Shell()->ReadFile(Handle, &Size, Bytes);
  }
  (VOID) Shell()->CloseFile(Handle);
  // The memory file starts with a byte-order mark of its own: the file's bytes go over it.
  EFI_FILE_PROTOCOL *File = EFI_ERROR(Status) ? nullptr : MemoryFileCreate(TRUE);
  if (!EFI_ERROR(Status) && File == nullptr) {
    Status = EFI_OUT_OF_RESOURCES;
  }
  if (!EFI_ERROR(Status)) {
    Status = File->SetPosition(File, 0);
  }
  if (!EFI_ERROR(Status)) {
    Status = File->Write(File, &Size, Bytes);
  }
  if (!EFI_ERROR(Status)) {
    Status = File->SetPosition(File, 0);
  }
  if (!EFI_ERROR(Status)) {
    Status = PageFromHandle(File, Command, Sections, HelpText);
  }
  if (File != nullptr) {
    (VOID) File->Close(File);
  }
  if (Bytes != nullptr) {
    FreePool(Bytes);
  }
  return Status;
}

BOOLEAN EndsWith(const CHAR16 *Text, const CHAR16 *Suffix) {
  UINTN Length = StrLen(Text);
  UINTN SuffixLength = StrLen(Suffix);
  return Length >= SuffixLength && StrCompare(Text + Length - SuffixLength, Suffix) == 0;
}

// Base with Extension in place of a final Replaced (when given), else with it added.
CHAR16 *NameWithExtension(const CHAR16 *Base, const CHAR16 *Replaced, const CHAR16 *Extension) {
  UINTN Length = StrLen(Base);
  if (EndsWith(Base, Extension)) {
    return static_cast<CHAR16 *>(AllocatePoolCopy((Length + 1) * sizeof(CHAR16), Base));
  }
  if (Replaced != nullptr && EndsWith(Base, Replaced)) {
    Length -= StrLen(Replaced);
  }
  UINTN ExtensionLength = StrLen(Extension);
  auto *Name =
      static_cast<CHAR16 *>(AllocateZeroedPool((Length + ExtensionLength + 1) * sizeof(CHAR16)));
  if (Name != nullptr) {
    CopyMem(Name, Base, Length * sizeof(CHAR16));
    CopyMem(Name + Length, Extension, ExtensionLength * sizeof(CHAR16));
  }
  return Name;
}

// The ".man" file on the shell image's own device.
[[nodiscard]] EFI_STATUS PageBesideTheShell(const CHAR16 *ManName, const CHAR16 *Command,
                                            const CHAR16 *Sections, CHAR16 **HelpText) {
  if (ShellInfoObject.ImageDevicePath == nullptr) {
    return EFI_NOT_FOUND;
  }
  EFI_DEVICE_PATH_PROTOCOL *FileNode = CreateFileDevicePath(nullptr, ManName);
  if (FileNode == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = AppendDevicePath(ShellInfoObject.ImageDevicePath, FileNode);
  FreePool(FileNode);
  if (Path == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  SHELL_FILE_HANDLE Handle = nullptr;
  EFI_STATUS Status = ShellOpenFileByDevicePath(Path, &Handle, EFI_FILE_MODE_READ, 0);
  FreePool(Path);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = PageFromHandle(Handle, Command, Sections, HelpText);
  (VOID) Shell()->CloseFile(Handle);
  return Status;
}

// The strings of the image's package list, tried in order until one holds the page.
[[nodiscard]] EFI_STATUS PageInPackageList(EFI_HII_PACKAGE_LIST_HEADER *PackageList,
                                           const CHAR16 *Command, const CHAR16 *Sections,
                                           CHAR16 **HelpText) {
  EFI_HII_DATABASE_PROTOCOL *Database = LocateHiiDatabase();
  if (Database == nullptr) {
    return EFI_NOT_FOUND;
  }
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status =
      gBS->InstallProtocolInterface(&Handle, &gDevicePathGuid, EFI_NATIVE_INTERFACE,
                                    const_cast<HELP_DEVICE_PATH *>(&kHelpDevicePath));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_HII_HANDLE HiiHandle = nullptr;
  Status = Database->NewPackageList(Database, PackageList, Handle, &HiiHandle);
  if (!EFI_ERROR(Status)) {
    Status = EFI_NOT_FOUND;
    for (EFI_STRING_ID Id = 1; Id <= kLastStringId; Id++) {
      CHAR16 *Text = HiiGetStringById(HiiHandle, Id, nullptr);
      if (Text == nullptr) {
        Status = EFI_NOT_FOUND;
        break;
      }
      Status = PageFromString(Text, Command, Sections, HelpText);
      FreePool(Text);
      if (!EFI_ERROR(Status)) {
        break;
      }
    }
    HiiRemovePackageList(HiiHandle);
  }
  (VOID) gBS->UninstallProtocolInterface(Handle, &gDevicePathGuid,
                                         const_cast<HELP_DEVICE_PATH *>(&kHelpDevicePath));
  return Status;
}

// The image is loaded, never started: its help is data.
[[nodiscard]] EFI_STATUS PageInImage(const CHAR16 *Path, const CHAR16 *Command,
                                     const CHAR16 *Sections, CHAR16 **HelpText) {
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = Shell()->GetDevicePathFromFilePath(Path);
  if (DevicePath == nullptr) {
    return EFI_NOT_FOUND;
  }
  EFI_HANDLE Image = nullptr;
  EFI_STATUS Status = gBS->LoadImage(FALSE, gImageHandle, DevicePath, nullptr, 0, &Image);
  FreePool(DevicePath);
  if (EFI_ERROR(Status)) {
    // A refused image may be loaded all the same.
    if (Status == EFI_SECURITY_VIOLATION && Image != nullptr) {
      (VOID) gBS->UnloadImage(Image);
    }
    return Status;
  }
  VOID *Interface = nullptr;
  Status = gBS->OpenProtocol(Image, &gPackageListGuid, &Interface, gImageHandle, nullptr,
                             EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (!EFI_ERROR(Status)) {
    Status = PageInPackageList(static_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Interface), Command,
                               Sections, HelpText);
  }
  (VOID) gBS->UnloadImage(Image);
  return Status;
}

}  // namespace

[[nodiscard]] EFI_STATUS ManFileFindTitle(SHELL_FILE_HANDLE Handle, const CHAR16 *Command,
                                          BOOLEAN *Ascii) {
  if (Handle == nullptr || Command == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (const CHAR16 *Walk = Command; *Walk != u'\0'; Walk++) {
    if (*Walk == u'\\' || *Walk == u'/' || *Walk == u':') {
      Command = Walk + 1;
    }
  }
  auto *Line = static_cast<CHAR16 *>(AllocateZeroedPool(kLineBytes));
  if (Line == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = EFI_NOT_FOUND;
  for (;;) {
    EFI_STATUS Read = ReadLine(Handle, Line, Ascii);
    if (Read == EFI_END_OF_FILE) {
      Status = EFI_NOT_FOUND;
      break;
    }
    if (EFI_ERROR(Read)) {
      Status = Read;
      break;
    }
    const CHAR16 *Name = TitleName(Line);
    if (Name != nullptr) {
      Status = TitleMatches(Name, Command) ? EFI_SUCCESS : EFI_NOT_FOUND;
      break;
    }
  }
  FreePool(Line);
  return Status;
}

[[nodiscard]] EFI_STATUS ManFileFindSection(SHELL_FILE_HANDLE Handle, const CHAR16 *Sections,
                                            CHAR16 **HelpText, UINTN *HelpSize, BOOLEAN *Ascii) {
  if (Handle == nullptr || HelpText == nullptr || HelpSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Line = static_cast<CHAR16 *>(AllocateZeroedPool(kLineBytes));
  if (Line == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  BOOLEAN Selected = FALSE;
  BOOLEAN Copied = FALSE;
  // The end of the source ends the page as a new title does.
  EFI_STATUS Failure = EFI_SUCCESS;
  for (;;) {
    EFI_STATUS Read = ReadLine(Handle, Line, Ascii);
    if (EFI_ERROR(Read)) {
      Failure = Read == EFI_END_OF_FILE ? EFI_SUCCESS : Read;
      break;
    }
    if (StartsWith(Line, u".TH")) {
      break;
    }
    if (Line[0] == u'#') {
      continue;
    }
    if (StartsWith(Line, u".SH")) {
      const CHAR16 *Name = Line + 3;
      while (*Name == u' ') {
        Name++;
      }
      Selected = SectionChosen(Sections, Name);
      continue;
    }
    if (Selected) {
      if (StrAppendGrow(HelpText, HelpSize, Line, 0) == nullptr ||
          StrAppendGrow(HelpText, HelpSize, u"\r\n", 0) == nullptr) {
        Failure = EFI_OUT_OF_RESOURCES;
        break;
      }
      Copied = TRUE;
    }
  }
  FreePool(Line);
  if (Copied) {
    return Failure;
  }
  return EFI_ERROR(Failure) ? Failure : EFI_NOT_FOUND;
}

[[nodiscard]] EFI_STATUS ManPageHelpText(const CHAR16 *ManFileName, const CHAR16 *Command,
                                         const CHAR16 *Sections, CHAR16 **HelpText) {
  if (ManFileName == nullptr || Command == nullptr || HelpText == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *HelpText = nullptr;
  EFI_STATUS Status = EFI_NOT_FOUND;

  COMMAND_REGISTRATION *Registration = ShellCommandFindRegistration(Command);
  if (Registration != nullptr && Registration->HiiHandle != nullptr) {
    CHAR16 *Text = HiiGetStringById(Registration->HiiHandle, Registration->ManFormatHelp, nullptr);
    if (Text != nullptr) {
      Status = PageFromString(Text, Command, Sections, HelpText);
      FreePool(Text);
      if (!EFI_ERROR(Status)) {
        return Status;
      }
    }
  }

  EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *Dynamic = ShellCommandLookupDynamic(Command);
  if (Dynamic != nullptr) {
    CHAR16 *Text = Dynamic->GetHelp(Dynamic, "en");
    if (Text != nullptr) {
      Status = PageFromString(Text, Command, Sections, HelpText);
      FreePool(Text);
      if (!EFI_ERROR(Status)) {
        return Status;
      }
    }
  }

  CHAR16 *ManName = NameWithExtension(ManFileName, nullptr, u".man");
  if (ManName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *Found = ShellFileFindInPath(ManName);
  if (Found != nullptr) {
    Status = PageFromFile(Found, Command, Sections, HelpText);
    FreePool(Found);
  }
  if (EFI_ERROR(Status)) {
    Status = PageBesideTheShell(ManName, Command, Sections, HelpText);
  }
  FreePool(ManName);
  if (!EFI_ERROR(Status)) {
    return Status;
  }

  CHAR16 *ImageName = NameWithExtension(ManFileName, u".man", u".efi");
  if (ImageName == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Found = ShellFileFindInPath(ImageName);
  FreePool(ImageName);
  if (Found != nullptr) {
    Status = PageInImage(Found, Command, Sections, HelpText);
    FreePool(Found);
  }
  if (EFI_ERROR(Status) && *HelpText != nullptr) {
    FreePool(*HelpText);
    *HelpText = nullptr;
  }
  return Status;
}

EFI_STATUS EFIAPI EfiShellGetHelpText(const CHAR16 *CommandString, const CHAR16 *Sections,
                                      CHAR16 **HelpText) {
  // clang-format off
  ASSERT(CommandString != ((void *) 0));
  ASSERT(HelpText != ((void *) 0));
  // clang-format on
  if (CommandString == nullptr || HelpText == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  COMMAND_REGISTRATION *Registration = ShellCommandFindRegistration(CommandString);
  const CHAR16 *ManFileName = Registration != nullptr && Registration->GetManFileName != nullptr
                                  ? Registration->GetManFileName()
                                  : nullptr;
  if (ManFileName != nullptr) {
    return ManPageHelpText(ManFileName, CommandString, Sections, HelpText);
  }
  // A name ending in ".efi", in any case, has the page of the name without it.
  UINTN Length = StrLen(CommandString);
  if (Length > 4 && ShellCommandCompareNames(CommandString + Length - 4, u".efi") == 0) {
    auto *Base = static_cast<CHAR16 *>(AllocateZeroedPool((Length - 3) * sizeof(CHAR16)));
    if (Base == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    CopyMem(Base, CommandString, (Length - 4) * sizeof(CHAR16));
    EFI_STATUS Status = ManPageHelpText(Base, Base, Sections, HelpText);
    FreePool(Base);
    return Status;
  }
  return ManPageHelpText(CommandString, CommandString, Sections, HelpText);
}
