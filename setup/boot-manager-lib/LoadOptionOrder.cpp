// Option numbers and the order variables: a free number, adding, deleting and listing.
#include "Guid/GlobalVariable.h"
#include "setup/boot-manager-lib/LoadOption.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Guid.h"
#include "support/base/memory/Memory.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"
#include "support/uefi/VariableAlloc.h"

namespace {

// Keeps the order variables in step with the option variables they refer to. Adding picks a free
// number if the record has none, appends it to the order and then stores the option; deleting
// takes the number out of the order before the option's variable goes. Listing reads "BootOrder",
// loads each option it names and drops the entries that cannot be loaded. No state is kept between
// calls: each operation reads the order from the variable store again.
constexpr UINT32 kOrderAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// A first guess at the longest variable name; GetNextVariableName says when it needs more.
constexpr UINTN kFirstNameSize = 64 * sizeof(CHAR16);

// One bit per number: 26 lands in byte 3, bit 2. Number must not exceed LOAD_OPTION_NUMBER_MAX,
// the last bit of a BM_OPTION_BITMAP_SIZE buffer.
VOID Mark(UINT8 *Bitmap, UINTN Number) {
  Bitmap[Number / 8] = (UINT8)(Bitmap[Number / 8] | (1u << (Number % 8)));
}
BOOLEAN IsMarked(const UINT8 *Bitmap, UINTN Number) {
  return (Bitmap[Number / 8] & (1u << (Number % 8))) != 0;
}

// A Count of 0 passes a data size of 0, which SetVariable treats as deleting the variable.
// Removing the last entry therefore removes the order variable itself.
[[nodiscard]] EFI_STATUS WriteOrder(LoadOptionType OptionType, const UINT16 *Order, UINTN Count) {
  return gRT->SetVariable(mBmLoadOptionOrderName[OptionType], &gEfiGlobalVariableGuid,
                          kOrderAttributes, Count * sizeof(UINT16), (VOID *)Order);
}

// Visitor for BmForEachOptionVariable with the bitmap as its context. It answers FALSE so that the
// walk goes on to the end of the store.
BOOLEAN EFIAPI MarkNumber(UINT16 Number, const CHAR16 *Name, VOID *Bitmap) {
  Mark((UINT8 *)Bitmap, Number);
  return FALSE;
}

}  // namespace

[[nodiscard]] EFI_STATUS BmForEachOptionVariable(LoadOptionType OptionType, BM_OPTION_VISITOR Visit,
                                                 VOID *Context) {
  UINTN BufferSize = kFirstNameSize;
  // The buffer must start zeroed: GetNextVariableName begins its enumeration when it is given an
  // empty name.
  auto *Name = (CHAR16 *)AllocateZeroedPool(BufferSize);
  if (Name == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_GUID Guid = {};
  EFI_STATUS Status;
  for (;;) {
    // Size is both input and output of the call, so it is set back to the full capacity each time
    // round.
    UINTN Size = BufferSize;
    Status = gRT->GetNextVariableName(&Size, Name, &Guid);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      // The name found last has to survive the move to the larger buffer, because the repeated
      // call continues the enumeration from it.
      auto *Larger = (CHAR16 *)ResizePool(BufferSize, Size, Name);
      if (Larger == nullptr) {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      Name = Larger;
      BufferSize = Size;
      continue;
    }
    if (EFI_ERROR(Status)) {
      break;
    }
    LoadOptionType Kind;
    UINT16 Number;
    // The order of these tests matters: Kind and Number are set only once the name has parsed, and
    // Visit runs only for a global variable of the wanted kind.
    if (CompareGuid(&Guid, &gEfiGlobalVariableGuid) &&
        BmParseLoadOptionName(Name, &Kind, &Number) && Kind == OptionType &&
        Visit(Number, Name, Context)) {
      Status = EFI_SUCCESS;
      break;
    }
  }
  FreePool(Name);
  // EFI_NOT_FOUND is how GetNextVariableName reports the end of the store, so a completed walk
  // counts as success even if nothing matched.
  return Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
}

// On success the caller owns *Order and must free it. A trailing odd byte is not counted: 5 bytes
// of data give a Count of 2. Platform recovery options are refused because they have no order
// variable.
[[nodiscard]] EFI_STATUS BmReadOrder(LoadOptionType OptionType, UINT16 **Order, UINTN *Count) {
  *Order = nullptr;
  *Count = 0;
  if (OptionType >= LoadOptionTypePlatformRecovery) {
    return EFI_INVALID_PARAMETER;
  }
  VOID *Data = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status =
      GetVariableAlloc(mBmLoadOptionOrderName[OptionType], &gEfiGlobalVariableGuid, &Data, &Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Order = (UINT16 *)Data;
  *Count = Size / sizeof(UINT16);
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS BmMarkUsedOptionNumbers(LoadOptionType OptionType, const UINT16 *Order,
                                                 UINTN Count, UINT8 *Bitmap) {
  for (UINTN Index = 0; Index < Count; Index++) {
    Mark(Bitmap, Order[Index]);
  }
  // A new option that took the number held in "BootNext" would be started on the next boot in
  // place of the one meant.
  if (OptionType == LoadOptionTypeBoot) {
    VOID *BootNext = nullptr;
    UINTN Size = 0;
    if (!EFI_ERROR(GetVariableAlloc(u"BootNext", &gEfiGlobalVariableGuid, &BootNext, &Size))) {
      if (Size >= sizeof(UINT16)) {
        UINT16 Next;
        CopyMem(&Next, BootNext, sizeof(Next));
        Mark(Bitmap, Next);
      }
      FreePool(BootNext);
    }
  }
  // An option variable that no order lists is still someone's option: never overwrite it.
  return BmForEachOptionVariable(OptionType, MarkNumber, Bitmap);
}

// Collects the used numbers in a bitmap and returns the first clear bit. With an order of 0, 1, 3,
// "BootNext" holding 2 and no other option variables, the result is 4.
[[nodiscard]] EFI_STATUS BmFindUnusedOptionNumber(LoadOptionType OptionType, UINT16 *OptionNumber) {
  ASSERT(OptionType < LoadOptionTypePlatformRecovery);
  if (OptionType >= LoadOptionTypePlatformRecovery || OptionNumber == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINT16 *Order = nullptr;
  UINTN Count = 0;
  EFI_STATUS Status = BmReadOrder(OptionType, &Order, &Count);
  // A failed read is not an empty order: every number it lists would count as free.
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) {
    return Status;
  }
  auto *Bitmap = (UINT8 *)AllocateZeroedPool(BM_OPTION_BITMAP_SIZE);
  if (Bitmap == nullptr) {
    if (Order != nullptr) {
      FreePool(Order);
    }
    return EFI_OUT_OF_RESOURCES;
  }
  Status = BmMarkUsedOptionNumbers(OptionType, Order, Count, Bitmap);
  if (Order != nullptr) {
    FreePool(Order);
  }
  if (!EFI_ERROR(Status)) {
    // This status stands if the loop finds all 65536 numbers taken.
    Status = EFI_OUT_OF_RESOURCES;
    for (UINTN Number = 0; Number <= LOAD_OPTION_NUMBER_MAX; Number++) {
      if (!IsMarked(Bitmap, Number)) {
        *OptionNumber = (UINT16)Number;
        Status = EFI_SUCCESS;
        break;
      }
    }
  }
  FreePool(Bitmap);
  return Status;
}

// Appends the option as the last entry of its order: adding 1 to the order 0, 2 gives 0, 2, 1. A
// number the order already lists yields EFI_ALREADY_STARTED and nothing is written.
[[nodiscard]] EFI_STATUS BootManagerAddLoadOptionVariable(BM_LOAD_OPTION *Option) {
  if (Option == nullptr || Option->OptionType >= LoadOptionTypePlatformRecovery) {
    return EFI_INVALID_PARAMETER;
  }
  if (Option->OptionNumber == LOAD_OPTION_NUMBER_UNASSIGNED) {
    UINT16 Number;
    EFI_STATUS Status = BmFindUnusedOptionNumber(Option->OptionType, &Number);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Option->OptionNumber = Number;
  }
  if (Option->OptionNumber > LOAD_OPTION_NUMBER_MAX) {
    return EFI_INVALID_PARAMETER;
  }
  UINT16 *Order = nullptr;
  UINTN Count = 0;
  EFI_STATUS Status = BmReadOrder(Option->OptionType, &Order, &Count);
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) {
    return Status;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Order[Index] == Option->OptionNumber) {
      FreePool(Order);
      return EFI_ALREADY_STARTED;
    }
  }
  auto *NewOrder = (UINT16 *)AllocatePool((Count + 1) * sizeof(UINT16));
  ASSERT(NewOrder != nullptr);
  if (NewOrder == nullptr) {
    if (Order != nullptr) {
      FreePool(Order);
    }
    return EFI_OUT_OF_RESOURCES;
  }
  if (Count != 0) {
    CopyMem(NewOrder, Order, Count * sizeof(UINT16));
  }
  NewOrder[Count] = (UINT16)Option->OptionNumber;
  // The order is written first; if storing the option then fails, the old order is still in memory
  // to be written back. If there was no order before, Count is 0 and that write deletes the new
  // variable.
  Status = WriteOrder(Option->OptionType, NewOrder, Count + 1);
  if (!EFI_ERROR(Status)) {
    Status = BootManagerLoadOptionToVariable(Option);
    if (EFI_ERROR(Status)) {
      // Put the order back as it was; the option's variable (if one was there) is left alone.
      (VOID) WriteOrder(Option->OptionType, Order, Count);
    }
  }
  FreePool(NewOrder);
  if (Order != nullptr) {
    FreePool(Order);
  }
  return Status;
}

[[nodiscard]] EFI_STATUS BootManagerDeleteLoadOptionVariable(UINTN OptionNumber,
                                                             LoadOptionType OptionType) {
  if (OptionType >= LoadOptionTypeMax || OptionNumber > LOAD_OPTION_NUMBER_MAX) {
    return EFI_INVALID_PARAMETER;
  }
  if (OptionType != LoadOptionTypePlatformRecovery) {
    UINT16 *Order = nullptr;
    UINTN Count = 0;
    EFI_STATUS Status = BmReadOrder(OptionType, &Order, &Count);
    if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) {
      return Status;
    }
    for (UINTN Index = 0; Index < Count; Index++) {
      if (Order[Index] == OptionNumber) {
        // Closes the gap by moving the tail down one place; source and destination overlap, which
        // CopyMem permits. Deleting 1 from 0, 1, 2, 3 moves two entries and leaves 0, 2, 3.
        CopyMem(&Order[Index], &Order[Index + 1], (Count - Index - 1) * sizeof(UINT16));
        Status = WriteOrder(OptionType, Order, Count - 1);
        // The option stays when the order still lists it: no dangling entry is left.
        if (EFI_ERROR(Status)) {
          FreePool(Order);
          return Status;
        }
        break;
      }
    }
    if (Order != nullptr) {
      FreePool(Order);
    }
  }
  CHAR16 Name[BM_OPTION_NAME_LENGTH];
  BmLoadOptionVariableName(Name, OptionType, OptionNumber);
  // A data size of 0 deletes the variable. If it did not exist the result is EFI_NOT_FOUND, even
  // though an order entry may just have been removed.
  return gRT->SetVariable(Name, &gEfiGlobalVariableGuid, 0, 0, nullptr);
}

// The caller releases the array with BootManagerFreeLoadOptions and the returned count. A null
// result comes with a count of 0.
BM_LOAD_OPTION *BootManagerGetLoadOptions(UINTN *OptionCount) {
  *OptionCount = 0;
  UINT16 *Order = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(BmReadOrder(LoadOptionTypeBoot, &Order, &Count))) {
    return nullptr;
  }
  auto *Options =
      (BM_LOAD_OPTION *)AllocateZeroedPool((Count == 0 ? 1 : Count) * sizeof(BM_LOAD_OPTION));
  ASSERT(Options != nullptr);
  if (Options == nullptr) {
    FreePool(Order);
    return nullptr;
  }
  UINTN Kept = 0;
  // Order is a private copy, so the deletions below, which read and rewrite the variable, do not
  // shift this loop. Kept advances only on success: if 7 is missing from the order 3, 7, 1, the
  // array holds 3 and 1 without a gap.
  for (UINTN Index = 0; Index < Count; Index++) {
    CHAR16 Name[BM_OPTION_NAME_LENGTH];
    BmLoadOptionVariableName(Name, LoadOptionTypeBoot, Order[Index]);
    EFI_STATUS Status =
        BootManagerVariableToLoadOption(Name, &gEfiGlobalVariableGuid, &Options[Kept]);
    if (!EFI_ERROR(Status)) {
      ASSERT(Options[Kept].OptionNumber == Order[Index]);
      Kept++;
      continue;
    }
    DEBUG((DEBUG_LEVEL_INFO,
           "[Bds] %s doesn't exist - Update ****Order variable to remove the reference!!", Name));
    (VOID) BootManagerDeleteLoadOptionVariable(Order[Index], LoadOptionTypeBoot);
  }
  FreePool(Order);
  if (Kept == 0) {
    FreePool(Options);
    return nullptr;
  }
  *OptionCount = Kept;
  return Options;
}
