/*
 * Decides whether a web view may go to an address. The hook passes each navigation to
 * guard_main_navigation, which splits the address into scheme and host, compares them with the
 * app's own, and logs a refusal. A refused https address also goes to the callback, which emits it
 * to the page.
 */
#include "navigation_guard/navigation_guard.h"

#include <cctype>
#include <optional>

#include "logging/log.h"
#include "navigation_guard/main_navigation.h"

namespace orvane::navigation_guard {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool scheme_char(char c, bool first) {
  if (std::isalpha(static_cast<unsigned char>(c))) return true;
  return !first && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.');
}

// The scheme and host of an address, both in lower case; the host is empty when there is none.
struct UrlParts {
  std::string scheme;
  std::string host;
};

std::optional<UrlParts> url_parts(std::string_view address) {
  const std::size_t colon = address.find(':');
  // Without a scheme there is nothing to compare, so the address counts as foreign and is refused.
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!scheme_char(address[i], i == 0)) return std::nullopt;
  }
  UrlParts parts{lower(address.substr(0, colon)), {}};
  std::string_view rest = address.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return parts;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (!authority.empty() && authority.front() == '[') {
    // An IPv6 host keeps its brackets, as its colons are not port marks. With no closing bracket,
    // npos + 1 wraps to 0 and the host is empty.
    authority = authority.substr(0, authority.find(']') + 1);
  } else {
    authority = authority.substr(0, authority.find(':'));
  }
  parts.host = lower(authority);
  return parts;
}

// The app's scheme (any host and path), any "about" address, or http/https on the app host exactly.
bool is_app_url(std::string_view address) {
  const auto parts = url_parts(address);
  if (!parts) return false;
  if (parts->scheme == kAppScheme || parts->scheme == "about") return true;
  return (parts->scheme == "http" || parts->scheme == "https") && parts->host == kAppHost;
}

}  // namespace

bool guard_main_navigation(std::string_view view_label, const std::string& address,
                           const ExternalNavigation& external) {
  // Compared exactly, so "Main" is not guarded.
  if (view_label != "main") return true;
  if (is_app_url(address)) return true;
  // An address that cannot be split logs an empty scheme and "-" as host.
  const auto parts = url_parts(address).value_or(UrlParts{});
  logging::warn("navigation", "ana pencerenin dış adrese gitmesi engellendi",
                {{"scheme", parts.scheme}, {"host", parts.host.empty() ? std::string("-") : parts.host}});
  if (parts.scheme == "https" && external) external(address);
  return false;
}

std::function<bool(shell::AppHandle&, const std::string&, const std::string&)> main_navigation_hook() {
  return [](shell::AppHandle& app, const std::string& label, const std::string& address) {
    // Capturing app by reference works because the guard calls the callback before it returns and
    // does not keep it.
    return guard_main_navigation(label, address, [&app](const std::string& refused) {
      // The page may not be listening; the refusal stands either way.
      (void)app.emit(kExternalNavigationEvent, refused);
    });
  };
}

}  // namespace orvane::navigation_guard
