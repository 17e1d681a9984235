#pragma once
// Versions of the client as semantic versions, and the rule that makes a release forced.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::update {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // dot-separated pre-release identifiers
  std::vector<std::string> build;  // dot-separated build identifiers
};

// Precedence: numbers, then pre-release (none ranks above any), then build metadata as a tie-break.
std::strong_ordering compare(const Version& a, const Version& b);
inline bool operator<(const Version& a, const Version& b) {
  return compare(a, b) < 0;
}

// A strict semantic version ("1.2.3-rc.1+b5"), or none.
std::optional<Version> parse_semver(std::string_view text);

// The lenient reading of release texts: white space trimmed, leading "v"s dropped, and a core of one
// or two numbers filled up with ".0" ("1.2" is 1.2.0); four numbers or anything else unreadable is none.
std::optional<Version> parse_version_text(std::string_view text);

// Whether the release document's top-level "minVersion" (a text) is above the running version. An
// unreadable running version is forced by any readable minimum; an unreadable minimum forces nothing.
bool is_forced_update(const nlohmann::json& release_document, std::string_view current_version);

// A version text made only of ASCII letters, digits, ".", "+" and "-" (safe inside a file name).
bool is_plain_version_text(std::string_view text);

}  // namespace orvane::update
