// The relative mouse speed: the scale follows the picture's shown width, raw motion keeps 1.0,
// and ORVANE_MOUSE_RAW counts as set even when empty.
#include "stream/presenter/speed_hints.h"

#include <gtest/gtest.h>

#include "test_support/temp_dir.h"

namespace orvane::stream::presenter {
namespace {

// The scale is the picture's width divided by the width it is shown at, so enlarging the picture
// gives a value below one: 1920 wide shown 2560 wide is 1920 / 2560 = 0.75.
TEST(SpeedHints, TheScaleIsThePicturesWidthOverItsShownWidth) {
  struct Case {
    // An absent size and one with a zero side are separate rows, and both must fall back to 1.0.
    std::optional<OutputSize> output;
    std::uint32_t width, height;
    // Compared as exact text with four decimals, while the log line rounds to three: 1280 / 1920
    // gives 0.6667 here and 0.667 there.
    std::string scale_text;
    std::string log_line;
  } cases[] = {
      {OutputSize{1280, 720}, 1920, 1080, "1.5000", "bağıl fare: sistem ivmesi açık, ölçek 1.500 (yayın 1920x1080)"},
      {OutputSize{2560, 1440}, 1920, 1080, "0.7500", "bağıl fare: sistem ivmesi açık, ölçek 0.750 (yayın 1920x1080)"},
      // pillarboxed: the height limits the shown size, 1280 x 720 inside 1600 x 720
      {OutputSize{1600, 720}, 1920, 1080, "1.5000", "bağıl fare: sistem ivmesi açık, ölçek 1.500 (yayın 1920x1080)"},
      // 1000 x 1000 shows 1920 x 1080 as 1000 x 563
      {OutputSize{1000, 1000}, 1920, 1080, "1.9200", "bağıl fare: sistem ivmesi açık, ölçek 1.920 (yayın 1920x1080)"},
      {OutputSize{1920, 1080}, 1280, 720, "0.6667", "bağıl fare: sistem ivmesi açık, ölçek 0.667 (yayın 1280x720)"},
      // no picture yet, or no output size: 1.0
      {OutputSize{1920, 1080}, 0, 0, "1.0000", "bağıl fare: sistem ivmesi açık, ölçek 1.000 (yayın 0x0)"},
      {std::nullopt, 1920, 1080, "1.0000", "bağıl fare: sistem ivmesi açık, ölçek 1.000 (yayın 1920x1080)"},
      {OutputSize{0, 1080}, 1920, 1080, "1.0000", "bağıl fare: sistem ivmesi açık, ölçek 1.000 (yayın 1920x1080)"},
  };
  for (const auto& c : cases) {
    const auto hints = mouse_speed_hints(false, c.output, c.width, c.height);
    EXPECT_TRUE(hints.system_acceleration);
    // The message prints 0 for an absent output, which keeps the empty optional from being
    // dereferenced.
    EXPECT_EQ(hints.scale_text, c.scale_text) << c.width << " " << (c.output ? c.output->width : 0);
    EXPECT_EQ(hints.log_line, c.log_line);
  }
}

// The sizes are those of the first row above, which gives 1.5 without raw motion, so 1.0 here can
// come only from the flag.
TEST(SpeedHints, RawMotionKeepsTheScaleOne) {
  const auto hints = mouse_speed_hints(true, OutputSize{1280, 720}, 1920, 1080);
  EXPECT_FALSE(hints.system_acceleration);
  EXPECT_EQ(hints.scale, 1.0);
  EXPECT_EQ(hints.scale_text, "1.0000");
  EXPECT_EQ(hints.log_line, "bağıl fare: sistem ivmesi kapalı (ham), ölçek 1.000 (yayın 1920x1080)");
}

// Each block ends its ScopedEnv before the next one handles the same variable.
TEST(SpeedHints, AnEmptyMouseRawVariableCountsAsSet) {
  {
    test_support::ScopedEnv env("ORVANE_MOUSE_RAW", "");
    EXPECT_TRUE(mouse_raw_requested());
  }
  {
    // Presence decides, not the value: "0" still requests raw motion.
    test_support::ScopedEnv env("ORVANE_MOUSE_RAW", "0");
    EXPECT_TRUE(mouse_raw_requested());
  }
  {
    test_support::ScopedEnv env("ORVANE_MOUSE_RAW", std::nullopt);
    EXPECT_FALSE(mouse_raw_requested());
  }
}

}  // namespace
}  // namespace orvane::stream::presenter
