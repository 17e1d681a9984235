// The listener on real loopback sockets: raw requests of every shape and curl as a real client.
#include "oauth_confirm/confirm_exchange.h"
#include "oauth_confirm/confirm_listener.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/command_output.h"
#include "test_support/loopback_tcp.h"

#include "oauth_confirm/confirm_request.h"

namespace orvane::oauth_confirm {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDone = "https://api.test/api/v1/desktop/auth/google/done";

int connect_to(std::uint16_t port) {
  const int fd = test_support::connect_loopback_tcp(port);
  if (fd < 0) return -1;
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

// A client that holds its connection without finishing a request: silent, dripping a request line
// byte by byte, or dripping bytes after a request line that was refused at once.
struct SlowClient {
  int fd = -1;
  bool refused = false;  // answered already; the listener is reading and dropping what it drips
  std::jthread dripper;

  void drip(std::string first) {
    ::send(fd, first.data(), first.size(), MSG_NOSIGNAL);
    dripper = std::jthread([fd = fd](std::stop_token stop) {
      while (!stop.stop_requested()) {
        ::send(fd, "x", 1, MSG_NOSIGNAL);
        std::this_thread::sleep_for(20ms);
      }
    });
  }
  // The listener still holds the connection: no answer yet, or for a refused client, the end of
  // the answer (the listener shut its side) but no reset for the bytes it keeps sending.
  bool held() const {
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    if (refused) return n == 0;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  ~SlowClient() {
    dripper = {};
    if (fd >= 0) ::close(fd);
  }
};

// Reads exactly the bytes of `text`, as the start of what the connection carries.
bool receives(int fd, const std::string& text) {
  std::string got;
  char piece[256];
  while (got.size() < text.size()) {
    const ssize_t n = ::recv(fd, piece, std::min(sizeof piece, text.size() - got.size()), 0);
    if (n <= 0) break;
    got.append(piece, static_cast<std::size_t>(n));
  }
  return got == text;
}

// The listener has closed a connection whose answer went out already: one more byte sent to it
// comes back as a reset. False when that does not happen within about 20 s.
bool closed_by_listener(int fd) {
  char byte;
  for (int i = 0; i < 2000; ++i) {
    if (::send(fd, "x", 1, MSG_NOSIGNAL) < 0) return errno == ECONNRESET || errno == EPIPE;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    if (n < 0 && errno == ECONNRESET) return true;
    if (n > 0) return false;  // nothing more was owed
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// The listener's clock never moves by itself here, so no slow client runs out of time on its own:
// the right request is answered while every one of them is still held, and only the clock moved
// past the per-connection limit lets them go (a request cut short is refused).
TEST_F(Listener, TheRightRequestIsAnsweredWhileSlowClientsHoldTheirConnections) {
  using Clients = std::vector<std::unique_ptr<SlowClient>>;
  const auto connected = [](std::uint16_t port, Clients& out) -> SlowClient& {
    out.push_back(std::make_unique<SlowClient>());
    out.back()->fd = connect_to(port);
    EXPECT_GE(out.back()->fd, 0);
    return *out.back();
  };
  const struct {
    const char* what;
    std::function<void(std::uint16_t port, Clients& out)> open;
  } cases[] = {
      {"one silent client", [&](std::uint16_t port, Clients& out) { connected(port, out); }},
      {"many silent clients, more than the listener keeps open",
       [&](std::uint16_t port, Clients& out) {
         for (int i = 0; i < 200; ++i) connected(port, out);
         out.erase(out.begin(), out.end() - 32);  // the older ones were let go to make room
       }},
      {"a client dripping its request line",
       [&](std::uint16_t port, Clients& out) { connected(port, out).drip("GET /confirm?code=DRIP&x="); }},
      {"a client dripping after a refused request line",
       [&](std::uint16_t port, Clients& out) {
         SlowClient& c = connected(port, out);
         c.refused = true;
         c.drip("POST /confirm?code=A&state=S1 HTTP/1.1\r\n");
         EXPECT_TRUE(receives(c.fd, not_found_response()));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    base::ManualClock own_clock;
    ConfirmListener own{own_clock, kDone};
    const auto port = own.listen();
    ASSERT_TRUE(port.has_value());
    own.expect("S1");
    Clients slow;
    c.open(*port, slow);

    EXPECT_EQ(exchange(*port, "GET /confirm?code=right&state=S1 HTTP/1.1\r\n\r\n"), found);
    EXPECT_EQ(own.take("S1"), "right");
    for (const auto& s : slow) EXPECT_TRUE(s->held());

    for (auto& s : slow) s->dripper = {};
    own_clock.advance_ms(kConnectionTimeoutMs);
    for (const auto& s : slow) {
      if (s->refused) {  // cut off while it kept sending
        EXPECT_TRUE(closed_by_listener(s->fd));
        continue;
      }
      // Refused, and closed once it closes its own side as a browser does after the answer.
      EXPECT_TRUE(receives(s->fd, not_found));
      ::shutdown(s->fd, SHUT_WR);
      char byte;
      EXPECT_EQ(::recv(s->fd, &byte, 1, 0), 0);
    }
  }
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
