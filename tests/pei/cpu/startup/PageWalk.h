// A walk of identity page tables as the processor makes it, for the processor start-up tests.
#pragma once

#include <cstdint>

namespace kest::test {

// The physical address that Linear maps to through the tables at Cr3 (the encryption mask
// stripped), the page size it lies in, or not present.
struct Translation {
  bool Present = false;
  uint64_t Physical = 0;
  uint64_t PageSize = 0;
  uint64_t Entry = 0;  // the leaf entry
};
Translation Translate(uint64_t Cr3, uint64_t Linear, bool LongMode, uint64_t EncryptionMask);

}  // namespace kest::test
