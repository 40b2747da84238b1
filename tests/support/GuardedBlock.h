// A destination inside a heap block, at a chosen misalignment, with guard bytes on both sides.
// The block ends right after the rear guard, so AddressSanitizer also sees a write beyond it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kest::test {

class GuardedBlock {
 public:
  static constexpr size_t kGuardSize = 16;

  // The destination starts Misalignment bytes past a 16-byte boundary and is filled with Fill.
  // A source block takes another Guard than its destination, so that a copy of its guard
  // shows.
  GuardedBlock(size_t Misalignment, size_t Length, uint8_t Fill = 0x5A, uint8_t Guard = 0xA5)
      : Misalignment_(Misalignment % kGuardSize),
        Length_(Length),
        Guard_(Guard),
        Storage_(new (std::align_val_t(kGuardSize)) uint8_t[Size()]) {
    for (size_t Index = 0; Index < Size(); Index++) {
      Storage_[Index] = Guard_;
    }
    for (size_t Index = 0; Index < Length_; Index++) {
      Data()[Index] = Fill;
    }
  }

  uint8_t *Data() { return Storage_.get() + kGuardSize + Misalignment_; }
  size_t Length() const { return Length_; }

  // TRUE when no byte around the destination was written.
  bool GuardsIntact() const {
    for (size_t Index = 0; Index < Size(); Index++) {
      bool Inside =
          Index >= kGuardSize + Misalignment_ && Index < kGuardSize + Misalignment_ + Length_;
      if (!Inside && Storage_[Index] != Guard_) {
        return false;
      }
    }
    return true;
  }

 private:
  struct AlignedDelete {
    void operator()(uint8_t *Block) const {
      ::operator delete[](Block, std::align_val_t(kGuardSize));
    }
  };

  size_t Size() const { return kGuardSize + Misalignment_ + Length_ + kGuardSize; }

  size_t Misalignment_;
  size_t Length_;
  uint8_t Guard_;
  std::unique_ptr<uint8_t[], AlignedDelete> Storage_;
};

}  // namespace kest::test
