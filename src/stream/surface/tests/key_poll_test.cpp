#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "stream/surface/key_poll.h"
#include "stream/surface/keymap_bits.h"

namespace orvane::stream::surface {
namespace {

PressedKeys keys(std::initializer_list<int> codes) {
  PressedKeys pressed;
  for (int code : codes) pressed.set(static_cast<std::size_t>(code));
  return pressed;
}

// One poll: when (ms since the start), whether the surface should have the keys, the keys held,
// the surface's key-down count, and whether a report is due.
struct Poll {
  std::uint64_t at_ms;
  bool active;
  PressedKeys pressed;
  std::uint32_t surface_keys;
  bool reported;
};

struct Scenario {
  std::string name;
  std::vector<Poll> polls;
};

class KeyPollScenarios : public ::testing::TestWithParam<Scenario> {};

TEST_P(KeyPollScenarios, ReportsOnlyALongEnoughBurstThatNeverReachedTheSurface) {
  KeyPoll poll;
  constexpr std::uint64_t kStartUs = 5'000'000'000;
  for (std::size_t i = 0; i < GetParam().polls.size(); ++i) {
    const Poll& p = GetParam().polls[i];
    EXPECT_EQ(poll.poll(p.active, p.pressed, p.surface_keys, kStartUs + p.at_ms * 1000), p.reported)
        << "poll " << i << " at " << p.at_ms << " ms";
  }
}

INSTANTIATE_TEST_SUITE_P(
    KeyPoll, KeyPollScenarios,
    ::testing::Values(Scenario{"ThreePressesReportedOnceHalfASecondHasPassed",
                               {{0, true, keys({38, 39, 40}), 0, false},
                                {499, true, keys({38, 39, 40}), 0, false},
                                {500, true, keys({38, 39, 40}), 0, true}}},
                      Scenario{"TwoPressesAreNeverEnough",
                               {{0, true, keys({38, 39}), 0, false}, {2'000, true, keys({38, 39}), 0, false}}},
                      Scenario{"AHeldKeyCountsOnce",
                               {{0, true, keys({38}), 0, false},
                                {100, true, keys({38}), 0, false},
                                {200, true, keys({38, 39}), 0, false},
                                {900, true, keys({38, 39}), 0, false},
                                // Released and pressed again: a new press.
                                {950, true, keys({}), 0, false},
                                {1'000, true, keys({38}), 0, true}}},
                      Scenario{"PressesSpreadOverPollsAddUp",
                               {{0, true, keys({38}), 0, false},
                                {300, true, keys({39}), 0, false},
                                {600, true, keys({40}), 0, true}}},
                      Scenario{"AKeyReachingTheSurfaceEndsTheBurst",
                               {{0, true, keys({38, 39, 40}), 0, false},
                                // The surface saw a key: this poll has no new press, so nothing is being missed.
                                {600, true, keys({38, 39, 40}), 1, false},
                                {1'200, true, keys({}), 1, false},
                                // A fresh burst starts its own half second.
                                {1'300, true, keys({41, 42, 43}), 1, false},
                                {1'799, true, keys({41, 42, 43}), 1, false},
                                {1'800, true, keys({41, 42, 43}), 1, true}}},
                      Scenario{"AKeyReachingTheSurfaceRestartsABurstWithThisPollsPresses",
                               {{0, true, keys({38, 39}), 0, false},
                                {400, true, keys({38, 39, 40}), 3, false},
                                // Only the one press after the restart counts; two more make three.
                                {900, true, keys({38, 39, 40, 41, 42}), 3, true}}},
                      Scenario{"ReportsComeAtMostEveryTenSeconds",
                               {{0, true, keys({38, 39, 40}), 0, false},
                                {500, true, keys({38, 39, 40}), 0, true},
                                {600, true, keys({}), 0, false},
                                {700, true, keys({41, 42, 43}), 0, false},
                                {5'000, true, keys({41, 42, 43}), 0, false},
                                {10'499, true, keys({41, 42, 43}), 0, false},
                                {10'500, true, keys({41, 42, 43}), 0, true}}},
                      Scenario{"InactiveForgetsTheBurstAndTheHeldKeys",
                               {{0, true, keys({38, 39, 40}), 0, false},
                                {400, false, keys({38, 39, 40}), 0, false},
                                // Back to active: the keys still held count as new, in a burst of its own.
                                {450, true, keys({38, 39, 40}), 0, false},
                                {949, true, keys({38, 39, 40}), 0, false},
                                {950, true, keys({38, 39, 40}), 0, true}}}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; });

TEST(PressedKeysFromKeymap, KeycodeNIsBitNModEightOfByteNDivEight) {
  char keymap[32] = {};
  keymap[4] = 0x40;                      // keycode 38
  keymap[31] = static_cast<char>(0x80);  // keycode 255
  keymap[0] = static_cast<char>(0xFF);   // keycodes 0 to 7 do not exist
  const PressedKeys pressed = pressed_keys_from_keymap(keymap);
  EXPECT_TRUE(pressed.test(38));
  EXPECT_TRUE(pressed.test(255));
  EXPECT_EQ(pressed.count(), 2U);
}

}  // namespace
}  // namespace orvane::stream::surface
