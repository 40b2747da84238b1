// The PEI MM communication PPI: a message to the management-mode handlers (PI 1.8, volume 4,
// 6.7).
#pragma once

#include "Pi/PeiServices.h"

inline constexpr EFI_GUID gEfiPeiMmCommunicationPpiGuid = {
    0xAE933E1C, 0xCC47, 0x4E38, {0x8F, 0x0E, 0xE2, 0xF6, 0x1D, 0x26, 0x05, 0xDF}};

struct EFI_PEI_MM_COMMUNICATION_PPI;

// CommBuffer starts with EFI_MM_COMMUNICATE_HEADER; *CommSize is its size in and out.
using EFI_PEI_MM_COMMUNICATE = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_MM_COMMUNICATION_PPI *This,
                                                    VOID *CommBuffer, UINTN *CommSize);

struct EFI_PEI_MM_COMMUNICATION_PPI {
  [[nodiscard]] EFI_PEI_MM_COMMUNICATE Communicate;
};
static_assert(sizeof(EFI_PEI_MM_COMMUNICATION_PPI) == 8);

// The message header: the handler's GUID and the length of the data after the header.
struct EFI_MM_COMMUNICATE_HEADER {
  EFI_GUID HeaderGuid;
  UINT64 MessageLength;
};
static_assert(sizeof(EFI_MM_COMMUNICATE_HEADER) == 24);
static_assert(offsetof(EFI_MM_COMMUNICATE_HEADER, MessageLength) == 16);
