// The HOB list of the foundation: the hand-off HOB, appending HOBs and SEC's HOBs.
#include "pei/core/Memory.h"

#include "support/base/memory/Memory.h"

namespace {

// Builds and grows the HOB list, a packed chain in which each entry's length leads to the next and
// an end marker closes it. PeiCoreBuildHobHandoffInfoTable has to run first: it lays the hand-off
// HOB at the bottom of a region and stores it in Private->HobList. PeiCreateHob and
// PeiInstallSecHobData then write over the end marker, put a new one behind the added data and
// move the hand-off HOB's end and free-bottom addresses, the state they share.
inline constexpr UINT64 END_OF_HOB_LIST = 0x000000000008FFFFULL;

// The constant is a whole generic header in one little-endian value: type 0xFFFF, length 8,
// reserved 0.
VOID WriteEndOfHobList(EFI_PHYSICAL_ADDRESS Address) {
  __builtin_memcpy((VOID *)(UINTN)Address, &END_OF_HOB_LIST, sizeof(END_OF_HOB_LIST));
}

}  // namespace

EFI_STATUS EFIAPI PeiGetHobList(CONST EFI_PEI_SERVICES **PeiServices, VOID **HobList) {
  if (HobList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *HobList = PrivateFromPeiServices(PeiServices)->HobList;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiCreateHob(CONST EFI_PEI_SERVICES **PeiServices, UINT16 Type, UINT16 Length,
                               VOID **Hob) {
  VOID *List = nullptr;
  EFI_STATUS Status = PeiGetHobList(PeiServices, &List);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Length > MAX_HOB_LENGTH) {
    return EFI_INVALID_PARAMETER;
  }
  // Rounding up to 8 keeps the next header aligned: 0x1D becomes 0x20. The cap of 0xFFF8 is itself
  // a multiple of 8, so the result still fits 16 bits.
  Length = (UINT16)((Length + 0x7) & ~0x7);
  auto *HandOff = (EFI_HOB_HANDOFF_INFO_TABLE *)List;
  // The free bottom already lies behind the 8-byte end marker, so room for Length alone also
  // covers the marker at its new place.
  if (HandOff->EfiFreeMemoryTop - HandOff->EfiFreeMemoryBottom < Length) {
    DEBUG((DEBUG_LEVEL_ERROR, "PeiCreateHob fail: Length - 0x%08x\n", (UINTN)Length));
    DEBUG((DEBUG_LEVEL_ERROR, "  FreeMemoryTop    - 0x%08x\n", HandOff->EfiFreeMemoryTop));
    DEBUG((DEBUG_LEVEL_ERROR, "  FreeMemoryBottom - 0x%08x\n", HandOff->EfiFreeMemoryBottom));
    return EFI_OUT_OF_RESOURCES;
  }
  // The new HOB starts where the old end marker stood. Only its header is filled in; the payload
  // is left to the caller.
  auto *Header = (EFI_HOB_GENERIC_HEADER *)(UINTN)HandOff->EfiEndOfHobList;
  Header->HobType = Type;
  Header->HobLength = Length;
  Header->Reserved = 0;
  EFI_PHYSICAL_ADDRESS End = HandOff->EfiEndOfHobList + Length;
  WriteEndOfHobList(End);
  HandOff->EfiEndOfHobList = End;
  HandOff->EfiFreeMemoryBottom = End + sizeof(EFI_HOB_GENERIC_HEADER);
  *Hob = Header;
  return EFI_SUCCESS;
}

VOID PeiCoreBuildHobHandoffInfoTable(PEI_FOUNDATION_PRIVATE_DATA *Private, EFI_BOOT_MODE BootMode,
                                     EFI_PHYSICAL_ADDRESS Base, UINT64 Size) {
  auto *HandOff = (EFI_HOB_HANDOFF_INFO_TABLE *)(UINTN)Base;
  HandOff->Header.HobType = EFI_HOB_TYPE_HANDOFF;
  HandOff->Header.HobLength = sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  HandOff->Header.Reserved = 0;
  HandOff->Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  HandOff->BootMode = BootMode;
  HandOff->EfiMemoryTop = Base + Size;
  HandOff->EfiMemoryBottom = Base;
  HandOff->EfiFreeMemoryTop = Base + Size;
  HandOff->EfiEndOfHobList = Base + sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  HandOff->EfiFreeMemoryBottom = HandOff->EfiEndOfHobList + sizeof(EFI_HOB_GENERIC_HEADER);
  WriteEndOfHobList(HandOff->EfiEndOfHobList);
  Private->HobList = HandOff;
}

[[nodiscard]] EFI_STATUS PeiInstallSecHobData(CONST EFI_PEI_SERVICES **PeiServices,
                                              EFI_HOB_GENERIC_HEADER *SecHobList) {
  // The hand-off HOB must stay the single one at the head of the list, because the end and free
  // addresses are read from there.
  ASSERT(SecHobList->HobType != EFI_HOB_TYPE_HANDOFF);
  if (SecHobList->HobType == EFI_HOB_TYPE_HANDOFF) {
    return EFI_INVALID_PARAMETER;
  }
  VOID *List = nullptr;
  EFI_STATUS Status = PeiGetHobList(PeiServices, &List);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *HandOff = (EFI_HOB_HANDOFF_INFO_TABLE *)List;
  UINTN SecHobListLength = 0;
  for (auto *Hob = SecHobList; Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST;
       Hob = (EFI_HOB_GENERIC_HEADER *)((UINT8 *)Hob + Hob->HobLength)) {
    // A zero length would never reach the end of the list.
    if (Hob->HobLength == 0) {
      return EFI_INVALID_PARAMETER;
    }
    SecHobListLength += Hob->HobLength;
  }
  // The next header goes right behind the copied bytes, so their total must keep the 8-byte
  // alignment.
  ASSERT((SecHobListLength & 0x7) == 0);
  if ((SecHobListLength & 0x7) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (HandOff->EfiFreeMemoryTop - HandOff->EfiFreeMemoryBottom < SecHobListLength) {
    DEBUG((DEBUG_LEVEL_ERROR, "PeiInstallSecHobData fail: SecHobListLength - 0x%08x\n",
           SecHobListLength));
    DEBUG((DEBUG_LEVEL_ERROR, "  FreeMemoryTop    - 0x%08x\n", HandOff->EfiFreeMemoryTop));
    DEBUG((DEBUG_LEVEL_ERROR, "  FreeMemoryBottom - 0x%08x\n", HandOff->EfiFreeMemoryBottom));
    return EFI_OUT_OF_RESOURCES;
  }
  // The length excludes SEC's own end marker, so a fresh one is written behind the copy. An empty
  // SEC list copies nothing and rewrites the marker in place.
  CopyMem((VOID *)(UINTN)HandOff->EfiEndOfHobList, SecHobList, SecHobListLength);
  HandOff->EfiEndOfHobList += SecHobListLength;
  WriteEndOfHobList(HandOff->EfiEndOfHobList);
  HandOff->EfiFreeMemoryBottom = HandOff->EfiEndOfHobList + sizeof(EFI_HOB_GENERIC_HEADER);
  return EFI_SUCCESS;
}
