#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "sdl/display_containing.h"
#include "sdl/sdl_video.h"

namespace orvane::sdl {
namespace {

TEST(DisplayContaining, PicksTheDisplayWhoseBoundsHoldThePoint) {
  // Two monitors side by side, the second one taller and starting above the first.
  const std::vector<Rect> displays = {{0, 0, 1920, 1080}, {1920, -200, 2560, 1440}};
  struct Case {
    Point point;
    std::optional<int> display;
  };
  for (const Case& c : {
           Case{{960, 540}, 0},
           Case{{3200, 520}, 1},   // the second monitor's centre
           Case{{1919, 1079}, 0},  // the first one's last pixel
           Case{{1920, 0}, 1},     // the right edge belongs to the next display
           Case{{2000, -100}, 1},  // above the first, inside the second
           Case{{100, 1080}, std::nullopt},
           Case{{-1, 10}, std::nullopt},
           Case{{4480, 0}, std::nullopt},
       }) {
    EXPECT_EQ(display_containing(displays, c.point.x, c.point.y), c.display) << c.point.x << "," << c.point.y;
  }
  EXPECT_EQ(display_containing({}, 0, 0), std::nullopt);
}

}  // namespace
}  // namespace orvane::sdl
