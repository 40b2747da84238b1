// The shell protocol's Execute in place (with "-nonest"): the line runs through the shell's
// runner, and an environment holds only for it, in storage and in the cache alike.
#include "Guid/ShellVariable.h"
#include "shell/core/Environment.h"
#include "shell/core/ShellInfo.h"
#include "tests/shell/core/ShellRunFixture.h"

namespace kest::shell::test {
namespace {

class ExecuteTest : public ShellRun {
 protected:
  void SetUp() override {
    ShellRun::SetUp();
    ShellInfoObject.ShellInitSettings.Bits |= SHELL_INIT_NO_NEST;
    ASSERT_EQ(Harness().WriteVariable(u"nonesting", gShellVariableGuid, 2, u"tRUE"), EFI_SUCCESS);
  }
  void TearDown() override {
    ShellInfoObject.ShellInitSettings.Bits &= static_cast<UINT16>(~SHELL_INIT_NO_NEST);
    ShellRun::TearDown();
  }
};

TEST_F(ExecuteTest, InPlaceRunsTheLineAndGivesTheCommandsStatus) {
  EFI_HANDLE Parent = Harness().Image();
  EFI_STATUS Code = EFI_ABORTED;
  std::u16string Line = u"fail 9";
  EXPECT_EQ(Harness().Shell()->Execute(&Parent, Line.data(), nullptr, &Code), EFI_SUCCESS);
  EXPECT_EQ(Code, 9u | (1ull << 63));
  ASSERT_EQ(Log().Words.size(), 1u);
}

TEST_F(ExecuteTest, AnEnvironmentHoldsOnlyForTheLine) {
  ASSERT_EQ(ShellEnvSetInternal(u"saved", u"forever", FALSE), EFI_SUCCESS);
  ASSERT_EQ(ShellEnvSetInternal(u"temp", u"before", TRUE), EFI_SUCCESS);
  std::u16string Only = u"only=this";
  CHAR16 *Environment[] = {Only.data(), nullptr};
  EFI_HANDLE Parent = Harness().Image();
  std::u16string Line = u"probe %only% %temp% %saved%";
  EXPECT_EQ(Harness().Shell()->Execute(&Parent, Line.data(), Environment, nullptr), EFI_SUCCESS);
  ASSERT_EQ(Log().Words.size(), 1u);
  // The temporary set replaces the volatile variables; non-volatile ones stay.
  EXPECT_EQ(Log().Words[0], (std::vector<std::u16string>{u"probe", u"this", u"forever"}));
  // Afterwards neither storage nor the cache knows the temporary name.
  EXPECT_EQ(Variable(u"only"), u"(none)");
  EXPECT_EQ(Harness().Shell()->GetEnv(u"only"), nullptr);
  EXPECT_EQ(Text(Harness().Shell()->GetEnv(u"temp")), u"before");
  EXPECT_EQ(Text(Harness().Shell()->GetEnv(u"saved")), u"forever");
}

}  // namespace
}  // namespace kest::shell::test
