// The memory arena: the map it reports, the map key, page and pool rules.
#include "host/dxe/Memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using kest::dxe::MemoryArena;

// 16 MiB is 4096 pages of 4 KiB. The tests take Base() + kArenaSize as the first address past the
// arena, and a request for 4097 pages as one that cannot fit.
constexpr uint64_t kArenaSize = 16ull << 20;

// Reads the map in two calls: the first passes a size of zero to learn the bytes needed, the
// second fills a buffer of that size. Nothing may be allocated from the arena in between, or the
// size could be out of date. The checks are EXPECT because ASSERT cannot be used in a function
// that returns a value.
std::vector<EFI_MEMORY_DESCRIPTOR> ReadMap(const MemoryArena &Memory, UINTN *Key = nullptr) {
  UINTN Size = 0;
  UINTN MapKey = 0;
  UINTN DescriptorSize = 0;
  UINT32 Version = 0;
  EXPECT_EQ(Memory.GetMemoryMap(&Size, nullptr, &MapKey, &DescriptorSize, &Version),
            EFI_BUFFER_TOO_SMALL);
  std::vector<UINT8> Bytes(Size);
  EXPECT_EQ(Memory.GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Bytes.data()),
                                &MapKey, &DescriptorSize, &Version),
            EFI_SUCCESS);
  EXPECT_EQ(Version, EFI_MEMORY_DESCRIPTOR_VERSION);
  // The arena reports a stride larger than the structure, so a caller that indexes the buffer as
  // an array of EFI_MEMORY_DESCRIPTOR reads wrong entries from the second one on.
  EXPECT_GT(DescriptorSize, sizeof(EFI_MEMORY_DESCRIPTOR));
  std::vector<EFI_MEMORY_DESCRIPTOR> Map;
  // Offsets count bytes and advance by the reported stride, not by sizeof. The copy below takes
  // just the fields the structure knows and drops the padding behind them.
  for (UINTN Offset = 0; Offset < Size; Offset += DescriptorSize) {
    EFI_MEMORY_DESCRIPTOR Descriptor;
    std::memcpy(&Descriptor, Bytes.data() + Offset, sizeof(Descriptor));
    Map.push_back(Descriptor);
  }
  if (Key != nullptr) {
    *Key = MapKey;
  }
  return Map;
}

// Returns the descriptor whose range holds Address, or null if there is none. The pointer leads
// into Map and is good only as long as that vector lives unchanged.
const EFI_MEMORY_DESCRIPTOR *Covering(const std::vector<EFI_MEMORY_DESCRIPTOR> &Map,
                                      uint64_t Address) {
  for (const EFI_MEMORY_DESCRIPTOR &Descriptor : Map) {
    // The range is half open: a descriptor at 0x1000 with 2 pages covers 0x1000 to 0x2FFF, and
    // 0x3000 belongs to the next one.
    if (Address >= Descriptor.PhysicalStart &&
        Address < Descriptor.PhysicalStart + Descriptor.NumberOfPages * EFI_PAGE_SIZE) {
      return &Descriptor;
    }
  }
  return nullptr;
}

TEST(MemoryMap, TilesTheArenaInAddressOrderWithTheTypesAllocated) {
  MemoryArena Memory(kArenaSize);
  EFI_PHYSICAL_ADDRESS Pages = 0;
  ASSERT_EQ(Memory.AllocatePages(AllocateAnyPages, EfiRuntimeServicesData, 3, &Pages), EFI_SUCCESS);
  VOID *Pool = nullptr;
  ASSERT_EQ(Memory.AllocatePool(EfiACPIReclaimMemory, 40, &Pool), EFI_SUCCESS);

  std::vector<EFI_MEMORY_DESCRIPTOR> Map = ReadMap(Memory);
  // Next is where the coming descriptor has to start. Equality at each step rules out gaps,
  // overlaps and wrong order at once, and the check after the loop shows that the last descriptor
  // ends exactly at the arena's end.
  uint64_t Next = Memory.Base();
  for (const EFI_MEMORY_DESCRIPTOR &Descriptor : Map) {
    EXPECT_EQ(Descriptor.PhysicalStart, Next) << "gap or overlap";
    EXPECT_NE(Descriptor.NumberOfPages, 0u);
    Next = Descriptor.PhysicalStart + Descriptor.NumberOfPages * EFI_PAGE_SIZE;
  }
  EXPECT_EQ(Next, Memory.Base() + kArenaSize);
  ASSERT_NE(Covering(Map, Pages), nullptr);
  EXPECT_EQ(Covering(Map, Pages)->Type, static_cast<UINT32>(EfiRuntimeServicesData));
  EXPECT_NE(Covering(Map, Pages)->Attribute & EFI_MEMORY_RUNTIME, 0u);
  // A pool block need not start on a page, so it is looked up by the range that holds it and not
  // by PhysicalStart.
  ASSERT_NE(Covering(Map, reinterpret_cast<uint64_t>(Pool)), nullptr);
  EXPECT_EQ(Covering(Map, reinterpret_cast<uint64_t>(Pool))->Type,
            static_cast<UINT32>(EfiACPIReclaimMemory));

  ASSERT_EQ(Memory.FreePages(Pages, 3), EFI_SUCCESS);
  // The map returned by ReadMap is a temporary, but it lives until the end of the full expression,
  // so the pointer from Covering may still be read here.
  EXPECT_EQ(Covering(ReadMap(Memory), Pages)->Type, static_cast<UINT32>(EfiConventionalMemory));
}

TEST(MemoryMap, KeyChangesOnEveryAllocationAndFree) {
  MemoryArena Memory(kArenaSize);
  UINTN Key = 0;
  ReadMap(Memory, &Key);
  // Keys collects the key before the first change and after each of the four changes that follow.
  // The first and last come from GetMemoryMap, the others from MapKey(), so both ways of reading
  // the key are held to the same rule.
  std::vector<UINTN> Keys = {Key};
  VOID *Pool = nullptr;
  EFI_PHYSICAL_ADDRESS Pages = 0;
  ASSERT_EQ(Memory.AllocatePool(EfiBootServicesData, 8, &Pool), EFI_SUCCESS);
  Keys.push_back(Memory.MapKey());
  ASSERT_EQ(Memory.AllocatePages(AllocateAnyPages, EfiLoaderData, 1, &Pages), EFI_SUCCESS);
  Keys.push_back(Memory.MapKey());
  ASSERT_EQ(Memory.FreePool(Pool), EFI_SUCCESS);
  Keys.push_back(Memory.MapKey());
  ASSERT_EQ(Memory.FreePages(Pages, 1), EFI_SUCCESS);
  ReadMap(Memory, &Key);
  Keys.push_back(Key);
  // Only neighbours are compared, so the rule tested is that one step changes the key, not that a
  // key value is never seen again.
  for (size_t Index = 1; Index < Keys.size(); Index++) {
    EXPECT_NE(Keys[Index], Keys[Index - 1]) << "step " << Index;
  }
  // A failed call changes nothing.
  EXPECT_EQ(Memory.FreePool(Pool), EFI_INVALID_PARAMETER);
  // Key was read after the last successful free. The refused FreePool must leave it alone, since a
  // caller holding this key still has a correct map.
  EXPECT_EQ(Memory.MapKey(), Key);
}

TEST(MemoryMap, TooSmallAndMissingBuffers) {
  MemoryArena Memory(kArenaSize);
  // One byte is neither zero nor enough for a descriptor, so the call has to replace it with the
  // real size.
  UINTN Size = 1;
  UINTN DescriptorSize = 0;
  EXPECT_EQ(Memory.GetMemoryMap(nullptr, nullptr, nullptr, nullptr, nullptr),
            EFI_INVALID_PARAMETER);
  // The map key and version pointers may be null while the call only reports sizes.
  EXPECT_EQ(Memory.GetMemoryMap(&Size, nullptr, nullptr, &DescriptorSize, nullptr),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size % DescriptorSize, 0u);
  // Size now holds the amount asked for by the call before, so a short buffer is no longer what
  // stops this one; its null pointers are.
  EXPECT_EQ(Memory.GetMemoryMap(&Size, nullptr, nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST(Pages, AllocationTypes) {
  MemoryArena Memory(kArenaSize);
  EFI_PHYSICAL_ADDRESS Any = 0;
  ASSERT_EQ(Memory.AllocatePages(AllocateAnyPages, EfiBootServicesData, 4, &Any), EFI_SUCCESS);
  EXPECT_EQ(Any % EFI_PAGE_SIZE, 0u);

  // Below a limit: the whole range lies at or under it.
  EFI_PHYSICAL_ADDRESS Limit = Memory.Base() + (1 << 20) - 1;
  // AllocateMaxAddress reads the limit from the same variable in which it returns the address, so
  // Limit is copied to remain available for the check.
  EFI_PHYSICAL_ADDRESS Below = Limit;
  ASSERT_EQ(Memory.AllocatePages(AllocateMaxAddress, EfiBootServicesData, 2, &Below), EFI_SUCCESS);
  // The limit is inclusive and applies to the last byte: two pages at Below end at Below + 8191,
  // which may equal Limit but not pass it.
  EXPECT_LE(Below + 2 * EFI_PAGE_SIZE - 1, Limit);
  // The limit lies one byte under the arena, so no page can qualify. This reports a lack of
  // resources, whereas a taken address below reports EFI_NOT_FOUND.
  EFI_PHYSICAL_ADDRESS TooLow = Memory.Base() - 1;
  EXPECT_EQ(Memory.AllocatePages(AllocateMaxAddress, EfiBootServicesData, 1, &TooLow),
            EFI_OUT_OF_RESOURCES);

  // At an address: only where every page is free.
  EFI_PHYSICAL_ADDRESS Taken = Any + EFI_PAGE_SIZE;
  EXPECT_EQ(Memory.AllocatePages(AllocateAddress, EfiBootServicesData, 1, &Taken), EFI_NOT_FOUND);
  ASSERT_EQ(Memory.FreePages(Any, 4), EFI_SUCCESS);
  // Asks for the middle two of the four pages just freed, which shows that a free range can be
  // split with pages left over on both sides.
  EFI_PHYSICAL_ADDRESS Exact = Any + EFI_PAGE_SIZE;
  ASSERT_EQ(Memory.AllocatePages(AllocateAddress, EfiLoaderCode, 2, &Exact), EFI_SUCCESS);
  EXPECT_EQ(Exact, Any + EFI_PAGE_SIZE);
  // An address off a page boundary is answered with EFI_NOT_FOUND, not with EFI_INVALID_PARAMETER
  // as FreePages does.
  EFI_PHYSICAL_ADDRESS Unaligned = Any + 1;
  EXPECT_EQ(Memory.AllocatePages(AllocateAddress, EfiLoaderCode, 1, &Unaligned), EFI_NOT_FOUND);
  EFI_PHYSICAL_ADDRESS Huge = 0;
  EXPECT_EQ(
      Memory.AllocatePages(AllocateAnyPages, EfiLoaderCode, kArenaSize / EFI_PAGE_SIZE + 1, &Huge),
      EFI_OUT_OF_RESOURCES);
}

TEST(Pages, FreeingWhatWasNotAllocatedAsPages) {
  MemoryArena Memory(kArenaSize);
  EFI_PHYSICAL_ADDRESS Pages = 0;
  ASSERT_EQ(Memory.AllocatePages(AllocateAnyPages, EfiBootServicesData, 2, &Pages), EFI_SUCCESS);
  VOID *Pool = nullptr;
  ASSERT_EQ(Memory.AllocatePool(EfiBootServicesData, 64, &Pool), EFI_SUCCESS);
  // Rounds the block's address down to its page, so that the FreePages call on it is well aligned
  // and is refused for the page's owner alone.
  EFI_PHYSICAL_ADDRESS PoolPage = reinterpret_cast<uint64_t>(Pool) & ~uint64_t(EFI_PAGE_MASK);

  EXPECT_EQ(Memory.FreePages(Pages + 1, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Memory.FreePages(Pages, 0), EFI_INVALID_PARAMETER);
  // The first two pages are allocated and the third is not. The call must fail as a whole: the
  // single frees further down succeed only because this one released nothing.
  EXPECT_EQ(Memory.FreePages(Pages, 3), EFI_NOT_FOUND) << "runs past the allocation";
  EXPECT_EQ(Memory.FreePages(PoolPage, 1), EFI_NOT_FOUND) << "pool pages are the pool's";
  EXPECT_EQ(Memory.FreePages(Memory.Base() + kArenaSize, 1), EFI_NOT_FOUND);
  // Part of an allocation may go back on its own.
  EXPECT_EQ(Memory.FreePages(Pages + EFI_PAGE_SIZE, 1), EFI_SUCCESS);
  EXPECT_EQ(Memory.FreePages(Pages, 1), EFI_SUCCESS);
  EXPECT_EQ(Memory.FreePages(Pages, 1), EFI_NOT_FOUND);
}

TEST(Pool, TypesAccepted) {
  struct Row {
    // Held as a plain UINT32 because some rows, such as 0x70000000, are no enumerator of
    // EFI_MEMORY_TYPE.
    UINT32 Type;
    EFI_STATUS Expected;
  };
  // The rows test the borders of what is accepted: 0x6FFFFFFF is refused and 0x70000000, one
  // higher, is taken. Free memory is refused too, since an allocation of that type could not be
  // told from unallocated pages in the map.
  constexpr Row kRows[] = {
      {EfiLoaderData, EFI_SUCCESS},
      {EfiBootServicesData, EFI_SUCCESS},
      {EfiRuntimeServicesData, EFI_SUCCESS},
      {EfiACPIMemoryNVS, EFI_SUCCESS},
      {0x70000000, EFI_SUCCESS},
      {0x80000000, EFI_SUCCESS},
      {EfiConventionalMemory, EFI_INVALID_PARAMETER},
      {EfiPersistentMemory, EFI_INVALID_PARAMETER},
      {EfiUnacceptedMemoryType, EFI_INVALID_PARAMETER},
      {EfiMaxMemoryType, EFI_INVALID_PARAMETER},
      {0x6FFFFFFF, EFI_INVALID_PARAMETER},
  };
  MemoryArena Memory(kArenaSize);
  for (const Row &Row : kRows) {
    VOID *Buffer = nullptr;
    EFI_PHYSICAL_ADDRESS Pages = 0;
    auto Type = static_cast<EFI_MEMORY_TYPE>(Row.Type);
    // Pool and page allocation must give the same answer for a type, so both are checked against
    // one expected status.
    EXPECT_EQ(Memory.AllocatePool(Type, 24, &Buffer), Row.Expected)
        << "pool of type 0x" << std::hex << Row.Type;
    EXPECT_EQ(Memory.AllocatePages(AllocateAnyPages, Type, 1, &Pages), Row.Expected)
        << "pages of type 0x" << std::hex << Row.Type;
  }
}

TEST(Pool, SizesAlignmentAndFrees) {
  MemoryArena Memory(kArenaSize);
  std::vector<VOID *> Buffers;
  // The sizes run from zero to many pages. A request of zero bytes still yields a block that has
  // to be freed like the others.
  for (UINTN Size : {0, 1, 8, 100, 4000, 40000, 300000}) {
    VOID *Buffer = nullptr;
    ASSERT_EQ(Memory.AllocatePool(EfiBootServicesData, Size, &Buffer), EFI_SUCCESS) << Size;
    EXPECT_EQ(reinterpret_cast<uint64_t>(Buffer) % 8, 0u) << Size;
    std::memset(Buffer, 0xA5, Size);
    Buffers.push_back(Buffer);
  }
  // The count is of bytes requested, not of slots or pages used: the sizes add up to 344109, with
  // nothing for rounding or headers.
  EXPECT_EQ(Memory.PoolBytesInUse(), 0u + 1 + 8 + 100 + 4000 + 40000 + 300000);
  for (VOID *Buffer : Buffers) {
    EXPECT_EQ(Memory.FreePool(Buffer), EFI_SUCCESS);
    // The second free follows at once, before another allocation could be given the same address
    // and make the pointer good again.
    EXPECT_EQ(Memory.FreePool(Buffer), EFI_INVALID_PARAMETER) << "second free";
  }
  EXPECT_EQ(Memory.PoolBytesInUse(), 0u);
  int Local = 0;
  EXPECT_EQ(Memory.FreePool(&Local), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Memory.FreePool(nullptr), EFI_INVALID_PARAMETER);
  // Even with nothing in use, the pool cannot hand out all 16 MiB as one block. Buffers.data()
  // merely lends a place for the result.
  EXPECT_EQ(Memory.AllocatePool(EfiBootServicesData, kArenaSize, Buffers.data()),
            EFI_OUT_OF_RESOURCES);
}

// FreePool takes back exactly the blocks it handed out: no pointer into one, no slot that was
// never handed out, and blocks of several types and sizes stay apart as slots are reused.
TEST(Pool, FreeRefusesWhatIsNoBlock) {
  MemoryArena Memory(kArenaSize);
  auto *Small = static_cast<UINT8 *>(Memory.AllocateBootData(24));
  auto *Large = static_cast<UINT8 *>(Memory.AllocateBootData(100000));
  ASSERT_NE(Small, nullptr);
  ASSERT_NE(Large, nullptr);
  // The offsets depend on the pool's slot layout: 16 bytes from slot to block, and 64 to the same
  // place in the next slot. If that layout changes, these rows must change with it to keep testing
  // what their names say.
  const struct {
    const char *Name;
    VOID *Pointer;
  } kRows[] = {
      {"inside a small block", Small + 8},
      {"the next slot, never handed out", Small + 64},
      {"the slot's start, before the block", Small - 16},
      {"inside a large block", Large + 4096},
      {"past the arena", reinterpret_cast<VOID *>(Memory.Base() + kArenaSize + 16)},
  };
  for (const auto &Row : kRows) {
    EXPECT_EQ(Memory.FreePool(Row.Pointer), EFI_INVALID_PARAMETER) << Row.Name;
  }
  // The refused frees must not have touched the count, which still holds both requested sizes.
  EXPECT_EQ(Memory.PoolBytesInUse(), 24u + 100000);

  // Past one chunk of slots, in two types, freed in a mixed order and allocated again.
  std::vector<std::pair<VOID *, UINTN>> Blocks;
  // Every third block is runtime data, and sizes run from 8 to 207 bytes, so several slot sizes
  // are in use in both types.
  for (UINTN Index = 0; Index < 3000; Index++) {
    auto Type = Index % 3 == 0 ? EfiRuntimeServicesData : EfiBootServicesData;
    UINTN Size = 8 + Index % 200;
    VOID *Buffer = nullptr;
    ASSERT_EQ(Memory.AllocatePool(Type, Size, &Buffer), EFI_SUCCESS);
    std::memset(Buffer, static_cast<int>(Index), Size);
    Blocks.emplace_back(Buffer, Size);
  }
  // Each even block is freed and replaced at once by 24 bytes of boot data, while its odd
  // neighbours stay allocated. Slots are thus reused in the midst of live blocks, and a runtime
  // block may give way to one of another type.
  for (UINTN Index = 0; Index < Blocks.size(); Index += 2) {
    ASSERT_EQ(Memory.FreePool(Blocks[Index].first), EFI_SUCCESS);
    ASSERT_EQ(Memory.AllocatePool(EfiBootServicesData, 24, &Blocks[Index].first), EFI_SUCCESS);
    Blocks[Index].second = 24;
  }
  // Starts with Small and Large. The 1500 replaced blocks add 36000 and the 1500 untouched ones
  // 162000, which makes 298024 in all.
  UINTN Total = 24 + 100000;
  for (const auto &[Buffer, Size] : Blocks) {
    Total += Size;
  }
  EXPECT_EQ(Memory.PoolBytesInUse(), Total);
  for (const auto &[Buffer, Size] : Blocks) {
    ASSERT_EQ(Memory.FreePool(Buffer), EFI_SUCCESS);
  }
  // Small and Large can still be freed by their true addresses, so the refused pointers into and
  // around them did no harm to their records.
  EXPECT_EQ(Memory.FreePool(Small), EFI_SUCCESS);
  EXPECT_EQ(Memory.FreePool(Large), EFI_SUCCESS);
  EXPECT_EQ(Memory.PoolBytesInUse(), 0u);
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// EXPECT_DEATH runs each block in a child process, so the arena is built inside it.
// AddressSanitizer reports use-after-poison because the pool marks the bytes itself within memory
// that is allocated as a whole. The volatile store keeps the compiler from dropping a write whose
// result is unused.
TEST(PoolDeathTest, UseAfterFreeAndOverrunAreCaught) {
  EXPECT_DEATH(
      {
        MemoryArena Memory(kArenaSize);
        VOID *Buffer = nullptr;
        (void)Memory.AllocatePool(EfiBootServicesData, 32, &Buffer);
        (void)Memory.FreePool(Buffer);
        static_cast<volatile char *>(Buffer)[0] = 1;
      },
      "use-after-poison");
  // Byte 32 is the first one past a 32-byte block, so an overrun by a single byte has to be
  // noticed.
  EXPECT_DEATH(
      {
        MemoryArena Memory(kArenaSize);
        VOID *Buffer = nullptr;
        (void)Memory.AllocatePool(EfiBootServicesData, 32, &Buffer);
        static_cast<volatile char *>(Buffer)[32] = 1;
      },
      "use-after-poison");
}
#endif
#endif

}  // namespace
