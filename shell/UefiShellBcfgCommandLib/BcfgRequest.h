// The parsed bcfg request and the helpers the command's operations share.
#pragma once

#include "Protocol/DevicePath.h"
#include "Uefi/ShellStatus.h"
#include "setup/boot-manager-lib/LoadOption.h"

enum BCFG_OPERATION_TARGET : UINT32 {
  BcfgTargetBootOrder = 0,
  BcfgTargetDriverOrder = 1,
  BcfgTargetMax = 2,
};

enum BCFG_OPERATION_TYPE : UINT32 {
  BcfgTypeDump = 0,
  BcfgTypeAdd = 1,
  BcfgTypeAddp = 2,
  BcfgTypeAddh = 3,
  BcfgTypeRm = 4,
  BcfgTypeMv = 5,
  BcfgTypeOpt = 6,
  BcfgTypeMod = 7,
  BcfgTypeModf = 8,
  BcfgTypeModp = 9,
  BcfgTypeModh = 10,
  BcfgTypeMax = 11,
};

struct BCFG_REQUEST {
  BCFG_OPERATION_TARGET ListKind;
  BCFG_OPERATION_TYPE Operation;
  UINT16 FirstNumber;
  UINT16 SecondNumber;
  UINTN HandleNumber;
  CHAR16 *FileName;
  CHAR16 *Description;
  UINT16 *OrderList;
  const CHAR16 *OptionText;
  // When the -opt value is the index and one word of the line that holds a blank, that word:
  // it was quoted, so it is data (owned by the command line).
  const CHAR16 *QuotedData;
};

// Prints string Id of the command's package with the arguments given.
// The id is as wide as a variable argument, as va_start needs.
VOID EFIAPI BcfgPrint(UINTN Id, ...);

// The boot-manager kind of the list.
inline LoadOptionType BcfgOptionType(const BCFG_REQUEST *Request) {
  return Request->ListKind == BcfgTargetBootOrder ? LoadOptionTypeBoot : LoadOptionTypeDriver;
}
inline const CHAR16 *BcfgOrderName(const BCFG_REQUEST *Request) {
  return Request->ListKind == BcfgTargetBootOrder ? u"BootOrder" : u"DriverOrder";
}

// A variable under the global GUID read whole; the status of the read (EFI_NOT_FOUND when there
// is none).
[[nodiscard]] EFI_STATUS BcfgReadVariable(const CHAR16 *Name, UINT8 **Data, UINTN *Size);
[[nodiscard]] EFI_STATUS BcfgWriteVariable(const CHAR16 *Name, UINTN Size, const VOID *Data);

// The device path of a new or changed option from the file name (add, addp, modf, modp; with
// UsePartition from its hard-drive node on) or from the handle number (addh, modh): a new pool
// path in *Path, or a failure printed and returned. A change (Modify) of a boot option may end
// with SHELL_SUCCESS and no path, which its write then refuses.
SHELL_STATUS BcfgFilePath(const CHAR16 *FileName, BOOLEAN UsePartition,
                          EFI_DEVICE_PATH_PROTOCOL **Path);
SHELL_STATUS BcfgHandlePath(const BCFG_REQUEST *Request, BOOLEAN Modify,
                            EFI_DEVICE_PATH_PROTOCOL **Path);

SHELL_STATUS BcfgOptionData(const BCFG_REQUEST *Request, UINTN OrderCount);
SHELL_STATUS BcfgModifyOption(const BCFG_REQUEST *Request, UINTN OrderCount);
