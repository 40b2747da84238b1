// Reading and writing single device path nodes.
#include "support/uefi/DevicePathNode.h"

#include "support/base/debug/Debug.h"
#include "support/base/memory/Unaligned.h"

// The shell's failed assertion returns, so a NULL node is tested again: the readers then see
// a node of type 0 and length 0, the writers write nothing.
UINT8 DevicePathType(const VOID *Node) {
  // clang-format off
  ASSERT(Node != ((void *) 0));
  // clang-format on
  return Node != nullptr ? ((const EFI_DEVICE_PATH_PROTOCOL *)Node)->Type : 0;
}

UINT8 DevicePathSubType(const VOID *Node) {
  // clang-format off
  ASSERT(Node != ((void *) 0));
  // clang-format on
  return Node != nullptr ? ((const EFI_DEVICE_PATH_PROTOCOL *)Node)->SubType : 0;
}

UINTN GetDevicePathNodeLength(const VOID *Node) {
  // clang-format off
  ASSERT(Node != ((void *) 0));
  // clang-format on
  return Node != nullptr ? UnalignedRead16(((const EFI_DEVICE_PATH_PROTOCOL *)Node)->Length) : 0;
}

EFI_DEVICE_PATH_PROTOCOL *GetNextDevicePathNode(const VOID *Node) {
  // clang-format off
  ASSERT(Node != ((void *) 0));
  // clang-format on
  if (Node == nullptr) {
    return nullptr;
  }
  return (EFI_DEVICE_PATH_PROTOCOL *)((const UINT8 *)Node + GetDevicePathNodeLength(Node));
}

BOOLEAN IsDevicePathEndTypeNode(const VOID *Node) {
  // clang-format off
  ASSERT(Node != ((void *) 0));
  // clang-format on
  return DevicePathType(Node) == END_DEVICE_PATH_TYPE;
}

BOOLEAN IsDevicePathEnd(const VOID *Node) {
  // clang-format off
  ASSERT(Node != ((void *) 0));
  // clang-format on
  return IsDevicePathEndTypeNode(Node) && DevicePathSubType(Node) == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

VOID WriteDevicePathEndNode(VOID *Node) {
  // clang-format off
  ASSERT(Node != ((void *) 0));
  // clang-format on
  if (Node == nullptr) {
    return;
  }
  auto *End = (EFI_DEVICE_PATH_PROTOCOL *)Node;
  End->Type = END_DEVICE_PATH_TYPE;
  End->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  UnalignedWrite16(End->Length, END_DEVICE_PATH_LENGTH);
}

UINTN DevicePathSizeWithin(const VOID *Path, UINTN MaxSize) {
  if (Path == nullptr) {
    return 0;
  }
  constexpr UINTN kHeader = sizeof(EFI_DEVICE_PATH_PROTOCOL);
  for (UINTN Walked = 0; Walked + kHeader <= MaxSize;) {
    const UINT8 *Node = (const UINT8 *)Path + Walked;
    UINTN Length = GetDevicePathNodeLength(Node);
    if (Length < kHeader || Length > MaxSize - Walked) {
      return 0;
    }
    Walked += Length;
    if (IsDevicePathEnd(Node)) {
      // A longer end node would be measured differently by whoever reads the path next.
      return Length == kHeader ? Walked : 0;
    }
  }
  return 0;
}

VOID WriteDevicePathNodeLength(VOID *Node, UINTN Length) {
  // clang-format off
  ASSERT(Node != ((void *) 0));
  ASSERT((Length >= sizeof (EFI_DEVICE_PATH_PROTOCOL)) && (Length < 0x00010000));
  // clang-format on
  // A length that does not fit would be cut to 16 bits and break the path.
  if (Node == nullptr || Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Length > 0xFFFF) {
    return;
  }
  UnalignedWrite16(((EFI_DEVICE_PATH_PROTOCOL *)Node)->Length, (UINT16)Length);
}

const EFI_GUID *GetFvFileNameFromDevicePathNode(
    const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH *FvDevicePathNode) {
  // clang-format off
  ASSERT(FvDevicePathNode != ((void *) 0));
  // clang-format on
  if (FvDevicePathNode != nullptr &&
      DevicePathType(&FvDevicePathNode->Header) == MEDIA_DEVICE_PATH &&
      DevicePathSubType(&FvDevicePathNode->Header) == MEDIA_PIWG_FW_FILE_DP) {
    return &FvDevicePathNode->FvFileName;
  }
  return nullptr;
}
