// Pool and page memory of the host platform: one arena that plays the machine's RAM, with a
// memory map of typed ranges (UEFI 2.10, 7.2).
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "Uefi/SystemTable.h"

namespace kest::dxe {

class MemoryArena {
 public:
  static constexpr uint64_t kDefaultSize = 256ull << 20;
  // GetMemoryMap reports descriptors larger than the structure, as firmware may: a caller that
  // steps through the map by sizeof instead of DescriptorSize reads garbage and is caught.
  static constexpr UINTN kDescriptorSize = sizeof(EFI_MEMORY_DESCRIPTOR) + 8;

  explicit MemoryArena(uint64_t Size = kDefaultSize);
  ~MemoryArena();
  MemoryArena(const MemoryArena &) = delete;
  MemoryArena &operator=(const MemoryArena &) = delete;

  [[nodiscard]] EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType,
                                         UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory);
  [[nodiscard]] EFI_STATUS FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
  [[nodiscard]] EFI_STATUS GetMemoryMap(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap,
                                        UINTN *MapKey, UINTN *DescriptorSize,
                                        UINT32 *DescriptorVersion) const;
  // The pool calls of images come through ms_abi thunks: these take the same convention, so that
  // no call on their common path has to save the vector registers that it keeps.
  [[nodiscard]] EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
  [[nodiscard]] EFI_STATUS EFIAPI FreePool(VOID *Buffer);

  // Boot-services-data pool for what the host hands to images (buffers they free with FreePool).
  void *AllocateBootData(UINTN Size);

  UINTN MapKey() const { return MapKey_; }
  uint64_t Base() const { return Base_; }
  // Bytes of pool currently handed out, for leak checks in tests.
  UINTN PoolBytesInUse() const;

 private:
  enum class Use : uint8_t { Free, Pages, PoolChunk, PoolLarge };
  struct Range {
    uint64_t Pages;
    uint32_t Type;
    Use Use;
  };
  static constexpr uint32_t kSizeClasses = 10;  // 64 bytes .. 32 KiB
  // Free slots, the last freed on top. It has room for every slot of its chunks, made as a
  // chunk is added, so that a push never grows it and the common paths make no call.
  struct SlotStack {
    std::vector<uint64_t> Room;
    size_t Count = 0;
    bool Empty() const { return Count == 0; }
    uint64_t Pop() { return Room[--Count]; }
    void Push(uint64_t Slot) { Room[Count++] = Slot; }
  };
  // The free slots of one pool type, by size class.
  struct FreeSlots {
    uint32_t Type;
    std::array<SlotStack, kSizeClasses> Classes;
  };
  // Pages of slots of one type and size class; Sizes holds the caller's size of each slot in
  // use, kFreeSlot for one that is free.
  struct PoolChunk {
    uint64_t Address;
    uint32_t FreeList;  // index into FreeSlots_
    uint32_t SizeClass;
    std::vector<UINTN> Sizes;
  };
  static constexpr UINTN kFreeSlot = ~UINTN(0);

  // The whole of AllocatePool and FreePool, for what their common paths leave.
  [[nodiscard]] EFI_STATUS EFIAPI AllocatePoolSlow(EFI_MEMORY_TYPE PoolType, UINTN Size,
                                                   VOID **Buffer);
  [[nodiscard]] EFI_STATUS EFIAPI FreePoolSlow(VOID *Buffer);
  std::map<uint64_t, Range>::iterator Split(uint64_t Address);
  void Merge();
  bool FindFree(EFI_ALLOCATE_TYPE Type, uint64_t Pages, uint64_t MaxAddress,
                uint64_t *Address) const;
  [[nodiscard]] EFI_STATUS Claim(uint64_t Address, uint64_t Pages, uint32_t Type, Use Use);
  uint32_t FreeListOf(uint32_t Type);
  bool AddChunk(uint32_t FreeList, uint32_t SizeClass);
  // The chunk and slot index of a slot address; FALSE when no slot starts there.
  bool FindSlot(uint64_t Slot, PoolChunk **Chunk, UINTN *Index);
  void Poison(uint64_t Address, uint64_t Size);
  void Unpoison(uint64_t Address, uint64_t Size);

  uint64_t Base_ = 0;
  uint64_t Size_ = 0;
  UINTN MapKey_ = 1;
  std::map<uint64_t, Range> Ranges_;
  // Every pool call finds its block's record from the address alone: each page of the arena
  // names the chunk it belongs to, if any, and the few types in use have a free list each.
  std::vector<FreeSlots> FreeSlots_;
  std::vector<PoolChunk> Chunks_;
  // One past the chunk's index, 0 for none: zero-filled memory from the host, whose pages are
  // touched only where chunks are (not 256 KiB written at every start).
  struct FreeTable {
    void operator()(uint32_t *Table) const { std::free(Table); }
  };
  std::unique_ptr<uint32_t[], FreeTable> ChunkOfPage_;
  std::unordered_map<uint64_t, UINTN> LargeBlocks_;  // the caller's size of each
  uint64_t PoisonLow_ = UINT64_MAX;
  uint64_t PoisonHigh_ = 0;
};

// TRUE for the memory types that AllocatePages and AllocatePool accept.
bool IsAllocatableType(UINT32 Type);

}  // namespace kest::dxe
