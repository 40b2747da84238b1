// The NFIT of RAM disks in reserved memory: created with its companion SSDT for the first
// disk, one SPA range structure per disk, shrunk and removed as disks go.
#include "drivers/ram-disk/RamDisk.h"

#include "Pi/FirmwareFile.h"
#include "Protocol/FirmwareVolume2.h"
#include "Protocol/LoadedImage.h"
#include "support/base/debug/Debug.h"
#include "support/base/list/List.h"
#include "support/base/memory/Checksum.h"
#include "support/base/memory/Guid.h"
#include "support/base/memory/Memory.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

// Keeps the ACPI NFIT in step with the RAM disks that lie in reserved memory. RamDiskAcpiCheck
// runs once from the ready-to-boot event, finds the two ACPI protocols and passes every listed
// disk to RamDiskPublishNfit. An installed table is not edited in place: publishing and
// unpublishing build a changed copy, fix its length and checksum, uninstall the old table and
// install the copy. The protocol pointers must be set before either of them runs, as FindNfit uses
// them unchecked.
constinit EFI_ACPI_TABLE_PROTOCOL *mAcpiTableProtocol = nullptr;
// Used to find tables, while the table protocol installs and removes them. RamDiskAcpiCheck leaves
// both pointers set or both null.
constinit EFI_ACPI_SDT_PROTOCOL *mAcpiSdtProtocol = nullptr;
// Tells whether mRamDiskSsdtTableKey holds a live key. It keeps a second SSDT from being installed
// and limits removal to the one installed here.
constinit BOOLEAN mRamDiskSsdtInstalled = FALSE;
constinit UINTN mRamDiskSsdtTableKey = 0;

namespace {

constexpr UINT64 kPageSize = 4096;
constexpr UINT8 kOemId[6] = {'K', 'O', 'R', 'V', 'U', ' '};
// Table ids are eight characters, filled up with spaces. The SSDT's id below must equal the one in
// the driver's file exactly, or InstallSsdt will not find its section.
constexpr UINT64 kOemTableId = AcpiSignature64("QUEND2  ");
constexpr UINT64 kSsdtOemTableId = AcpiSignature64("RamDisk ");

// TRUE when one reserved-memory descriptor holds the whole disk. Last bytes are compared, as
// a disk that ends at the top of the address space has an end that wraps to 0.
BOOLEAN InReservedMemory(const RAM_DISK_RECORD &Record) {
  // The first call passes no buffer and serves to learn the size of the map.
  UINTN MapSize = 0;
  UINTN MapKey = 0;
  UINTN DescriptorSize = 0;
  UINT32 DescriptorVersion = 0;
  EFI_STATUS Status =
      gBS->GetMemoryMap(&MapSize, nullptr, &MapKey, &DescriptorSize, &DescriptorVersion);
  ASSERT(Status == EFI_BUFFER_TOO_SMALL);
  UINT8 *Map = nullptr;
  // Allocating the buffer can itself add descriptors, so the map may have outgrown the size just
  // reported. The failed call updates MapSize, and the loop tries again with that.
  do {
    Map = (UINT8 *)AllocatePool(MapSize);
    ASSERT(Map != nullptr);
    if (Map == nullptr) {
      return FALSE;
    }
    Status = gBS->GetMemoryMap(&MapSize, (EFI_MEMORY_DESCRIPTOR *)Map, &MapKey, &DescriptorSize,
                               &DescriptorVersion);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      FreePool(Map);
      Map = nullptr;
    }
  } while (Status == EFI_BUFFER_TOO_SMALL);
  ASSERT_EFI_ERROR(Status);

  BOOLEAN Found = FALSE;
  // For a disk at 0xFFFFFFFFFFF00000 of 0x100000 bytes the end would be 0, while the last byte is
  // 0xFFFFFFFFFFFFFFFF and still compares correctly.
  UINT64 DiskLast = Record.BaseAddress + Record.Size - 1;
  // Steps by the size the firmware reports, which may be larger than the structure this code was
  // compiled with.
  for (UINTN Offset = 0; !EFI_ERROR(Status) && Offset + DescriptorSize <= MapSize;
       Offset += DescriptorSize) {
    const auto *Descriptor = (const EFI_MEMORY_DESCRIPTOR *)(Map + Offset);
    // With no pages the last byte would be the one before the start; for a start of 0 that wraps
    // to the highest address and would seem to cover any disk.
    if (Descriptor->Type != EfiReservedMemoryType || Descriptor->NumberOfPages == 0) {
      continue;
    }
    // 16 pages from 0x80000000 end at 0x8000FFFF.
    UINT64 RangeLast = Descriptor->PhysicalStart + Descriptor->NumberOfPages * kPageSize - 1;
    if (Descriptor->PhysicalStart <= Record.BaseAddress && RangeLast >= DiskLast) {
      Found = TRUE;
      break;
    }
  }
  FreePool(Map);
  return Found;
}

// The installed NFIT and its key, or NULL.
EFI_ACPI_DESCRIPTION_HEADER *FindNfit(UINTN *TableKey) {
  // Asks for index 0, 1, 2 and so on until the protocol reports an error, which marks the end. The
  // result is the installed table itself, so callers must copy what they need before uninstalling
  // it. TableKey is written for every table passed over and is meaningful just when a table is
  // returned.
  for (UINTN Index = 0;; Index++) {
    EFI_ACPI_SDT_HEADER *Table = nullptr;
    EFI_ACPI_TABLE_VERSION Version = 0;
    if (EFI_ERROR(mAcpiSdtProtocol->GetAcpiTable(Index, &Table, &Version, TableKey))) {
      return nullptr;
    }
    if (Table->Signature == NFIT_SIGNATURE) {
      return Table;
    }
  }
}

// Installs the raw section of the driver's own file that holds the SSDT ("RamDisk ").
[[nodiscard]] EFI_STATUS InstallSsdt() {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  EFI_STATUS Status =
      gBS->HandleProtocol(gImageHandle, (EFI_GUID *)&gEfiLoadedImageProtocolGuid, (VOID **)&Loaded);
  if (EFI_ERROR(Status) || Loaded->DeviceHandle == nullptr) {
    return EFI_NOT_FOUND;
  }
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Volume = nullptr;
  Status = gBS->HandleProtocol(Loaded->DeviceHandle, (EFI_GUID *)&gEfiFirmwareVolume2ProtocolGuid,
                               (VOID **)&Volume);
  if (EFI_ERROR(Status)) {
    return EFI_NOT_FOUND;
  }
  // Tries one raw section after another; the loop ends with the error ReadSection gives when there
  // are no more.
  for (UINTN Instance = 0;; Instance++) {
    // A null buffer makes ReadSection allocate one, so both paths below have to free it.
    VOID *Section = nullptr;
    UINTN Size = 0;
    UINT32 Authentication = 0;
    Status = Volume->ReadSection(Volume, &gMemoryDiskDriverFileGuid, EFI_SECTION_RAW, Instance,
                                 &Section, &Size, &Authentication);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    const auto *Table = (const EFI_ACPI_DESCRIPTION_HEADER *)Section;
    // The size is tested first, as a raw section may be too short to hold a table header.
    if (Size >= sizeof(EFI_ACPI_DESCRIPTION_HEADER) && Table->OemTableId == kSsdtOemTableId) {
      Status = mAcpiTableProtocol->InstallAcpiTable(mAcpiTableProtocol, Section, Size,
                                                    &mRamDiskSsdtTableKey);
      ASSERT_EFI_ERROR(Status);
      // Can be freed at once, because the ACPI protocol installs a copy.
      FreePool(Section);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      mRamDiskSsdtInstalled = TRUE;
      return EFI_SUCCESS;
    }
    FreePool(Section);
  }
}

// Leaves the checksum at the 0 of the fresh buffer; it can be computed only once the disk's
// structure is in place.
VOID FillHeader(EFI_ACPI_DESCRIPTION_HEADER &Header, UINTN Length) {
  Header.Signature = NFIT_SIGNATURE;
  Header.Length = (UINT32)Length;
  Header.Revision = 1;
  CopyMem(Header.OemId, kOemId, sizeof(kOemId));
  Header.OemTableId = kOemTableId;
  Header.OemRevision = 2;
  Header.CreatorId = 0x20202020;
  Header.CreatorRevision = 0x01000013;
}

// Range and type must both match, so a structure for the same addresses but another disk type is
// not taken for this disk's.
BOOLEAN IsDiskStructure(const EFI_ACPI_NFIT_SPA_RANGE_STRUCTURE &Spa,
                        const RAM_DISK_RECORD &Record) {
  return Spa.Type == NFIT_SPA_RANGE_STRUCTURE_TYPE && Spa.Length == RAM_DISK_NFIT_SPA_SIZE &&
         Spa.SystemPhysicalAddressRangeBase == Record.BaseAddress &&
         Spa.SystemPhysicalAddressRangeLength == Record.Size &&
         CompareGuid(&Spa.AddressRangeTypeGuid, &Record.DiskType);
}

// The offset of the disk's structure in the table, or 0 when it holds none. Structures are
// walked by their own lengths, as those of another producer may be of other types.
UINTN FindDiskStructure(const EFI_ACPI_DESCRIPTION_HEADER *Nfit, const RAM_DISK_RECORD &Record) {
  const auto *Bytes = (const UINT8 *)Nfit;
  UINTN Offset = RAM_DISK_NFIT_HEADER_SIZE;
  // Four bytes are the type and length fields, the least needed to step on.
  while (Offset + 4 <= Nfit->Length) {
    EFI_ACPI_NFIT_SPA_RANGE_STRUCTURE Spa;
    UINT16 Length = 0;
    // Copied out because the table is plain bytes and gives no promise of alignment.
    CopyMem(&Length, Bytes + Offset + 2, sizeof(Length));
    // A length below 4 could stop the walk from advancing, and one past the table would read
    // beyond it. Either ends the search as if the disk were absent.
    if (Length < 4 || Offset + Length > Nfit->Length) {
      return 0;
    }
    if (Length == RAM_DISK_NFIT_SPA_SIZE) {
      CopyMem(&Spa, Bytes + Offset, sizeof(Spa));
      if (IsDiskStructure(Spa, Record)) {
        return Offset;
      }
    }
    // A structure of 48 bytes at offset 40 puts the next one at 88.
    Offset += Length;
  }
  return 0;
}

// The field counts in the sum, so it is cleared first. If the other bytes add up to 0x34, the
// checksum is 0xCC and the total is 0 modulo 256. Length must be final by now, and no byte may
// change afterwards.
VOID Checksum(EFI_ACPI_DESCRIPTION_HEADER *Table) {
  Table->Checksum = 0;
  Table->Checksum = ComputeCheckSum8(Table, Table->Length);
}

}  // namespace

// Adds a structure for the disk at the end of the NFIT, or starts a new table. It does not look
// for one the disk already has, so it is meant to be called once per disk.
EFI_STATUS RamDiskPublishNfit(RAM_DISK_RECORD *Record) {
  if (!InReservedMemory(*Record)) {
    return EFI_NOT_FOUND;
  }
  DEBUG((DEBUG_LEVEL_INFO,
         "RamDiskPublishNfit: RAM disk with reserved meomry type, will publish to NFIT.\n"));

  UINTN OldKey = 0;
  EFI_ACPI_DESCRIPTION_HEADER *Old = FindNfit(&OldKey);
  EFI_ACPI_DESCRIPTION_HEADER *Nfit = nullptr;
  UINTN SpaOffset = 0;
  if (Old != nullptr) {
    DEBUG((DEBUG_LEVEL_INFO, "RamDiskPublishNfit: A NFIT is already exist in the ACPI Table.\n"));
    UINTN Length = Old->Length + RAM_DISK_NFIT_SPA_SIZE;
    Nfit = (EFI_ACPI_DESCRIPTION_HEADER *)AllocateZeroedPool(Length);
    if (Nfit == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    // The old end is where the new structure goes: a table with one disk grows from header + 1
    // structure to header + 2, and the new one starts at header + 1.
    SpaOffset = Old->Length;
    CopyMem(Nfit, Old, Old->Length);
    EFI_STATUS Status = mAcpiTableProtocol->UninstallAcpiTable(mAcpiTableProtocol, OldKey);
    ASSERT_EFI_ERROR(Status);
    // The copy brought the old length along, and both the checksum and the install rely on the new
    // one.
    Nfit->Length = (UINT32)Length;
  } else {
    // The table first: a failure here must not leave an SSDT without its NFIT.
    UINTN Length = RAM_DISK_NFIT_HEADER_SIZE + RAM_DISK_NFIT_SPA_SIZE;
    Nfit = (EFI_ACPI_DESCRIPTION_HEADER *)AllocateZeroedPool(Length);
    if (Nfit == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    if (!mRamDiskSsdtInstalled) {
      EFI_STATUS Status = InstallSsdt();
      if (EFI_ERROR(Status)) {
        FreePool(Nfit);
        return Status;
      }
    }
    DEBUG(
        (DEBUG_LEVEL_INFO, "RamDiskPublishNfit: No NFIT is in the ACPI Table, will create one.\n"));
    FillHeader(*Nfit, Length);
    SpaOffset = RAM_DISK_NFIT_HEADER_SIZE;
  }

  // Fields not set below go into the table as zero.
  EFI_ACPI_NFIT_SPA_RANGE_STRUCTURE Spa = {};
  Spa.Type = NFIT_SPA_RANGE_STRUCTURE_TYPE;
  Spa.Length = (UINT16)RAM_DISK_NFIT_SPA_SIZE;
  CopyGuid(&Spa.AddressRangeTypeGuid, &Record->DiskType);
  Spa.SystemPhysicalAddressRangeBase = Record->BaseAddress;
  Spa.SystemPhysicalAddressRangeLength = Record->Size;
  CopyMem((UINT8 *)Nfit + SpaOffset, &Spa, sizeof(Spa));
  Checksum(Nfit);

  UINTN Key = 0;
  EFI_STATUS Status =
      mAcpiTableProtocol->InstallAcpiTable(mAcpiTableProtocol, Nfit, Nfit->Length, &Key);
  ASSERT_EFI_ERROR(Status);
  FreePool(Nfit);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Set after the install has worked, so the flag never claims a structure that was not installed.
  Record->PublishedInNfit = TRUE;
  return EFI_SUCCESS;
}

VOID RamDiskUnpublishNfit(RAM_DISK_RECORD *Record) {
  UINTN Key = 0;
  EFI_ACPI_DESCRIPTION_HEADER *Nfit = FindNfit(&Key);
  if (Nfit == nullptr) {
    return;
  }
  // Only this disk's own structure goes; a table without it stays as it is.
  UINTN Offset = FindDiskStructure(Nfit, *Record);
  if (Offset == 0) {
    return;
  }
  Record->PublishedInNfit = FALSE;
  // The disk's structure was found, so a table of exactly this length holds nothing else and can
  // go as a whole, along with the SSDT.
  if (Nfit->Length == RAM_DISK_NFIT_HEADER_SIZE + RAM_DISK_NFIT_SPA_SIZE) {
    EFI_STATUS Status = mAcpiTableProtocol->UninstallAcpiTable(mAcpiTableProtocol, Key);
    ASSERT_EFI_ERROR(Status);
    if (mRamDiskSsdtInstalled) {
      mRamDiskSsdtInstalled = FALSE;
      (void)mAcpiTableProtocol->UninstallAcpiTable(mAcpiTableProtocol, mRamDiskSsdtTableKey);
    }
    return;
  }

  UINTN Length = Nfit->Length - RAM_DISK_NFIT_SPA_SIZE;
  auto *Shrunk = (UINT8 *)AllocateZeroedPool(Length);
  if (Shrunk == nullptr) {
    return;
  }
  // With three structures and the middle one leaving, this copies the header and the first, and
  // the next line copies the third. When the last one leaves, Length equals Offset and the second
  // copy moves nothing.
  CopyMem(Shrunk, Nfit, Offset);
  CopyMem(Shrunk + Offset, (const UINT8 *)Nfit + Offset + RAM_DISK_NFIT_SPA_SIZE, Length - Offset);
  auto *Header = (EFI_ACPI_DESCRIPTION_HEADER *)Shrunk;
  Header->Length = (UINT32)Length;
  Checksum(Header);
  // The old table is read no more from here on, since the shrunk copy is complete.
  EFI_STATUS Status = mAcpiTableProtocol->UninstallAcpiTable(mAcpiTableProtocol, Key);
  ASSERT_EFI_ERROR(Status);
  UINTN NewKey = 0;
  Status = mAcpiTableProtocol->InstallAcpiTable(mAcpiTableProtocol, Shrunk, Length, &NewKey);
  ASSERT_EFI_ERROR(Status);
  FreePool(Shrunk);
}

// Closes its own event, so it runs once. The driver's ReadyToBoot clears its saved event before
// calling this, which keeps the unload from closing the event again.
VOID EFIAPI RamDiskAcpiCheck(EFI_EVENT Event, VOID *) {
  (void)gBS->CloseEvent(Event);
  EFI_STATUS Status =
      gBS->LocateProtocol(&gEfiAcpiTableProtocolGuid, nullptr, (VOID **)&mAcpiTableProtocol);
  if (EFI_ERROR(Status)) {
    mAcpiTableProtocol = nullptr;
    DEBUG((DEBUG_LEVEL_INFO,
           "RamDiskAcpiCheck: Cannot locate the EFI ACPI Table Protocol, "
           "unable to publish RAM disks to NFIT.\n"));
    return;
  }
  Status = gBS->LocateProtocol(&gEfiAcpiSdtProtocolGuid, nullptr, (VOID **)&mAcpiSdtProtocol);
  if (EFI_ERROR(Status)) {
    mAcpiSdtProtocol = nullptr;
    DEBUG((DEBUG_LEVEL_INFO,
           "RamDiskAcpiCheck: Cannot locate the EFI ACPI Sdt Protocol, "
           "unable to publish RAM disks to NFIT.\n"));
    // Cleared as well, so that a set table protocol implies that FindNfit can work.
    mAcpiTableProtocol = nullptr;
    return;
  }
  // The result is ignored: a disk outside reserved memory returns EFI_NOT_FOUND, which is normal,
  // and the walk goes on to the next.
  for (LIST_LINK *Link = GetFirstNode(&RamDiskList); !IsListHeadNode(&RamDiskList, Link);
       Link = GetNodeAfter(&RamDiskList, Link)) {
    (void)RamDiskPublishNfit(CR(Link, RAM_DISK_RECORD, Link, RAM_DISK_RECORD_SIGNATURE));
  }
}
