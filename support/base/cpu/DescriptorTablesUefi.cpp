// Descriptor-table registers on the real processor.
#include "support/base/cpu/DescriptorTables.h"

// Stores and loads the descriptor-table registers straight from the 10-byte packed image, one
// instruction per function. The loads and LTR clobber memory, so the compiler finishes earlier
// descriptor writes before them.
VOID InternalReadGdtr(DESCRIPTOR_TABLE_REGISTER *Gdtr) {
  __asm__ volatile("sgdt %0" : "=m"(*Gdtr));
}

VOID ReadIdtr(DESCRIPTOR_TABLE_REGISTER *Idtr) { __asm__ volatile("sidt %0" : "=m"(*Idtr)); }

VOID WriteGdtr(const DESCRIPTOR_TABLE_REGISTER *Gdtr) {
  __asm__ volatile("lgdt %0" : : "m"(*Gdtr) : "memory");
}

VOID WriteIdtr(const DESCRIPTOR_TABLE_REGISTER *Idtr) {
  __asm__ volatile("lidt %0" : : "m"(*Idtr) : "memory");
}

VOID WriteTaskRegister(UINT16 Selector) { __asm__ volatile("ltr %0" : : "r"(Selector) : "memory"); }
