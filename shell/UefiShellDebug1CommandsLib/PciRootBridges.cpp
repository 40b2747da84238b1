// Finding the root bridges and walking their address-space descriptors.
#include "shell/UefiShellDebug1CommandsLib/PciRootBridges.h"

#include "shell/UefiShellDebug1CommandsLib/Debug1Pool.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

// Collects the root bridge handles and tests whether a value lies in a bridge's address ranges.
// The list from PciRootBridgeDescriptors goes to PciDescriptorsHold, which steps through the
// entries of one type with PciNextDescriptor. A bridge that does not support Configuration yields
// a null list with success, and a null list holds no value.
EFI_STATUS PciRootBridgeHandles(EFI_HANDLE **Handles, UINTN *Count) {
  *Handles = nullptr;
  *Count = 0;
  UINTN Size = 8;
  for (;;) {
    auto *Buffer = (EFI_HANDLE *)AllocateZeroedPool(Size);
    if (Buffer == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    EFI_STATUS Status =
        gBS->LocateHandle(ByProtocol, &gEfiPciRootBridgeIoProtocolGuid, nullptr, &Size, Buffer);
    // LocateHandle has put the size it needs in Size, so the next round allocates that much; the
    // old buffer must go first or it leaks.
    if (Status == EFI_BUFFER_TOO_SMALL) {
      Debug1FreePool(Buffer);
      continue;
    }
    if (EFI_ERROR(Status)) {
      Debug1FreePool(Buffer);
      // No bridge at all counts as success, with the null and 0 set at the start.
      return Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
    }
    *Handles = Buffer;
    *Count = Size / sizeof(EFI_HANDLE);
    return EFI_SUCCESS;
  }
}

EFI_STATUS PciRootBridgeDescriptors(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Bridge,
                                    const EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR **Descriptors) {
  VOID *Resources = nullptr;
  EFI_STATUS Status = Bridge->Configuration(Bridge, &Resources);
  *Descriptors =
      Status == EFI_SUCCESS ? (const EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *)Resources : nullptr;
  return Status == EFI_UNSUPPORTED ? EFI_SUCCESS : Status;
}

BOOLEAN PciNextDescriptor(const EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *Descriptors, UINT8 Type,
                          const EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR **Cursor) {
  if (Descriptors == nullptr) {
    return FALSE;
  }
  const EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *Next = *Cursor == nullptr ? Descriptors : *Cursor + 1;
  // The list must end in an entry with another Desc value, as that alone stops the walk when no
  // type matches.
  for (; Next->Desc == ACPI_ADDRESS_SPACE_DESCRIPTOR; Next++) {
    if (Next->ResType == Type) {
      *Cursor = Next;
      return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN PciDescriptorsHold(const EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *Descriptors, UINT8 Type,
                           UINT64 Value, BOOLEAN Bus16) {
  const EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *Cursor = nullptr;
  while (PciNextDescriptor(Descriptors, Type, &Cursor)) {
    UINT64 Minimum = Bus16 ? (Cursor->AddrRangeMin & 0xFFFF) : Cursor->AddrRangeMin;
    UINT64 Maximum = Bus16 ? (Cursor->AddrRangeMax & 0xFFFF) : Cursor->AddrRangeMax;
    if (Minimum <= Value && Value <= Maximum) {
      return TRUE;
    }
  }
  return FALSE;
}
