// Clearing the encryption bit of pages in identity page tables of 1 GB mappings: the splits,
// the attributes they keep, the pool of page-table pages and its protection.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "host/vm/Machine.h"
#include "pei/lib/PeiServicesTablePointer.h"
#include "pei/platform/MemEncryptSev.h"
#include "support/base/cpu/ControlRegisters.h"
#include "support/vm/MemEncryptSev.h"

namespace {

constexpr uint64_t kCBit = 1ull << 47;
constexpr uint64_t kNx = 1ull << 63;
constexpr uint64_t kLarge = 0x83;  // present, writable, large

// Page tables that map every 512 GB slice they are asked for with 1 GB pages, encrypted and
// not executable, and a services table whose page allocator hands out 4 MB blocks.
struct Fixture {
  alignas(4096) uint64_t Pml4[512] = {};
  struct Free {
    void operator()(uint64_t *Table) const { std::free(Table); }
  };
  std::map<unsigned, std::unique_ptr<uint64_t, Free>> Pdpts;
  // The module keeps its pool from one test to the next: the blocks live as long as the program.
  static inline std::vector<void *> Blocks;
  std::vector<std::pair<uint64_t, uint64_t>> Freed;
  EFI_PEI_SERVICES Services = {};
  EFI_PEI_SERVICES *ServicesPointer = &Services;
  std::vector<uint8_t> Idt = std::vector<uint8_t>(8 + 256 * 16);

  static Fixture *Current;

  Fixture() {
    Current = this;
    kest::vm::TheMachine().Cpu.LoadIdtr(
        {uint16_t(256 * 16 - 1), uint64_t(uintptr_t(Idt.data() + 8))});
    Services.AllocatePages = [](CONST EFI_PEI_SERVICES **, EFI_MEMORY_TYPE, UINTN Pages,
                                EFI_PHYSICAL_ADDRESS *Memory) EFIAPI -> EFI_STATUS {
      void *Block = std::aligned_alloc(4096, Pages * 4096);
      Blocks.push_back(Block);
      Current->Map(uintptr_t(Block));
      *Memory = uintptr_t(Block);
      return EFI_SUCCESS;
    };
    Services.FreePages = [](CONST EFI_PEI_SERVICES **, EFI_PHYSICAL_ADDRESS Memory, UINTN Pages)
                             EFIAPI -> EFI_STATUS {
      Current->Freed.push_back({Memory, Pages});
      return EFI_SUCCESS;
    };
    SetPeiServicesTablePointer((CONST EFI_PEI_SERVICES **)&ServicesPointer);
  }

  void Map(uint64_t Address) {
    unsigned Slice = unsigned(Address >> 39) & 0x1FF;
    if (Pdpts.count(Slice) != 0) {
      return;
    }
    auto *Pdpt = static_cast<uint64_t *>(std::aligned_alloc(4096, 4096));
    for (uint64_t Index = 0; Index < 512; Index++) {
      Pdpt[Index] = ((uint64_t(Slice) << 39) + (Index << 30)) | kCBit | kNx | kLarge;
    }
    Pdpts[Slice].reset(Pdpt);
    Pml4[Slice] = uint64_t(uintptr_t(Pdpt)) | kCBit | 3;
  }
  uint64_t Cr3() { return uint64_t(uintptr_t(Pml4)) | kCBit; }

  // The entry that maps Address at Level (3: 1 GB, 2: 2 MB, 1: 4 KB), or 0 when a larger page maps
  // it.
  uint64_t Entry(uint64_t Address, int Level) {
    uint64_t Value = Pml4[(Address >> 39) & 0x1FF];
    for (int At = 3; At >= Level; At--) {
      auto *Table = (uint64_t *)uintptr_t(Value & ~kCBit & 0x000FFFFFFFFFF000ull);
      Value = Table[(Address >> (12 + 9 * (At - 1))) & 0x1FF];
      if (At > Level && (Value & 0x80) != 0) {
        return 0;
      }
    }
    return Value;
  }
};
Fixture *Fixture::Current = nullptr;

class MemEncryptSev : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kest::vm::TheMachine().Memory.IsMapped(SEV_WORK_AREA_VALUE_ADDRESS, 8)) {
      GTEST_SKIP() << kest::vm::TheMachine().Memory.Unmapped();
    }
    // The work area holds more than the mask: only the encryption bit may be taken.
    uint64_t WorkArea = kCBit | 0x5;
    std::memcpy((void *)uintptr_t(SEV_WORK_AREA_VALUE_ADDRESS), &WorkArea, 8);
    ASSERT_EQ(MemEncryptSevGetEncryptionMask(), kCBit);
    // A 2 MB-aligned page to decrypt, the 4 MB from it inside one 1 GB mapping: of three 2 MB
    // pages a 1 GB boundary can split off only the first or the last.
    Block_ = (uint8_t *)std::aligned_alloc(0x200000, 0x600000);
    Page_ = (uintptr_t(Block_) + 0x200000) % 0x40000000 == 0 ? Block_ + 0x200000 : Block_;
    Machine_.Map(uintptr_t(Page_));
  }
  void TearDown() override { std::free(Block_); }

  Fixture Machine_;
  uint8_t *Block_ = nullptr;
  uint8_t *Page_ = nullptr;
};

TEST_F(MemEncryptSev, OnePageInsideA1GbMappingSplitsTwiceAndKeepsTheAttributes) {
  uint64_t Address = uintptr_t(Page_) + 0x3000;
  PAGE_TABLE_POOL *Before = CurrentPageTablePool();
  UINTN OffsetBefore = Before != nullptr ? Before->Offset : 0;
  ASSERT_EQ(SetMemoryEncDec(Machine_.Cr3(), Address, 0x1000, ClearCBit, TRUE), RETURN_SUCCESS);
  PAGE_TABLE_POOL *Pool = CurrentPageTablePool();
  ASSERT_NE(Pool, nullptr);
  if (Pool == Before) {
    EXPECT_EQ(Pool->Offset, OffsetBefore + 0x2000);
  } else {
    EXPECT_EQ(Pool->Offset, 0x3000u);
    EXPECT_EQ(Pool->FreePages, 509u);
    EXPECT_EQ(uintptr_t(Pool) % 0x200000, 0u);
  }
  uint64_t Pte = Machine_.Entry(Address, 1);
  EXPECT_EQ(Pte, Address | kNx | 3) << std::hex << Pte;
  // The neighbours stay encrypted, with NX: a split keeps what the large mapping had.
  EXPECT_EQ(Machine_.Entry(Address + 0x1000, 1), (Address + 0x1000) | kCBit | kNx | 3);
  uint64_t Pde = Machine_.Entry(Address + 0x200000, 2);
  EXPECT_EQ(Pde, ((Address + 0x200000) & ~0x1FFFFFull) | kCBit | kNx | kLarge);

  // The next page reuses the 4 KB table.
  UINTN Offset = Pool->Offset;
  ASSERT_EQ(SetMemoryEncDec(Machine_.Cr3(), Address + 0x1000, 0x1000, ClearCBit, FALSE),
            RETURN_SUCCESS);
  EXPECT_EQ(CurrentPageTablePool()->Offset, Offset);
  EXPECT_EQ(Machine_.Entry(Address + 0x1000, 1), (Address + 0x1000) | kNx | 3);
}

TEST_F(MemEncryptSev, WholeLargePagesLoseTheBitWithoutASplit) {
  uint64_t Address = uintptr_t(Page_) + 0x200000;
  ASSERT_EQ(SetMemoryEncDec(Machine_.Cr3(), uintptr_t(Page_), 0x1000, ClearCBit, FALSE),
            RETURN_SUCCESS);
  PAGE_TABLE_POOL *Pool = CurrentPageTablePool();
  UINTN Offset = Pool->Offset;
  ASSERT_EQ(SetMemoryEncDec(Machine_.Cr3(), Address, 0x200000, ClearCBit, FALSE), RETURN_SUCCESS);
  EXPECT_EQ(CurrentPageTablePool()->Offset, Offset);
  EXPECT_EQ(Machine_.Entry(Address, 2), Address | kNx | kLarge);
}

TEST_F(MemEncryptSev, AMissingMappingIsRefused) {
  unsigned Slice = 1;
  while (Machine_.Pdpts.count(Slice) != 0) {
    Slice++;
  }
  EXPECT_EQ(SetMemoryEncDec(Machine_.Cr3(), uint64_t(Slice) << 39, 0x1000, ClearCBit, FALSE),
            RETURN_NO_MAPPING);
  // A 1 GB mapping without its entry present below the top level is just as unmapped.
  uint64_t Address = uintptr_t(Page_);
  auto *Pdpt = Machine_.Pdpts[unsigned(Address >> 39) & 0x1FF].get();
  uint64_t Saved = Pdpt[(Address >> 30) & 0x1FF];
  Pdpt[(Address >> 30) & 0x1FF] = 0;
  EXPECT_EQ(SetMemoryEncDec(Machine_.Cr3(), Address, 0x1000, ClearCBit, FALSE), RETURN_NO_MAPPING);
  Pdpt[(Address >> 30) & 0x1FF] = Saved;
}

TEST_F(MemEncryptSev, WithWriteProtectionThePoolEndsReadOnlyAndProtectionIsBack) {
  UINTN Cr0 = ReadCr0();
  WriteCr0(Cr0 | 0x10000);
  uint64_t Address = uintptr_t(Page_) + 0x5000;
  ASSERT_EQ(SetMemoryEncDec(Machine_.Cr3(), Address, 0x1000, ClearCBit, FALSE), RETURN_SUCCESS);
  EXPECT_NE(ReadCr0() & 0x10000, 0u);
  uint64_t Pool = uintptr_t(CurrentPageTablePool());
  uint64_t Pde = Machine_.Entry(Pool, 2);
  ASSERT_NE(Pde, 0u);
  EXPECT_EQ(Pde & 2, 0u) << "the pool's 2 MB mapping stays writable";
  // A pool already mapped by 4 KB pages is made read-only page by page.
  ASSERT_EQ(SetMemoryEncDec(Machine_.Cr3(), Pool + 0x1000, 0x1000, ClearCBit, FALSE),
            RETURN_SUCCESS);
  for (uint64_t Offset = 0; Offset < 0x200000; Offset += 0x40000) {
    EXPECT_EQ(Machine_.Entry(Pool + Offset, 1) & 2, 0u) << std::hex << Offset;
  }
  WriteCr0(Cr0);
}

}  // namespace
