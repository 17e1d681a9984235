#include "reporting/report_text.h"
#include "reporting/control_characters.h"

#include <vector>

#include "base/unicode_space.h"
#include "logging/utf8.h"

namespace orvane::reporting {
namespace {

std::u32string decode(std::string_view text) {
  const std::string valid = logging::decode_utf8_lossy(text);
  std::u32string out;
  out.reserve(valid.size());
  for (size_t i = 0; i < valid.size();) {
    const auto c = static_cast<unsigned char>(valid[i]);
    char32_t cp;
    size_t n;
    if (c < 0x80) {
      cp = c;
      n = 1;
    } else if (c < 0xE0) {
      cp = c & 0x1F;
      n = 2;
    } else if (c < 0xF0) {
      cp = c & 0x0F;
      n = 3;
    } else {
      cp = c & 0x07;
      n = 4;
    }
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string encode(std::u32string_view cps) {
  std::string out;
  out.reserve(cps.size());
  for (char32_t c : cps) append_utf8(out, c);
  return out;
}

bool ascii_letter(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool ascii_digit(char32_t c) {
  return c >= '0' && c <= '9';
}
bool ascii_alnum(char32_t c) {
  return ascii_letter(c) || ascii_digit(c);
}
bool ascii_hex(char32_t c) {
  return ascii_digit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool starts_with_at(const std::u32string& s, size_t i, std::u32string_view prefix) {
  return s.size() - i >= prefix.size() && std::u32string_view(s).substr(i, prefix.size()) == prefix;
}

// An address with a scheme: letters, digits and "+-." before "://", then everything up to white
// space, a quote or a closing bracket. Answers the end of the match or 0.
// *no_scheme_until is raised past a scheme run that failed: every later start inside that run
// ends at the same place and fails too, which keeps the pass linear.
size_t match_url(const std::u32string& s, size_t i, size_t* no_scheme_until) {
  if (i < *no_scheme_until || !ascii_letter(s[i])) return 0;
  size_t j = i;
  while (j < s.size() && (ascii_alnum(s[j]) || s[j] == '+' || s[j] == '-' || s[j] == '.')) ++j;
  if (!starts_with_at(s, j, U"://")) {
    *no_scheme_until = j;
    return 0;
  }
  j += 3;
  while (j < s.size() && !base::is_unicode_space(s[j]) && s[j] != '"' && s[j] != '\'' && s[j] != ')' && s[j] != '>' &&
         s[j] != ']') {
    ++j;
  }
  return j;
}

// An IPv4 address: four dot-separated groups of one to three digits, not glued to a letter or digit
// before it nor followed by another ".digit" group. Answers the end of the match or 0.
size_t match_ipv4(const std::u32string& s, size_t i) {
  if (!ascii_digit(s[i]) || (i > 0 && ascii_alnum(s[i - 1]))) return 0;
  size_t j = i;
  for (int group = 0; group < 4; ++group) {
    if (group > 0) {
      if (j >= s.size() || s[j] != '.') return 0;
      ++j;
    }
    size_t digits = 0;
    while (j < s.size() && digits < 3 && ascii_digit(s[j])) {
      ++j;
      ++digits;
    }
    if (digits == 0) return 0;
  }
  if (j + 1 < s.size() && s[j] == '.' && ascii_digit(s[j + 1])) return 0;
  return j;
}

// An IPv6 address: a run of hex digits and colons with "::" or at least three colons (so a time
// such as 12:30 is left alone), and an optional "/prefix". Answers the end of the match or 0.
size_t match_ipv6(const std::u32string& s, size_t i) {
  if (!(ascii_hex(s[i]) || s[i] == ':') || (i > 0 && ascii_alnum(s[i - 1]))) return 0;
  size_t j = i, colons = 0, hex = 0;
  bool double_colon = false;
  while (j < s.size() && (ascii_hex(s[j]) || s[j] == ':')) {
    if (s[j] == ':') {
      ++colons;
      if (j > i && s[j - 1] == ':') double_colon = true;
    } else {
      ++hex;
    }
    ++j;
  }
  if (!(double_colon || colons >= 3) || hex == 0) return 0;
  if (j < s.size() && s[j] == '/') {
    ++j;
    while (j < s.size() && ascii_digit(s[j])) ++j;
  }
  return j;
}

}  // namespace

std::string take_chars(std::string_view text, size_t n) {
  const std::u32string cps = decode(text);
  return encode(std::u32string_view(cps).substr(0, n));
}

std::string truncate_text(std::string_view text, size_t limit) {
  const std::u32string cps = decode(text);
  size_t b = 0, e = cps.size();
  while (b < e && base::is_unicode_space(cps[b])) ++b;
  while (e > b && base::is_unicode_space(cps[e - 1])) --e;
  const size_t len = std::min(e - b, limit);
  return encode(std::u32string_view(cps).substr(b, len));
}

std::string scrub_report_text(std::string_view text) {
  const std::u32string s = decode(text);
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  size_t no_scheme_until = 0;
  while (i < s.size()) {
    if (size_t end = match_url(s, i, &no_scheme_until)) {
      out += "<url>";
      i = end;
      continue;
    }
    bool user_folder = false;
    for (std::u32string_view prefix :
         {std::u32string_view(U"/home/"), std::u32string_view(U"C:\\Users\\"), std::u32string_view(U"c:\\users\\")}) {
      if (starts_with_at(s, i, prefix)) {
        out += encode(prefix);
        out += "\xE2\x80\xA6";
        i += prefix.size();
        while (i < s.size() && s[i] != '/' && s[i] != '\\' && !base::is_unicode_space(s[i])) ++i;
        user_folder = true;
        break;
      }
    }
    if (user_folder) continue;
    if (size_t end = match_ipv4(s, i)) {
      out += "<ip>";
      i = end;
      continue;
    }
    if (size_t end = match_ipv6(s, i)) {
      out += "<ip>";
      i = end;
      continue;
    }
    append_utf8(out, s[i]);
    ++i;
  }
  return out;
}

std::string replace_control_characters(std::string_view text) {
  std::u32string cps = decode(text);
  for (char32_t& c : cps) {
    if ((c < 0x20 && c != '\t') || (c >= 0x7F && c <= 0x9F)) c = 0xFFFD;
  }
  return encode(cps);
}

std::string mask_digit_runs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_run = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      if (!in_run) out += '#';
      in_run = true;
    } else {
      out += c;
      in_run = false;
    }
  }
  return out;
}

}  // namespace orvane::reporting
