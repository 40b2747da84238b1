// The microcode patch search and load.
#include "pei/cpu/microcode/Microcode.h"

#include "support/base/cpu/Processor.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Checksum.h"
#include "support/vm/SpinLock.h"

namespace {

// Size arithmetic is done in UINTN, so adding this to a 32-bit DataSize cannot wrap on a 64-bit
// build.
constexpr UINTN kHeaderSize = sizeof(CPU_MICROCODE_HEADER);
// Used for both sizes when DataSize is 0; such a patch has no extended table to look at.
constexpr UINTN kDefaultTotalSize = 2048;
// How far the scan moves when the bytes at hand are not an acceptable header.
constexpr UINTN kScanStep = 1024;

// TRUE when an extended-table entry makes the patch fit; the table lies wholly in the patch.
BOOLEAN FitsExtendedTable(const CPU_MICROCODE_HEADER *Header, UINT32 Sum, UINT32 Signature,
                          UINT32 PlatformMask) {
  // What the total holds beyond header and data is the table: a total of 0x800 with 0x700 bytes of
  // data leaves 0xD0. The caller has checked that the total exceeds header plus data, so the
  // subtraction cannot wrap.
  UINTN TableLength = Header->TotalSize - kHeaderSize - Header->DataSize;
  if (TableLength < sizeof(CPU_MICROCODE_EXTENDED_TABLE_HEADER) || (TableLength & 3) != 0) {
    return FALSE;
  }
  const auto *Table =
      (const CPU_MICROCODE_EXTENDED_TABLE_HEADER *)((UINTN)Header + kHeaderSize + Header->DataSize);
  if (ComputeSum32(Table, TableLength) != 0) return FALSE;
  // The count is the table's own word: it may not name entries past the table's end.
  UINTN MaxCount = (TableLength - sizeof(*Table)) / sizeof(CPU_MICROCODE_EXTENDED_TABLE);
  // A table of 0xD0 bytes has room for (208 - 20) / 12 = 15 entries, so a count word of 100 is cut
  // to 15.
  UINTN Count = Table->ExtendedSignatureCount < MaxCount ? Table->ExtendedSignatureCount : MaxCount;
  const auto *Entry = (const CPU_MICROCODE_EXTENDED_TABLE *)(Table + 1);
  // An entry's checksum holds for the patch with the entry's three words put in place of the
  // header's. Exchanging them in the finished sum spares adding up the patch again: Sum 5,
  // HeaderPart 20 and EntryPart 15 give 0, a fit. Wrapping is harmless, as the sums are modulo
  // 2^32.
  UINT32 HeaderPart = Header->ProcessorSignature + Header->ProcessorFlags + Header->Checksum;
  for (UINTN Index = 0; Index < Count; Index++, Entry++) {
    if (Entry->ProcessorSignature != Signature || (Entry->ProcessorFlag & PlatformMask) == 0) {
      continue;
    }
    UINT32 EntryPart = Entry->ProcessorSignature + Entry->ProcessorFlag + Entry->Checksum;
    if (Sum - HeaderPart + EntryPart == 0) return TRUE;
  }
  return FALSE;
}

}  // namespace

UINT32 ReadMicrocodeRevision() {
  // CPUID leaf 1 makes the processor put its revision in the upper half of this MSR. Clearing it
  // first makes a processor with no update loaded read as 0.
  WriteMsr64(MSR_IA32_BIOS_SIGN_ID, 0);
  (void)ReadCpuid(1, nullptr, nullptr, nullptr, nullptr);
  return (UINT32)(ReadMsr64(MSR_IA32_BIOS_SIGN_ID) >> 32);
}

UINTN FindMicrocodePatch(UINTN Base, UINTN Size, UINT32 Signature, UINT32 PlatformMask,
                         UINT32 *LatestRevision) {
  UINTN End = Base + Size;
  UINTN Patch = 0;
  *LatestRevision = 0;
  if (End < Base) return 0;
  UINTN Entry = Base;
  while (Entry < End && End - Entry >= kHeaderSize) {
    const auto *Header = (const CPU_MICROCODE_HEADER *)Entry;
    UINTN CheckSize = Header->DataSize == 0 ? kDefaultTotalSize : Header->DataSize + kHeaderSize;
    UINTN TotalSize = Header->DataSize == 0 ? kDefaultTotalSize : Header->TotalSize;
    // Both sizes must lie within the region, and the total hold the data: a patch that says
    // otherwise is no patch (and a total of 0 would never move the scan on).
    if (CheckSize > End - Entry || (CheckSize & 3) != 0 || TotalSize < CheckSize ||
        TotalSize > End - Entry || Header->HeaderVersion != 1) {
      Entry += kScanStep;
      continue;
    }
    UINT32 Sum = ComputeSum32(Header, CheckSize);
    BOOLEAN Valid = FALSE;
    // Only a strictly higher revision replaces the choice, so the first of two equal ones stays
    // and revision 0 is never chosen.
    if (Header->ProcessorSignature == Signature && Header->UpdateRevision > *LatestRevision &&
        (Header->ProcessorFlags & PlatformMask) != 0) {
      Valid = Sum == 0;
    } else if (Header->DataSize != 0 && Header->UpdateRevision > *LatestRevision &&
               TotalSize > CheckSize) {
      Valid = FitsExtendedTable(Header, Sum, Signature, PlatformMask);
    }
    if (Valid) {
      *LatestRevision = Header->UpdateRevision;
      Patch = Entry;
    }
    // A well-formed patch is stepped over whole, whether it fits or not.
    Entry += TotalSize;
  }
  return Patch;
}

VOID LoadMicrocodeOnCpu(UINTN Base, UINTN Size, MICROCODE_CPU *Cpu, const MICROCODE_CPU *Bsp,
                        SPIN_LOCK_WORD *MpLock) {
  if (Size == 0) return;
  UINT32 CurrentRevision = ReadMicrocodeRevision();
  UINT32 Eax;
  (void)ReadCpuid(1, &Eax, nullptr, nullptr, nullptr);
  UINT32 Signature = Eax;
  UINT8 PlatformId = (UINT8)((ReadMsr64(MSR_IA32_PLATFORM_ID) >> 50) & 7);
  UINT32 PlatformMask = 1u << PlatformId;

  UINT32 LatestRevision = 0;
  UINTN Patch = 0;
  // An AP with the BSP's signature and platform ID takes its patch without scanning the region
  // again; a differing AP searches for itself.
  if (Bsp != nullptr && Bsp->ProcessorSignature == Signature && Bsp->PlatformId == PlatformId &&
      Bsp->MicrocodePatch != 0) {
    Patch = Bsp->MicrocodePatch;
    LatestRevision = ((const CPU_MICROCODE_HEADER *)Patch)->UpdateRevision;
  } else {
    Patch = FindMicrocodePatch(Base, Size, Signature, PlatformMask, &LatestRevision);
  }
  if (LatestRevision == 0) return;
  // Recorded even when the processor already runs this revision or a newer one, so the record
  // names the patch found, not necessarily one loaded here.
  Cpu->MicrocodePatch = Patch;
  if (LatestRevision <= CurrentRevision) return;

  // The trigger register takes the address of the update data, which starts right after the
  // header.
  WriteMsr64(MSR_IA32_BIOS_UPDT_TRIG, (UINT64)(Patch + kHeaderSize));
  // The write reports no result, so reading the revision back is how a refused update shows.
  UINT32 Loaded = ReadMicrocodeRevision();
  if (Loaded != LatestRevision) {
    SpinLockAcquire(MpLock);
    DEBUG((DEBUG_LEVEL_ERROR,
           "Updated microcode signature [0x%08x] does not match                 loaded microcode "
           "signature [0x%08x]\n",
           (UINT64)Loaded, (UINT64)LatestRevision));
    SpinLockRelease(MpLock);
  }
}
