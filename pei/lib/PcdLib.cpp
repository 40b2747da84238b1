// Dynamic configuration values of a PEI module.
#include "pei/lib/PcdLib.h"

#include "pei/lib/PeiServicesLib.h"
#include "support/base/debug/Debug.h"

// Reads and sets 32-bit, 64-bit and boolean configuration values by passing each request to the
// PPI found under gPcdPpiGuid. The accessors use the located pointer at once, so that PPI must be
// installed before the first call. Setters hand back the PPI's status; getters return only the
// value.
PCD_PPI *LocatePcdPpi() {
  PCD_PPI *PcdPpi = nullptr;
  EFI_STATUS Status = PeiServicesLocatePpi(&gPcdPpiGuid, 0, nullptr, (VOID **)&PcdPpi);
  ASSERT_EFI_ERROR(Status);
  return PcdPpi;
}

UINT32 LibPcdGet32(UINTN TokenNumber) { return LocatePcdPpi()->Get32(TokenNumber); }

UINT64 LibPcdGet64(UINTN TokenNumber) { return LocatePcdPpi()->Get64(TokenNumber); }

BOOLEAN LibPcdGetBool(UINTN TokenNumber) { return LocatePcdPpi()->GetBool(TokenNumber); }

[[nodiscard]] EFI_STATUS LibPcdSet32(UINTN TokenNumber, UINT32 Value) {
  return LocatePcdPpi()->Set32(TokenNumber, Value);
}

[[nodiscard]] EFI_STATUS LibPcdSet64(UINTN TokenNumber, UINT64 Value) {
  return LocatePcdPpi()->Set64(TokenNumber, Value);
}

[[nodiscard]] EFI_STATUS LibPcdSetBool(UINTN TokenNumber, BOOLEAN Value) {
  return LocatePcdPpi()->SetBool(TokenNumber, Value);
}
