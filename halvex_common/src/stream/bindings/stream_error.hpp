#pragma once
// The error kinds of the core bindings and their fixed texts.
#include <base/error_list.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace halvex::stream {

#define HALVEX_STREAM_ERROR_LIST(X)                                                    \
  X(InstanceAquire, "couldn't aquire an instance")                                     \
  X(ConnectionAlreadyExists, "a connection is already active")                         \
  X(NotSupportedOnHost, "the host doesn't support this feature")                       \
  X(EventSendError, "an error happened whilst sending an event")                       \
  X(ENetRequired, "this call requires a GFE version which uses ENet")                  \
  X(StringNulError, "a string contained a nul byte which is not allowed in c strings") \
  X(ConnectionFailed, "couldn't establish a connection")                               \
  X(NotPaired, "the client is not paired")
BASE_DEFINE_ERROR_LIST(StreamErrorKind, HALVEX_STREAM_ERROR_LIST)

struct StreamError {
  using Kind = StreamErrorKind;
  Kind kind = Kind::ConnectionFailed;
  int32_t code = 0;              // EventSendError: the core's result
  std::size_t nul_position = 0;  // StringNulError: where the nul byte sits
  std::string nul_text;          // StringNulError: the text that held it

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

  const char* name() const { return error_name(kind).data(); }
  // The display form.
  const char* text() const { return error_text(kind).data(); }
};

// The name with what the case carries, for logs.
std::string to_string(const StreamError& e);

}  // namespace halvex::stream
