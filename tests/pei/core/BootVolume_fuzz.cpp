// libFuzzer target: the PEI phase from SEC's entry with the input as the boot volume, handed
// over with its true size in a buffer of exactly that size, on the 64 KB temporary stack. It
// reaches the volume checks, the dispatcher with its a-priori file and dependencies, volumes
// nested in FV image files, encapsulated sections and the image loader on images in place.
#include "host/pei/NativePeims.h"
#include "tests/pei/SecStage.h"

namespace {

EFI_STATUS EFIAPI DxeLoaderEntry(CONST EFI_DXE_IPL_PPI *, EFI_PEI_SERVICES **, VOID *) {
  return EFI_SUCCESS;
}

EFI_DXE_IPL_PPI gDxeLoader = {DxeLoaderEntry};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  kest::vm::ResetMachine();
  // No native module stands behind the input's PEIMs: each counts as run once it is loaded.
  kest::pei::OnMissingNativePeim([](const EFI_GUID &) -> EFI_STATUS { return EFI_SUCCESS; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static kest::test::SecStage Sec(&gDxeLoader);
  // What the machine keeps of a run would grow from run to run.
  kest::vm::TheMachine().Debug.ClearOutput();
  kest::vm::TheMachine().Cpu.ClearEvents();
  (void)Sec.Boot(Data, Size, Size);
  return 0;
}
