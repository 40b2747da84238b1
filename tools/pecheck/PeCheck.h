// Checks that a file is a UEFI image the firmware can load: PE32+, x64, the declared subsystem,
// relocatable, self-contained, with its entry point in code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kest::tools {

// The subsystem number of a kest_image SUBSYSTEM name, if it is one.
std::optional<uint16_t> SubsystemFromName(const std::string &Name);

// Empty when Image passes every check, else what is wrong, one reason per entry.
std::vector<std::string> CheckUefiImage(const std::vector<uint8_t> &Image, uint16_t Subsystem);

}  // namespace kest::tools
