// Variables into new memory: a size query, then the read.
#include "support/uefi/VariableAlloc.h"

#include "Guid/GlobalVariable.h"
#include "support/base/debug/Debug.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

// Asks GetVariable twice: with size 0 and no buffer to learn the size, then with a pool block of
// that size to read the data.
EFI_STATUS GetVariableAlloc(const CHAR16 *Name, const EFI_GUID *Guid, VOID **Value,
                            UINTN *Size OPTIONAL) {
  // clang-format off
  ASSERT(Name != ((void *) 0) && Guid != ((void *) 0) && Value != ((void *) 0));
  // clang-format on
  if (Name == nullptr || Guid == nullptr || Value == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Value = nullptr;
  if (Size != nullptr) {
    *Size = 0;
  }
  UINTN DataSize = 0;
  EFI_STATUS Status = gRT->GetVariable(Name, Guid, nullptr, &DataSize, nullptr);
  // A variable that has data answers the size query with EFI_BUFFER_TOO_SMALL; another status,
  // such as EFI_NOT_FOUND, goes back with *Value still NULL.
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }
  *Value = AllocatePool(DataSize);
  // clang-format off
  ASSERT(*Value != ((void *) 0));
  // clang-format on
  if (*Value == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = gRT->GetVariable(Name, Guid, nullptr, &DataSize, *Value);
  // A variable that grew between the two calls fails here; the block is freed so that a failure
  // leaves the caller nothing to release.
  if (EFI_ERROR(Status)) {
    FreePool(*Value);
    *Value = nullptr;
  }
  if (Size != nullptr) {
    *Size = DataSize;
  }
  return Status;
}

EFI_STATUS GetGlobalVariableAlloc(const CHAR16 *Name, VOID **Value, UINTN *Size OPTIONAL) {
  return GetVariableAlloc(Name, &gEfiGlobalVariableGuid, Value, Size);
}
