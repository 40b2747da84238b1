// The section walk of a file: plain sections, and GUID-defined and compression sections opened
// through the outside PPIs, with a cache of the most recent trusted extractions.
#include "Ppi/Decompress.h"
#include "Ppi/GuidedSectionExtraction.h"
#include "pei/core/FwVol.h"
#include "pei/core/Ppi.h"
#include "pei/lib/HobLib.h"
#include "support/base/memory/Guid.h"

namespace {

struct SectionView {
  UINT32 Length;
  UINT32 HeaderLength;
  EFI_SECTION_TYPE Type;
  bool Large;
};

// Reads the header of the section at Section, with Remaining bytes left in its container.
bool ReadSection(CONST UINT8 *Section, UINTN Remaining, SectionView *View) {
  if (Remaining < sizeof(EFI_COMMON_SECTION_HEADER)) {
    return false;
  }
  auto *Header = (CONST EFI_COMMON_SECTION_HEADER *)Section;
  View->Type = Header->Type;
  View->Length = FfsSize24(Header->Size);
  View->HeaderLength = sizeof(EFI_COMMON_SECTION_HEADER);
  View->Large = View->Length == FFS_MAX_SIZE_24;
  if (View->Large) {
    if (Remaining < sizeof(EFI_COMMON_SECTION_HEADER2)) {
      return false;
    }
    __builtin_memcpy(&View->Length, Section + offsetof(EFI_COMMON_SECTION_HEADER2, ExtendedSize),
                     sizeof(UINT32));
    View->HeaderLength = sizeof(EFI_COMMON_SECTION_HEADER2);
  }
  return true;
}

// Whether a GUID-defined section's PPI may be used: a GUID HOB of that name that repeats the GUID
// names it as one the platform trusts.
EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI *ExtractionPpiFor(PEI_FOUNDATION_PRIVATE_DATA *Private,
                                                        CONST EFI_GUID *Definition) {
  VOID *Hob = PeiGetNextGuidHob(Definition, Private->HobList);
  if (Hob == nullptr || GetGuidHobDataSize(Hob) < sizeof(EFI_GUID) ||
      !CompareGuid((CONST EFI_GUID *)GetGuidHobData(Hob), Definition)) {
    return nullptr;
  }
  EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI *Ppi = nullptr;
  if (EFI_ERROR(PeiLocatePpi((CONST EFI_PEI_SERVICES **)&Private->ServicesPointer, Definition, 0,
                             nullptr, (VOID **)&Ppi))) {
    return nullptr;
  }
  return Ppi;
}

// Opens a GUID-defined or compression section; FALSE when it cannot be opened here.
bool ExtractSection(PEI_FOUNDATION_PRIVATE_DATA *Private, CONST UINT8 *Section,
                    const SectionView &View, VOID **Data, UINTN *Size, UINT32 *Authentication) {
  *Authentication = 0;
  if (View.Type == EFI_SECTION_GUID_DEFINED) {
    EFI_GUID Definition;
    UINT16 DataOffset;
    UINT16 Attributes;
    UINTN GuidAt = View.HeaderLength;
    if (View.Length < View.HeaderLength + sizeof(EFI_GUID) + 2 * sizeof(UINT16)) {
      return false;
    }
    __builtin_memcpy(&Definition, Section + GuidAt, sizeof(Definition));
    __builtin_memcpy(&DataOffset, Section + GuidAt + sizeof(EFI_GUID), sizeof(DataOffset));
    __builtin_memcpy(&Attributes, Section + GuidAt + sizeof(EFI_GUID) + 2, sizeof(Attributes));
    EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI *Ppi = ExtractionPpiFor(Private, &Definition);
    if (Ppi != nullptr) {
      return !EFI_ERROR(Ppi->ExtractSection(Ppi, Section, Data, Size, Authentication));
    }
    if ((Attributes & EFI_GUIDED_SECTION_PROCESSING_REQUIRED) != 0 || DataOffset > View.Length ||
        DataOffset < GuidAt + sizeof(EFI_GUID) + 2 * sizeof(UINT16)) {
      return false;
    }
    if ((Attributes & EFI_GUIDED_SECTION_AUTH_STATUS_VALID) != 0) {
      *Authentication |= EFI_AUTH_STATUS_IMAGE_SIGNED | EFI_AUTH_STATUS_NOT_TESTED;
    }
    *Data = (VOID *)(Section + DataOffset);
    *Size = View.Length - DataOffset;
    return true;
  }
  EFI_PEI_DECOMPRESS_PPI *Decompress = nullptr;
  if (EFI_ERROR(PeiLocatePpi((CONST EFI_PEI_SERVICES **)&Private->ServicesPointer,
                             &gEfiPeiDecompressPpiGuid, 0, nullptr, (VOID **)&Decompress))) {
    return false;
  }
  return !EFI_ERROR(
      Decompress->Decompress(Decompress, (CONST EFI_COMPRESSION_SECTION *)Section, Data, Size));
}

VOID CacheExtraction(PEI_SECTION_CACHE &Cache, CONST VOID *Section, VOID *Data, UINTN Size,
                     UINT32 Authentication) {
  Cache.Slots[Cache.NextIndex] = {(VOID *)Section, Data, Size, Authentication};
  Cache.NextIndex = (Cache.NextIndex + 1) % SECTION_CACHE_SLOTS;
  if (Cache.Count < SECTION_CACHE_SLOTS) {
    Cache.Count++;
  }
}

// The walk of one level; Depth counts the encapsulations around it.
[[nodiscard]] EFI_STATUS ProcessSectionAtDepth(PEI_FOUNDATION_PRIVATE_DATA *Private,
                                               EFI_SECTION_TYPE SectionType, UINTN *SectionInstance,
                                               CONST VOID *Section, UINTN SectionSize,
                                               VOID **OutputBuffer, UINT32 *AuthenticationStatus,
                                               BOOLEAN IsFfs3Fv, UINT32 Depth) {
  *OutputBuffer = nullptr;
  auto *Base = (CONST UINT8 *)Section;
  UINTN Parsed = 0;
  while (Parsed < SectionSize) {
    CONST UINT8 *Current = Base + Parsed;
    SectionView View;
    // Every length is bounded by what holds the section: a section that claims more is the
    // end of what can be trusted.
    if (!ReadSection(Current, SectionSize - Parsed, &View)) {
      return EFI_NOT_FOUND;
    }
    UINT32 SectionLength = View.Length;
    ASSERT(SectionLength != 0);
    if (SectionLength == 0 || SectionLength < View.HeaderLength ||
        SectionLength > SectionSize - Parsed) {
      return EFI_NOT_FOUND;
    }
    UINTN Next = Parsed + ALIGN_VALUE((UINTN)View.Length, 4);
    if (View.Large && !IsFfs3Fv) {
      DEBUG((DEBUG_LEVEL_ERROR, "Found a FFS3 formatted section in a non-FFS3 formatted FV.\n"));
      Parsed = Next;
      continue;
    }
    if (View.Type == SectionType) {
      if (--*SectionInstance == 0) {
        *OutputBuffer = (VOID *)(Current + View.HeaderLength);
        return EFI_SUCCESS;
      }
    } else if ((View.Type == EFI_SECTION_GUID_DEFINED || View.Type == EFI_SECTION_COMPRESSION) &&
               Depth == SECTION_NESTING_MAX) {
      // Each level is a call: past the cap the encapsulation is left closed.
      DEBUG((DEBUG_LEVEL_ERROR, "A section nested more than %d deep is skipped\n",
             SECTION_NESTING_MAX));
    } else if (View.Type == EFI_SECTION_GUID_DEFINED || View.Type == EFI_SECTION_COMPRESSION) {
      PEI_SECTION_CACHE &Cache = Private->SectionCache;
      bool Cached = false;
      for (UINTN Slot = 0; Slot < Cache.Count; Slot++) {
        if (Cache.Slots[Slot].Section != Current) {
          continue;
        }
        Cached = true;
        UINT32 Inner = 0;
        if (!EFI_ERROR(ProcessSectionAtDepth(Private, SectionType, SectionInstance,
                                             Cache.Slots[Slot].Data, Cache.Slots[Slot].Size,
                                             OutputBuffer, &Inner, IsFfs3Fv, Depth + 1))) {
          *AuthenticationStatus = Inner | Cache.Slots[Slot].AuthenticationStatus;
          return EFI_SUCCESS;
        }
      }
      VOID *Data = nullptr;
      UINTN Size = 0;
      UINT32 Extracted = 0;
      if (!Cached && ExtractSection(Private, Current, View, &Data, &Size, &Extracted)) {
        if ((Extracted & EFI_AUTH_STATUS_NOT_TESTED) == 0) {
          CacheExtraction(Cache, Current, Data, Size, Extracted);
        }
        UINT32 Inner = 0;
        if (!EFI_ERROR(ProcessSectionAtDepth(Private, SectionType, SectionInstance, Data, Size,
                                             OutputBuffer, &Inner, IsFfs3Fv, Depth + 1))) {
          *AuthenticationStatus = Inner | Extracted;
          return EFI_SUCCESS;
        }
      }
    }
    Parsed = Next;
  }
  return EFI_NOT_FOUND;
}

}  // namespace

[[nodiscard]] EFI_STATUS ProcessSection(PEI_FOUNDATION_PRIVATE_DATA *Private,
                                        EFI_SECTION_TYPE SectionType, UINTN *SectionInstance,
                                        CONST VOID *Section, UINTN SectionSize, VOID **OutputBuffer,
                                        UINT32 *AuthenticationStatus, BOOLEAN IsFfs3Fv) {
  return ProcessSectionAtDepth(Private, SectionType, SectionInstance, Section, SectionSize,
                               OutputBuffer, AuthenticationStatus, IsFfs3Fv, 0);
}

UINTN SectionDataLength(CONST VOID *SectionData, EFI_SECTION_TYPE SectionType) {
  // The walk has bounded the section by its container, so its header is the one to trust. A
  // large section whose extended size happens to end in the type byte reads as a short one:
  // the shorter reading is the safe one, and the bytes in front of a short header, which may
  // lie outside its buffer, are never touched.
  auto *Data = (CONST UINT8 *)SectionData;
  auto *Short = (CONST EFI_COMMON_SECTION_HEADER *)(Data - sizeof(EFI_COMMON_SECTION_HEADER));
  UINT32 ShortSize = FfsSize24(Short->Size);
  if (Short->Type == SectionType && ShortSize != FFS_MAX_SIZE_24 &&
      ShortSize >= sizeof(EFI_COMMON_SECTION_HEADER)) {
    return ShortSize - sizeof(EFI_COMMON_SECTION_HEADER);
  }
  auto *Large = (CONST EFI_COMMON_SECTION_HEADER *)(Data - sizeof(EFI_COMMON_SECTION_HEADER2));
  UINT32 ExtendedSize;
  __builtin_memcpy(&ExtendedSize, Data - sizeof(UINT32), sizeof(ExtendedSize));
  if (Large->Type == SectionType && FfsSize24(Large->Size) == FFS_MAX_SIZE_24 &&
      ExtendedSize >= sizeof(EFI_COMMON_SECTION_HEADER2)) {
    return ExtendedSize - sizeof(EFI_COMMON_SECTION_HEADER2);
  }
  return 0;
}
