/*
 * Checks the answers early_answer gives before the program starts: first whether an argument list
 * is answered and with which exit code, then the wording of the texts.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

namespace orvane::app {
namespace {

using Args = std::vector<std::string_view>;

// Which first arguments are answered before anything starts, and with which exit code.
TEST(CommandLine, TheFirstArgumentDecides) {
  struct Case {
    Args args;
    std::optional<int> exit_code;  // none: the program goes on
  };
  // Matching is exact: `--version` is answered, while `--version=1` and `--Report` are refused as
  // unknown.
  const Case cases[] = {
      {{}, std::nullopt},
      {{"--version"}, 0},
      {{"--version", "--bogus"}, 0},
      {{"--help"}, 0},
      {{"--report", "x"}, std::nullopt},  // the report switch's
      {{"x", "--bogus"}, std::nullopt},   // not an option
      {{"--bogus"}, kUnknownOptionExitCode},
      {{"--Report", "x"}, kUnknownOptionExitCode},
      {{"-report"}, kUnknownOptionExitCode},
      {{"--version=1"}, kUnknownOptionExitCode},
      {{"-"}, kUnknownOptionExitCode},
  };
  for (const auto& c : cases) {
    auto answer = early_answer(c.args, "1.2.3-dev.4");
    // Stops the test on a mismatch, because the comparison below reads c.exit_code, which is empty
    // in the rows where the program goes on. The first row has no arguments, hence the guard in
    // the message.
    ASSERT_EQ(answer.has_value(), c.exit_code.has_value()) << (c.args.empty() ? "" : c.args[0]);
    if (answer) {
      EXPECT_EQ(answer->exit_code, *c.exit_code) << c.args[0];
    }
  }
}

TEST(CommandLine, VersionHelpAndRefusalTexts) {
  EXPECT_EQ(early_answer({"--version"}, "1.2.3-dev.4")->out, "orvane-desktop 1.2.3-dev.4\n");
  const auto help = early_answer({"--help"}, "1.2.3")->out;
  for (const char* option : {"--help", "--version", "--report"}) EXPECT_NE(help.find(option), std::string::npos);
  const auto refused = *early_answer({"--verbose"}, "1.2.3");
  // program_main prints out and err to separate streams, so a refusal must leave standard output
  // empty.
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "orvane-desktop: bilinmeyen seçenek: --verbose (seçenekler: --help)\n");
}

}  // namespace
}  // namespace orvane::app
