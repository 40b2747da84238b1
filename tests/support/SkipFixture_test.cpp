// A program whose one test skips: the tests' main lets it pass, unless KEST_CI is set.
#include <gtest/gtest.h>

TEST(SkipFixture, Skips) { GTEST_SKIP() << "a peer that is not installed"; }
