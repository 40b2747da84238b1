// The console mode record: the console-out handle's mode when setup started and the one setup
// wants, and the switch between them.
#include "Protocol/GraphicsOutput.h"
#include "Protocol/SimpleTextOut.h"
#include "setup/front-page/FrontPage.h"
#include "support/base/debug/Debug.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/PcdAccess.h"
#include "support/uefi/UefiGlobals.h"

namespace {

inline constexpr UINT32 kSetupColumns = 80;
inline constexpr UINT32 kSetupRows = 25;

// Asks the console-out handle itself, so the modes are those of the active console. NULL means the
// handle carries no graphics protocol: ConsoleModeRecordFill then skips the resolution, while
// ConsoleModeRecordApply answers EFI_UNSUPPORTED.
EFI_GRAPHICS_OUTPUT_PROTOCOL *ConsoleGraphics() {
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(gST->ConsoleOutHandle, &gEfiGraphicsOutputProtocolGuid,
                                    (VOID **)&Gop))) {
    return nullptr;
  }
  return Gop;
}

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConsoleText() {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Text = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(gST->ConsoleOutHandle, &gEfiSimpleTextOutProtocolGuid,
                                    (VOID **)&Text))) {
    return nullptr;
  }
  return Text;
}

// Every text console disconnected first, then each connected again, so that they restart in
// the new mode.
VOID RestartTextConsoles() {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  // The handles are collected once, before anything is disconnected: disconnecting can take the
  // protocol off a handle, and a second search would then miss it.
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiSimpleTextOutProtocolGuid, nullptr, &Count,
                                        &Handles))) {
    return;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    (VOID) gBS->DisconnectController(Handles[Index], nullptr, nullptr);
  }
  // The final TRUE makes the connection recursive, so drivers further up on child handles start
  // again as well.
  for (UINTN Index = 0; Index < Count; Index++) {
    (VOID) gBS->ConnectController(Handles[Index], nullptr, nullptr, TRUE);
  }
  FreePool(Handles);
}

}  // namespace

VOID ConsoleModeRecordFill(CONSOLE_MODE_RECORD *Record) {
  if (Record->Initialized) {
    return;
  }
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = ConsoleGraphics();
  // Without usable graphics information the boot resolution keeps what the record held, which is 0
  // in a zeroed one.
  if (Gop != nullptr && Gop->Mode != nullptr && Gop->Mode->Info != nullptr) {
    Record->BootHorizontalResolution = Gop->Mode->Info->HorizontalResolution;
    Record->BootVerticalResolution = Gop->Mode->Info->VerticalResolution;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Text = ConsoleText();
  if (Text != nullptr) {
    UINTN Columns = 0, Rows = 0;
    if (!EFI_ERROR(Text->QueryMode(Text, (UINTN)Text->Mode->Mode, &Columns, &Rows))) {
      Record->BootColumns = (UINT32)Columns;
      Record->BootRows = (UINT32)Rows;
    }
  }
  Record->SetupHorizontalResolution = LibPcdGet32(PCD_SETUP_HORIZONTAL_RESOLUTION);
  Record->SetupVerticalResolution = LibPcdGet32(PCD_SETUP_VERTICAL_RESOLUTION);
  Record->SetupColumns = kSetupColumns;
  Record->SetupRows = kSetupRows;
  // Set even when a query above failed. Later calls then return at once and cannot overwrite the
  // boot values with a mode that setup has switched to since.
  Record->Initialized = TRUE;
}

// Looks for a graphics mode of the wanted resolution first. If that resolution is already active,
// only the text mode may change; otherwise the graphics mode is switched and the text consoles
// restart.
EFI_STATUS ConsoleModeRecordApply(const CONSOLE_MODE_RECORD *Record, BOOLEAN IsSetupMode) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = ConsoleGraphics();
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Text = ConsoleText();
  if (Gop == nullptr || Text == nullptr) {
    return EFI_UNSUPPORTED;
  }
  UINT32 Horizontal =
      IsSetupMode ? Record->SetupHorizontalResolution : Record->BootHorizontalResolution;
  UINT32 Vertical = IsSetupMode ? Record->SetupVerticalResolution : Record->BootVerticalResolution;
  UINT32 Columns = IsSetupMode ? Record->SetupColumns : Record->BootColumns;
  UINT32 Rows = IsSetupMode ? Record->SetupRows : Record->BootRows;

  BOOLEAN ModeSet = FALSE;
  // With 800 by 600 wanted and modes of 1024 by 768, 800 by 600 and 640 by 480, pass 0 is skipped,
  // pass 1 sets its mode and ModeSet ends the loop. Should SetMode fail, the search goes on for
  // another mode of the same size.
  for (UINT32 Mode = 0; Mode < Gop->Mode->MaxMode && !ModeSet; Mode++) {
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = nullptr;
    UINTN SizeOfInfo = 0;
    if (EFI_ERROR(Gop->QueryMode(Gop, Mode, &SizeOfInfo, &Info))) {
      continue;
    }
    BOOLEAN Matches =
        Info->HorizontalResolution == Horizontal && Info->VerticalResolution == Vertical;
    // QueryMode allocates Info anew for each mode, so it is freed on every pass, after the
    // comparison and before either way out.
    FreePool(Info);
    if (!Matches) {
      continue;
    }
    // Tested only after a listed mode matched, and each path inside returns, so the graphics mode
    // is never set again to the size it already has.
    if (Gop->Mode->Info->HorizontalResolution == Horizontal &&
        Gop->Mode->Info->VerticalResolution == Vertical) {
      // The resolution is right already: at most the text mode changes, and nothing restarts.
      UINTN CurrentColumns = 0, CurrentRows = 0;
      EFI_STATUS Status =
          Text->QueryMode(Text, (UINTN)Text->Mode->Mode, &CurrentColumns, &CurrentRows);
      ASSERT_EFI_ERROR(Status);
      if (CurrentColumns == Columns && CurrentRows == Rows) {
        return EFI_SUCCESS;
      }
      // Compares by size and not by number, as the numbering beyond the standard modes differs
      // between consoles. With 80 by 25 wanted, text mode 0 matches on the first pass.
      for (INT32 TextMode = 0; TextMode < Text->Mode->MaxMode; TextMode++) {
        UINTN ModeColumns = 0, ModeRows = 0;
        if (!EFI_ERROR(Text->QueryMode(Text, (UINTN)TextMode, &ModeColumns, &ModeRows)) &&
            ModeColumns == Columns && ModeRows == Rows) {
          Status = Text->SetMode(Text, (UINTN)TextMode);
          ASSERT_EFI_ERROR(Status);
          return EFI_SUCCESS;
        }
      }
      // The resolution fits but no text mode has the wanted columns and rows; nothing has been
      // changed at this point.
      return EFI_UNSUPPORTED;
    }
    ModeSet = !EFI_ERROR(Gop->SetMode(Gop, Mode));
  }
  if (!ModeSet) {
    return EFI_UNSUPPORTED;
  }
  // Both tokens are written before the consoles restart, so that whatever reads them while
  // starting finds the new resolution.
  EFI_STATUS Status = LibPcdSet32(PCD_VIDEO_HORIZONTAL_RESOLUTION, Horizontal);
  ASSERT_EFI_ERROR(Status);
  Status = LibPcdSet32(PCD_VIDEO_VERTICAL_RESOLUTION, Vertical);
  ASSERT_EFI_ERROR(Status);
  RestartTextConsoles();
  return EFI_SUCCESS;
}
