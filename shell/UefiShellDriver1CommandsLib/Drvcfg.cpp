// drvcfg: drivers configured through their configuration protocols, and the HII package lists
// of configurable devices listed, exported to a file and imported from one.
#include "Protocol/DevicePath.h"
#include "Protocol/DriverConfiguration.h"
#include "Protocol/HiiConfigAccess.h"
#include "Protocol/HiiDatabase.h"
#include "Protocol/SimpleFileSystem.h"
#include "Protocol/SimpleTextOut.h"
#include "shell/UefiShellDriver1CommandsLib/Driver1Command.h"
#include "shell/UefiShellDriver1CommandsLib/DrvcfgPackages.h"
#include "shell/lib/HandleParsingLib.h"
#include "shell/lib/ShellLib.h"
#include "shell/lib/ShellNumberText.h"
#include "support/uefi/BestLanguage.h"
#include "support/uefi/ConsolePrint.h"
#include "support/uefi/DevicePathText.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Runs the drvcfg command in two modes. CmdDrvcfg parses the line with the HII options first and
// falls back to the configuration-protocol options when that parse fails or more than one handle
// is given. CheckLine then turns the options into a CONFIG_RUN, which HiiWork or
// RunDriverConfiguration carries out. The protocol path goes from RunDriverConfiguration through
// ConfigureDriver to Operate, and the action a driver asks for ends in ProcessActionRequired. The
// HII path matches package lists to devices by device path, so Import and ExportTo both depend on
// the HII database and on the bounded walk in DrvcfgWalkPackageLists.
constexpr OPTION_TABLE_ENTRY kHiiOptions[] = {{u"-s", OptionFlag},  {u"-l", OptionValue},
                                              {u"-f", OptionValue}, {u"-o", OptionValue},
                                              {u"-i", OptionValue}, {nullptr, OptionEnd}};
constexpr OPTION_TABLE_ENTRY kProtocolOptions[] = {{u"-c", OptionFlag},  {u"-s", OptionFlag},
                                                   {u"-v", OptionFlag},  {u"-l", OptionValue},
                                                   {u"-f", OptionValue}, {nullptr, OptionEnd}};

// UEFI accepts the create bit only together with read and write, so all three are needed although
// ExportTo only writes.
constexpr UINT64 kCreateMode = EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;

// One request as read from the command line. A null Driver, Controller or Child means no
// restriction at that level. With ForceDefaults, Validate and SetOptions all FALSE, the run only
// lists what it finds.
struct CONFIG_RUN {
  BOOLEAN AllChildren;
  UINT32 DefaultType;
  BOOLEAN ForceDefaults;
  // Borrowed, not owned: CmdDrvcfg allocates the string and frees it after the run, so nothing
  // that receives a CONFIG_RUN may free or keep it.
  const CHAR8 *Language;
  BOOLEAN Validate;
  BOOLEAN SetOptions;
  EFI_HANDLE Driver;
  EFI_HANDLE Controller;
  EFI_HANDLE Child;
};

VOID ClearScreen() { (VOID) gST->ConOut->ClearScreen(gST->ConOut); }

VOID WaitForEnter(const CHAR16 *What) {
  Driver1Say(STR_DRVCFG_ENTER_S, What);
  VOID *Answer = nullptr;
  (VOID) ShellPromptUser(PromptEnterToContinue, u"", &Answer);
  // The prompt hands its response back in pool memory. Only the key press matters here, so the
  // response is dropped unread.
  if (Answer != nullptr) {
    FreePool(Answer);
  }
}

// Carries out what a driver requested after its options or defaults changed. The user confirms
// first, because stopping or restarting a controller takes away the devices built on it. A null
// Child makes DisconnectController stop the whole controller with all its children, while a given
// one limits the stop to that child.
VOID ProcessActionRequired(EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED Action, EFI_HANDLE Child,
                           EFI_HANDLE Driver, EFI_HANDLE Controller) {
  // ConnectController expects a list of driver image handles ended by a null entry. Naming this
  // driver first gives it precedence when the controller is reconnected.
  EFI_HANDLE DriverList[2] = {Driver, nullptr};
  switch (Action) {
    case EfiDriverConfigurationActionNone:
      Driver1Say(STR_DRVCFG_NONE);
      break;
    case EfiDriverConfigurationActionStopController:
      Driver1Say(STR_DRVCFG_STOP);
      WaitForEnter(u"stop controller");
      (VOID) gBS->DisconnectController(Controller, Driver, Child);
      Driver1Say(STR_DRVCFG_CTLR_S, u"stopped");
      break;
    case EfiDriverConfigurationActionRestartController:
      Driver1Say(STR_DRVCFG_RESTART_S, u"controller");
      // The disconnect has to come before the connect, since a driver that still manages the
      // controller would not be started on it again. The final TRUE connects recursively, which
      // also brings back the child devices below the controller.
      WaitForEnter(u"restart controller");
      (VOID) gBS->DisconnectController(Controller, Driver, Child);
      (VOID) gBS->ConnectController(Controller, DriverList, nullptr, TRUE);
      Driver1Say(STR_DRVCFG_CTLR_S, u"restarted");
      break;
    case EfiDriverConfigurationActionRestartPlatform:
      Driver1Say(STR_DRVCFG_RESTART_S, u"platform");
      WaitForEnter(u"restart platform");
      // A successful reset does not return, so nothing after this call can be relied on to run.
      gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
      break;
    default:
      break;
  }
}

// The operation of the run on one controller (and child); a failure is SHELL_DEVICE_ERROR.
SHELL_STATUS Operate(EFI_DRIVER_CONFIGURATION_PROTOCOL *Configuration, CHAR8 *Language,
                     const CONFIG_RUN &Run, EFI_HANDLE Controller, EFI_HANDLE Child,
                     EFI_STRING_ID Line, UINTN DriverNumber) {
  // Starts as no action, so a driver that succeeds without writing the value causes no stop or
  // restart.
  EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED Action = EfiDriverConfigurationActionNone;
  // The two message forms take different arguments: three values without a child, four with one.
  // Line must therefore fit Child: ConfigureDriver pairs STR_DRVCFG_CTRL_LANG with a null child,
  // and ConfigureChildren pairs STR_DRVCFG_CHILD_LANG with a real one.
  auto Heading = [&] {
    if (Child == nullptr) {
      Driver1Say(Line, DriverNumber, Driver1Number(Controller), Configuration->SupportedLanguages);
    } else {
      Driver1Say(Line, DriverNumber, Driver1Number(Controller), Driver1Number(Child),
                 Configuration->SupportedLanguages);
    }
  };
  // The three operations exclude each other: CheckLine refuses pairs of them, and each branch here
  // returns, so at most one runs for a controller or child.
  if (Run.ForceDefaults) {
    Heading();
    EFI_STATUS Status =
        Configuration->ForceDefaults(Configuration, Controller, Child, Run.DefaultType, &Action);
    if (EFI_ERROR(Status)) {
      Driver1Say(STR_DRVCFG_FORCE_FAILED, Status);
      return SHELL_DEVICE_ERROR;
    }
    Driver1Say(STR_DRVCFG_DEF_FORCED);
    ProcessActionRequired(Action, Child, Run.Driver != nullptr ? Run.Driver : nullptr, Controller);
    return SHELL_SUCCESS;
  }
  if (Run.Validate) {
    Heading();
    // Validation changes nothing and the protocol returns no action for it, so this branch has no
    // ProcessActionRequired step.
    EFI_STATUS Status = Configuration->OptionsValid(Configuration, Controller, Child);
    if (EFI_ERROR(Status)) {
      Driver1Say(STR_DRVCFG_OPTIONS_INVALID, Status);
      return SHELL_DEVICE_ERROR;
    }
    Driver1Say(STR_DRVCFG_OPTIONS_VALID);
    return SHELL_SUCCESS;
  }
  if (Run.SetOptions) {
    // SetOptions lets the driver hold its own dialogue with the user on the console, so it gets an
    // empty screen, which is cleared again afterwards.
    ClearScreen();
    EFI_STATUS Status =
        Configuration->SetOptions(Configuration, Controller, Child, Language, &Action);
    ClearScreen();
    // Printed after the second clear, unlike in the other branches, because an earlier heading
    // would be wiped from the screen.
    Heading();
    if (EFI_ERROR(Status)) {
      Driver1Say(STR_DRVCFG_SET_OPTIONS_FAIL, Status);
      return SHELL_DEVICE_ERROR;
    }
    Driver1Say(STR_DRVCFG_SET_OPTIONS_OK);
    ProcessActionRequired(Action, Child, Run.Driver, Controller);
    return SHELL_SUCCESS;
  }
  // With no operation chosen, the heading itself is the result: one line with the handles and the
  // supported languages.
  Heading();
  (VOID) ConsolePrint(u"\n");
  return SHELL_SUCCESS;
}

// Tries the newer protocol first and falls back to the older one; both are used through the same
// interface type. Version2 tells the caller which one answered, which decides the format of the
// language codes. The GET_PROTOCOL open needs no matching close. Returns null when the driver has
// neither.
EFI_DRIVER_CONFIGURATION_PROTOCOL *OpenConfiguration(EFI_HANDLE Driver, BOOLEAN *Version2) {
  EFI_DRIVER_CONFIGURATION_PROTOCOL *Configuration = nullptr;
  *Version2 = !EFI_ERROR(gBS->OpenProtocol(Driver, &gEfiDriverConfiguration2ProtocolGuid,
                                           (VOID **)&Configuration, nullptr, nullptr,
                                           EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  if (!*Version2 && EFI_ERROR(gBS->OpenProtocol(Driver, &gEfiDriverConfigurationProtocolGuid,
                                                (VOID **)&Configuration, nullptr, nullptr,
                                                EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return nullptr;
  }
  return Configuration;
}

// Later failures replace earlier ones; successes never clear one.
VOID Keep(SHELL_STATUS *Result, SHELL_STATUS Status) {
  if (Status != SHELL_SUCCESS) {
    *Result = Status;
  }
}

// Runs the operation on the children that Driver has produced under Controller. Run.Child narrows
// this to one child, and null takes each of them. Failures are kept in Result without ending the
// loop, so the remaining children still get their turn.
VOID ConfigureChildren(EFI_DRIVER_CONFIGURATION_PROTOCOL *Configuration, CHAR8 *Language,
                       CONFIG_RUN &Run, EFI_HANDLE Driver, EFI_HANDLE Controller,
                       SHELL_STATUS *Result) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  HANDLE_ROLE *Roles = nullptr;
  // If the handles cannot be classified the children are skipped and Result keeps its earlier
  // value.
  if (EFI_ERROR(ClassifyHandles(Driver, Controller, &Count, &Handles, &Roles))) {
    return;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    // Roles are bit flags, so a handle is tested for the child bit rather than compared with one
    // role.
    if ((Roles[Index] & RoleChild) == 0 || (Run.Child != nullptr && Handles[Index] != Run.Child)) {
      continue;
    }
    Keep(Result, Operate(Configuration, Language, Run, Controller, Handles[Index],
                         STR_DRVCFG_CHILD_LANG, Driver1Number(Driver)));
  }
  FreePool(Handles);
  FreePool(Roles);
}

// Opens the driver's configuration protocol, settles on a language, then works through the
// controllers the driver manages. The choice is between one driver-wide SetOptions call and one
// Operate call per controller or child. Result is written only on failure, so the outcome of
// earlier drivers survives a success here.
VOID ConfigureDriver(EFI_HANDLE Driver, CONFIG_RUN &Run, const CHAR8 *Requested,
                     SHELL_STATUS *Result) {
  BOOLEAN Version2 = FALSE;
  EFI_DRIVER_CONFIGURATION_PROTOCOL *Configuration = OpenConfiguration(Driver, &Version2);
  // SHELL_UNSUPPORTED travels back to CmdDrvcfg, which prints the message for it, so nothing is
  // printed here.
  if (Configuration == nullptr) {
    *Result = SHELL_UNSUPPORTED;
    return;
  }
  // The second argument states the language code format: the newer protocol lists RFC 4646 tags
  // and gets 0, the older one lists three-letter ISO 639-2 codes and gets 1. The returned string
  // is pool memory that each later exit of this method has to free.
  CHAR8 *Language = SelectBestLanguage(Configuration->SupportedLanguages, Version2 ? 0 : 1,
                                       Requested, Configuration->SupportedLanguages, nullptr);
  if (Language == nullptr) {
    // Its own message: the value of -l was given, it just fits none of this driver's languages.
    Driver1Say(STR_GEN_NO_COMMON_LANG, u"drvcfg", Driver1Number(Driver), Requested);
    *Result = SHELL_INVALID_PARAMETER;
    return;
  }
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  HANDLE_ROLE *Roles = nullptr;
  if (EFI_ERROR(ClassifyHandles(Driver, nullptr, &Count, &Handles, &Roles))) {
    FreePool(Language);
    return;
  }
  // When the run covers all drivers, Run.Driver is null. The copy names the driver at hand,
  // because ProcessActionRequired passes it to DisconnectController, where a null driver would
  // disconnect every driver from the controller. Run itself stays unchanged for the next driver.
  CONFIG_RUN DriverRun = Run;
  DriverRun.Driver = Driver;
  // Without a controller, SetOptions is called once with null handles to set options for the
  // driver as a whole. A driver with three controllers shows its dialogue once, not three times.
  if (Run.SetOptions && Run.Controller == nullptr) {
    EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED Action = EfiDriverConfigurationActionNone;
    ClearScreen();
    EFI_STATUS Status =
        Configuration->SetOptions(Configuration, nullptr, nullptr, Language, &Action);
    ClearScreen();
    Driver1Say(STR_DRVCFG_ALL_LANG, Driver1Number(Driver), Configuration->SupportedLanguages);
    if (EFI_ERROR(Status)) {
      Driver1Say(STR_DRVCFG_SET_OPTIONS_FAIL, Status);
    } else {
      Driver1Say(STR_DRVCFG_SET_OPTIONS_OK);
      // The driver returned one action for all its controllers, so it is applied to each in turn.
      // If it asks for a restart and manages three controllers, the user confirms three restarts.
      for (UINTN Index = 0; Index < Count; Index++) {
        if ((Roles[Index] & RoleController) != 0) {
          ProcessActionRequired(Action, nullptr, Driver, Handles[Index]);
        }
      }
    }
  } else {
    for (UINTN Index = 0; Index < Count; Index++) {
      if ((Roles[Index] & RoleController) == 0 ||
          (Run.Controller != nullptr && Handles[Index] != Run.Controller)) {
        continue;
      }
      // A named child is the only target, so its controller is used to find it but is not operated
      // on itself.
      if (Run.Child == nullptr) {
        Keep(Result, Operate(Configuration, Language, DriverRun, Handles[Index], nullptr,
                             STR_DRVCFG_CTRL_LANG, Driver1Number(Driver)));
      }
      // With -c and no named child, the children follow their controller: a controller with two
      // children leads to three Operate calls, one above and two here.
      if (Run.AllChildren || Run.Child != nullptr) {
        ConfigureChildren(Configuration, Language, DriverRun, Driver, Handles[Index], Result);
      }
    }
  }
  FreePool(Handles);
  FreePool(Roles);
  FreePool(Language);
}

SHELL_STATUS RunDriverConfiguration(CONFIG_RUN Run) {
  // Setting options for every child at once is not offered: -c without a named child switches -s
  // off, and the run becomes a listing. Run is passed by value, so the caller's request keeps its
  // flag.
  if (Run.AllChildren && Run.Child == nullptr) {
    Run.SetOptions = FALSE;
  }
  if (Run.ForceDefaults) {
    Driver1Say(STR_DRVCFG_FORCE_D, (UINTN)Run.DefaultType);
  } else if (Run.Validate) {
    Driver1Say(STR_DRVCFG_VALIDATE);
  } else if (Run.SetOptions) {
    Driver1Say(STR_DRVCFG_SET);
  }
  EFI_HANDLE *Drivers = nullptr;
  if (Run.Driver != nullptr) {
    // Two zeroed entries make a list of one handle and its null end. That is the form the loop
    // below expects, so one named driver and a located set are handled alike.
    Drivers = (EFI_HANDLE *)AllocateZeroedPool(2 * sizeof(EFI_HANDLE));
    if (Drivers == nullptr) {
      return SHELL_OUT_OF_RESOURCES;
    }
    Drivers[0] = Run.Driver;
  } else {
    // Both protocols are searched because a driver may carry either one; OpenConfiguration later
    // decides which of them is used.
    const EFI_GUID *Protocols[] = {&gEfiDriverConfigurationProtocolGuid,
                                   &gEfiDriverConfiguration2ProtocolGuid, nullptr};
    Drivers = LocateHandlesForProtocols(Protocols);
    if (Drivers == nullptr) {
      return SHELL_NOT_FOUND;
    }
  }
  const CHAR8 *Requested = Run.Language != nullptr ? Run.Language : "";
  SHELL_STATUS Result = SHELL_SUCCESS;
  for (EFI_HANDLE *Walk = Drivers; *Walk != nullptr; Walk++) {
    // A failing driver does not stop the loop. With several failures, the status of the last one
    // to fail is returned.
    ConfigureDriver(*Walk, Run, Requested, &Result);
  }
  FreePool(Drivers);
  return Result;
}

// Prints its own message when the protocol is missing, so callers only pass a status on.
EFI_HII_DATABASE_PROTOCOL *LocateDatabase() {
  EFI_HII_DATABASE_PROTOCOL *Database = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, (VOID **)&Database))) {
    Driver1Say(STR_GEN_PROTOCOL_NF, u"drvcfg", u"EfiHiiDatabaseProtocol",
               &gEfiHiiDatabaseProtocolGuid);
    return nullptr;
  }
  return Database;
}

// Exports one list (NULL: all) into new pool memory.
EFI_HII_PACKAGE_LIST_HEADER *Export(EFI_HII_DATABASE_PROTOCOL *Database, EFI_HII_HANDLE Handle,
                                    UINTN *Size, EFI_STATUS *Status) {
  *Size = 0;
  *Status = Database->ExportPackageLists(Database, Handle, Size, nullptr);
  // The first call has no buffer and only asks for the size, so EFI_BUFFER_TOO_SMALL is the
  // expected answer. Any other status ends here with null, and Status tells the cases apart: an
  // error is a failed export, a success means there was nothing to export.
  if (*Status != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  auto *Buffer = (EFI_HII_PACKAGE_LIST_HEADER *)AllocateZeroedPool(*Size);
  if (Buffer == nullptr) {
    *Status = EFI_OUT_OF_RESOURCES;
    return nullptr;
  }
  *Status = Database->ExportPackageLists(Database, Handle, Size, Buffer);
  if (EFI_ERROR(*Status)) {
    FreePool(Buffer);
    return nullptr;
  }
  // The caller owns the buffer and frees it; Size holds the number of bytes exported.
  return Buffer;
}

// Context for MatchPath: Wanted goes in, and Found comes out once the walk has ended.
struct PATH_SEARCH {
  const EFI_DEVICE_PATH_PROTOCOL *Wanted;
  BOOLEAN Found;
};

// Visits one device path and returns FALSE on a match, which stops the walk. Found therefore stays
// TRUE, as no later path can overwrite it.
BOOLEAN MatchPath(const EFI_HII_PACKAGE_LIST_HEADER *, const EFI_DEVICE_PATH_PROTOCOL *Path,
                  VOID *Context) {
  auto *Search = (PATH_SEARCH *)Context;
  // The comparison takes the address of each path pointer, as a sort callback does, so both
  // pointers need a place in memory.
  const EFI_DEVICE_PATH_PROTOCOL *Pair[2] = {Search->Wanted, Path};
  Search->Found = CompareDevicePathsByText(&Pair[0], &Pair[1]) == 0;
  return !Search->Found;
}

// Finds the package list that belongs to a device path. It asks the database for the lists that
// hold a device-path package, exports them one at a time and compares the paths inside. HiiHandle
// is written only on a match, and the first match wins.
[[nodiscard]] EFI_STATUS HiiHandleForDevicePath(EFI_HII_DATABASE_PROTOCOL *Database,
                                                const EFI_DEVICE_PATH_PROTOCOL *Path,
                                                EFI_HII_HANDLE *HiiHandle) {
  UINTN Size = 0;
  EFI_STATUS Status =
      Database->ListPackageLists(Database, EFI_HII_PACKAGE_DEVICE_PATH, nullptr, &Size, nullptr);
  // A success with a size of zero means that no list has a device-path package, which is reported
  // as EFI_NOT_FOUND and not as success.
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  auto *Handles = (EFI_HII_HANDLE *)AllocateZeroedPool(Size);
  if (Handles == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status =
      Database->ListPackageLists(Database, EFI_HII_PACKAGE_DEVICE_PATH, nullptr, &Size, Handles);
  BOOLEAN Found = FALSE;
  // Size is in bytes, as the second call left it. With 8-byte handles, 24 bytes give three passes.
  for (UINTN Index = 0; !EFI_ERROR(Status) && !Found && Index < Size / sizeof(EFI_HII_HANDLE);
       Index++) {
    UINTN ExportSize = 0;
    EFI_STATUS ExportStatus = EFI_SUCCESS;
    EFI_HII_PACKAGE_LIST_HEADER *Lists =
        Export(Database, Handles[Index], &ExportSize, &ExportStatus);
    // A list that cannot be exported is passed over, so one bad entry does not hide a match
    // further on.
    if (Lists == nullptr) {
      continue;
    }
    PATH_SEARCH Search = {Path, FALSE};
    (VOID) DrvcfgWalkPackageLists(Lists, ExportSize, MatchPath, &Search);
    if (Search.Found) {
      *HiiHandle = Handles[Index];
      Found = TRUE;
    }
    FreePool(Lists);
  }
  FreePool(Handles);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return Found ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// Goes from a device handle to its HII handle by way of its device path. A null Handle succeeds
// with a null HiiHandle, which ExportPackageLists takes as a request for all lists.
[[nodiscard]] EFI_STATUS HiiHandleForHandle(EFI_HANDLE Handle, EFI_HII_DATABASE_PROTOCOL *Database,
                                            EFI_HII_HANDLE *HiiHandle) {
  if (Database == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *HiiHandle = nullptr;
  if (Handle == nullptr) {
    return EFI_SUCCESS;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  if (EFI_ERROR(gBS->OpenProtocol(Handle, &gEfiDevicePathProtocolGuid, (VOID **)&Path, gImageHandle,
                                  nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return EFI_NOT_FOUND;
  }
  return HiiHandleForDevicePath(Database, Path, HiiHandle);
}

struct IMPORT_WALK {
  EFI_HII_DATABASE_PROTOCOL *Database;
  SHELL_STATUS Result;
};

// Handles one device-path package of the imported file: it finds the list of the same device in
// this database and updates it. A device that is not present here is reported and skipped without
// changing Result, so a file from a system with more devices can still be imported.
BOOLEAN ImportList(const EFI_HII_PACKAGE_LIST_HEADER *List, const EFI_DEVICE_PATH_PROTOCOL *Path,
                   VOID *Context) {
  auto *Walk = (IMPORT_WALK *)Context;
  EFI_HII_HANDLE HiiHandle = nullptr;
  if (EFI_ERROR(HiiHandleForDevicePath(Walk->Database, Path, &HiiHandle))) {
    CHAR16 *Text = ConvertDevicePathToText(Path, TRUE, TRUE);
    Driver1Say(STR_DRVCFG_IN_FILE_NF, Text);
    if (Text != nullptr) {
      FreePool(Text);
    }
    return TRUE;
  }
  EFI_STATUS Status = Walk->Database->UpdatePackageList(Walk->Database, HiiHandle, List);
  if (EFI_ERROR(Status)) {
    Driver1Say(STR_GEN_UEFI_FUNC_WARN, u"drvcfg", u"HiiDatabase->UpdatePackageList", Status);
    Walk->Result = SHELL_DEVICE_ERROR;
    // Stops the walk at the first failed update. Lists updated before this one stay updated, as
    // nothing is rolled back.
    return FALSE;
  }
  // LocateDevicePath moves the pointer it is given to the unmatched rest of the path, so it works
  // on a copy and Path keeps pointing at the start.
  EFI_DEVICE_PATH_PROTOCOL *Remaining = (EFI_DEVICE_PATH_PROTOCOL *)Path;
  EFI_HANDLE Handle = nullptr;
  (VOID) gBS->LocateDevicePath(&gEfiHiiConfigAccessProtocolGuid, &Remaining, &Handle);
  Driver1Say(STR_DRVCFG_DONE_HII, Driver1Number(Handle));
  return TRUE;
}

// The file of -i or -o opened, then the HII database found; SHELL_SUCCESS with both.
SHELL_STATUS OpenWithDatabase(const CHAR16 *FileName, UINT64 Mode, SHELL_FILE_HANDLE *File,
                              EFI_HII_DATABASE_PROTOCOL **Database) {
  if (EFI_ERROR(ShellFileOpenByName(FileName, File, Mode, 0))) {
    Driver1Say(STR_GEN_FILE_OPEN_FAIL, u"drvcfg", FileName);
    return SHELL_DEVICE_ERROR;
  }
  *Database = LocateDatabase();
  // The caller gets only a status and will not close the file, so it has to be closed here.
  if (*Database == nullptr) {
    (VOID) ShellFileClose(File);
    return SHELL_NOT_FOUND;
  }
  return SHELL_SUCCESS;
}

// Reads the whole file into memory, checks it, then updates the database. With a Driver, the
// buffer goes to that device's package list, whatever device path the file names. Without one,
// ImportList finds a target for each list by the device path inside it.
SHELL_STATUS Import(const CHAR16 *FileName, EFI_HANDLE Driver) {
  SHELL_FILE_HANDLE File = nullptr;
  EFI_HII_DATABASE_PROTOCOL *Database = nullptr;
  if (SHELL_STATUS Opened = OpenWithDatabase(FileName, EFI_FILE_MODE_READ, &File, &Database);
      Opened != SHELL_SUCCESS) {
    return Opened;
  }
  UINT64 FileSize = 0;
  VOID *Buffer = nullptr;
  UINTN Size = 0;
  // The limit is 4294967295 bytes, so the size fits a UINTN even where that type has 32 bits.
  BOOLEAN Read = !EFI_ERROR(ShellFileGetSize(File, &FileSize)) && FileSize <= ~(UINT32)0;
  if (Read) {
    Size = (UINTN)FileSize;
    // An empty file still gets one byte, so a null Buffer can only mean that the allocation
    // failed.
    Buffer = AllocateZeroedPool(Size != 0 ? Size : 1);
    // The read sets Size to the number of bytes delivered. Comparing it with FileSize turns a
    // short read into a failure.
    Read = Buffer != nullptr && !EFI_ERROR(ShellFileRead(File, &Size, Buffer)) && Size == FileSize;
  }
  (VOID) ShellFileClose(&File);
  // The whole file is checked before the database sees any of it, with or without a handle.
  if (!Read || !DrvcfgPackageListsValid(Buffer, Size)) {
    Driver1Say(STR_GEN_READ_FAIL, u"drvcfg", FileName);
    if (Buffer != nullptr) {
      FreePool(Buffer);
    }
    return SHELL_DEVICE_ERROR;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  // An empty file passes the validity check, since zero bytes hold no broken list. It is refused
  // when a driver is named, but without one the walk simply visits nothing and the import
  // succeeds.
  if (Driver != nullptr) {
    EFI_HII_HANDLE HiiHandle = nullptr;
    EFI_STATUS Status = EFI_SUCCESS;
    if (EFI_ERROR(HiiHandleForHandle(Driver, Database, &HiiHandle))) {
      Driver1Say(STR_GEN_HANDLE_NOT, u"drvcfg", Driver1Number(Driver), u"Device");
      Result = SHELL_DEVICE_ERROR;
    } else if (Size == 0) {
      // An empty export holds no list to hand over.
      Driver1Say(STR_GEN_READ_FAIL, u"drvcfg", FileName);
      Result = SHELL_DEVICE_ERROR;
    } else if (EFI_ERROR(Status = Database->UpdatePackageList(
                             Database, HiiHandle, (EFI_HII_PACKAGE_LIST_HEADER *)Buffer))) {
      Driver1Say(STR_GEN_UEFI_FUNC_WARN, u"drvcfg", u"HiiDatabase->UpdatePackageList", Status);
      Result = SHELL_DEVICE_ERROR;
    }
  } else {
    IMPORT_WALK Walk = {Database, SHELL_SUCCESS};
    (VOID) DrvcfgWalkPackageLists(Buffer, Size, ImportList, &Walk);
    Result = Walk.Result;
  }
  FreePool(Buffer);
  if (Result == SHELL_SUCCESS) {
    Driver1Say(STR_DRVCFG_COMP);
  }
  return Result;
}

// Writes the package list of one device, or of the whole database when Driver is null: HiiHandle
// then stays null and Export returns all lists in one buffer, one after the other. Import can read
// that form back.
SHELL_STATUS ExportTo(const CHAR16 *FileName, EFI_HANDLE Driver) {
  SHELL_FILE_HANDLE File = nullptr;
  EFI_HII_DATABASE_PROTOCOL *Database = nullptr;
  if (SHELL_STATUS Opened = OpenWithDatabase(FileName, kCreateMode, &File, &Database);
      Opened != SHELL_SUCCESS) {
    return Opened;
  }
  EFI_HII_HANDLE HiiHandle = nullptr;
  if (Driver != nullptr && EFI_ERROR(HiiHandleForHandle(Driver, Database, &HiiHandle))) {
    Driver1Say(STR_GEN_HANDLE_NOT, u"drvcfg", Driver1Number(Driver), u"Device");
    (VOID) ShellFileClose(&File);
    return SHELL_DEVICE_ERROR;
  }
  UINTN Size = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  EFI_HII_PACKAGE_LIST_HEADER *Lists = Export(Database, HiiHandle, &Size, &Status);
  // Nothing to export leaves the file empty; a failed export is a failure, and the file that
  // -o made for it goes again so that the next try is not refused.
  if (Lists == nullptr && EFI_ERROR(Status)) {
    Driver1Say(STR_GEN_UEFI_FUNC_WARN, u"drvcfg", u"HiiDatabase->ExportPackageLists", Status);
    (VOID) ShellFileDelete(&File);
    return SHELL_DEVICE_ERROR;
  }
  BOOLEAN Written = TRUE;
  if (Lists != nullptr) {
    Written = !EFI_ERROR(ShellFileWrite(File, &Size, Lists));
    FreePool(Lists);
  }
  // The close stands first so that it runs even after a failed write. Its own failure counts too,
  // because data may reach the medium only at that point.
  Written = !EFI_ERROR(ShellFileClose(&File)) && Written;
  if (!Written) {
    Driver1Say(STR_GEN_FILE_WRITE_FAIL, u"drvcfg", FileName);
    return SHELL_DEVICE_ERROR;
  }
  Driver1Say(STR_DRVCFG_COMP);
  return SHELL_SUCCESS;
}

// The HII listing: every config-access handle, then the configuration-protocol drivers.
SHELL_STATUS ListHii(const CHAR8 *Language) {
  EFI_HANDLE *Handles = LocateHandleList(&gEfiHiiConfigAccessProtocolGuid);
  BOOLEAN Listed = FALSE;
  for (EFI_HANDLE *Walk = Handles; Walk != nullptr && *Walk != nullptr; Walk++) {
    Driver1Say(STR_DRVCFG_LINE_HII, Driver1Number(*Walk));
    Listed = TRUE;
  }
  if (Handles != nullptr) {
    FreePool(Handles);
  }
  // An empty request has no operation and no handles, so the run lists each configuration-protocol
  // driver with its controllers.
  CONFIG_RUN Run = {};
  Run.Language = Language;
  // The message appears only when no HII handle was printed and the driver run did not succeed
  // either. Finding nothing is not an error for the command, hence the fixed success below.
  if (RunDriverConfiguration(Run) != SHELL_SUCCESS && !Listed) {
    Driver1Say(STR_DRVCFG_NONE_FOUND);
  }
  return SHELL_SUCCESS;
}

// The checks of the command line in their order; SHELL_SUCCESS lets the work begin.
SHELL_STATUS CheckLine(const PARSED_OPTION_LIST *Package, BOOLEAN HiiMode, CONFIG_RUN *Run) {
  // The count includes the command word at position 0, so four words are the command and at most
  // three handles.
  if (ShellOptionPositionalCount(Package) > 4) {
    Driver1Say(STR_GEN_TOO_MANY, u"drvcfg");
    return SHELL_INVALID_PARAMETER;
  }
  if (ShellOptionIsPresent(Package, u"-l") && ShellOptionValue(Package, u"-l") == nullptr) {
    Driver1Say(STR_GEN_NO_VALUE, u"drvcfg", u"-l");
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *In = ShellOptionValue(Package, u"-i");
  const CHAR16 *Out = ShellOptionValue(Package, u"-o");
  // The two file options have opposite needs: the file of -i must exist, while the file of -o must
  // not, so an export does not overwrite anything.
  if (In != nullptr && EFI_ERROR(ShellFileIsPresent(In))) {
    Driver1Say(STR_GEN_FILE_NF, u"drvcfg", In);
    return SHELL_INVALID_PARAMETER;
  }
  if (Out != nullptr && !EFI_ERROR(ShellFileIsPresent(Out))) {
    Driver1Say(STR_GEN_FILE_EXIST, u"drvcfg", Out);
    return SHELL_INVALID_PARAMETER;
  }
  Run->ForceDefaults = ShellOptionIsPresent(Package, u"-f");
  if (Run->ForceDefaults) {
    const CHAR16 *Type = ShellOptionValue(Package, u"-f");
    UINT64 Value = 0;
    if (Type == nullptr) {
      Driver1Say(STR_GEN_NO_VALUE, u"drvcfg", u"-f");
      return SHELL_INVALID_PARAMETER;
    }
    if (EFI_ERROR(ShellTextToUint64(Type, &Value, FALSE, FALSE))) {
      Driver1Say(STR_GEN_PROBLEM_VAL, u"drvcfg", Type, u"-f");
      return SHELL_INVALID_PARAMETER;
    }
    Run->DefaultType = (UINT32)Value;
  }
  // Position decides the meaning: driver, controller, child. A controller can therefore be given
  // only after a driver, and a child only after both.
  EFI_HANDLE *Targets[3] = {&Run->Driver, &Run->Controller, &Run->Child};
  for (UINTN Position = 1; Position <= 3; Position++) {
    const CHAR16 *Word = ShellOptionPositional(Package, Position);
    if (Word == nullptr) {
      break;
    }
    // A word that is no handle number is refused, never read as "every driver".
    *Targets[Position - 1] = Driver1HandleFromWord(Word);
    if (*Targets[Position - 1] == nullptr) {
      Driver1Say(STR_GEN_INV_HANDLE, u"drvcfg", Word);
      return SHELL_INVALID_PARAMETER;
    }
  }
  // Only HII mode has -i and -o. A missing value of -o is reported only without -i; when both
  // options are present and -i has its value, the line goes on to the conflict check below, which
  // names the pair.
  if (HiiMode && ((ShellOptionIsPresent(Package, u"-i") && In == nullptr) ||
                  (!ShellOptionIsPresent(Package, u"-i") && ShellOptionIsPresent(Package, u"-o") &&
                   Out == nullptr))) {
    Driver1Say(STR_GEN_NO_VALUE, u"drvcfg", ShellOptionIsPresent(Package, u"-i") ? u"-i" : u"-o");
    return SHELL_INVALID_PARAMETER;
  }
  Run->Validate = ShellOptionIsPresent(Package, u"-v");
  Run->SetOptions = ShellOptionIsPresent(Package, u"-s");
  Run->AllChildren = ShellOptionIsPresent(Package, u"-c");
  struct CONFLICT {
    BOOLEAN Both;
    const CHAR16 *First;
    const CHAR16 *Second;
  };
  // Pairs are tested in this order and only the first conflict is reported: -v, -f and -s together
  // are refused for -v and -f.
  const CONFLICT Conflicts[] = {
      {Run->ForceDefaults && Run->Validate, u"-v", u"-f"},
      {Run->Validate && Run->SetOptions, u"-v", u"-s"},
      {Run->ForceDefaults && Run->SetOptions, u"-s", u"-f"},
      {ShellOptionIsPresent(Package, u"-i") && ShellOptionIsPresent(Package, u"-o"), u"-i", u"-o"},
  };
  for (const CONFLICT &Conflict : Conflicts) {
    if (Conflict.Both) {
      Driver1Say(STR_GEN_PARAM_CONFLICT, u"drvcfg", Conflict.First, Conflict.Second);
      return SHELL_INVALID_PARAMETER;
    }
  }
  return SHELL_SUCCESS;
}

// Picks the work for HII mode. A driver without the config-access protocol goes to the
// configuration-protocol run instead, unless a file was to be imported or exported, which needs
// HII.
SHELL_STATUS HiiWork(const PARSED_OPTION_LIST *Package, CONFIG_RUN &Run) {
  BOOLEAN ImportOrExport =
      ShellOptionIsPresent(Package, u"-i") || ShellOptionIsPresent(Package, u"-o");
  if (Run.Driver != nullptr && !Driver1HasProtocol(Run.Driver, &gEfiHiiConfigAccessProtocolGuid)) {
    return ImportOrExport ? SHELL_UNSUPPORTED : RunDriverConfiguration(Run);
  }
  if (Run.SetOptions || Run.ForceDefaults) {
    return ImportOrExport ? SHELL_SUCCESS : RunDriverConfiguration(Run);
  }
  if (ShellOptionIsPresent(Package, u"-i")) {
    return Import(ShellOptionValue(Package, u"-i"), Run.Driver);
  }
  if (ShellOptionIsPresent(Package, u"-o")) {
    return ExportTo(ShellOptionValue(Package, u"-o"), Run.Driver);
  }
  // No operation was asked for, so this is a listing: everything without a handle, or one line for
  // the named one.
  if (Run.Driver == nullptr) {
    return ListHii(Run.Language);
  }
  Driver1Say(STR_DRVCFG_LINE_HII, Driver1Number(Run.Driver));
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI CmdDrvcfg(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  PARSED_OPTION_LIST *Package = nullptr;
  SHELL_STATUS Result = Driver1Bind();
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  Result = Driver1Parse(u"drvcfg", kHiiOptions, FALSE, FALSE, &Package);
  // Two words are the command and one handle. A controller or child makes three or more, which
  // only the configuration-protocol form can use, so such a line is parsed again even if the first
  // parse succeeded.
  BOOLEAN HiiMode = Result == SHELL_SUCCESS && ShellOptionPositionalCount(Package) <= 2;
  if (!HiiMode) {
    // The first parse may have succeeded with too many handles. Its list must be freed before the
    // second parse stores a new one in the same pointer.
    if (Package != nullptr) {
      ShellOptionListFree(Package);
    }
    Result = Driver1Parse(u"drvcfg", kProtocolOptions, FALSE, TRUE, &Package);
    if (Result != SHELL_SUCCESS) {
      return Result;
    }
  }
  CONFIG_RUN Run = {};
  CHAR8 *Language = nullptr;
  Result = CheckLine(Package, HiiMode, &Run);
  if (Result == SHELL_SUCCESS) {
    // Run only borrows this string, so it is freed after the work has returned.
    Language = Driver1Language(ShellOptionValue(Package, u"-l"));
    Run.Language = Language;
    Result = HiiMode ? HiiWork(Package, Run) : RunDriverConfiguration(Run);
  }
  // Both HiiWork and ConfigureDriver can return SHELL_UNSUPPORTED without printing anything, so
  // the message is given here, and the status is still returned.
  if (Result == SHELL_UNSUPPORTED) {
    Driver1Say(STR_DRVCFG_NOT_SUPPORT, Driver1Number(Run.Driver));
  }
  if (Language != nullptr) {
    FreePool(Language);
  }
  ShellOptionListFree(Package);
  return Result;
}
