// The SEV status, read once per image.
#include "support/vm/MemEncryptSev.h"

#include "support/base/cpu/Processor.h"

namespace {

constexpr UINT32 CPUID_EXTENDED_FUNCTION = 0x80000000;
constexpr UINT32 CPUID_MEMORY_ENCRYPTION_INFO = 0x8000001F;
constexpr UINT32 CPUID_SEV_SUPPORTED = 0x2;

// Tells a cached FALSE from a status not read yet.
BOOLEAN mSevStatusChecked = FALSE;
BOOLEAN mSevStatus = FALSE;
BOOLEAN mSevEsStatus = FALSE;

// The status register exists only where CPUID says SEV does; reading it elsewhere faults.
BOOLEAN SevStatusRegisterExists() {
  UINT32 HighestExtendedLeaf;
  ReadCpuid(CPUID_EXTENDED_FUNCTION, &HighestExtendedLeaf, nullptr, nullptr, nullptr);
  // The memory-encryption leaf means nothing on a processor whose highest extended leaf is below
  // it, so its bits are not tested there.
  if (HighestExtendedLeaf < CPUID_MEMORY_ENCRYPTION_INFO) {
    return FALSE;
  }
  UINT32 Eax;
  ReadCpuid(CPUID_MEMORY_ENCRYPTION_INFO, &Eax, nullptr, nullptr, nullptr);
  return (Eax & CPUID_SEV_SUPPORTED) != 0 ? TRUE : FALSE;
}

}  // namespace

VOID MemEncryptSevReadStatus() {
  mSevStatus = FALSE;
  mSevEsStatus = FALSE;
  UINT64 WorkAreaValue = *(volatile const UINT64 *)SEV_WORK_AREA_VALUE_ADDRESS;
  // A non-zero work-area value is enough to read the register without asking CPUID; with neither
  // sign both flags keep the FALSE set above.
  if (WorkAreaValue != 0 || SevStatusRegisterExists()) {
    UINT64 Status = ReadMsr64(MSR_SEV_STATUS);
    mSevStatus = (Status & MSR_SEV_STATUS_SEV) != 0 ? TRUE : FALSE;
    mSevEsStatus = (Status & MSR_SEV_STATUS_SEV_ES) != 0 ? TRUE : FALSE;
  }
  // Set on the path without SEV too, so the two queries do not probe again; a direct call of this
  // function still reads afresh.
  mSevStatusChecked = TRUE;
}

BOOLEAN MemEncryptSevIsEnabled() {
  if (!mSevStatusChecked) {
    MemEncryptSevReadStatus();
  }
  return mSevStatus;
}

BOOLEAN MemEncryptSevEsIsEnabled() {
  if (!mSevStatusChecked) {
    MemEncryptSevReadStatus();
  }
  return mSevEsStatus;
}
