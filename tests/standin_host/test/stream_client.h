// The client's side of a stream as the process tests play it against the stand-in host: RTSP
// requests over TCP (plain or sealed), the handshake from OPTIONS to PLAY, and a UDP socket that
// pings a media port and receives what comes back.
#pragma once

#include <netinet/in.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <utility>
#include <vector>

#include "aes.h"
#include "bytes.h"
#include "host_process.h"

namespace standin::testing {

inline constexpr const char* kKeyHex = "00112233445566778899aabbccddeeff";
inline constexpr uint32_t kKeyId = 0x0A0B0C0D;
Key16 test_key();

sockaddr_in loopback(int port);
// Sends the bytes on a new connection and returns everything read until the peer closes or
// goes quiet for 3 s.
std::string tcp_exchange(int port, const std::string& bytes);

struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;
  std::string body;
};
Reply parse_reply(const std::string& text);

// Speaks RTSP to the host the way the client does: one TCP connection per request.
struct RtspClient {
  explicit RtspClient(int p, bool enc = false) : port(p), encrypted(enc) {}
  int port;
  bool encrypted;
  int cseq = 1;
  uint32_t sequence = 0;
  std::string session;

  std::string request(const std::string& method, const std::string& target,
                      const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body,
                      bool with_host = true);
  Reply send(const std::string& method, const std::string& target,
             std::vector<std::pair<std::string, std::string>> headers = {}, const std::string& body = "");
};

// An ANNOUNCE body for 1280x720 at 60 fps, H.264, 1024-byte packets and 5 ms audio; an extra
// attribute replaces the default of its name or is added.
std::string announce_body(const std::vector<std::pair<std::string, std::string>>& extra, int video_port);

extern const std::vector<std::pair<std::string, std::string>> kSetupHeaders;

// OPTIONS to PLAY as a 7.1.431 client sends them.
void handshake(RtspClient& c, HostProcess& host, const std::string& announce);

struct Udp {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  Udp();
  ~Udp() { close(fd); }
  Udp(const Udp&) = delete;
  Udp& operator=(const Udp&) = delete;
  void ping(int port, const std::string& payload = "PING");
  std::optional<Bytes> receive(int timeout_ms);
};

}  // namespace standin::testing
