/*
 * Chooses the API base address and compares hosts for the bootstrap check. Both jobs rest on
 * url_host(), which accepts or rejects an environment override and reduces two addresses to a
 * comparable form. The functions without a version or base parameter fetch the build's values and
 * the process environment, then hand over to the explicit ones.
 */
#include "config/service_address.h"

#include <cstdlib>

#include "config/version.h"
#include "logging/log.h"

namespace orvane::config {

std::string api_base_for(std::string_view version, const char* env_value) {
  if (is_dev_version(version) && env_value != nullptr) {
    std::string_view v(env_value);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t' || v.front() == '\n' || v.front() == '\r'))
      v.remove_prefix(1);
    while (!v.empty() &&
           (v.back() == ' ' || v.back() == '\t' || v.back() == '\n' || v.back() == '\r' || v.back() == '/')) {
      v.remove_suffix(1);
    }
    // The scheme is matched in lower case only; an override that fails falls back to the built-in
    // address without an error.
    if ((v.starts_with("http://") || v.starts_with("https://")) && url_host(v)) return std::string(v);
  }
  return ORVANE_API_BASE;
}

std::string built_in_api_base() {
  return api_base_for(app_version_text(), std::getenv("ORVANE_API_BASE"));
}

std::optional<std::string> url_host(std::string_view address) {
  const size_t scheme = address.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  std::string_view rest = address.substr(scheme + 3);
  // The path, query and fragment are cut off before the search for "@", so an "@" inside them is
  // not taken for the end of user data.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  std::string lower(rest);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::string host;
  if (!lower.empty() && lower.front() == '[') {
    // For "[::1]:8080" the bracket closes at index 4, so three characters from index 1 give "::1".
    // Without a closing bracket the rest of the text is taken.
    host = lower.substr(1, lower.find(']') == std::string::npos ? std::string::npos : lower.find(']') - 1);
  } else {
    host = lower.substr(0, lower.find(':'));
  }
  if (host.empty()) return std::nullopt;
  return host;
}

bool is_dev_api_base(std::string_view api_base) {
  auto host = url_host(api_base);
  if (!host) return false;
  return host->find(".dev.") != std::string::npos || *host == "localhost" || *host == "127.0.0.1";
}

bool is_dev_api() {
  return is_dev_api_base(built_in_api_base());
}

base::Expected<void, ConfigError> apply_bootstrap_against(std::string_view built_in, std::string_view discovered) {
  // The built-in side is checked first, so a build without a usable address is reported as such
  // whatever the page sent.
  const auto expected = url_host(built_in);
  if (!expected) return base::unexpected(ConfigError::NoBuiltInAddress);
  const auto found = url_host(discovered);
  if (!found) return base::unexpected(ConfigError::InvalidBootstrapAddress);
  if (*found != *expected) return base::unexpected(ConfigError::BootstrapHostMismatch);
  logging::info(logging::targets::kConfig, "sunucu keşfi tamamlandı");
  return {};
}

base::Expected<void, ConfigError> apply_bootstrap(std::string_view discovered) {
  return apply_bootstrap_against(built_in_api_base(), discovered);
}

}  // namespace orvane::config
