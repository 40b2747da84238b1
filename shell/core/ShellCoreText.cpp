// Printing the shell core's own strings through the shell library's print routine.
#include "shell/core/ShellCoreText.h"

#include "Protocol/SimpleTextOut.h"
#include "shell/core/ShellInfo.h"
#include "shell/lib/ShellPrint.h"
#include "support/uefi/HiiStringById.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// The format is looked up by id in the shell's string package and comes as a pool copy, freed
// after printing. An id without a string gives EFI_DEVICE_ERROR and prints nothing. Marker stays
// the caller's to end.
[[nodiscard]] EFI_STATUS PrintCore(INT32 Col, INT32 Row, UINTN Id, VA_LIST Marker) {
  CHAR16 *Format =
      HiiGetStringById(ShellInfoObject.HiiHandle, static_cast<EFI_STRING_ID>(Id), nullptr);
  if (Format == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  EFI_STATUS Status = ShellPrintWorker(Col, Row, Format, Marker);
  FreePool(Format);
  return Status;
}

}  // namespace

[[nodiscard]] EFI_STATUS EFIAPI ShellPrintCoreString(UINTN Id, ...) {
  VA_LIST Marker;
  VA_START(Marker, Id);
  // Column and row of -1 leave the cursor where it is.
  EFI_STATUS Status = PrintCore(-1, -1, Id, Marker);
  VA_END(Marker);
  return Status;
}

[[nodiscard]] EFI_STATUS EFIAPI ShellPrintCoreStringAt(INT32 Col, UINTN Id, ...) {
  VA_LIST Marker;
  VA_START(Marker, Id);
  // Without a console output there is no mode to read the row from, so -1 is passed instead.
  INT32 Row = gST->ConOut == nullptr ? -1 : static_cast<INT32>(gST->ConOut->Mode->CursorRow);
  EFI_STATUS Status = PrintCore(Col, Row, Id, Marker);
  VA_END(Marker);
  return Status;
}
