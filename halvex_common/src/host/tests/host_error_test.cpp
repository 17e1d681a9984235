#include "host/host_error.hpp"

#include <gtest/gtest.h>

namespace halvex::host {
namespace {

TEST(HostErrorTest, NamesAndTexts) {
  using K = HostError::Kind;
  struct Case {
    HostError error;
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {HostError::halvex(stream::StreamError::of(stream::StreamError::Kind::ConnectionFailed)), "Halvex",
       "couldn't establish a connection"},
      {HostError::of(K::NotPaired), "NotPaired", "this action requires pairing"},
      {HostError::stream_config({StreamConfigError::Kind::NotSupported4k}), "StreamConfig", "4k not supported"},
      {HostError::of(K::Offline), "Offline", "the host is likely offline"},
      {HostError::of(K::Unauthenticated), "Unauthenticated", "unauthenticated"},
      {HostError::backend(HttpClientError::transport("Connection refused")), "Backend",
       "request: curl: Connection refused"},
      {HostError::pair(PairError{PairError::Kind::FailedWrongPin, {}}), "Pairing",
       "pairing: failed to pair because the pin was incorrect"},
      {HostError::of(K::Poisoned), "Poisoned", "failed to make a request because the client is poisoned"},
      {HostError::of(K::ResumeRefused), "ResumeRefused", "the host refused to resume the session"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(c.error.name(), c.name);
    EXPECT_EQ(c.error.text(), c.text);
  }
  // A wrapping case keeps its cause for the caller.
  HostError wrapped = HostError::backend(HttpClientError::transport("x"));
  ASSERT_TRUE(wrapped.request.has_value());
  EXPECT_EQ(wrapped.request->message, "x");
  EXPECT_EQ(wrapped.debug(), "Backend(Transport(\"x\"))");
}

TEST(HostErrorTest, StreamConfigTextsAndCodes) {
  using K = StreamConfigError::Kind;
  struct Case {
    K kind;
    uint8_t code;
    const char* name;
    const char* text;
  };
  const Case cases[] = {
      {K::NotSupportedHdr, 0, "NotSupportedHdr", "hdr not supported"},
      {K::NotSupported4k, 1, "NotSupported4k", "4k not supported"},
      {K::NotSupported4kCodecMissing, 2, "NotSupported4kCodecMissing",
       "4k not supported: Your device must support HEVC or AV1 to stream at 4k"},
      {K::NotSupported4kUpdateGfe, 3, "NotSupported4kUpdateGfe", "4k not supported: Update GeForce Experience"},
  };
  for (const Case& c : cases) {
    StreamConfigError e{c.kind};
    EXPECT_EQ(e.code(), c.code);
    EXPECT_STREQ(e.name(), c.name);
    EXPECT_STREQ(e.text(), c.text);
    EXPECT_EQ(HostError::stream_config(e).text(), c.text);
  }
}

}  // namespace
}  // namespace halvex::host
