// The dependency-expression compiler: infix text over PPI GUIDs to the PEI byte code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kest::fvbuild {

// "A AND (B OR NOT C)", where A, B and C are GUIDs in registry form and TRUE and FALSE are
// constants; NOT binds tighter than AND, AND tighter than OR. The result ends with END.
// Throws std::runtime_error naming the position of a syntax error.
std::vector<uint8_t> CompileDepex(const std::string &Expression);

}  // namespace kest::fvbuild
