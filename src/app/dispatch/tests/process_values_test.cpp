// What the page's input-scope and overlay commands leave for the presenter and the input mapper.
#include <gtest/gtest.h>

#include "app/dispatch/overlay_slot.h"
#include "app/dispatch/process_values.h"
#include "logging/tests/log_capture.h"

namespace orvane::dispatch {
namespace {

// Matching is exact and case-sensitive: "full" gives Full, while "FULL" and the empty text fall
// back to View. The log line must name the scope that was chosen, not the text that came in.
TEST(ProcessValues, TheInputScopeIsTheOneTheTextNamesAndViewOtherwise) {
  const std::pair<const char*, InputScope> scopes[] = {{"gamepad", InputScope::Gamepad}, {"full", InputScope::Full},
                                                       {"Gamepad", InputScope::View},    {"view", InputScope::View},
                                                       {"", InputScope::View},           {"FULL", InputScope::View}};
  auto& log = orvane::testing::LogCapture::install();
  for (const auto& [text, scope] : scopes) {
    // Overwrites what the previous row stored, so every row starts from the same state.
    INPUT_SCOPE = 9;
    // Several rows log the same View line, so an old one would satisfy the check below.
    log.clear();
    set_input_scope_from_page(text);
    EXPECT_EQ(current_input_scope(), scope) << text;
    EXPECT_TRUE(
        log.contains(logging::Level::Info, "stream.input", "giriş yetkisi arayüzden: " + std::string(to_string(scope))))
        << text;
  }
}

TEST(ProcessValues, EverySetAndClearOfTheOverlayBumpsItsGeneration) {
  auto& log = orvane::testing::LogCapture::install();
  log.clear();
  // The generation belongs to the whole process and other tests may have moved it, so the checks
  // count from here.
  const auto before = current_overlay().generation;
  Overlay overlay;
  overlay.width = 1;
  overlay.height = 1;
  overlay.dismissable = true;
  overlay.pixels = {1, 2, 3, 4};
  set_overlay(overlay);
  auto shown = current_overlay();
  EXPECT_EQ(shown.generation, before + 1);
  ASSERT_TRUE(shown.overlay);
  EXPECT_TRUE(shown.overlay->dismissable);
  EXPECT_EQ(shown.overlay->pixels, (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_TRUE(log.contains(logging::Level::Debug, "stream.presenter", "bindirme: kondu (kapatılabilir)"));

  set_overlay(std::nullopt);
  EXPECT_TRUE(log.contains(logging::Level::Debug, "stream.presenter", "bindirme: kaldırıldı"));
  // Removal counts as a change too: one set and one clear give before + 2, so a reader comparing
  // generations notices both.
  EXPECT_EQ(current_overlay().generation, before + 2);
  EXPECT_FALSE(current_overlay().overlay);
}

}  // namespace
}  // namespace orvane::dispatch
