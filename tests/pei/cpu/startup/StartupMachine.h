// The processor start-up module's tests: a miniature PEI phase on the simulated processor with
// a configuration database that serves the page-table encryption mask.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Pi/Hob.h"
#include "Ppi/Pcd.h"
#include "host/vm/Machine.h"
#include "tests/pei/PeiTestMachine.h"
#include "tests/pei/cpu/startup/PageWalk.h"

namespace kest::test {

class StartupMachine : public PeiTestMachine {
 public:
  static constexpr uint64_t kEfer = 0xC0000080;
  static constexpr uint64_t kLongModeEfer = 0x500;  // LME and LMA

  // The tables of the widest cases take a few MB of pages.
  explicit StartupMachine(size_t HeapSize = 8u << 20);

  // The page-table encryption mask the database hands out.
  static uint64_t EncryptionMask;
};

// The assertion texts that failed so far; the log's other lines left out.
std::vector<std::string> FailedAssertions();

}  // namespace kest::test
