// BM_LOAD_OPTION records: filling, reading from and writing to their variables, finding and
// freeing.
#include "Guid/GlobalVariable.h"
#include "Protocol/VariableLock.h"
#include "setup/boot-manager-lib/LoadOption.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Guid.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/String.h"
#include "support/uefi/DevicePathUtilities.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/ProtocolLookup.h"
#include "support/uefi/UefiGlobals.h"
#include "support/uefi/VariableAlloc.h"

namespace {

// Converts load options between the packed bytes of a variable and BM_LOAD_OPTION records, whose
// description, path and optional data are separate pool blocks. Both ways of filling a record make
// their own copies, test all allocations together at the end and undo a partial result through
// BootManagerFreeLoadOption. Writing packs the parts back into the layout that BmParseLoadOption
// reads. Searching compares the contents of records, and freeing releases the blocks a record
// holds.
constexpr UINT32 kOptionAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// Without the non-volatile bit a platform recovery option lasts only until the next reset.
constexpr UINT32 kRecoveryAttributes =
    EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

}  // namespace

// Option is overwritten without freeing what it held, so it must not own any blocks on entry.
// OptionNumber is stored unchecked, which lets a caller pass LOAD_OPTION_NUMBER_UNASSIGNED and
// have BootManagerAddLoadOptionVariable choose the number.
[[nodiscard]] EFI_STATUS BootManagerInitLoadOption(BM_LOAD_OPTION *Option, UINTN OptionNumber,
                                                   LoadOptionType OptionType, UINT32 Attributes,
                                                   const CHAR16 *Description,
                                                   const EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                                   const UINT8 *OptionalData,
                                                   UINT32 OptionalDataSize) {
  // The last test demands that optional data and its size are given together: a pointer with size
  // 0 is refused, and so is a null pointer with size 4.
  if (Option == nullptr || Description == nullptr || FilePath == nullptr ||
      OptionType >= LoadOptionTypeMax || (OptionalData == nullptr) != (OptionalDataSize == 0)) {
    return EFI_INVALID_PARAMETER;
  }
  ZeroMem(Option, sizeof(*Option));
  Option->OptionNumber = OptionNumber;
  Option->OptionType = OptionType;
  Option->Attributes = Attributes;
  Option->Description = (CHAR16 *)AllocatePoolCopy(StrSize(Description), Description);
  Option->FilePath = DuplicateDevicePath(FilePath);
  if (OptionalData != nullptr) {
    Option->OptionalData = (UINT8 *)AllocatePoolCopy(OptionalDataSize, OptionalData);
    Option->OptionalDataSize = OptionalDataSize;
  }
  if (Option->Description == nullptr || Option->FilePath == nullptr ||
      (OptionalData != nullptr && Option->OptionalData == nullptr)) {
    (VOID) BootManagerFreeLoadOption(Option);
    // Freeing leaves the old pointers in the record; clearing them keeps a caller from using or
    // freeing them again.
    ZeroMem(Option, sizeof(*Option));
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

// The kind and number come from the variable's name; the rest comes from its bytes. If the name,
// the read or the parse fails, Option is left untouched; if an allocation fails, it is zeroed.
// BootManagerGetLoadOptions relies on this when it reuses a slot after a failure.
[[nodiscard]] EFI_STATUS BootManagerVariableToLoadOption(const CHAR16 *VariableName,
                                                         const EFI_GUID *VendorGuid,
                                                         BM_LOAD_OPTION *Option) {
  LoadOptionType OptionType;
  UINT16 OptionNumber;
  if (Option == nullptr || VendorGuid == nullptr ||
      !BmParseLoadOptionName(VariableName, &OptionType, &OptionNumber)) {
    return EFI_INVALID_PARAMETER;
  }
  VOID *Variable = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = GetVariableAlloc(VariableName, VendorGuid, &Variable, &Size);
  if (EFI_ERROR(Status)) {
    return Status == EFI_NOT_FOUND ? EFI_NOT_FOUND : Status;
  }
  BM_LOAD_OPTION_VIEW View;
  Status = BmParseLoadOption(Variable, Size, &View);
  if (EFI_ERROR(Status)) {
    FreePool(Variable);
    return EFI_INVALID_PARAMETER;
  }
  // The parts lie unaligned in the variable: each gets an aligned pool copy.
  ZeroMem(Option, sizeof(*Option));
  Option->OptionNumber = OptionNumber;
  Option->OptionType = OptionType;
  Option->Attributes = View.Attributes;
  Option->Description = (CHAR16 *)AllocatePoolCopy(View.DescriptionSize, View.Description);
  // FilePathSize stops at the path's end node and can be less than the stored FilePathListLength.
  // If the list is 40 bytes and its end node finishes at byte 30, only those 30 bytes are copied.
  Option->FilePath = (EFI_DEVICE_PATH_PROTOCOL *)AllocatePoolCopy(View.FilePathSize, View.FilePath);
  if (View.OptionalData != nullptr) {
    Option->OptionalData = (UINT8 *)AllocatePoolCopy(View.OptionalDataSize, View.OptionalData);
    Option->OptionalDataSize = (UINT32)View.OptionalDataSize;
  }
  Option->VendorGuid = *VendorGuid;
  // View points into Variable, so the copies have to be made before this. Below, its OptionalData
  // pointer is only compared with null, not followed.
  FreePool(Variable);
  if (Option->Description == nullptr || Option->FilePath == nullptr ||
      (View.OptionalData != nullptr && Option->OptionalData == nullptr)) {
    (VOID) BootManagerFreeLoadOption(Option);
    ZeroMem(Option, sizeof(*Option));
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

// Always writes under the global GUID; the record's VendorGuid is not consulted.
// LOAD_OPTION_NUMBER_UNASSIGNED is refused, so a new record needs a number first, as
// BootManagerAddLoadOptionVariable arranges.
[[nodiscard]] EFI_STATUS BootManagerLoadOptionToVariable(const BM_LOAD_OPTION *Option) {
  if (Option == nullptr || Option->OptionNumber >= LOAD_OPTION_NUMBER_UNASSIGNED ||
      Option->FilePath == nullptr || Option->OptionType >= LoadOptionTypeMax) {
    return EFI_INVALID_PARAMETER;
  }
  const CHAR16 *Description = Option->Description != nullptr ? Option->Description : u"";
  UINTN DescriptionSize = StrSize(Description);
  UINTN PathSize = GetDevicePathSize(Option->FilePath);
  // The 16-bit FilePathListLength cannot describe a longer path.
  if (PathSize == 0 || PathSize > 0xFFFF) {
    return EFI_INVALID_PARAMETER;
  }
  // The parts follow each other without padding. A description of "OS" takes 6 bytes with its NUL;
  // with a 30-byte path and 4 bytes of optional data the total is 6 + 6 + 30 + 4 = 46, the path
  // starting at offset 12 and the data at 42.
  UINTN Size = EFI_LOAD_OPTION_HEADER_SIZE + DescriptionSize + PathSize + Option->OptionalDataSize;
  auto *Variable = (UINT8 *)AllocatePool(Size);
  ASSERT(Variable != nullptr);
  if (Variable == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem(Variable, &Option->Attributes, sizeof(UINT32));
  UINT16 FilePathListLength = (UINT16)PathSize;
  CopyMem(Variable + sizeof(UINT32), &FilePathListLength, sizeof(UINT16));
  UINT8 *Cursor = Variable + EFI_LOAD_OPTION_HEADER_SIZE;
  CopyMem(Cursor, Description, DescriptionSize);
  CopyMem(Cursor + DescriptionSize, Option->FilePath, PathSize);
  if (Option->OptionalDataSize != 0) {
    CopyMem(Cursor + DescriptionSize + PathSize, Option->OptionalData, Option->OptionalDataSize);
  }

  CHAR16 Name[BM_OPTION_NAME_LENGTH];
  BmLoadOptionVariableName(Name, Option->OptionType, Option->OptionNumber);
  UINT32 Attributes = kOptionAttributes;
  if (Option->OptionType == LoadOptionTypePlatformRecovery) {
    // The lock is requested by name before the variable is written. Where the protocol is absent
    // the option is still stored, and a refused request does not alter the returned status.
    auto *Lock = (VARIABLE_LOCK_PROTOCOL *)LocateProtocolInterface(&gVariableLockProtocolGuid);
    if (Lock != nullptr) {
      EFI_STATUS LockStatus = Lock->RequestToLock(Lock, Name, &gEfiGlobalVariableGuid);
      ASSERT_EFI_ERROR(LockStatus);
    }
    Attributes = kRecoveryAttributes;
  }
  EFI_STATUS Status = gRT->SetVariable(Name, &gEfiGlobalVariableGuid, Attributes, Size, Variable);
  FreePool(Variable);
  return Status;
}

// Returns the index of the first match, or -1. OptionNumber and VendorGuid take no part, so the
// same option stored under another number is still found.
INTN BootManagerFindLoadOption(const BM_LOAD_OPTION *Key, const BM_LOAD_OPTION *Array,
                               UINTN Count) {
  if (Key == nullptr || Array == nullptr) {
    return -1;
  }
  UINTN KeyPathSize = GetDevicePathSize(Key->FilePath);
  for (UINTN Index = 0; Index < Count; Index++) {
    const BM_LOAD_OPTION &Candidate = Array[Index];
    if (Candidate.OptionType == Key->OptionType && Candidate.Attributes == Key->Attributes &&
        StrCompare(Candidate.Description, Key->Description) == 0 &&
        GetDevicePathSize(Candidate.FilePath) >= KeyPathSize &&
        CompareMem(Candidate.FilePath, Key->FilePath, KeyPathSize) == 0 &&
        Candidate.OptionalDataSize == Key->OptionalDataSize &&
        (Key->OptionalDataSize == 0 ||
         CompareMem(Candidate.OptionalData, Key->OptionalData, Key->OptionalDataSize) == 0)) {
      return (INTN)Index;
    }
  }
  return -1;
}

// Frees the blocks but not the record, whose pointers are left as they were: the caller must clear
// or discard it. Null members are skipped, which is what makes this usable on a half-filled
// record.
[[nodiscard]] EFI_STATUS BootManagerFreeLoadOption(BM_LOAD_OPTION *Option) {
  if (Option == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (Option->Description != nullptr) {
    FreePool(Option->Description);
  }
  if (Option->FilePath != nullptr) {
    FreePool(Option->FilePath);
  }
  if (Option->OptionalData != nullptr) {
    FreePool(Option->OptionalData);
  }
  return EFI_SUCCESS;
}

// Options must itself be a pool block, since the array is freed after its records. A null array,
// such as BootManagerGetLoadOptions returns when it has nothing to list, gives EFI_NOT_FOUND and
// is otherwise ignored.
[[nodiscard]] EFI_STATUS BootManagerFreeLoadOptions(BM_LOAD_OPTION *Options, UINTN Count) {
  if (Options == nullptr) {
    return EFI_NOT_FOUND;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    (VOID) BootManagerFreeLoadOption(&Options[Index]);
  }
  FreePool(Options);
  return EFI_SUCCESS;
}
