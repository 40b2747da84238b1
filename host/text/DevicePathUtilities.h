// The platform's device path utilities protocol (UEFI 2.10, 10.5): walking, measuring, copying
// and joining device paths, over byte vectors for the other text services and as the protocol.
#pragma once

#include <cstdint>
#include <vector>

#include "Protocol/DevicePathUtilities.h"

namespace kest::text {

// The bytes of a whole path, ending in a four-byte end node; empty for NULL or a malformed path
// (a node shorter than its header).
std::vector<uint8_t> DevicePathBytes(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
// A path of the nodes in Nodes, each a complete node, followed by the end node.
std::vector<uint8_t> JoinNodes(const std::vector<std::vector<uint8_t>> &Nodes);

// The protocol with every member a thunk; results come from the current platform's pool.
const EFI_DEVICE_PATH_UTILITIES_PROTOCOL &DevicePathUtilitiesProtocol();

// A pool copy of Bytes from the current platform, or NULL (also for empty Bytes).
VOID *PoolCopy(const void *Bytes, size_t Size);

}  // namespace kest::text
