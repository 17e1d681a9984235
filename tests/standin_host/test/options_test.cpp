// The media flags of the command line: what they select, and what they refuse.
#include <gtest/gtest.h>

#include "options.h"

namespace standin {
namespace {

// The error column decides what a row checks: with text in it, the parse must fail with exactly
// that message, and the row's media and depth are never compared. The row with "010" shows that
// the depth is matched as text, since a plain decimal conversion would turn it into the accepted
// 10.
TEST(MediaOptions, SelectMediaAndDepthOrSayWhatIsWrong) {
  struct Case {
    std::vector<std::string> args;
    Options::Media media;
    int depth;
    std::string error;  // empty: the options parse
  };
  const std::vector<Case> cases = {
      {{}, Options::Media::Synthetic, 8, ""},
      {{"--media", "real"}, Options::Media::Real, 8, ""},
      {{"--media=synthetic"}, Options::Media::Synthetic, 8, ""},
      {{"--media", "real", "--video-depth", "10"}, Options::Media::Real, 10, ""},
      {{"--video-depth=8"}, Options::Media::Synthetic, 8, ""},
      {{"--media", "Real"}, Options::Media::Synthetic, 8, "--media: synthetic or real"},
      {{"--media"}, Options::Media::Synthetic, 8, "--media: needs a value"},
      {{"--video-depth", "12"}, Options::Media::Synthetic, 8, "--video-depth: 8 or 10"},
      {{"--video-depth", "010"}, Options::Media::Synthetic, 8, "--video-depth: 8 or 10"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    ParsedOptions p = parse_options(c.args);
    // A refused row has to leave the loop here, because the checks below dereference p.options,
    // which is empty for it.
    if (!c.error.empty()) {
      EXPECT_FALSE(p.options);
      EXPECT_EQ(p.error, c.error);
      continue;
    }
    // A fatal check, since the next lines read through p.options; the rows after a failing one are
    // then not run.
    ASSERT_TRUE(p.options) << p.error;
    EXPECT_EQ(p.options->media, c.media);
    EXPECT_EQ(p.options->video_depth, c.depth);
  }
}

// The picture is accepted without "--media real", and its names are case-sensitive: "Game" is
// refused where "game" parses. As above, the picture column of a refused row is not compared.
TEST(MediaOptions, SelectThePictureOrSayWhatIsWrong) {
  struct Case {
    std::vector<std::string> args;
    PictureKind picture;
    std::string error;  // empty: the options parse
  };
  const std::vector<Case> cases = {
      {{"--media", "real"}, PictureKind::Quadrants, ""},
      {{"--media", "real", "--picture", "game"}, PictureKind::Game, ""},
      {{"--picture=quadrants"}, PictureKind::Quadrants, ""},
      {{"--picture", "Game"}, PictureKind::Quadrants, "--picture: quadrants or game"},
      {{"--picture"}, PictureKind::Quadrants, "--picture: needs a value"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    ParsedOptions p = parse_options(c.args);
    if (!c.error.empty()) {
      EXPECT_FALSE(p.options);
      EXPECT_EQ(p.error, c.error);
      continue;
    }
    ASSERT_TRUE(p.options) << p.error;
    EXPECT_EQ(p.options->picture, c.picture);
  }
}

}  // namespace
}  // namespace standin
