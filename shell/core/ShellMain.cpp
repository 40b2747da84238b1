// The shell's main routine: the global state, the console logger, the parameters record and the
// shell protocol, the options, the banner, the built-in aliases and version variables, the break
// keys, the start-up file, the prompt loop, and the tear-down in reverse.
#include "shell/core/ShellMain.h"

#include "Guid/ShellCorePackage.h"
#include "Protocol/LoadedImage.h"
#include "Protocol/ShellParameters.h"
#include "Protocol/SimpleTextOut.h"
#include "Protocol/UnicodeCollation.h"
#include "shell/core/ConsoleLogger.h"
#include "shell/core/Environment.h"
#include "shell/core/FileObjects.h"
#include "shell/core/ScriptRun.h"
#include "shell/core/ShellCoreText.h"
#include "shell/core/ShellInfo.h"
#include "shell/core/ShellOptions.h"
#include "shell/core/ShellProtocol.h"
#include "shell/core/ShellServices.h"
#include "shell/lib/MapList.h"
#include "shell/lib/ShellCommandLib.h"
#include "shell/lib/ShellLib.h"
#include "shell/lib/ShellPath.h"
#include "shell/lib/StrAppendGrow.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/base/print/Print.h"
#include "support/base/string/String.h"
#include "support/uefi/DevicePathNode.h"
#include "support/uefi/DevicePathUtilities.h"
#include "support/uefi/HiiPackageList.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Brings the shell up, runs its start-up file and prompt loop, and takes everything down again.
// ShellMain resets the global state and calls StartUp, whose steps build on earlier ones; TearDown
// then runs whether StartUp succeeded or not, and reads SHELL_STARTED and null pointers to see how
// far it got. ShellInfoObject and ShellProtocolTable carry the state the steps share. Lines from
// the options and the prompt go through ShellRunCommandLine, startup.nsh through ShellRunScript.
// BreakKeyNotify is called from the console driver and reaches the rest only through the break
// event and the OutputHalted flag.
EFI_GUID gParametersGuid = gEfiShellParametersProtocolGuid;
EFI_GUID gShellGuid = gEfiShellProtocolGuid;
EFI_GUID gLoadedImageGuid = gEfiLoadedImageProtocolGuid;
EFI_GUID gDevicePathGuid = gEfiDevicePathProtocolGuid;
EFI_GUID gTextInExGuid = gEfiSimpleTextInputExProtocolGuid;

// ESC has no character of its own: it arrives as this scan code with UnicodeChar zero, so
// CountdownSkips tests both fields.
constexpr UINT16 kEscScanCode = 0x17;

// What start-up set up, so that the tear-down undoes exactly that.
struct SHELL_STARTED {
  BOOLEAN Logger;
  BOOLEAN Parameters;
  BOOLEAN Protocol;
  BOOLEAN EnvironmentLoaded;
  // The buffer from ShellReadCommandLine. StartUp hands it to ShellParseOptions, and it is freed
  // in TearDown apart from Argv.
  CHAR16 *CommandLine;
  // The saved pair means something only while NulInput is set, which is how RestoreConsoleInput
  // knows that a swap took place.
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *SavedConIn;
  EFI_HANDLE SavedConInHandle;
  FILE_TEXT_IN *NulInput;
  // Set only when the NUL file could not back the text input and a memory file had to; it must
  // outlive NulInput, which reads from it.
  EFI_FILE_PROTOCOL *NulInputFile;
};

// Usable only once InstallShellProtocol has stored the table in ShellInfoObject.
EFI_SHELL_PROTOCOL *Shell() { return ShellInfoObject.NewEfiShellProtocol; }

// Must run before StartUp: the list heads have to be valid, empty lists even when start-up fails
// at its first step, since TearDown walks several of them regardless.
VOID InitialiseState() {
  ShellInfoObject.PageBreakEnabled = FALSE;
  ShellInfoObject.ImageDevicePath = nullptr;
  ShellInfoObject.ImageFilePath = nullptr;
  ShellInfoObject.InsertMode = TRUE;
  ShellInfoObject.ScreensToKeep = 3;
  // The countdown before startup.nsh lasts five seconds unless "-delay" says otherwise.
  ShellInfoObject.ShellInitSettings.Delay = 5;
  InitListHead(&ShellInfoObject.BufferToFreeList);
  InitListHead(&ShellInfoObject.HistoryList);
  InitListHead(&ShellInfoObject.SplitList);
  InitListHead(&ShellInfoObject.OldShellList);
  InitListHead(&gShellEnvVarList);
}

// Whether this is the root shell is decided by the image handle: if it already carries shell
// parameters, a parent shell put them there. A root shell installs a new record; a nested one
// swaps its record in for the parent's and remembers the parent's, so that TearDown can swap it
// back.
[[nodiscard]] EFI_STATUS InstallParameters(EFI_HANDLE ImageHandle, SHELL_STARTED *Started) {
  VOID *Parent = nullptr;
  if (EFI_ERROR(gBS->OpenProtocol(ImageHandle, &gParametersGuid, &Parent, ImageHandle, nullptr,
                                  EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    ShellInfoObject.RootShell = TRUE;
    ShellInfoObject.ParentShellParameters = nullptr;
  } else {
    ShellInfoObject.RootShell = FALSE;
    ShellInfoObject.ParentShellParameters = static_cast<EFI_SHELL_PARAMETERS_PROTOCOL *>(Parent);
  }
  auto *Parameters = static_cast<EFI_SHELL_PARAMETERS_PROTOCOL *>(
      AllocateZeroedPool(sizeof(EFI_SHELL_PARAMETERS_PROTOCOL)));
  if (Parameters == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Stored before it is filled in, so that TearDown frees the record even if a later step fails.
  // Whether it was also installed is a separate matter, kept in Started->Parameters.
  ShellInfoObject.NewShellParametersProtocol = Parameters;
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->OpenProtocol(ImageHandle, &gLoadedImageGuid, &Interface, ImageHandle,
                                        nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  ASSERT_EFI_ERROR(Status);
  if (!EFI_ERROR(Status)) {
    Status = ShellReadCommandLine(static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface), Parameters,
                                  &Started->CommandLine);
    ASSERT_EFI_ERROR(Status);
  }
  EFI_HANDLE Handle = ImageHandle;
  if (ShellInfoObject.RootShell) {
    Parameters->StdIn = &FileInterfaceStdIn;
    Parameters->StdOut = &FileInterfaceStdOut;
    Parameters->StdErr = &FileInterfaceStdErr;
    Status =
        gBS->InstallProtocolInterface(&Handle, &gParametersGuid, EFI_NATIVE_INTERFACE, Parameters);
  } else {
    // A nested shell goes on using its parent's files, so a redirection made for it by the parent
    // also holds for the commands it runs.
    Parameters->StdIn = ShellInfoObject.ParentShellParameters->StdIn;
    Parameters->StdOut = ShellInfoObject.ParentShellParameters->StdOut;
    Parameters->StdErr = ShellInfoObject.ParentShellParameters->StdErr;
    // The handle already has an interface under this GUID, so the record replaces the parent's
    // instead of being installed beside it.
    Status = gBS->ReinstallProtocolInterface(Handle, &gParametersGuid,
                                             ShellInfoObject.ParentShellParameters, Parameters);
  }
  ASSERT_EFI_ERROR(Status);
  Started->Parameters = !EFI_ERROR(Status);
  return Status;
}

// Publishes ShellProtocolTable as the shell protocol. If other instances exist, ours takes their
// place on their own handles, and each replaced handle and interface goes on OldShellList; if
// there are none, ours goes on the image handle. RestoreOldShellProtocols tells the two cases
// apart by whether that list is empty.
[[nodiscard]] EFI_STATUS InstallShellProtocol(EFI_HANDLE ImageHandle) {
  // An event of type 0 with no notify function acts as a flag: SignalEvent sets it and CheckEvent
  // reads and clears it. Failure to create it does not stop start-up here; the null pointer tells
  // RegisterKeys and BreakKeyNotify that there is nothing to signal.
  EFI_STATUS Status =
      gBS->CreateEvent(0, TPL_APPLICATION, nullptr, nullptr, &ShellProtocolTable.ExecutionBreak);
  if (EFI_ERROR(Status)) {
    ShellProtocolTable.ExecutionBreak = nullptr;
  }
  ShellInfoObject.NewEfiShellProtocol = &ShellProtocolTable;
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (!EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gShellGuid, nullptr, &Count, &Handles)) &&
      Count != 0) {
    for (UINTN Index = 0; Index < Count; Index++) {
      VOID *Older = nullptr;
      if (EFI_ERROR(gBS->OpenProtocol(Handles[Index], &gShellGuid, &Older, ImageHandle, nullptr,
                                      EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
        continue;
      }
      // The entry is allocated before the swap, so that no instance is replaced without a record
      // of how to put it back.
      auto *Entry = static_cast<OLD_SHELL_ENTRY *>(AllocateZeroedPool(sizeof(OLD_SHELL_ENTRY)));
      if (Entry == nullptr) {
        FreePool(Handles);
        // StartUp sets Started->Protocol only after this function succeeds, so TearDown would not
        // undo the swaps made so far; they are undone here.
        RestoreOldShellProtocols(&ShellProtocolTable);
        return EFI_OUT_OF_RESOURCES;
      }
      Entry->Interface = static_cast<EFI_SHELL_PROTOCOL *>(Older);
      Entry->Handle = Handles[Index];
      if (EFI_ERROR(gBS->ReinstallProtocolInterface(Handles[Index], &gShellGuid, Older,
                                                    &ShellProtocolTable))) {
        // The older instance is still in place on this handle, so there is nothing to remember for
        // it.
        FreePool(Entry);
      } else {
        InsertNodeAtTail(&ShellInfoObject.OldShellList, &Entry->Link);
      }
    }
    FreePool(Handles);
    // One replaced instance is enough. With three found and one that refuses the swap, the list
    // holds two and the result is success; with none replaced it is EFI_NOT_FOUND.
    Status = IsListEmpty(&ShellInfoObject.OldShellList) ? EFI_NOT_FOUND : EFI_SUCCESS;
    ASSERT_EFI_ERROR(Status);
    return Status;
  }
  if (Handles != nullptr) {
    FreePool(Handles);
  }
  ASSERT(IsListEmpty(&ShellInfoObject.OldShellList));
  EFI_HANDLE Handle = ImageHandle;
  // RestoreOldShellProtocols takes this one off again through gImageHandle, as the list of older
  // instances is empty.
  Status = gBS->InstallProtocolInterface(&Handle, &gShellGuid, EFI_NATIVE_INTERFACE,
                                         &ShellProtocolTable);
  ASSERT_EFI_ERROR(Status);
  return Status;
}

// Only asks whether a collation protocol is present, trying the newer GUID before the older one.
// The interface found is dropped; StartUp uses the status alone and stops when neither exists.
[[nodiscard]] EFI_STATUS LocateCollation() {
  VOID *Interface = nullptr;
  EFI_GUID Second = gEfiUnicodeCollation2ProtocolGuid;
  EFI_GUID First = gEfiUnicodeCollationProtocolGuid;
  EFI_STATUS Status = gBS->LocateProtocol(&Second, nullptr, &Interface);
  if (EFI_ERROR(Status)) {
    Status = gBS->LocateProtocol(&First, nullptr, &Interface);
  }
  return Status;
}

// Keeps private copies of where the shell's image came from, for FindStartupScript to look beside
// it. The copies belong to ShellInfoObject and are freed in TearDown; either may stay null.
VOID RecordImagePaths(EFI_HANDLE ImageHandle) {
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->OpenProtocol(ImageHandle, &gLoadedImageGuid, &Interface, ImageHandle,
                                        nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return;
  }
  auto *Loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
  VOID *DevicePath = nullptr;
  // An image loaded from memory may have no device. ImageDevicePath then stays null and
  // FindStartupScript goes straight to its search along the path.
  if (Loaded->DeviceHandle != nullptr &&
      !EFI_ERROR(gBS->HandleProtocol(Loaded->DeviceHandle, &gDevicePathGuid, &DevicePath))) {
    ShellInfoObject.ImageDevicePath =
        DuplicateDevicePath(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(DevicePath));
  }
  if (Loaded->FilePath != nullptr) {
    ShellInfoObject.ImageFilePath = DuplicateDevicePath(Loaded->FilePath);
  }
}

VOID PrintBanner() {
  (VOID) ShellPrintCoreStringAt(0, STR_VER_OUTPUT_MAIN_SHELL, u"Interactive",
                                static_cast<UINTN>(ShellProtocolTable.MajorVersion),
                                static_cast<UINTN>(ShellProtocolTable.MinorVersion));
  (VOID) ShellPrintCoreString(STR_VER_OUTPUT_MAIN_SUPPLIER, u"QUEND II");
  (VOID) ShellPrintCoreString(STR_VER_OUTPUT_MAIN_UEFI, static_cast<UINTN>(gST->Hdr.Revision >> 16),
                              static_cast<UINTN>(gST->Hdr.Revision & 0xFFFF), gST->FirmwareVendor,
                              static_cast<UINTN>(gST->FirmwareRevision));
}

[[nodiscard]] EFI_STATUS PublishAliasesAndVersions() {
  for (LIST_LINK *Link = gShellAliasList.ForwardLink; Link != &gShellAliasList;
       Link = Link->ForwardLink) {
    // The cast from link to registration holds only while the link is the first member of
    // ALIAS_REGISTRATION.
    auto *Alias = reinterpret_cast<ALIAS_REGISTRATION *>(Link);
    EFI_STATUS Status = AliasSetInternal(Alias->CommandString, Alias->Alias, TRUE);
    ASSERT_EFI_ERROR(Status);
  }
  // The profile list may be null, and then no "profiles" variable is set.
  if (mProfileList != nullptr) {
    EFI_STATUS Status = ShellEnvSetInternal(u"profiles", mProfileList, TRUE);
    ASSERT_EFI_ERROR(Status);
  }
  CHAR16 Text[50] = {};
  EFI_STATUS Status = ShellEnvSetInternal(u"uefishellsupport", u"3", TRUE);
  ASSERT_EFI_ERROR(Status);
  // The size is given in bytes: 100 for the 50 characters of Text. The buffer is used again for
  // the UEFI version once this value has been set.
  UnicodeBufferPrint(Text, sizeof(Text), u"%d.%d",
                     static_cast<UINTN>(ShellProtocolTable.MajorVersion),
                     static_cast<UINTN>(ShellProtocolTable.MinorVersion));
  Status = ShellEnvSetInternal(u"uefishellversion", Text, TRUE);
  ASSERT_EFI_ERROR(Status);
  // The revision keeps the major number in its upper 16 bits and the minor in its lower 16. A
  // revision of 0x00020046 gives 2 and 70, so the variable becomes "2.70".
  UnicodeBufferPrint(Text, sizeof(Text), u"%d.%d", static_cast<UINTN>(gST->Hdr.Revision >> 16),
                     static_cast<UINTN>(gST->Hdr.Revision & 0xFFFF));
  Status = ShellEnvSetInternal(u"uefiversion", Text, TRUE);
  ASSERT_EFI_ERROR(Status);
  return Status;
}

// Registers BreakKeyNotify for one Ctrl combination in four forms and stores the notify handles in
// Handles, which must have room for four. A console without the extended input protocol gets a
// message and counts as success, so the shell still starts, without break keys.
[[nodiscard]] EFI_STATUS RegisterKeys(VOID **Handles, CHAR16 Letter, CHAR16 Control) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(gBS->OpenProtocol(gST->ConsoleInHandle, &gTextInExGuid, &Interface, gImageHandle,
                                  nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    (VOID) ShellPrintCoreString(STR_SHELL_NO_IN_EX);
    return EFI_SUCCESS;
  }
  if (ShellProtocolTable.ExecutionBreak == nullptr) {
    // Without the break event a Ctrl-C could not be passed on. This error ends StartUp.
    return EFI_UNSUPPORTED;
  }
  auto *InputEx = static_cast<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *>(Interface);
  // Consoles differ in how they report Ctrl with a letter: some send the letter, others the
  // control character. Each is paired with the left and the right Ctrl key, which makes four
  // registrations.
  const CHAR16 Characters[4] = {Letter, Letter, Control, Control};
  const UINT32 Shifts[4] = {EFI_LEFT_CONTROL_PRESSED, EFI_RIGHT_CONTROL_PRESSED,
                            EFI_LEFT_CONTROL_PRESSED, EFI_RIGHT_CONTROL_PRESSED};
  for (UINTN Index = 0; Index < 4; Index++) {
    EFI_KEY_DATA Key = {};
    Key.Key.UnicodeChar = Characters[Index];
    // BreakKeyNotify compares the shift state with exactly these values, so the two places have to
    // change together.
    Key.KeyState.KeyShiftState = EFI_SHIFT_STATE_VALID | Shifts[Index];
    // If a later form fails, the handles of the earlier ones are already stored, and
    // UnregisterKeys removes them during the tear-down.
    EFI_STATUS Status = InputEx->RegisterKeyNotify(InputEx, &Key, BreakKeyNotify, &Handles[Index]);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

// Removes the registrations whose handles are set and clears them, so it does no harm when no key
// was registered or when it runs twice. ConsoleInHandle must again be the console the keys were
// registered on, which is why TearDown calls RestoreConsoleInput first.
VOID UnregisterKeys() {
  VOID *Interface = nullptr;
  if (gST->ConsoleInHandle == nullptr ||
      EFI_ERROR(gBS->HandleProtocol(gST->ConsoleInHandle, &gTextInExGuid, &Interface))) {
    return;
  }
  auto *InputEx = static_cast<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *>(Interface);
  for (VOID *&Handle : ShellInfoObject.BreakKeyNotifyHandles) {
    if (Handle != nullptr) {
      (VOID) InputEx->UnregisterKeyNotify(InputEx, Handle);
      Handle = nullptr;
    }
  }
  for (VOID *&Handle : ShellInfoObject.HaltKeyNotifyHandles) {
    if (Handle != nullptr) {
      (VOID) InputEx->UnregisterKeyNotify(InputEx, Handle);
      Handle = nullptr;
    }
  }
}

// Console input that never has a key, for "-noconsolein".
[[nodiscard]] EFI_STATUS ReplaceConsoleInput(SHELL_STARTED *Started) {
  // Saved before anything can fail. The system table is changed only once the replacement exists,
  // so an early return leaves the real console in place.
  Started->SavedConIn = gST->ConIn;
  Started->SavedConInHandle = gST->ConsoleInHandle;
  EFI_HANDLE Handle = nullptr;
  Started->NulInput = FileTextInCreate(&FileInterfaceNulFile, &Handle);
  if (Started->NulInput == nullptr) {
    // The NUL file has no size to read from; an empty memory file is the same input.
    Started->NulInputFile = MemoryFileCreate(TRUE);
    if (Started->NulInputFile != nullptr) {
      Started->NulInput = FileTextInCreate(Started->NulInputFile, &Handle);
    }
  }
  if (Started->NulInput == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  gST->ConIn = &Started->NulInput->TextIn;
  gST->ConsoleInHandle = Handle;
  // The CRC in the table header covers the whole system table, so it has to be recomputed after
  // either pointer in it changes.
  RecomputeTableCrc(&gST->Hdr);
  return EFI_SUCCESS;
}

// The reverse of ReplaceConsoleInput. It does nothing if the swap was never made, and NulInput is
// cleared so that a second call does nothing either.
VOID RestoreConsoleInput(SHELL_STARTED *Started) {
  if (Started->NulInput == nullptr) {
    return;
  }
  // The real console goes back into the table before the replacement is closed, so ConIn does not
  // point at a closed input in between.
  gST->ConIn = Started->SavedConIn;
  gST->ConsoleInHandle = Started->SavedConInHandle;
  RecomputeTableCrc(&gST->Hdr);
  (VOID) FileTextInClose(Started->NulInput);
  Started->NulInput = nullptr;
  // The file is closed after the text input built on it.
  if (Started->NulInputFile != nullptr) {
    (VOID) Started->NulInputFile->Close(Started->NulInputFile);
    Started->NulInputFile = nullptr;
  }
}

// The countdown before startup.nsh; TRUE when ESC asked to skip it.
BOOLEAN CountdownSkips() {
  UINT16 Bits = ShellInfoObject.ShellInitSettings.Bits;
  (VOID) gST->ConOut->EnableCursor(gST->ConOut, FALSE);
  // Starts as an error so that the loop is entered and so that a countdown without a key does not
  // count as a skip.
  EFI_STATUS Status = EFI_UNSUPPORTED;
  EFI_INPUT_KEY Key = {};
  // Each round shows the seconds left, waits 1,000,000 microseconds and polls once for a key.
  // Whatever key comes ends the wait, but only ESC makes the result TRUE. With the default Delay
  // of 5 this takes up to five seconds; with a Delay of 0 the body is not entered, the result is
  // FALSE and the script runs at once.
  for (UINTN Left = ShellInfoObject.ShellInitSettings.Delay; Left > 0 && EFI_ERROR(Status);
       Left--) {
    (VOID) ShellPrintCoreStringAt(0, STR_SHELL_STARTUP_QUESTION, Left);
    (VOID) gBS->Stall(1000000);
    // With "-noconsolein" no key is asked for, and the countdown runs to its end.
    if ((Bits & SHELL_INIT_NO_CONSOLE_IN) == 0) {
      Status = gST->ConIn->ReadKeyStroke(gST->ConIn, &Key);
    }
  }
  (VOID) ShellPrintCoreString(STR_SHELL_CRLF);
  (VOID) gST->ConOut->EnableCursor(gST->ConOut, TRUE);
  return !EFI_ERROR(Status) && Key.UnicodeChar == 0 && Key.ScanCode == kEscScanCode;
}

// startup.nsh beside the shell's image, else in the current directory or along "path".
CHAR16 *FindStartupScript() {
  // Builds the path beside the image from three parts: the map name of the image's device, the
  // image's file path with its last item dropped, and "\\startup.nsh". The caller frees the
  // result, which is null when no script is found.
  CHAR16 *Path = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *Device = ShellInfoObject.ImageDevicePath;
  // The call takes the address of the pointer and may move it, so it gets the local Device and not
  // the field that TearDown frees.
  const CHAR16 *Maps = Device == nullptr ? nullptr : Shell()->GetMapFromDevicePath(&Device);
  if (Maps != nullptr && ShellInfoObject.ImageFilePath != nullptr) {
    auto *Name = static_cast<CHAR16 *>(AllocatePoolCopy(StrSize(Maps), Maps));
    if (Name != nullptr) {
      // A device can have several map names joined by semicolons. "FS0:;BLK1:" is cut to "FS0:",
      // the form a path can begin with.
      if (CHAR16 *Semicolon = StrStr(Name, u";"); Semicolon != nullptr) {
        *Semicolon = u'\0';
      }
      (VOID) ShellEnvSetInternal(u"homefilesystem", Name, TRUE);
      UINTN Size = 0;
      Path = StrAppendGrow(&Path, &Size, Name, 0);
      FreePool(Name);
      auto *Node = reinterpret_cast<const FILEPATH_DEVICE_PATH *>(ShellInfoObject.ImageFilePath);
      if (Path != nullptr && DevicePathType(Node) == MEDIA_DEVICE_PATH &&
          DevicePathSubType(Node) == MEDIA_FILEPATH_DP) {
        // Nodes in a device path need not be aligned for CHAR16 access, so the name is read from a
        // copy in pool memory.
        auto *Aligned = static_cast<FILEPATH_DEVICE_PATH *>(
            AllocatePoolCopy(GetDevicePathNodeLength(Node), Node));
        if (Aligned != nullptr) {
          // The node's path may lack a leading backslash. "FS0:" and "EFI\\Shell.efi" must become
          // "FS0:\\EFI\\Shell.efi", or the name would be relative to the drive's current
          // directory.
          if (Aligned->PathName[0] != u'\\') {
            Path = StrAppendGrow(&Path, &Size, u"\\", 0);
          }
          if (Path != nullptr) {
            Path = StrAppendGrow(&Path, &Size, Aligned->PathName, 0);
          }
          FreePool(Aligned);
        }
      }
      if (Path != nullptr) {
        (VOID) PathDropLastItem(Path);
        Path = StrAppendGrow(&Path, &Size, u"\\startup.nsh", 0);
      }
    }
  }
  // A path that names no file is dropped here, so that the search below still gets its turn.
  if (Path != nullptr && EFI_ERROR(ShellPathIsFile(Path))) {
    FreePool(Path);
    Path = nullptr;
  }
  if (Path == nullptr) {
    Path = ShellFileFindInPath(u"startup.nsh");
  }
  return Path;
}

// Takes one of three routes. A file named on the command line is run as a command line, without a
// countdown. With "-nostartup" nothing is run. Otherwise startup.nsh is looked for after the
// countdown, and a missing script is no error. "-startup" overrides the first two. An error
// returned from here ends StartUp before the prompt loop.
[[nodiscard]] EFI_STATUS RunStartupFile() {
  SHELL_INIT_SETTINGS &Settings = ShellInfoObject.ShellInitSettings;
  if ((Settings.Bits & SHELL_INIT_STARTUP) == 0 && Settings.FileName != nullptr) {
    // Both sizes include a NUL. For "a.nsh" and "x y" that is 12 + 8 = 20 bytes, just what the
    // joined line of nine characters and its NUL needs, as the first NUL's place goes to the
    // blank. The allocation adds one more character.
    UINTN Size = StrSize(Settings.FileName) +
                 (Settings.FileOptions == nullptr ? 0 : StrSize(Settings.FileOptions));
    auto *Line = static_cast<CHAR16 *>(AllocateZeroedPool(Size + sizeof(CHAR16)));
    if (Line == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    CopyMem(Line, Settings.FileName, StrSize(Settings.FileName));
    if (Settings.FileOptions != nullptr) {
      UINTN Length = StrLen(Line);
      // The blank overwrites the NUL of the file name; the copy below brings the final NUL with
      // it.
      Line[Length] = u' ';
      CopyMem(Line + Length + 1, Settings.FileOptions, StrSize(Settings.FileOptions));
    }
    EFI_STATUS CommandStatus = EFI_SUCCESS;
    EFI_STATUS Status = ShellRunCommandLine(Line, &CommandStatus);
    FreePool(Line);
    if ((Settings.Bits & SHELL_INIT_EXIT) != 0) {
      // A line that failed before its command ran (a redirection that could not be made) has
      // no command status, but failed all the same.
      if (CommandStatus == 0 && EFI_ERROR(Status)) {
        // An exit code has 32 bits here. On a 64-bit platform EFI_NOT_FOUND is 0x800000000000000E,
        // and the mask drops the error bit at the top and leaves 14.
        CommandStatus = static_cast<UINT64>(Status) & 0xFFFFFFFFull;
      }
      ShellCommandRequestExit(ShellCommandCurrentScript() != nullptr, CommandStatus);
    }
    return Status;
  }
  // ScanRawWords also sets the no-startup bit when it finds a file name, but that case has been
  // dealt with above unless "-startup" was given.
  if ((Settings.Bits & SHELL_INIT_NO_STARTUP) != 0 && (Settings.Bits & SHELL_INIT_STARTUP) == 0) {
    return EFI_SUCCESS;
  }
  if (CountdownSkips()) {
    return EFI_SUCCESS;
  }
  CHAR16 *Found = FindStartupScript();
  if (Found == nullptr) {
    return EFI_SUCCESS;
  }
  CHAR16 *Full = ShellFullPath(Found);
  // Script points into one of two allocations, so neither Full nor Found may be freed until the
  // script has run.
  const CHAR16 *Script = Full != nullptr ? Full : Found;
  EFI_STATUS Stopped = EFI_SUCCESS;
  // Two results come back: Status is returned and decides whether StartUp goes on to the prompt,
  // while Stopped matters only with "-exit".
  EFI_STATUS Status =
      ShellRunScript(Script, Script, ShellInfoObject.NewShellParametersProtocol, &Stopped);
  // A startup script that a failing line stopped leaves the shell running, but with -exit the
  // shell's caller learns of the failure (unless the script asked for its own exit code).
  if ((Settings.Bits & SHELL_INIT_EXIT) != 0 && EFI_ERROR(Stopped)) {
    ShellCommandRequestExit(FALSE, static_cast<UINT64>(Stopped) & 0xFFFFFFFFull);
  }
  if (Full != nullptr) {
    FreePool(Full);
  }
  FreePool(Found);
  return Status;
}

// Moves to the first column of the current row before printing, so the prompt overwrites whatever
// a command left there. A missing "cwd", or one of a single character, gets the prompt without a
// directory.
VOID PrintPrompt() {
  const CHAR16 *Current = Shell()->GetEnv(u"cwd");
  (VOID) gST->ConOut->SetCursorPosition(gST->ConOut, 0,
                                        static_cast<UINTN>(gST->ConOut->Mode->CursorRow));
  if (Current != nullptr && StrLen(Current) > 1) {
    (VOID) ShellPrintCoreString(STR_SHELL_CURDIR, Current);
  } else {
    (VOID) ShellPrintCoreString(STR_SHELL_SHELL);
  }
}

// One round of the prompt loop; FALSE when the console input is gone for good.
BOOLEAN PromptRound() {
  // Buffers handed out while the last line ran are released here, so nothing may keep using them
  // across two rounds.
  ShellCommandFreeBufferList(&ShellInfoObject.BufferToFreeList);
  ShellInfoObject.PageBreakEnabled = FALSE;
  ASSERT(ShellInfoObject.ConsoleInfo != nullptr);
  if (ShellInfoObject.ConsoleInfo != nullptr) {
    // A command may have left paging switched on or rows counted; each prompt starts from a fresh
    // count.
    ShellInfoObject.ConsoleInfo->Enabled = TRUE;
    ShellInfoObject.ConsoleInfo->RowCounter = 0;
  }
  UINTN Columns = 0;
  UINTN Rows = 0;
  if (EFI_ERROR(gST->ConOut->QueryMode(gST->ConOut, static_cast<UINTN>(gST->ConOut->Mode->Mode),
                                       &Columns, &Rows))) {
    // A usual text screen, for a console that cannot tell its size.
    Columns = 80;
    Rows = 25;
  }
  // A line can be as long as one screenful: 80 by 25 is 2000 characters or 4000 bytes. The
  // allocation adds one character so that a full buffer still has room for its NUL.
  UINTN Size = Columns * Rows * sizeof(CHAR16);
  auto *Buffer = static_cast<CHAR16 *>(AllocateZeroedPool(Size + sizeof(CHAR16)));
  if (Buffer == nullptr) {
    // Running out of memory does not end the shell: the loop simply tries another round.
    return TRUE;
  }
  // The list head is set aside and a new list started, so that buffers added while this line is
  // read and run are kept apart; ShellRestoreBufferList gets the saved head afterwards.
  LIST_LINK Saved = ShellInfoObject.BufferToFreeList;
  InitListHead(&ShellInfoObject.BufferToFreeList);
  PrintPrompt();
  UINTN Read = Size;
  EFI_STATUS Status =
      Shell()->ReadFile(ShellInfoObject.NewShellParametersProtocol->StdIn, &Read, Buffer);
  // The break event is checked first, because CheckEvent clears it: a Ctrl-C pressed at the prompt
  // must not stop the command about to run. The outcome of the command itself does not affect the
  // loop.
  if (!EFI_ERROR(Status)) {
    (VOID) gBS->CheckEvent(ShellProtocolTable.ExecutionBreak);
    // Read counts bytes, not characters. It is held to Size, so with 4000 bytes the largest index
    // is 2000, the extra character.
    Buffer[(Read > Size ? Size : Read) / sizeof(CHAR16)] = u'\0';
    (VOID) ShellRunCommandLine(Buffer, nullptr);
  }
  ShellRestoreBufferList(&Saved);
  FreePool(Buffer);
  // A console whose input has ended answers every read with a device error: nothing more can
  // be typed, so the shell ends as if "exit" had been.
  return Status != EFI_DEVICE_ERROR;
}

// Brings the parts up in the order they depend on each other and returns at the first failure that
// is not tolerated. It undoes nothing itself: each step has to leave its mark in Started or
// ShellInfoObject before the next can fail, as TearDown has nothing else to go by.
[[nodiscard]] EFI_STATUS StartUp(EFI_HANDLE ImageHandle, SHELL_STARTED *Started) {
  EFI_STATUS Status =
      ConsoleLoggerInstall(ShellInfoObject.ScreensToKeep, &ShellInfoObject.ConsoleInfo);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Started->Logger = TRUE;
  (VOID) gST->ConOut->EnableCursor(gST->ConOut, TRUE);
  // The messages printed further down come from this package, so it is added before the first step
  // that may print one.
  ShellInfoObject.HiiHandle =
      HiiAddPackageList(&gShellCorePackageGuid, ImageHandle, ShellCoreStrings, nullptr);
  if (ShellInfoObject.HiiHandle == nullptr) {
    return EFI_NOT_STARTED;
  }
  Status = InstallParameters(ImageHandle, Started);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = InstallShellProtocol(ImageHandle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Set only now, because a failed InstallShellProtocol must not be followed by a second restore
  // in TearDown.
  Started->Protocol = TRUE;
  Status = ShellLibraryInit();
  ASSERT_EFI_ERROR(Status);
  Status = ShellCommandLocateCollation();
  ASSERT_EFI_ERROR(Status);
  Status = EnvVarListLoad(&gShellEnvVarList);
  // Set whatever the load returned, since the list may hold entries in either case and freeing an
  // empty one is harmless.
  Started->EnvironmentLoaded = TRUE;
  Status = LocateCollation();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = ShellInfoObject.NewShellParametersProtocol;
  Status = ShellParseOptions(Started->CommandLine, Parameters->Argv, Parameters->Argc,
                             &ShellInfoObject.ShellInitSettings);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  SHELL_INIT_SETTINGS &Settings = ShellInfoObject.ShellInitSettings;
  // A countdown exists to be interrupted, so "-nointerrupt" does away with it, even if "-delay"
  // gave a number.
  if ((Settings.Bits & SHELL_INIT_NO_INTERRUPT) != 0) {
    Settings.Delay = 0;
  }
  (VOID) ShellCommandInitMapsAndPath();
  Status = ShellEnvSetInternal(
      u"nonesting", (Settings.Bits & SHELL_INIT_NO_NEST) != 0 ? u"True" : u"False", TRUE);
  ASSERT_EFI_ERROR(Status);
  // Has to come before RunStartupFile, which looks for startup.nsh beside these paths.
  RecordImagePaths(ImageHandle);
  if ((Settings.Bits & SHELL_INIT_NO_VERSION) == 0) {
    PrintBanner();
  }
  // The mapping command comes with its library; without it there is nothing to show.
  if ((Settings.Bits & SHELL_INIT_NO_MAP) == 0 && ShellCommandIsKnown(u"map")) {
    Status = ShellRunCommandLine(u"map", nullptr);
    ASSERT_EFI_ERROR(Status);
  }
  Status = PublishAliasesAndVersions();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if ((Settings.Bits & SHELL_INIT_NO_INTERRUPT) == 0) {
    // The control character is the letter's code with only its low five bits kept: 'c' is 0x63 and
    // gives 3, 's' is 0x73 and gives 0x13. The halt key is left out when there is no console
    // input.
    Status = RegisterKeys(ShellInfoObject.BreakKeyNotifyHandles, u'c', 3);
    if (!EFI_ERROR(Status) && (Settings.Bits & SHELL_INIT_NO_CONSOLE_IN) == 0) {
      Status = RegisterKeys(ShellInfoObject.HaltKeyNotifyHandles, u's', 0x13);
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  // Done after the keys are registered, because RegisterKeys looks for the extended input protocol
  // on ConsoleInHandle, and this step replaces that handle.
  if ((Settings.Bits & SHELL_INIT_NO_CONSOLE_IN) != 0) {
    Status = ReplaceConsoleInput(Started);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  Status = RunStartupFile();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // With "-exit" or "-noconsolein" the shell ends after its start-up file and shows no prompt.
  if ((Settings.Bits & (SHELL_INIT_EXIT | SHELL_INIT_NO_CONSOLE_IN)) == 0) {
    // The exit request is tested first, so an "exit" in the start-up file ends the shell before a
    // prompt appears.
    while (!ShellCommandGetExit() && PromptRound()) {
    }
  }
  return Status;
}

// Undoes StartUp from whatever point it reached, so each part is tested before it is released. The
// order matters: the real console comes back before the keys are unregistered, and the strings,
// the logger and the environment go near the end because earlier steps may still need them.
VOID TearDown(EFI_HANDLE ImageHandle, SHELL_STARTED *Started) {
  RestoreConsoleInput(Started);
  if (ShellInfoObject.ImageDevicePath != nullptr) {
    FreePool(ShellInfoObject.ImageDevicePath);
    ShellInfoObject.ImageDevicePath = nullptr;
  }
  if (ShellInfoObject.ImageFilePath != nullptr) {
    FreePool(ShellInfoObject.ImageFilePath);
    ShellInfoObject.ImageFilePath = nullptr;
  }
  EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = ShellInfoObject.NewShellParametersProtocol;
  if (Parameters != nullptr) {
    if (Started->Parameters) {
      // A nested shell gives the handle back to its parent's record; a root shell had no
      // predecessor and removes the protocol altogether.
      EFI_STATUS Status =
          ShellInfoObject.RootShell
              ? gBS->UninstallProtocolInterface(ImageHandle, &gParametersGuid, Parameters)
              : gBS->ReinstallProtocolInterface(ImageHandle, &gParametersGuid, Parameters,
                                                ShellInfoObject.ParentShellParameters);
      ASSERT_EFI_ERROR(Status);
    }
    // With no command line Argc is zero and Argv is null, so the loop is not entered and the array
    // is not freed.
    for (UINTN Index = 0; Index < Parameters->Argc; Index++) {
      FreePool(Parameters->Argv[Index]);
    }
    if (Parameters->Argv != nullptr) {
      FreePool(Parameters->Argv);
    }
    FreePool(Parameters);
    ShellInfoObject.NewShellParametersProtocol = nullptr;
  }
  if (Started->CommandLine != nullptr) {
    FreePool(Started->CommandLine);
  }
  if (Started->Protocol) {
    // "cwd" is cleared while our protocol and the environment list are still there. A nested shell
    // leaves the variable alone, as its parent goes on using it.
    if (ShellInfoObject.RootShell) {
      (VOID) ShellEnvSetInternal(u"cwd", nullptr, TRUE);
    }
    RestoreOldShellProtocols(&ShellProtocolTable);
  }
  if (ShellProtocolTable.ExecutionBreak != nullptr) {
    (VOID) gBS->CloseEvent(ShellProtocolTable.ExecutionBreak);
    // Cleared so that BreakKeyNotify answers EFI_UNSUPPORTED from here on.
    ShellProtocolTable.ExecutionBreak = nullptr;
  }
  UnregisterKeys();
  ShellCommandFreeBufferList(&ShellInfoObject.BufferToFreeList);
  ASSERT(IsListEmpty(&ShellInfoObject.SplitList));
  SHELL_INIT_SETTINGS &Settings = ShellInfoObject.ShellInitSettings;
  if (Settings.FileName != nullptr) {
    FreePool(Settings.FileName);
    Settings.FileName = nullptr;
  }
  if (Settings.FileOptions != nullptr) {
    FreePool(Settings.FileOptions);
    Settings.FileOptions = nullptr;
  }
  if (ShellInfoObject.HiiHandle != nullptr) {
    HiiRemovePackageList(ShellInfoObject.HiiHandle);
    ShellInfoObject.HiiHandle = nullptr;
  }
  ShellCommandFreeBufferList(&ShellInfoObject.HistoryList);
  if (Started->Logger) {
    (VOID) ConsoleLoggerUninstall(ShellInfoObject.ConsoleInfo);
    ShellInfoObject.ConsoleInfo = nullptr;
  }
  // Freed last, since clearing "cwd" above still works on the environment.
  if (Started->EnvironmentLoaded) {
    EnvVarListFree(&gShellEnvVarList);
  }
}

}  // namespace

[[nodiscard]] EFI_STATUS EFIAPI ShellMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // Without a console there is nobody to serve.
  if (SystemTable->ConOut == nullptr || SystemTable->ConIn == nullptr) {
    return EFI_UNSUPPORTED;
  }
  EFI_STATUS Status = SystemTable->ConOut->ClearScreen(SystemTable->ConOut);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  InitialiseState();
  (VOID) gBS->SetWatchdogTimer(0, 0, 0, nullptr);
  // Zeroed, so that TearDown takes whatever StartUp did not reach as not done.
  SHELL_STARTED Started = {};
  Status = StartUp(ImageHandle, &Started);
  TearDown(ImageHandle, &Started);
  // A requested exit code wins over Status, even when a start-up step failed after the request.
  return ShellCommandGetExit() ? static_cast<EFI_STATUS>(ShellCommandGetExitCode()) : Status;
}

// Called by the console driver when a registered key is pressed, so it only signals the event or
// sets a flag and leaves the reaction to the code that is running.
EFI_STATUS EFIAPI BreakKeyNotify(EFI_KEY_DATA *KeyData) {
  if (KeyData == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 Character = KeyData->Key.UnicodeChar;
  UINT32 Shift = KeyData->KeyState.KeyShiftState;
  // The comparison is exact: Ctrl held together with Shift or Alt does not count.
  BOOLEAN Control = Shift == (EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED) ||
                    Shift == (EFI_SHIFT_STATE_VALID | EFI_RIGHT_CONTROL_PRESSED);
  // The control character 3 is taken as Ctrl-C by itself, whatever the shift state; the letter 'c'
  // needs Ctrl.
  if ((Character == u'c' && Control) || Character == 3) {
    return ShellProtocolTable.ExecutionBreak == nullptr
               ? EFI_UNSUPPORTED
               : gBS->SignalEvent(ShellProtocolTable.ExecutionBreak);
  }
  // Both forms of Ctrl-S need the Ctrl state, and the key has an effect only while
  // ShellCommandGetOutputHaltKey allows it. The key is consumed without an error otherwise.
  if ((Character == u's' || Character == 0x13) && Control && ShellCommandGetOutputHaltKey()) {
    ShellInfoObject.OutputHalted = TRUE;
  }
  return EFI_SUCCESS;
}

VOID RestoreOldShellProtocols(EFI_SHELL_PROTOCOL *Ours) {
  // An empty list means that InstallShellProtocol replaced nothing and put our table on the image
  // handle.
  if (IsListEmpty(&ShellInfoObject.OldShellList)) {
    (VOID) gBS->UninstallProtocolInterface(gImageHandle, &gShellGuid, Ours);
    return;
  }
  while (!IsListEmpty(&ShellInfoObject.OldShellList)) {
    // The cast relies on Link being the first member of OLD_SHELL_ENTRY. The entry is unlinked
    // before it is freed, so the list stays valid and the loop ends when it is empty.
    auto *Entry = reinterpret_cast<OLD_SHELL_ENTRY *>(GetFirstNode(&ShellInfoObject.OldShellList));
    RemoveListNode(&Entry->Link);
    (VOID) gBS->ReinstallProtocolInterface(Entry->Handle, &gShellGuid, Ours, Entry->Interface);
    FreePool(Entry);
  }
}
