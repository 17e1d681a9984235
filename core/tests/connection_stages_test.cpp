// The stage driver on its own: refusals before the first stage, and a failed stage that undoes
// exactly the stages before it. Whole connections are tested against the stand-in host.
#include "core_connection.h"
#include "core_instance.h"
#include "test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Written by the starting thread, which need not be the test's.
std::mutex g_calls_mutex;
std::condition_variable g_calls_changed;
std::vector<std::string> g_calls;

void note(std::string call) {
  std::lock_guard lock(g_calls_mutex);
  g_calls.push_back(std::move(call));
  g_calls_changed.notify_all();
}
void on_begin(int stage) {
  note("begin " + std::to_string(stage));
}
void on_done(int stage) {
  note("done " + std::to_string(stage));
}
void on_error(int stage, int code) {
  note("error " + std::to_string(stage) + " " + std::to_string(code));
}
void on_connected() {
  note("connected");
}
std::vector<std::string> calls() {
  std::lock_guard lock(g_calls_mutex);
  return g_calls;
}
bool await_call(const std::string& call) {
  std::unique_lock lock(g_calls_mutex);
  return g_calls_changed.wait_for(lock, 60s, [&] { return std::count(g_calls.begin(), g_calls.end(), call) > 0; });
}

// A loopback port of the host's RTSP service that never goes on with the exchange.
class SilentRtspPort {
 public:
  enum Kind { Takes, NeverTakes, Datagrams };
  explicit SilentRtspPort(Kind kind) {
    fd_ = socket(AF_INET, kind == Datagrams ? SOCK_DGRAM : SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t length = sizeof(a);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
    if (kind == Datagrams) return;
    // Takes: the system completes every connection and nobody reads or answers. NeverTakes: a
    // full backlog, so the system drops the client's connection attempts.
    listen(fd_, kind == Takes ? 8 : 0);
    for (int i = 0; kind == NeverTakes && i < 4; ++i) {
      int filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      a.sin_port = htons(port_);
      connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof(a));
      fillers_.push_back(filler);
    }
  }
  ~SilentRtspPort() {
    for (int f : fillers_) close(f);
    close(fd_);
  }
  std::string session_url() const { return "rtsp://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::vector<int> fillers_;
};

class StageDriver : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    g_calls.clear();
    listener_.onStageBegin = on_begin;
    listener_.onStageDone = on_done;
    listener_.onStageError = on_error;
    listener_.onConnected = on_connected;
    listener_.onLogLine = &CoreLog::line;
    settings_.videoWidth = 1280;
    settings_.videoHeight = 720;
    settings_.frameRate = 60;
    settings_.videoBitrateKbps = 10000;
    settings_.maxPacketBytes = 1024;
    settings_.audioConfig = CORE_MAKE_AUDIO_CONFIG(2, 0x3);
    settings_.videoFormatMask = CORE_VIDEO_FORMAT_H264;
  }
  int start() { return HvStartConnection(&server_, &settings_, &listener_, nullptr, nullptr, nullptr, 0, nullptr, 0); }
  static std::vector<std::string> stop_lines(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& l : lines) {
      if (l.rfind("Stopping ", 0) == 0 || l.rfind("Cleaning up ", 0) == 0) out.push_back(l);
    }
    return out;
  }

  // The session URL text lives as long as the server information that points at it.
  void use_session_url(std::string url) {
    session_url_ = std::move(url);
    server_.sessionUrlText = session_url_.c_str();
  }

  SERVER_INFORMATION server_{"127.0.0.1", "7.1.431.0", nullptr, "rtsp://127.0.0.1:48010", 0x1};
  std::string session_url_;
  CORE_STREAM_SETTINGS settings_{};
  CORE_LISTENER_TABLE listener_{};
};

TEST_F(StageDriver, RefusedStartMakesNoStageCallback) {
  server_.serverCodecModeSupport = 0;
  EXPECT_EQ(-1, start());
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(0, core_instance.stageReached.load());
  EXPECT_TRUE(core_instance.connection.hostAddress.empty());
  EXPECT_TRUE(stop_lines(CoreLog::take()).empty());

  server_.serverCodecModeSupport = 1;
  settings_.maxPacketBytes = 8;
  EXPECT_EQ(-1, start());
  EXPECT_TRUE(g_calls.empty());
  EXPECT_TRUE(core_instance.connection.hostAddress.empty());
}

TEST_F(StageDriver, FailedStageUndoesOnlyTheStagesBeforeIt) {
  // Nothing resolves this name, so stage 2 fails after stage 1 has been done.
  server_.hostAddressText = "no-such-host.invalid";
  const int rc = start();
  EXPECT_NE(0, rc);
  EXPECT_EQ((std::vector<std::string>{"begin 1", "done 1", "begin 2", "error 2 " + std::to_string(rc)}), g_calls);
  std::vector<std::string> lines = CoreLog::take();
  EXPECT_EQ((std::vector<std::string>{"Cleaning up platform..."}), stop_lines(lines));
  bool failed = false;
  for (const std::string& l : lines) failed = failed || l == "failed: " + std::to_string(rc) + "\n";
  EXPECT_TRUE(failed);
  EXPECT_EQ(0, core_instance.stageReached.load());
  EXPECT_TRUE(core_instance.connection.hostAddress.empty());

  // A stop after that finds nothing left to undo.
  core_stop_connection();
  EXPECT_TRUE(stop_lines(CoreLog::take()).empty());
}

// A start that waits on the host's RTSP service is called off from another thread: the handshake
// stage fails with the interruption, not with its wait's own time-out, and nothing is left running.
TEST_F(StageDriver, AnInterruptEndsAStartWaitingOnTheHost) {
  struct Case {
    const char* name;
    const char* version;  // 7.1.403 speaks RTSP over reliable UDP, 7.1.431 over TCP
    SilentRtspPort::Kind port;
  };
  const Case cases[] = {
      {"a TCP port that takes the request and never answers", "7.1.431.0", SilentRtspPort::Takes},
      {"a TCP port that never takes the connection", "7.1.431.0", SilentRtspPort::NeverTakes},
      {"a UDP port that never answers the reliable-UDP connect", "7.1.403.0", SilentRtspPort::Datagrams},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(g_calls_mutex);
      g_calls.clear();
    }
    CoreLog::take();
    SilentRtspPort port(c.port);
    server_.appVersionText = c.version;
    use_session_url(port.session_url());
    auto running = std::async(std::launch::async, [this] { return start(); });
    ASSERT_TRUE(await_call("begin 4"));
    HvInterruptConnection();
    ASSERT_EQ(std::future_status::ready, running.wait_for(60s));
    const int rc = running.get();
    EXPECT_NE(0, rc);
    EXPECT_NE(CORE_ETIMEDOUT, rc);
    const std::vector<std::string> seen = calls();
    EXPECT_EQ("error 4 " + std::to_string(rc), seen.back());
    EXPECT_EQ(0, std::count(seen.begin(), seen.end(), "connected"));
    EXPECT_EQ(0, core_instance.stageReached.load());
    if (c.port == SilentRtspPort::Datagrams) {
      // The connect's wait reports the interruption (a time-out has no socket error: -1).
      EXPECT_TRUE(CoreLog::contains("Failed to connect to UDP port")) << "no ENet connect failure";
      EXPECT_TRUE(CoreLog::contains("error " + std::to_string(CORE_EINTERRUPTED)));
    }
  }
}

// Called off before its first stage, a start gives up in its handshake; the stop that ends it ends
// the request too, so the next start runs to its own end (here the reply's time-out).
TEST_F(StageDriver, AnInterruptBeforeTheStartHoldsForThatStartOnly) {
  SilentRtspPort port(SilentRtspPort::Takes);
  use_session_url(port.session_url());
  HvInterruptConnection();
  const int interrupted = start();
  EXPECT_EQ((std::vector<std::string>{"begin 1", "done 1", "begin 2", "done 2", "begin 3", "done 3", "begin 4",
                                      "error 4 " + std::to_string(interrupted)}),
            calls());
  EXPECT_NE(0, interrupted);
  EXPECT_NE(CORE_ETIMEDOUT, interrupted);

  const int replyTimeout = core_instance.rtspTransport.replyTimeoutMs;
  core_instance.rtspTransport.replyTimeoutMs = 200;
  {
    std::lock_guard lock(g_calls_mutex);
    g_calls.clear();
  }
  EXPECT_EQ(CORE_ETIMEDOUT, start());
  core_instance.rtspTransport.replyTimeoutMs = replyTimeout;
  EXPECT_EQ("error 4 " + std::to_string(CORE_ETIMEDOUT), calls().back());
}

}  // namespace
