// A graphics output of the host platform (UEFI 2.10, 12.9): a display with a fixed list of
// modes and no frame buffer (block transfers only), for the drivers that read its modes.
#pragma once

#include <vector>

#include "Protocol/GraphicsOutput.h"
#include "host/dxe/Platform.h"

namespace kest::devices {

class GraphicsOutput {
 public:
  struct Resolution {
    UINT32 Horizontal;
    UINT32 Vertical;
  };
  // Mode 0 is current at first.
  GraphicsOutput(dxe::Platform &Platform, std::vector<Resolution> Modes);
  ~GraphicsOutput();
  GraphicsOutput(const GraphicsOutput &) = delete;
  GraphicsOutput &operator=(const GraphicsOutput &) = delete;

  // On a new handle of its own.
  [[nodiscard]] EFI_STATUS Install();
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Protocol() { return &Gop_.Protocol; }

 private:
  struct Instance {
    EFI_GRAPHICS_OUTPUT_PROTOCOL Protocol;
    GraphicsOutput *Owner;
  };
  [[nodiscard]] static EFI_STATUS EFIAPI QueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This,
                                                   UINT32 ModeNumber, UINTN *SizeOfInfo,
                                                   EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info);
  [[nodiscard]] static EFI_STATUS EFIAPI SetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This,
                                                 UINT32 ModeNumber);
  static GraphicsOutput &Of(EFI_GRAPHICS_OUTPUT_PROTOCOL *This);
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION InfoOf(UINT32 ModeNumber) const;

  dxe::Platform &Platform_;
  std::vector<Resolution> Modes_;
  Instance Gop_;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE Mode_{};
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Current_{};
  EFI_HANDLE Handle_ = nullptr;
};

}  // namespace kest::devices
