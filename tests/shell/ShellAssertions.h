// The shell's programming-error checks as tests see them: the call prints the assertion's text
// to the debug port and executes one breakpoint, then returns.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "host/vm/Machine.h"

namespace kest::shell::test {

inline void ExpectShellAssertion(const char *Text, const std::function<void()> &Call) {
  UINT64 Before = vm::TheMachine().Cpu.Breakpoints();
  size_t Logged = vm::TheMachine().Debug.Output().size();
  Call();
  EXPECT_EQ(vm::TheMachine().Cpu.Breakpoints(), Before + 1) << Text;
  std::string Output = vm::TheMachine().Debug.Output().substr(Logged);
  EXPECT_NE(Output.find(std::string(": ") + Text + "\r\n"), std::string::npos) << Output;
}

}  // namespace kest::shell::test
