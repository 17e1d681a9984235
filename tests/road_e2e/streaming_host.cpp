/*
 * Picks an unused 127.x.y.z address, starts the Python host there and has it run the stream host
 * with a log in this object's temporary folder. The log is the link back: frames_sent() counts its
 * frame records. The address, the command line and the PIN URL all use the same address_ and
 * default ports, so they have to change together.
 */
#include "streaming_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "base/random_bytes.h"

namespace orvane::road {
namespace {

// Probes by binding without listening; closing the socket gives the port back for the real host.
bool can_bind(const std::string& address, std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return bound;
}

}  // namespace

std::string free_loopback_address() {
  for (;;) {
    // Far from 127.0.0.1, where the other tests' hosts live; each run draws its own.
    const std::uint64_t r = base::random_u64();
    // Three bytes of r give the last three octets. The second is 1 to 254, which keeps clear of
    // 127.0.x.x, and the last starts at 2: r = 0 gives 127.1.1.2.
    const std::string address = "127." + std::to_string(1 + r % 254) + "." + std::to_string(1 + (r >> 8) % 254) + "." +
                                std::to_string(2 + (r >> 16) % 253);
    // Both ports must be free on the same address; the loop draws until that holds.
    if (can_bind(address, kDefaultHttpPort) && can_bind(address, kDefaultHttpsPort)) return address;
  }
}

StreamingHost::StreamingHost() : stream_log_((folder_ / "stream-host.log").string()) {
  // Another run may take the same address between the check and the start: then draw again.
  for (int attempt = 0; attempt < 3 && !ok(); ++attempt) {
    address_ = free_loopback_address();
    // The earlier, failed host is destroyed only once its successor has been constructed.
    host_ = std::make_unique<halvex::testing::PythonHost>(std::vector<std::string>{
        "--bind", address_, "--http-port", std::to_string(kDefaultHttpPort), "--https-port",
        std::to_string(kDefaultHttpsPort), "--pin-from-control", "--stream-host", STANDIN_STREAM_HOST,
        "--stream-host-arg=--bind", "--stream-host-arg=" + address_, "--stream-host-arg=--media",
        "--stream-host-arg=real", "--stream-host-arg=--max-seconds", "--stream-host-arg=400", "--stream-host-arg=--log",
        "--stream-host-arg=" + stream_log_});
    // Overwritten on each attempt, so start_error() tells of the last one.
    error_ = host_->start_error();
  }
}

std::string StreamingHost::pin_forward_url() const {
  return "http://" + address_ + ":" + std::to_string(kDefaultHttpPort) + "/_standin?enter_pin=";
}

std::size_t StreamingHost::frames_sent() const {
  std::ifstream in(stream_log_);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) {
    // The stream host may still be writing its last line, so a line that does not parse is skipped
    // without an exception. A log that cannot be opened counts as 0 frames.
    auto parsed = nlohmann::json::parse(line, nullptr, false);
    if (!parsed.is_discarded() && parsed.value("ev", "") == "video_frame") ++n;
  }
  return n;
}

}  // namespace orvane::road
