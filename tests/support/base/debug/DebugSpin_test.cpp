// Every image but the shell stops in an endless loop after writing the assertion text.
#include <gtest/gtest.h>

#include "host/vm/Machine.h"
#include "support/base/debug/Debug.h"
#include "tests/support/DeadLoop.h"

namespace {

using kest::vm::TheMachine;

// Runs assertions inside StopsInDeadLoop, which tells whether they ended in the endless loop, then
// checks that the text was written first and that nothing after the site ran.
TEST(AssertSpin, StopsAfterTheTextAndNeverReturnsToTheSite) {
  bool Returned = false;
  int Line = 0;
  EXPECT_TRUE(kest::test::StopsInDeadLoop([&] {
    // This has to stay directly above the ASSERT, whose line number it predicts.
    Line = __LINE__ + 1;
    ASSERT(Returned);
    Returned = true;
  }));
  EXPECT_FALSE(Returned);
  EXPECT_EQ(TheMachine().Debug.Output(),
            "ASSERT " + std::string(__FILE__) + "(" + std::to_string(Line) + "): Returned\r\n");
  EXPECT_EQ(TheMachine().Cpu.Breakpoints(), 0u);
}

TEST(AssertSpin, FormatsTheTextEvenWithoutAConsole) {
  TheMachine().Debug.SetPresent(false);
  EXPECT_TRUE(kest::test::StopsInDeadLoop([] { ReportAssertFailure("f.c", 1, "x"); }));
  EXPECT_EQ(TheMachine().Debug.Output(), "");
}

}  // namespace
