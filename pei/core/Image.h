// PEIM image loading: the foundation's load-file PPI and the loader the dispatcher calls.
#pragma once

#include "Ppi/LoadFile.h"
#include "pei/core/PeiMain.h"

extern EFI_PEI_LOAD_FILE_PPI mPeiLoadImagePpi;
extern EFI_PEI_PPI_DESCRIPTOR gPpiLoadFilePpiList;

[[nodiscard]] EFI_STATUS LoadPeimImage(EFI_PEI_FILE_HANDLE FileHandle,
                                       EFI_PHYSICAL_ADDRESS *ImageAddress, UINT64 *ImageSize,
                                       EFI_PHYSICAL_ADDRESS *EntryPoint,
                                       UINT32 *AuthenticationState);
// Tries every installed load-file PPI in installation order; a PEIM registered for shadow
// must keep its relocations, and only x64 images are started.
[[nodiscard]] EFI_STATUS LoadImageViaLoadFilePpis(EFI_PEI_FILE_HANDLE FileHandle, UINT8 PeimState,
                                                  EFI_PHYSICAL_ADDRESS *EntryPoint,
                                                  UINT32 *AuthenticationState);
