// EFIAPI members of the runtime services table.
#include "host/runtime/RuntimeServices.h"

#include <cstdio>
#include <cstdlib>

#include "host/runtime/Crc32.h"

namespace kest::runtime {

namespace {

// Connects the context-free function pointers of the UEFI runtime services table to one C++
// Runtime object. The thunks that do work find that object through Runtime::Current(), which reads
// this pointer, and forward their arguments to the clock, the variable store or the Runtime
// itself. The constructor claims the pointer and fills the table and the destructor releases it,
// so a table taken from a Runtime is usable only while that Runtime lives. The monotonic count is
// one 64-bit number that two methods advance in different steps.
Runtime *gCurrent = nullptr;

[[nodiscard]] EFI_STATUS EFIAPI GetTimeThunk(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities) {
  return Runtime::Current().Time().GetTime(Time, Capabilities);
}

[[nodiscard]] EFI_STATUS EFIAPI SetTimeThunk(const EFI_TIME *Time) {
  return Runtime::Current().Time().SetTime(Time);
}

// The platform has no wake-up alarm, no virtual mode and no capsules.
[[nodiscard]] EFI_STATUS EFIAPI GetWakeupTimeThunk(BOOLEAN *, BOOLEAN *, EFI_TIME *) {
  return EFI_UNSUPPORTED;
}
[[nodiscard]] EFI_STATUS EFIAPI SetWakeupTimeThunk(BOOLEAN, const EFI_TIME *) {
  return EFI_UNSUPPORTED;
}
[[nodiscard]] EFI_STATUS EFIAPI SetVirtualAddressMapThunk(UINTN, UINTN, UINT32,
                                                          EFI_MEMORY_DESCRIPTOR *) {
  return EFI_UNSUPPORTED;
}
[[nodiscard]] EFI_STATUS EFIAPI ConvertPointerThunk(UINTN, VOID **) { return EFI_UNSUPPORTED; }
[[nodiscard]] EFI_STATUS EFIAPI UpdateCapsuleThunk(EFI_CAPSULE_HEADER **, UINTN,
                                                   EFI_PHYSICAL_ADDRESS) {
  return EFI_UNSUPPORTED;
}
[[nodiscard]] EFI_STATUS EFIAPI QueryCapsuleCapabilitiesThunk(EFI_CAPSULE_HEADER **, UINTN,
                                                              UINT64 *, EFI_RESET_TYPE *) {
  return EFI_UNSUPPORTED;
}

[[nodiscard]] EFI_STATUS EFIAPI GetVariableThunk(const CHAR16 *VariableName,
                                                 const EFI_GUID *VendorGuid, UINT32 *Attributes,
                                                 UINTN *DataSize, VOID *Data) {
  return Runtime::Current().Variables().GetVariable(VariableName, VendorGuid, Attributes, DataSize,
                                                    Data);
}

[[nodiscard]] EFI_STATUS EFIAPI GetNextVariableNameThunk(UINTN *VariableNameSize,
                                                         CHAR16 *VariableName,
                                                         EFI_GUID *VendorGuid) {
  return Runtime::Current().Variables().GetNextVariableName(VariableNameSize, VariableName,
                                                            VendorGuid);
}

[[nodiscard]] EFI_STATUS EFIAPI SetVariableThunk(const CHAR16 *VariableName,
                                                 const EFI_GUID *VendorGuid, UINT32 Attributes,
                                                 UINTN DataSize, const VOID *Data) {
  return Runtime::Current().Variables().SetVariable(VariableName, VendorGuid, Attributes, DataSize,
                                                    Data);
}

[[nodiscard]] EFI_STATUS EFIAPI GetNextHighMonotonicCountThunk(UINT32 *HighCount) {
  return Runtime::Current().GetNextHighMonotonicCount(HighCount);
}

VOID EFIAPI ResetSystemThunk(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize,
                             const VOID *ResetData) {
  Runtime::Current().ResetSystem(ResetType, ResetStatus, DataSize, ResetData);
}

[[nodiscard]] EFI_STATUS EFIAPI QueryVariableInfoThunk(UINT32 Attributes,
                                                       UINT64 *MaximumVariableStorageSize,
                                                       UINT64 *RemainingVariableStorageSize,
                                                       UINT64 *MaximumVariableSize) {
  return Runtime::Current().Variables().QueryVariableInfo(
      Attributes, MaximumVariableStorageSize, RemainingVariableStorageSize, MaximumVariableSize);
}

}  // namespace

// One Runtime must be destroyed before the next is built, since the thunks share a single pointer.
// A second live one ends the process rather than redirecting the first one's table.
Runtime::Runtime(std::unique_ptr<VariableStore> Variables, RealTimeClock::WallSource Wall)
    : Variables_(std::move(Variables)), Time_(std::move(Wall)) {
  if (gCurrent != nullptr) {
    std::fprintf(stderr, "kest: a second runtime in one process\n");
    std::abort();
  }
  gCurrent = this;
  // Clears the table first, so that Hdr.CRC32 is zero while the checksum is taken and a member not
  // assigned below is null.
  Table_ = {};
  Table_.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  Table_.Hdr.Revision = EFI_RUNTIME_SERVICES_REVISION;
  Table_.Hdr.HeaderSize = sizeof(EFI_RUNTIME_SERVICES);
  Table_.GetTime = GetTimeThunk;
  Table_.SetTime = SetTimeThunk;
  Table_.GetWakeupTime = GetWakeupTimeThunk;
  Table_.SetWakeupTime = SetWakeupTimeThunk;
  Table_.SetVirtualAddressMap = SetVirtualAddressMapThunk;
  Table_.ConvertPointer = ConvertPointerThunk;
  Table_.GetVariable = GetVariableThunk;
  Table_.GetNextVariableName = GetNextVariableNameThunk;
  Table_.SetVariable = SetVariableThunk;
  Table_.GetNextHighMonotonicCount = GetNextHighMonotonicCountThunk;
  Table_.ResetSystem = ResetSystemThunk;
  Table_.UpdateCapsule = UpdateCapsuleThunk;
  Table_.QueryCapsuleCapabilities = QueryCapsuleCapabilitiesThunk;
  Table_.QueryVariableInfo = QueryVariableInfoThunk;
  // Must stay the last assignment: the sum covers the whole table, function pointers included, so
  // a member changed afterwards would leave it stale.
  Table_.Hdr.CRC32 = Crc32(&Table_, sizeof(Table_));
}

// Frees the slot for another Runtime; a forwarding service called in between aborts in Current().
Runtime::~Runtime() { gCurrent = nullptr; }

Runtime &Runtime::Current() {
  if (gCurrent == nullptr) {
    std::fprintf(stderr, "kest: runtime service called with no platform\n");
    std::abort();
  }
  return *gCurrent;
}

// Hands out the current value and then advances it, so with no other calls the first gives 0 and
// the second 1.
EFI_STATUS Runtime::GetNextMonotonicCount(UINT64 *Count) {
  if (Count == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Count = Monotonic_++;
  return EFI_SUCCESS;
}

EFI_STATUS Runtime::GetNextHighMonotonicCount(UINT32 *HighCount) {
  if (HighCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Drops the low half and adds one to the high half, which skips the rest of the current range:
  // from 5 the count becomes 0x100000000, HighCount is 1, and the next GetNextMonotonicCount gives
  // 0x100000000. From a high half of 0xFFFFFFFF the shift loses the carry and the count returns to
  // 0.
  Monotonic_ = ((Monotonic_ >> 32) + 1) << 32;
  *HighCount = static_cast<UINT32>(Monotonic_ >> 32);
  return EFI_SUCCESS;
}

void Runtime::ResetSystem(EFI_RESET_TYPE Type, EFI_STATUS Status, UINTN DataSize,
                          const VOID *ResetData) {
  // Without a handler from OnReset nothing could stop the caller, so the process aborts instead of
  // running on past a reset.
  if (!Reset_) {
    std::fprintf(stderr, "kest: reset with nothing to end the run\n");
    std::abort();
  }
  Reset_(Type, Status, DataSize, ResetData);
}

}  // namespace kest::runtime
