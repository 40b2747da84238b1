// The break keys: Ctrl-C (or character 3) signals the break event, Ctrl-S halts output, and
// nothing else does either.
#include "shell/core/ShellInfo.h"
#include "shell/core/ShellMain.h"
#include "shell/core/ShellProtocol.h"
#include "shell/lib/ShellCommandLib.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/shell/core/ShellRunFixture.h"

namespace kest::shell::test {
namespace {

using BreakKeysTest = ShellRun;

// Hands key records straight to BreakKeyNotify and looks at its two effects, the signalled break
// event and the OutputHalted flag. Both are state of the running shell and not of the test, so
// they are reset before each key of the table, and each test ends with the output going again.
TEST_F(BreakKeysTest, OnlyControlCAndControlSAct) {
  constexpr UINT32 kValid = EFI_SHIFT_STATE_VALID;
  struct Case {
    CHAR16 Char;
    UINT32 Shift;
    bool Break;
    bool Halt;
  };
  // Character 3 breaks without any shift state, but 0x13 halts only with Control held. Shift
  // together with Control turns the 'c' key off, and a capital 'C' does not count.
  const Case Cases[] = {
      {u'c', kValid | EFI_LEFT_CONTROL_PRESSED, true, false},
      {u'c', kValid | EFI_RIGHT_CONTROL_PRESSED, true, false},
      {3, 0, true, false},
      {3, kValid | EFI_LEFT_SHIFT_PRESSED, true, false},
      {u'c', 0, false, false},
      {u'c', kValid | EFI_LEFT_CONTROL_PRESSED | EFI_LEFT_SHIFT_PRESSED, false, false},
      {u'C', kValid | EFI_LEFT_CONTROL_PRESSED, false, false},
      {u's', kValid | EFI_LEFT_CONTROL_PRESSED, false, true},
      {0x13, kValid | EFI_RIGHT_CONTROL_PRESSED, false, true},
      {u's', 0, false, false},
      {0x13, 0, false, false},
  };
  // Checking a signalled event also clears it, so a break from the previous case cannot pass for
  // one of this case.
  for (const Case &C : Cases) {
    (VOID) gBS->CheckEvent(ShellProtocolTable.ExecutionBreak);
    ShellInfoObject.OutputHalted = FALSE;
    EFI_KEY_DATA Key = {};
    Key.Key.UnicodeChar = C.Char;
    Key.KeyState.KeyShiftState = C.Shift;
    EXPECT_EQ(BreakKeyNotify(&Key), EFI_SUCCESS) << int(C.Char) << " " << C.Shift;
    EXPECT_EQ(gBS->CheckEvent(ShellProtocolTable.ExecutionBreak) == EFI_SUCCESS, C.Break)
        << int(C.Char) << " " << C.Shift;
    EXPECT_EQ(ShellInfoObject.OutputHalted == TRUE, C.Halt) << int(C.Char) << " " << C.Shift;
  }
  ShellInfoObject.OutputHalted = FALSE;
}

TEST_F(BreakKeysTest, ControlSLeavesTheOutputGoingWhileAnEditorRuns) {
  EFI_KEY_DATA Key = {};
  Key.Key.UnicodeChar = u's';
  Key.KeyState.KeyShiftState = EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED;
  // The same key is sent twice with only this setting changed, so the setting alone decides
  // whether it halts.
  ShellCommandSetOutputHaltKey(FALSE);
  EXPECT_EQ(BreakKeyNotify(&Key), EFI_SUCCESS);
  EXPECT_FALSE(ShellInfoObject.OutputHalted);
  ShellCommandSetOutputHaltKey(TRUE);
  EXPECT_EQ(BreakKeyNotify(&Key), EFI_SUCCESS);
  EXPECT_TRUE(ShellInfoObject.OutputHalted);
  ShellInfoObject.OutputHalted = FALSE;
}

}  // namespace
}  // namespace kest::shell::test
