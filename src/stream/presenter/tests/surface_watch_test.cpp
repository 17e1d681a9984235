#include <gtest/gtest.h>

#include <string>

#include "stream/presenter/surface_watch.h"

namespace orvane::stream::presenter {
namespace {

constexpr std::uint64_t kMs = 1000;

// One tick: live, no surface wanted, not covered, unless the step says otherwise.
struct Step {
  std::uint64_t at_ms;
  bool live = true;
  bool wanted = false;
  bool covered = false;
  const char* warns = nullptr;  // the whole-seconds figure the warning must name, or none
};

void run(const std::vector<Step>& steps) {
  SurfaceWatch watch;
  for (const Step& s : steps) {
    const auto warning = watch.observe(s.live, s.wanted, s.covered, 5'000'000 + s.at_ms * kMs);
    if (s.warns == nullptr) {
      EXPECT_FALSE(warning.has_value()) << "at " << s.at_ms << " ms: " << warning.value_or("");
    } else {
      ASSERT_TRUE(warning.has_value()) << "at " << s.at_ms << " ms";
      EXPECT_NE(warning->find(std::string("(") + s.warns + " sn)"), std::string::npos) << *warning;
      EXPECT_NE(warning->find("yüzey yok"), std::string::npos) << *warning;
    }
  }
}

TEST(SurfaceWatch, WarnsOncePerPeriodAfterThreeSeconds) {
  run({{0}, {2'999}, {3'000, true, false, false, "3"}, {3'004}, {60'000}});
}

TEST(SurfaceWatch, ALateFirstWarningNamesTheWholeSecondsPassed) {
  run({{0}, {4'700, true, false, false, "4"}});
}

TEST(SurfaceWatch, AnEndedPeriodStartsAfreshAndMayWarnAgain) {
  run({
      {0},
      {3'000, true, false, false, "3"},
      {3'500, true, true},  // a surface was wanted: the period ends
      {4'000},              // a new period starts here
      {6'999},
      {7'000, true, false, false, "3"},
  });
}

TEST(SurfaceWatch, NoWarningWhileTheAreaIsCoveredOrTheStreamIsGone) {
  run({{0, true, false, true}, {5'000, true, false, true}, {6'000, false}, {10'000, false}, {11'000}, {13'999}});
}

}  // namespace
}  // namespace orvane::stream::presenter
