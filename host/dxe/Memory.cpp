// The memory arena: typed page ranges kept in address order, pool carved from pages of its own
// type, and the memory map drawn from the ranges.
#include "host/dxe/Memory.h"

#include <sys/mman.h>

#include <cstring>
#include <stdexcept>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
// Defined when the compiler offers __has_feature and builds with AddressSanitizer. Otherwise
// Poison and Unpoison do nothing and the guards are plain unused bytes.
#define KEST_ASAN 1
#endif
#endif

namespace kest::dxe {

namespace {

constexpr uint64_t kPage = EFI_PAGE_SIZE;
// Pool slots: a guard before the caller's bytes and at least one after, both poisoned under
// AddressSanitizer, so an image that runs off its buffer is caught where it does it.
constexpr uint64_t kGuard = 16;
// With a 16-byte guard on each side, the smallest slot leaves 32 bytes for the caller. Slots start
// on 64-byte boundaries, so a payload is 16-byte aligned, more than the 8 bytes UEFI asks of pool.
constexpr uint64_t kSmallestSlot = 64;
// A chunk is 16 pages, 64 KiB, cut into slots of one size: 1024 of 64 bytes, 512 of 128 and so on.
constexpr uint64_t kChunkPages = 16;
constexpr uint64_t kRamAttributes = EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB;

uint64_t SlotSize(uint32_t SizeClass) { return kSmallestSlot << SizeClass; }

bool IsRuntimeType(uint32_t Type) {
  return Type == EfiRuntimeServicesCode || Type == EfiRuntimeServicesData;
}

// Large blocks (a pipe's memory file doubles up to the whole stream) touch fresh memory: in huge
// pages the host takes one fault where it would take 512. Only they are: a huge page's first
// touch zeroes 2 MiB and, on a host short of free ones, reclaims or compacts memory first, which
// the small blocks of a start-up would pay in every fresh stretch of the arena.
constexpr uint64_t kHugePage = 2ull << 20;

// Rounds the start up and the end down to 2 MiB, so the advice covers whole huge pages inside the
// block. 0x402000 bytes at 0x1FF000 end at 0x601000 and give 0x200000 to 0x600000, two huge pages;
// a block that holds none is left alone. It is a hint, so a failure is ignored.
void AdviseHugePages(uint64_t Address, uint64_t Size) {
  uint64_t Start = (Address + kHugePage - 1) & ~(kHugePage - 1);
  uint64_t End = (Address + Size) & ~(kHugePage - 1);
  if (Start < End) {
    (void)madvise(reinterpret_cast<void *>(Start), End - Start, MADV_HUGEPAGE);
  }
}

}  // namespace

// Accepts the types below EfiMaxMemoryType and those from 0x70000000 up, which UEFI leaves to OEMs
// and OS loaders, but not the gap between. Conventional memory is refused because it marks free
// ranges here.
bool IsAllocatableType(UINT32 Type) {
  if (Type >= EfiMaxMemoryType && Type < 0x70000000u) {
    return false;
  }
  return Type != EfiConventionalMemory && Type != EfiPersistentMemory &&
         Type != EfiUnacceptedMemoryType;
}

MemoryArena::MemoryArena(uint64_t Size) : Size_(Size & ~(kPage - 1)) {
  // Below 4 GiB when the host allows it, so that AllocateMaxAddress under 4 GiB works as it does
  // on a machine with low RAM.
  void *Memory = mmap(nullptr, Size_, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_32BIT, -1, 0);
  if (Memory == MAP_FAILED) {
    // The same mapping without the low-address wish, for a host that has no room there.
    Memory = mmap(nullptr, Size_, PROT_READ | PROT_WRITE,
                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  }
  if (Memory == MAP_FAILED) {
    throw std::runtime_error("kest: cannot map the memory arena");
  }
  Base_ = reinterpret_cast<uint64_t>(Memory);
  // The arena starts as one free range. Later calls split, retype and join ranges but do not map
  // or unmap memory.
  Ranges_[Base_] = Range{Size_ / kPage, EfiConventionalMemory, Use::Free};
  // One entry for each page, holding the number of its pool chunk plus one. calloc's zeroes
  // therefore mean that no page belongs to a chunk yet.
  ChunkOfPage_.reset(static_cast<uint32_t *>(std::calloc(Size_ / kPage, sizeof(uint32_t))));
  if (ChunkOfPage_ == nullptr) {
    // The destructor does not run for an object whose constructor throws, so the mapping is undone
    // here.
    munmap(Memory, Size_);
    throw std::runtime_error("kest: cannot map the memory arena");
  }
}

MemoryArena::~MemoryArena() {
  // Lifts the poison over the whole span touched so far. Otherwise a later mapping at these
  // addresses could inherit it and be reported for valid accesses.
  if (PoisonLow_ < PoisonHigh_) {
    Unpoison(PoisonLow_, PoisonHigh_ - PoisonLow_);
  }
  munmap(reinterpret_cast<void *>(Base_), Size_);
}

void MemoryArena::Poison(uint64_t Address, uint64_t Size) {
#ifdef KEST_ASAN
  ASAN_POISON_MEMORY_REGION(reinterpret_cast<void *>(Address), Size);
  PoisonLow_ = std::min(PoisonLow_, Address);
  PoisonHigh_ = std::max(PoisonHigh_, Address + Size);
#else
  (void)Address;
  (void)Size;
#endif
}

void MemoryArena::Unpoison(uint64_t Address, uint64_t Size) {
#ifdef KEST_ASAN
  ASAN_UNPOISON_MEMORY_REGION(reinterpret_cast<void *>(Address), Size);
#else
  (void)Address;
  (void)Size;
#endif
}

// Makes a range start at Address and returns it, or end() if Address lies outside the ranges. Both
// parts keep type and use. Cutting 16 pages at 0x10000 at address 0x13000 leaves 3 pages there and
// puts 13 at 0x13000. Address must be a page boundary.
std::map<uint64_t, MemoryArena::Range>::iterator MemoryArena::Split(uint64_t Address) {
  auto It = Ranges_.upper_bound(Address);
  if (It == Ranges_.begin()) {
    return Ranges_.end();
  }
  // upper_bound finds the first range that starts beyond Address; the one before it is the only
  // one that can contain it.
  --It;
  if (It->first == Address) {
    return It;
  }
  uint64_t End = It->first + It->second.Pages * kPage;
  if (Address >= End) {
    return Ranges_.end();
  }
  uint64_t Head = (Address - It->first) / kPage;
  Range Tail = It->second;
  Tail.Pages -= Head;
  It->second.Pages = Head;
  return Ranges_.emplace(Address, Tail).first;
}

void MemoryArena::Merge() {
  for (auto It = Ranges_.begin(); It != Ranges_.end();) {
    auto Next = std::next(It);
    // Only free neighbours join; used ranges stay apart even when their types agree. The iterator
    // stays where it is after a join, so three free ranges in a row become one in a single pass.
    if (Next != Ranges_.end() && It->second.Use == Use::Free && Next->second.Use == Use::Free) {
      It->second.Pages += Next->second.Pages;
      Ranges_.erase(Next);
    } else {
      It = Next;
    }
  }
}

// Searches without reserving, so callers follow up with Claim. The block is cut from the top of
// the highest free range with room for it. MaxAddress counts for AllocateMaxAddress alone and is
// the highest address the last byte may have.
bool MemoryArena::FindFree(EFI_ALLOCATE_TYPE Type, uint64_t Pages, uint64_t MaxAddress,
                           uint64_t *Address) const {
  uint64_t Bytes = Pages * kPage;
  // Top down, as firmware allocates, so that low memory stays free the longest.
  for (auto It = Ranges_.rbegin(); It != Ranges_.rend(); ++It) {
    if (It->second.Use != Use::Free) {
      continue;
    }
    uint64_t Start = It->first;
    uint64_t Top = Start + It->second.Pages * kPage;
    if (Type == AllocateMaxAddress) {
      if (MaxAddress < Start) {
        continue;
      }
      // Compares lengths rather than addresses, so a MaxAddress of all ones does not overflow. For
      // a range 0x10000 to 0x20000 and a limit of 0x14FFF, 0x5000 is less than 0x10000 and the top
      // becomes 0x15000; a limit of 0x14800 rounds down to 0x14000.
      if (MaxAddress - Start + 1 < Top - Start) {
        Top = (Start + (MaxAddress - Start + 1)) & ~(kPage - 1);
      }
    }
    if (Top - Start >= Bytes) {
      *Address = Top - Bytes;
      return true;
    }
  }
  return false;
}

// Turns free pages into a single range of the given type and use. The checks run before anything
// is retyped, so a page already in use refuses the whole request.
EFI_STATUS MemoryArena::Claim(uint64_t Address, uint64_t Pages, uint32_t Type, Use Use) {
  uint64_t End = Address + Pages * kPage;
  auto First = Split(Address);
  // No range starts at the arena's end, so a request that reaches it must not split there; the
  // end() it would get back looks like a failure.
  if (First == Ranges_.end() || (End != Base_ + Size_ && Split(End) == Ranges_.end())) {
    Merge();
    return EFI_NOT_FOUND;
  }
  First = Ranges_.find(Address);
  for (auto It = First; It != Ranges_.end() && It->first < End; ++It) {
    if (It->second.Use != Use::Free) {
      Merge();
      return EFI_NOT_FOUND;
    }
  }
  for (auto It = First; It != Ranges_.end() && It->first < End;) {
    auto Next = std::next(It);
    if (It != First) {
      First->second.Pages += It->second.Pages;
      Ranges_.erase(It);
    }
    It = Next;
  }
  First->second.Type = Type;
  First->second.Use = Use;
  // Pages freed earlier are still poisoned. A pool caller poisons them again at once and opens
  // just the payload.
  Unpoison(Address, Pages * kPage);
  MapKey_++;
  return EFI_SUCCESS;
}

// What Memory holds on entry depends on Type: the wanted address for AllocateAddress, the highest
// usable address for AllocateMaxAddress, nothing of interest for AllocateAnyPages. It is
// overwritten on success alone.
EFI_STATUS MemoryArena::AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType,
                                      UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory) {
  if (Type >= MaxAllocateType || !IsAllocatableType(MemoryType) || Memory == nullptr ||
      Pages == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // Bounds Pages by the arena before it is multiplied by the page size, so the products further on
  // cannot overflow.
  if (Pages > Size_ / kPage) {
    return Type == AllocateAddress ? EFI_NOT_FOUND : EFI_OUT_OF_RESOURCES;
  }
  uint64_t Address = 0;
  if (Type == AllocateAddress) {
    Address = *Memory;
    if ((Address & (kPage - 1)) != 0 || Address < Base_ || Address > Base_ + Size_ ||
        Pages > (Base_ + Size_ - Address) / kPage) {
      return EFI_NOT_FOUND;
    }
  } else if (!FindFree(Type, Pages, *Memory, &Address)) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = Claim(Address, Pages, MemoryType, Use::Pages);
  if (!EFI_ERROR(Status)) {
    AdviseHugePages(Address, Pages * kPage);
    *Memory = Address;
  }
  return Status;
}

// May give back part of an allocation, or several adjoining ones together, as long as their pages
// all came from AllocatePages. Freed pages are poisoned, so a late access shows up under
// AddressSanitizer.
EFI_STATUS MemoryArena::FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  if ((Memory & (kPage - 1)) != 0 || Pages == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (Memory < Base_ || Memory >= Base_ + Size_ || Pages > (Base_ + Size_ - Memory) / kPage) {
    return EFI_NOT_FOUND;
  }
  uint64_t End = Memory + Pages * kPage;
  // Every page must come from AllocatePages; pool pages are the pool's to give back.
  auto It = Ranges_.upper_bound(Memory);
  // Stepping back cannot run off the front: Memory is at least Base_, and the first range starts
  // there.
  --It;
  // Checks the whole span before the first split, so a refusal leaves the ranges untouched.
  for (; It != Ranges_.end() && It->first < End; ++It) {
    if (It->second.Use != Use::Pages) {
      return EFI_NOT_FOUND;
    }
  }
  Split(Memory);
  if (End != Base_ + Size_) {
    Split(End);
  }
  for (It = Ranges_.find(Memory); It != Ranges_.end() && It->first < End; ++It) {
    It->second = Range{It->second.Pages, EfiConventionalMemory, Use::Free};
  }
  Merge();
  Poison(Memory, Pages * kPage);
  MapKey_++;
  return EFI_SUCCESS;
}

EFI_STATUS MemoryArena::GetMemoryMap(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap,
                                     UINTN *MapKey, UINTN *DescriptorSize,
                                     UINT32 *DescriptorVersion) const {
  if (MemoryMapSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_MEMORY_DESCRIPTOR> Map;
  for (const auto &[Start, Range] : Ranges_) {
    // Neighbours of one type share a descriptor whatever their use: 4 pages from AllocatePages
    // next to a 16-page pool chunk of the same type show as 20 pages.
    if (!Map.empty() && Map.back().Type == Range.Type &&
        Map.back().PhysicalStart + Map.back().NumberOfPages * kPage == Start) {
      Map.back().NumberOfPages += Range.Pages;
      continue;
    }
    EFI_MEMORY_DESCRIPTOR Descriptor{};
    Descriptor.Type = Range.Type;
    Descriptor.PhysicalStart = Start;
    Descriptor.NumberOfPages = Range.Pages;
    Descriptor.Attribute = kRamAttributes | (IsRuntimeType(Range.Type) ? EFI_MEMORY_RUNTIME : 0);
    Map.push_back(Descriptor);
  }
  // Both are filled in before the size check, so a caller that gets EFI_BUFFER_TOO_SMALL already
  // has them, along with the size needed. MapKey is given on success alone.
  if (DescriptorSize != nullptr) {
    *DescriptorSize = kDescriptorSize;
  }
  if (DescriptorVersion != nullptr) {
    *DescriptorVersion = EFI_MEMORY_DESCRIPTOR_VERSION;
  }
  UINTN Needed = Map.size() * kDescriptorSize;
  if (*MemoryMapSize < Needed) {
    *MemoryMapSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (MemoryMap == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Out = reinterpret_cast<UINT8 *>(MemoryMap);
  for (const EFI_MEMORY_DESCRIPTOR &Descriptor : Map) {
    // Entries lie kDescriptorSize apart, so a caller has to step by the returned DescriptorSize
    // and not by its own structure size. Bytes beyond the structure read as zero.
    std::memset(Out, 0, kDescriptorSize);
    std::memcpy(Out, &Descriptor, sizeof(Descriptor));
    Out += kDescriptorSize;
  }
  *MemoryMapSize = Needed;
  if (MapKey != nullptr) {
    *MapKey = MapKey_;
  }
  return EFI_SUCCESS;
}

// Finds the lists of a memory type or appends a new entry. Chunks refer to it by index, which
// stays right when the vector grows; a reference taken earlier may not.
uint32_t MemoryArena::FreeListOf(uint32_t Type) {
  for (uint32_t Index = 0; Index < FreeSlots_.size(); Index++) {
    if (FreeSlots_[Index].Type == Type) {
      return Index;
    }
  }
  FreeSlots_.push_back(FreeSlots{Type, {}});
  return static_cast<uint32_t>(FreeSlots_.size() - 1);
}

// Adds one chunk of slots for a memory type and size class. The chunk stays with that list from
// then on: freed slots go back to the list, not to the page ranges, so another type cannot reuse
// them.
bool MemoryArena::AddChunk(uint32_t FreeList, uint32_t SizeClass) {
  uint64_t Chunk = UINT64_MAX;
  if (!FindFree(AllocateAnyPages, kChunkPages, 0, &Chunk) ||
      EFI_ERROR(Claim(Chunk, kChunkPages, FreeSlots_[FreeList].Type, Use::PoolChunk))) {
    return false;
  }
  Poison(Chunk, kChunkPages * kPage);
  uint64_t Slot = SlotSize(SizeClass);
  uint64_t Slots = kChunkPages * kPage / Slot;
  auto Index = static_cast<uint32_t>(Chunks_.size());
  Chunks_.push_back(PoolChunk{Chunk, FreeList, SizeClass, std::vector<UINTN>(Slots, kFreeSlot)});
  for (uint64_t Page = 0; Page < kChunkPages; Page++) {
    ChunkOfPage_[(Chunk - Base_) / kPage + Page] = Index + 1;
  }
  // Handed out from the lowest address up.
  SlotStack &Free = FreeSlots_[FreeList].Classes[SizeClass];
  // Room grows by one entry for each new slot, so the whole list can be free at once.
  Free.Room.resize(Free.Room.size() + Slots);
  for (uint64_t Offset = kChunkPages * kPage; Offset >= Slot; Offset -= Slot) {
    Free.Push(Chunk + Offset - Slot);
  }
  return true;
}

// Maps an address to its chunk and slot number, and refuses one that is not exactly the start of a
// slot. With 256-byte slots, offset 0x300 is slot 3 and 0x310 is refused. A large block's pages
// have no chunk, so they fail here too. It does not tell whether the slot is in use.
bool MemoryArena::FindSlot(uint64_t Slot, PoolChunk **Chunk, UINTN *Index) {
  if (Slot < Base_ || Slot >= Base_ + Size_) {
    return false;
  }
  uint32_t Owner = ChunkOfPage_[(Slot - Base_) / kPage];
  if (Owner == 0) {
    return false;
  }
  PoolChunk &Found = Chunks_[Owner - 1];
  uint64_t Offset = Slot - Found.Address;
  if (Offset % SlotSize(Found.SizeClass) != 0) {
    return false;
  }
  *Chunk = &Found;
  *Index = Offset / SlotSize(Found.SizeClass);
  return true;
}

EFI_STATUS EFIAPI MemoryArena::AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  // The common case without a call: a slot free in a chunk of a type in use.
  uint32_t SizeClass = 0;
  // Picks the smallest class that holds the request and both guards: 32 bytes fill a 64-byte slot
  // exactly, 33 move up to 128.
  while (SizeClass < kSizeClasses && Size + 2 * kGuard > SlotSize(SizeClass)) {
    SizeClass++;
  }
  if (Buffer != nullptr && SizeClass < kSizeClasses) {
    for (FreeSlots &Slots : FreeSlots_) {
      SlotStack &Free = Slots.Classes[SizeClass];
      // The type needs no validity check here. Lists are created in AllocatePoolSlow after that
      // check, so an invalid type matches none and ends up refused there.
      if (Slots.Type != PoolType || Free.Empty()) {
        continue;
      }
      uint64_t Slot = Free.Pop();
      PoolChunk *Chunk = nullptr;
      UINTN Index = 0;
      (void)FindSlot(Slot, &Chunk, &Index);
      Chunk->Sizes[Index] = Size;
      Unpoison(Slot + kGuard, Size);
      // Changes even when the memory map does not, so a key taken before a pool call no longer
      // matches after it.
      MapKey_++;
      *Buffer = reinterpret_cast<VOID *>(Slot + kGuard);
      return EFI_SUCCESS;
    }
  }
  return AllocatePoolSlow(PoolType, Size, Buffer);
}

// Handles what the quick path passes on: bad arguments, a type without lists yet, an empty list,
// and blocks too big for a slot, which get pages of their own.
EFI_STATUS EFIAPI MemoryArena::AllocatePoolSlow(EFI_MEMORY_TYPE PoolType, UINTN Size,
                                                VOID **Buffer) {
  if (!IsAllocatableType(PoolType) || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  uint32_t SizeClass = 0;
  while (SizeClass < kSizeClasses && Size + 2 * kGuard > SlotSize(SizeClass)) {
    SizeClass++;
  }
  uint64_t Payload = 0;
  if (SizeClass < kSizeClasses) {
    uint32_t FreeList = FreeListOf(PoolType);
    // Taken after FreeListOf, which may grow FreeSlots_. AddChunk does not, so the reference is
    // still good after it.
    SlotStack &Free = FreeSlots_[FreeList].Classes[SizeClass];
    if (Free.Empty() && !AddChunk(FreeList, SizeClass)) {
      return EFI_OUT_OF_RESOURCES;
    }
    uint64_t Slot = Free.Pop();
    PoolChunk *Chunk = nullptr;
    UINTN Index = 0;
    // A slot on a free list always starts a slot of its chunk.
    (void)FindSlot(Slot, &Chunk, &Index);
    Chunk->Sizes[Index] = Size;
    Payload = Slot + kGuard;
  } else {
    if (Size > Size_) {
      return EFI_OUT_OF_RESOURCES;
    }
    uint64_t Pages = EFI_SIZE_TO_PAGES(Size + 2 * kGuard);
    uint64_t Address = 0;
    if (!FindFree(AllocateAnyPages, Pages, 0, &Address) ||
        EFI_ERROR(Claim(Address, Pages, PoolType, Use::PoolLarge))) {
      return EFI_OUT_OF_RESOURCES;
    }
    AdviseHugePages(Address, Pages * kPage);
    // Poisons the block whole; the Unpoison below then opens exactly Size bytes, leaving the front
    // guard and the rest of the last page closed.
    Poison(Address, Pages * kPage);
    Payload = Address + kGuard;
    LargeBlocks_[Payload] = Size;
  }
  Unpoison(Payload, Size);
  MapKey_++;
  *Buffer = reinterpret_cast<VOID *>(Payload);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemoryArena::FreePool(VOID *Buffer) {
  // The common case without a call: a slot in use.
  auto Payload = reinterpret_cast<uint64_t>(Buffer);
  PoolChunk *Chunk = nullptr;
  UINTN Index = 0;
  // A pointer that is not a slot, or a slot already free, drops through to FreePoolSlow, which
  // handles large blocks and reports the errors.
  if (Payload >= kGuard && FindSlot(Payload - kGuard, &Chunk, &Index) &&
      Chunk->Sizes[Index] != kFreeSlot) {
    Chunk->Sizes[Index] = kFreeSlot;
    Poison(Payload - kGuard, SlotSize(Chunk->SizeClass));
    FreeSlots_[Chunk->FreeList].Classes[Chunk->SizeClass].Push(Payload - kGuard);
    MapKey_++;
    return EFI_SUCCESS;
  }
  return FreePoolSlow(Buffer);
}

EFI_STATUS EFIAPI MemoryArena::FreePoolSlow(VOID *Buffer) {
  auto Payload = reinterpret_cast<uint64_t>(Buffer);
  if (Buffer == nullptr || Payload < kGuard) {
    return EFI_INVALID_PARAMETER;
  }
  uint64_t Slot = Payload - kGuard;
  PoolChunk *Chunk = nullptr;
  UINTN Index = 0;
  if (FindSlot(Slot, &Chunk, &Index)) {
    // A second free is refused here; pushing the slot again would hand it to two owners.
    if (Chunk->Sizes[Index] == kFreeSlot) {
      return EFI_INVALID_PARAMETER;
    }
    Chunk->Sizes[Index] = kFreeSlot;
    Poison(Slot, SlotSize(Chunk->SizeClass));
    FreeSlots_[Chunk->FreeList].Classes[Chunk->SizeClass].Push(Slot);
  } else {
    auto It = LargeBlocks_.find(Payload);
    if (It == LargeBlocks_.end()) {
      return EFI_INVALID_PARAMETER;
    }
    // The count comes from the recorded size by the same sum as at allocation: 100000 bytes and 32
    // of guards are 25 pages.
    uint64_t Pages = EFI_SIZE_TO_PAGES(It->second + 2 * kGuard);
    LargeBlocks_.erase(It);
    auto Range = Ranges_.find(Slot);
    Range->second = MemoryArena::Range{Pages, EfiConventionalMemory, Use::Free};
    Merge();
    Poison(Slot, Pages * kPage);
  }
  MapKey_++;
  return EFI_SUCCESS;
}

// Boot services data for the host's own use, such as the device path copies of ImageServices.
// Returns null on failure; the block goes back through FreePool.
void *MemoryArena::AllocateBootData(UINTN Size) {
  VOID *Buffer = nullptr;
  return EFI_ERROR(AllocatePool(EfiBootServicesData, Size, &Buffer)) ? nullptr : Buffer;
}

// Adds up the sizes asked for, not the slots they occupy: 100 bytes sit in a 256-byte slot and
// count as 100.
UINTN MemoryArena::PoolBytesInUse() const {
  UINTN Total = 0;
  for (const PoolChunk &Chunk : Chunks_) {
    for (UINTN Size : Chunk.Sizes) {
      Total += Size == kFreeSlot ? 0 : Size;
    }
  }
  for (const auto &[Address, Size] : LargeBlocks_) {
    Total += Size;
  }
  return Total;
}

}  // namespace kest::dxe
