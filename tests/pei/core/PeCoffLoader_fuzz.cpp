// libFuzzer target: the PE/COFF loader over arbitrary bytes, from the header checks through
// loading and relocation, with the buffers the foundation gives it and no byte more: the image
// read exactly as long as its section, the load address in memory of exactly the checked image
// size (behind the stripped headers of a TE image, as the foundation places it), and the
// fixup log of exactly the size the loader asks for.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "IndustryStandard/PeImage.h"
#include "host/vm/Machine.h"
#include "pei/core/PeCoffLoader.h"

namespace {

constexpr uint64_t kMaxImageSize = 1 << 22;

[[nodiscard]] EFI_STATUS EFIAPI ReadFromVector(VOID *FileHandle, UINTN FileOffset, UINTN *ReadSize,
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
  // The foundation puts a TE header where the stripped headers would end.
  uint64_t Front = 0;
  if (Context.IsTeImage) {
    EFI_TE_IMAGE_HEADER Te;
    std::memcpy(&Te, File.data() + Context.PeCoffHeaderOffset, sizeof(Te));
    Front = Te.StrippedSize - sizeof(EFI_TE_IMAGE_HEADER);
  }
  uint64_t Alignment =
      Context.IsTeImage || Context.SectionAlignment < 16 ? 4096 : Context.SectionAlignment;
  if (Alignment > (1 << 20) || (Alignment & (Alignment - 1)) != 0) {
    return 0;
  }
  void *Memory = nullptr;
  size_t Bytes = size_t(Front + Context.ImageSize);
  if (Bytes == 0 || posix_memalign(&Memory, Alignment, Bytes) != 0) {
    return 0;
  }
  std::memset(Memory, 0, Bytes);
  Context.ImageAddress = uintptr_t(Memory) + Front;
  std::vector<uint8_t> Fixups;
  if (!EFI_ERROR(PeCoffLoaderLoadImage(&Context))) {
    // The log is sized from the relocation directory's size, which lies in the input.
    if (Context.FixupDataSize != 0 && Context.FixupDataSize <= kMaxImageSize) {
      Fixups.resize(Context.FixupDataSize);
      Context.FixupData = Fixups.data();
    }
    (void)PeCoffLoaderRelocateImage(&Context);
  }
  std::free(Memory);
  return 0;
}
