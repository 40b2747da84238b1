// PE32+ images in the forms a firmware volume holds them: the terse (TE) form, and images
// rebased to the flash address they run from in place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kest::fvbuild {

using Bytes = std::vector<uint8_t>;

// The TE form of a PE32 or PE32+ image: laid out as it runs, with a 40-byte TE header in place
// of everything before the section table. Throws std::runtime_error naming the problem for
// anything else.
Bytes ConvertToTe(const Bytes &Pe);

// Lays the image out as it runs (headers and each section at its address, .bss zeroed) and
// applies its base relocations for NewBase, so that it runs in place at NewBase. The result
// is SizeOfImage bytes long; the image's own file layout is not kept.
Bytes RebaseInPlace(const Bytes &Pe, uint64_t NewBase);

}  // namespace kest::fvbuild
