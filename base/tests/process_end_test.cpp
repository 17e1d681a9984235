#include "base/process_end.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Ending at once skips the clean-up that a normal exit runs: a handler registered with atexit
// would print its line and change the code.
void clean_up_that_must_not_run() {
  (void)!std::fputs("clean-up ran\n", stderr);
  std::_Exit(9);
}

TEST(ProcessEndDeathTest, EndsWithTheKindsCodeAndRunsNoCleanUp) {
  struct Case {
    const char* name;
    void (*end)();
    int code;
  };
  const Case cases[] = {
      {"panic", [] { base::end_panicked(); }, 101},
      {"orderly", [] { base::end_at_once(0); }, 0},
      {"with a code", [] { base::end_at_once(127); }, 127},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          std::atexit(clean_up_that_must_not_run);
          c.end();
        },
        ::testing::ExitedWithCode(c.code), "^$")
        << c.name;
  }
}

}  // namespace
