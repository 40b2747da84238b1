// A host driver's binding on a handle of its own.
#include "host/dxe/DriverBindingRecord.h"

#include <string>

#include "host/dxe/Fault.h"

namespace kest::dxe {

// Publishes a host driver's binding protocol on a new handle and withdraws it on destruction. The
// record carries a signature and owner beside the binding, so CheckedOwner can get from the
// protocol pointer firmware passes back to the host object.
DriverBindingRecord::DriverBindingRecord(HandleDatabase &Handles, const DriverBindingInfo &Info,
                                         VOID *Owner, EFI_DRIVER_BINDING_SUPPORTED Supported,
                                         EFI_DRIVER_BINDING_START Start,
                                         EFI_DRIVER_BINDING_STOP Stop)
    : Handles_(Handles), Record_{} {
  Record_.Binding.Supported = Supported;
  Record_.Binding.Start = Start;
  Record_.Binding.Stop = Stop;
  Record_.Binding.Version = Info.Version;
  Record_.Signature = Info.Signature;
  Record_.Owner = Owner;
  EFI_HANDLE Handle = nullptr;
  if (EFI_ERROR(Handles_.InstallProtocolInterface(&Handle, &gEfiDriverBindingProtocolGuid,
                                                  EFI_NATIVE_INTERFACE, &Record_.Binding))) {
    PlatformFault(
        ("the " + std::string(Info.Name) + " driver binding cannot be installed").c_str());
  }
  // The handle exists only once the installation has succeeded, so these two fields are filled in
  // afterwards.
  Record_.Binding.ImageHandle = Handle;
  Record_.Binding.DriverBindingHandle = Handle;
}

DriverBindingRecord::~DriverBindingRecord() {
  (void)Handles_.UninstallProtocolInterface(Handle(), &gEfiDriverBindingProtocolGuid,
                                            &Record_.Binding);
  // Cleared so that the record no longer passes for a live one.
  Record_.Signature = 0;
}

VOID *DriverBindingRecord::CheckedOwner(EFI_DRIVER_BINDING_PROTOCOL *This,
                                        const DriverBindingInfo &Info) {
  // The cast requires Binding to sit at the very start of Record. The null test below comes before
  // the signature is read.
  auto *Found = reinterpret_cast<Record *>(This);
  if (This == nullptr || Found->Signature != Info.Signature) {
    PlatformFault(
        ("a " + std::string(Info.Name) + " driver call on another driver binding").c_str());
  }
  return Found->Owner;
}

}  // namespace kest::dxe
