// Descriptor-table registers in the host build: the simulated processor's.
#include "host/vm/MachineLink.h"
#include "support/base/cpu/DescriptorTables.h"

// Moves the simulated processor's GDTR, IDTR and task register through the machine model's calls.
// Reads land in aligned locals first, because Base sits at offset 2 of the packed image and a
// plain pointer to it would be misaligned.
VOID InternalReadGdtr(DESCRIPTOR_TABLE_REGISTER *Gdtr) {
  UINT16 Limit;
  UINTN Base;
  KestVmReadGdtr(&Limit, &Base);
  Gdtr->Limit = Limit;
  Gdtr->Base = Base;
}

VOID ReadIdtr(DESCRIPTOR_TABLE_REGISTER *Idtr) {
  UINT16 Limit;
  UINTN Base;
  KestVmReadIdtr(&Limit, &Base);
  Idtr->Limit = Limit;
  Idtr->Base = Base;
}

VOID WriteGdtr(const DESCRIPTOR_TABLE_REGISTER *Gdtr) { KestVmWriteGdtr(Gdtr->Limit, Gdtr->Base); }

VOID WriteIdtr(const DESCRIPTOR_TABLE_REGISTER *Idtr) { KestVmWriteIdtr(Idtr->Limit, Idtr->Base); }

VOID WriteTaskRegister(UINT16 Selector) { KestVmWriteTaskRegister(Selector); }
