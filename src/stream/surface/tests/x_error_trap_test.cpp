// The error trap on the test's X display: errors of requests inside it are swallowed, errors of
// requests before it still reach the handler that was in place, and a trap around queries alone
// costs no round trip of its own.
#include "stream/surface/x_error_trap.h"

#include <gtest/gtest.h>

// Last: Xlib's macros would break the header above.
#include <X11/Xlib.h>

namespace orvane::stream::surface {
namespace {

int errors_seen = 0;

int count_error(Display*, XErrorEvent*) {
  ++errors_seen;
  return 0;
}

class XErrorTrapFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) GTEST_SKIP() << "no X display";
    errors_seen = 0;
    previous_ = XSetErrorHandler(count_error);
    // An id of this client's range that names no window: every request on it fails.
    missing_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XDestroyWindow(display_, missing_);
    XSync(display_, False);
  }
  void TearDown() override {
    if (display_ == nullptr) return;
    XSetErrorHandler(previous_);
    XCloseDisplay(display_);
  }

  // One request and its answer.
  bool query_missing() {
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    const bool answered = XQueryTree(display_, missing_, &root, &parent, &children, &count) != 0;
    if (children != nullptr) XFree(children);
    return answered;
  }

  Display* display_ = nullptr;
  XErrorHandler previous_ = nullptr;
  ::Window missing_ = 0;
};

TEST_F(XErrorTrapFixture, ErrorsInsideAreSwallowedWhetherOrNotTheRequestHasAnAnswer) {
  {
    XErrorTrap trap(display_);
    EXPECT_FALSE(query_missing());
    // No answer comes for a map: only the trap's closing sync brings its error in while the
    // trap still holds.
    XMapWindow(display_, missing_);
  }
  XSync(display_, False);
  EXPECT_EQ(errors_seen, 0);
}

TEST_F(XErrorTrapFixture, AnErrorOfARequestBeforeTheTrapGoesToTheHandlerInPlace) {
  XMapWindow(display_, missing_);
  {
    XErrorTrap trap(display_);
    EXPECT_FALSE(query_missing());
  }
  EXPECT_EQ(errors_seen, 1);
}

TEST_F(XErrorTrapFixture, ATrapAroundQueriesSendsNoRequestOfItsOwn) {
  const unsigned long before = NextRequest(display_);
  {
    XErrorTrap trap(display_);
    EXPECT_FALSE(query_missing());
    EXPECT_FALSE(query_missing());
  }
  // A sync is a request of its own (and a round trip); the two queries are all that went out.
  EXPECT_EQ(NextRequest(display_) - before, 2u);
  EXPECT_EQ(errors_seen, 0);
}

}  // namespace
}  // namespace orvane::stream::surface
