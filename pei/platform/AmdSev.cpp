// Memory encryption set-up: the page-table encryption mask for the later phases and, with
// SEV-ES, the per-processor GHCB pages mapped unencrypted, their backup pages, the GHCB register
// and a copy of the GDT in permanent memory.
#include "Uefi/BootServices.h"
#include "pei/lib/MemoryAllocationLib.h"
#include "pei/lib/PeiServicesTablePointer.h"
#include "pei/platform/MemEncryptSev.h"
#include "pei/platform/Platform.h"
#include "support/base/cpu/DescriptorTables.h"
#include "support/base/cpu/Processor.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/vm/MemEncryptSev.h"

namespace {

constexpr UINT32 MSR_SEV_ES_GHCB = 0xC0010130;
constexpr UINTN kBackupPageOffset = 24;  // GHCB_CPU_VARIABLES.BackupGhcbPages

}  // namespace

VOID AmdSevSetup() {
  // The later phases OR this into page-table entries: only the encryption bit may be in it,
  // never the work area's other bits.
  UINT64 EncryptionMask = MemEncryptSevGetEncryptionMask();
  PlatformSet64(PcdPteMemoryEncryptionAddressOrMask, EncryptionMask);
  DEBUG((DEBUG_LEVEL_INFO, "SEV is enabled (mask 0x%lx)\n", EncryptionMask));
  PlatformSet32(PcdSevGuestLevel, 4);
  if (!MemEncryptSevEsIsEnabled()) {
    return;
  }
  PlatformSetBool(PcdSevEsIsEnabled, TRUE);

  // 64-bit page arithmetic: a processor count from the hypervisor must not wrap the size.
  UINTN PageCount = UINTN(mPlatform.MaxCpuCount) * 2;
  auto *GhcbBase = (UINT8 *)InternalPeiAllocatePages(EfiReservedMemoryType, PageCount);
  // clang-format off
  ASSERT(GhcbBase != ((void *) 0));
  // clang-format on
  if (GhcbBase == nullptr) {
    return;
  }
  for (UINTN Index = 0; Index < PageCount; Index += 2) {
    RETURN_STATUS DecryptStatus =
        SetMemoryEncDec(0, UINTN(GhcbBase) + Index * EFI_PAGE_SIZE, EFI_PAGE_SIZE, ClearCBit, TRUE);
    ASSERT_RETURN_ERROR(DecryptStatus);
  }
  ZeroMem(GhcbBase, PageCount * EFI_PAGE_SIZE);
  PlatformSet64(PcdGhcbBase, UINTN(GhcbBase));
  PlatformSet64(PcdGhcbSize, UINT64(PageCount) * EFI_PAGE_SIZE);
  DEBUG((DEBUG_LEVEL_INFO, "SEV-ES is enabled, %lu GHCB pages allocated starting at 0x%p\n",
         UINT64(PageCount), GhcbBase));

  auto *GhcbBackupBase =
      (UINT8 *)InternalPeiAllocatePages(EfiBootServicesData, mPlatform.MaxCpuCount);
  // clang-format off
  ASSERT(GhcbBackupBase != ((void *) 0));
  // clang-format on
  if (GhcbBackupBase == nullptr) {
    return;
  }
  for (UINTN Index = 1; Index < PageCount; Index += 2) {
    UINT64 Backup = UINTN(GhcbBackupBase) + (Index - 1) / 2 * EFI_PAGE_SIZE;
    CopyMem(GhcbBase + Index * EFI_PAGE_SIZE + kBackupPageOffset, &Backup, sizeof(Backup));
  }
  DEBUG((DEBUG_LEVEL_INFO, "SEV-ES is enabled, %lu GHCB backup pages allocated starting at 0x%p\n",
         UINT64(mPlatform.MaxCpuCount), GhcbBackupBase));

  WriteMsr64(MSR_SEV_ES_GHCB, UINTN(GhcbBase));

  // The GDT moves out of the earlier stage's memory, which the OS may reclaim.
  DESCRIPTOR_TABLE_REGISTER Gdtr;
  ReadGdtr(&Gdtr);
  UINTN GdtSize = UINTN(Gdtr.Limit) + 1;
  VOID *Gdt =
      InternalPeiAllocatePages(EfiBootServicesData, (GdtSize + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE);
  // clang-format off
  ASSERT(Gdt != ((void *) 0));
  // clang-format on
  if (Gdt == nullptr) {
    return;
  }
  CopyMem(Gdt, (VOID *)Gdtr.Base, GdtSize);
  Gdtr.Base = UINTN(Gdt);
  WriteGdtr(&Gdtr);
}
