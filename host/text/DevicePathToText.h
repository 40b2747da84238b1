// The platform's device-path-to-text protocol (UEFI 2.10, 10.6): the text of each node kind,
// with the display-only form (fewer fields) and the shortcut forms of terminal vendor nodes.
#pragma once

#include <optional>
#include <string>

#include "Protocol/DevicePathToText.h"

namespace kest::text {

// Node is read up to its own length; a node too short for its kind gets the generic
// Path(type,subtype,data) text.
std::u16string DeviceNodeText(const EFI_DEVICE_PATH_PROTOCOL *Node, bool DisplayOnly,
                              bool AllowShortcuts);
// Nodes joined by "/", instances by ","; nothing for a malformed path.
std::optional<std::u16string> DevicePathText(const EFI_DEVICE_PATH_PROTOCOL *Path, bool DisplayOnly,
                                             bool AllowShortcuts);

// The protocol with every member a thunk; texts come from the current platform's pool.
const EFI_DEVICE_PATH_TO_TEXT_PROTOCOL &DevicePathToTextProtocol();

}  // namespace kest::text
