// The memory-type information of the next boot: each type gets the pages this boot used with
// some room to spare, so that the memory map stays the same from boot to boot (as resuming
// from hibernation needs).
#include "Guid/HobList.h"
#include "Guid/MemoryTypeInformation.h"
#include "Pi/BootMode.h"
#include "Pi/Hob.h"
#include "setup/boot-manager-lib/BootOption.h"
#include "support/base/debug/Debug.h"
#include "support/uefi/ConfigurationTable.h"
#include "support/uefi/HobList.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

constexpr UINT32 kMemoryTypeAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
// The entries of the table start right behind the generic header and the GUID.
constexpr UINTN kGuidHobHeaderSize = sizeof(EFI_HOB_GENERIC_HEADER) + sizeof(EFI_GUID);

// Keeps the previous count unless this boot used more, which gives the use plus a quarter: 100
// before and 120 used make 150. When use plus half is still below the previous count, a boot with
// default settings shrinks it: 100 and 60 (90 < 100) make 75, while other boots keep 100.
UINT32 NextPages(UINT32 Previous, UINT32 Current, BOOLEAN Defaults) {
  UINT32 Next;
  if (Current + (Current >> 1) < Previous) {
    Next = Defaults ? Current + (Current >> 2) : Previous;
  } else {
    Next = Current > Previous ? Current + (Current >> 2) : Previous;
  }
  // Counts of 1 to 3 are raised to 4; 0 stays 0, so an unused type gets no pages.
  return Next > 0 && Next < 4 ? 4 : Next;
}

// The search is bounded only by the closing entry, so the table must have one.
const EFI_MEMORY_TYPE_INFORMATION *FindType(const EFI_MEMORY_TYPE_INFORMATION *Table, UINT32 Type) {
  for (; Table->Type != EFI_MEMORY_TYPE_INFORMATION_END; Table++) {
    if (Table->Type == Type) {
      return Table;
    }
  }
  return nullptr;
}

}  // namespace

// BootManagerBoot calls this before it loads the image, so the use it sees is that of the firmware
// up to then.
VOID BmSetMemoryTypeInformationVariable() {
  // A platform started without a HOB list has no boot mode and no previous settings.
  VOID *HobList = nullptr;
  if (EFI_ERROR(FindConfigurationTable(&gEfiHobListGuid, &HobList)) || HobList == nullptr) {
    return;
  }
  EFI_BOOT_MODE BootMode = ((const EFI_HOB_HANDOFF_INFO_TABLE *)HobList)->BootMode;
  if (BootMode == BOOT_IN_RECOVERY_MODE) {
    return;
  }
  BOOLEAN Defaults = BootMode == BOOT_WITH_DEFAULT_SETTINGS;
  BOOLEAN VariableExists = FALSE;
  if (!Defaults) {
    UINTN Size = 0;
    // Asking with size 0 and no buffer reads nothing: an existing variable answers that the buffer
    // is too small. After default settings the question is skipped, so the variable counts as
    // absent and is written even if no count changes.
    VariableExists = gRT->GetVariable(u"MemoryTypeInformation", &gEfiMemoryTypeInformationGuid,
                                      nullptr, &Size, nullptr) == EFI_BUFFER_TOO_SMALL;
  }
  VOID *CurrentTable = nullptr;
  if (EFI_ERROR(FindConfigurationTable(&gEfiMemoryTypeInformationGuid, &CurrentTable)) ||
      CurrentTable == nullptr) {
    return;
  }
  auto *Hob =
      (const EFI_HOB_GENERIC_HEADER *)FindNextGuidHob(&gEfiMemoryTypeInformationGuid, HobList);
  // Requiring room for one entry also keeps the subtraction for Size from wrapping.
  if (Hob == nullptr || Hob->HobLength < kGuidHobHeaderSize + sizeof(EFI_MEMORY_TYPE_INFORMATION)) {
    return;
  }
  UINTN Size = Hob->HobLength - kGuidHobHeaderSize;
  // The new counts are put into this copy, which then becomes the variable's data; the HOB stays
  // as it was.
  auto *Previous = (EFI_MEMORY_TYPE_INFORMATION *)AllocatePoolCopy(
      Size, (const UINT8 *)Hob + kGuidHobHeaderSize);
  if (Previous == nullptr) {
    return;
  }
  // The copy ends where the HOB does even when its last entry is not the closing one.
  UINTN Entries = Size / sizeof(EFI_MEMORY_TYPE_INFORMATION);
  DEBUG((DEBUG_LEVEL_INFO, "Memory  Previous  Current    Next   \n"));
  DEBUG((DEBUG_LEVEL_INFO, " Type    Pages     Pages     Pages  \n"));
  DEBUG((DEBUG_LEVEL_INFO, "======  ========  ========  ========\n"));
  BOOLEAN Changed = FALSE;
  for (UINTN Index = 0; Index < Entries && Previous[Index].Type != EFI_MEMORY_TYPE_INFORMATION_END;
       Index++) {
    const EFI_MEMORY_TYPE_INFORMATION *Current =
        FindType((const EFI_MEMORY_TYPE_INFORMATION *)CurrentTable, Previous[Index].Type);
    // A type this boot has no record of keeps its previous count.
    if (Current == nullptr) {
      continue;
    }
    UINT32 Next = NextPages(Previous[Index].NumberOfPages, Current->NumberOfPages, Defaults);
    DEBUG((DEBUG_LEVEL_INFO, "  %02x    %08x  %08x  %08x\n", Previous[Index].Type,
           Previous[Index].NumberOfPages, Current->NumberOfPages, Next));
    if (Next != Previous[Index].NumberOfPages) {
      Previous[Index].NumberOfPages = Next;
      Changed = TRUE;
    }
  }
  // An unchanged table is not written again once the variable exists. The data is the whole copy,
  // with skipped and closing entries included.
  if (Changed || !VariableExists) {
    EFI_STATUS Status =
        BmSetVariableReportingFailure(u"MemoryTypeInformation", &gEfiMemoryTypeInformationGuid,
                                      kMemoryTypeAttributes, Size, Previous);
    if (!EFI_ERROR(Status) && Changed) {
      DEBUG((DEBUG_LEVEL_INFO, "Memory Type Information settings change.\n"));
    } else if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_LEVEL_ERROR,
             "Memory Type Information settings cannot be saved. OS S4 may fail!\n"));
    }
  }
  FreePool(Previous);
}
