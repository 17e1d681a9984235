// One-line JSON objects for the fixture's log and its start-up line, and the log sink.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace standin {

std::string json_quote(std::string_view text);

class Json {
 public:
  Json& str(std::string_view key, std::string_view value);
  Json& num(std::string_view key, int64_t value);
  Json& unum(std::string_view key, uint64_t value);
  Json& boolean(std::string_view key, bool value);
  Json& hex(std::string_view key, uint32_t value, int digits = 4);  // "0x0302"
  Json& raw(std::string_view key, std::string_view encoded);        // an already encoded value
  Json& merge(const Json& other);                                   // appends the other's members
  bool empty() const { return body_.empty(); }
  std::string text() const { return "{" + body_ + "}"; }

 private:
  void key(std::string_view k);
  std::string body_;
};

// Writes one JSON object per line, each with "t" (milliseconds since the log was opened) and
// "ev" first. Safe to call from every thread of the host.
class EventLog {
 public:
  explicit EventLog(std::FILE* out) : out_(out), start_(std::chrono::steady_clock::now()) {}
  void emit(std::string_view event, const Json& fields = Json());

 private:
  std::mutex mutex_;
  std::FILE* out_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace standin
