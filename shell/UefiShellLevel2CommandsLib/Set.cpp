// set: lists, shows, defines and deletes the shell's environment variables.
#include "UefiShellLevel2CommandsLibStrings.h"
#include "shell/UefiShellLevel2CommandsLib/Level2Command.h"
#include "shell/UefiShellLevel2CommandsLib/UefiShellLevel2CommandsLib.h"
#include "shell/lib/ShellLib.h"
#include "shell/lib/ShellPrint.h"
#include "support/base/string/String.h"

namespace {

// Picks one of four actions from -d and the number of arguments, and carries it out through the
// environment calls of the shell protocol. CmdSet does the choosing; ListAll, Show, Define and
// Delete each print their own messages and return the command's status. Name and Value come from
// the parsed Package, so it is freed only after the action is done.
constexpr OPTION_TABLE_ENTRY kSetOptions[] = {
    {u"-d", OptionValue},
    {u"-v", OptionFlag},
    {nullptr, OptionEnd},
};

// Returns success so that Show can report an unknown variable and finish in one statement; the
// error paths discard the result and return their own status.
SHELL_STATUS Report(EFI_STRING_ID Id, const CHAR16 *Name = nullptr, const CHAR16 *Value = nullptr) {
  (VOID) ShellPrintStringId(-1, -1, nullptr, Id, gShellLevel2HiiHandle, u"set", Name, Value);
  return SHELL_SUCCESS;
}

VOID PrintVariable(const CHAR16 *Name, const CHAR16 *Value) {
  (VOID) ShellPrintStringId(-1, -1, nullptr, STR_SET_DISP, gShellLevel2HiiHandle, Name, Value);
}

SHELL_STATUS ListAll() {
  if (gEfiShellProtocol == nullptr) {
    return SHELL_SUCCESS;
  }
  const CHAR16 *Names = gEfiShellProtocol->GetEnv(nullptr);
  // GetEnv(nullptr) gives the names one after another, each with its terminator, and an empty name
  // ends the list. For "a", "bc" the steps are 2 and then 3 characters, which lands on the final
  // null.
  for (const CHAR16 *Name = Names; Name != nullptr && *Name != u'\0'; Name += StrLen(Name) + 1) {
    const CHAR16 *Value = gEfiShellProtocol->GetEnv(Name);
    PrintVariable(Name, Value == nullptr ? u"" : Value);
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS Delete(const CHAR16 *Name, BOOLEAN Volatile) {
  if (Name == nullptr) {
    (VOID) Report(STR_GEN_NO_VALUE, u"-d");
    return SHELL_INVALID_PARAMETER;
  }
  // The protocol is tested first so that the call is never made through NULL; both failures share
  // one message and status.
  if (gEfiShellProtocol == nullptr || EFI_ERROR(gEfiShellProtocol->SetEnv(Name, u"", Volatile))) {
    (VOID) Report(STR_SET_ND, Name);
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS Define(const CHAR16 *Name, const CHAR16 *Value, BOOLEAN Volatile) {
  if (gEfiShellProtocol == nullptr) {
    (VOID) Report(STR_SET_ERROR_SET, Name);
    return SHELL_UNSUPPORTED;
  }
  EFI_STATUS Status = gEfiShellProtocol->SetEnv(Name, Value, Volatile);
  if (EFI_ERROR(Status)) {
    (VOID) Report(STR_SET_ERROR_SET, Name);
    // Dropping the top bit turns an EFI error into the shell code of the same number:
    // EFI_INVALID_PARAMETER becomes 2, SHELL_INVALID_PARAMETER.
    return static_cast<SHELL_STATUS>(Status & ~MAX_BIT);
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS Show(const CHAR16 *Name) {
  const CHAR16 *Value = ShellEnvGet(Name);
  // An unknown variable gets a message, but the command still succeeds.
  if (Value == nullptr) {
    return Report(STR_SET_NF, Name);
  }
  PrintVariable(Name, Value);
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI CmdSet(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  PARSED_OPTION_LIST *Package = nullptr;
  SHELL_STATUS Result = Level2CommandStart(u"set", kSetOptions, TRUE, &Package);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  const CHAR16 *Name = ShellOptionPositional(Package, 1);
  const CHAR16 *Value = ShellOptionPositional(Package, 2);
  // Reaches only Delete and Define; when listing or showing, -v is accepted without effect.
  BOOLEAN Volatile = ShellOptionIsPresent(Package, u"-v");
  // With -d the name is the option's value, so "set -d a b" leaves b as a positional argument and
  // is refused.
  if (ShellOptionPositional(Package, 3) != nullptr ||
      (Name != nullptr && ShellOptionIsPresent(Package, u"-d"))) {
    (VOID) Report(STR_GEN_TOO_MANY);
    Result = SHELL_INVALID_PARAMETER;
  } else if (ShellOptionIsPresent(Package, u"-d")) {
    Result = Delete(ShellOptionValue(Package, u"-d"), Volatile);
  } else if (Name == nullptr) {
    Result = ListAll();
  } else if (Value != nullptr) {
    Result = Define(Name, Value, Volatile);
  } else {
    Result = Show(Name);
  }
  ShellOptionListFree(Package);
  return Result;
}
