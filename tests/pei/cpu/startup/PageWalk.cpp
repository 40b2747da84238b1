// The page walk of the processor start-up tests.
#include "tests/pei/cpu/startup/PageWalk.h"

namespace kest::test {

Translation Translate(uint64_t Cr3, uint64_t Linear, bool LongMode, uint64_t EncryptionMask) {
  constexpr uint64_t kAddress = 0xFFFFFFFFFF000;
  Translation Result;
  auto *Table = (uint64_t *)(uintptr_t)(Cr3 & kAddress);
  for (int Level = LongMode ? 4 : 3; Level >= 1; Level--) {
    unsigned Shift = 12 + 9 * (Level - 1);
    uint64_t Entry = Table[(Linear >> Shift) & 0x1FF];
    // PAE directory-pointer entries are present without the writable bit, like every other.
    if ((Entry & 1) == 0) {
      return Result;
    }
    uint64_t Address = Entry & ~EncryptionMask & kAddress;
    bool Large = Level <= 3 && Level >= 2 && (Entry & 0x80) != 0 && !(Level == 3 && !LongMode);
    if (Level == 1 || Large) {
      uint64_t Size = uint64_t(1) << Shift;
      Result.Present = true;
      Result.PageSize = Size;
      Result.Physical = (Address & ~(Size - 1)) + (Linear & (Size - 1));
      Result.Entry = Entry;
      return Result;
    }
    Table = (uint64_t *)(uintptr_t)Address;
  }
  return Result;
}

}  // namespace kest::test
