// The first instance of a protocol.
#include "support/uefi/ProtocolLookup.h"

#include "support/uefi/UefiGlobals.h"

// Asks the boot services anew on each call, keeping no result, and turns a failure into NULL.
VOID *LocateProtocolInterface(const EFI_GUID *Guid) {
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(Guid, nullptr, &Interface);
  if (EFI_ERROR(Status)) {
    return nullptr;
  }
  return Interface;
}
