// The platform's device-path-from-text protocol (UEFI 2.10, 10.6): the texts that
// DevicePathToText writes, in full, display-only or shortcut form, back to nodes and paths.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "Protocol/DevicePathFromText.h"

namespace kest::text {

// One node, without an end node; text that is no known node kind is a file-path node.
std::optional<std::vector<uint8_t>> TextToDeviceNode(std::u16string_view Text);
// Nodes separated by "/", instances by ","; the result ends in the end node.
std::optional<std::vector<uint8_t>> TextToDevicePath(std::u16string_view Text);

// The protocol with every member a thunk; results come from the current platform's pool.
const EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL &DevicePathFromTextProtocol();

}  // namespace kest::text
