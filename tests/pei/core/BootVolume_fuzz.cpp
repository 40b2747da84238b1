// libFuzzer target: the PEI phase from SEC's entry with the input as the boot volume, handed
// over with its true size in a buffer of exactly that size, on the 64 KB temporary stack. It
// reaches the volume checks, the dispatcher with its a-priori file and dependencies, volumes
// nested in FV image files, encapsulated sections, and the image loader both in place and,
// once the first PEIM has installed permanent memory and the phase has migrated, into pages.
#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include "host/pei/NativePeims.h"
#include "pei/lib/PeiServicesTablePointer.h"
#include "tests/pei/SecStage.h"

namespace {

constexpr size_t kPermanentMemorySize = 4 << 20;
uint8_t *gPermanentMemory = nullptr;
bool gMemoryInstalled = false;

// No native module stands behind the input's PEIMs: each counts as run once it is loaded, and
// the first installs permanent memory.
[[nodiscard]] EFI_STATUS InputPeim(const EFI_GUID &) {
  if (!gMemoryInstalled) {
    gMemoryInstalled = true;
    CONST EFI_PEI_SERVICES **PeiServices = GetPeiServicesTablePointer();
    return (*PeiServices)
        ->InstallPeiMemory(PeiServices, uintptr_t(gPermanentMemory), kPermanentMemorySize);
  }
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS EFIAPI DxeLoaderEntry(CONST EFI_DXE_IPL_PPI *, EFI_PEI_SERVICES **,
                                               VOID *) {
  return EFI_SUCCESS;
}

EFI_DXE_IPL_PPI gDxeLoader = {DxeLoaderEntry};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  kest::vm::ResetMachine();
  kest::pei::OnMissingNativePeim(InputPeim);
  gPermanentMemory = (uint8_t *)mmap(nullptr, kPermanentMemorySize, PROT_READ | PROT_WRITE,
                                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return gPermanentMemory == MAP_FAILED ? 1 : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static kest::test::SecStage Sec(&gDxeLoader);
  // What the machine keeps of a run would grow from run to run.
  kest::vm::TheMachine().Debug.ClearOutput();
  kest::vm::TheMachine().Cpu.ClearEvents();
  // The new stack lies in permanent memory: a run left by the jump out leaves its marks there.
  ASAN_UNPOISON_MEMORY_REGION(gPermanentMemory, kPermanentMemorySize);
  gMemoryInstalled = false;
  (void)Sec.Boot(Data, Size, Size);
  return 0;
}
