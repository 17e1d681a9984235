/*
 * Turns the filter text into a list of directives and answers, per event, whether its level and
 * target may pass. Parsing is all or nothing: one bad part discards the whole text, and from_env
 * then falls back to info. Levels are held as the numbers of the Level enum, where higher is more
 * severe, with -1 for off.
 */
#include "logging/filter.h"

#include <cstdlib>

#include "base/ascii_space.h"
#include "logging/utf8.h"

namespace orvane::logging {
namespace {

std::optional<int> parse_level(std::string_view text) {
  std::string lower;
  for (char c : text) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  if (lower == "off") return -1;
  if (lower == "error") return static_cast<int>(Level::Error);
  if (lower == "warn") return static_cast<int>(Level::Warn);
  if (lower == "info") return static_cast<int>(Level::Info);
  if (lower == "debug") return static_cast<int>(Level::Debug);
  if (lower == "trace") return static_cast<int>(Level::Trace);
  return std::nullopt;
}

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t) {
    if (c == ' ' || c == '=' || c == ',' || c == '[' || c == ']' || c == '{' || c == '}') return false;
  }
  return true;
}

}  // namespace

std::optional<LevelFilter> LevelFilter::parse(std::string_view text) {
  LevelFilter filter;
  bool any = false;
  while (true) {
    // Without a further comma this is npos, and substr then takes the whole rest. Empty parts, as
    // in "info,,ui=debug", are skipped and not refused.
    const size_t comma = text.find(',');
    std::string_view part = base::trim_ascii(text.substr(0, comma));
    if (!part.empty()) {
      // Splits at the first '='; a second one lands in the level text, which then does not parse.
      const size_t eq = part.find('=');
      Directive d;
      if (eq == std::string_view::npos) {
        auto level = parse_level(part);
        if (!level) return std::nullopt;
        d.max_level = *level;
      } else {
        std::string_view target = base::trim_ascii(part.substr(0, eq));
        auto level = parse_level(base::trim_ascii(part.substr(eq + 1)));
        if (!level || !valid_target(target)) return std::nullopt;
        d.target = std::string(target);
        d.max_level = *level;
      }
      filter.directives_.push_back(std::move(d));
      any = true;
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (!any) return std::nullopt;
  return filter;
}

LevelFilter LevelFilter::from_env() {
  const char* value = std::getenv(kFilterVariable);
  if (value == nullptr || !is_valid_utf8(value)) return info();
  auto parsed = parse(value);
  return parsed ? *parsed : info();
}

bool LevelFilter::allows(Level level, std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    // A bare level has an empty target, which is a prefix of every target and loses to any longer
    // match. With "info,ui=debug", a Debug event passes for "ui" (1 >= 1) but not for "startup" (1
    // < 2).
    if (!target.starts_with(d.target)) continue;
    // The longest match wins; among equals the later directive does.
    if (best == nullptr || d.target.size() >= best->target.size()) best = &d;
  }
  // Off needs its own test, because every level is >= -1.
  if (best == nullptr || best->max_level < 0) return false;
  return static_cast<int>(level) >= best->max_level;
}

}  // namespace orvane::logging
