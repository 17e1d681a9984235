/*
 * Exercises the client that talks to a host over HTTP: its limits, its key check, its refusals,
 * calling a request off, and the log records a request leaves. Requests go to loopback sockets
 * owned by the test, either a port that gives no reply or refuses, or a small server thread that
 * sends one fixed reply. Log records are caught through the logger's shared sink, so the catcher
 * has to exist before the request starts. Address formatting and UUID text are checked at the end.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <optional>
#include <thread>

#include "http/client/transport.hpp"
#include "test_support/loopback_tcp.h"

namespace halvex {
namespace {

TEST(HostHttpClient, TimeLimits) {
  EXPECT_EQ(HostHttpClient().time_limit(), std::chrono::seconds(10));
  EXPECT_EQ(HostHttpClient::host_agent_config().time_limit(), std::chrono::seconds(90));
  // One-byte contents are enough, because building the client succeeds without parsing the key or
  // the certificates.
  PemBlock key{"PRIVATE KEY", {}, {1}};
  PemBlock cert{"CERTIFICATE", {}, {2}};
  auto pinned = HostHttpClient::with_certificates(key, cert, cert);
  ASSERT_TRUE(pinned.has_value());
  EXPECT_EQ(pinned->time_limit(), std::chrono::seconds(10));
  EXPECT_TRUE(pinned->has_pinned_certificate());
  EXPECT_FALSE(HostHttpClient().has_pinned_certificate());
}

TEST(HostHttpClient, KeyLabels) {
  PemBlock cert{"CERTIFICATE", {}, {2}};
  for (const char* label : {"PRIVATE KEY", "RSA PRIVATE KEY", "EC PRIVATE KEY"}) {
    EXPECT_TRUE(HostHttpClient::with_certificates(PemBlock{label, {}, {1}}, cert, cert).has_value()) << label;
  }
  // A certificate in the key's place is refused by its label when the client is built, before any
  // request.
  auto bad = HostHttpClient::with_certificates(cert, cert, cert);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, HttpClientError::Kind::Transport);
  EXPECT_EQ(bad.error().text(), "curl: no private key found in PEM");
}

// These are an empty host, IPv6 without brackets, a space, a port above 65535, two ports and an
// open bracket. Each must fail as an Http error, the kind used for a bad URL, and not as a
// Transport one.
TEST(HostHttpClient, RefusedUrlsSendNothing) {
  ClientInfo info{"id", {}};
  for (const char* hp : {"", "::1:47989", "a b:1", "h:99999", "h:1:2", "[::1"}) {
    auto r = HostHttpClient().server_info(Scheme::Http, info, hp);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, HttpClientError::Kind::Http) << hp;
    EXPECT_EQ(r.error().text().rfind("http: ", 0), 0u);
  }
}

// "127.0.0.1:<port>" of a port the test holds.
std::string hostport_of(const test_support::LoopbackPort& port) {
  return "127.0.0.1:" + std::to_string(port.port());
}

// Called off from another thread while it waits for the reply, a request ends as abandoned, not
// by its time limit; a check that never says so leaves the limit in charge.
TEST(HostHttpClient, ACalledOffRequestEndsAsAbandoned) {
  const test_support::LoopbackPort host;
  ClientInfo info{"id", {}};
  // Atomic because the stopper thread writes it while the request's cancel check reads it.
  std::atomic<bool> stop{false};
  // Called off once the request is connected and waits, not on a guess of how long that takes.
  std::thread stopper([&] {
    // If no connection comes within 30 seconds the flag is set anyway, so the request still ends
    // before its own limit of 60 seconds and the join below returns.
    EXPECT_TRUE(host.connection_waiting(30000));
    stop.store(true);
  });
  auto called_off = HostHttpClient()
                        .with_time_limit(std::chrono::seconds(60))
                        .with_cancel([&] { return stop.load(); })
                        .server_info(Scheme::Http, info, hostport_of(host));
  // Joined before the first ASSERT, which may return from the test; destroying a thread that is
  // still joinable would end the process.
  stopper.join();
  ASSERT_FALSE(called_off.has_value());
  EXPECT_TRUE(called_off.error().abandoned);
  EXPECT_FALSE(called_off.error().timed_out);
  EXPECT_EQ(called_off.error().text(), "curl: the request was called off");

  // The same silent host with a check that always says no: after 300 ms only the time limit can
  // end the request.
  auto limited = HostHttpClient()
                     .with_time_limit(std::chrono::milliseconds(300))
                     .with_cancel([] { return false; })
                     .server_info(Scheme::Http, info, hostport_of(host));
  ASSERT_FALSE(limited.has_value());
  EXPECT_TRUE(limited.error().timed_out);
  EXPECT_FALSE(limited.error().abandoned);
}

// What one request logs: each record's span, message and fields.
struct RequestRecords {
  struct Entry {
    std::string span;
    std::string message;
    std::map<std::string, std::string> fields;
    std::string field(const std::string& name) const {
      // The marker tells a field that was not logged from one logged with an empty value.
      auto it = fields.find(name);
      return it == fields.end() ? "<absent>" : it->second;
    }
  };
  std::vector<Entry> entries;
  RequestRecords() {
    log::set_sink([this](const log::Record& r) {
      // Span, message and fields are copied into strings of the entry's own, so they stay readable
      // after the log call returns. If a field name repeats, the last value wins.
      Entry e{std::string(r.span), std::string(r.message), {}};
      for (const auto& f : r.fields) e.fields[f.name] = f.value;
      entries.push_back(std::move(e));
    });
  }
  ~RequestRecords() { log::set_sink({}); }
};

// A loopback host that answers one request with a fixed reply, once the request's head is in.
class OneReply {
 public:
  explicit OneReply(std::string reply) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left at 0, so the system picks a free one; getsockname below reads it back for
    // the host text.
    bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    // Listening starts before the thread does, so a client can connect as soon as the constructor
    // returns.
    listen(listener_, 1);
    socklen_t length = sizeof(a);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length);
    hostport_ = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    server_ = std::thread([this, reply = std::move(reply)] {
      pollfd p{listener_, POLLIN, 0};
      // The wait is bounded so that the join in the destructor ends even if no client comes.
      if (poll(&p, 1, 30000) != 1) return;
      const int fd = accept(listener_, nullptr, nullptr);
      std::string head;
      char buffer[1024];
      pollfd q{fd, POLLIN, 0};
      // The head may arrive in pieces, so reading goes on until the blank line that ends it, the
      // peer closes, or 30 seconds pass without data.
      while (head.find("\r\n\r\n") == std::string::npos && poll(&q, 1, 30000) == 1) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<size_t>(n));
      }
      // MSG_NOSIGNAL makes a client that has already gone an error return and not a SIGPIPE that
      // would end the test program.
      send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      close(fd);
    });
  }
  ~OneReply() {
    // The thread still uses the listening socket, so it has to finish before the socket is closed.
    server_.join();
    close(listener_);
  }
  const std::string& hostport() const { return hostport_; }

 private:
  // Created by its initialiser, which runs before the constructor body that binds it.
  int listener_ = socket(AF_INET, SOCK_STREAM, 0);
  std::string hostport_;
  std::thread server_;
};

std::string http_reply(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// What a request logs, in order, for each way it can end: the body only once it was read, the
// parsed reply only once it was accepted. The request's host and path travel with every record,
// its error line too, so a failed request in the log says which host and which request failed.
TEST(HostHttpClient, EachWayARequestEndsLogsItsRecordsWithItsHostAndPath) {
  const test_support::LoopbackPort refusing(test_support::LoopbackPort::Start::Refusing);
  ClientInfo info{"id", {}};
  struct Case {
    const char* name;
    std::string reply;  // empty: nobody answers
    std::string path;
    std::vector<std::string> messages;
    std::string error;  // the error text, or empty for a success
  };
  // An empty message stands for the error line. A bad URL logs only that; a refused connection or
  // a 404 logs it after "sending request"; a reply rejected while parsing logs it after "received
  // response". Unpair accepts a body that is not XML, so that case succeeds.
  const Case cases[] = {
      {"no URL", "", "/serverinfo", {""}, "http: invalid port number"},
      {"refused", "", "/serverinfo", {"sending request", ""}, ""},
      {"refused status",
       http_reply("404 Not Found", "<root status_code=\"200\"/>"),
       "/serverinfo",
       {"sending request", ""},
       "curl: http status: 404"},
      {"reply refused",
       http_reply("200 OK", "<root status_code=\"500\"/>"),
       "/serverinfo",
       {"sending request", "received response", ""},
       "parse: the returned xml doc has a non 200 status code"},
      {"unpair without XML",
       http_reply("200 OK", "not xml"),
       "/unpair",
       {"sending request", "received response", "parsed response"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built per case and declared before the request, so the server thread is joined at the end of
    // each round.
    std::optional<OneReply> host;
    if (!c.reply.empty()) host.emplace(c.reply);
    const std::string hostport = std::string(c.name) == "no URL" ? "::1:47989"
                                 : host                          ? host->hostport()
                                                                 : hostport_of(refusing);
    RequestRecords records;
    base::Expected<void, HttpClientError> outcome;
    if (c.path == "/unpair") {
      auto r = HostHttpClient().unpair(info, hostport);
      if (!r) outcome = base::unexpected(r.error());
    } else {
      auto r = HostHttpClient().server_info(Scheme::Http, info, hostport);
      if (!r) outcome = base::unexpected(r.error());
    }
    // Success is read from the expected messages, as the error column is also empty for the
    // refused connection, whose text is not pinned down.
    const bool succeeded = c.messages.back() == "parsed response";
    ASSERT_EQ(outcome.has_value(), succeeded) << (outcome ? std::string() : outcome.error().text());
    if (!succeeded && !c.error.empty()) {
      EXPECT_EQ(outcome.error().text(), c.error);
    }
    std::vector<std::string> messages;
    for (const auto& e : records.entries) messages.push_back(e.message);
    EXPECT_EQ(messages, c.messages);
    for (const auto& e : records.entries) {
      EXPECT_EQ(e.span, "send_http");
      EXPECT_EQ(e.field("hostport"), hostport) << e.message;
      EXPECT_EQ(e.field("path"), c.path) << e.message;
      EXPECT_EQ(e.field("client_info"), to_string(info)) << e.message;
    }
    if (!succeeded && !records.entries.empty()) {
      // Checked for every failure, so the refused connection's text is at least compared with what
      // was logged.
      EXPECT_EQ(records.entries.back().field("error"), outcome.error().text());
    }
  }
}

// Brackets are added only around a bare IPv6 address, whose own colons would otherwise run into
// the port; one already in brackets is left as it is.
TEST(Hostport, IPv6InBrackets) {
  EXPECT_EQ(format_hostport("::1", 47989), "[::1]:47989");
  EXPECT_EQ(format_hostport("[fe80::1]", 1), "[fe80::1]:1");
  EXPECT_EQ(format_hostport("10.0.0.2", 47984), "10.0.0.2:47984");
  EXPECT_EQ(format_hostport("host.lan", 1), "host.lan:1");
  EXPECT_TRUE(check_authority("[::1]").has_value());
  EXPECT_TRUE(check_authority("[::ffff:127.0.0.1]:1").has_value());
}

TEST(ClientInfo, UuidText) {
  Uuid u;
  const uint8_t bytes[] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                           0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  std::copy(std::begin(bytes), std::end(bytes), u.bytes.begin());
  EXPECT_EQ(u.to_text(), "00112233-4455-6677-8899-aabbccddeeff");
  const Uuid r = Uuid::random_v4();
  // Index 14 is the first digit of the third group (8 digits, dash, 4 digits, dash), where the
  // version stands.
  EXPECT_EQ(r.to_text()[14], '4');
  EXPECT_EQ(r.bytes[8] & 0xC0, 0x80);
  EXPECT_NE(r.to_text(), Uuid::random_v4().to_text());
}

}  // namespace
}  // namespace halvex
