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
// The bytes of the path at Path up to and including its end-of-entire-path node, when every
// node's header and length lie within MaxSize bytes, no node is shorter than its header and the
// final end node is its header alone; 0 otherwise. For paths read from outside (variables,
// files), before any other routine walks them.
UINTN DevicePathSizeWithin(const VOID *Path, UINTN MaxSize);
// Length is 4 to 0xFFFF; stored unaligned.
VOID WriteDevicePathNodeLength(VOID *Node, UINTN Length);
// The file-name GUID of a firmware-volume file node, or NULL for any other node.
const EFI_GUID *GetFvFileNameFromDevicePathNode(
    const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH *FvDevicePathNode);
