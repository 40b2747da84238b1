// SEC for tests and fuzzers, as the earlier boot stage enters the foundation: a 64 KB temporary
// stack with an unmapped page below it, the heap above, the IDT with the services-pointer slot,
// and the boot volume in a buffer of exactly the size handed over, so that a read past it or a
// stack run out is caught where it happens.
#pragma once

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "Ppi/DxeIpl.h"
#include "host/vm/Machine.h"
#include "pei/core/EarlyPhaseCore.h"
#include "tests/support/DeadLoop.h"

namespace kest::test {

class SecStage {
 public:
  static constexpr size_t kPage = 4096;
  static constexpr size_t kStackSize = 0x10000;
  static constexpr size_t kHeapSize = 0x30000;

  // The PEI phase ends in DxeLoader, which SEC hands over with the volume.
  explicit SecStage(EFI_DXE_IPL_PPI *DxeLoader)
      : SecPpis_{EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                 (EFI_GUID *)&gEfiDxeIplPpiGuid, DxeLoader} {
    Ram_ = (uint8_t *)mmap(nullptr, kPage + kStackSize + kHeapSize, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (Ram_ == MAP_FAILED || mprotect(Ram_, kPage, PROT_NONE) != 0) {
      std::abort();
    }
    Idt_.assign(8 + 256 * 16, 0);
  }
  ~SecStage() { munmap(Ram_, kPage + kStackSize + kHeapSize); }
  SecStage(const SecStage &) = delete;
  SecStage &operator=(const SecStage &) = delete;

  // Runs the PEI phase on the Size bytes of Volume, of which SEC hands over HandedOver (more
  // than Size: erased flash behind it); TRUE when the phase stopped in the endless loop.
  bool Boot(const uint8_t *Volume, size_t Size, size_t HandedOver) {
    // A run left by the jump out of the endless loop leaves its frames' marks behind.
    ASAN_UNPOISON_MEMORY_REGION(Ram_ + kPage, kStackSize + kHeapSize);
    constexpr uint32_t kStackPattern = 0x5AA55AA5;
    for (size_t Offset = 0; Offset < kStackSize; Offset += sizeof(kStackPattern)) {
      std::memcpy(Ram_ + kPage + Offset, &kStackPattern, sizeof(kStackPattern));
    }
    std::fill(Idt_.begin(), Idt_.end(), 0);
    vm::TheMachine().Cpu.LoadIdtr({uint16_t(256 * 16 - 1), uint64_t(uintptr_t(Idt_.data() + 8))});
    // A new buffer of exactly the size handed over: the sanitizer catches every read past it.
    Flash_.reset(new uint8_t[HandedOver]);
    std::memset(Flash_.get(), 0xFF, HandedOver);
    std::memcpy(Flash_.get(), Volume, std::min(Size, HandedOver));
    HandOff_ = {};
    HandOff_.DataSize = sizeof(HandOff_);
    HandOff_.BootFirmwareVolumeBase = Flash_.get();
    HandOff_.BootFirmwareVolumeSize = HandedOver;
    HandOff_.TemporaryRamBase = Ram_ + kPage;
    HandOff_.TemporaryRamSize = kStackSize + kHeapSize;
    HandOff_.StackBase = Ram_ + kPage;
    HandOff_.StackSize = kStackSize;
    HandOff_.PeiTemporaryRamBase = Ram_ + kPage + kStackSize;
    HandOff_.PeiTemporaryRamSize = kHeapSize;
    return StopsInDeadLoop([&] {
      vm::TheMachine().Cpu.SwitchStack(Enter, &HandOff_, &SecPpis_, Ram_ + kPage + kStackSize);
    });
  }

 private:
  static VOID EFIAPI Enter(VOID *Context1, VOID *Context2) {
    EarlyPhaseCoreEntry((CONST EFI_SEC_PEI_HAND_OFF *)Context1,
                        (CONST EFI_PEI_PPI_DESCRIPTOR *)Context2);
  }

  EFI_PEI_PPI_DESCRIPTOR SecPpis_;
  uint8_t *Ram_ = nullptr;
  std::vector<uint8_t> Idt_;
  std::unique_ptr<uint8_t[]> Flash_;
  EFI_SEC_PEI_HAND_OFF HandOff_ = {};
};

}  // namespace kest::test
