// drvdiag: the diagnostics of drivers listed, or run on their controllers and children.
#include "Protocol/DriverDiagnostics.h"
#include "shell/UefiShellDriver1CommandsLib/Driver1Command.h"
#include "shell/lib/HandleParsingLib.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Runs driver diagnostics or, when none of -s, -e and -m is given, lists the driver, controller
// and child handles instead. Drvdiag turns the words into a DIAG_RUN and a null-terminated array
// of drivers. DiagnoseDriver, DiagnoseController and DiagnoseChild then narrow each driver down to
// single targets, and RunOne makes the protocol call. The one DIAG_RUN goes down by reference, so
// it carries the settings in and the last failure back out, and a failed run does not stop the
// walk.
constexpr OPTION_TABLE_ENTRY kDrvdiagOptions[] = {{u"-c", OptionFlag},  {u"-s", OptionFlag},
                                                  {u"-e", OptionFlag},  {u"-m", OptionFlag},
                                                  {u"-l", OptionValue}, {nullptr, OptionEnd}};

// Shares the Mode field with the three diagnostic types Drvdiag can store there, so it must differ
// from each of them. DiagnoseChild returns on it before RunOne could cast it to a protocol type.
constexpr UINT32 kListMode = 3;

struct DIAG_RUN {
  UINT32 Mode;
  const CHAR8 *Language;  // NULL for none
  BOOLEAN AllChildren;
  EFI_STATUS Status;  // the last failure
};

// Judges by form alone: "en-US" passes, "eng" and "en" do not. The tests run left to right, so a
// short text is not read past its NUL.
BOOLEAN IsRfc4646(const CHAR8 *Language) {
  return Language != nullptr && Language[0] != 0 && Language[1] != 0 && Language[2] == '-';
}

// Both protocol GUIDs are read through the one structure type, which relies on the two versions
// having the same layout. A GET_PROTOCOL open needs no matching close.
EFI_DRIVER_DIAGNOSTICS_PROTOCOL *OpenVersion(const EFI_GUID *Protocol, EFI_HANDLE Driver,
                                             EFI_STATUS *Status) {
  EFI_DRIVER_DIAGNOSTICS_PROTOCOL *Diagnostics = nullptr;
  *Status = gBS->OpenProtocol(Driver, Protocol, (VOID **)&Diagnostics, gImageHandle, nullptr,
                              EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  return EFI_ERROR(*Status) ? nullptr : Diagnostics;
}

// Version 2 for no language or an RFC 4646 one, the older version for an ISO 639-2 one or
// when version 2 is missing and no language was asked for.
[[nodiscard]] EFI_STATUS RunOne(EFI_HANDLE Driver, EFI_HANDLE Controller, EFI_HANDLE Child,
                                const DIAG_RUN &Run) {
  EFI_STATUS Status = EFI_UNSUPPORTED;
  EFI_DRIVER_DIAGNOSTICS_PROTOCOL *Diagnostics = nullptr;
  if (Run.Language == nullptr || IsRfc4646(Run.Language)) {
    Diagnostics = OpenVersion(&gEfiDriverDiagnostics2ProtocolGuid, Driver, &Status);
    if (Diagnostics == nullptr && Run.Language != nullptr) {
      return Status;
    }
  }
  if (Diagnostics == nullptr) {
    Diagnostics = OpenVersion(&gEfiDriverDiagnosticsProtocolGuid, Driver, &Status);
    if (Diagnostics == nullptr) {
      return Status;
    }
  }
  CHAR8 *Language = BestDriverLanguage(Diagnostics->SupportedLanguages, Run.Language);
  EFI_GUID *ErrorType = nullptr;
  UINTN BufferSize = 0;
  CHAR16 *Buffer = nullptr;
  Status = Diagnostics->RunDiagnostics(Diagnostics, Controller, Child,
                                       (EFI_DRIVER_DIAGNOSTIC_TYPE)Run.Mode, Language, &ErrorType,
                                       &BufferSize, &Buffer);
  // This language is pool memory owned here, one per call. Run.Language is only borrowed and must
  // survive for the next target; Drvdiag frees it after the last driver.
  if (Language != nullptr) {
    FreePool(Language);
  }
  // The driver allocates this buffer and leaves it to the caller to free. Only the status goes
  // back to DiagnoseChild.
  if (Buffer != nullptr) {
    FreePool(Buffer);
  }
  return Status;
}

VOID DiagnoseChild(EFI_HANDLE Driver, EFI_HANDLE Controller, EFI_HANDLE Child, DIAG_RUN &Run) {
  if (Run.Mode == kListMode) {
    Driver1Say(STR_DRVDIAG_DRIVER_HANDLE, Driver1Number(Driver), Driver1Number(Controller),
               Driver1Number(Child));
    return;
  }
  EFI_STATUS Status = RunOne(Driver, Controller, Child, Run);
  Driver1Say(STR_3P_RESULT, u"DrvDiag", Driver1Number(Driver), Driver1Number(Controller),
             Driver1Number(Child), Status);
  // Only a failure is stored, so a later success cannot hide it: the results error, success,
  // success still end the command with the error.
  if (EFI_ERROR(Status)) {
    Run.Status = Status;
  }
}

VOID DiagnoseController(EFI_HANDLE Driver, EFI_HANDLE Controller, EFI_HANDLE GivenChild,
                        DIAG_RUN &Run) {
  if (GivenChild != nullptr) {
    DiagnoseChild(Driver, Controller, GivenChild, Run);
    return;
  }
  UINTN Count = 0;
  EFI_HANDLE *Children = nullptr;
  // With -c the children take the place of the controller's own run: three children give three
  // calls, each with a child handle. Without -c, or when the search fails or finds none, there is
  // one call with a null child, which stands for the controller itself.
  if (Run.AllChildren &&
      !EFI_ERROR(
          FindRelatedHandles(Driver, Controller, RoleDevice | RoleChild, &Count, &Children)) &&
      Count != 0) {
    for (UINTN Index = 0; Index < Count; Index++) {
      DiagnoseChild(Driver, Controller, Children[Index], Run);
    }
  } else {
    DiagnoseChild(Driver, Controller, nullptr, Run);
  }
  if (Children != nullptr) {
    FreePool(Children);
  }
}

VOID DiagnoseDriver(EFI_HANDLE Driver, EFI_HANDLE GivenController, EFI_HANDLE GivenChild,
                    DIAG_RUN &Run) {
  if (Run.Mode == kListMode) {
    Driver1Say(STR_DRVDIAG_DRIVER_HEADER, Driver1Number(Driver));
  }
  // A controller named on the command line is used as given, without a search for the driver's
  // controllers. Without one, each controller found gets its turn.
  if (GivenController != nullptr) {
    if (Run.Mode == kListMode) {
      (VOID) ShellPrintFormatted(-1, -1, u"\r\n");
    }
    DiagnoseController(Driver, GivenController, GivenChild, Run);
    return;
  }
  UINTN Count = 0;
  EFI_HANDLE *Controllers = nullptr;
  // A driver that manages nothing is no failure: Run.Status stays as it was and the walk goes on
  // with the next driver. Only list mode says so, on the line its header began.
  if (EFI_ERROR(
          FindRelatedHandles(Driver, nullptr, RoleDevice | RoleController, &Count, &Controllers)) ||
      Count == 0) {
    if (Run.Mode == kListMode) {
      Driver1Say(STR_DRVDIAG_DRIVER_NO_HANDLES);
    }
    return;
  }
  if (Run.Mode == kListMode) {
    (VOID) ShellPrintFormatted(-1, -1, u"\r\n");
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    DiagnoseController(Driver, Controllers[Index], GivenChild, Run);
  }
  FreePool(Controllers);
}

SHELL_STATUS Drvdiag(const PARSED_OPTION_LIST *Package) {
  // The three modes exclude each other, so they are counted: "-s -e" gives 2 and is refused below.
  UINTN Modes = (ShellOptionIsPresent(Package, u"-s") ? 1 : 0) +
                (ShellOptionIsPresent(Package, u"-e") ? 1 : 0) +
                (ShellOptionIsPresent(Package, u"-m") ? 1 : 0);
  // The count includes the command name at position 0, so 4 allows a driver, a controller and a
  // child.
  if (ShellOptionPositionalCount(Package) > 4 || Modes > 1) {
    Driver1Say(STR_GEN_TOO_MANY, u"drvdiag");
    return SHELL_INVALID_PARAMETER;
  }
  if (ShellOptionIsPresent(Package, u"-l") && ShellOptionValue(Package, u"-l") == nullptr) {
    Driver1Say(STR_GEN_NO_VALUE, u"drvdiag", u"-l");
    return SHELL_INVALID_PARAMETER;
  }
  DIAG_RUN Run = {kListMode, nullptr, ShellOptionIsPresent(Package, u"-c"), EFI_SUCCESS};
  if (ShellOptionIsPresent(Package, u"-s")) {
    Run.Mode = EfiDriverDiagnosticTypeStandard;
  } else if (ShellOptionIsPresent(Package, u"-e")) {
    Run.Mode = EfiDriverDiagnosticTypeExtended;
  } else if (ShellOptionIsPresent(Package, u"-m")) {
    Run.Mode = EfiDriverDiagnosticTypeManufacturing;
  }
  // A mistyped handle word is refused: it must not widen the run to every driver.
  EFI_HANDLE Given[3] = {};
  // The words are taken in the order driver, controller, child, and the first missing one ends the
  // loop. What is not given stays null, which the functions above read as "find them".
  for (UINTN Position = 1; Position <= 3; Position++) {
    const CHAR16 *Word = ShellOptionPositional(Package, Position);
    if (Word == nullptr) {
      break;
    }
    Given[Position - 1] = Driver1HandleFromWord(Word);
    if (Given[Position - 1] == nullptr) {
      Driver1Say(STR_GEN_INV_HANDLE, u"drvdiag", Word);
      return SHELL_INVALID_PARAMETER;
    }
  }
  // One chosen child contradicts -c, which asks for all of them. No pool memory is held yet, so
  // the returns up to here have nothing to free.
  if (Given[2] != nullptr && Run.AllChildren) {
    return SHELL_INVALID_PARAMETER;
  }
  CHAR8 *Language = Driver1Language(ShellOptionValue(Package, u"-l"));
  Run.Language = Language;
  EFI_HANDLE *Drivers = nullptr;
  if (Given[0] != nullptr) {
    // Room for two handles, zeroed: the second entry is the null that ends the walk below, so a
    // given driver and a located list are handled alike.
    Drivers = (EFI_HANDLE *)AllocateZeroedPool(2 * sizeof(EFI_HANDLE));
    if (Drivers != nullptr) {
      Drivers[0] = Given[0];
    }
  } else {
    const EFI_GUID *Protocols[] = {&gEfiDriverDiagnosticsProtocolGuid,
                                   &gEfiDriverDiagnostics2ProtocolGuid, nullptr};
    Drivers = LocateHandlesForProtocols(Protocols);
    if (Drivers == nullptr) {
      Driver1Say(STR_GEN_PROTOCOL_NF, u"drvdiag", u"gEfiDriverDiagnosticsProtocolGuid",
                 &gEfiDriverDiagnosticsProtocolGuid);
      Driver1Say(STR_GEN_PROTOCOL_NF, u"drvdiag", u"gEfiDriverDiagnostics2ProtocolGuid",
                 &gEfiDriverDiagnostics2ProtocolGuid);
      // Marks the null array as "no such drivers". A null array with the status still EFI_SUCCESS
      // then means the two-entry allocation failed, which is how the last branch picks
      // EFI_OUT_OF_RESOURCES.
      Run.Status = EFI_NOT_FOUND;
    }
  }
  if (Drivers != nullptr) {
    if (Run.Mode == kListMode) {
      Driver1Say(STR_DRVDIAG_HEADER);
    }
    for (EFI_HANDLE *Walk = Drivers; *Walk != nullptr; Walk++) {
      DiagnoseDriver(*Walk, Given[1], Given[2], Run);
    }
    FreePool(Drivers);
  } else if (Run.Status == EFI_SUCCESS) {
    Run.Status = EFI_OUT_OF_RESOURCES;
  }
  if (Language != nullptr) {
    FreePool(Language);
  }
  return Driver1MapStatus(Run.Status);
}

}  // namespace

// The table and the handler belong together: an option Drvdiag asks about must also be listed in
// kDrvdiagOptions, where only -l takes a value.
SHELL_STATUS EFIAPI CmdDrvdiag(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return Driver1RunListing(u"drvdiag", kDrvdiagOptions, FALSE, Drvdiag);
}
