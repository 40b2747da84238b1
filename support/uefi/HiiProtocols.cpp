// The HII protocols of the image, kept after the first successful lookup.
#include "support/uefi/HiiProtocols.h"

#include "support/uefi/ProtocolLookup.h"

namespace {

// Keeps one pointer per protocol for the whole image; a lookup that finds nothing leaves NULL, so
// the next call tries again.
constinit EFI_HII_DATABASE_PROTOCOL *mHiiDatabase = nullptr;
constinit EFI_HII_STRING_PROTOCOL *mHiiString = nullptr;

}  // namespace

VOID HiiProtocolsInitialize() {
  // Assigned without testing the old value, so a pointer kept from before is replaced even when
  // the new lookup finds nothing.
  mHiiDatabase = (EFI_HII_DATABASE_PROTOCOL *)LocateProtocolInterface(&gEfiHiiDatabaseProtocolGuid);
  mHiiString = (EFI_HII_STRING_PROTOCOL *)LocateProtocolInterface(&gEfiHiiStringProtocolGuid);
}

EFI_HII_DATABASE_PROTOCOL *LocateHiiDatabase() {
  if (mHiiDatabase == nullptr) {
    mHiiDatabase =
        (EFI_HII_DATABASE_PROTOCOL *)LocateProtocolInterface(&gEfiHiiDatabaseProtocolGuid);
  }
  return mHiiDatabase;
}

EFI_HII_STRING_PROTOCOL *LocateHiiString() {
  if (mHiiString == nullptr) {
    mHiiString = (EFI_HII_STRING_PROTOCOL *)LocateProtocolInterface(&gEfiHiiStringProtocolGuid);
  }
  return mHiiString;
}
