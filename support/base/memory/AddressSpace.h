// Whether a block lies below the top of the address space. The memory fronts test it again
// after their assertions: the shell's assertion returns, and a block that wraps around the
// address space must then be left untouched.
#pragma once

#include "Base.h"

// For Length >= 1: the block's last byte, Address + Length - 1, does not wrap past the top.
constexpr bool BlockFitsInAddressSpace(UINTN Address, UINTN Length) {
  return Length - 1 <= 0xFFFFFFFFFFFFFFFFULL - Address;
}

// For Length >= 1: the same for a block that must also not start at address 0, in one test.
constexpr bool NonNullBlockFitsInAddressSpace(UINTN Address, UINTN Length) {
  return Address - 1 <= 0xFFFFFFFFFFFFFFFFULL - Length;
}
