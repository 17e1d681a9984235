#pragma once
// The X11 desktop's top-level windows, over a connection of their own (never the toolkit's): the
// window manager's client list when one runs, else the root window's children. Closing sends the
// window the WM_DELETE_WINDOW request its close button would, and only to windows that take it.

#include <memory>

#include "login_window/sign_in_window.h"

namespace orvane::login_window {

class X11Windows final : public TopLevelWindows {
 public:
  // Connects to $DISPLAY; with no display the list is empty.
  X11Windows();
  ~X11Windows() override;
  X11Windows(const X11Windows&) = delete;
  X11Windows& operator=(const X11Windows&) = delete;

  bool connected() const;
  std::vector<Entry> list() override;
  void close(std::uint64_t id) override;

  struct Connection;

 private:
  std::unique_ptr<Connection> connection_;
};

}  // namespace orvane::login_window
