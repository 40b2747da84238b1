// The image's Unicode collation 2 protocol and the case-insensitive string comparator.
#include "support/uefi/UnicodeCollationLookup.h"

#include "support/base/debug/Debug.h"
#include "support/uefi/UefiGlobals.h"

namespace {

constinit EFI_UNICODE_COLLATION_PROTOCOL *mUnicodeCollation = nullptr;

}  // namespace

EFI_UNICODE_COLLATION_PROTOCOL *LocateUnicodeCollation2() {
  if (mUnicodeCollation == nullptr) {
    VOID *Interface = nullptr;
    EFI_STATUS Status =
        gBS->LocateProtocol(&gEfiUnicodeCollation2ProtocolGuid, nullptr, &Interface);
    ASSERT_EFI_ERROR(Status);
    if (!EFI_ERROR(Status)) {
      mUnicodeCollation = (EFI_UNICODE_COLLATION_PROTOCOL *)Interface;
    }
  }
  return mUnicodeCollation;
}

// Without the protocol (the shell's assertion returns) the strings compare equal.
INTN EFIAPI CompareStringsNoCase(const VOID *String1, const VOID *String2) {
  EFI_UNICODE_COLLATION_PROTOCOL *Collation = LocateUnicodeCollation2();
  if (Collation == nullptr) {
    return 0;
  }
  return Collation->StriColl(Collation, *(CHAR16 *const *)String1, *(CHAR16 *const *)String2);
}
