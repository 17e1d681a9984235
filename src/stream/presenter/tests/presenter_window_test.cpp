#include <gtest/gtest.h>

#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/byte_order.h"
#include "logging/tests/log_capture.h"
#include "sdl/sdl_events.h"
#include "sdl/sdl_video.h"
#include "sdl/virtual_pad/sdl_virtual_pad.h"
#include "sdl/x_output.h"
#include "stream/presenter/picture_layout.h"
#include "stream/presenter/tests/window_fixture.h"
#include "stream/screenshot/clipboard_offer.h"
#include "test_support/wait_until.h"

namespace orvane::stream::presenter::testing {
namespace {

using surface::SurfaceRect;

constexpr SurfaceRect kArea{100, 80, 800, 600};
// A 320 x 180 picture in 800 x 600: scale 2.5, drawn 800 x 450 with 75-pixel bars above and below.
constexpr int kPictureWidth = 320;
constexpr int kPictureHeight = 180;
constexpr PictureRect kDrawn{0, 75, 800, 450};

struct ChildState {
  int x, y, width, height;
  bool mapped;
  std::string res_class;
};

ChildState child_state(Display* display, unsigned long child) {
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, child, &attributes);
  XClassHint hint{};
  std::string res_class;
  if (XGetClassHint(display, child, &hint) != 0) {
    res_class = hint.res_class;
    XFree(hint.res_name);
    XFree(hint.res_class);
  }
  return ChildState{attributes.x, attributes.y, attributes.width, attributes.height, attributes.map_state == IsViewable,
                    res_class};
}

TEST_F(PresenterWindowFixture, PreparingPlacesTheChildHiddenAndShowingMapsIt) {
  ASSERT_TRUE(surface_window_->place(parent_, kArea, false).has_value());
  settle();
  ASSERT_TRUE(surface_window_->child().has_value());
  ChildState state = child_state(display_, *surface_window_->child());
  EXPECT_EQ(state.res_class, "OrvaneStreamSurface");
  EXPECT_EQ((std::vector<int>{state.x, state.y, state.width, state.height}), (std::vector<int>{100, 80, 800, 600}));
  EXPECT_FALSE(state.mapped);
  EXPECT_FALSE(targets_.get().has_value());

  ASSERT_TRUE(surface_window_->place(parent_, kArea, true).has_value());
  settle();
  state = child_state(display_, *surface_window_->child());
  EXPECT_TRUE(state.mapped);
  ASSERT_TRUE(targets_.get().has_value());
  EXPECT_EQ(targets_.get()->width, 800u);

  const auto refused = surface_window_->place(parent_, SurfaceRect{0, 0, 0, 600}, true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "geçersiz yüzey ölçüsü");
  EXPECT_EQ(targets_.get()->width, 800u) << "a refused placement changes nothing";
}

// The id is written as X tools show it (xwininfo, xprop), so a log line can be matched with them.
TEST_F(PresenterWindowFixture, EachNewChildWindowIsLoggedByItsIdInHexadecimal) {
  auto& log = orvane::testing::LogCapture::install();
  log.clear();
  auto opened = [&] {
    std::vector<std::string> lines;
    for (const auto& event : log.events()) {
      if (event.target == "stream.surface" && event.message.rfind("gömülü yüzey açıldı", 0) == 0) {
        lines.push_back(event.message);
      }
    }
    return lines;
  };
  auto hex = [](unsigned long id) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", id);
    return std::string(text);
  };
  ASSERT_TRUE(surface_window_->place(parent_, kArea, true).has_value());
  ASSERT_TRUE(surface_window_->child().has_value());
  const unsigned long first = *surface_window_->child();
  surface_window_->refresh();
  ASSERT_TRUE(surface_window_->child().has_value());
  const unsigned long second = *surface_window_->child();
  EXPECT_EQ(opened(), (std::vector<std::string>{"gömülü yüzey açıldı (xid " + hex(first) + ")",
                                                "gömülü yüzey açıldı (xid " + hex(second) + ")"}));
}

TEST_F(PresenterWindowFixture, TheLiveStreamIsDrawnLetterboxedInsideTheArea) {
  ASSERT_TRUE(surface_window_->place(parent_, kArea, true).has_value());
  settle();
  live_ = true;
  frames_.publish(quadrant_frame(kPictureWidth, kPictureHeight, 1));
  ticks(2);
  ASSERT_EQ(presenter_->surface_kind(), SurfaceKind::Embedded);
  ASSERT_TRUE(presenter_->last_picture_rect().has_value());
  EXPECT_EQ(presenter_->last_picture_rect()->y, kDrawn.y);
  EXPECT_EQ(presenter_->last_picture_rect()->height, kDrawn.height);

  int ox = 0;
  int oy = 0;
  to_screen(kArea.x, kArea.y, ox, oy);
  const int qw = int(kDrawn.width) / 4;
  const int qh = int(kDrawn.height) / 4;
  const struct {
    int x, y;
    Rgb wanted;
  } probes[] = {
      {qw, int(kDrawn.y) + qh, kQuadrants[0].rgb},
      {3 * qw, int(kDrawn.y) + qh, kQuadrants[1].rgb},
      {qw, int(kDrawn.y) + 3 * qh, kQuadrants[2].rgb},
      {3 * qw, int(kDrawn.y) + 3 * qh, kQuadrants[3].rgb},
      {400, 30, {0, 0, 0}},   // the bar above the picture
      {400, 570, {0, 0, 0}},  // the bar below it
  };
  for (const auto& p : probes) {
    const Rgb seen = screen_pixel(ox + p.x, oy + p.y);
    EXPECT_TRUE(near(seen, p.wanted)) << "at " << p.x << "," << p.y << ": " << seen.r << " " << seen.g << " " << seen.b;
  }
  EXPECT_EQ(presenter_->presented_count(), 1u) << "no new picture, nothing presented again";
  frames_.publish(quadrant_frame(kPictureWidth, kPictureHeight, 2));
  frames_.publish(quadrant_frame(kPictureWidth, kPictureHeight, 3));
  ticks(1);
  EXPECT_EQ(presenter_->presented_count(), 2u) << "of two pictures between ticks only the newer is shown";
}

TEST_F(PresenterWindowFixture, FullScreenCoversTheScreenWithTheOverlayNearTheTop) {
  live_ = true;
  ASSERT_TRUE(hold_.set_fullscreen_command(true, true, std::nullopt));
  // A 100 x 20 opaque magenta bitmap.
  auto pixels = std::make_shared<std::vector<std::uint8_t>>();
  for (int i = 0; i < 100 * 20; ++i) pixels->insert(pixels->end(), {255, 0, 255, 255});
  overlay_ = OverlayPicture{1, pixels, *pixels, 100, 20};
  frames_.publish(quadrant_frame(kPictureWidth, kPictureHeight, 1));
  ticks(3);
  ASSERT_EQ(presenter_->surface_kind(), SurfaceKind::Fullscreen);

  const int screen_w = DisplayWidth(display_, DefaultScreen(display_));
  const int screen_h = DisplayHeight(display_, DefaultScreen(display_));
  const OverlayRect place = overlay_placement(screen_w, screen_h, 100, 20);
  const auto picture = letterbox(screen_w, screen_h, kPictureWidth, kPictureHeight);
  ASSERT_TRUE(picture.has_value());
  const Rgb overlay_pixel = screen_pixel(place.x + 50, place.y + 10);
  EXPECT_TRUE(near(overlay_pixel, {255, 0, 255}))
      << overlay_pixel.r << " " << overlay_pixel.g << " " << overlay_pixel.b;
  // Beside the overlay the picture's top-left quadrant shows; the bottom-right corner is the last quadrant.
  EXPECT_TRUE(near(screen_pixel(place.x - 40, place.y + 10), kQuadrants[0].rgb));
  EXPECT_TRUE(near(screen_pixel(int(picture->x + picture->width) - 20, int(picture->y + picture->height) - 20),
                   kQuadrants[3].rgb));

  // One window of its own covers the whole screen.
  const auto windows = other_toplevels();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].x, 0);
  EXPECT_EQ(windows[0].y, 0);
  EXPECT_EQ(windows[0].width, screen_w);
  EXPECT_EQ(windows[0].height, screen_h);

  // Leaving full screen tears the window down; the next stop without a hold leaves nothing behind.
  hold_.set_fullscreen(false);
  ticks(2);
  EXPECT_EQ(presenter_->surface_kind(), SurfaceKind::NoSurface);
  EXPECT_TRUE(other_toplevels().empty());
}

// The software renderer converts the picture straight into the window's pixels at its letterbox
// rectangle: the bars beside it stay black up to the rectangle's edge on every row.
TEST_F(PresenterWindowFixture, AFullScreenPictureLeavesTheBarsBesideItBlack) {
  const int screen_w = DisplayWidth(display_, DefaultScreen(display_));
  const int screen_h = DisplayHeight(display_, DefaultScreen(display_));
  if (screen_w != 1920 || screen_h != 1080) GTEST_SKIP() << "needs the private 1920 x 1080 screen";
  live_ = true;
  ASSERT_TRUE(hold_.set_fullscreen_command(true, true, std::nullopt));
  frames_.publish(quadrant_frame(1280, 1024, 1));
  ticks(3);
  ASSERT_EQ(presenter_->surface_kind(), SurfaceKind::Fullscreen);
  ASSERT_GE(presenter_->presented_count(), 1u);
  // 1280 x 1024 scaled by 1080 / 1024: 1350 wide at x 285, so columns 285 to 1634 are the picture.
  const auto rect = presenter_->last_picture_rect();
  ASSERT_TRUE(rect.has_value());
  EXPECT_EQ((std::vector<std::uint32_t>{rect->x, rect->y, rect->width, rect->height}),
            (std::vector<std::uint32_t>{285, 0, 1350, 1080}));

  XSync(display_, False);
  for (const int row : {0, 300, 539, 540, 800, 1079}) {
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), 0, row, 1920, 1, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    auto at = [&](int x) {
      const unsigned long pixel = XGetPixel(image, x, 0);
      return Rgb{int((pixel >> 16) & 0xFF), int((pixel >> 8) & 0xFF), int(pixel & 0xFF)};
    };
    std::vector<int> lit_outside;
    for (int x = 0; x < 1920; ++x) {
      const Rgb seen = at(x);
      if ((x < 285 || x > 1634) && (seen.r != 0 || seen.g != 0 || seen.b != 0)) lit_outside.push_back(x);
    }
    EXPECT_TRUE(lit_outside.empty()) << "row " << row << ": " << lit_outside.size() << " lit columns outside, from "
                                     << lit_outside.front() << " to " << lit_outside.back();
    // The picture reaches both edges of its rectangle.
    EXPECT_FALSE(near(at(285), {0, 0, 0}, 10)) << "row " << row;
    EXPECT_FALSE(near(at(1634), {0, 0, 0}, 10)) << "row " << row;
    XDestroyImage(image);
  }
  hold_.set_fullscreen(false);
  ticks(2);
}

// A change of surface takes two ticks: the embedded one goes (its child replaced by a fresh one at
// the same place), then the full-screen one comes.
TEST_F(PresenterWindowFixture, SwitchingToFullScreenClosesTheEmbeddedSurfaceFirstAndOpensFullScreenNext) {
  auto& log = orvane::testing::LogCapture::install();
  ASSERT_TRUE(surface_window_->place(parent_, kArea, true).has_value());
  live_ = true;
  frames_.publish(quadrant_frame(kPictureWidth, kPictureHeight, 1));
  ticks(1);
  ASSERT_EQ(presenter_->surface_kind(), SurfaceKind::Embedded);
  const unsigned long old_child = *surface_window_->child();

  log.clear();
  ASSERT_TRUE(hold_.set_fullscreen_command(true, true, std::nullopt));
  ticks(1);
  EXPECT_EQ(presenter_->surface_kind(), SurfaceKind::NoSurface);
  char id[24];
  std::snprintf(id, sizeof id, "0x%lx", old_child);
  EXPECT_TRUE(log.contains(logging::Level::Info, "stream.presenter",
                           "yüzey kapandı (Embedded { surface: " + std::string(id) + ", width: 800, height: 600 })"));
  ASSERT_TRUE(surface_window_->child().has_value());
  EXPECT_NE(*surface_window_->child(), old_child) << "the closed surface's child is replaced";
  EXPECT_TRUE(other_toplevels().empty());

  ticks(1);
  EXPECT_EQ(presenter_->surface_kind(), SurfaceKind::Fullscreen);
  EXPECT_EQ(other_toplevels().size(), 1u);
}

TEST_F(PresenterWindowFixture, LeavingFullScreenClosesWithAClearFrameAndLeavesTheChildHidden) {
  auto& log = orvane::testing::LogCapture::install();
  ASSERT_TRUE(surface_window_->place(parent_, kArea, true).has_value());
  live_ = true;
  frames_.publish(quadrant_frame(kPictureWidth, kPictureHeight, 1));
  ticks(2);
  ASSERT_EQ(presenter_->surface_kind(), SurfaceKind::Embedded);
  ASSERT_TRUE(hold_.set_fullscreen_command(true, true, std::nullopt));
  ticks(2);
  ASSERT_EQ(presenter_->surface_kind(), SurfaceKind::Fullscreen);

  log.clear();
  hold_.set_fullscreen(false);
  ticks(2);
  EXPECT_EQ(presenter_->surface_kind(), SurfaceKind::NoSurface);
  std::vector<std::string> lines;
  for (const auto& event : log.events()) {
    if (event.target != "stream.presenter") continue;
    if (event.message.rfind("kapanış karesi", 0) == 0 || event.message.rfind("yüzey kapandı", 0) == 0) {
      lines.push_back(event.message);
    }
  }
  // X11 takes the opacity as a window property, so the closing frame is always the clear one here.
  EXPECT_EQ(lines, (std::vector<std::string>{"kapanış karesi saydam", "yüzey kapandı (Fullscreen)"}));
  ASSERT_TRUE(surface_window_->child().has_value());
  EXPECT_FALSE(child_state(display_, *surface_window_->child()).mapped);
  EXPECT_FALSE(targets_.get().has_value()) << "the page has to place the surface again";
  ticks(3);
  EXPECT_EQ(presenter_->surface_kind(), SurfaceKind::NoSurface) << "nothing comes back until a placement";
}

TEST_F(PresenterWindowFixture, TheFullScreenWindowOpensOnTheDisplayOfTheAnchor) {
  auto& log = orvane::testing::LogCapture::install();
  const std::string screen = std::to_string(DisplayWidth(display_, DefaultScreen(display_))) + "x" +
                             std::to_string(DisplayHeight(display_, DefaultScreen(display_)));
  struct Case {
    std::optional<hold::DesktopPoint> anchor;
    bool named;
  };
  // A point off every display and no point at all both leave the choice to the primary display.
  for (const Case& c : {Case{hold::DesktopPoint{960, 540}, true}, Case{hold::DesktopPoint{-5000, 10}, false},
                        Case{std::nullopt, false}}) {
    log.clear();
    live_ = true;
    ASSERT_TRUE(hold_.set_fullscreen_command(true, true, c.anchor));
    ticks(2);
    ASSERT_EQ(presenter_->surface_kind(), SurfaceKind::Fullscreen);
    std::string opened;
    for (const auto& event : log.events()) {
      if (event.message.rfind("tam ekran penceresi açıldı (", 0) == 0) opened = event.message;
    }
    EXPECT_NE(opened.find("(" + screen + ", ekran: "), std::string::npos) << opened;
    EXPECT_EQ(opened.find("ekran: belirtilmedi") == std::string::npos, c.named) << opened;
    const auto windows = other_toplevels();
    ASSERT_EQ(windows.size(), 1u) << opened;
    EXPECT_EQ(windows[0].x, 0);
    EXPECT_EQ(windows[0].y, 0);
    hold_.set_fullscreen(false);
    ticks(2);
  }
}

TEST_F(PresenterWindowFixture, TheVsyncWishIsAskedOfEachNewSurfaceOnceAndAgainOnlyWhenItChanges) {
  auto& log = orvane::testing::LogCapture::install();
  auto vsync_lines = [&] {
    std::vector<std::string> lines;
    for (const auto& event : log.events()) {
      if (event.message.rfind("dikey eşitleme", 0) == 0) lines.push_back(event.message);
    }
    return lines;
  };
  // The wish is on before any surface exists: the surface asks at its first pump, and only then.
  log.clear();
  vsync_ = true;
  live_ = true;
  ASSERT_TRUE(hold_.set_fullscreen_command(true, true, std::nullopt));
  ticks(4);
  ASSERT_EQ(presenter_->surface_kind(), SurfaceKind::Fullscreen);
  auto lines = vsync_lines();
  ASSERT_EQ(lines.size(), 1u);
  // The software renderer may refuse; then the warning comes, and is not repeated either.
  EXPECT_TRUE(lines[0] == "dikey eşitleme: açık" || lines[0].rfind("dikey eşitleme uygulanamadı: ", 0) == 0)
      << lines[0];

  vsync_ = false;
  ticks(3);
  lines = vsync_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1] == "dikey eşitleme: kapalı" || lines[1].rfind("dikey eşitleme uygulanamadı: ", 0) == 0)
      << lines[1];

  // A new surface starts from off: with the wish off it asks nothing.
  hold_.set_fullscreen(false);
  ticks(2);
  ASSERT_TRUE(hold_.set_fullscreen_command(true, true, std::nullopt));
  ticks(3);
  EXPECT_EQ(vsync_lines().size(), 2u);
}

TEST_F(PresenterWindowFixture, AHeldFullScreenShowsBlackBetweenStreams) {
  live_ = true;
  ASSERT_TRUE(hold_.set_fullscreen_command(true, true, std::nullopt));
  frames_.publish(quadrant_frame(kPictureWidth, kPictureHeight, 1));
  ticks(2);
  ASSERT_TRUE(hold_.hold_fullscreen());
  hold_.set_links(hold::HoldLinks{{}, {}, [this] { frames_.clear(); }});
  hold_.hold_on_stream_end();
  live_ = false;
  ticks(2);
  EXPECT_EQ(presenter_->surface_kind(), SurfaceKind::Fullscreen) << "the window stays through the gap";
  EXPECT_TRUE(near(screen_pixel(100, 100), {0, 0, 0}));
  clock_.advance_ms(10'000);
  ticks(3);
  EXPECT_FALSE(hold_.is_fullscreen());
  EXPECT_EQ(presenter_->surface_kind(), SurfaceKind::NoSurface);
  EXPECT_TRUE(other_toplevels().empty()) << "the ended hold leaves no window behind";
}

// While no surface exists nothing reads the controllers, but one that arrives meanwhile is still
// there for the next surface, which opens the controllers whose arrival it sees.
TEST_F(PresenterWindowFixture, AControllerThatArrivesWhileNoSurfaceExistsIsOpenedByTheNextSurface) {
  live_ = true;
  ASSERT_TRUE(hold_.set_fullscreen_command(true, true, std::nullopt));
  frames_.publish(quadrant_frame(kPictureWidth, kPictureHeight, 1));
  ticks(2);
  ASSERT_EQ(presenter_->surface_kind(), SurfaceKind::Fullscreen);
  hold_.set_fullscreen(false);
  live_ = false;
  ticks(2);
  ASSERT_EQ(presenter_->surface_kind(), SurfaceKind::NoSurface);

  auto pad = sdl::VirtualPad::attach();
  ASSERT_TRUE(pad) << pad.error();
  // Over a second without a surface: the idle pumps come and go.
  for (int i = 0; i < 5; ++i) {
    ticks(1);
    clock_.advance_ms(250);
  }
  EXPECT_FALSE((*pad)->opened_as_controller());

  live_ = true;
  ASSERT_TRUE(hold_.set_fullscreen_command(true, true, std::nullopt));
  ticks(2);
  ASSERT_EQ(presenter_->surface_kind(), SurfaceKind::Fullscreen);
  EXPECT_TRUE((*pad)->opened_as_controller());
}

TEST_F(PresenterWindowFixture, ALiveStreamWithoutASurfaceIsReportedOnce) {
  auto& log = orvane::testing::LogCapture::install();
  log.clear();
  live_ = true;
  frames_.publish(quadrant_frame(kPictureWidth, kPictureHeight, 1));
  for (int i = 0; i < 5; ++i) {
    presenter_->tick();
    clock_.advance_ms(1'000);
  }
  int warnings = 0;
  for (const auto& event : log.events()) {
    if (event.level == logging::Level::Warn && event.target == "stream.presenter" &&
        event.message.find("çizilecek yüzey yok (3 sn)") != std::string::npos) {
      ++warnings;
    }
  }
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(presenter_->surface_kind(), SurfaceKind::NoSurface);
  EXPECT_FALSE(log.contains(logging::Level::Info, "stream.presenter", "SDL sunucusu hazır (sürücü: x11)"))
      << "nothing wanted a surface, so SDL was not started";
}

// SDL that cannot start is tried again at every tick that wants a surface, each time turning full
// screen off, but its warning (a client report each) is given once for its cause.
TEST_F(PresenterWindowFixture, AnSdlThatCannotStartIsWarnedOnceAndTriedAgain) {
  setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
  auto& log = orvane::testing::LogCapture::install();
  log.clear();
  live_ = true;
  frames_.publish(quadrant_frame(kPictureWidth, kPictureHeight, 1));
  int fullscreen_offs = 0;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(hold_.set_fullscreen_command(true, true, std::nullopt));
    presenter_->tick();
    if (!hold_.is_fullscreen()) ++fullscreen_offs;
  }
  int warnings = 0;
  for (const auto& event : log.events()) {
    if (event.level == logging::Level::Warn && event.message.rfind("SDL kurulamadı: ", 0) == 0) ++warnings;
  }
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(fullscreen_offs, 5);
  EXPECT_EQ(presenter_->surface_kind(), SurfaceKind::NoSurface);
}

// On a renderer that takes the pictures as textures, each change of size or layout makes a new
// texture and says so; the same picture shape again makes none.
TEST_F(PresenterWindowFixture, ANewPictureShapeOnATextureRendererMakesANewTextureAndSaysSo) {
  setenv("SDL_RENDER_DRIVER", "opengl", 1);
  auto& log = orvane::testing::LogCapture::install();
  log.clear();
  live_ = true;
  ASSERT_TRUE(hold_.set_fullscreen_command(true, true, std::nullopt));
  frames_.publish(quadrant_frame(kPictureWidth, kPictureHeight, 1));
  ticks(2);
  ASSERT_EQ(presenter_->surface_kind(), SurfaceKind::Fullscreen);
  bool opengl = false;
  for (const auto& event : log.events()) opengl = opengl || event.message.rfind("çizici: opengl (", 0) == 0;
  if (!opengl) GTEST_SKIP() << "no OpenGL renderer on this display";
  frames_.publish(quadrant_frame(kPictureWidth, kPictureHeight, 2));
  ticks(1);
  frames_.publish(quadrant_nv12_frame(160, 90, 3));
  ticks(1);
  std::vector<std::string> lines;
  for (const auto& event : log.events()) {
    if (event.level == logging::Level::Debug && event.target == "stream.presenter" &&
        event.message.rfind("doku kuruldu: ", 0) == 0) {
      lines.push_back(event.message);
    }
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"doku kuruldu: 320x180 I420", "doku kuruldu: 160x90 Nv12"}));
  EXPECT_EQ(presenter_->presented_count(), 3u);
}

// A broken overlay stays broken on every drawn picture, and a picture size no texture takes stays
// for every picture of that size: each is warned about once for its cause, not once per picture.
TEST_F(PresenterWindowFixture, ATextureThatCannotBeMadeIsWarnedOncePerCause) {
  auto& log = orvane::testing::LogCapture::install();
  auto warnings = [&](std::string_view start) {
    int count = 0;
    for (const auto& event : log.events()) {
      if (event.level == logging::Level::Warn && event.message.rfind(start, 0) == 0) ++count;
    }
    return count;
  };
  std::int64_t timestamp = 0;
  auto pictures = [&](int width, int height, int count) {
    for (int i = 0; i < count; ++i) {
      frames_.publish(quadrant_frame(width, height, ++timestamp));
      ticks(1);
    }
  };
  log.clear();
  live_ = true;
  ASSERT_TRUE(hold_.set_fullscreen_command(true, true, std::nullopt));
  // An overlay of 0 x 0 (the command refuses one; the slot may still hold anything).
  auto nothing = std::make_shared<std::vector<std::uint8_t>>();
  overlay_ = OverlayPicture{1, nothing, *nothing, 0, 0};
  pictures(kPictureWidth, kPictureHeight, 6);
  ASSERT_EQ(presenter_->surface_kind(), SurfaceKind::Fullscreen);
  EXPECT_GE(presenter_->presented_count(), 5u);
  EXPECT_EQ(warnings("ipucu dokusu kurulamadı: "), 1);
  overlay_ = OverlayPicture{2, nothing, *nothing, 0, 0};  // set again: a new overlay
  pictures(kPictureWidth, kPictureHeight, 3);
  EXPECT_EQ(warnings("ipucu dokusu kurulamadı: "), 2);

  // Odd sides: the software renderer gets pictures converted to their drawn size, so they show.
  const std::uint64_t before_odd = presenter_->presented_count();
  pictures(321, 181, 2);
  EXPECT_EQ(presenter_->presented_count(), before_odd + 2);
  EXPECT_EQ(warnings("kare dönüştürülemedi: "), 0);

  // Pictures that cannot be converted (a plane missing), warned once per size and stream.
  auto broken = [&](int width, int height, int count) {
    for (int i = 0; i < count; ++i) {
      AVFrame* frame = av_frame_alloc();
      frame->format = AV_PIX_FMT_NV12;
      frame->width = width;
      frame->height = height;
      ASSERT_EQ(av_frame_get_buffer(frame, 0), 0);
      frames_.publish(std::make_shared<const DecodedFrame>(frame, ++timestamp, PixelLayout::I420));
      ticks(1);
    }
  };
  broken(320, 180, 4);
  EXPECT_EQ(warnings("kare dönüştürülemedi: "), 1);
  broken(322, 180, 3);
  EXPECT_EQ(warnings("kare dönüştürülemedi: "), 2);
  broken(320, 180, 2);
  EXPECT_EQ(warnings("kare dönüştürülemedi: "), 3);
  // The next stream, at the same size, is another cause.
  live_ = false;
  ticks(2);
  live_ = true;
  broken(320, 180, 3);
  EXPECT_EQ(warnings("kare dönüştürülemedi: "), 4);
}

// The quadrants' centres inside the picture's rectangle on the embedded area.
void expect_quadrants_in(PresenterWindowFixture& f, const PictureRect& drawn, const char* label) {
  int ox = 0;
  int oy = 0;
  f.to_screen(kArea.x, kArea.y, ox, oy);
  const int xs[2] = {int(drawn.x + drawn.width / 4), int(drawn.x + 3 * drawn.width / 4)};
  const int ys[2] = {int(drawn.y + drawn.height / 4), int(drawn.y + 3 * drawn.height / 4)};
  for (int q = 0; q < 4; ++q) {
    const Rgb seen = f.screen_pixel(ox + xs[q % 2], oy + ys[q / 2]);
    EXPECT_TRUE(near(seen, kQuadrants[q].rgb, 12))
        << label << ", quadrant " << q << ": " << seen.r << " " << seen.g << " " << seen.b;
  }
}

// A picture published before the window was resized is drawn at the new size; odd sides and a
// change between I420 and NV12 keep their colours and places.
TEST_F(PresenterWindowFixture, APicturePublishedBeforeAResizeIsDrawnAtTheNewSize) {
  ASSERT_TRUE(surface_window_->place(parent_, kArea, true).has_value());
  settle();
  live_ = true;
  frames_.publish(quadrant_frame(kPictureWidth, kPictureHeight, 1));
  ticks(2);
  ASSERT_TRUE(presenter_->last_picture_rect().has_value());
  expect_quadrants_in(*this, kDrawn, "800x600");

  // Published before the presenter has seen the window's new size.
  ASSERT_TRUE(surface_window_->place(parent_, SurfaceRect{kArea.x, kArea.y, 400, 400}, true).has_value());
  settle();
  frames_.publish(quadrant_frame(kPictureWidth, kPictureHeight, 2));
  ticks(2);
  // 320 x 180 in 400 x 400: scale 1.25, 400 x 225 with bars of 87 above and 88 below.
  ASSERT_TRUE(presenter_->last_picture_rect().has_value());
  const PictureRect resized = *presenter_->last_picture_rect();
  EXPECT_EQ((std::vector<std::uint32_t>{resized.x, resized.y, resized.width, resized.height}),
            (std::vector<std::uint32_t>{0, 87, 400, 225}));
  expect_quadrants_in(*this, resized, "400x400");
  EXPECT_EQ(presenter_->presented_count(), 2u);

  // Odd sides as NV12: scale 400 / 321, 400 x 226 (225.5 rounded up) at y 87.
  frames_.publish(quadrant_nv12_frame(321, 181, 3));
  ticks(1);
  ASSERT_TRUE(presenter_->last_picture_rect().has_value());
  const PictureRect odd = *presenter_->last_picture_rect();
  EXPECT_EQ((std::vector<std::uint32_t>{odd.x, odd.y, odd.width, odd.height}),
            (std::vector<std::uint32_t>{0, 87, 400, 226}));
  expect_quadrants_in(*this, odd, "321x181 NV12");
  // And back to I420.
  frames_.publish(quadrant_frame(kPictureWidth, kPictureHeight, 4));
  ticks(1);
  expect_quadrants_in(*this, resized, "320x180 I420 again");
  EXPECT_EQ(presenter_->presented_count(), 4u);
}

// The decoder publishes on its own thread while the surface is torn down and made again; no
// picture may touch a window that is gone or leave a wrong picture behind.
TEST_F(PresenterWindowFixture, PicturesPublishedWhileTheSurfaceComesAndGoesAreShownWhole) {
  const auto picture = quadrant_frame(kPictureWidth, kPictureHeight, 1);
  std::atomic<bool> stop{false};
  std::thread decoder([&] {
    while (!stop.load()) frames_.publish(picture);
  });
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(surface_window_->place(parent_, kArea, true).has_value());
    settle();
    live_ = true;
    ticks(3);
    EXPECT_EQ(presenter_->surface_kind(), SurfaceKind::Embedded);
    live_ = false;
    ticks(2);
    EXPECT_EQ(presenter_->surface_kind(), SurfaceKind::NoSurface);
  }
  stop = true;
  decoder.join();
  ASSERT_TRUE(surface_window_->place(parent_, kArea, true).has_value());
  settle();
  live_ = true;
  ticks(2);
  frames_.publish(quadrant_frame(kPictureWidth, kPictureHeight, 2));
  ticks(1);
  expect_quadrants_in(*this, kDrawn, "after the surface came back");
}

// Reads the clipboard's content of one target with xclip while GTK answers as its owner.
std::vector<std::uint8_t> read_clipboard(const char* target) {
  const gchar* argv[] = {"xclip", "-selection", "clipboard", "-t", target, "-o", nullptr};
  GPid pid = 0;
  gint out_fd = -1;
  GError* error = nullptr;
  if (!g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), nullptr,
                                GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr, &pid,
                                nullptr, &out_fd, nullptr, &error)) {
    ADD_FAILURE() << "xclip did not start: " << error->message;
    g_error_free(error);
    return {};
  }
  GIOChannel* channel = g_io_channel_unix_new(out_fd);
  g_io_channel_set_encoding(channel, nullptr, nullptr);
  g_io_channel_set_flags(channel, G_IO_FLAG_NONBLOCK, nullptr);
  std::vector<std::uint8_t> bytes;
  bool open = true;
  while (open) {
    while (gtk_events_pending()) gtk_main_iteration();
    gchar buffer[65536];
    gsize read = 0;
    const GIOStatus status = g_io_channel_read_chars(channel, buffer, sizeof buffer, &read, nullptr);
    bytes.insert(bytes.end(), buffer, buffer + read);
    if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) open = false;
    if (status == G_IO_STATUS_AGAIN) g_main_context_iteration(nullptr, FALSE);
  }
  g_io_channel_unref(channel);
  close(out_fd);
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  g_spawn_close_pid(pid);
  return bytes;
}

TEST_F(PresenterWindowFixture, AScreenshotPutsTheDrawnPictureOnTheClipboard) {
  g_autofree gchar* xclip = g_find_program_in_path("xclip");
  if (xclip == nullptr) GTEST_SKIP() << "xclip is not installed";
  ASSERT_TRUE(surface_window_->place(parent_, kArea, true).has_value());
  settle();
  live_ = true;
  screenshot_sink_ = [](std::span<const std::uint8_t> dib) { return screenshot::offer_on_clipboard(dib); };
  frames_.publish(quadrant_frame(kPictureWidth, kPictureHeight, 1));
  ticks(2);
  presenter_->request_screenshot();
  ticks(1);  // no new picture: the request waits
  frames_.publish(quadrant_frame(kPictureWidth, kPictureHeight, 2));
  ticks(1);

  const std::vector<std::uint8_t> bmp = read_clipboard("image/bmp");
  ASSERT_GE(bmp.size(), 54u);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  const std::uint8_t* dib = bmp.data() + 14;
  EXPECT_EQ(base::load_le32(dib + 0), 40u);
  // Only the drawn rectangle, without the bars.
  EXPECT_EQ(base::load_le32(dib + 4), kDrawn.width);
  EXPECT_EQ(base::load_le32(dib + 8), kDrawn.height);
  EXPECT_EQ(base::load_le16(dib + 14), 24u);
  const std::size_t row_size = kDrawn.width * 3;  // 2400: already a multiple of 4
  ASSERT_EQ(bmp.size(), 14 + 40 + row_size * kDrawn.height);
  // Stored bottom-up: the first row is the picture's bottom, left half blue, right half white.
  auto stored = [&](std::size_t row, std::size_t x) {
    const std::uint8_t* p = dib + 40 + row * row_size + x * 3;
    return Rgb{p[2], p[1], p[0]};
  };
  EXPECT_TRUE(near(stored(10, 100), kQuadrants[2].rgb));
  EXPECT_TRUE(near(stored(10, 700), kQuadrants[3].rgb));
  EXPECT_TRUE(near(stored(kDrawn.height - 10, 100), kQuadrants[0].rgb));
  EXPECT_TRUE(near(stored(kDrawn.height - 10, 700), kQuadrants[1].rgb));

  const std::vector<std::uint8_t> png = read_clipboard("image/png");
  ASSERT_GE(png.size(), 8u);
  EXPECT_EQ(std::vector<std::uint8_t>(png.begin(), png.begin() + 4), (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'}));
}

// The tick pumps SDL only when SDL's own X connection holds input: the check must see an event the
// X server sent to SDL's window, and nothing once a pump has taken it.
TEST_F(PresenterWindowFixture, SdlsConnectionHoldsInputOnlyUntilAPumpTakesIt) {
  ASSERT_TRUE(sdl::start_video_subsystem().has_value());
  const ::Window child = XCreateSimpleWindow(display_, parent_, 10, 10, 200, 100, 0, 0, 0);
  XMapWindow(display_, child);
  settle();
  auto window = sdl::Window::wrap_native(child);
  ASSERT_TRUE(window.has_value()) << window.error();
  // Each wait is bounded: the X server writes to SDL's connection a moment after the request.
  auto within_ten_seconds = [](const std::function<bool()>& done) {
    return test_support::wait_until(done, std::chrono::seconds(10), std::chrono::milliseconds(2));
  };
  ASSERT_TRUE(within_ten_seconds([&] {
    (void)sdl::drain_input_events();
    return !(*window)->input_waiting();
  })) << "SDL's connection never became quiet";

  // A resize by another client reaches SDL's window as a configure event.
  XResizeWindow(display_, child, 300, 150);
  XSync(display_, False);
  ASSERT_TRUE(within_ten_seconds([&] { return (*window)->input_waiting(); })) << "the resize was never seen waiting";
  EXPECT_TRUE(sdl::take_queued_input_events().empty()) << "SDL queued the resize before any pump";
  const std::vector<sdl::InputEvent> pumped = sdl::drain_input_events();
  EXPECT_TRUE(std::any_of(pumped.begin(), pumped.end(), [](const sdl::InputEvent& event) {
    return event.kind == sdl::EventKind::Window;
  })) << "the pump did not hand on the resize";
  EXPECT_FALSE((*window)->input_waiting()) << "input still waiting after the pump took it";
  window->reset();
  XDestroyWindow(display_, child);
  settle();
}

// The input check sends Xlib's unsent requests first and skips the flush, with its two reads of
// the socket, when there are none: so it must see a request that Xlib holds, and none once sent.
TEST_F(PresenterWindowFixture, XlibOutputWaitsOnlyUntilItIsSent) {
  XSync(display_, False);
  EXPECT_FALSE(sdl::x_output_waiting(display_)) << "output waiting right after a sync";
  XNoOp(display_);
  EXPECT_TRUE(sdl::x_output_waiting(display_)) << "a request Xlib holds was not seen";
  XFlush(display_);
  EXPECT_FALSE(sdl::x_output_waiting(display_)) << "output still waiting after the flush";
}

}  // namespace
}  // namespace orvane::stream::presenter::testing
