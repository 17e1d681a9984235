/*
 * Small functions returning Expected are chained through ORVANE_TRY to show that values pass on
 * and the first error leaves the enclosing function. Further tests cover move-only values, error
 * conversion and the generated error names, and death tests cover reading the side that is not
 * held.
 */
#include "base/expected.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/error_list.h"

namespace {

#define SAMPLE_ERROR_LIST(X)      \
  X(Timeout, "no answer in time") \
  X(Refused, "the peer refused")
BASE_DEFINE_ERROR_LIST(SampleError, SAMPLE_ERROR_LIST)

base::Expected<int, SampleError> parse_digit(char c) {
  if (c < '0' || c > '9') return base::unexpected(SampleError::Refused);
  return c - '0';
}

base::Expected<int, SampleError> add_digits(char a, char b) {
  // On an error the macro's return leaves add_digits itself, so the second digit is then not
  // parsed.
  int x = ORVANE_TRY(parse_digit(a));
  int y = ORVANE_TRY(parse_digit(b));
  return x + y;
}

// Counts the steps that succeeded; it is shared by the whole file, so a test sets it to 0 before
// each run it measures.
int steps = 0;
base::Expected<void, SampleError> step(bool fail) {
  if (fail) return base::unexpected(SampleError::Timeout);
  ++steps;
  return {};
}

base::Expected<void, SampleError> two_steps(bool fail_first) {
  ORVANE_TRY(step(fail_first));
  ORVANE_TRY(step(false));
  return {};
}

TEST(Expected, TryPassesValuesAndReturnsTheFirstError) {
  EXPECT_EQ(7, add_digits('3', '4').value());
  auto bad = add_digits('x', '4');
  ASSERT_FALSE(bad);
  EXPECT_EQ(SampleError::Refused, bad.error());

  steps = 0;
  EXPECT_TRUE(two_steps(false));
  EXPECT_EQ(2, steps);
  steps = 0;
  auto stopped = two_steps(true);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(SampleError::Timeout, stopped.error());
  EXPECT_EQ(0, steps) << "nothing after the failed step runs";
}

TEST(Expected, HoldsMoveOnlyValuesAndConvertsErrors) {
  base::Expected<std::unique_ptr<int>, std::string> r = std::make_unique<int>(5);
  // std::move picks the rvalue overload of value(), without which the unique_ptr could not be
  // moved out.
  std::unique_ptr<int> taken = std::move(r).value();
  EXPECT_EQ(5, *taken);

  // The literal decays to a const char* inside Unexpected, and the constructor of Expected makes
  // the std::string from it.
  base::Expected<std::string, std::string> e = base::unexpected("text error");
  EXPECT_EQ("fallback", e.value_or("fallback"));
  EXPECT_EQ("text error", e.error());
}

TEST(ErrorList, NamesAndTextsComeFromTheList) {
  EXPECT_EQ(2u, SampleErrorCount);
  EXPECT_EQ("Timeout", error_name(SampleError::Timeout));
  EXPECT_EQ("the peer refused", error_text(SampleError::Refused));
  // 9 lies beyond the two listed kinds, so the bounds check gives the fallback text.
  EXPECT_EQ("unknown error", error_text(static_cast<SampleError>(9)));
}

}  // namespace

// Reading the wrong side is a broken contract, in every build: the process ends through the fatal
// path instead of reading a variant member that is not there.
TEST(ExpectedDeathTest, ReadingTheMissingSideIsFatal) {
  const base::Expected<int, SampleError> failed = base::unexpected(SampleError::Refused);
  const base::Expected<int, SampleError> held = 7;
  const base::Expected<void, SampleError> void_failed = base::unexpected(SampleError::Timeout);
  const base::Expected<void, SampleError> void_held{};
  EXPECT_DEATH((void)failed.value(), "fatal: .*value.* of an error");
  // operator* goes through value(), so it dies with the same message.
  EXPECT_DEATH((void)*failed, "fatal: .*value.* of an error");
  EXPECT_DEATH((void)held.error(), "fatal: .*error.* of a value");
  EXPECT_DEATH(void_failed.value(), "fatal: .*value.* of an error");
  EXPECT_DEATH((void)void_held.error(), "fatal: .*error.* of a value");
}
