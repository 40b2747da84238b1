// GUIDs in registry form ("8C8CE578-8A3D-4F1C-9935-896185C32DD3") and their 16 bytes as
// firmware stores them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kest::fvbuild {

using EFI_GUID_BYTES = std::array<uint8_t, 16>;

bool ParseGuid(const std::string &Text, EFI_GUID_BYTES *Guid);

}  // namespace kest::fvbuild
