// Fixture windows on the test's X display: the sign-in finish closes exactly the visible ones that
// bear the title, by the polite close request, and leaves the others alone.
#include "login_window/x11_windows.h"

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "base/random_bytes.h"
#include "base/clock.h"
#include "test_support/wait_until.h"

namespace orvane::login_window {
namespace {

using namespace std::chrono_literals;

// A client of its own with windows it made, which reads the close requests they receive.
class FixtureClient {
 public:
  FixtureClient() : c_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(c_)) return;
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    protocols_ = atom("WM_PROTOCOLS");
    delete_ = atom("WM_DELETE_WINDOW");
    net_name_ = atom("_NET_WM_NAME");
    utf8_ = atom("UTF8_STRING");
  }
  ~FixtureClient() { xcb_disconnect(c_); }
  bool ok() const { return screen_ != nullptr; }

  xcb_window_t window(const std::string& title, bool mapped, bool utf8_name = true) {
    const xcb_window_t w = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, screen_->root, 0, 0, 120, 80, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen_->root_visual, 0, nullptr);
    if (utf8_name) {
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, net_name_, utf8_, 8, title.size(), title.data());
    } else {
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, title.size(),
                          title.data());
    }
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, protocols_, XCB_ATOM_ATOM, 32, 1, &delete_);
    if (mapped) xcb_map_window(c_, w);
    xcb_flush(c_);
    if (mapped) wait_viewable(w);
    return w;
  }
  // The windows that were asked to close before `marker` was, reading events until the marker's
  // request came (or 20 s passed). One client's requests reach the server in order, so when the
  // closer asks the marker last, everything it asked before has arrived by then.
  std::vector<xcb_window_t> close_requests_before(xcb_window_t marker) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::find(requests_.begin(), requests_.end(), marker) == requests_.end() &&
           std::chrono::steady_clock::now() < deadline)
      drain(20ms);
    std::vector<xcb_window_t> before;
    for (const auto w : requests_) {
      if (w == marker) return before;
      before.push_back(w);
    }
    ADD_FAILURE() << "the marker window's close request never came";
    return before;
  }

 private:
  xcb_atom_t atom(const char* name) {
    auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t a = r ? r->atom : 0;
    std::free(r);
    return a;
  }
  void wait_viewable(xcb_window_t w) {
    (void)test_support::wait_until(
        [&] {
          auto* a = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr);
          const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
          std::free(a);
          return viewable;
        },
        10s, 10ms);
  }
  void drain(std::chrono::milliseconds for_how_long) {
    const auto until = std::chrono::steady_clock::now() + for_how_long;
    while (std::chrono::steady_clock::now() < until) {
      xcb_generic_event_t* e = xcb_poll_for_event(c_);
      if (!e) {
        std::this_thread::sleep_for(5ms);
        continue;
      }
      if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
        auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
        if (m->type == protocols_ && m->data.data32[0] == delete_) requests_.push_back(m->window);
      }
      std::free(e);
    }
  }
  xcb_connection_t* c_;
  xcb_screen_t* screen_ = nullptr;
  xcb_atom_t protocols_ = 0, delete_ = 0, net_name_ = 0, utf8_ = 0;
  std::vector<xcb_window_t> requests_;
};

// A title of the accepted shape no other test on this display uses.
std::string unique_title() {
  std::uint8_t bytes[8];
  base::random_bytes(bytes);
  std::string suffix;
  for (auto b : bytes) suffix += "abcdefghijklmnopqrstuvwxyz0123456789"[b % 36];
  return "Orvane \xc2\xb7 " + suffix;
}

TEST(X11SignInWindows, ClosesExactlyTheVisibleWindowsWithTheTitle) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  FixtureClient fixture;
  ASSERT_TRUE(fixture.ok());
  const std::string title = unique_title();
  const auto first = fixture.window(title, true);
  const auto second = fixture.window(title, true, false);  // titled through WM_NAME only
  fixture.window(title, false);                            // hidden
  fixture.window(title + "x", true);
  fixture.window("Orvane \xc2\xb7 " + title.substr(title.size() - 3), true);

  const auto marker = fixture.window("marker", false);

  X11Windows windows;
  ASSERT_TRUE(windows.connected());
  // A real display: a pass that finds nothing waits real time for the windows to show.
  close_sign_in_window(windows, title, base::steady_clock(),
                       [](std::uint64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
  windows.close(marker);
  auto asked = fixture.close_requests_before(marker);
  std::sort(asked.begin(), asked.end());
  std::vector<xcb_window_t> want{first, second};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(asked, want);
}

}  // namespace
}  // namespace orvane::login_window
