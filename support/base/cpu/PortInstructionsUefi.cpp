// Port instructions on the real processor. Each is a compiler barrier: a device may read or
// write memory (a DMA record) when the port is touched.
#include "support/base/cpu/PortInstructions.h"

// Issues one IN, OUT or repeated string instruction, with Width in bytes choosing its form. Widths
// 1 and 2 have their own cases, and any other value takes the 4-byte form. Single reads come back
// zero-extended to 32 bits, and single writes send only the low Width bytes of Value.
UINT32 InternalPortIn(UINT16 Port, UINT8 Width) {
  UINT32 Value = 0;
  switch (Width) {
    case 1: {
      // INB changes only AL, so the result is taken as a byte and then widened; the rest of EAX
      // never reaches Value.
      UINT8 Byte;
      __asm__ volatile("inb %w1, %b0" : "=a"(Byte) : "Nd"(Port) : "memory");
      Value = Byte;
      break;
    }
    case 2: {
      UINT16 Word;
      __asm__ volatile("inw %w1, %w0" : "=a"(Word) : "Nd"(Port) : "memory");
      Value = Word;
      break;
    }
    default:
      __asm__ volatile("inl %w1, %0" : "=a"(Value) : "Nd"(Port) : "memory");
      break;
  }
  return Value;
}

VOID InternalPortOut(UINT16 Port, UINT8 Width, UINT32 Value) {
  switch (Width) {
    case 1:
      __asm__ volatile("outb %b0, %w1" : : "a"((UINT8)Value), "Nd"(Port) : "memory");
      break;
    case 2:
      __asm__ volatile("outw %w0, %w1" : : "a"((UINT16)Value), "Nd"(Port) : "memory");
      break;
    default:
      __asm__ volatile("outl %0, %w1" : : "a"(Value), "Nd"(Port) : "memory");
      break;
  }
}

// The instruction advances RDI and counts RCX down to 0, so both are read-write operands. CLD
// makes the buffer fill upwards, and a Count of 0 transfers nothing.
VOID InternalPortInString(UINT16 Port, UINT8 Width, UINTN Count, VOID *Buffer) {
  switch (Width) {
    case 1:
      __asm__ volatile("cld; rep insb" : "+D"(Buffer), "+c"(Count) : "d"(Port) : "memory");
      break;
    case 2:
      __asm__ volatile("cld; rep insw" : "+D"(Buffer), "+c"(Count) : "d"(Port) : "memory");
      break;
    default:
      __asm__ volatile("cld; rep insl" : "+D"(Buffer), "+c"(Count) : "d"(Port) : "memory");
      break;
  }
}

VOID InternalPortOutString(UINT16 Port, UINT8 Width, UINTN Count, const VOID *Buffer) {
  switch (Width) {
    case 1:
      __asm__ volatile("cld; rep outsb" : "+S"(Buffer), "+c"(Count) : "d"(Port) : "memory");
      break;
    case 2:
      __asm__ volatile("cld; rep outsw" : "+S"(Buffer), "+c"(Count) : "d"(Port) : "memory");
      break;
    default:
      __asm__ volatile("cld; rep outsl" : "+S"(Buffer), "+c"(Count) : "d"(Port) : "memory");
      break;
  }
}
