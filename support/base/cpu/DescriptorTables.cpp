// The checked front of the descriptor-table registers.
#include "support/base/cpu/DescriptorTables.h"

#include "support/base/debug/Debug.h"

VOID ReadGdtr(DESCRIPTOR_TABLE_REGISTER *Gdtr) {
  // clang-format off
  ASSERT(Gdtr != ((void *) 0));
  // clang-format on
  // The shell's assertion returns; the store must not go to address 0 then.
  if (Gdtr == nullptr) {
    return;
  }
  InternalReadGdtr(Gdtr);
}
