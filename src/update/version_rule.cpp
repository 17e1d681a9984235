/*
 * Reads version texts, ranks them and decides from a release document whether the running version
 * is too old. The lenient reader tidies its input and leaves the verdict to the strict parser, so
 * the rules for leading zeros and identifiers stand in one place. The strict parser cuts the text
 * into core, pre-release and build, and the comparison walks these parts in the same order. No
 * state is kept between calls, and a text that cannot be read yields none.
 */
#include "update/version_rule.h"

#include <algorithm>
#include <charconv>

#include "base/unicode_space.h"

namespace orvane::update {

namespace {

// An empty text is not a number; without the first test all_of would accept it.
bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A value beyond 64 bits is none rather than cut short: 18446744073709551615 is read, one more is
// not. The digit test comes first because from_chars alone would stop quietly at the first other
// character.
std::optional<std::uint64_t> read_u64(std::string_view s) {
  if (!is_digits(s)) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Empty parts are kept, so "1..2" gives "1", "" and "2", and an empty text gives one empty part.
// The readers rely on this to refuse doubled or trailing dots. The parts are views into s and must
// not outlive it.
std::vector<std::string_view> split(std::string_view s, char by) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t at = s.find(by, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// A numeric part of the core: digits without a leading zero (except "0" itself).
std::optional<std::uint64_t> read_core_number(std::string_view s) {
  if (s.size() > 1 && s.front() == '0') return std::nullopt;
  return read_u64(s);
}

// The flag is set for pre-releases and not for build metadata, so "01" is refused after "-" and
// accepted after "+". An identifier such as "0a" passes either way, since it is not all digits.
std::optional<std::vector<std::string>> read_identifiers(std::string_view s, bool numeric_without_leading_zero) {
  std::vector<std::string> out;
  for (auto part : split(s, '.')) {
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) return std::nullopt;
    if (numeric_without_leading_zero && is_digits(part) && part.size() > 1 && part.front() == '0') {
      return std::nullopt;
    }
    out.emplace_back(part);
  }
  return out;
}

// Identifier lists as pre-release parts compare: numbers numerically and below words, words in
// ASCII order, a shorter list below a longer one with the same start.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const bool an = is_digits(a[i]);
    const bool bn = is_digits(b[i]);
    if (an && bn) {
      // Leading zeros (allowed in build metadata) compare by value, then by length.
      auto strip = [](const std::string& s) {
        const size_t first = s.find_first_not_of('0');
        return first == std::string::npos ? std::string_view() : std::string_view(s).substr(first);
      };
      const auto sa = strip(a[i]);
      const auto sb = strip(b[i]);
      // Without leading zeros the longer number is the larger, so "10" ranks above "9" and digits
      // of any length compare without overflow. "01" and "1" are equal up to here, and the next
      // length test puts "01" higher.
      if (sa.size() != sb.size()) return sa.size() <=> sb.size();
      if (auto c = sa.compare(sb); c != 0) return c <=> 0;
      if (a[i].size() != b[i].size()) return a[i].size() <=> b[i].size();
      continue;
    }
    if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
    if (auto c = a[i].compare(b[i]); c != 0) return c <=> 0;
  }
  return a.size() <=> b.size();
}

}  // namespace

std::strong_ordering compare(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // When both sides lack a pre-release, this is skipped and the two empty lists below compare as
  // equal.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto c = compare_identifiers(a.pre, b.pre); c != 0) return c;
  // The opposite of the pre-release rule: a version without build metadata ranks lower, so 1.0.0
  // is below 1.0.0+b1.
  if (a.build.empty() != b.build.empty()) {
    return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  return compare_identifiers(a.build, b.build);
}

std::optional<Version> parse_semver(std::string_view text) {
  std::string_view rest = text;
  std::string_view build_text, pre_text;
  bool has_build = false, has_pre = false;
  // The build part is cut off first because it may contain "-" itself: "1.0.0+a-b" has the build
  // "a-b" and no pre-release.
  if (const size_t plus = rest.find('+'); plus != std::string_view::npos) {
    build_text = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    has_build = true;
  }
  if (const size_t dash = rest.find('-'); dash != std::string_view::npos) {
    pre_text = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    has_pre = true;
  }
  const auto core = split(rest, '.');
  if (core.size() != 3) return std::nullopt;
  Version v;
  auto major = read_core_number(core[0]);
  auto minor = read_core_number(core[1]);
  auto patch = read_core_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  // The flag, not the text, tells whether a suffix was there. "1.2.3-" has an empty pre-release
  // text, which read_identifiers refuses, while "1.2.3" has none to read.
  if (has_pre) {
    auto pre = read_identifiers(pre_text, true);
    if (!pre) return std::nullopt;
    v.pre = std::move(*pre);
  }
  if (has_build) {
    auto build = read_identifiers(build_text, false);
    if (!build) return std::nullopt;
    v.build = std::move(*build);
  }
  return v;
}

std::optional<Version> parse_version_text(std::string_view text) {
  std::string_view rest = base::trim_unicode_space(text);
  while (!rest.empty() && rest.front() == 'v') rest.remove_prefix(1);
  if (auto strict = parse_semver(rest)) return strict;

  const size_t cut = rest.find_first_of("-+");
  const std::string_view core = rest.substr(0, cut);
  // The suffix keeps its leading sign, so it can be put back unchanged: "1.2-rc.1+7" splits into
  // "1.2" and "-rc.1+7" and is rebuilt as "1.2.0-rc.1+7".
  const std::string_view suffix = cut == std::string_view::npos ? std::string_view() : rest.substr(cut);
  auto parts = split(core, '.');
  if (parts.size() > 3) return std::nullopt;
  for (auto part : parts) {
    if (!read_u64(part)) return std::nullopt;
  }
  std::string filled;
  for (size_t i = 0; i < 3; ++i) {
    if (i > 0) filled += '.';
    filled += i < parts.size() ? std::string(parts[i]) : std::string("0");
  }
  filled += suffix;
  // The strict parser has the last word, so "01.2" is filled up to "01.2.0" and still refused. The
  // result holds its own strings, so it may outlive filled.
  return parse_semver(filled);
}

bool is_forced_update(const nlohmann::json& release_document, std::string_view current_version) {
  if (!release_document.is_object()) return false;
  const auto it = release_document.find("minVersion");
  if (it == release_document.end() || !it->is_string()) return false;
  const auto minimum = parse_version_text(it->get<std::string>());
  // The minimum is judged before the running version; the other way round, an unreadable running
  // version would be forced even by an unreadable minimum.
  if (!minimum) return false;
  const auto current = parse_version_text(current_version);
  if (!current) return true;
  return *current < *minimum;
}

bool is_plain_version_text(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '+' ||
           c == '-';
  });
}

}  // namespace orvane::update
