// Finding the network interface behind a handle and reading its addresses.
#include "support/net/NetNic.h"

#include "Protocol/DevicePath.h"
#include "Protocol/ManagedNetwork.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/base/print/Print.h"
#include "support/net/NetServiceChild.h"
#include "support/uefi/DevicePathNode.h"
#include "support/uefi/DevicePathUtilities.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Answers questions about the network interface behind a service handle. NetLibLocateSnp looks for
// the simple network protocol on the handle and then along its device path; NetLibReadMacAddress
// builds on it and turns to a temporary managed network child when nothing is found.
// NetLibFormatMacString joins that address with the id NetLibFindVlanId takes from the device
// path. NetLibFindNicHandle works separately, from the records of who opened a protocol. Nothing
// is remembered between calls.
constexpr UINTN kVlanDigits = 4;

// The cap keeps the copy inside EFI_MAC_ADDRESS whatever size the mode data gives. For a 6-byte
// address only those 6 bytes of *MacAddress are written.
VOID CopyAddress(const EFI_SIMPLE_NETWORK_MODE *Mode, EFI_MAC_ADDRESS *MacAddress,
                 UINTN *AddressSize) {
  *AddressSize = MIN((UINTN)Mode->HwAddressSize, (UINTN)sizeof(EFI_MAC_ADDRESS));
  CopyMem(MacAddress, &Mode->CurrentAddress, *AddressSize);
}

// The mode data through a managed network child, for an interface whose simple network protocol
// is not reachable from here.
[[nodiscard]] EFI_STATUS ReadModeThroughMnp(EFI_HANDLE ServiceHandle,
                                            EFI_SIMPLE_NETWORK_MODE *Mode) {
  EFI_HANDLE Child = nullptr;
  EFI_HANDLE Image = gImageHandle;
  EFI_STATUS Status = NetLibAddServiceChild(ServiceHandle, Image,
                                            &gEfiManagedNetworkServiceBindingProtocolGuid, &Child);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp = nullptr;
  // The child exists from here on, so a failure is kept in Status and falls through to the removal
  // instead of returning.
  Status = gBS->HandleProtocol(Child, &gEfiManagedNetworkProtocolGuid, (VOID **)&Mnp);
  if (!EFI_ERROR(Status)) {
    Status = Mnp->GetModeData(Mnp, nullptr, Mode);
    // An unconfigured child still knows the interface.
    if (Status == EFI_NOT_STARTED) {
      Status = EFI_SUCCESS;
    }
  }
  (VOID) NetLibRemoveServiceChild(ServiceHandle, Image,
                                  &gEfiManagedNetworkServiceBindingProtocolGuid, Child);
  return Status;
}

}  // namespace

EFI_HANDLE NetLibLocateSnp(EFI_HANDLE ServiceHandle, EFI_SIMPLE_NETWORK_PROTOCOL **Snp) {
  EFI_SIMPLE_NETWORK_PROTOCOL *Found = nullptr;
  EFI_STATUS Status =
      gBS->HandleProtocol(ServiceHandle, &gEfiSimpleNetworkProtocolGuid, (VOID **)&Found);
  if (!EFI_ERROR(Status)) {
    if (Snp != nullptr) {
      *Snp = Found;
    }
    return ServiceHandle;
  }
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = nullptr;
  Status = gBS->HandleProtocol(ServiceHandle, &gEfiDevicePathProtocolGuid, (VOID **)&DevicePath);
  if (EFI_ERROR(Status)) {
    return nullptr;
  }
  EFI_HANDLE SnpHandle = nullptr;
  // Finds the handle nearest to the end of the path that carries the protocol, such as the
  // physical interface below a VLAN handle. The call advances DevicePath past the matched part,
  // which is harmless to the handle's own path because only the local pointer moves.
  Status = gBS->LocateDevicePath(&gEfiSimpleNetworkProtocolGuid, &DevicePath, &SnpHandle);
  if (EFI_ERROR(Status)) {
    return nullptr;
  }
  Status = gBS->HandleProtocol(SnpHandle, &gEfiSimpleNetworkProtocolGuid, (VOID **)&Found);
  if (EFI_ERROR(Status)) {
    return nullptr;
  }
  if (Snp != nullptr) {
    *Snp = Found;
  }
  return SnpHandle;
}

[[nodiscard]] EFI_STATUS NetLibReadMacAddress(EFI_HANDLE ServiceHandle, EFI_MAC_ADDRESS *MacAddress,
                                              UINTN *AddressSize) {
  ASSERT((MacAddress != nullptr) && (AddressSize != nullptr));
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp = nullptr;
  if (NetLibLocateSnp(ServiceHandle, &Snp) != nullptr) {
    CopyAddress(Snp->Mode, MacAddress, AddressSize);
    return EFI_SUCCESS;
  }
  EFI_SIMPLE_NETWORK_MODE Mode;
  // Fields that GetModeData leaves alone then read as 0.
  ZeroMem(&Mode, sizeof(Mode));
  EFI_STATUS Status = ReadModeThroughMnp(ServiceHandle, &Mode);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CopyAddress(&Mode, MacAddress, AddressSize);
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS NetLibFormatMacString(EFI_HANDLE ServiceHandle, EFI_HANDLE ImageHandle,
                                               CHAR16 **MacString) {
  ASSERT(MacString != nullptr);
  EFI_MAC_ADDRESS MacAddress;
  UINTN HwAddressSize = 0;
  EFI_STATUS Status = NetLibReadMacAddress(ServiceHandle, &MacAddress, &HwAddressSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Two digits per byte, "\" and the VLAN id's four digits, and the NUL.
  UINTN Characters = 2 * HwAddressSize + 1 + kVlanDigits + 1;
  // Six address bytes take 12 + 1 + 4 + 1 = 18 characters, or 36 bytes. Room for the VLAN part is
  // reserved even if there is none.
  CHAR16 *String = (CHAR16 *)AllocateZeroedPool(Characters * sizeof(CHAR16));
  if (String == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  constexpr UINTN Flags = PRINT_RADIX_HEX | PRINT_ZERO_PAD;
  CHAR16 *Cursor = String;
  for (UINTN Index = 0; Index < HwAddressSize; Index++, Cursor += 2) {
    // The size passed is what remains from Cursor, in bytes: 36 for the first of six address
    // bytes, 16 for the last. PRINT_ZERO_PAD keeps two digits for small values, so 0x0A gives "0A"
    // and Cursor can move by 2.
    Status =
        UnicodeNumberToStringS(Cursor, (Characters - (UINTN)(Cursor - String)) * sizeof(CHAR16),
                               Flags, MacAddress.Addr[Index], 2);
    ASSERT_EFI_ERROR(Status);
  }
  UINT16 VlanId = NetLibFindVlanId(ServiceHandle);
  if (VlanId != 0) {
    *Cursor++ = u'\\';
    // After six address bytes and the separator 13 of 18 characters are used; the 5 left hold four
    // digits and the NUL. Id 100 becomes "0064".
    Status =
        UnicodeNumberToStringS(Cursor, (Characters - (UINTN)(Cursor - String)) * sizeof(CHAR16),
                               Flags, VlanId, kVlanDigits);
    ASSERT_EFI_ERROR(Status);
  }
  *MacString = String;
  return EFI_SUCCESS;
}

// Since 0 stands for "none", a VLAN node whose id is 0 cannot be told from a missing one.
UINT16 NetLibFindVlanId(EFI_HANDLE ServiceHandle) {
  EFI_DEVICE_PATH_PROTOCOL *Node = GetHandleDevicePath(ServiceHandle);
  if (Node == nullptr) {
    return 0;
  }
  while (!IsDevicePathEnd(Node)) {
    if (DevicePathType(Node) == MESSAGING_DEVICE_PATH && DevicePathSubType(Node) == MSG_VLAN_DP &&
        GetDevicePathNodeLength(Node) >= sizeof(VLAN_DEVICE_PATH)) {
      UINT16 VlanId;
      // Device path nodes are packed and may lie at any address, so the id is copied out instead
      // of being read through a UINT16 pointer.
      CopyMem(&VlanId, (UINT8 *)Node + offsetof(VLAN_DEVICE_PATH, VlanId), sizeof(VlanId));
      return VlanId;
    }
    // A node shorter than its header would never end the walk.
    if (GetDevicePathNodeLength(Node) < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return 0;
    }
    Node = GetNextDevicePathNode(Node);
  }
  return 0;
}

EFI_HANDLE NetLibFindNicHandle(EFI_HANDLE Controller, const EFI_GUID *ProtocolGuid) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *OpenBuffer = nullptr;
  UINTN OpenCount = 0;
  EFI_STATUS Status =
      gBS->OpenProtocolInformation(Controller, ProtocolGuid, &OpenBuffer, &OpenCount);
  if (EFI_ERROR(Status)) {
    return nullptr;
  }
  EFI_HANDLE Handle = nullptr;
  for (UINTN Index = 0; Index < OpenCount; Index++) {
    // Testing the bit also accepts a driver that combined it with exclusive access. The first
    // match wins.
    if ((OpenBuffer[Index].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) {
      Handle = OpenBuffer[Index].ControllerHandle;
      break;
    }
  }
  if (OpenBuffer != nullptr) {
    // The boot service allocates the array and leaves it to the caller to free; Handle is a copied
    // value and outlives it.
    FreePool(OpenBuffer);
  }
  return Handle;
}
