/*
 * Runs a Node service as a child process and talks to it with JSON over loopback sockets. The
 * constructor reads the port from the child's output, and the requests that follow use that port,
 * so check ok() first. A control call goes through post() to http_post(), which opens a fresh
 * connection each time. Failures come back as an empty optional, not as exceptions from parsing.
 */
#include "standin_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace orvane::road {
namespace {

using namespace std::chrono_literals;

// One HTTP/1.0 request to 127.0.0.1:port: the status and the body, or none.
std::optional<std::pair<int, std::string>> http_post(int port, const std::string& path, const std::string& body,
                                                     const std::string& bearer) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  // Generous: a loaded machine may keep the service busy for a while.
  timeval limit{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return std::nullopt;
  }
  std::string request = "POST " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
  if (!bearer.empty()) request += "Authorization: Bearer " + bearer + "\r\n";
  request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  // send() may take only part of the request, so the loop goes on from the first unsent byte.
  // MSG_NOSIGNAL turns a closed peer into an error return, where SIGPIPE would end the test
  // process.
  for (size_t sent = 0; sent < request.size();) {
    const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      close(fd);
      return std::nullopt;
    }
    sent += static_cast<size_t>(n);
  }
  std::string reply;
  char chunk[4096];
  // The request is HTTP/1.0 without keep-alive, so the end of the connection marks the end of the
  // reply and no length has to be parsed.
  for (ssize_t n; (n = recv(fd, chunk, sizeof chunk, 0)) > 0;) reply.append(chunk, static_cast<size_t>(n));
  close(fd);
  int status = 0;
  // The version is skipped, so "HTTP/1.1 200 OK" gives 200.
  if (std::sscanf(reply.c_str(), "HTTP/%*s %d", &status) != 1) return std::nullopt;
  const auto head_end = reply.find("\r\n\r\n");
  return std::pair{status, head_end == std::string::npos ? std::string() : reply.substr(head_end + 4)};
}

}  // namespace

StandinService::StandinService() : process_("/usr/bin/node", {ORVANE_STANDIN_SERVICE, "0"}, {}) {
  // On a timeout base_ stays empty, which is what makes ok() false.
  if (!process_.wait_for_line("port=", 30s, true)) return;
  const std::string out = process_.stdout_text();
  const auto at = out.find("port=");
  // The 5 skips "port=" itself; atoi stops at the first character that is no digit, so later
  // output does no harm.
  port_ = std::atoi(out.c_str() + at + 5);
  if (port_ > 0) base_ = "http://127.0.0.1:" + std::to_string(port_);
}

std::optional<std::pair<int, nlohmann::json>> StandinService::post(const std::string& path, const nlohmann::json& body,
                                                                   const std::string& bearer) {
  auto reply = http_post(port_, path, body.dump(), bearer);
  if (!reply) return std::nullopt;
  // Parsing runs with exceptions off: bad JSON yields a discarded value, which the next line turns
  // into none, while an empty body counts as JSON null.
  auto parsed = reply->second.empty() ? nlohmann::json() : nlohmann::json::parse(reply->second, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return std::pair{reply->first, std::move(parsed)};
}

std::optional<nlohmann::json> StandinService::control(const std::string& path, const nlohmann::json& body) {
  auto reply = post("/_control/" + path, body);
  // Here a status of 300 or more is a failure; callers that need to see such a status use post().
  if (!reply || reply->first >= 300) return std::nullopt;
  return std::move(reply->second);
}

}  // namespace orvane::road
