/*
 * Plays the client's side of a session against a host on the loopback address. RtspClient::send
 * builds a request, seals it if encryption is on, exchanges it through tcp_exchange on a new
 * connection and parses the answer. handshake drives it from OPTIONS to PLAY and stores the
 * session id that later requests must carry. The RtspClient keeps its counters between calls, so
 * one object stands for one conversation. Udp sends the pings and receives datagrams on a single
 * socket.
 */
#include "stream_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <cstdlib>

#include "rtsp_crypt.h"

namespace standin::testing {

Key16 test_key() {
  Key16 k{};
  Bytes b = *from_hex(kKeyHex);
  std::copy(b.begin(), b.end(), k.begin());
  return k;
}

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Sends once, then reads until the host closes, an error occurs or 3 seconds pass without data.
// The reply's own length is not looked at, so a host that leaves the connection open costs the
// full wait. Returns what has arrived, or nothing if connecting fails.
std::string tcp_exchange(int port, const std::string& bytes) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return "";
  }
  // MSG_NOSIGNAL turns a connection closed by the host into an error return; otherwise SIGPIPE
  // would end the test process.
  send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[8192];
  while (true) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 3000) <= 0) break;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

Reply parse_reply(const std::string& text) {
  Reply r;
  size_t head_end = text.find("\r\n\r\n");
  // Text that is no complete reply, such as the empty string after a failed connect, gives the
  // untouched default Reply.
  if (text.rfind("RTSP/1.0 ", 0) != 0 || head_end == std::string::npos) return r;
  r.status = std::atoi(text.c_str() + 9);
  size_t at = text.find("\r\n") + 2;
  // The last header's line end is at head_end itself, so the step past it ends the loop before the
  // body.
  while (at < head_end) {
    size_t e = text.find("\r\n", at);
    std::string line = text.substr(at, e - at);
    size_t colon = line.find(": ");
    if (colon != std::string::npos) r.headers[line.substr(0, colon)] = line.substr(colon + 2);
    at = e + 2;
  }
  r.body = text.substr(head_end + 4);
  return r;
}

std::string RtspClient::request(const std::string& method, const std::string& target,
                                const std::vector<std::pair<std::string, std::string>>& headers,
                                const std::string& body, bool with_host) {
  std::string r =
      method + " " + target + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq++) + "\r\nX-GS-ClientVersion: 14\r\n";
  if (with_host) r += "Host: 127.0.0.1\r\n";
  for (const auto& [n, v] : headers) r += n + ": " + v + "\r\n";
  if (!body.empty()) r += "Content-length: " + std::to_string(body.size()) + "\r\n";
  return r + "\r\n" + body;
}

Reply RtspClient::send(const std::string& method, const std::string& target,
                       std::vector<std::pair<std::string, std::string>> headers, const std::string& body) {
  // handshake sends these two before it has a session, and they stay without the header even if
  // one is set.
  if (!session.empty() && method != "OPTIONS" && method != "DESCRIBE")
    headers.insert(headers.begin(), {"Session", session});
  std::string text = request(method, target, headers, body);
  if (!encrypted) return parse_reply(tcp_exchange(port, text));
  // The sequence is part of the IV, so it must rise for each frame; a repeated one would use the
  // same key and IV twice.
  Bytes sealed = *rtsp_seal(test_key(), ++sequence, kFromClient, text);
  std::string raw = tcp_exchange(port, std::string(sealed.begin(), sealed.end()));
  RtspOpened o = rtsp_open(test_key(), reinterpret_cast<const uint8_t*>(raw.data()), raw.size(), kFromHost);
  if (o.error != RtspOpenError::None) return Reply{};
  return parse_reply(o.plain);
}

std::string announce_body(const std::vector<std::pair<std::string, std::string>>& extra, int video_port) {
  std::vector<std::pair<std::string, std::string>> attrs = {
      {"x-nv-video[0].clientViewportWd", "1280"},
      {"x-nv-video[0].clientViewportHt", "720"},
      {"x-nv-video[0].maxFPS", "60"},
      {"x-nv-video[0].packetSize", "1024"},
      {"x-nv-vqos[0].bitStreamFormat", "0"},
      {"x-nv-aqos.packetDuration", "5"},
  };
  // An extra attribute replaces the default of the same name in place. Appending it would write
  // the name twice, which parse_announce reports as a problem.
  for (const auto& attribute : extra) {
    auto same = std::find_if(attrs.begin(), attrs.end(), [&](const auto& a) { return a.first == attribute.first; });
    if (same != attrs.end())
      same->second = attribute.second;
    else
      attrs.push_back(attribute);
  }
  std::string s = "v=0\r\no=android 0 14 IN IPv4 127.0.0.1\r\ns=NVIDIA Streaming Client\r\n";
  for (const auto& [n, v] : attrs) s += "a=" + n + ":" + v + " \r\n";
  return s + "t=0 0\r\nm=video " + std::to_string(video_port) + "  \r\n";
}

const std::vector<std::pair<std::string, std::string>> kSetupHeaders = {
    {"Transport", "unicast;X-GS-ClientPort=50000-50001"}, {"If-Modified-Since", "Thu, 01 Jan 1970 00:00:00 GMT"}};

// A failed ASSERT only leaves this function, so callers must check for a fatal failure themselves
// before they go on.
void handshake(RtspClient& c, HostProcess& host, const std::string& announce) {
  ASSERT_EQ(c.send("OPTIONS", "rtsp://127.0.0.1:" + std::to_string(c.port)).status, 200);
  Reply d = c.send("DESCRIBE", "rtsp://127.0.0.1:" + std::to_string(c.port),
                   {{"Accept", "application/sdp"}, {"If-Modified-Since", "Thu, 01 Jan 1970 00:00:00 GMT"}});
  ASSERT_EQ(d.status, 200);
  ASSERT_FALSE(d.body.empty());
  Reply a = c.send("SETUP", "streamid=audio/0/0", kSetupHeaders);
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.headers["Transport"], "server_port=" + std::to_string(host.port("audio")));
  // "ABC;timeout = 90" gives "ABC"; without a semicolon the whole value is kept. It is stored now
  // because the next SETUP already has to send it.
  std::string s = a.headers["Session"];
  c.session = s.substr(0, s.find(';'));
  ASSERT_FALSE(c.session.empty());
  EXPECT_EQ(c.send("SETUP", "streamid=video/0/0", kSetupHeaders).headers["Transport"],
            "server_port=" + std::to_string(host.port("video")));
  EXPECT_EQ(c.send("SETUP", "streamid=control/13/0", kSetupHeaders).headers["Transport"],
            "server_port=" + std::to_string(host.port("control")));
  ASSERT_EQ(c.send("ANNOUNCE", "streamid=control/13/0", {{"Content-type", "application/sdp"}}, announce).status, 200);
  ASSERT_EQ(c.send("PLAY", "/").status, 200);
}

Udp::Udp() {
  // Real media come in bursts of a whole key frame: as much buffer as the system grants.
  int size = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

void Udp::ping(int port, const std::string& payload) {
  sockaddr_in a = loopback(port);
  // Sending gives a still unbound socket its local port, the one the host can answer to.
  sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

// Empty on a timeout or an error, whereas a datagram without payload gives an empty Bytes.
// Anything beyond 4096 bytes of a datagram is cut off.
std::optional<Bytes> Udp::receive(int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return std::nullopt;
  Bytes b(4096);
  ssize_t n = recv(fd, b.data(), b.size(), 0);
  if (n < 0) return std::nullopt;
  b.resize(static_cast<size_t>(n));
  return b;
}

}  // namespace standin::testing
