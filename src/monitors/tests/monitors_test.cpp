/*
 * Checks the pure parts of the monitor code, with literal sizes and no real window: the conversion
 * of modes to sizes, rates, log text and JSON, and the arithmetic that shrinks a window. The
 * window cases run from one table, each row with a label that is printed when it fails.
 */
#include <gtest/gtest.h>

#include "monitors/fitted_size.h"
#include "monitors/monitor_list.h"
#include "monitors/monitor_modes.h"
#include "monitors/window_fit.h"

namespace orvane::monitors {
namespace {

TEST(MonitorModes, SizesRoundedRatesAndTheLogText) {
  // The rows cover a rate rounded up (143.856 to 144), one rounded up to a whole number (59.94 to
  // 60), a missing rate, and the values 1 and 0, which must come out as none.
  const std::vector<shell::MonitorMode> modes = {
      {1920, 1080, 143.856}, {2560, 1440, std::nullopt}, {1280, 1024, 1.0}, {800, 600, 0.0}, {1024, 768, 59.94}};
  const auto got = monitor_infos(modes);
  const std::vector<MonitorInfo> want = {{1920, 1080, 144},
                                         {2560, 1440, std::nullopt},
                                         {1280, 1024, std::nullopt},
                                         {800, 600, std::nullopt},
                                         {1024, 768, 60}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(describe_monitor_modes(got), "1920x1080@144Hz, 2560x1440, 1280x1024, 800x600, 1024x768@60Hz");
  // Compares the dumped text, so the order of the keys is checked along with the values.
  EXPECT_EQ(to_json({want[0], want[1]}).dump(),
            R"([{"width":1920,"height":1080,"refreshHz":144},{"width":2560,"height":1440,"refreshHz":null}])");
}

TEST(WindowFit, OneFactorForBothSidesWithTheFrameLeftOut) {
  using S = shell::Size;
  // Expected sizes are floored: for 1024x768 without a frame the factor is 768 / 900 = 0.8533, and
  // 1154 * 0.8533 = 984.7 gives 984. With only the height too big, the room is 1184 x 761, and the
  // factor 761 / 900 still shrinks the width, to 975.
  const struct {
    const char* what;
    S area, outer, inner;
    std::optional<S> want;
  } cases[] = {
      // frame 16 x 39, room 1350 x 689: factors 1.1698 and 0.7655; 883.45 and 689.0 before the floor
      {"small laptop screen", {1366, 728}, {1170, 939}, {1154, 900}, S{883, 689}},
      {"1024x768 without a frame", {1024, 768}, {1154, 900}, {1154, 900}, S{984, 768}},
      {"outer equal to the area", {1170, 939}, {1170, 939}, {1154, 900}, std::nullopt},
      {"fits with room to spare", {1920, 1040}, {1170, 939}, {1154, 900}, std::nullopt},
      {"only one side too big", {1200, 800}, {1170, 939}, {1154, 900}, S{975, 761}},
      {"a frame as tall as the area", {1366, 39}, {1170, 939}, {1154, 900}, std::nullopt},
      {"inner larger than outer: no frame", {1000, 1000}, {1100, 1100}, {1200, 1200}, S{1000, 1000}},
      {"frameless 1366x728", {1366, 728}, {1154, 900}, {1154, 900}, S{933, 728}},
      {"frameless 1024x738", {1024, 738}, {1154, 900}, {1154, 900}, S{946, 738}},
      {"narrow and tall area", {800, 1200}, {1154, 900}, {1154, 900}, S{800, 623}},
      {"an empty area", {0, 0}, {1154, 900}, {1154, 900}, std::nullopt},
      {"an inner side of 0 divides by 1", {100, 100}, {200, 200}, {0, 200}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = fitted_inner_size(c.area, c.outer, c.inner);
    // Must be fatal, since the lines below dereference both optionals; the first mismatch
    // therefore ends the whole table.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.what;
    if (!got) continue;
    EXPECT_EQ(got->width, c.want->width) << c.what;
    EXPECT_EQ(got->height, c.want->height) << c.what;
  }
}

}  // namespace
}  // namespace orvane::monitors
