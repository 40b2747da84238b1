// The main of every unit-test program: each test starts on a new simulated machine. Under CI
// (KEST_CI set, as .ci/run sets it) a skipped test fails the program: CI runs as root with every
// peer installed, so a skip there means a test that silently did not run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "host/vm/Machine.h"

namespace {

class FreshMachine : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo &) override { kest::vm::ResetMachine(); }
};

// The skipped tests' names, one line each; TRUE when there was any.
bool ReportSkips(const testing::UnitTest &Tests) {
  bool Any = false;
  for (int Suite = 0; Suite < Tests.total_test_suite_count(); Suite++) {
    const testing::TestSuite *Cases = Tests.GetTestSuite(Suite);
    for (int Case = 0; Case < Cases->total_test_count(); Case++) {
      const testing::TestInfo *Info = Cases->GetTestInfo(Case);
      if (Info->result() != nullptr && Info->result()->Skipped()) {
        std::fprintf(stderr, "KEST_CI: %s.%s was skipped; under CI that is a failure\n",
                     Cases->name(), Info->name());
        Any = true;
      }
    }
  }
  return Any;
}

}  // namespace

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new FreshMachine);
  int Status = RUN_ALL_TESTS();
  const char *Ci = std::getenv("KEST_CI");
  if (Status == 0 && Ci != nullptr && *Ci != '\0' &&
      ReportSkips(*testing::UnitTest::GetInstance())) {
    return 1;
  }
  return Status;
}
