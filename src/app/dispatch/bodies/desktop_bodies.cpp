/*
 * Carries out the sign-in, session, payment page and monitor commands. Work that may wait is
 * wrapped in BlockingWork::later, while addresses are checked beforehand and refused through
 * BlockingWork::now. The one piece of state is the confirmation listener: the four oauth_confirm
 * commands act on the same one and are answered directly, so this object has to stay alive between
 * them.
 */
#include "app/dispatch/bodies/desktop_bodies.h"

#include <thread>

#include "app/window_setup/show_window.h"
#include "auth/address_checks.h"
#include "auth/auth_texts.h"
#include "auth/browser_opener.h"
#include "base/clock.h"
#include "config/service_address.h"
#include "config/version.h"
#include "login_window/sign_in_window.h"
#include "login_window/x11_windows.h"
#include "monitors/monitor_modes.h"
#include "oauth_confirm/confirm_listener.h"
#include "oauth_confirm/confirm_request.h"
#include "session/libsecret_store.h"
#include "session/session_store.h"

namespace orvane::dispatch {

namespace {

// The identity provider's sign-in pages; in a development build pointed at a development service
// (the stand-in service of `make run`), also that service's own sign-in page.
bool sign_in_address_allowed(std::string_view address) {
  if (auth::is_sign_in_address(address)) return true;
  // All three conditions must hold. When is_dev_build() is false, the identity provider test above
  // is the one way for an address to be accepted.
  return config::is_dev_build() && config::is_dev_api() && auth::is_service_page(address, config::built_in_api_base());
}

class DesktopBodies final : public DesktopCommands {
 public:
  // The redirect base is derived from the service address once, when this object is made.
  DesktopBodies() : confirm_(base::steady_clock(), oauth_confirm::redirect_base_for(config::built_in_api_base())) {}

  // The session store talks to D-Bus, so all three run on the blocking pool, never the main thread.
  BlockingWork<std::optional<std::string>> begin_session_get(const CallContext&) override {
    return BlockingWork<std::optional<std::string>>::later([]() -> CommandResult<std::optional<std::string>> {
      // The store is made inside the work, on the thread that uses it, and ends with it; calls
      // share no store object.
      session::LibsecretStore secrets;
      return session::SessionStore(secrets, session::session_file_path()).read();
    });
  }
  BlockingWork<void> begin_session_set(const CallContext&, std::string value) override {
    return BlockingWork<void>::later([value = std::move(value)]() -> CommandResult<void> {
      session::LibsecretStore secrets;
      return session::SessionStore(secrets, session::session_file_path()).store(value);
    });
  }
  BlockingWork<void> begin_session_clear(const CallContext&) override {
    return BlockingWork<void>::later([]() -> CommandResult<void> {
      session::LibsecretStore secrets;
      // The command reports success once clear() returns; it has no refusal of its own to pass on.
      session::SessionStore(secrets, session::session_file_path()).clear();
      return {};
    });
  }
  BlockingWork<bool> begin_oauth_open(const CallContext&, std::string auth_url) override {
    // Checked before work is queued, so a refused address does not reach the browser opener. The
    // check also has to read auth_url before the move below empties it.
    if (!sign_in_address_allowed(auth_url)) {
      return BlockingWork<bool>::now(base::unexpected(std::string(auth::texts::kUnexpectedSignInAddress)));
    }
    return BlockingWork<bool>::later([url = std::move(auth_url)]() -> CommandResult<bool> {
      return auth::open_in_browser(url, auth::process_env(), base::steady_clock());
    });
  }
  // A title of any other shape closes nothing; the main window comes forward in every case.
  BlockingWork<void> begin_oauth_finish(const CallContext& ctx, std::optional<std::string> window_title) override {
    return BlockingWork<void>::later([app = ctx.app, title = std::move(window_title)]() -> CommandResult<void> {
      // Without a title there is no window to look for, and the step is skipped.
      if (title && login_window::is_sign_in_window_title(*title)) {
        login_window::X11Windows windows;
        // The clock and the wait are handed in. The wait blocks the thread it runs on, which is
        // one reason this body goes through later().
        login_window::close_sign_in_window(windows, *title, base::steady_clock(), [](std::uint64_t ms) {
          std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        });
      }
      // Comes after the closing step, so the main window is raised once that has finished. Without
      // an app handle there is nothing to raise, and the command still succeeds.
      if (app) window_setup::bring_main_window_forward(app, "orvane_desktop_lib::auth");
      return {};
    });
  }

  CommandResult<std::uint16_t> oauth_confirm_listen(const CallContext&) override {
    auto port = confirm_.listen();
    // A listener error is turned into text for the page; on success the page gets the port number.
    if (!port.has_value()) return base::unexpected(oauth_confirm::to_string(port.error()));
    return *port;
  }
  CommandResult<void> oauth_confirm_expect(const CallContext&, const std::string& state) override {
    confirm_.expect(state);
    return {};
  }
  CommandResult<std::optional<std::string>> oauth_confirm_take(const CallContext&, const std::string& state) override {
    // An empty optional is a successful answer, so the page has to tell it apart from a refusal.
    return confirm_.take(state);
  }
  CommandResult<void> oauth_confirm_stop(const CallContext&) override {
    confirm_.stop();
    return {};
  }

  // Nothing needs preparing on this desktop: the system's own certificate store serves the browser.
  CommandResult<void> payment_tls_prepare(const CallContext&) override { return {}; }
  BlockingWork<void> begin_open_payment_page(const CallContext&, std::string url) override {
    // This test is separate from the sign-in one: it looks at the form of the address, not at who
    // serves it.
    if (!auth::is_plain_https_url(url)) {
      return BlockingWork<void>::now(base::unexpected(std::string(auth::texts::kUnexpectedPaymentAddress)));
    }
    return BlockingWork<void>::later([url = std::move(url)]() -> CommandResult<void> {
      auto opened = auth::open_in_browser(url, auth::process_env(), base::steady_clock());
      // The command has no value to return, so the opener's error is all that is passed on, where
      // begin_oauth_open also hands its bool to the page.
      if (!opened.has_value()) return base::unexpected(opened.error());
      return {};
    });
  }
  CommandResult<nlohmann::ordered_json> display_monitors(const CallContext& ctx) override {
    // The calling window comes first, then the one named "main". With neither, or with no app to
    // ask, the command is refused, since the monitors are read through a window.
    auto window = ctx.window ? ctx.window : (ctx.app ? ctx.app->window("main") : nullptr);
    if (!window) return base::unexpected(std::string("ana pencere yok"));
    return monitors::display_monitors(*window);
  }

 private:
  oauth_confirm::ConfirmListener confirm_;
};

}  // namespace

std::shared_ptr<DesktopCommands> make_desktop_commands() {
  return std::make_shared<DesktopBodies>();
}

}  // namespace orvane::dispatch
