#include "auth/browser_opener.h"

#include <array>

#include "auth/auth_texts.h"
#include "auth/browser_candidates.h"
#include "auth/browser_launch.h"
#include "auth/default_browser_lookup.h"
#include "logging/log.h"

namespace orvane::auth {

namespace {

constexpr std::string_view kTarget = "orvane_desktop_lib::auth";
constexpr std::string_view kAppWindowSize = "--window-size=520,700";
constexpr std::string_view kAppPrefix = "--app=";
constexpr std::string_view kUrlHandler = "xdg-open";
// Browsers tried as ordinary pages when the URL handler failed, in this order.
constexpr std::array<std::string_view, 8> kInstalledBrowsers = {
    "microsoft-edge", "microsoft-edge-stable", "google-chrome", "google-chrome-stable", "chromium",
    "firefox",        "firefox-esr",           "brave-browser"};

}  // namespace

std::vector<BrowserLaunch> browser_candidates(const EnvLookup& env) {
  std::vector<BrowserLaunch> out;
  if (auto browser = find_default_browser(env);
      browser && browser->program && is_chromium_family(browser->desktop_id)) {
    out.push_back(BrowserLaunch{*browser->program, {std::string(kAppWindowSize)}, std::string(kAppPrefix)});
  }
  if (auto handler = resolve_program(std::string(kUrlHandler), env)) out.push_back(BrowserLaunch{*handler, {}, {}});
  for (auto name : kInstalledBrowsers) {
    if (auto program = resolve_program(std::string(name), env)) out.push_back(BrowserLaunch{*program, {}, {}});
  }
  return out;
}

std::vector<std::string> launch_arguments(const BrowserLaunch& candidate, const std::string& address) {
  std::vector<std::string> arguments = candidate.arguments;
  arguments.push_back(candidate.address_prefix.value_or("") + address);
  return arguments;
}

base::Expected<bool, std::string> open_in_browser(const std::string& address, const EnvLookup& env,
                                                  const base::Clock& clock) {
  std::optional<std::string> last_failure;
  for (const auto& candidate : browser_candidates(env)) {
    const bool app_mode = candidate.address_prefix.has_value();
    auto started = launch_browser(candidate.program, launch_arguments(candidate, address), clock);
    if (started.has_value()) {
      logging::info(kTarget, "tarayıcı açıldı", {{"opener", candidate.program.string()}, {"app_mode", app_mode}});
      return app_mode;
    }
    logging::debug(kTarget, "açılamadı", {{"opener", candidate.program.string()}, {"error", started.error()}});
    last_failure = candidate.program.string() + ": " + started.error();
  }
  if (!last_failure) return base::unexpected(std::string(texts::kNoBrowser));
  return base::unexpected(std::string(texts::kBrowserFailed) + " (" + *last_failure + ")");
}

}  // namespace orvane::auth
