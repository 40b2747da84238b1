// The main of every unit-test program: each test starts on a new simulated machine.
#include <gtest/gtest.h>

#include "host/vm/Machine.h"

namespace {

class FreshMachine : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo &) override { kest::vm::ResetMachine(); }
};

}  // namespace

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new FreshMachine);
  return RUN_ALL_TESTS();
}
