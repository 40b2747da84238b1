// The helpers every protocol dump uses.
#include "shell/lib/ProtocolDumpText.h"

#include "shell/lib/HandleParsingLib.h"
#include "support/base/print/Print.h"
#include "support/base/string/String.h"
#include "support/uefi/HiiStringById.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/StrCatPrint.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Grows a dump text by formatted pieces; both append functions end here. StrCatVPrint builds a new
// string and the old one is freed whatever the outcome, so a failure, or a NULL format, leaves
// *Text NULL. A later append would then start a fresh text, so callers must check each result.
BOOLEAN AppendVa(CHAR16 **Text, const CHAR16 *Format, VA_LIST Arguments) {
  CHAR16 *Longer = Format == nullptr ? nullptr : StrCatVPrint(*Text, Format, Arguments);
  if (*Text != nullptr) {
    FreePool(*Text);
  }
  *Text = Longer;
  return Longer != nullptr;
}

}  // namespace

VOID *DumpOpenProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol) {
  VOID *Interface = nullptr;
  // An open with GET_PROTOCOL needs no matching CloseProtocol.
  if (Handle == nullptr || EFI_ERROR(gBS->OpenProtocol(Handle, Protocol, &Interface, gImageHandle,
                                                       nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return nullptr;
  }
  return Interface;
}

CHAR16 *DumpFormat(EFI_STRING_ID Id) {
  // Has to run first, as the next line reads mHandleParsingHiiHandle.
  HandleParsingInit();
  return HiiGetStringById(mHandleParsingHiiHandle, Id);
}

BOOLEAN EFIAPI DumpAppend(CHAR16 **Text, const CHAR16 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  BOOLEAN Appended = AppendVa(Text, Format, Marker);
  VA_END(Marker);
  return Appended;
}

BOOLEAN EFIAPI DumpAppendId(CHAR16 **Text, UINTN Id, ...) {
  CHAR16 *Format = DumpFormat((EFI_STRING_ID)Id);
  VA_LIST Marker;
  VA_START(Marker, Id);
  BOOLEAN Appended = AppendVa(Text, Format, Marker);
  VA_END(Marker);
  // The format is a pool copy needed only while formatting, so it is freed on success and on
  // failure alike.
  if (Format != nullptr) {
    FreePool(Format);
  }
  return Appended;
}

CHAR16 *DumpCopy(const CHAR16 *String) {
  return String == nullptr ? nullptr
                           : static_cast<CHAR16 *>(AllocatePoolCopy(StrSize(String), String));
}
