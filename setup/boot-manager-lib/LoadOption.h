// Load options: the EFI_LOAD_OPTION variables Boot####, Driver####, SysPrep#### and
// PlatformRecovery####, their order variables, and the in-memory record BM_LOAD_OPTION.
#pragma once

#include "Protocol/DevicePath.h"
#include "Uefi/LoadOption.h"

enum LoadOptionType : UINT32 {
  LoadOptionTypeDriver = 0,
  LoadOptionTypeSysPrep = 1,
  LoadOptionTypeBoot = 2,
  LoadOptionTypePlatformRecovery = 3,
  LoadOptionTypeMax = 4,
};
static_assert(sizeof(LoadOptionType) == 4);

// A record that belongs to no variable yet; also the bound of the valid numbers.
inline constexpr UINTN LOAD_OPTION_NUMBER_UNASSIGNED = 0x10000;
inline constexpr UINTN LOAD_OPTION_NUMBER_MAX = 0xFFFF;
// "PlatformRecovery" and four digits, with the NUL.
inline constexpr UINTN BM_OPTION_NAME_LENGTH = 21;

struct BM_LOAD_OPTION {
  UINTN OptionNumber;
  LoadOptionType OptionType;
  UINT32 Attributes;
  CHAR16 *Description;
  EFI_DEVICE_PATH_PROTOCOL *FilePath;
  UINT8 *OptionalData;
  UINT32 OptionalDataSize;
  EFI_GUID VendorGuid;
  EFI_STATUS Status;
  CHAR16 *ExitData;
  UINTN ExitDataSize;
};
static_assert(offsetof(BM_LOAD_OPTION, OptionType) == 8 &&
              offsetof(BM_LOAD_OPTION, Description) == 16);
static_assert(offsetof(BM_LOAD_OPTION, OptionalDataSize) == 40 &&
              offsetof(BM_LOAD_OPTION, VendorGuid) == 44);
static_assert(offsetof(BM_LOAD_OPTION, Status) == 64 && sizeof(BM_LOAD_OPTION) == 88);

// "Driver", "SysPrep", "Boot", "PlatformRecovery"; the order variables of the first three.
extern const CHAR16 *const mBmLoadOptionName[LoadOptionTypeMax];
extern const CHAR16 *const mBmLoadOptionOrderName[LoadOptionTypePlatformRecovery];

// Where the parts of a stored option lie, as BmParseLoadOption found them in the variable's
// bytes (nothing is copied; the pointers are into those bytes, at any alignment).
struct BM_LOAD_OPTION_VIEW {
  UINT32 Attributes;
  UINT16 FilePathListLength;
  const UINT8 *Description;  // UCS-2 with its NUL, DescriptionSize bytes
  UINTN DescriptionSize;
  const UINT8 *FilePath;  // the path up to and including its end-of-entire-path node
  UINTN FilePathSize;
  const UINT8 *OptionalData;  // NULL when there is none
  UINTN OptionalDataSize;
};

// A stored option is well formed when it is longer than the 6-byte head, its description ends
// within it, FilePathListLength is not 0 and fits behind the description, and the path's nodes,
// each at least a node header long, reach an end-of-entire-path node (of exactly the header's
// length) within FilePathListLength.
// EFI_INVALID_PARAMETER otherwise; only the Size bytes at Data are read.
[[nodiscard]] EFI_STATUS BmParseLoadOption(const VOID *Data, UINTN Size, BM_LOAD_OPTION_VIEW *View);

// The length of the description at offset 6 in bytes with its NUL, and of the whole head
// (6 + description + FilePathListLength), for a variable that may be malformed: the description
// ends at the latest at the end of the variable. FALSE when the variable is shorter than the
// head it claims (the path list or the description's NUL lies past its end).
BOOLEAN BmLoadOptionHeadSize(const VOID *Data, UINTN Size, UINTN *DescriptionSize, UINTN *HeadSize);

// TRUE for a kind's name followed by exactly four digits 0-9, A-F.
BOOLEAN BmParseLoadOptionName(const CHAR16 *VariableName, LoadOptionType *OptionType,
                              UINT16 *OptionNumber);
// "%s%04x" of the kind's name and the number into a buffer of BM_OPTION_NAME_LENGTH.
VOID BmLoadOptionVariableName(CHAR16 *Name, LoadOptionType OptionType, UINTN OptionNumber);

[[nodiscard]] EFI_STATUS BootManagerInitLoadOption(BM_LOAD_OPTION *Option, UINTN OptionNumber,
                                                   LoadOptionType OptionType, UINT32 Attributes,
                                                   const CHAR16 *Description,
                                                   const EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                                   const UINT8 *OptionalData,
                                                   UINT32 OptionalDataSize);
[[nodiscard]] EFI_STATUS BootManagerVariableToLoadOption(const CHAR16 *VariableName,
                                                         const EFI_GUID *VendorGuid,
                                                         BM_LOAD_OPTION *Option);
// Writes the option variable only (under the global GUID).
[[nodiscard]] EFI_STATUS BootManagerLoadOptionToVariable(const BM_LOAD_OPTION *Option);

// The kind's order variable: EFI_NOT_FOUND (with *Order NULL and *Count 0) when there is none;
// any other failure is returned and must not be taken for an empty order.
[[nodiscard]] EFI_STATUS BmReadOrder(LoadOptionType OptionType, UINT16 **Order, UINTN *Count);

// The lowest number of a driver, system-preparation or boot option that no order lists, that
// "BootNext" does not hold and that no existing option variable of the kind uses.
[[nodiscard]] EFI_STATUS BmFindUnusedOptionNumber(LoadOptionType OptionType, UINT16 *OptionNumber);
// Numbers a new option of the kind must not take, one bit each in a bitmap of 0x10000 bits:
// the order's entries (already read by the caller), "BootNext" for boot options, and every
// option variable of the kind that exists.
[[nodiscard]] EFI_STATUS BmMarkUsedOptionNumbers(LoadOptionType OptionType, const UINT16 *Order,
                                                 UINTN Count, UINT8 *Bitmap);
inline constexpr UINTN BM_OPTION_BITMAP_SIZE = (LOAD_OPTION_NUMBER_MAX + 1) / 8;

// Calls Visit for every option variable of the kind under the global GUID, in the store's
// order, until it answers TRUE. A failure of the store's walk is returned.
using BM_OPTION_VISITOR = BOOLEAN(EFIAPI *)(UINT16 Number, const CHAR16 *Name, VOID *Context);
[[nodiscard]] EFI_STATUS BmForEachOptionVariable(LoadOptionType OptionType, BM_OPTION_VISITOR Visit,
                                                 VOID *Context);

[[nodiscard]] EFI_STATUS BootManagerAddLoadOptionVariable(BM_LOAD_OPTION *Option);
[[nodiscard]] EFI_STATUS BootManagerDeleteLoadOptionVariable(UINTN OptionNumber,
                                                             LoadOptionType OptionType);
// Every boot option "BootOrder" lists, in order; broken references are removed on the way.
BM_LOAD_OPTION *BootManagerGetLoadOptions(UINTN *OptionCount);
INTN BootManagerFindLoadOption(const BM_LOAD_OPTION *Key, const BM_LOAD_OPTION *Array, UINTN Count);
[[nodiscard]] EFI_STATUS BootManagerFreeLoadOption(BM_LOAD_OPTION *Option);
[[nodiscard]] EFI_STATUS BootManagerFreeLoadOptions(BM_LOAD_OPTION *Options, UINTN Count);
