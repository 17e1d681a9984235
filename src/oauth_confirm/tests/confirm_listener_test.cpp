// The listener on real loopback sockets: raw requests of every shape and curl as a real client.
#include "oauth_confirm/confirm_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "test_support/command_output.h"

#include "oauth_confirm/confirm_request.h"

namespace orvane::oauth_confirm {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDone = "https://api.test/api/v1/desktop/auth/google/done";

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  timeval limit{20, 0};  // generous: a loaded machine must not fail the test
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

// Everything the listener answers until it closes; "RESET" when the connection was reset.
std::string read_reply(int fd) {
  std::string reply;
  char piece[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, piece, sizeof piece, 0);
    if (n > 0) {
      reply.append(piece, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == ECONNRESET) return "RESET after: " + reply;
    return reply;
  }
}

std::string exchange(std::uint16_t port, const std::string& request) {
  const int fd = connect_to(port);
  if (fd < 0) return "REFUSED";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply = read_reply(fd);
  ::close(fd);
  return reply;
}

bool refuses(std::uint16_t port) {
  for (int i = 0; i < 2000; ++i) {  // waits on the condition, up to about 20 s
    const int fd = connect_to(port);
    if (fd < 0) return true;
    ::close(fd);
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

class Listener : public ::testing::Test {
 protected:
  std::uint16_t open() {
    auto port = listener.listen();
    EXPECT_TRUE(port.has_value());
    return port.has_value() ? *port : 0;
  }
  const std::string found = found_response(kDone, "S1");
  const std::string not_found = not_found_response();
  base::ManualClock clock;
  ConfirmListener listener{clock, kDone};
};

TEST_F(Listener, AcceptedConfirmationRedirectsAndHandsTheCodeOutOnce) {
  const auto port = open();
  listener.expect("S1");
  EXPECT_EQ(exchange(port, "GET /confirm?code=C-1_x&state=S1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), found);
  EXPECT_EQ(listener.take("S2"), std::nullopt);  // another state leaves the result in place
  EXPECT_EQ(listener.take("S1"), "C-1_x");
  EXPECT_EQ(listener.take("S1"), std::nullopt);
}

TEST_F(Listener, TableOfRequests) {
  const std::string headers(6000, 'h');  // more than the listener reads before it answers
  const std::string browser =
      "GET /confirm?code=K9&state=S1 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n"
      "sec-ch-ua: \"Chromium\";v=\"120\"\r\nUpgrade-Insecure-Requests: 1\r\n"
      "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120 Safari/537.36\r\n"
      "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
      "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: navigate\r\nReferer: https://accounts.google.com/\r\n"
      "Accept-Encoding: gzip, deflate, br\r\nAccept-Language: tr-TR,tr;q=0.9\r\nCookie: x=" +
      headers + "\r\n\r\n";
  const struct {
    const char* what;
    std::string request;
    bool accepted;
    const char* code;
  } cases[] = {
      {"a real browser's request with large headers", browser, true, "K9"},
      {"line feeds only", "GET /confirm?code=L&state=S1 HTTP/1.1\nHost: x\n\n", true, "L"},
      {"no protocol version", "GET /confirm?state=S1&code=V\r\n\r\n", true, "V"},
      {"repeated code: the second", "GET /confirm?code=A&code=B&state=S1 HTTP/1.1\r\n\r\n", true, "B"},
      {"another state", "GET /confirm?code=A&state=S2 HTTP/1.1\r\n\r\n", false, nullptr},
      {"percent sign", "GET /confirm?code=A%2D&state=S1 HTTP/1.1\r\n\r\n", false, nullptr},
      {"no question mark", "GET /confirm HTTP/1.1\r\n\r\n", false, nullptr},
      {"another path", "GET /favicon.ico HTTP/1.1\r\n\r\n", false, nullptr},
      {"POST", "POST /confirm?code=A&state=S1 HTTP/1.1\r\nContent-Length: 0\r\n\r\n", false, nullptr},
      {"HEAD", "HEAD /confirm?code=A&state=S1 HTTP/1.1\r\n\r\n", false, nullptr},
      {"no code", "GET /confirm?state=S1 HTTP/1.1\r\n\r\n", false, nullptr},
      {"empty code", "GET /confirm?code=&state=S1 HTTP/1.1\r\n\r\n", false, nullptr},
      {"code of 201", "GET /confirm?code=" + std::string(201, 'z') + "&state=S1 HTTP/1.1\r\n\r\n", false, nullptr},
      {"oversized line without a line feed", std::string(5000, 'G'), false, nullptr},
      {"not UTF-8", "GET /confirm?code=A&state=S1 \xff\r\n\r\n", false, nullptr},
  };
  const auto port = open();
  listener.expect("S1");
  for (const auto& c : cases) {
    EXPECT_EQ(exchange(port, c.request), c.accepted ? found : not_found) << c.what;
    EXPECT_EQ(listener.take("S1"), c.code ? std::optional<std::string>(c.code) : std::nullopt) << c.what;
  }
}

TEST_F(Listener, WithoutARegisteredStateNothingIsAccepted) {
  const auto port = open();
  EXPECT_EQ(exchange(port, "GET /confirm?code=A&state=S1 HTTP/1.1\r\n\r\n"), not_found);
  listener.expect("S1");
  listener.expect("S3");  // a later registration replaces the earlier one
  EXPECT_EQ(exchange(port, "GET /confirm?code=A&state=S1 HTTP/1.1\r\n\r\n"), not_found);
  EXPECT_EQ(listener.take("S1"), std::nullopt);
}

TEST_F(Listener, ANewerConfirmationReplacesOneNobodyTook) {
  const auto port = open();
  listener.expect("S1");
  EXPECT_EQ(exchange(port, "GET /confirm?code=first&state=S1\r\n\r\n"), found);
  EXPECT_EQ(exchange(port, "GET /confirm?code=second&state=S1\r\n\r\n"), found);
  EXPECT_EQ(listener.take("S1"), "second");
}

TEST_F(Listener, ASilentClientGetsTheRefusalAndTheNextOneIsServedAfterIt) {
  const auto port = open();
  listener.expect("S1");
  const int silent = connect_to(port);
  ASSERT_GE(silent, 0);
  const std::string second = exchange(port, "GET /confirm?code=after&state=S1\r\n\r\n");
  EXPECT_EQ(read_reply(silent), not_found);
  ::close(silent);
  EXPECT_EQ(second, found);
  EXPECT_EQ(listener.take("S1"), "after");
}

TEST_F(Listener, CurlFollowsNothingAndSeesTheRedirect) {
  const auto port = open();
  listener.expect("S1");
  const std::string base = "curl -s -o /dev/null -D - --max-time 30 'http://127.0.0.1:" + std::to_string(port);
  const std::string ok = test_support::command_output(base + "/confirm?code=CURL&state=S1'");
  EXPECT_EQ(ok.rfind("HTTP/1.1 302 Found\r\n", 0), 0u) << ok;
  EXPECT_NE(ok.find(std::string("Location: ") + kDone + "?state=S1\r\n"), std::string::npos) << ok;
  EXPECT_NE(ok.find("Cache-Control: no-store\r\n"), std::string::npos) << ok;
  EXPECT_EQ(listener.take("S1"), "CURL");
  const std::string posted = test_support::command_output(
      "curl -s -o /dev/null -D - --max-time 30 -X POST 'http://127.0.0.1:" + std::to_string(port) +
      "/confirm?code=CURL&state=S1'");
  EXPECT_EQ(posted.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << posted;
  EXPECT_EQ(listener.take("S1"), std::nullopt);
}

TEST_F(Listener, StopClosesThePortAndForgetsEverything) {
  const auto port = open();
  listener.expect("S1");
  EXPECT_EQ(exchange(port, "GET /confirm?code=A&state=S1\r\n\r\n"), found);
  listener.stop();
  EXPECT_TRUE(refuses(port));
  EXPECT_EQ(listener.take("S1"), std::nullopt);
}

TEST_F(Listener, ASecondListenRetiresTheFirstAndEmptiesBothSlots) {
  const auto first = open();
  listener.expect("S1");
  EXPECT_EQ(exchange(first, "GET /confirm?code=A&state=S1\r\n\r\n"), found);
  const auto second = open();
  EXPECT_NE(second, first);
  EXPECT_TRUE(refuses(first));
  EXPECT_EQ(listener.take("S1"), std::nullopt);                                    // the result went
  EXPECT_EQ(exchange(second, "GET /confirm?code=B&state=S1\r\n\r\n"), not_found);  // and the state
}

TEST_F(Listener, EndsByItselfAfterItsLifeAndKeepsWhatItStored) {
  const auto port = open();
  listener.expect("S1");
  EXPECT_EQ(exchange(port, "GET /confirm?code=A&state=S1\r\n\r\n"), found);
  clock.advance_ms(kListenerLifeMs - 1);
  EXPECT_EQ(exchange(port, "GET /confirm?code=B&state=S1\r\n\r\n"), found);  // still alive just before
  clock.advance_ms(1);
  EXPECT_TRUE(refuses(port));
  EXPECT_EQ(listener.take("S1"), "B");
}

}  // namespace
}  // namespace orvane::oauth_confirm
