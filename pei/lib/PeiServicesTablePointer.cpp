// The services pointer below the IDT base: every PEIM finds the foundation again through it.
#include "pei/lib/PeiServicesTablePointer.h"

#include "support/base/cpu/DescriptorTables.h"
#include "support/base/debug/Debug.h"

namespace {

CONST EFI_PEI_SERVICES ***SlotBelowIdt() {
  DESCRIPTOR_TABLE_REGISTER Idtr;
  ReadIdtr(&Idtr);
  return (CONST EFI_PEI_SERVICES ***)(Idtr.Base - sizeof(UINTN));
}

}  // namespace

CONST EFI_PEI_SERVICES **GetPeiServicesTablePointer() {
  CONST EFI_PEI_SERVICES **PeiServices;
  __builtin_memcpy(&PeiServices, SlotBelowIdt(), sizeof(PeiServices));
  // clang-format off
  ASSERT(PeiServices != ((void *) 0));
  // clang-format on
  return PeiServices;
}

VOID SetPeiServicesTablePointer(CONST EFI_PEI_SERVICES **PeiServicesTablePointer) {
  __builtin_memcpy(SlotBelowIdt(), &PeiServicesTablePointer, sizeof(PeiServicesTablePointer));
}
