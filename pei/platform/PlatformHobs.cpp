// The resource, allocation, volume and CPU HOBs of the platform module, and its token writes.
#include "pei/platform/Platform.h"

#include "Pi/Hob.h"
#include "pei/lib/HobLib.h"
#include "pei/lib/PcdLib.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"

namespace {

// RAM carries the bits of 0x407 and 0x3800 on top; memory-mapped and reserved ranges get 0x407
// alone.
constexpr EFI_RESOURCE_ATTRIBUTE_TYPE kRamAttributes = 0x3C07;
constexpr EFI_RESOURCE_ATTRIBUTE_TYPE kMmioAttributes = 0x407;
constexpr EFI_RESOURCE_TYPE kSystemMemory = 0;
constexpr EFI_RESOURCE_TYPE kMemoryMappedIo = 1;
constexpr EFI_RESOURCE_TYPE kReservedMemory = 5;

struct EFI_HOB_CPU {
  EFI_HOB_GENERIC_HEADER Header;
  UINT8 SizeOfMemorySpace;
  UINT8 SizeOfIoSpace;
  UINT8 Reserved[6];
};
// 8 bytes of header, two widths of one byte each and 6 reserved bytes make 16, a multiple of 8,
// which keeps the next HOB aligned.
static_assert(sizeof(EFI_HOB_CPU) == 16);

}  // namespace

VOID AddMemoryBaseSizeHob(UINT64 Base, UINT64 Size) {
  PeiBuildResourceDescriptorHob(kSystemMemory, kRamAttributes, Base, Size);
}

// End is exclusive and has to be at or above Base, or the unsigned difference wraps: 0x100000 to
// 0x8000000 gives a size of 0x7F00000.
VOID AddMemoryRangeHob(UINT64 Base, UINT64 End) { AddMemoryBaseSizeHob(Base, End - Base); }

VOID AddIoMemoryBaseSizeHob(UINT64 Base, UINT64 Size) {
  PeiBuildResourceDescriptorHob(kMemoryMappedIo, kMmioAttributes, Base, Size);
}

VOID AddReservedMemoryBaseSizeHob(UINT64 Base, UINT64 Size) {
  PeiBuildResourceDescriptorHob(kReservedMemory, kMmioAttributes, Base, Size);
}

VOID BuildMemoryAllocationHob(UINT64 Base, UINT64 Length, UINT32 MemoryType) {
  auto *Hob = (EFI_HOB_MEMORY_ALLOCATION *)InternalPeiCreateHob(EFI_HOB_TYPE_MEMORY_ALLOCATION,
                                                                sizeof(EFI_HOB_MEMORY_ALLOCATION));
  if (Hob == nullptr) {
    return;
  }
  // Clears the name and the other fields not set below; the header in front of the descriptor
  // stays as InternalPeiCreateHob left it.
  ZeroMem(&Hob->AllocDescriptor, sizeof(Hob->AllocDescriptor));
  Hob->AllocDescriptor.MemoryBaseAddress = Base;
  Hob->AllocDescriptor.MemoryLength = Length;
  Hob->AllocDescriptor.MemoryType = MemoryType;
}

VOID BuildFvHob(UINT64 Base, UINT64 Length) {
  auto *Hob = (EFI_HOB_FIRMWARE_VOLUME *)InternalPeiCreateHob(EFI_HOB_TYPE_FV,
                                                              sizeof(EFI_HOB_FIRMWARE_VOLUME));
  if (Hob != nullptr) {
    Hob->BaseAddress = Base;
    Hob->Length = Length;
  }
}

// Both widths are counts of address bits: a memory width of 36 describes 64 GiB.
VOID BuildCpuHob(UINT8 MemorySpaceWidth, UINT8 IoSpaceWidth) {
  auto *Hob = (EFI_HOB_CPU *)InternalPeiCreateHob(EFI_HOB_TYPE_CPU, sizeof(EFI_HOB_CPU));
  if (Hob != nullptr) {
    Hob->SizeOfMemorySpace = MemorySpaceWidth;
    Hob->SizeOfIoSpace = IoSpaceWidth;
    ZeroMem(Hob->Reserved, sizeof(Hob->Reserved));
  }
}

// The status ends in the assertion: the caller gets nothing back and cannot tell a refused write
// from a good one.
VOID PlatformSet32(UINTN Token, UINT32 Value) {
  EFI_STATUS PcdStatus = LibPcdSet32(Token, Value);
  ASSERT_RETURN_ERROR(PcdStatus);
}

VOID PlatformSet64(UINTN Token, UINT64 Value) {
  EFI_STATUS PcdStatus = LibPcdSet64(Token, Value);
  ASSERT_RETURN_ERROR(PcdStatus);
}

VOID PlatformSetBool(UINTN Token, BOOLEAN Value) {
  EFI_STATUS PcdStatus = LibPcdSetBool(Token, Value);
  ASSERT_RETURN_ERROR(PcdStatus);
}
