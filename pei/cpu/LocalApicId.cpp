// The APIC base MSR and the ID register, the two reads the exception and #VC code need.
#include "pei/cpu/LocalApicId.h"

#include "support/base/Mmio.h"
#include "support/base/Processor.h"

namespace {
constexpr UINT64 kApicBaseAddressBits = 0x000FFFFFFFFFF000ull;
constexpr UINT32 kMsrX2ApicId = 0x802;
constexpr UINTN kXApicIdRegister = 0x20;
}  // namespace

UINTN GetLocalApicBaseAddress() {
  return (UINTN)(ReadMsr64(MSR_IA32_APIC_BASE) & kApicBaseAddressBits);
}

UINT32 GetApicId() {
  if ((ReadMsr64(MSR_IA32_APIC_BASE) & APIC_BASE_X2APIC_ENABLE) != 0) {
    return (UINT32)ReadMsr64(kMsrX2ApicId);
  }
  return ReadMmio32(GetLocalApicBaseAddress() + kXApicIdRegister) >> 24;
}
