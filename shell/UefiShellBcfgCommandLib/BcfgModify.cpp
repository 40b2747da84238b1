// bcfg mod, modf, modp and modh: an option's description or device path replaced in place,
// everything else kept.
#include "Guid/GlobalVariable.h"
#include "UefiShellBcfgCommandLibStrings.h"
#include "shell/UefiShellBcfgCommandLib/BcfgRequest.h"
#include "support/base/string/String.h"
#include "support/uefi/DevicePathUtilities.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

// Changes one existing boot or driver option and writes it back under the same variable name. The
// request is checked first, then any new path is built through BcfgFilePath or BcfgHandlePath, and
// only after that is the option loaded, one field swapped and the whole option saved. A failure
// before the save leaves the stored variable as it was.
constexpr CHAR16 kName[] = u"bcfg";

}  // namespace

SHELL_STATUS BcfgModifyOption(const BCFG_REQUEST *Request, UINTN OrderCount) {
  BCFG_OPERATION_TYPE Operation = Request->Operation;
  if ((Operation == BcfgTypeMod && Request->Description == nullptr) ||
      ((Operation == BcfgTypeModf || Operation == BcfgTypeModp) && Request->FileName == nullptr) ||
      (Operation == BcfgTypeModh && Request->HandleNumber == 0) ||
      Request->FirstNumber >= OrderCount) {
    return SHELL_INVALID_PARAMETER;
  }
  EFI_DEVICE_PATH_PROTOCOL *NewPath = nullptr;
  if (Operation != BcfgTypeMod) {
    SHELL_STATUS Status =
        Operation == BcfgTypeModh
            ? BcfgHandlePath(Request, TRUE, &NewPath)
            : BcfgFilePath(Request->FileName, Operation == BcfgTypeModp, &NewPath);
    if (Status != SHELL_SUCCESS) {
      return Status;
    }
  }

  CHAR16 Name[BM_OPTION_NAME_LENGTH];
  // FirstNumber is a position in the order list, not an option number: with a boot list of 0003,
  // 0001, position 1 gives Boot0001.
  BmLoadOptionVariableName(Name, BcfgOptionType(Request), Request->OrderList[Request->FirstNumber]);
  BM_LOAD_OPTION Option;
  if (EFI_ERROR(BootManagerVariableToLoadOption(Name, &gEfiGlobalVariableGuid, &Option))) {
    BcfgPrint(STR_BCFG_NONE);
    if (NewPath != nullptr) {
      FreePool(NewPath);
    }
    return SHELL_NOT_FOUND;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (Operation == BcfgTypeMod) {
    // The copy is made before the old text is freed, so a failed allocation leaves Option whole
    // for the release below.
    CHAR16 *Description =
        (CHAR16 *)AllocatePoolCopy(StrSize(Request->Description), Request->Description);
    if (Description == nullptr) {
      Result = SHELL_OUT_OF_RESOURCES;
    } else {
      FreePool(Option.Description);
      Option.Description = Description;
    }
  } else {
    FreePool(Option.FilePath);
    Option.FilePath = NewPath;
    // Option owns the path from here; clearing the local pointer keeps it from being freed twice.
    NewPath = nullptr;
  }
  if (Result == SHELL_SUCCESS && EFI_ERROR(BootManagerLoadOptionToVariable(&Option))) {
    BcfgPrint(STR_BCFG_SET_VAR_FAILED, kName, Name);
    Result = SHELL_INVALID_PARAMETER;
  }
  (VOID) BootManagerFreeLoadOption(&Option);
  if (NewPath != nullptr) {
    FreePool(NewPath);
  }
  return Result;
}
