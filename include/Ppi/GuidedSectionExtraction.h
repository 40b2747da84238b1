// Opens GUID-defined sections; installed under the section definition GUID it understands
// (PI 1.8, volume 1, 6.3.1).
#pragma once

#include "Pi/PeiServices.h"

struct EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI;

using EFI_PEI_EXTRACT_GUIDED_SECTION = EFI_STATUS(EFIAPI *)(
    CONST EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI *This, CONST VOID *InputSection,
    VOID **OutputBuffer, UINTN *OutputSize, UINT32 *AuthenticationStatus);

struct EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI {
  [[nodiscard]] EFI_PEI_EXTRACT_GUIDED_SECTION ExtractSection;
};
static_assert(sizeof(EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI) == 8);
