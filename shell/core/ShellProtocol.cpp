// The shell protocol table and the members whose logic lives with it: running a command line,
// files by shell path and special name, roots, the page-break state, device and GUID names.
#include "shell/core/ShellProtocol.h"

#include "Protocol/ComponentName.h"
#include "Protocol/ComponentName2.h"
#include "Protocol/SimpleFileSystem.h"
#include "shell/core/Environment.h"
#include "shell/core/FileLists.h"
#include "shell/core/FileObjects.h"
#include "shell/core/Maps.h"
#include "shell/core/ShellInfo.h"
#include "shell/core/ShellServices.h"
#include "shell/lib/ShellCommandLib.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/String.h"
#include "support/uefi/DevicePathNode.h"
#include "support/uefi/DevicePathText.h"
#include "support/uefi/DevicePathUtilities.h"
#include "support/uefi/FileHandle.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Fills the shell protocol table and holds the logic of its members that run command lines, open
// files and name devices and GUIDs. A file name is first checked for the special names, and an
// ordinary one becomes a device path, whose volume root is opened and then walked one node at a
// time. Command lines go to a nested copy of this shell unless nesting is switched off, in which
// case they run here under a temporary environment. Volume roots get a path record tied to the
// handle's address, so closing drops the record before the handle. Nesting, page-break and
// standard-input state is read from ShellInfoObject.
EFI_GUID gFileSystemGuid = gEfiSimpleFileSystemProtocolGuid;
// The boot and runtime services take a pointer to a non-const EFI_GUID, so these writable objects
// can be passed without a cast.
EFI_GUID gDevicePathGuid = gEfiDevicePathProtocolGuid;
EFI_GUID gEnvGuid = gShellVariableGuid;
EFI_GUID gComponentName2Guid = gEfiComponentName2ProtocolGuid;
EFI_GUID gComponentNameGuid = gEfiComponentNameProtocolGuid;

// SHELL_FILE_HANDLE is opaque to callers. The cast relies on each handle being an
// EFI_FILE_PROTOCOL, which is also why the console, NUL and variable files are objects with that
// interface.
EFI_FILE_PROTOCOL *File(SHELL_FILE_HANDLE Handle) {
  return static_cast<EFI_FILE_PROTOCOL *>(Handle);
}

// Compares only as many characters as Prefix has. A Text shorter than Prefix differs at its
// terminator, so ">" does not match ">v".
BOOLEAN StartsWith(const CHAR16 *Text, const CHAR16 *Prefix) {
  return StrnCompare(Text, Prefix, StrLen(Prefix)) == 0;
}

BOOLEAN IsNulName(const CHAR16 *Name) {
  return ShellCommandCompareNames(Name, u"NUL") == 0 ||
         ShellCommandCompareNames(Name, u"NULL") == 0;
}

// The variable file for ">v" and a name. Non-volatile variables and the names only the shell
// may set cannot be written through it.
[[nodiscard]] EFI_STATUS OpenVariableFile(const CHAR16 *Name, BOOLEAN Write,
                                          SHELL_FILE_HANDLE *FileHandle) {
  // EnvVarIsVolatile reports through this variable, and its error ends the open before any file
  // object is made.
  BOOLEAN Volatile = TRUE;
  EFI_STATUS Status = EnvVarIsVolatile(Name, &Volatile);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The test applies to writing only: a non-volatile or read-only variable can still be opened for
  // reading.
  if (Write && (!Volatile || ShellEnvIsReadOnly(Name))) {
    return EFI_INVALID_PARAMETER;
  }
  *FileHandle = EnvVarFileCreate(Name);
  return *FileHandle == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

// "nonesting" set to "True" in any case.
BOOLEAN NestingDisabled() {
  // A zero size makes GetVariable report the size needed. EFI_BUFFER_TOO_SMALL is therefore the
  // answer that means the variable exists, and any other status counts as not set.
  UINTN Size = 0;
  if (gRT->GetVariable(const_cast<CHAR16 *>(u"nonesting"), &gEnvGuid, nullptr, &Size, nullptr) !=
      EFI_BUFFER_TOO_SMALL) {
    return FALSE;
  }
  // A variable may be stored without a terminator, so one zeroed CHAR16 is kept after it. "True"
  // stored as 8 bytes gets a 10-byte buffer.
  auto *Value = static_cast<CHAR16 *>(AllocateZeroedPool(Size + sizeof(CHAR16)));
  if (Value == nullptr) {
    return FALSE;
  }
  // A failed second read or a different value gives FALSE, so nesting stays on unless the variable
  // clearly says otherwise.
  BOOLEAN Disabled = !EFI_ERROR(gRT->GetVariable(const_cast<CHAR16 *>(u"nonesting"), &gEnvGuid,
                                                 nullptr, &Size, Value)) &&
                     ShellCommandCompareNames(Value, u"True") == 0;
  FreePool(Value);
  return Disabled;
}

// The nested shell reads the line back from its load options exactly as the parent would have
// read it: image start drops one caret before each '#', so such a caret is doubled, and a first
// word that begins with '-' is escaped so that it is not taken for an option of the shell.
CHAR16 *NestedShellLine(const CHAR16 *CommandLine) {
  static constexpr CHAR16 kPrefix[] = u"Shell.efi -exit ";
  const CHAR16 *Line = CommandLine == nullptr ? u"" : CommandLine;
  // Leading spaces are dropped so that the '-' test below sees the first character of the first
  // word.
  while (*Line == u' ') {
    Line++;
  }
  // Counts the carets to be added, and must use the same conditions as the copy below or the
  // buffer would be too small. For "-a ^#" Extra is 2, so with the 16-character prefix the buffer
  // holds 16 + 5 + 2 + 1 = 24 characters.
  UINTN Extra = *Line == u'-' ? 1 : 0;
  for (const CHAR16 *Walk = Line; *Walk != u'\0'; Walk++) {
    Extra += Walk[0] == u'^' && Walk[1] == u'#' ? 1 : 0;
  }
  // sizeof counts the terminator, which is taken off so that the command follows the prefix
  // directly.
  UINTN PrefixLength = sizeof(kPrefix) / sizeof(CHAR16) - 1;
  auto *Text = static_cast<CHAR16 *>(
      AllocateZeroedPool((PrefixLength + StrLen(Line) + Extra + 1) * sizeof(CHAR16)));
  if (Text == nullptr) {
    return nullptr;
  }
  CopyMem(Text, kPrefix, PrefixLength * sizeof(CHAR16));
  CHAR16 *Target = Text + PrefixLength;
  if (*Line == u'-') {
    *Target++ = u'^';
  }
  // Copies the line and doubles a caret that stands before '#'. "-a ^#" ends up as "Shell.efi
  // -exit ^-a ^^#". The zeroed pool already supplies the terminator.
  for (const CHAR16 *Walk = Line; *Walk != u'\0'; Walk++) {
    if (Walk[0] == u'^' && Walk[1] == u'#') {
      *Target++ = u'^';
    }
    *Target++ = *Walk;
  }
  return Text;
}

// Starts the shell's own image again, found by joining its device path and file path, with the
// command as its load options. The status returned tells whether the start worked, while the
// command's own result travels through StatusCode. Path and Text belong to this function and are
// freed after the image start returns.
[[nodiscard]] EFI_STATUS ExecuteNested(EFI_HANDLE *ParentImageHandle, const CHAR16 *CommandLine,
                                       CHAR16 **Environment, EFI_STATUS *StatusCode) {
  EFI_DEVICE_PATH_PROTOCOL *Path =
      AppendDevicePath(ShellInfoObject.ImageDevicePath, ShellInfoObject.ImageFilePath);
  if (Path == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR16 *Text = NestedShellLine(CommandLine);
  if (Text == nullptr) {
    FreePool(Path);
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = ShellStartImage(ParentImageHandle, Path, Text, Environment, StatusCode);
  FreePool(Path);
  FreePool(Text);
  return Status;
}

// The name a driver gives Controller (or Child on it), through component name 2 or 1.
const CHAR16 *ControllerName(EFI_HANDLE Driver, EFI_HANDLE Controller, EFI_HANDLE Child,
                             const CHAR8 *Language) {
  VOID *Interface = nullptr;
  // Component name 2 is tried first and the older protocol only if that fails.
  // EFI_OPEN_PROTOCOL_GET_PROTOCOL needs no matching CloseProtocol.
  if (EFI_ERROR(gBS->OpenProtocol(Driver, &gComponentName2Guid, &Interface, gImageHandle, nullptr,
                                  EFI_OPEN_PROTOCOL_GET_PROTOCOL)) &&
      EFI_ERROR(gBS->OpenProtocol(Driver, &gComponentNameGuid, &Interface, gImageHandle, nullptr,
                                  EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return nullptr;
  }
  // Both revisions have the same layout.
  auto *Names = static_cast<EFI_COMPONENT_NAME2_PROTOCOL *>(Interface);
  CHAR8 *Best = BestDriverLanguage(Names->SupportedLanguages, Language);
  const CHAR16 *Name = nullptr;
  // A null Child asks for the name of Controller itself. On an error Name is reset, so nothing a
  // driver left in it is used. The string belongs to the driver and must not be freed, unlike
  // Best.
  if (EFI_ERROR(Names->GetControllerName(Names, Controller, Child, Best, &Name))) {
    Name = nullptr;
  }
  if (Best != nullptr) {
    FreePool(Best);
  }
  return Name;
}

// The first name the drivers of Device give it, with Child as the child handle.
const CHAR16 *NameFromDrivers(EFI_HANDLE Device, EFI_HANDLE Child, const CHAR8 *Language) {
  UINTN Count = 0;
  EFI_HANDLE *Drivers = nullptr;
  // The two roles together select the driver-binding handles that manage Device.
  if (EFI_ERROR(FindRelatedHandles(nullptr, Device, RoleDriverBinding | RoleDeviceDriver, &Count,
                                   &Drivers))) {
    return nullptr;
  }
  const CHAR16 *Name = nullptr;
  // Stops at the first driver that gives a name, so the order of the returned handles decides
  // between several.
  for (UINTN Index = 0; Index < Count && Name == nullptr; Index++) {
    Name = ControllerName(Drivers[Index], Device, Child, Language);
  }
  if (Drivers != nullptr) {
    FreePool(Drivers);
  }
  return Name;
}

// Tries the component names first, then the device path text, each only if its flag is set. With
// both flags the device path is the fallback for a device that no driver names.
[[nodiscard]] EFI_STATUS EFIAPI EfiShellGetDeviceName(EFI_HANDLE DeviceHandle,
                                                      EFI_SHELL_DEVICE_NAME_FLAGS Flags,
                                                      CHAR8 *Language, CHAR16 **BestDeviceName) {
  // At least one known flag is required, since without one there would be no source to ask.
  if (BestDeviceName == nullptr || DeviceHandle == nullptr ||
      (Flags & (EFI_DEVICE_NAME_USE_COMPONENT_NAME | EFI_DEVICE_NAME_USE_DEVICE_PATH)) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  *BestDeviceName = nullptr;
  if ((Flags & EFI_DEVICE_NAME_USE_COMPONENT_NAME) != 0) {
    const CHAR16 *Name = NameFromDrivers(DeviceHandle, nullptr, Language);
    // The device's own drivers had no name for it. A bus driver names its children through the
    // parent controller, so each parent is asked with this device as the child until one answers.
    if (Name == nullptr) {
      UINTN Count = 0;
      EFI_HANDLE *Parents = nullptr;
      if (!EFI_ERROR(FindRelatedHandles(nullptr, DeviceHandle, RoleParent, &Count, &Parents))) {
        for (UINTN Index = 0; Index < Count && Name == nullptr; Index++) {
          Name = NameFromDrivers(Parents[Index], DeviceHandle, Language);
        }
        if (Parents != nullptr) {
          FreePool(Parents);
        }
      }
    }
    // The driver keeps its string, so the caller gets a pool copy. If that copy fails the call
    // ends with EFI_OUT_OF_RESOURCES and does not go on to the device path.
    if (Name != nullptr) {
      *BestDeviceName = static_cast<CHAR16 *>(AllocatePoolCopy(StrSize(Name), Name));
      return *BestDeviceName == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
    }
  }
  if ((Flags & EFI_DEVICE_NAME_USE_DEVICE_PATH) != 0) {
    VOID *Interface = nullptr;
    // A missing device path or a failed conversion falls through to EFI_NOT_FOUND, with
    // *BestDeviceName left null.
    if (!EFI_ERROR(gBS->HandleProtocol(DeviceHandle, &gDevicePathGuid, &Interface))) {
      *BestDeviceName =
          ConvertDevicePathToText(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Interface), TRUE, TRUE);
      if (*BestDeviceName != nullptr) {
        return EFI_SUCCESS;
      }
    }
  }
  return EFI_NOT_FOUND;
}

[[nodiscard]] EFI_STATUS EFIAPI EfiShellGetGuidName(const EFI_GUID *Guid, const CHAR16 **GuidName) {
  if (Guid == nullptr || GuidName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *Name = ProtocolNameFromGuid(Guid, nullptr);
  if (Name == nullptr) {
    return EFI_NOT_FOUND;
  }
  // An empty name counts as no name. It is still an allocated buffer and has to be freed here.
  if (*Name == u'\0') {
    FreePool(Name);
    return EFI_NOT_FOUND;
  }
  *GuidName = static_cast<CHAR16 *>(ShellFreeLater(Name));
  return EFI_SUCCESS;
}

// Copies the GUID out only on success. Found points at the library's GUID, so it is not freed, and
// on failure the caller's Guid keeps its old value.
[[nodiscard]] EFI_STATUS EFIAPI EfiShellGetGuidFromName(const CHAR16 *GuidName, EFI_GUID *Guid) {
  if (GuidName == nullptr || Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_GUID *Found = nullptr;
  EFI_STATUS Status = GuidFromProtocolName(GuidName, nullptr, &Found);
  if (!EFI_ERROR(Status)) {
    CopyMem(Guid, Found, sizeof(EFI_GUID));
  }
  return Status;
}

BOOLEAN EFIAPI EfiShellBatchIsActive() { return ShellCommandCurrentScript() != nullptr; }
BOOLEAN EFIAPI EfiShellIsRootShell() { return ShellInfoObject.RootShell; }
// Enabling, disabling and querying share one flag in ShellInfoObject, so a change is seen by
// whoever next reads that flag.
VOID EFIAPI EfiShellEnablePageBreak() { ShellInfoObject.PageBreakEnabled = TRUE; }
VOID EFIAPI EfiShellDisablePageBreak() { ShellInfoObject.PageBreakEnabled = FALSE; }
BOOLEAN EFIAPI EfiShellGetPageBreak() { return ShellInfoObject.PageBreakEnabled; }

// This and the following file members answer a null handle themselves, because the casts and
// helpers behind them need a real file object. This one has no status to return and gives a null
// pointer instead of EFI_INVALID_PARAMETER.
EFI_FILE_INFO *EFIAPI EfiShellGetFileInfo(SHELL_FILE_HANDLE FileHandle) {
  return FileHandle == nullptr ? nullptr : GetFileInfo(File(FileHandle));
}

// The protocol member takes const data while the helper's parameter is non-const, hence the cast.
[[nodiscard]] EFI_STATUS EFIAPI EfiShellSetFileInfo(SHELL_FILE_HANDLE FileHandle,
                                                    const EFI_FILE_INFO *FileInfo) {
  return FileHandle == nullptr
             ? EFI_INVALID_PARAMETER
             : SetFileInfo(File(FileHandle), const_cast<EFI_FILE_INFO *>(FileInfo));
}

[[nodiscard]] EFI_STATUS EFIAPI EfiShellReadFile(SHELL_FILE_HANDLE FileHandle, UINTN *ReadSize,
                                                 VOID *Buffer) {
  return FileHandle == nullptr ? EFI_INVALID_PARAMETER
                               : ReadFile(File(FileHandle), ReadSize, Buffer);
}

[[nodiscard]] EFI_STATUS EFIAPI EfiShellWriteFile(SHELL_FILE_HANDLE FileHandle, UINTN *BufferSize,
                                                  VOID *Buffer) {
  return FileHandle == nullptr ? EFI_INVALID_PARAMETER
                               : WriteFile(File(FileHandle), BufferSize, Buffer);
}

[[nodiscard]] EFI_STATUS EFIAPI EfiShellDeleteFile(SHELL_FILE_HANDLE FileHandle) {
  return FileHandle == nullptr ? EFI_INVALID_PARAMETER : DeleteFile(File(FileHandle));
}

[[nodiscard]] EFI_STATUS EFIAPI EfiShellGetFilePosition(SHELL_FILE_HANDLE FileHandle,
                                                        UINT64 *Position) {
  return FileHandle == nullptr ? EFI_INVALID_PARAMETER
                               : GetFilePosition(File(FileHandle), Position);
}

[[nodiscard]] EFI_STATUS EFIAPI EfiShellSetFilePosition(SHELL_FILE_HANDLE FileHandle,
                                                        UINT64 Position) {
  return FileHandle == nullptr ? EFI_INVALID_PARAMETER
                               : SetFilePosition(File(FileHandle), Position);
}

[[nodiscard]] EFI_STATUS EFIAPI EfiShellFlushFile(SHELL_FILE_HANDLE FileHandle) {
  return FileHandle == nullptr ? EFI_INVALID_PARAMETER : FlushFile(File(FileHandle));
}

[[nodiscard]] EFI_STATUS EFIAPI EfiShellGetFileSize(SHELL_FILE_HANDLE FileHandle, UINT64 *Size) {
  return FileHandle == nullptr ? EFI_INVALID_PARAMETER : GetFileSize(File(FileHandle), Size);
}

}  // namespace

// Runs CommandLine either in a nested shell or in this one. The nested shell is the normal case:
// running in place takes both the SHELL_INIT_NO_NEST bit and "nonesting" set to "True". In place,
// a given Environment replaces the current variables for the length of the command, and a null one
// leaves them as they are.
EFI_STATUS EFIAPI EfiShellExecute(EFI_HANDLE *ParentImageHandle, CHAR16 *CommandLine,
                                  CHAR16 **Environment, EFI_STATUS *StatusCode) {
  if ((ShellInfoObject.ShellInitSettings.Bits & SHELL_INIT_NO_NEST) == 0 || !NestingDisabled()) {
    return ExecuteNested(ParentImageHandle, CommandLine, Environment, StatusCode);
  }
  LIST_LINK Saved;
  InitListHead(&Saved);
  if (Environment != nullptr) {
    // The current variables must be saved before EnvVarReplaceAll, because Saved is the only
    // source for putting them back.
    EFI_STATUS Status = EnvVarListLoad(&Saved);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Status = EnvVarReplaceAll(Environment);
    // Storage and cache are separate, so the cache is reloaded after the replacement. Otherwise
    // the command would still be answered with the old values.
    if (!EFI_ERROR(Status)) {
      Status = EnvVarCacheReload();
    }
    // The replacement may have been partly done when it failed, so storage and cache are both put
    // back before the error is returned, and the command is not run.
    if (EFI_ERROR(Status)) {
      EFI_STATUS CleanupStatus = EnvVarListStore(&Saved);
      ASSERT_EFI_ERROR(CleanupStatus);
      CleanupStatus = EnvVarCacheReload();
      ASSERT_EFI_ERROR(CleanupStatus);
      return Status;
    }
  }
  // Status tells whether the line could be run, and StatusCode receives the command's own status.
  // The restore below runs whatever the result, and a failure there is only asserted, so it does
  // not replace Status.
  EFI_STATUS Status = ShellRunCommandLine(CommandLine, StatusCode);
  if (Environment != nullptr) {
    // The cache must answer for what is in storage again, not for the temporary set.
    EFI_STATUS CleanupStatus = EnvVarListStore(&Saved);
    ASSERT_EFI_ERROR(CleanupStatus);
    CleanupStatus = EnvVarCacheReload();
    ASSERT_EFI_ERROR(CleanupStatus);
  }
  return Status;
}

// The path record is dropped first because it is found by the handle's address. After Close that
// address may be given to another file, which would then inherit the old name.
EFI_STATUS EFIAPI EfiShellClose(SHELL_FILE_HANDLE FileHandle) {
  (VOID) ShellCommandForgetFileHandle(FileHandle);
  if (FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return File(FileHandle)->Close(File(FileHandle));
}

// Opens the volume on DeviceHandle and, if the volume has map names, records them for the root.
// The device needs both a file system and a device path, and lacking either gives EFI_NOT_FOUND.
EFI_STATUS EFIAPI EfiShellOpenRootByHandle(EFI_HANDLE DeviceHandle, SHELL_FILE_HANDLE *FileHandle) {
  if (FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  VOID *FileSystem = nullptr;
  VOID *DevicePath = nullptr;
  if (EFI_ERROR(gBS->OpenProtocol(DeviceHandle, &gFileSystemGuid, &FileSystem, gImageHandle,
                                  nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL)) ||
      EFI_ERROR(gBS->OpenProtocol(DeviceHandle, &gDevicePathGuid, &DevicePath, gImageHandle,
                                  nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return EFI_NOT_FOUND;
  }
  auto *Volume = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(FileSystem);
  EFI_FILE_PROTOCOL *Root = nullptr;
  EFI_STATUS Status = Volume->OpenVolume(Volume, &Root);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The map lookup takes the pointer by address and may move it, so it gets a local one. A volume
  // without a mapping still opens, only without a path record.
  auto *Path = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(DevicePath);
  if (const CHAR16 *Names = EfiShellGetMapFromDevicePath(&Path); Names != nullptr) {
    (VOID) ShellCommandAddFileHandle(Root, Names);
  }
  *FileHandle = Root;
  return EFI_SUCCESS;
}

// LocateDevicePath finds the device with a file system that best matches the start of the path. It
// moves Rest past the matched part, which is not needed here, and the caller's pointer stays
// unchanged.
EFI_STATUS EFIAPI EfiShellOpenRoot(EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                   SHELL_FILE_HANDLE *FileHandle) {
  if (FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_HANDLE Handle = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *Rest = DevicePath;
  if (DevicePath == nullptr || EFI_ERROR(gBS->LocateDevicePath(&gFileSystemGuid, &Rest, &Handle))) {
    return EFI_NOT_FOUND;
  }
  return EfiShellOpenRootByHandle(Handle, FileHandle);
}

// Missing directories on the way are not created: a file is only ever created in a directory
// that exists.
[[nodiscard]] EFI_STATUS ShellOpenFileByDevicePath(EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                   SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode,
                                                   UINT64 Attributes) {
  if (FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *FileHandle = nullptr;
  // Current is the one handle held open during the walk: first the root, then each directory in
  // turn. Each way out either closes it or hands it to the caller.
  SHELL_FILE_HANDLE Current = nullptr;
  EFI_STATUS Status = EfiShellOpenRoot(DevicePath, &Current);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_DEVICE_PATH_PROTOCOL *Rest = DevicePath;
  EFI_HANDLE Device = nullptr;
  // EfiShellOpenRoot keeps the remainder of the path to itself, so the lookup is repeated to get
  // the file nodes after the volume part in Rest.
  Status = gBS->LocateDevicePath(&gFileSystemGuid, &Rest, &Device);
  if (EFI_ERROR(Status)) {
    (VOID) EfiShellClose(Current);
    return Status;
  }
  // If nothing follows the volume part the loop does not run, and the root itself is returned with
  // its path record in place.
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Rest; !IsDevicePathEnd(Node);
       Node = GetNextDevicePathNode(Node)) {
    // Device path nodes are packed and may start at an odd address, while PathName is read as
    // CHAR16 text. The pool copy gives it proper alignment.
    auto *Aligned =
        static_cast<FILEPATH_DEVICE_PATH *>(AllocatePoolCopy(GetDevicePathNodeLength(Node), Node));
    if (Aligned == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    // Only file path nodes can be opened below a volume, so any other kind ends the walk.
    if (Aligned->Header.Type != MEDIA_DEVICE_PATH || Aligned->Header.SubType != MEDIA_FILEPATH_DP) {
      FreePool(Aligned);
      Status = EFI_UNSUPPORTED;
      break;
    }
    // Only the last node gets the caller's mode and attributes. For the nodes "\a" and "b.txt"
    // with create, read and write, "\a" is opened with read and write only and attributes 0, then
    // "b.txt" with all three bits.
    BOOLEAN Last = IsDevicePathEnd(GetNextDevicePathNode(Node));
    EFI_FILE_PROTOCOL *Next = nullptr;
    Status = File(Current)->Open(File(Current), &Next, Aligned->PathName,
                                 Last ? OpenMode : OpenMode & ~EFI_FILE_MODE_CREATE,
                                 Last ? Attributes : 0);
    FreePool(Aligned);
    // Current is still the parent here, so the check after the loop closes it. On success the
    // parent is closed only once Next is open, because Open works relative to it.
    if (EFI_ERROR(Status)) {
      break;
    }
    (VOID) EfiShellClose(Current);
    Current = Next;
  }
  if (EFI_ERROR(Status)) {
    (VOID) EfiShellClose(Current);
    return Status;
  }
  // Only a volume root keeps a path record, and OpenRoot made it already: a second record for
  // the same handle would outlive its CloseFile and name whatever handle comes next at that
  // address.
  *FileHandle = Current;
  return EFI_SUCCESS;
}

// Checks the special names in turn and treats the rest as a shell path. ">i", ">o" and ">e" must
// match in full, while ">v" is a prefix. The console and NUL handles returned are shared objects,
// not new ones for each call.
EFI_STATUS EFIAPI EfiShellOpenFileByName(const CHAR16 *FileName, SHELL_FILE_HANDLE *FileHandle,
                                         UINT64 OpenMode) {
  if (FileName == nullptr || FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *FileHandle = nullptr;
  // Standard input can only be read, so a mode with the write bit is refused. ">o" and ">e" below
  // refuse the read bit in the same way.
  if (StrCompare(FileName, u">i") == 0) {
    if ((OpenMode & EFI_FILE_MODE_WRITE) != 0) {
      return EFI_INVALID_PARAMETER;
    }
    *FileHandle = ShellInfoObject.NewShellParametersProtocol->StdIn;
    ASSERT(*FileHandle != nullptr);
    // The assertion returns in the shell: no standard input is nothing to read, not a success
    // with no handle.
    return *FileHandle == nullptr ? EFI_NOT_FOUND : EFI_SUCCESS;
  }
  if (StrCompare(FileName, u">o") == 0) {
    if ((OpenMode & EFI_FILE_MODE_READ) != 0) {
      return EFI_INVALID_PARAMETER;
    }
    *FileHandle = &FileInterfaceStdOut;
    return EFI_SUCCESS;
  }
  if (IsNulName(FileName)) {
    *FileHandle = &FileInterfaceNulFile;
    return EFI_SUCCESS;
  }
  if (StrCompare(FileName, u">e") == 0) {
    if ((OpenMode & EFI_FILE_MODE_READ) != 0) {
      return EFI_INVALID_PARAMETER;
    }
    *FileHandle = &FileInterfaceStdErr;
    return EFI_SUCCESS;
  }
  if (StartsWith(FileName, u">v")) {
    // The variable's name starts after the two characters of ">v", so ">vpath" opens the variable
    // "path".
    return OpenVariableFile(FileName + 2, (OpenMode & EFI_FILE_MODE_WRITE) != 0, FileHandle);
  }
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = EfiShellGetDevicePathFromFilePath(FileName);
  if (DevicePath == nullptr) {
    return EFI_NOT_FOUND;
  }
  // The open takes no attributes from its caller, so a file created this way gets 0.
  // EfiShellCreateFile is the route for setting them.
  EFI_STATUS Status = ShellOpenFileByDevicePath(DevicePath, FileHandle, OpenMode, 0);
  FreePool(DevicePath);
  return Status;
}

EFI_STATUS EFIAPI EfiShellCreateFile(const CHAR16 *FileName, UINT64 FileAttribs,
                                     SHELL_FILE_HANDLE *FileHandle) {
  if (FileName == nullptr || FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A variable file is opened for writing here, so the limits on non-volatile and read-only names
  // apply. FileAttribs has no meaning for it.
  if (StartsWith(FileName, u">v")) {
    return OpenVariableFile(FileName + 2, TRUE, FileHandle);
  }
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = EfiShellGetDevicePathFromFilePath(FileName);
  if (DevicePath == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Create is combined with read and write because UEFI accepts the create bit only in that
  // combination. A file that already exists is opened, not emptied.
  EFI_STATUS Status = ShellOpenFileByDevicePath(
      DevicePath, FileHandle, EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE,
      FileAttribs);
  FreePool(DevicePath);
  return Status;
}

// The NUL device has nothing to delete: a real file of that name is never touched.
EFI_STATUS EFIAPI EfiShellDeleteFileByName(const CHAR16 *FileName) {
  if (FileName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (IsNulName(FileName)) {
    return EFI_SUCCESS;
  }
  SHELL_FILE_HANDLE Handle = nullptr;
  // Deleting needs a writable handle, and the create path gives one. It opens an existing file as
  // it is, and also handles ">v" names.
  EFI_STATUS Status = EfiShellCreateFile(FileName, 0, &Handle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  (VOID) ShellCommandForgetFileHandle(Handle);
  // A file's Delete closes its handle even when the deletion fails, so the path record has to be
  // gone before this call. The handle must not be used or closed afterwards.
  return ShellProtocolTable.DeleteFile(Handle);
}

// The initialisers are matched by position, so their order must follow the members of
// EFI_SHELL_PROTOCOL exactly. The null entry before the version numbers is ExecutionBreak.
// constinit has the table filled at build time, so it needs no start-up code to run first.
constinit EFI_SHELL_PROTOCOL ShellProtocolTable = {
    EfiShellExecute,
    EfiShellGetEnv,
    EfiShellSetEnv,
    EfiShellGetAlias,
    EfiShellSetAlias,
    EfiShellGetHelpText,
    EfiShellGetDevicePathFromMap,
    EfiShellGetMapFromDevicePath,
    EfiShellGetDevicePathFromFilePath,
    EfiShellGetFilePathFromDevicePath,
    EfiShellSetMap,
    EfiShellGetCurDir,
    EfiShellSetCurDir,
    EfiShellOpenFileList,
    EfiShellFreeFileList,
    EfiShellRemoveDupInFileList,
    EfiShellBatchIsActive,
    EfiShellIsRootShell,
    EfiShellEnablePageBreak,
    EfiShellDisablePageBreak,
    EfiShellGetPageBreak,
    EfiShellGetDeviceName,
    EfiShellGetFileInfo,
    EfiShellSetFileInfo,
    EfiShellOpenFileByName,
    EfiShellClose,
    EfiShellCreateFile,
    EfiShellReadFile,
    EfiShellWriteFile,
    EfiShellDeleteFile,
    EfiShellDeleteFileByName,
    EfiShellGetFilePosition,
    EfiShellSetFilePosition,
    EfiShellFlushFile,
    EfiShellFindFiles,
    EfiShellFindFilesInDir,
    EfiShellGetFileSize,
    EfiShellOpenRoot,
    EfiShellOpenRootByHandle,
    nullptr,
    EFI_SHELL_MAJOR_VERSION,
    EFI_SHELL_MINOR_VERSION,
    EfiShellRegisterGuidName,
    EfiShellGetGuidName,
    EfiShellGetGuidFromName,
    EfiShellGetEnvEx,
};
