// The descriptor-table registers GDTR and IDTR, and the task register.
#pragma once

#include "Base.h"

// The image that SGDT/SIDT store and LGDT/LIDT load.
struct __attribute__((packed)) DESCRIPTOR_TABLE_REGISTER {
  UINT16 Limit;
  UINTN Base;
};
static_assert(sizeof(DESCRIPTOR_TABLE_REGISTER) == 10);
static_assert(offsetof(DESCRIPTOR_TABLE_REGISTER, Base) == 2);

VOID ReadGdtr(DESCRIPTOR_TABLE_REGISTER *Gdtr);
VOID ReadIdtr(DESCRIPTOR_TABLE_REGISTER *Idtr);
VOID WriteGdtr(const DESCRIPTOR_TABLE_REGISTER *Gdtr);
VOID WriteIdtr(const DESCRIPTOR_TABLE_REGISTER *Idtr);
VOID WriteTaskRegister(UINT16 Selector);

// SGDT, for ReadGdtr once its argument is checked.
VOID InternalReadGdtr(DESCRIPTOR_TABLE_REGISTER *Gdtr);
