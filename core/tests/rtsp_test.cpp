#include "core_instance.h"
#include "loopback_enet_host.h"
#include "platform.h"
#include "queue_buffer_cipher.h"
#include "rtsp.h"
#include "rtsp_negotiation.h"
#include "sockets.h"
#include "test_support.h"

#include <core_connection.h>

#include <arpa/inet.h>
#include <enet/enet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// The length is passed along, so the parser is not told to look for a terminator, and the empty
// text is a length of 0.
int parse(CORE_RTSP_MESSAGE* m, const std::string& text) {
  return core_rtsp_parse_message(m, text.data(), static_cast<int>(text.size()));
}

TEST(RtspParse, RepliesWithAndWithoutFinalEmptyLine) {
  for (const char* text : {"RTSP/1.0 200 OK\r\nCSeq: 3\r\n\r\n", "RTSP/1.0 200 OK\r\nCSeq: 3\r\n"}) {
    CORE_RTSP_MESSAGE m;
    ASSERT_EQ(CORE_RTSP_PARSE_OK, parse(&m, text)) << text;
    EXPECT_EQ(CORE_RTSP_TYPE_REPLY, m.kind);
    EXPECT_EQ(200, m.statusCode);
    EXPECT_STREQ("OK", m.statusString);
    EXPECT_STREQ("RTSP/1.0", m.protocol);
    EXPECT_EQ(3, m.sequenceNumber);
    EXPECT_EQ(nullptr, m.payload);
    EXPECT_EQ(0, m.payloadLength);
    // A parsed message owns its copy of the text and its option list. The free call below releases
    // them.
    EXPECT_EQ(CORE_RTSP_FLAG_OWN_BUFFER | CORE_RTSP_FLAG_OWN_OPTIONS, m.flags);
    core_rtsp_free_message(&m);
  }
}

TEST(RtspParse, MalformedTextsAreRefused) {
  const char* texts[] = {
      "",
      "RTSP/1.0 200 OK\r\n",                  // no header
      "RTSP/1.1 200 OK\r\nCSeq: 1\r\n\r\n",   // wrong protocol
      "RTSP/1.0\r\nCSeq: 1\r\n\r\n",          // no status
      "RTSP/1.0 2x0 OK\r\nCSeq: 1\r\n\r\n",   // status not a number
      "OPTIONS rtsp://h\r\nCSeq: 1\r\n\r\n",  // no protocol
      "OPTIONS\r\n\r\n",
      "RTSP/1.0 200 OK\r\nCSeq: 1",      // header block never ends
      "RTSP/1.0 200 OK\r\nCSeq: 1\n\n",  // bare line feeds never end it
      "RTSP/1.0 200 OK\r\nNoColonHere\r\n\r\n",
      " RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n",
  };
  for (const char* text : texts) {
    CORE_RTSP_MESSAGE m;
    EXPECT_EQ(CORE_RTSP_PARSE_MALFORMED, parse(&m, text)) << text;
    // A refused text leaves no buffer and no options behind, so the caller has nothing to free.
    EXPECT_EQ(nullptr, m.messageBuffer) << text;
    EXPECT_EQ(nullptr, m.options) << text;
  }
}

TEST(RtspParse, RequestLine) {
  CORE_RTSP_MESSAGE m;
  ASSERT_EQ(CORE_RTSP_PARSE_OK, parse(&m, "OPTIONS rtsp://10.0.0.1:48010 RTSP/1.0\r\nCSeq: 1\r\n\r\n"));
  EXPECT_EQ(CORE_RTSP_TYPE_REQUEST, m.kind);
  EXPECT_STREQ("OPTIONS", m.command);
  EXPECT_STREQ("rtsp://10.0.0.1:48010", m.target);
  EXPECT_EQ(1, m.sequenceNumber);
  core_rtsp_free_message(&m);
}

TEST(RtspParse, HeadersRepeatedEmptyAndPayload) {
  CORE_RTSP_MESSAGE m;
  // This body has 48 bytes although the header says 53, and it contains an empty line itself. The
  // payload runs from the first empty line to the end of the text, whatever the header declares.
  std::string body = "v=0\r\na=x-nv-video[0].refPicInvalidation:1\r\n\r\nend";
  std::string text =
      "RTSP/1.0 200 OK\r\nSession: first\r\nX-Empty:\r\nX-Blank: \r\nSession: second;timeout=90\r\n"
      "Content-Length: 53\r\n\r\n" +
      body;
  ASSERT_EQ(CORE_RTSP_PARSE_OK, parse(&m, text));
  // Without a CSeq header the number is -1.
  EXPECT_EQ(-1, m.sequenceNumber);
  ASSERT_NE(nullptr, m.options);
  EXPECT_STREQ("Session", m.options->name);
  EXPECT_STREQ("second;timeout=90", m.options->value);
  EXPECT_STREQ("", core_rtsp_get_option(m.options, "X-Empty"));
  EXPECT_STREQ("", core_rtsp_get_option(m.options, "X-Blank"));
  EXPECT_EQ(nullptr, core_rtsp_get_option(m.options, "session"));  // names compare exactly
  int count = 0;
  for (auto* o = m.options; o; o = o->next) ++count;
  // Five header lines give four options: the second Session replaces the first one's value but
  // keeps its place at the head of the list.
  EXPECT_EQ(4, count);
  ASSERT_NE(nullptr, m.payload);
  EXPECT_EQ(static_cast<int>(body.size()), m.payloadLength);
  EXPECT_EQ(body, std::string(m.payload, m.payloadLength));
  core_rtsp_free_message(&m);
}

TEST(RtspParse, TruncatedTextsNeverReadPastTheEnd) {
  std::string text = "RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: abc\r\n\r\npayload";
  for (size_t n = 0; n <= text.size(); ++n) {
    // A copy of exactly n bytes: the sanitizer catches any read beyond it.
    std::vector<char> exact(text.begin(), text.begin() + static_cast<long>(n));
    CORE_RTSP_MESSAGE m;
    int rc = core_rtsp_parse_message(&m, exact.data(), static_cast<int>(n));
    // Only a successful parse leaves something to free. Cuts inside the header block may give
    // either result, and both are accepted.
    if (rc == CORE_RTSP_PARSE_OK) core_rtsp_free_message(&m);
    EXPECT_TRUE(rc == CORE_RTSP_PARSE_OK || rc == CORE_RTSP_PARSE_MALFORMED);
  }
}

TEST(RtspSerialize, RequestWithHeadersAndPayload) {
  CORE_RTSP_MESSAGE m;
  // The message is built around literals, with flags of 0, so it does not own them. The casts are
  // there only because the parameters are not const.
  core_rtsp_create_message(&m, nullptr, 0, const_cast<char*>("OPTIONS"), const_cast<char*>("rtsp://h:48010"),
                           const_cast<char*>("RTSP/1.0"), 0, nullptr, nullptr, 0);
  ASSERT_TRUE(core_rtsp_add_option(&m, "CSeq", "1"));
  ASSERT_TRUE(core_rtsp_add_option(&m, "X-GS-ClientVersion", "14"));
  EXPECT_EQ("OPTIONS rtsp://h:48010 RTSP/1.0\r\nCSeq: 1\r\nX-GS-ClientVersion: 14\r\n\r\n",
            core_rtsp_serialize_message(&m));
  ASSERT_TRUE(core_rtsp_add_option(&m, "CSeq", "2"));  // replaces in place
  char body[] = "a=b\r\n";
  m.payload = body;
  m.payloadLength = 5;
  EXPECT_EQ("OPTIONS rtsp://h:48010 RTSP/1.0\r\nCSeq: 2\r\nX-GS-ClientVersion: 14\r\n\r\na=b\r\n",
            core_rtsp_serialize_message(&m));
  // The payload is an array on the stack, so it is detached before the message is freed.
  m.payload = nullptr;
  core_rtsp_free_message(&m);

  CORE_RTSP_MESSAGE reply;
  ASSERT_EQ(CORE_RTSP_PARSE_OK, parse(&reply, "RTSP/1.0 404 Not Found\r\nCSeq: 9\r\n\r\n"));
  EXPECT_EQ("RTSP/1.0 404 Not Found\r\nCSeq: 9\r\n\r\n", core_rtsp_serialize_message(&reply));
  core_rtsp_free_message(&reply);
}

// ---------------------------------------------------------------------------------------
// Stand-in RTSP service on loopback: one reply per connection, then it closes.
// ---------------------------------------------------------------------------------------
// How long the stand-in waits for the client, and the client for a reply whose arrival (or end) is
// what a case checks: only a fault reaches it, however loaded the machine.
constexpr int kFaultLimitMs = 60000;

struct StandIn {
  int fd = -1;
  uint16_t port = 0;
  CORE_THREAD thread;
  std::function<std::string(const std::string&)> answer;
  std::vector<std::string> requests;
  // How many connections are served before the thread ends by itself. A test that makes more
  // requests has to raise it before start().
  int connections = 1;
  bool silent = false;  // reads the request and answers nothing until the client hangs up
  int dripMs = 0;       // above 0: the reply goes out a byte at a time, this far apart
  // Bytes of a dripped reply sent so far, atomic because another thread watches it to know that
  // the reply is under way.
  std::atomic<int> dripped{0};

  // The socket listens from here on, before the thread runs, so a client that connects early is
  // queued by the system instead of refused. Port 0 lets the system pick a free one, which
  // getsockname then reads back.
  StandIn() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    listen(fd, 8);
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  // The settings above must be in place before this call, since the thread reads them without a
  // lock.
  void start() {
    core_thread_create(
        "RtspStandIn", [](void* raw) { static_cast<StandIn*>(raw)->serve(); }, this, &thread);
  }
  void serve() {
    for (int i = 0; i < connections; ++i) {
      CORE_POLLFD entry{fd, CORE_POLL_READ, 0};
      if (pollSockets(&entry, 1, kFaultLimitMs) <= 0) return;
      int c = accept(fd, nullptr, nullptr);
      if (c < 0) return;
      std::string got;
      char buf[4096];
      // Read until the request's header block (and any declared body) is complete, or
      // until nothing more arrives.
      for (;;) {
        CORE_POLLFD in{c, CORE_POLL_READ, 0};
        if (pollSockets(&in, 1, kFaultLimitMs) <= 0) break;
        ssize_t n = recv(c, buf, sizeof(buf), 0);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
        if (complete(got)) break;
      }
      // There is no lock here either: a test joins the thread before it looks at the requests.
      requests.push_back(got);
      if (silent) {
        // Closing first would end the client's wait before its own limit does.
        for (CORE_POLLFD in{c, CORE_POLL_READ, 0}; pollSockets(&in, 1, kFaultLimitMs) > 0;) {
          if (recv(c, buf, sizeof(buf), 0) <= 0) break;
        }
      } else if (dripMs > 0) {
        // Until the client gives up and a send fails.
        for (char byte : answer(got)) {
          // Without MSG_NOSIGNAL, sending to a client that has hung up would raise SIGPIPE and end
          // the whole test process.
          if (send(c, &byte, 1, MSG_NOSIGNAL) != 1) break;
          dripped.fetch_add(1);
          core_sleep_ms(dripMs);
        }
      } else {
        std::string reply = answer(got);
        send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
      // The close marks the end of the reply for the client. With an empty answer it is all the
      // client gets.
      close(c);
    }
  }
  // Decides when a request has been read in full. A first byte with its top bit set marks an
  // encrypted frame, which a text request can't be mistaken for because its first letter is plain
  // ASCII.
  static bool complete(const std::string& got) {
    if (!got.empty() && (static_cast<uint8_t>(got[0]) & 0x80)) {
      if (got.size() < 4) return false;
      // The other 31 bits are the big-endian length of the encrypted part, without the 24-byte
      // header: 80 00 00 1C is 28 bytes, so the frame is complete at 52.
      uint32_t n = (static_cast<uint32_t>(static_cast<uint8_t>(got[0]) & 0x7F) << 24) |
                   (static_cast<uint32_t>(static_cast<uint8_t>(got[1])) << 16) |
                   (static_cast<uint32_t>(static_cast<uint8_t>(got[2])) << 8) | static_cast<uint8_t>(got[3]);
      return got.size() >= n + 24;
    }
    size_t end = got.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    size_t cl = got.find("Content-length: ");
    // A match behind the empty line belongs to the body and declares nothing, so the request
    // counts as complete at the end of its header block.
    if (cl == std::string::npos || cl > end) return true;
    // The 16 skips "Content-length: ". With the empty line found at 40 and a length of 5, the
    // request is complete at 40 + 4 + 5 = 49 bytes.
    return got.size() >= end + 4 + std::stoul(got.substr(cl + 16));
  }
  ~StandIn() {
    core_thread_join(&thread);
    close(fd);
  }
};

class RtspTransport : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    auto* in = reinterpret_cast<sockaddr_in*>(&core_instance.connection.remoteAddress);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    core_instance.connection.remoteAddressLength = sizeof(sockaddr_in);
    for (int i = 0; i < 16; ++i) core_instance.connection.settings.inputKey[i] = static_cast<uint8_t>(0x40 + i);
    core_rtsp_set_transport(&core_instance.rtspTransport, CORE_RTSP_TRANSPORT_TCP);
    core_instance.rtspTransport.connectRetryDelayMs = 500;
    core_instance.rtspTransport.replyTimeoutMs = 15000;
    core_instance.rtspTransport.connectAttempts.store(0);
  }
  // The core instance is shared by all tests, so the transport and its limits go back to their
  // usual values.
  void TearDown() override {
    core_rtsp_set_transport(&core_instance.rtspTransport, CORE_RTSP_TRANSPORT_TCP);
    core_instance.rtspTransport.connectRetryDelayMs = 500;
    core_instance.rtspTransport.replyTimeoutMs = 15000;
    core_cipher_destroy(core_instance.rtspTransport.sendCipher);
    core_cipher_destroy(core_instance.rtspTransport.receiveCipher);
    // Cleared so that a later test neither uses the destroyed ciphers nor destroys them again.
    core_instance.rtspTransport.sendCipher = core_instance.rtspTransport.receiveCipher = nullptr;
    CoreTest::TearDown();
  }
  // The port in the target is only text in the request line; the connection goes to
  // connection.rtspPort. The caller frees the message.
  CORE_RTSP_MESSAGE request(const char* method) {
    CORE_RTSP_MESSAGE m;
    core_rtsp_create_message(&m, nullptr, 0, const_cast<char*>(method), const_cast<char*>("rtsp://127.0.0.1:1"),
                             const_cast<char*>("RTSP/1.0"), 0, nullptr, nullptr, 0);
    core_rtsp_add_option(&m, "CSeq", "1");
    return m;
  }
};

TEST_F(RtspTransport, PlainTcpExchange) {
  StandIn host;
  host.answer = [](const std::string&) {
    return std::string("RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Length: 4\r\n\r\nv=0\n");
  };
  host.start();
  core_instance.connection.rtspPort = host.port;
  CORE_RTSP_MESSAGE req = request("DESCRIBE");
  char body[] = "hello";
  req.payload = body;
  req.payloadLength = 5;
  CORE_RTSP_MESSAGE reply;
  int error = 0;
  ASSERT_TRUE(core_rtsp_transact(&core_instance.rtspTransport, &req, &reply, true, &error));
  EXPECT_EQ(200, reply.statusCode);
  EXPECT_EQ(4, reply.payloadLength);
  // The variable went in as 0, so -1 shows that the call sets it even when it succeeds.
  EXPECT_EQ(-1, error);
  req.payload = nullptr;
  core_rtsp_free_message(&req);
  core_rtsp_free_message(&reply);
  core_thread_join(&host.thread);
  ASSERT_EQ(1u, host.requests.size());
  EXPECT_EQ("DESCRIBE rtsp://127.0.0.1:1 RTSP/1.0\r\nCSeq: 1\r\n\r\nhello", host.requests[0]);
}

TEST_F(RtspTransport, FailuresGiveTheirErrors) {
  struct Case {
    const char* label;
    std::string reply;
    bool silent;
    int expectedError;
    const char* log;
  } cases[] = {
      {"closed without reply", "", false, -1, nullptr},
      {"garbage", "HTTP/1.1 200 OK\r\n\r\n", false, -1, "Failed to parse RTSP response"},
      {"silent", "", true, CORE_ETIMEDOUT, "RTSP request timed out"},
      {"too large", "RTSP/1.0 200 OK\r\nX: " + std::string(CORE_RTSP_MAX_REPLY, 'a'), false, CORE_EMSGSIZE,
       "RTSP response exceeded maximum allowed size"},
  };
  for (const auto& c : cases) {
    // Empties the log, so a line from the case before can't satisfy this one.
    CoreLog::take();
    StandIn host;
    host.silent = c.silent;
    std::string reply = c.reply;
    host.answer = [reply](const std::string&) { return reply; };
    host.start();
    core_instance.connection.rtspPort = host.port;
    // Only the silent case is meant to reach its limit, so it gets a short one. The others must
    // end for their own reason, long before a minute has passed.
    core_instance.rtspTransport.replyTimeoutMs = c.silent ? 100 : kFaultLimitMs;
    CORE_RTSP_MESSAGE req = request("OPTIONS");
    CORE_RTSP_MESSAGE out;
    int error = 0;
    EXPECT_FALSE(core_rtsp_transact(&core_instance.rtspTransport, &req, &out, false, &error)) << c.label;
    EXPECT_EQ(c.expectedError, error) << c.label;
    if (c.log != nullptr) {
      EXPECT_TRUE(CoreLog::contains(c.log)) << c.label;
    }
    core_rtsp_free_message(&req);
  }
}

TEST_F(RtspTransport, RefusedConnectsAreRetried21TimesAtMost) {
  StandIn closed;  // pick a port, then close it so that connects are refused
  uint16_t port = closed.port;
  close(closed.fd);
  // The destructor closes fd too. With -1 it can't hit a descriptor number that has been given out
  // again in the meantime.
  closed.fd = -1;
  core_instance.connection.rtspPort = port;
  core_instance.rtspTransport.connectRetryDelayMs = 2;
  CORE_RTSP_MESSAGE req = request("OPTIONS");
  CORE_RTSP_MESSAGE out;
  int error = 0;
  EXPECT_FALSE(core_rtsp_transact(&core_instance.rtspTransport, &req, &out, false, &error));
  // One first attempt and 20 retries. At 2 ms between them this takes little time.
  EXPECT_EQ(21, core_instance.rtspTransport.connectAttempts.load());
  EXPECT_EQ(CORE_ECONNREFUSED, error);

  // A stop during the retries ends them early.
  core_instance.rtspTransport.connectAttempts.store(0);
  // All 20 pauses would now last 600 ms. The stop comes after about 80 ms, when two or three
  // attempts have normally been made, which the bounds below allow for generously.
  core_instance.rtspTransport.connectRetryDelayMs = 30;
  CORE_THREAD stopper;
  core_thread_create(
      "Stopper",
      [](void*) {
        core_sleep_ms(80);
        core_instance.connectionStopping.store(true);
      },
      nullptr, &stopper);
  EXPECT_FALSE(core_rtsp_transact(&core_instance.rtspTransport, &req, &out, false, &error));
  core_thread_join(&stopper);
  EXPECT_LT(core_instance.rtspTransport.connectAttempts.load(), 21);
  EXPECT_GE(core_instance.rtspTransport.connectAttempts.load(), 2);

  // Once stopping, nothing is tried at all.
  core_instance.rtspTransport.connectAttempts.store(0);
  EXPECT_FALSE(core_rtsp_transact(&core_instance.rtspTransport, &req, &out, false, &error));
  // The error is set to -1 although no connect was tried, so a value left over from an earlier
  // call doesn't survive.
  EXPECT_EQ(-1, error);
  EXPECT_EQ(0, core_instance.rtspTransport.connectAttempts.load());
  core_rtsp_free_message(&req);
}

// A reply dripped a byte at a time: each byte comes well within any single wait, but the
// request as a whole is held to the limit, and a stop ends the wait whatever the limit.
TEST_F(RtspTransport, ADrippedReplyIsHeldToTheLimitOfTheWholeRequest) {
  // The reply has 341 bytes. At 10 ms or more for each it takes over 3.4 s, far beyond the 150 ms
  // limit of the first part and well within the 15 s of the second.
  const std::string reply = "RTSP/1.0 200 OK\r\nCSeq: 1\r\nX-Padding: " + std::string(300, 'a') + "\r\n\r\n";
  CORE_RTSP_MESSAGE req = request("OPTIONS");
  CORE_RTSP_MESSAGE out;
  {
    StandIn host;
    host.dripMs = 10;
    host.answer = [&](const std::string&) { return reply; };
    host.start();
    core_instance.connection.rtspPort = host.port;
    core_instance.rtspTransport.replyTimeoutMs = 150;
    int error = 0;
    EXPECT_FALSE(core_rtsp_transact(&core_instance.rtspTransport, &req, &out, false, &error));
    EXPECT_EQ(CORE_ETIMEDOUT, error);
    EXPECT_TRUE(CoreLog::contains("RTSP request timed out"));
  }
  {
    StandIn host;
    host.dripMs = 10;
    host.answer = [&](const std::string&) { return reply; };
    host.start();
    core_instance.connection.rtspPort = host.port;
    core_instance.rtspTransport.replyTimeoutMs = 15000;
    CORE_THREAD stopper;
    core_thread_create(
        "Stopper",
        [](void* raw) {
          // Waiting for three bytes makes sure the stop falls into the middle of the reply and not
          // into the connect.
          auto* dripping = static_cast<StandIn*>(raw);
          while (dripping->dripped.load() < 3) core_sleep_ms(2);
          core_instance.connectionStopping.store(true);
        },
        &host, &stopper);
    int error = 0;
    EXPECT_FALSE(core_rtsp_transact(&core_instance.rtspTransport, &req, &out, false, &error));
    core_thread_join(&stopper);
    // A stop is no socket error, so the result differs from the timeout above, although both end
    // the same kind of wait.
    EXPECT_EQ(-1, error);
  }
  core_rtsp_free_message(&req);
}

// The handshake reports the socket error of the request that failed, not the -1 it began with.
TEST_F(RtspTransport, AFailedHandshakeRequestGivesItsSocketError) {
  struct Case {
    const char* label;
    std::string reply;  // empty: no service on the port
    bool silent;
    int code;
  } cases[] = {
      {"too large", "RTSP/1.0 200 OK\r\nX: " + std::string(CORE_RTSP_MAX_REPLY, 'a'), false, CORE_EMSGSIZE},
      {"silent", "", true, CORE_ETIMEDOUT},
      {"refused", "", false, CORE_ECONNREFUSED},
  };
  // The refused case goes through its retries, which at the usual 500 ms apart would take about
  // ten seconds.
  core_instance.rtspTransport.connectRetryDelayMs = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    core_instance.rtspTransport.replyTimeoutMs = c.silent ? 100 : kFaultLimitMs;
    CoreLog::take();
    core_parse_host_version("7.1.431.0", &core_instance.connection.version);
    StandIn host;
    // The silent case has an empty reply as well, so both fields are needed to pick out the case
    // without a service.
    if (c.reply.empty() && !c.silent) {
      close(host.fd);  // connects to the port are refused
      host.fd = -1;
    } else {
      host.silent = c.silent;
      std::string reply = c.reply;
      host.answer = [reply](const std::string&) { return reply; };
      host.start();
    }
    core_instance.connection.rtspPort = host.port;
    SERVER_INFORMATION server{"127.0.0.1", "7.1.431.0", nullptr, nullptr, 1};
    EXPECT_EQ(c.code, core_rtsp_handshake(&core_instance.rtspHandshake, &server));
    // The line feed fixes the end of the number, so the code can't match just the first digits of
    // a longer one.
    EXPECT_TRUE(CoreLog::contains("RTSP OPTIONS request failed: " + std::to_string(c.code) + "\n"));
  }
}

// The host side of the encrypted framing, built independently of the client's code.
std::string host_frame(const uint8_t key[16], uint32_t sequence, const std::string& plain, bool fromHost = true) {
  // The frame is 4 bytes of length, 4 of sequence, 16 of authentication tag and then the encrypted
  // text, which under GCM is as long as the plain text.
  std::string out(24 + plain.size(), '\0');
  uint32_t length = 0x80000000u | static_cast<uint32_t>(plain.size());
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(length >> (24 - 8 * i));
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<char>(sequence >> (24 - 8 * i));
  // The sequence goes into the nonce low byte first, but into the header high byte first: 77 is 4D
  // 00 00 00 here and 00 00 00 4D there. The letter for the sender keeps the nonces of the two
  // directions apart, as both use the same key and may reach the same sequence.
  uint8_t iv[12] = {static_cast<uint8_t>(sequence),
                    static_cast<uint8_t>(sequence >> 8),
                    static_cast<uint8_t>(sequence >> 16),
                    static_cast<uint8_t>(sequence >> 24),
                    0,
                    0,
                    0,
                    0,
                    0,
                    0,
                    static_cast<uint8_t>(fromHost ? 'H' : 'C'),
                    'R'};
  CORE_CIPHER_CONTEXT* c = core_cipher_create();
  std::vector<uint8_t> in(plain.begin(), plain.end());
  int n = 0;
  core_cipher_encrypt(c, CORE_CIPHER_AES_GCM, 0, key, 16, iv, 12, reinterpret_cast<uint8_t*>(&out[8]), 16, in.data(),
                      static_cast<int>(in.size()), reinterpret_cast<uint8_t*>(&out[24]), &n);
  core_cipher_destroy(c);
  return out;
}

// Opens a client's frame and hands back its sequence. The frame must have at least the 24 header
// bytes, since the length of the encrypted part is found by subtraction.
std::string host_open(const uint8_t key[16], const std::string& frame, uint32_t* sequence) {
  const auto* b = reinterpret_cast<const uint8_t*>(frame.data());
  *sequence = (b[4] << 24) | (b[5] << 16) | (b[6] << 8) | b[7];
  // The header's bytes are taken in reverse, which gives the low-byte-first order of the nonce.
  // The letter is the client's.
  uint8_t iv[12] = {b[7], b[6], b[5], b[4], 0, 0, 0, 0, 0, 0, 'C', 'R'};
  std::vector<uint8_t> out(frame.size());
  CORE_CIPHER_CONTEXT* c = core_cipher_create();
  int n = 0;
  bool ok = core_cipher_decrypt(c, CORE_CIPHER_AES_GCM, 0, key, 16, iv, 12, b + 8, 16, b + 24,
                                static_cast<int>(frame.size() - 24), out.data(), &n);
  core_cipher_destroy(c);
  // A failed decryption returns a text no request can equal, so the comparison in the test fails
  // and shows why.
  return ok ? std::string(reinterpret_cast<char*>(out.data()), n) : std::string("<undecryptable>");
}

TEST_F(RtspTransport, EncryptedFramingBothWays) {
  core_rtsp_set_transport(&core_instance.rtspTransport, CORE_RTSP_TRANSPORT_ENCRYPTED_TCP);
  core_instance.rtspTransport.sendCipher = core_cipher_create();
  core_instance.rtspTransport.receiveCipher = core_cipher_create();
  const uint8_t* key = core_instance.connection.settings.inputKey;
  std::vector<std::string> opened;
  std::vector<uint32_t> sequences;
  StandIn host;
  host.connections = 2;
  host.answer = [&](const std::string& frame) {
    uint32_t sequence = 0;
    opened.push_back(host_open(key, frame, &sequence));
    sequences.push_back(sequence);
    return host_frame(key, 77, "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n");
  };
  host.start();
  core_instance.connection.rtspPort = host.port;
  // The counter's value is read instead of assumed, so the test holds whatever was sent before.
  // The first frame carries the next number, not this one.
  uint32_t before = core_instance.rtspTransport.encryptedCounter.load();
  for (int i = 0; i < 2; ++i) {
    CORE_RTSP_MESSAGE req = request("OPTIONS");
    CORE_RTSP_MESSAGE reply;
    int error = 0;
    ASSERT_TRUE(core_rtsp_transact(&core_instance.rtspTransport, &req, &reply, false, &error));
    EXPECT_EQ(200, reply.statusCode);
    core_rtsp_free_message(&req);
    core_rtsp_free_message(&reply);
  }
  core_thread_join(&host.thread);
  ASSERT_EQ(2u, opened.size());
  EXPECT_EQ("OPTIONS rtsp://127.0.0.1:1 RTSP/1.0\r\nCSeq: 1\r\n\r\n", opened[0]);
  EXPECT_EQ(before + 1, sequences[0]);
  EXPECT_EQ(before + 2, sequences[1]);
}

TEST_F(RtspTransport, EncryptedRepliesAreCheckedBeforeDecrypting) {
  // Only the receiving cipher is needed, because the frames are given to the decryption directly
  // and no connection is made.
  core_instance.rtspTransport.receiveCipher = core_cipher_create();
  const uint8_t* key = core_instance.connection.settings.inputKey;
  std::string good = host_frame(key, 5, "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n");
  std::string plain;
  ASSERT_TRUE(
      core_rtsp_decrypt_frame(&core_instance.rtspTransport, good.data(), static_cast<int>(good.size()), &plain));
  EXPECT_EQ("RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n", plain);

  // The good frame has 24 + 28 = 52 bytes. The cases keep the bare header, clear the top bit, drop
  // a byte (51) and add one (53). The last frame is well formed but made with the client's letter,
  // so its nonce differs and the tag doesn't match.
  struct Case {
    std::string frame;
    const char* log;
  } cases[] = {
      {good.substr(0, 24), "RTSP encrypted header too small"},
      {std::string("\x00\x00\x00\x01", 4) + good.substr(4), "Rejecting unencrypted RTSP message"},
      {good.substr(0, good.size() - 1), "Rejecting partial encrypted RTSP message"},
      {good + "x", "Rejecting encrypted RTSP message with excess data"},
      {host_frame(key, 5, "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n", false), "Failed to decrypt RTSP response"},
  };
  for (const auto& c : cases) {
    CoreLog::take();
    EXPECT_FALSE(
        core_rtsp_decrypt_frame(&core_instance.rtspTransport, c.frame.data(), static_cast<int>(c.frame.size()), &plain))
        << c.log;
    EXPECT_TRUE(CoreLog::contains(c.log)) << c.log;
  }
}

// A reliable-UDP stand-in host on loopback that answers each request with a reply and,
// for DESCRIBE, a second packet holding the payload.
struct EnetStandIn {
  ENetHost* host = nullptr;
  uint16_t port = 0;
  CORE_THREAD thread;
  std::atomic<bool> stop{false};
  std::vector<std::string> received;

  EnetStandIn() { host = loopback_enet_host(1, port); }
  void start() {
    core_thread_create(
        "EnetStandIn", [](void* raw) { static_cast<EnetStandIn*>(raw)->serve(); }, this, &thread);
  }
  void serve() {
    ENetEvent event;
    while (!stop.load()) {
      if (enet_host_service(host, &event, 20) <= 0) continue;
      if (event.type != ENET_EVENT_TYPE_RECEIVE) continue;
      std::string text(reinterpret_cast<char*>(event.packet->data), event.packet->dataLength);
      // The text was copied out first, as the packet's data goes away with it.
      enet_packet_destroy(event.packet);
      received.push_back(text);
      if (text.find("Content-length: ") != std::string::npos) continue;  // its body follows
      std::string reply = "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n";
      // ENet copies the bytes when it creates a packet this way, so the local string may go out of
      // scope before the packet is sent.
      enet_peer_send(event.peer, 0, enet_packet_create(reply.data(), reply.size(), ENET_PACKET_FLAG_RELIABLE));
      // The payload follows on the same channel. Reliable packets on one channel arrive in the
      // order they were sent, so the client gets the headers first.
      if (text.rfind("DESCRIBE", 0) == 0) {
        std::string payload = "v=0\r\ns=host\r\n";
        enet_peer_send(event.peer, 0, enet_packet_create(payload.data(), payload.size(), ENET_PACKET_FLAG_RELIABLE));
      }
      // Sends the queued packets now instead of at the next service call.
      enet_host_flush(host);
    }
  }
  ~EnetStandIn() {
    // The thread has to be gone before the host is destroyed, since serve() works on it without a
    // lock.
    stop.store(true);
    core_thread_join(&thread);
    if (host) enet_host_destroy(host);
  }
};

TEST_F(RtspTransport, ReliableUdpSessionCarriesRequestsAndPayloads) {
  ASSERT_EQ(0, enet_initialize());
  {
    EnetStandIn host;
    ASSERT_NE(nullptr, host.host);
    host.start();
    core_instance.connection.rtspPort = host.port;
    core_rtsp_set_transport(&core_instance.rtspTransport, CORE_RTSP_TRANSPORT_ENET);
    ASSERT_EQ(0, core_rtsp_enet_open(&core_instance.rtspTransport));

    CORE_RTSP_MESSAGE req = request("DESCRIBE");
    CORE_RTSP_MESSAGE reply;
    int error = 0;
    // The flag is true here, where the reply brings a payload, and false for the ANNOUNCE, whose
    // reply is headers alone.
    ASSERT_TRUE(core_rtsp_transact(&core_instance.rtspTransport, &req, &reply, true, &error));
    EXPECT_EQ(200, reply.statusCode);
    ASSERT_NE(nullptr, reply.payload);
    EXPECT_EQ("v=0\r\ns=host\r\n", std::string(reply.payload, reply.payloadLength));
    core_rtsp_free_message(&req);
    core_rtsp_free_message(&reply);

    CORE_RTSP_MESSAGE announce = request("ANNOUNCE");
    char body[] = "v=0\r\n";
    announce.payload = body;
    announce.payloadLength = 5;
    // The body travels as its own packet; the stand-in answers once it has it.
    core_rtsp_add_option(&announce, "Content-length", "5");
    ASSERT_TRUE(core_rtsp_transact(&core_instance.rtspTransport, &announce, &reply, false, &error));
    EXPECT_EQ(200, reply.statusCode);
    core_rtsp_free_message(&reply);
    announce.payload = nullptr;
    core_rtsp_free_message(&announce);
    core_rtsp_enet_close(&core_instance.rtspTransport);
    host.stop.store(true);
    // The list has no lock, so the thread is stopped and joined before the test reads it.
    core_thread_join(&host.thread);
    // Three packets: the DESCRIBE, the ANNOUNCE's header block and its body. The host answers the
    // ANNOUNCE on the third.
    ASSERT_GE(host.received.size(), 3u);
    EXPECT_EQ(0u, host.received[1].rfind("ANNOUNCE rtsp://127.0.0.1:1 RTSP/1.0\r\n", 0));
    EXPECT_EQ("v=0\r\n", host.received[2]);
  }
  enet_deinitialize();
}

TEST_F(RtspTransport, ReliableUdpConnectFailsWithoutHost) {
  ASSERT_EQ(0, enet_initialize());
  core_instance.connection.rtspPort = 9;  // nothing answers on loopback
  core_rtsp_set_transport(&core_instance.rtspTransport, CORE_RTSP_TRANSPORT_ENET);
  CORE_THREAD stopper;
  // Stopping the connection ends the 10 s connect wait early.
  core_thread_create(
      "Stopper",
      [](void*) {
        core_sleep_ms(150);
        core_instance.connectionStopping.store(true);
      },
      nullptr, &stopper);
  // The stop comes after 150 ms, when the client is normally waiting for the connection. The log
  // lines below tell an interrupted wait from one that ran out.
  EXPECT_EQ(-1, core_rtsp_enet_open(&core_instance.rtspTransport));
  core_thread_join(&stopper);
  EXPECT_TRUE(CoreLog::contains("ENet wait interrupted"));
  EXPECT_TRUE(CoreLog::contains("RTSP: Failed to connect to UDP port 9: error 10004"));
  enet_deinitialize();
}

}  // namespace
