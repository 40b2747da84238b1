// Walking and building the HOB list from a PEI module.
#include "pei/lib/HobLib.h"

#include "pei/lib/PeiServicesTablePointer.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Guid.h"
#include "support/base/memory/Memory.h"

// Finds and creates HOBs, the records that PEI passes on to later boot phases, through the PEI
// services table. The search functions walk the list from a given HOB to the end marker, while the
// build functions obtain a new HOB from the CreateHob service and fill in its fields. Lookups that
// find nothing and creations that fail yield a null pointer, or no HOB for the resource
// descriptor.
inline constexpr UINTN MAX_HOB_LENGTH = 0xFFF8;

VOID *PeiGetHobList() {
  CONST EFI_PEI_SERVICES **PeiServices = GetPeiServicesTablePointer();
  VOID *HobList = nullptr;
  EFI_STATUS Status = (*PeiServices)->GetHobList(PeiServices, &HobList);
  ASSERT_EFI_ERROR(Status);
  // clang-format off
  ASSERT(HobList != ((void *) 0));
  // clang-format on
  return HobList;
}

// HobStart itself is examined first, so to continue after a match the caller must pass the HOB
// following it. The end marker stops the walk before the type test, so it is never returned.
VOID *PeiGetNextHob(UINT16 Type, CONST VOID *HobStart) {
  // clang-format off
  ASSERT(HobStart != ((void *) 0));
  // clang-format on
  if (HobStart == nullptr) {
    return nullptr;
  }
  auto *Hob = (CONST EFI_HOB_GENERIC_HEADER *)HobStart;
  while (Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST) {
    if (Hob->HobType == Type) {
      return (VOID *)Hob;
    }
    Hob = (CONST EFI_HOB_GENERIC_HEADER *)GetNextHobAfter(Hob);
  }
  return nullptr;
}

VOID *PeiGetFirstHob(UINT16 Type) { return PeiGetNextHob(Type, PeiGetHobList()); }

VOID *PeiGetNextGuidHob(CONST EFI_GUID *Guid, CONST VOID *HobStart) {
  auto *Hob = (CONST EFI_HOB_GUID_TYPE *)HobStart;
  while ((Hob = (CONST EFI_HOB_GUID_TYPE *)PeiGetNextHob(EFI_HOB_TYPE_GUID_EXTENSION, Hob)) !=
         nullptr) {
    // Name exists only in GUID extension HOBs, which is the type PeiGetNextHob has just matched.
    if (CompareGuid(Guid, &Hob->Name)) {
      return (VOID *)Hob;
    }
    Hob = (CONST EFI_HOB_GUID_TYPE *)GetNextHobAfter(Hob);
  }
  return nullptr;
}

VOID *PeiGetFirstGuidHob(CONST EFI_GUID *Guid) { return PeiGetNextGuidHob(Guid, PeiGetHobList()); }

VOID *InternalPeiCreateHob(UINT16 Type, UINT16 Length) {
  CONST EFI_PEI_SERVICES **PeiServices = GetPeiServicesTablePointer();
  VOID *Hob = nullptr;
  EFI_STATUS Status = (*PeiServices)->CreateHob(PeiServices, Type, Length, &Hob);
  // A failed call is reduced to a null pointer, whatever it stored in Hob, so callers need test
  // only that.
  if (EFI_ERROR(Status)) {
    Hob = nullptr;
  }
  // clang-format off
  ASSERT(Hob != ((void *) 0));
  // clang-format on
  return Hob;
}

VOID *PeiBuildGuidHob(CONST EFI_GUID *Guid, UINTN DataLength) {
  // clang-format off
  ASSERT(DataLength <= (0xFFF8 - sizeof (EFI_HOB_GUID_TYPE)));
  // clang-format on
  if (DataLength > MAX_HOB_LENGTH - sizeof(EFI_HOB_GUID_TYPE)) {
    return nullptr;
  }
  auto *Hob = (EFI_HOB_GUID_TYPE *)InternalPeiCreateHob(
      EFI_HOB_TYPE_GUID_EXTENSION, (UINT16)(sizeof(EFI_HOB_GUID_TYPE) + DataLength));
  if (Hob == nullptr) {
    return nullptr;
  }
  CopyGuid(&Hob->Name, Guid);
  // The result points just past the header, at the data area, which the caller still has to fill.
  return Hob + 1;
}

VOID *PeiBuildGuidDataHob(CONST EFI_GUID *Guid, CONST VOID *Data, UINTN DataLength) {
  // clang-format off
  ASSERT(Data != ((void *) 0) || DataLength == 0);
  // clang-format on
  VOID *HobData = PeiBuildGuidHob(Guid, DataLength);
  // With no data to copy, Data may be null; the caller still gets the non-null position after the
  // header if the HOB was made.
  if (HobData == nullptr || DataLength == 0) {
    return HobData;
  }
  return CopyMem(HobData, Data, DataLength);
}

VOID PeiBuildResourceDescriptorHob(EFI_RESOURCE_TYPE ResourceType,
                                   EFI_RESOURCE_ATTRIBUTE_TYPE ResourceAttribute,
                                   EFI_PHYSICAL_ADDRESS PhysicalStart, UINT64 NumberOfBytes) {
  auto *Hob = (EFI_HOB_RESOURCE_DESCRIPTOR *)InternalPeiCreateHob(
      EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, sizeof(EFI_HOB_RESOURCE_DESCRIPTOR));
  if (Hob == nullptr) {
    return;
  }
  // The owner GUID is cleared explicitly, which marks the resource as having no particular owner.
  ZeroMem(&Hob->Owner, sizeof(Hob->Owner));
  Hob->ResourceType = ResourceType;
  Hob->ResourceAttribute = ResourceAttribute;
  Hob->PhysicalStart = PhysicalStart;
  Hob->ResourceLength = NumberOfBytes;
}
