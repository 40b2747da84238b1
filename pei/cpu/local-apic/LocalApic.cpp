// The calling processor's local APIC, in xAPIC (memory-mapped page) or x2APIC (MSR) mode.
#include "pei/cpu/local-apic/LocalApic.h"

#include "support/base/cpu/Interrupts.h"
#include "support/base/cpu/Mmio.h"
#include "support/base/cpu/Processor.h"
#include "support/base/debug/Debug.h"

namespace {

constexpr UINT32 kCpuidSignature = 0x0;
constexpr UINT32 kCpuidVersionInfo = 0x1;
constexpr UINT32 kCpuidCacheParams = 0x4;
constexpr UINT32 kCpuidExtendedTopology = 0xB;
constexpr UINT32 kCpuidV2ExtendedTopology = 0x1F;
constexpr UINT32 kCpuidExtendedFunction = 0x80000000;
constexpr UINT32 kCpuidExtendedCpuSig = 0x80000001;
constexpr UINT32 kCpuidVirPhyAddressSize = 0x80000008;
constexpr UINT32 kCpuidAmdCacheProperties = 0x8000001D;
constexpr UINT32 kCpuidAmdProcessorTopology = 0x8000001E;

constexpr UINT32 kLevelTypeInvalid = 0;
constexpr UINT32 kLevelTypeSmt = 1;
constexpr UINT32 kLevelTypeCore = 2;
// More levels than any processor has: the scans stop here on a leaf that never ends.
constexpr UINT32 kTopologyLevelLimit = 256;

constexpr UINT64 kApicBaseAddressMask = 0xFFFFF000;
constexpr UINT32 kSvrSoftwareEnable = 1u << 8;
constexpr UINT32 kSvrSpuriousVector = 0x0F;
constexpr UINT32 kLvtMask = 1u << 16;
constexpr UINT32 kLvtDeliveryModeShift = 8;
// Delivery mode (8-10), polarity (13), trigger mode (15) and mask (16) of a LINT entry.
constexpr UINT32 kLintClearedBits = (7u << 8) | (1u << 13) | (1u << 15) | kLvtMask;
constexpr UINT32 kLintExtInt = 7;
constexpr UINT32 kLintNmi = 4;

UINT32 BitField(UINT32 Value, UINT32 Low, UINT32 High) {
  return (Value >> Low) & (High - Low == 31 ? 0xFFFFFFFFu : (1u << (High - Low + 1)) - 1);
}

// 2^Count - 1, and Value >> Count, for every Count a CPUID field can give (up to 63).
UINT32 LowMask(UINT32 Count) { return Count >= 32 ? 0xFFFFFFFFu : (1u << Count) - 1; }
UINT32 ShiftRight(UINT32 Value, UINT32 Count) { return Count >= 32 ? 0 : Value >> Count; }

// The number of bits that hold 0 .. Value (the highest set bit + 1; 0 for 0).
UINT32 BitsFor(UINT32 Value) {
  UINT32 Count = 0;
  while (Value != 0) {
    Count++;
    Value >>= 1;
  }
  return Count;
}

UINT32 MaxCpuidLeaf() {
  UINT32 Eax;
  ReadCpuid(kCpuidSignature, &Eax, nullptr, nullptr, nullptr);
  return Eax;
}

MSR_IA32_APIC_BASE_REGISTER ReadApicBase() {
  MSR_IA32_APIC_BASE_REGISTER ApicBaseMsr;
  ApicBaseMsr.Uint64 = ReadMsr64(MSR_IA32_APIC_BASE);
  return ApicBaseMsr;
}

UINT32 X2ApicMsrOf(UINTN MmioOffset) { return X2APIC_MSR_BASE + (UINT32)(MmioOffset >> 4); }

// Polls the ICR until no delivery is pending; FALSE when the bound ran out first.
BOOLEAN WaitForIcrIdle(UINTN IcrLowAddress) {
  for (UINT32 Poll = 0; Poll < LOCAL_APIC_ICR_POLL_LIMIT; Poll++) {
    if ((ReadMmio32(IcrLowAddress) & LOCAL_APIC_ICR_DELIVERY_PENDING) == 0) {
      return TRUE;
    }
    CpuPause();
  }
  return FALSE;
}

}  // namespace

BOOLEAN IsAmdProcessor() {
  UINT32 Ebx, Ecx, Edx;
  ReadCpuid(kCpuidSignature, nullptr, &Ebx, &Ecx, &Edx);
  // "Auth", "enti", "cAMD" as little-endian words.
  return Ebx == 0x68747541 && Edx == 0x69746E65 && Ecx == 0x444D4163;
}

BOOLEAN LocalApicBaseMsrSupported() {
  UINT32 Eax;
  ReadCpuid(kCpuidVersionInfo, &Eax, nullptr, nullptr, nullptr);
  UINT32 Family = BitField(Eax, 8, 11);
  return Family == 4 || Family == 5 ? FALSE : TRUE;
}

UINTN GetLocalApicBaseAddress() {
  if (!LocalApicBaseMsrSupported()) {
    return LOCAL_APIC_DEFAULT_BASE;
  }
  UINT64 Value = ReadMsr64(MSR_IA32_APIC_BASE);
  return (UINTN)((Value & kApicBaseAddressMask) + ((Value >> 32) << 32));
}

UINTN GetApicMode() {
  if (!LocalApicBaseMsrSupported()) {
    return LOCAL_APIC_MODE_XAPIC;
  }
  MSR_IA32_APIC_BASE_REGISTER ApicBaseMsr = ReadApicBase();
  ASSERT(ApicBaseMsr.Bits.EN != 0);
  return ApicBaseMsr.Bits.EXTD != 0 ? LOCAL_APIC_MODE_X2APIC : LOCAL_APIC_MODE_XAPIC;
}

UINT32 ReadLocalApicReg(UINTN MmioOffset) {
  if (GetApicMode() == LOCAL_APIC_MODE_XAPIC) {
    return ReadMmio32(GetLocalApicBaseAddress() + MmioOffset);
  }
  // The destination format register does not exist in x2APIC mode, and the ICR is one MSR.
  // clang-format off
  ASSERT(MmioOffset != 0x0e0);
  ASSERT(MmioOffset != 0x310);
  // clang-format on
  return (UINT32)ReadMsr64(X2ApicMsrOf(MmioOffset));
}

VOID WriteLocalApicReg(UINTN MmioOffset, UINT32 Value) {
  if (GetApicMode() == LOCAL_APIC_MODE_XAPIC) {
    WriteMmio32(GetLocalApicBaseAddress() + MmioOffset, Value);
    return;
  }
  // clang-format off
  ASSERT(MmioOffset != 0x310);
  ASSERT(MmioOffset != 0x300);
  // clang-format on
  WriteMsr64(X2ApicMsrOf(MmioOffset), Value);
}

VOID SendIpi(UINT32 IcrLow, UINT32 ApicId) {
  if (GetApicMode() == LOCAL_APIC_MODE_X2APIC) {
    WriteMsr64(X2APIC_MSR_ICR, ((UINT64)ApicId << 32) | IcrLow);
    return;
  }
  // clang-format off
  ASSERT(ApicId <= 0xff);
  // clang-format on
  UINTN Base = GetLocalApicBaseAddress();
  UINTN IcrLowAddress = Base + XAPIC_ICR_LOW_OFFSET;
  UINTN IcrHighAddress = Base + XAPIC_ICR_HIGH_OFFSET;
  // Nothing on this processor may change the destination between the two halves.
  BOOLEAN InterruptState = DisableInterruptsAndSave();
  UINT32 SavedIcrHigh = ReadMmio32(IcrHighAddress);
  if (!WaitForIcrIdle(IcrLowAddress)) {
    // Writing the ICR now could replace the IPI still on its way: this one is dropped.
    DEBUG((DEBUG_LEVEL_ERROR,
           "SendIpi: earlier IPI still pending, ICR 0x%x to APIC ID 0x%x not sent\n", IcrLow,
           ApicId));
  } else {
    WriteMmio32(IcrHighAddress, ApicId << 24);
    WriteMmio32(IcrLowAddress, IcrLow);
    if (!WaitForIcrIdle(IcrLowAddress)) {
      DEBUG(
          (DEBUG_LEVEL_ERROR, "SendIpi: ICR 0x%x to APIC ID 0x%x still pending\n", IcrLow, ApicId));
    }
  }
  WriteMmio32(IcrHighAddress, SavedIcrHigh);
  RestoreInterruptState(InterruptState);
}

VOID SetVirtualWireMode() {
  UINT32 Svr = ReadLocalApicReg(XAPIC_SPURIOUS_VECTOR_OFFSET);
  Svr = (Svr & ~0x1FFu) | kSvrSoftwareEnable | kSvrSpuriousVector;
  WriteLocalApicReg(XAPIC_SPURIOUS_VECTOR_OFFSET, Svr);
  UINT32 Lint0 = ReadLocalApicReg(XAPIC_LVT_LINT0_OFFSET);
  WriteLocalApicReg(XAPIC_LVT_LINT0_OFFSET,
                    (Lint0 & ~kLintClearedBits) | (kLintExtInt << kLvtDeliveryModeShift));
  UINT32 Lint1 = ReadLocalApicReg(XAPIC_LVT_LINT1_OFFSET);
  WriteLocalApicReg(XAPIC_LVT_LINT1_OFFSET,
                    (Lint1 & ~kLintClearedBits) | (kLintNmi << kLvtDeliveryModeShift));
}

VOID MaskLintEntries() {
  WriteLocalApicReg(XAPIC_LVT_LINT0_OFFSET, ReadLocalApicReg(XAPIC_LVT_LINT0_OFFSET) | kLvtMask);
  WriteLocalApicReg(XAPIC_LVT_LINT1_OFFSET, ReadLocalApicReg(XAPIC_LVT_LINT1_OFFSET) | kLvtMask);
}

VOID MaskApicTimer() {
  WriteLocalApicReg(XAPIC_LVT_TIMER_OFFSET, ReadLocalApicReg(XAPIC_LVT_TIMER_OFFSET) | kLvtMask);
}

VOID SwitchApicMode(UINTN ApicMode) {
  if (!LocalApicBaseMsrSupported() || ApicMode != LOCAL_APIC_MODE_X2APIC) {
    return;
  }
  if (GetApicMode() == LOCAL_APIC_MODE_XAPIC) {
    MSR_IA32_APIC_BASE_REGISTER ApicBaseMsr = ReadApicBase();
    ApicBaseMsr.Bits.EXTD = 1;
    WriteMsr64(MSR_IA32_APIC_BASE, ApicBaseMsr.Uint64);
  }
}

UINT32 GetInitialApicId() {
  if (GetApicMode() == LOCAL_APIC_MODE_X2APIC) {
    return GetApicId();
  }
  if (MaxCpuidLeaf() > 0xA) {
    UINT32 Ebx, Edx;
    ReadCpuidEx(kCpuidExtendedTopology, 0, nullptr, &Ebx, nullptr, &Edx);
    if ((Ebx & 0xFFFF) != 0) {
      return Edx;
    }
  }
  UINT32 Ebx;
  ReadCpuid(kCpuidVersionInfo, nullptr, &Ebx, nullptr, nullptr);
  return BitField(Ebx, 24, 31);
}

UINT32 GetApicId() {
  UINT32 ApicId = ReadLocalApicReg(XAPIC_ID_OFFSET);
  if (GetApicMode() == LOCAL_APIC_MODE_X2APIC) {
    return ApicId;
  }
  ApicId >>= 24;
  // An x2APIC ID above 255 does not fit the xAPIC register.
  UINT32 InitialApicId = GetInitialApicId();
  return InitialApicId > 0xFF ? InitialApicId : ApicId;
}

VOID GetProcessorLocation(UINT32 ApicId, UINT32 *Package, UINT32 *Core, UINT32 *Thread) {
  UINT32 Leaf1Ebx, Leaf1Edx;
  ReadCpuid(kCpuidVersionInfo, nullptr, &Leaf1Ebx, nullptr, &Leaf1Edx);
  if ((Leaf1Edx & (1u << 28)) == 0) {
    if (Thread != nullptr) *Thread = 0;
    if (Core != nullptr) *Core = 0;
    if (Package != nullptr) *Package = 0;
    return;
  }
  UINT32 MaxLeaf = MaxCpuidLeaf();
  UINT32 ThreadBits = 0;
  UINT32 CoreBits = 0;
  UINT32 Eax, Ebx, Ecx;
  BOOLEAN Topology = FALSE;
  if (MaxLeaf >= kCpuidExtendedTopology) {
    ReadCpuidEx(kCpuidExtendedTopology, 0, &Eax, &Ebx, &Ecx, nullptr);
    Topology = Ebx != 0;
  }
  if (Topology) {
    UINT32 LevelType = BitField(Ecx, 8, 15);
    ASSERT(LevelType == 0x01);
    ThreadBits = BitField(Eax, 0, 4);
    for (UINT32 SubLeaf = 1; SubLeaf < kTopologyLevelLimit; SubLeaf++) {
      ReadCpuidEx(kCpuidExtendedTopology, SubLeaf, &Eax, nullptr, &Ecx, nullptr);
      LevelType = BitField(Ecx, 8, 15);
      if (LevelType == kLevelTypeCore) {
        UINT32 Shift = BitField(Eax, 0, 4);
        CoreBits = Shift > ThreadBits ? Shift - ThreadBits : 0;
        break;
      }
      if (LevelType == kLevelTypeInvalid) {
        break;
      }
    }
  } else {
    UINT32 MaxLogical = BitField(Leaf1Ebx, 16, 23);
    UINT32 MaxCores = 1;
    if (IsAmdProcessor()) {
      UINT32 MaxExtended, ExtendedEcx;
      ReadCpuid(kCpuidExtendedFunction, &MaxExtended, nullptr, nullptr, nullptr);
      ReadCpuid(kCpuidExtendedCpuSig, nullptr, nullptr, &ExtendedEcx, nullptr);
      if (MaxExtended > kCpuidAmdCacheProperties && (ExtendedEcx & (1u << 22)) != 0) {
        UINT32 SizeEcx, TopologyEbx;
        ReadCpuid(kCpuidVirPhyAddressSize, nullptr, nullptr, &SizeEcx, nullptr);
        ReadCpuid(kCpuidAmdProcessorTopology, nullptr, &TopologyEbx, nullptr, nullptr);
        MaxLogical = 1u << BitField(SizeEcx, 12, 15);
        MaxCores = MaxLogical / (BitField(TopologyEbx, 8, 15) + 1);
      }
    } else if (MaxLeaf > 3) {
      ReadCpuidEx(kCpuidCacheParams, 0, &Eax, nullptr, nullptr, nullptr);
      if (Eax != 0) {
        // Bits 26-31 count the cores of the package; bits 14-25 only the sharers of one cache.
        MaxCores = BitField(Eax, 26, 31) + 1;
      }
    }
    // A leaf that claims fewer logical processors than threads per core counts one core.
    if (MaxCores == 0) {
      MaxCores = 1;
    }
    UINT32 ThreadsPerCore = MaxLogical / MaxCores;
    ThreadBits = ThreadsPerCore == 0 ? 0 : BitsFor(ThreadsPerCore - 1);
    CoreBits = BitsFor(MaxCores - 1);
  }
  if (Thread != nullptr) *Thread = ApicId & LowMask(ThreadBits);
  if (Core != nullptr) *Core = ShiftRight(ApicId, ThreadBits) & LowMask(CoreBits);
  if (Package != nullptr) *Package = ShiftRight(ApicId, ThreadBits + CoreBits);
}

VOID GetProcessorLocationExtended(UINT32 ApicId, UINT32 *Package, UINT32 *Die, UINT32 *Tile,
                                  UINT32 *Module, UINT32 *Core, UINT32 *Thread) {
  // Shift widths by level type: 1 thread, 2 core, 3 module, 4 tile, 5 die, 6 package.
  UINT32 Bits[7] = {};
  for (UINT32 Index = 0; Index < kTopologyLevelLimit; Index++) {
    UINT32 Eax, Ecx;
    ReadCpuidEx(kCpuidV2ExtendedTopology, Index, &Eax, nullptr, &Ecx, nullptr);
    UINT32 LevelType = BitField(Ecx, 8, 15);
    ASSERT((Index != 0) || (LevelType == 0x01));
    if (LevelType == kLevelTypeInvalid) {
      break;
    }
    // clang-format off
    ASSERT(LevelType < (sizeof (Bits) / sizeof ((Bits)[0])));
    // clang-format on
    // A level this table has no room for is left out rather than written past its end.
    if (LevelType < sizeof(Bits) / sizeof(Bits[0])) {
      Bits[LevelType] = BitField(Eax, 0, 4);
    }
  }
  for (UINT32 Level = kLevelTypeCore; Level < 7; Level++) {
    if (Bits[Level] == 0) {
      Bits[Level] = Bits[Level - 1];
    }
  }
  Bits[6] = 32;
  UINT32 *Fields[7] = {nullptr, Thread, Core, Module, Tile, Die, Package};
  for (UINT32 Level = kLevelTypeSmt; Level < 7; Level++) {
    UINT32 Width = Bits[Level] > Bits[Level - 1] ? Bits[Level] - Bits[Level - 1] : 0;
    if (Fields[Level] != nullptr) {
      *Fields[Level] = ShiftRight(ApicId, Bits[Level - 1]) & LowMask(Width);
    }
  }
}
