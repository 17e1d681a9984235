#pragma once
// The error kind of the core bindings and the core's fixed texts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace halvex::stream {

struct StreamError {
  enum class Kind : uint8_t {
    InstanceAquire = 0,
    ConnectionAlreadyExists = 1,
    NotSupportedOnHost = 2,
    EventSendError = 3,
    ENetRequired = 4,
    StringNulError = 5,
    ConnectionFailed = 6,
    NotPaired = 7,
  };
  Kind kind = Kind::ConnectionFailed;
  int32_t code = 0;               // EventSendError: the core's result
  std::size_t nul_position = 0;   // StringNulError: where the nul byte sits
  std::string nul_text;           // StringNulError: the text that held it

  static StreamError of(Kind kind) {
    StreamError e;
    e.kind = kind;
    return e;
  }
  static StreamError event_send(int32_t code) {
    StreamError e = of(Kind::EventSendError);
    e.code = code;
    return e;
  }
  static StreamError string_nul(std::size_t position, std::string text) {
    StreamError e = of(Kind::StringNulError);
    e.nul_position = position;
    e.nul_text = std::move(text);
    return e;
  }

  const char* name() const;
  // The display form.
  const char* text() const;
  // The name with what the case carries, for logs.
  std::string debug() const;
};

// The core's suffix of the launch query ("&corever=1").
std::string_view launch_query_parameters();
// The core's name of a connection stage, 0 to 11.
std::string_view stage_name(int32_t stage);

}  // namespace halvex::stream
