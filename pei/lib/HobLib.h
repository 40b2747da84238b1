// Walking and building the HOB list from a PEI module.
#pragma once

#include "Pi/PeiServices.h"

VOID *PeiGetHobList();
// The first HOB at or after HobStart of type Type, or nullptr at the end of the list.
VOID *PeiGetNextHob(UINT16 Type, CONST VOID *HobStart);
VOID *PeiGetFirstHob(UINT16 Type);
VOID *PeiGetNextGuidHob(CONST EFI_GUID *Guid, CONST VOID *HobStart);
VOID *PeiGetFirstGuidHob(CONST EFI_GUID *Guid);
VOID *InternalPeiCreateHob(UINT16 Type, UINT16 Length);
// The data part of a new GUID extension HOB (left uninitialised), or nullptr.
VOID *PeiBuildGuidHob(CONST EFI_GUID *Guid, UINTN DataLength);
VOID *PeiBuildGuidDataHob(CONST EFI_GUID *Guid, CONST VOID *Data, UINTN DataLength);
VOID PeiBuildResourceDescriptorHob(EFI_RESOURCE_TYPE ResourceType,
                                   EFI_RESOURCE_ATTRIBUTE_TYPE ResourceAttribute,
                                   EFI_PHYSICAL_ADDRESS PhysicalStart, UINT64 NumberOfBytes);

// Steps over one HOB.
inline VOID *GetNextHobAfter(CONST VOID *Hob) {
  return (UINT8 *)Hob + ((CONST EFI_HOB_GENERIC_HEADER *)Hob)->HobLength;
}
inline VOID *GetGuidHobData(CONST VOID *GuidHob) {
  return (UINT8 *)GuidHob + sizeof(EFI_HOB_GUID_TYPE);
}
inline UINTN GetGuidHobDataSize(CONST VOID *GuidHob) {
  return ((CONST EFI_HOB_GENERIC_HEADER *)GuidHob)->HobLength - sizeof(EFI_HOB_GUID_TYPE);
}
