// HOB list access of the DXE images.
#include "support/uefi/HobList.h"

#include "Guid/HobList.h"
#include "Guid/PcdDataBaseHob.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Guid.h"
#include "support/uefi/ConfigurationTable.h"

namespace {

constinit VOID *mHobList = nullptr;

}  // namespace

VOID *LocateHobList() {
  if (mHobList == nullptr) {
    EFI_STATUS Status = FindConfigurationTable(&gEfiHobListGuid, &mHobList);
    ASSERT_EFI_ERROR(Status);
    // clang-format off
    ASSERT(mHobList != ((void *) 0));
    // clang-format on
  }
  return mHobList;
}

VOID *FindNextGuidHob(const VOID *HobStart) {
  return FindNextGuidHob(&gPcdDataBaseHobGuid, HobStart);
}

VOID *FindNextGuidHob(const EFI_GUID *Guid, const VOID *HobStart) {
  // clang-format off
  ASSERT(HobStart != ((void *) 0));
  // clang-format on
  const auto *Hob = (const EFI_HOB_GENERIC_HEADER *)HobStart;
  while (Hob != nullptr && Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST) {
    if (Hob->HobType == EFI_HOB_TYPE_GUID_EXTENSION &&
        CompareGuid(Guid, &((const EFI_HOB_GUID_TYPE *)Hob)->Name)) {
      return (VOID *)Hob;
    }
    // A HOB shorter than its header would never move the walk on: the list is broken here.
    if (Hob->HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) {
      return nullptr;
    }
    Hob = (const EFI_HOB_GENERIC_HEADER *)((const UINT8 *)Hob + Hob->HobLength);
  }
  return nullptr;
}
