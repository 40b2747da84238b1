// A host driver's binding, installed on a handle of its own for as long as the driver lives.
// The handle database hands the binding back to Supported, Start and Stop; OwnerOf turns it into
// the driver again, and a call through another binding stops the run, as it is a platform fault.
#pragma once

#include "Protocol/DriverBinding.h"
#include "host/dxe/Handles.h"

namespace kest::dxe {

struct DriverBindingInfo {
  UINT32 Signature;  // each driver its own, so that one's binding is never taken for another's
  UINT32 Version;
  const char *Name;  // in faults: "the FAT driver binding cannot be installed"
};

class DriverBindingRecord {
 public:
  DriverBindingRecord(HandleDatabase &Handles, const DriverBindingInfo &Info, VOID *Owner,
                      EFI_DRIVER_BINDING_SUPPORTED Supported, EFI_DRIVER_BINDING_START Start,
                      EFI_DRIVER_BINDING_STOP Stop);
  ~DriverBindingRecord();
  DriverBindingRecord(const DriverBindingRecord &) = delete;
  DriverBindingRecord &operator=(const DriverBindingRecord &) = delete;

  EFI_HANDLE Handle() const { return Record_.Binding.DriverBindingHandle; }

  template <class Driver>
  static Driver &OwnerOf(EFI_DRIVER_BINDING_PROTOCOL *This, const DriverBindingInfo &Info) {
    return *static_cast<Driver *>(CheckedOwner(This, Info));
  }

 private:
  struct Record {
    EFI_DRIVER_BINDING_PROTOCOL Binding;  // first: the binding's address is the record's
    UINT32 Signature;
    VOID *Owner;
  };

  static VOID *CheckedOwner(EFI_DRIVER_BINDING_PROTOCOL *This, const DriverBindingInfo &Info);

  HandleDatabase &Handles_;
  Record Record_;
};

}  // namespace kest::dxe
