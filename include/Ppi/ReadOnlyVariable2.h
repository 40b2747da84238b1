// Reading UEFI variables in PEI (PI 1.8, volume 1, 6.3.7).
#pragma once

#include "Pi/PeiServices.h"

// Describes lookup of a variable by name and GUID, and a walk over the names that exist. A walk
// feeds each name and GUID from NextVariableName into GetVariable.
inline constexpr EFI_GUID gEfiPeiReadOnlyVariable2PpiGuid = {
    0x2AB86EF5, 0xECB5, 0x4134, {0xB5, 0x56, 0x38, 0x54, 0xCA, 0x1F, 0xE1, 0xB4}};

struct EFI_PEI_READ_ONLY_VARIABLE2_PPI;

// DataSize: in, the buffer's size; out, the variable's (also with EFI_BUFFER_TOO_SMALL).
using EFI_PEI_GET_VARIABLE2 = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *This,
                                                   CONST CHAR16 *VariableName,
                                                   CONST EFI_GUID *VariableGuid, UINT32 *Attributes,
                                                   UINTN *DataSize, VOID *Data);
using EFI_PEI_GET_NEXT_VARIABLE_NAME2 =
    EFI_STATUS(EFIAPI *)(CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *This, UINTN *VariableNameSize,
                         CHAR16 *VariableName, EFI_GUID *VariableGuid);

struct EFI_PEI_READ_ONLY_VARIABLE2_PPI {
  [[nodiscard]] EFI_PEI_GET_VARIABLE2 GetVariable;
  // The name and GUID are input and output: an empty name starts the walk, and the previous pair
  // must be passed back unchanged to go on. VariableNameSize counts bytes, not characters.
  [[nodiscard]] EFI_PEI_GET_NEXT_VARIABLE_NAME2 NextVariableName;
};
static_assert(sizeof(EFI_PEI_READ_ONLY_VARIABLE2_PPI) == 16);
