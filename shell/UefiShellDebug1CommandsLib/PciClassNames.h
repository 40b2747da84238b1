// The names of PCI class codes: base class, sub-class and programming interface.
#pragma once

#include "Uefi/BaseType.h"

// The three names of a class code; a level that is not in the table is "UNDEFINED", and so
// are the levels below it.
struct PCI_CLASS_NAMES {
  const CHAR16 *Base;
  const CHAR16 *Sub;
  const CHAR16 *Interface;
};

PCI_CLASS_NAMES PciClassNames(UINT8 Base, UINT8 Sub, UINT8 Interface);

// Prints "base - sub" (Interface FALSE) or "base - sub - interface" at the cursor.
VOID PrintPciClass(UINT8 Base, UINT8 Sub, UINT8 Interface, BOOLEAN WithInterface);
