#include "test_support/wait_until.h"

#include <gtest/gtest.h>

namespace test_support {
namespace {

using namespace std::chrono_literals;

TEST(WaitUntil, AnswersAsSoonAsTheConditionHolds) {
  int asked = 0;
  EXPECT_TRUE(wait_until([&] { return ++asked == 3; }, 60s, 1ms));
  EXPECT_EQ(asked, 3);
}

TEST(WaitUntil, AsksOnceMoreAtTheLimitAndAnswersFalseWhenItNeverHolds) {
  int asked = 0;
  EXPECT_FALSE(wait_until([&] { return ++asked < 0; }, 0ms));
  EXPECT_EQ(asked, 1);
  // Met only by the last look at the limit.
  asked = 0;
  EXPECT_TRUE(wait_until([&] { return ++asked == 1; }, 0ms));
}

}  // namespace
}  // namespace test_support
