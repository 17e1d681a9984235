#pragma once
// The rented machine as the client meets it: the Python stand-in host (HTTP and HTTPS, pairing with
// the PIN entered through its control URL) on the host's default ports, starting the C++ stream host
// with real media for each launch, both on a loopback address of this run's own.

#include <cstdint>
#include <memory>
#include <string>

#include "python_host.hpp"
#include "test_support/temp_dir.h"

namespace orvane::road {

inline constexpr std::uint16_t kDefaultHttpPort = 47989;
inline constexpr std::uint16_t kDefaultHttpsPort = 47984;

class StreamingHost {
 public:
  // Starts the hosts on a free loopback address; ok() says whether that worked.
  StreamingHost();
  bool ok() const { return host_ && host_->ok(); }
  const std::string& start_error() const { return error_; }

  // The machine's address as the service hands it out: an IPv4 literal of 127.0.0.0/8.
  const std::string& address() const { return address_; }
  // The HTTP address whose query ends in the PIN that the service forwards.
  std::string pin_forward_url() const;
  // The video frames the stream host has sent so far (its log's frame lines).
  std::size_t frames_sent() const;
  // The path of the stream host's log.
  const std::string& stream_log() const { return stream_log_; }

 private:
  test_support::TempDir folder_{"road-host"};
  std::string stream_log_;
  std::unique_ptr<halvex::testing::PythonHost> host_;
  std::string address_;
  std::string error_;
};

// A loopback address nobody serves the host's default ports on (checked by binding them).
std::string free_loopback_address();

}  // namespace orvane::road
