// Freeing pool memory that a failed path may never have taken.
#pragma once

#include "support/uefi/MemoryAllocation.h"

inline VOID Debug1FreePool(VOID *Buffer) {
  if (Buffer != nullptr) {
    FreePool(Buffer);
  }
}
