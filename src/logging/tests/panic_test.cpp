/*
 * Death tests raise each panic in a child process, so the installed pipeline and hook and the
 * ending of the process leave the test runner untouched. The child installs a pipeline to standard
 * error, then panics directly or lets an exception escape a thread; the parent checks for exit
 * code 101 and matches the captured text. One plain test checks the source place by itself.
 */
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "logging/panic.h"
#include "logging/panic_hook.h"
#include "logging/pipeline.h"

namespace orvane::logging {
namespace {

// Installs a pipeline that writes its lines to standard error, as the program's does.
void install_stderr_pipeline(const char* filter) {
  install_default_pipeline(std::make_unique<Pipeline>(
      *LevelFilter::parse(filter), [](std::string_view line) { ::write(2, line.data(), line.size()); },
      std::vector<Layer>{}));
}

TEST(PanicDeathTest, LogsPlaceMessageAndBacktraceThenEndsWith101) {
  EXPECT_EXIT(
      {
        install_stderr_pipeline("info");
        panic("kötü durum");
      },
      ::testing::ExitedWithCode(101),
      "ERROR orvane_desktop_lib::logging: PAN.+K src/logging/tests/panic_test.cpp:[0-9]+:[0-9]+: kötü durum\n"
      "  0: .*panicked at src/logging/tests/panic_test.cpp:[0-9]+:[0-9]+:\nkötü durum");
}

TEST(PanicDeathTest, EscapingExceptionIsAPanic) {
  EXPECT_EXIT(
      {
        install_stderr_pipeline("info");
        install_panic_hook();
        std::thread([] { throw std::runtime_error("kaçan hata"); }).join();
      },
      ::testing::ExitedWithCode(101), "PAN.+K std::terminate: kaçan hata\n  0: ");
  // An int carries no what() text, so the report has a fixed word in brackets where the message
  // would be.
  EXPECT_EXIT(
      {
        install_stderr_pipeline("info");
        install_panic_hook();
        std::thread([] { throw 42; }).join();
      },
      ::testing::ExitedWithCode(101), "PAN.+K std::terminate: \\(metinsiz\\)");
}

TEST(PanicDeathTest, FilteredOutStillReportsOnStandardError) {
  EXPECT_EXIT(
      {
        install_stderr_pipeline("off");
        panic("sessiz");
      },
      ::testing::ExitedWithCode(101),
      "thread .[^']*. panicked at src/logging/tests/panic_test.cpp:[0-9]+:[0-9]+:\nsessiz");
}

// A panic while standard error has no reader left still ends with the panic's own code.
TEST(PanicDeathTest, EndsWith101WhenStandardErrorHasNoReader) {
  // With the read end closed, a write to standard error raises SIGPIPE, whose default action would
  // end the child by signal and fail the exit code check. The pattern is empty because no output
  // can reach the parent, and a failed pipe() exits with 2 so that it cannot pass for a panic.
  EXPECT_EXIT(
      {
        int ends[2];
        if (::pipe(ends) != 0) ::_exit(2);
        ::close(ends[0]);
        ::dup2(ends[1], STDERR_FILENO);
        install_stderr_pipeline("off");
        panic("okuyan yok");
      },
      ::testing::ExitedWithCode(101), "");
}

TEST(Panic, PlaceIsRelativeToTheSourceTree) {
  const auto place = panic_place(std::source_location::current());
  EXPECT_TRUE(place.starts_with("src/logging/tests/panic_test.cpp:")) << place;
}

}  // namespace
}  // namespace orvane::logging
