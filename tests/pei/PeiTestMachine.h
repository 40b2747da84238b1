// A PEI phase in miniature for unit tests: temporary RAM with its hand-off HOB, an IDT whose
// slot below the base holds the services pointer, and a foundation instance whose services
// table holds the foundation's services.
#pragma once

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "host/vm/Machine.h"
#include "pei/core/Memory.h"
#include "pei/core/PeiMain.h"
#include "pei/lib/PeiServicesTablePointer.h"

namespace kest::test {

struct AlignedFree {
  void operator()(void *Memory) const { std::free(Memory); }
};

// Page-aligned memory that stands for a region at a physical address.
inline std::unique_ptr<uint8_t, AlignedFree> AllocateRegion(size_t Size, size_t Alignment = 4096) {
  Size = (Size + Alignment - 1) / Alignment * Alignment;
  auto *Memory = static_cast<uint8_t *>(std::aligned_alloc(Alignment, Size));
  std::memset(Memory, 0, Size);
  return std::unique_ptr<uint8_t, AlignedFree>(Memory);
}

// Fills the services table of Private; defined by the test program, which links the services
// it exercises.
void FillServiceTable(EFI_PEI_SERVICES &Table);

class PeiTestMachine {
 public:
  explicit PeiTestMachine(size_t HeapSize = 256 * 1024)
      : Heap_(AllocateRegion(HeapSize)), HeapSize_(HeapSize) {
    Idt_.resize(8 + 256 * 16);
    kest::vm::TheMachine().Cpu.LoadIdtr(
        {uint16_t(256 * 16 - 1), uint64_t(uintptr_t(Idt_.data() + 8))});
    std::memset(&Private_, 0, sizeof(Private_));
    Private_.Signature = PEI_CORE_HANDLE_SIGNATURE;
    FillServiceTable(Private_.ServiceTable);
    Private_.ServicesPointer = &Private_.ServiceTable;
    SetPeiServicesTablePointer(PeiServices());
    PeiCoreBuildHobHandoffInfoTable(&Private_, 0, uintptr_t(Heap_.get()), HeapSize);
  }

  PEI_FOUNDATION_PRIVATE_DATA &Private() { return Private_; }
  CONST EFI_PEI_SERVICES **PeiServices() {
    return (CONST EFI_PEI_SERVICES **)&Private_.ServicesPointer;
  }
  EFI_HOB_HANDOFF_INFO_TABLE &HandOff() { return *Private_.HobList; }
  uintptr_t HeapBase() const { return uintptr_t(Heap_.get()); }
  size_t HeapSize() const { return HeapSize_; }

  // Every HOB after the hand-off HOB, up to the end of the list.
  std::vector<EFI_HOB_GENERIC_HEADER *> Hobs() {
    std::vector<EFI_HOB_GENERIC_HEADER *> List;
    auto *Hob = (EFI_HOB_GENERIC_HEADER *)Private_.HobList;
    while (Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST) {
      List.push_back(Hob);
      Hob = (EFI_HOB_GENERIC_HEADER *)((uint8_t *)Hob + Hob->HobLength);
    }
    return List;
  }

  std::vector<EFI_HOB_MEMORY_ALLOCATION *> AllocationHobs() {
    std::vector<EFI_HOB_MEMORY_ALLOCATION *> List;
    for (auto *Hob : Hobs()) {
      if (Hob->HobType == EFI_HOB_TYPE_MEMORY_ALLOCATION) {
        List.push_back((EFI_HOB_MEMORY_ALLOCATION *)Hob);
      }
    }
    return List;
  }

 private:
  std::unique_ptr<uint8_t, AlignedFree> Heap_;
  size_t HeapSize_;
  std::vector<uint8_t> Idt_;
  PEI_FOUNDATION_PRIVATE_DATA Private_;
};

}  // namespace kest::test
