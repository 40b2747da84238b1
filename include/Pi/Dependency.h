// Dependency expression opcodes of PEI modules (PI 1.8, volume 1, 3.2).
#pragma once

#include "Base.h"

// One-byte opcodes of a postfix expression evaluated on a stack: PUSH is followed by the 16 bytes
// of a GUID, and END closes the expression.
inline constexpr UINT8 EFI_DEP_BEFORE = 0x00;
inline constexpr UINT8 EFI_DEP_AFTER = 0x01;
inline constexpr UINT8 EFI_DEP_PUSH = 0x02;
inline constexpr UINT8 EFI_DEP_AND = 0x03;
inline constexpr UINT8 EFI_DEP_OR = 0x04;
inline constexpr UINT8 EFI_DEP_NOT = 0x05;
inline constexpr UINT8 EFI_DEP_TRUE = 0x06;
inline constexpr UINT8 EFI_DEP_FALSE = 0x07;
inline constexpr UINT8 EFI_DEP_END = 0x08;
inline constexpr UINT8 EFI_DEP_SOR = 0x09;
