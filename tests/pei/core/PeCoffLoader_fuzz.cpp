// libFuzzer target: the PE/COFF loader over arbitrary bytes, from the header checks through
// loading and relocation at an address other than the link address.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/vm/Machine.h"
#include "pei/core/PeCoffLoader.h"

namespace {

constexpr uint64_t kMaxImageSize = 1 << 22;

EFI_STATUS EFIAPI ReadFromVector(VOID *FileHandle, UINTN FileOffset, UINTN *ReadSize,
                                 VOID *Buffer) {
  auto *File = (std::vector<uint8_t> *)FileHandle;
  UINTN Available = FileOffset < File->size() ? File->size() - FileOffset : 0;
  *ReadSize = *ReadSize < Available ? *ReadSize : Available;
  if (*ReadSize != 0) {
    std::memcpy(Buffer, File->data() + FileOffset, *ReadSize);
  }
  return EFI_SUCCESS;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  kest::vm::ResetMachine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::vector<uint8_t> File(Data, Data + Size);
  PE_LOADER_CONTEXT Context = {};
  Context.Handle = &File;
  Context.ImageRead = ReadFromVector;
  if (EFI_ERROR(PeCoffLoaderGetImageInfo(&Context)) || Context.ImageSize > kMaxImageSize) {
    return 0;
  }
  // Room for a TE image's stripped headers in front, as the foundation leaves it.
  uint64_t Front = 0x10000;
  uint64_t Alignment = Context.SectionAlignment > 4096 ? Context.SectionAlignment : 4096;
  if (Alignment > (1 << 20) || (Alignment & (Alignment - 1)) != 0) {
    return 0;
  }
  size_t Bytes = (Front + Context.ImageSize + 2 * Alignment + 4095) / 4096 * 4096;
  auto *Memory = (uint8_t *)std::aligned_alloc(Alignment, (Bytes + Alignment - 1) / Alignment * Alignment);
  std::memset(Memory, 0, Bytes);
  Context.ImageAddress = uintptr_t(Memory) + (Context.IsTeImage ? Front : 0);
  std::vector<uint64_t> Fixups;
  if (!EFI_ERROR(PeCoffLoaderLoadImage(&Context))) {
    // The log is sized from the relocation directory's size, which lies in the input.
    if (Context.FixupDataSize <= kMaxImageSize) {
      Fixups.resize(Context.FixupDataSize / 8 + 1);
      Context.FixupData = Fixups.data();
    }
    (void)PeCoffLoaderRelocateImage(&Context);
  }
  std::free(Memory);
  return 0;
}
