/*
 * Builds a JSON object as the text between its braces, which makes joining two objects a matter of
 * appending, and writes finished objects to the log as lines. Keys are not checked for duplicates.
 */
#include "json_line.h"

#include <cstdio>

namespace standin {

std::string json_quote(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          // Peer text is logged byte for byte; anything outside printable ASCII is escaped so that
          // the line stays valid JSON whatever the client sent.
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += "\"";
  return out;
}

void Json::key(std::string_view k) {
  if (!body_.empty()) body_ += ",";
  body_ += json_quote(k);
  body_ += ":";
}

Json& Json::str(std::string_view k, std::string_view value) {
  key(k);
  body_ += json_quote(value);
  return *this;
}
Json& Json::num(std::string_view k, int64_t value) {
  key(k);
  body_ += std::to_string(value);
  return *this;
}
Json& Json::unum(std::string_view k, uint64_t value) {
  key(k);
  body_ += std::to_string(value);
  return *this;
}
Json& Json::boolean(std::string_view k, bool value) {
  key(k);
  body_ += value ? "true" : "false";
  return *this;
}
Json& Json::hex(std::string_view k, uint32_t value, int digits) {
  char buf[16];
  // JSON has no hex numbers, so the value goes out as a string. The digits are a minimum: 0x12345
  // with 4 digits keeps all five.
  std::snprintf(buf, sizeof buf, "0x%0*x", digits, value);
  return str(k, buf);
}
Json& Json::raw(std::string_view k, std::string_view encoded) {
  key(k);
  body_ += encoded;
  return *this;
}
Json& Json::merge(const Json& other) {
  if (other.body_.empty()) return *this;
  if (!body_.empty()) body_ += ",";
  body_ += other.body_;
  return *this;
}

void EventLog::emit(std::string_view event, const Json& fields) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
  Json line;
  line.num("t", ms).str("ev", event).merge(fields);
  std::string text = line.text();
  text += "\n";
  // The lock covers write and flush, which keeps lines whole. The time is taken before it, so
  // lines of two threads may land slightly out of "t" order.
  std::lock_guard<std::mutex> lock(mutex_);
  std::fwrite(text.data(), 1, text.size(), out_);
  std::fflush(out_);
}

}  // namespace standin
