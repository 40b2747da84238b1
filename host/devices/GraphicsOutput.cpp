// The host platform's graphics output: its modes, queried into pool memory the caller frees.
#include "host/devices/GraphicsOutput.h"

#include <cstddef>

namespace kest::devices {

// Answers mode queries and mode switches from a list of resolutions fixed at construction. Callers
// hold just the protocol pointer, so QueryMode and SetMode go through Of to reach the object, then
// check the mode number against the list before InfoOf indexes it. Mode_ and Current_ are the
// state callers read through the protocol; with an empty list MaxMode is 0 and Current_ stays
// zeroed.
GraphicsOutput::GraphicsOutput(dxe::Platform &Platform, std::vector<Resolution> Modes)
    : Platform_(Platform),
      Modes_(std::move(Modes)),
      Gop_{{QueryMode, SetMode, nullptr, &Mode_}, this} {
  Mode_.MaxMode = UINT32(Modes_.size());
  Mode_.Info = &Current_;
  Mode_.SizeOfInfo = sizeof(Current_);
  if (!Modes_.empty()) {
    Current_ = InfoOf(0);
  }
}

GraphicsOutput::~GraphicsOutput() {
  if (Handle_ != nullptr) {
    (void)Platform_.Handles.UninstallMultipleProtocolInterfaces(
        Handle_, {{&gEfiGraphicsOutputProtocolGuid, &Gop_.Protocol}});
  }
}

EFI_STATUS GraphicsOutput::Install() {
  return Platform_.Handles.InstallMultipleProtocolInterfaces(
      &Handle_, {{&gEfiGraphicsOutputProtocolGuid, &Gop_.Protocol}});
}

// The cast works because Protocol is the first member of Instance, so both share one address; a
// member placed before it would break this.
GraphicsOutput &GraphicsOutput::Of(EFI_GRAPHICS_OUTPUT_PROTOCOL *This) {
  return *reinterpret_cast<Instance *>(This)->Owner;
}

// Indexes without a check: ModeNumber must be below the size of Modes_.
EFI_GRAPHICS_OUTPUT_MODE_INFORMATION GraphicsOutput::InfoOf(UINT32 ModeNumber) const {
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Info{};
  Info.HorizontalResolution = Modes_[ModeNumber].Horizontal;
  Info.VerticalResolution = Modes_[ModeNumber].Vertical;
  Info.PixelFormat = PixelBltOnly;
  Info.PixelsPerScanLine = Modes_[ModeNumber].Horizontal;
  return Info;
}

EFI_STATUS EFIAPI GraphicsOutput::QueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber,
                                            UINTN *SizeOfInfo,
                                            EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info) {
  if (This == nullptr || SizeOfInfo == nullptr || Info == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  GraphicsOutput &Self = Of(This);
  if (ModeNumber >= Self.Modes_.size()) {
    return EFI_INVALID_PARAMETER;
  }
  VOID *Copy = nullptr;
  // Both outputs are written after this succeeds, so a failed allocation leaves them untouched.
  EFI_STATUS Status = Self.Platform_.BootServices()->AllocatePool(
      EfiBootServicesData, sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION), &Copy);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *)Copy = Self.InfoOf(ModeNumber);
  *Info = (EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *)Copy;
  *SizeOfInfo = sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GraphicsOutput::SetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  GraphicsOutput &Self = Of(This);
  if (ModeNumber >= Self.Modes_.size()) {
    return EFI_UNSUPPORTED;
  }
  Self.Mode_.Mode = ModeNumber;
  // Overwritten in place, because Mode_.Info keeps pointing at Current_.
  Self.Current_ = Self.InfoOf(ModeNumber);
  return EFI_SUCCESS;
}

}  // namespace kest::devices
