// Memory encryption set-up: the page-table encryption mask for the later phases.
#include "pei/platform/Platform.h"
#include "support/base/Debug.h"
#include "support/vm/MemEncryptSev.h"

namespace {

constexpr UINT64 kEncryptionMaskBits = 0x000FFFFFC0000000ULL;

}  // namespace

UINT64 MemEncryptSevGetEncryptionMask() {
  static BOOLEAN Read = FALSE;
  static UINT64 Mask = 0;
  if (!Read) {
    Mask = *(volatile UINT64 *)UINTN(SEV_WORK_AREA_VALUE_ADDRESS) & kEncryptionMaskBits;
    Read = TRUE;
  }
  return Mask;
}

VOID AmdSevSetup() {
  // The later phases OR this into page-table entries: only the encryption bit may be in it,
  // never the work area's other bits.
  UINT64 EncryptionMask = MemEncryptSevGetEncryptionMask();
  PlatformSet64(PcdPteMemoryEncryptionAddressOrMask, EncryptionMask);
  DEBUG((DEBUG_LEVEL_INFO, "SEV is enabled (mask 0x%lx)\n", EncryptionMask));
  PlatformSet32(PcdSevGuestLevel, 4);
  if (!MemEncryptSevEsIsEnabled()) {
    return;
  }
  DEBUG((DEBUG_LEVEL_ERROR, "SEV-ES is active: this firmware does not set up its GHCB pages yet\n"));
  SpinForever();
}
