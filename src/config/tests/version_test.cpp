#include "config/version.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

// The program's own version text is the one the shell reports, the run marker and the reports
// carry: the release "0.1.84", or a development build of it.
TEST(AppVersion, IsTheReleaseVersionOrADevelopmentBuildOfIt) {
  const std::string version(orvane::config::app_version_text());
  EXPECT_TRUE(std::regex_match(version, std::regex(R"(0\.1\.84(-dev\.[0-9]+)?)"))) << version;
  EXPECT_EQ(version.find("-dev.") != std::string::npos, orvane::config::is_dev_build());
}

}  // namespace
