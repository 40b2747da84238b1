// The debug port probe of one image (this program): nothing touches the port before the first
// printed message, which probes it once for the life of the image.
#include <gtest/gtest.h>

#include "host/vm/Machine.h"
#include "support/base/debug/Debug.h"

namespace {

using kest::vm::PortAccess;
using kest::vm::PortAccessKind;
using kest::vm::TheMachine;

TEST(DebugProbe, SilentLevelsNeverProbeAndThePortIsProbedOnce) {
  DebugLog(DEBUG_LEVEL_VERBOSE, "verbose\n");
  DebugLog(DEBUG_LEVEL_DEPEX, "depex\n");
  DebugLog(DEBUG_LEVEL_MTRR, "mtrr\n");
  EXPECT_TRUE(TheMachine().Ports.Trace().empty());

  DebugLog(DEBUG_LEVEL_INFO, "one\n");
  DebugLog(DEBUG_LEVEL_ERROR, "two\n");
  EXPECT_TRUE(DebugIoPortPresent());
  const std::vector<PortAccess> Expected = {
      {PortAccessKind::In, 0x402, 1, 1, 0xE9},
      {PortAccessKind::OutString, 0x402, 1, 5, 0},
      {PortAccessKind::OutString, 0x402, 1, 5, 0},
  };
  EXPECT_EQ(TheMachine().Ports.Trace(), Expected);
  EXPECT_EQ(TheMachine().Debug.Output(), "one\r\ntwo\r\n");
}

}  // namespace
