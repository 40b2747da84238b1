// Reading and writing single device path nodes: header fields, lengths at any alignment, the
// end nodes and the firmware-volume file node.
#pragma once

#include "Protocol/DevicePath.h"

UINT8 DevicePathType(const VOID *Node);
UINT8 DevicePathSubType(const VOID *Node);
// The 16-bit length, read unaligned.
UINTN GetDevicePathNodeLength(const VOID *Node);
EFI_DEVICE_PATH_PROTOCOL *GetNextDevicePathNode(const VOID *Node);
// Either end node: of the whole path or of one instance.
BOOLEAN IsDevicePathEndTypeNode(const VOID *Node);
// The end of the whole path only.
BOOLEAN IsDevicePathEnd(const VOID *Node);
VOID WriteDevicePathEndNode(VOID *Node);
// Length is 4 to 0xFFFF; stored unaligned.
VOID WriteDevicePathNodeLength(VOID *Node, UINTN Length);
// The file-name GUID of a firmware-volume file node, or NULL for any other node.
const EFI_GUID *GetFvFileNameFromDevicePathNode(
    const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH *FvDevicePathNode);
