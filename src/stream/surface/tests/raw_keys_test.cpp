/*
 * Replays lists of key events through note_raw_key into one PressedKeys and compares the whole set
 * with the keycodes expected to stay held, so a key wrongly kept fails a case just as a key
 * wrongly dropped does. The rows of the table at the end supply both the events and the test
 * names.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stream/surface/raw_keys.h"

namespace orvane::stream::surface {
namespace {

struct Note {
  int keycode;
  bool down;
};

struct NoteCase {
  // Becomes part of the gtest name, so it must be unique and hold no spaces or punctuation.
  std::string name;
  std::vector<Note> notes;
  std::vector<std::size_t> held;
};

class NoteRawKey : public ::testing::TestWithParam<NoteCase> {};

TEST_P(NoteRawKey, KeepsTheKeysHeldAfterTheEvents) {
  PressedKeys keys;
  for (const Note& note : GetParam().notes) note_raw_key(keys, note.keycode, note.down);
  PressedKeys wanted;
  for (std::size_t code : GetParam().held) wanted.set(code);
  EXPECT_EQ(keys, wanted);
}

INSTANTIATE_TEST_SUITE_P(
    RawKeys, NoteRawKey,
    ::testing::Values(NoteCase{"APressHoldsTheKeyAndItsReleaseLetsGo", {{38, true}, {39, true}, {38, false}}, {39}},
                      NoteCase{"ARepeatingKeyStaysOneHeldKey", {{38, true}, {38, true}, {38, true}}, {38}},
                      NoteCase{"AReleaseOfAKeyNotHeldChangesNothing", {{40, true}, {38, false}}, {40}},
                      NoteCase{"TheFirstAndLastKeycodesAreKept", {{8, true}, {255, true}}, {8, 255}},
                      NoteCase{"KeycodesXDoesNotHaveAreIgnored", {{0, true}, {7, true}, {256, true}, {-1, true}}, {}}),
    [](const ::testing::TestParamInfo<NoteCase>& info) { return info.param.name; });

}  // namespace
}  // namespace orvane::stream::surface
