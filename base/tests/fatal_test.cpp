/*
 * Death tests match what fatal writes to standard error.
 */
#include "base/fatal.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FatalDeathTest, WritesTheMessageAndThePlaceThenAborts) {
  // The fatal call must stay on the very next line for this number to match.
  const int line = __LINE__ + 1;
  EXPECT_DEATH(base::fatal("no way on"),
               "fatal: no way on \\([^)]*base/tests/fatal_test\\.cpp:" + std::to_string(line) + "\\)\n");
  const std::string built = std::string("built ") + "at run time";
  EXPECT_DEATH(base::fatal(built), "fatal: built at run time \\(");
}

}  // namespace
