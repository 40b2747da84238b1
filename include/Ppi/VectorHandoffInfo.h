// The exception vectors an earlier phase asks to keep or chain (PI 1.8, volume 1, 6.3.9).
#pragma once

#include "Base.h"

inline constexpr EFI_GUID gEfiVectorHandoffInfoPpiGuid = {
    0x3CD652B4, 0x6D33, 0x4DCE, {0x89, 0xDB, 0x83, 0xDF, 0x97, 0x66, 0xFC, 0xCA}};

// Entries of {VectorNumber, Attribute, Owner}, the last with Attribute 0x80000000.
struct EFI_VECTOR_HANDOFF_INFO;

struct EFI_PEI_VECTOR_HANDOFF_INFO_PPI {
  EFI_VECTOR_HANDOFF_INFO *Info;
};
static_assert(sizeof(EFI_PEI_VECTOR_HANDOFF_INFO_PPI) == 8);
