// drvdiag in list mode and in each diagnostic mode against the test image's bus driver.
#include <gtest/gtest.h>

#include "tests/shell/UefiShellDriver1CommandsLib/Driver1Fixture.h"

namespace kest::shell::test {
namespace {

using DrvdiagTest = ConnectedTest;

// Without -c a managed controller gets one line with Child[00], whatever children it has. With -c
// that line gives way to one line for each child, in the order of Kids.
TEST_F(DrvdiagTest, ListsDriversControllersAndChildren) {
  EXPECT_EQ(Run(u"drvdiag"), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), u"Available Diagnostics.\r\nDriver [" + B + u"]: \r\n  Drv[" + B +
                              u"] Ctrl[" + R + u"] Child[00]\r\n");
  EXPECT_EQ(Run(u"drvdiag -c"), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), u"Available Diagnostics.\r\nDriver [" + B + u"]: \r\n  Drv[" + B +
                              u"] Ctrl[" + R + u"] Child[" + Number(Kids[0]) + u"]\r\n  Drv[" + B +
                              u"] Ctrl[" + R + u"] Child[" + Number(Kids[1]) + u"]\r\n");
}

// Each row pairs a line with the shell's result and the exact text. A driver's Success becomes
// SHELL_SUCCESS, and its Unsupported becomes SHELL_NOT_FOUND while the result line is still
// printed.
TEST_F(DrvdiagTest, RunsEachModeAndReportsTheDriversStatus) {
  struct Case {
    std::u16string Line;
    SHELL_STATUS Result;
    std::u16string Output;
  };
  const std::u16string Kid0 = Number(Kids[0]);
  // The printed triple is driver, controller, child, with 00 where no child takes part. So -s
  // alone gives one line ending in 00, while -s -c gives one line for each child and none for the
  // controller by itself.
  const Case Cases[] = {
      {u"drvdiag -s", SHELL_SUCCESS, u"DrvDiag - (" + B + u"," + R + u",00) Result Success.\r\n"},
      {u"drvdiag -e -l en-US", SHELL_SUCCESS,
       u"DrvDiag - (" + B + u"," + R + u",00) Result Success.\r\n"},
      {u"drvdiag -e -l eng", SHELL_SUCCESS,
       u"DrvDiag - (" + B + u"," + R + u",00) Result Success.\r\n"},
      {u"drvdiag -m", SHELL_NOT_FOUND,
       u"DrvDiag - (" + B + u"," + R + u",00) Result Unsupported.\r\n"},
      {u"drvdiag -s -c " + B, SHELL_SUCCESS,
       u"DrvDiag - (" + B + u"," + R + u"," + Kid0 + u") Result Success.\r\nDrvDiag - (" + B +
           u"," + R + u"," + Number(Kids[1]) + u") Result Success.\r\n"},
      {u"drvdiag -s " + B + u" " + R + u" " + Kid0, SHELL_SUCCESS,
       u"DrvDiag - (" + B + u"," + R + u"," + Kid0 + u") Result Success.\r\n"},
      // The device driver has no diagnostics.
      {u"drvdiag -s " + Number(DeviceDriver()) + u" " + Kid0, SHELL_NOT_FOUND,
       u"DrvDiag - (" + Number(DeviceDriver()) + u"," + Kid0 + u",00) Result Unsupported.\r\n"},
  };
  for (const Case &Each : Cases) {
    EXPECT_EQ(Run(Each.Line), Each.Result) << Narrow(Each.Line);
    EXPECT_EQ(TakeOutput(), Each.Output) << Narrow(Each.Line);
  }
}

// The result is SHELL_INVALID_PARAMETER for every row, so only the message tells the refusals
// apart.
TEST_F(DrvdiagTest, BadLinesAndMistypedHandlesAreRefused) {
  struct Case {
    std::u16string Line;
    std::u16string Output;
  };
  // Three handles are the most a line can carry, so "1 2 3 4" is refused by count before any of
  // them is looked up. zz is no hexadecimal number and 7FF is one that names no handle, yet both
  // get the same message. The last row joins -c with an explicit child and is refused without any
  // text.
  const Case Cases[] = {
      {u"drvdiag -s -e", u"drvdiag: Too many arguments\r\n"},
      {u"drvdiag 1 2 3 4", u"drvdiag: Too many arguments\r\n"},
      {u"drvdiag -l", u"drvdiag: Missing argument for flag - '-l'\r\n"},
      {u"drvdiag -x", u"drvdiag: Unknown flag - '-x'\r\n"},
      // A mistyped handle never widens the run to every driver.
      {u"drvdiag -s zz", u"drvdiag: Handle - 'zz' not found\r\n"},
      {u"drvdiag -s 7FF", u"drvdiag: Handle - '7FF' not found\r\n"},
      {u"drvdiag -c " + B + u" " + R + u" " + Number(Kids[0]), u""},
  };
  for (const Case &Each : Cases) {
    EXPECT_EQ(Run(Each.Line), SHELL_INVALID_PARAMETER) << Narrow(Each.Line);
    EXPECT_EQ(TakeOutput(), Each.Output) << Narrow(Each.Line);
  }
}

}  // namespace
}  // namespace kest::shell::test
