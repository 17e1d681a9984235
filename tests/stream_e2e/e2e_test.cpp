// Whole connections of the streaming core against the stand-in host: each side was written on its
// own from the protocol, so what one misreads shows up here. The core runs in the probe program,
// a process of its own, so that its threads can be counted and a hang cannot stall the tests.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "host_process.h"

#include <test_support/private_network.h>

extern char** environ;

namespace {

using nlohmann::json;
using standin::testing::HostProcess;

const char* const kKey = "8899aabbccddeeff0011223344556677";

// The host and the probe are started inside it too, so that a test may send datagrams as if from
// the host's own ports.
const bool kPrivateNetwork = test_support::enter_private_network();

// How long a case waits for what it expects of the probe or the host: many times what a stream
// needs on a loaded machine under ThreadSanitizer, so that only a fault reaches it. The probe's own
// end of the stream (--seconds) lies beyond it, so it never cuts a slow case short.
constexpr int kFaultLimitMs = 60000;

// The probe as a child process: its lines as they arrive, commands on its standard input. A
// reader thread drains its output all the time, so the probe never waits on a full pipe.
class Probe {
 public:
  explicit Probe(const std::vector<std::string>& args) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<std::string> full = {STREAM_PROBE_BIN};
    full.insert(full.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : full) argv.push_back(s.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, STREAM_PROBE_BIN, &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    reader_ = std::thread([this, fd = out[0]] { read_all(fd); });
  }
  ~Probe() {
    finish(kFaultLimitMs);
    if (::testing::Test::HasFailure())
      for (const json& j : lines()) std::fprintf(stderr, "probe: %s\n", j.dump().c_str());
  }

  void send(const std::string& command) {
    std::string line = command + "\n";
    if (in_ >= 0) (void)!write(in_, line.data(), line.size());
  }

  // The first line that satisfies pred, waiting at most timeout_ms for it.
  std::optional<json> wait_for(const std::function<bool(const json&)>& pred, int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    size_t seen = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      for (; seen < lines_.size(); ++seen)
        if (pred(lines_[seen])) return lines_[seen];
      if (ended_ || changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
        for (; seen < lines_.size(); ++seen)
          if (pred(lines_[seen])) return lines_[seen];
        return std::nullopt;
      }
    }
  }
  std::optional<json> wait_ev(const std::string& ev, int timeout_ms) {
    return wait_for([&](const json& j) { return j.value("ev", "") == ev; }, timeout_ms);
  }

  // Closes its input (which ends the connection), waits for the end of its output and reaps it;
  // killed after timeout_ms.
  void finish(int timeout_ms) {
    if (in_ >= 0) close(in_);
    in_ = -1;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return ended_; })) {
        ADD_FAILURE() << "probe did not end in time";
      }
    }
    if (pid_ > 0) {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) != pid_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &st, 0);
      }
      pid_ = -1;
    }
    if (reader_.joinable()) reader_.join();
  }

  std::vector<json> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  std::vector<json> of(const std::string& ev) const {
    std::vector<json> out;
    for (const json& j : lines())
      if (j.value("ev", "") == ev) out.push_back(j);
    return out;
  }
  // Texts of the core's log lines, in order.
  std::vector<std::string> log_texts() const {
    std::vector<std::string> out;
    for (const json& j : of("log")) out.push_back(j.value("text", ""));
    return out;
  }
  bool logged(const std::string& part) const {
    for (const std::string& t : log_texts())
      if (t.find(part) != std::string::npos) return true;
    return false;
  }
  json result() const {
    auto r = of("result");
    return r.empty() ? json() : r.back();
  }
  // Datagrams the kernel threw away for the probe's UDP sockets because their receive buffers were
  // full: a receiver that a loaded machine starved. Read while the probe runs.
  uint64_t kernel_drops() const {
    std::set<std::string> inodes;
    const std::string fds = "/proc/" + std::to_string(pid_) + "/fd";
    if (DIR* dir = opendir(fds.c_str())) {
      while (dirent* e = readdir(dir)) {
        char target[64] = {};
        const std::string link = fds + "/" + e->d_name;
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        const std::string text(target, n > 0 ? static_cast<size_t>(n) : 0);
        if (text.rfind("socket:[", 0) == 0) inodes.insert(text.substr(8, text.size() - 9));
      }
      closedir(dir);
    }
    uint64_t drops = 0;
    for (const char* table : {"udp", "udp6"}) {
      std::ifstream in("/proc/" + std::to_string(pid_) + "/net/" + table);
      std::string line;
      std::getline(in, line);  // the column names
      while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
        // ... uid timeout inode ref pointer drops
        if (f.size() >= 13 && inodes.count(f[9])) drops += std::stoull(f[12]);
      }
    }
    return drops;
  }

 private:
  // Runs until the probe's output ends (the probe exited or was killed).
  void read_all(int fd) {
    std::string text;
    char buf[16384];
    for (;;) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
      std::lock_guard<std::mutex> lock(mutex_);
      for (size_t nl; (nl = text.find('\n')) != std::string::npos;) {
        auto j = json::parse(text.substr(0, nl), nullptr, false);
        text.erase(0, nl + 1);
        if (!j.is_discarded()) lines_.push_back(std::move(j));
      }
      changed_.notify_all();
    }
    close(fd);
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }

  pid_t pid_ = -1;
  int in_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<json> lines_;
  bool ended_ = false;
};

struct Generation {
  const char* profile;
  const char* version;
  bool alternative;
  bool audioFec;
};
const Generation kGenerations[] = {
    {"alt-431", "7.1.431.-1", true, true},
    {"gfe-431", "7.1.431.0", false, true},
    {"gfe-403", "7.1.403.0", false, false},
};

std::vector<std::string> host_args(const Generation& g, std::vector<std::string> extra) {
  std::vector<std::string> a = {"--profile", g.profile, "--rikey", kKey, "--rikeyid", "1234"};
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

std::vector<std::string> probe_args(HostProcess& host, const Generation& g, std::vector<std::string> extra = {}) {
  std::vector<std::string> a = {"--url",     host.start().value("session_url", ""),
                                "--version", g.version,
                                "--rikey",   kKey,
                                "--rikeyid", "1234",
                                "--seconds", "120"};
  if (g.alternative) a.insert(a.end(), {"--encryption-mask", "3"});
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

void expect_stages_then_connected(const Probe& probe) {
  std::vector<std::string> seen;
  for (const json& j : probe.lines()) {
    std::string ev = j.value("ev", "");
    if (ev == "stage_begin" || ev == "stage_done") seen.push_back(ev + " " + std::to_string(j.value("stage", 0)));
    if (ev == "stage_error") seen.push_back("stage_error");
    if (ev == "connected") seen.push_back("connected");
  }
  std::vector<std::string> expected;
  for (int stage = 1; stage <= 11; ++stage) {
    expected.push_back("stage_begin " + std::to_string(stage));
    expected.push_back("stage_done " + std::to_string(stage));
  }
  expected.push_back("connected");
  EXPECT_EQ(expected, seen);
}

// The core's log lines between "stopping" and "stopped" that name a stage step.
std::vector<std::string> stop_steps(const Probe& probe) {
  std::vector<std::string> out;
  bool stopping = false;
  for (const json& j : probe.lines()) {
    std::string ev = j.value("ev", "");
    if (ev == "stopping") stopping = true;
    if (ev == "stopped") break;
    std::string text = j.value("text", "");
    if (stopping && ev == "log" && (text.rfind("Stopping ", 0) == 0 || text.rfind("Cleaning up ", 0) == 0))
      out.push_back(text);
  }
  return out;
}

void expect_host_saw_no_problems(const HostProcess& host) {
  for (const json& r : host.events("rtsp_request")) EXPECT_TRUE(r["problems"].empty()) << r.dump();
  for (const json& a : host.events("announce")) EXPECT_TRUE(a["problems"].empty()) << a.dump();
  EXPECT_TRUE(host.events("control_bad").empty());
  EXPECT_TRUE(host.events("input_bad").empty());
}

bool has_input(const HostProcess& host, const std::string& kind) {
  for (const json& i : host.events("input"))
    if (i.value("kind", "") == kind) return true;
  return false;
}

// Each generation: the stages in order, video repaired within its parity, audio repaired or its
// drops seen, input decoded by the host, and a stop that undoes everything.
TEST(StreamAgainstStandin, EachGenerationStreamsAndStopsCleanly) {
  for (const Generation& g : kGenerations) {
    SCOPED_TRACE(g.profile);
    HostProcess host(host_args(g, {"--frames", "120", "--fps", "60", "--loss", "drop-data:1", "--audio-loss", "1"}));
    ASSERT_TRUE(host.ok());
    Probe probe(probe_args(host, g));
    ASSERT_TRUE(probe.wait_ev("connected", kFaultLimitMs).has_value());
    expect_stages_then_connected(probe);

    probe.send("input");
    EXPECT_TRUE(
        host.wait_for([](const json& j) { return j.value("ev", "") == "input" && j.value("kind", "") == "keyboard"; },
                      kFaultLimitMs));
    probe.send("input-unsupported");
    auto hscroll = probe.wait_for(
        [](const json& j) { return j.value("ev", "") == "input" && j.value("what", "") == "hscroll"; }, kFaultLimitMs);
    ASSERT_TRUE(hscroll.has_value());
    EXPECT_EQ(g.alternative ? 0 : -5501, (*hscroll)["rc"]);
    for (const json& sent : probe.of("input")) {
      if (sent.value("what", "") != "hscroll") {
        EXPECT_EQ(0, sent["rc"]) << sent.dump();
      }
    }

    ASSERT_TRUE(probe.wait_for([](const json& j) { return j.value("ev", "") == "frame" && j.value("index", 0) >= 120; },
                               kFaultLimitMs));
    // The audio checks below need more than 20 packets played, and without FEC a gap among them.
    EXPECT_TRUE(probe
                    .wait_for(
                        [&](const json& j) {
                          return j.value("ev", "") == "audio" && j.value("packets", 0) > 20 &&
                                 (g.audioFec || j.value("gaps", 0) > 0);
                        },
                        kFaultLimitMs)
                    .has_value());
    const uint64_t kernelDrops = probe.kernel_drops();
    probe.send("stop");
    ASSERT_TRUE(probe.wait_ev("result", kFaultLimitMs).has_value());
    probe.finish(kFaultLimitMs);

    // Video: every frame complete, byte for byte what the host sent, the key frame first. A decode
    // thread that falls behind (a loaded machine) makes the core drop the queued frames and ask for
    // a key frame, which it logs; a receive thread that falls behind lets the kernel drop datagrams
    // past what the parity repairs. Only then may frames be missing, and those delivered stay in order.
    std::map<int, std::string> sent;
    for (const json& f : host.events("video_frame")) sent[f.value("frame", 0)] = f.value("fnv", "");
    std::vector<json> frames = probe.of("frame");
    const bool videoOverflowed = probe.logged("Video decode unit queue overflow") || kernelDrops > 0;
    if (!videoOverflowed) {
      ASSERT_EQ(120u, frames.size());
    }
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(1, frames[0]["index"]);
    EXPECT_EQ(1, frames[0]["key"]);
    EXPECT_EQ(120, frames.back()["index"]);
    for (size_t i = 0; i < frames.size(); ++i) {
      if (videoOverflowed) {
        if (i > 0) {
          EXPECT_GT(frames[i].value("index", 0), frames[i - 1].value("index", 0));
        }
      } else {
        EXPECT_EQ(static_cast<int>(i) + 1, frames[i]["index"]);
      }
      EXPECT_EQ(sent[frames[i].value("index", 0)], frames[i]["fnv"]) << frames[i].dump();
    }
    if (kernelDrops == 0) {
      EXPECT_FALSE(probe.logged("Unrecoverable frame"));
    }

    // Audio: with FEC every packet arrives, in order; without it the drops show as gaps. A decode
    // thread that falls behind (a loaded machine) lets the packet queue fill: the core then throws
    // the queued packets away for the newest one and says so, which leaves at most one gap per
    // overflow and never a packet reported lost. Datagrams the kernel dropped for a starved receive
    // thread may be past repair, and each leaves a gap or a packet reported lost.
    json r = probe.result();
    EXPECT_GT(r.value("audio_packets", 0), 20);
    if (g.audioFec) {
      const std::vector<std::string> logs = probe.log_texts();
      const long overflows = std::count(logs.begin(), logs.end(), std::string("Audio packet queue overflow"));
      if (kernelDrops == 0) {
        EXPECT_EQ(0, r["audio_lost"]);
        EXPECT_LE(r.value("audio_gaps", 0), overflows);
      } else {
        // A block the parity cannot repair lost at least two datagrams besides the host's own drop,
        // and at most its four data packets.
        EXPECT_LE(r.value("audio_lost", 0), 2 * static_cast<long>(kernelDrops)) << kernelDrops << " dropped";
      }
    } else {
      EXPECT_GT(r.value("audio_gaps", 0), 0);
      EXPECT_TRUE(probe.logged("Audio FEC has been disabled"));
    }

    // Input: what the probe sent, decoded by the host.
    EXPECT_TRUE(has_input(host, "keyboard"));
    EXPECT_TRUE(has_input(host, "mouse_button"));
    EXPECT_TRUE(has_input(host, "scroll"));
    EXPECT_EQ(g.alternative, has_input(host, "hscroll"));

    // The stop undoes every stage in reverse, and every core thread is gone.
    std::vector<std::string> reverse = {
        "Stopping input stream...",      "Stopping audio stream...",    "Stopping video stream...",
        "Stopping control stream...",    "Cleaning up input stream...", "Cleaning up video stream...",
        "Cleaning up control stream...", "Cleaning up audio stream...", "Cleaning up platform..."};
    EXPECT_EQ(reverse, stop_steps(probe));
    auto stopped = probe.of("stopped");
    ASSERT_EQ(1u, stopped.size());
    EXPECT_EQ(0, stopped[0]["left_threads"]) << stopped[0].dump();
    EXPECT_TRUE(probe.of("terminated").empty());
    expect_host_saw_no_problems(host);
  }
}

// A frame that loses more packets than its parity repairs is given up, and the host is asked for
// recovery: a reference-frame invalidation or a key frame.
TEST(StreamAgainstStandin, LossBeyondParityAsksTheHostForRecovery) {
  for (const Generation& g : kGenerations) {
    SCOPED_TRACE(g.profile);
    HostProcess host(host_args(
        g, {"--frames", "60", "--fps", "120", "--loss", "beyond-parity", "--loss-from", "20", "--loss-every", "1000"}));
    ASSERT_TRUE(host.ok());
    Probe probe(probe_args(host, g));
    ASSERT_TRUE(probe.wait_ev("connected", kFaultLimitMs).has_value());
    EXPECT_TRUE(probe.wait_for(
        [](const json& j) {
          return j.value("ev", "") == "log" && j.value("text", "").find("Unrecoverable frame 20") != std::string::npos;
        },
        kFaultLimitMs));
    auto asked = host.wait_for(
        [](const json& j) {
          return j.value("ev", "") == "control_message" &&
                 (j.value("name", "") == "invalidate_refs" || j.value("idr_request", false));
        },
        kFaultLimitMs);
    EXPECT_TRUE(asked.has_value());
    probe.send("stop");
    probe.finish(kFaultLimitMs);
    for (const json& f : probe.of("frame")) EXPECT_NE(20, f["index"]);
  }
}

// No video at all, or video packets that never make a frame, end the stream with their codes. The
// limit a case does not test is one only a fault reaches: a loaded host may send its first packet
// later than the other limit.
TEST(StreamAgainstStandin, MissingVideoEndsTheStream) {
  const std::string shortLimit = "1500";
  const std::string faultLimit = std::to_string(kFaultLimitMs);
  struct Case {
    const char* loss;
    std::string noTrafficMs;
    std::string noFrameMs;
    int code;
    const char* text;
  } cases[] = {
      {"no-video", shortLimit, faultLimit, -100, "Terminating connection due to lack of video traffic"},
      {"no-frame", faultLimit, shortLimit, -101, "Terminating connection due to lack of a successful video frame"},
  };
  const Generation& g = kGenerations[1];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loss);
    HostProcess host(host_args(g, {"--no-audio", "--loss", c.loss}));
    ASSERT_TRUE(host.ok());
    Probe probe(probe_args(host, g, {"--no-traffic-ms", c.noTrafficMs, "--no-frame-ms", c.noFrameMs}));
    auto terminated = probe.wait_ev("terminated", kFaultLimitMs);
    ASSERT_TRUE(terminated.has_value());
    EXPECT_EQ(c.code, (*terminated)["code"]);
    EXPECT_TRUE(probe.logged(c.text));
    probe.finish(kFaultLimitMs);
    EXPECT_TRUE(probe.of("frame").empty());
    EXPECT_EQ(1u, probe.of("terminated").size());
  }
}

// The host's own end of the stream: a normal end after frames is 0, before the first frame -102,
// protected content -103.
// One case per host generation: the four terminations of each stay well inside a test's time limit
// on a loaded machine.
class HostTermination : public ::testing::TestWithParam<int> {};

TEST_P(HostTermination, CodesFollowTheHostsReason) {
  struct Case {
    const char* command;
    bool afterFrames;
    int code;
  } cases[] = {
      {"terminate", true, 0},
      {"terminate", false, -102},
      {"terminate 0x800e9302", true, -103},
      {"terminate 0x0100 short", false, -102},
  };
  const Generation& g = kGenerations[GetParam()];
  {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(g.profile) + " " + c.command + (c.afterFrames ? " after frames" : " before frames"));
      std::vector<std::string> extra = {"--no-audio"};
      if (c.afterFrames)
        extra.insert(extra.end(), {"--frames", "600", "--fps", "60"});
      else
        extra.insert(extra.end(), {"--loss", "no-video"});
      HostProcess host(host_args(g, extra));
      ASSERT_TRUE(host.ok());
      Probe probe(probe_args(host, g));
      ASSERT_TRUE(probe.wait_ev("connected", kFaultLimitMs).has_value());
      if (c.afterFrames) {
        ASSERT_TRUE(probe.wait_ev("frame", kFaultLimitMs).has_value());
      }
      // A frame counts as seen as soon as its first packet arrives, before it is handed to the
      // decoder: the frame just shown makes the host's end one after frames, with no wait.
      json answer = host.command(c.command);
      ASSERT_TRUE(answer.value("ok", false)) << answer.dump();
      auto terminated = probe.wait_ev("terminated", kFaultLimitMs);
      ASSERT_TRUE(terminated.has_value());
      EXPECT_EQ(c.code, (*terminated)["code"]);
      probe.finish(kFaultLimitMs);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(StreamAgainstStandin, HostTermination,
                         ::testing::Range(0, static_cast<int>(std::size(kGenerations))),
                         [](const ::testing::TestParamInfo<int>& info) {
                           std::string name = kGenerations[info.param].profile;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// A stage that fails reports its error, and the stop undoes only the stages before it.
TEST(StreamAgainstStandin, FailedHandshakeUndoesTheEarlierStages) {
  const Generation& g = kGenerations[1];
  HostProcess host(host_args(g, {"--refuse", "describe:503"}));
  ASSERT_TRUE(host.ok());
  Probe probe(probe_args(host, g));
  ASSERT_TRUE(probe.wait_ev("result", kFaultLimitMs).has_value());
  probe.finish(kFaultLimitMs);
  auto errors = probe.of("stage_error");
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ(4, errors[0]["stage"]);
  EXPECT_EQ(503, errors[0]["code"]);
  EXPECT_EQ(503, probe.result()["start"]);
  EXPECT_TRUE(probe.of("connected").empty());
  EXPECT_EQ(3u, probe.of("stage_done").size());
  std::vector<std::string> cleaned;
  for (const std::string& t : probe.log_texts())
    if (t.rfind("Stopping ", 0) == 0 || t.rfind("Cleaning up ", 0) == 0) cleaned.push_back(t);
  EXPECT_EQ((std::vector<std::string>{"Cleaning up audio stream...", "Cleaning up platform..."}), cleaned);
  auto stopped = probe.of("stopped");
  ASSERT_EQ(1u, stopped.size());
  EXPECT_EQ(0, stopped[0]["left_threads"]) << stopped[0].dump();
}

// A datagram of 1040 bytes that looks like video: the RTP header, then the video header
// (little-endian): packet index 0, `frame`, the first packet with picture data, block 0 of 1,
// 3 data shards at 20 %.
std::vector<uint8_t> fake_video_datagram(uint16_t sequence, uint32_t frame) {
  std::vector<uint8_t> video(1040, 0x41);
  const uint32_t fields[] = {0, frame, 0x00100005u, 3u << 22 | 20u << 4};
  video[0] = 0x80;
  video[1] = 0x60;
  video[2] = static_cast<uint8_t>(sequence >> 8);
  video[3] = static_cast<uint8_t>(sequence);
  for (size_t i = 0; i < 4; ++i)
    for (size_t k = 0; k < 4; ++k) video[12 + 4 * i + k] = static_cast<uint8_t>(fields[i] >> (8 * k));
  return video;
}

// Datagrams to a port of 127.0.0.1 that seem to come from another port there, one that a peer
// holds and no socket of the test could bind: UDP written by hand on a raw socket, which the
// test's own network namespace allows.
class UdpFromPort {
 public:
  UdpFromPort(uint16_t from, uint16_t to)
      : fd_(socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_UDP)), from_(from), to_(to) {}
  ~UdpFromPort() {
    if (fd_ >= 0) close(fd_);
  }
  UdpFromPort(const UdpFromPort&) = delete;
  UdpFromPort& operator=(const UdpFromPort&) = delete;

  bool send(const std::vector<uint8_t>& payload) const {
    std::vector<uint8_t> datagram(8 + payload.size());
    const uint16_t header[] = {htons(from_), htons(to_), htons(static_cast<uint16_t>(datagram.size())), 0};
    std::memcpy(datagram.data(), header, sizeof header);  // a checksum of 0: none
    std::copy(payload.begin(), payload.end(), datagram.begin() + 8);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&address),
                  sizeof address) == static_cast<ssize_t>(datagram.size());
  }

 private:
  int fd_;
  uint16_t from_, to_;
};

// Two datagrams from the host's own video port during a live stream with a key frame every
// 2 seconds: the first with a sequence number 20,000 ahead of the stream's for a frame ahead, the
// second behind it in sequence for a frame 2^30 ahead. The picture stops only until the core
// follows the stream again, 16 frames later, and gets the key frame it then asks for; it goes on
// from there.
TEST(StreamAgainstStandin, TwoDatagramsFromTheHostsVideoPortStopThePictureOnlyUntilTheStreamIsFollowed) {
  ASSERT_TRUE(kPrivateNetwork) << "no network namespace of the test's own, so no raw socket";
  const Generation& g = kGenerations[1];
  HostProcess host(host_args(g, {"--no-audio", "--frames", "900", "--fps", "60", "--gop", "120"}));
  ASSERT_TRUE(host.ok());
  Probe probe(probe_args(host, g));
  auto connected = probe.wait_ev("connected", kFaultLimitMs);
  ASSERT_TRUE(connected.has_value());
  ASSERT_TRUE(probe.wait_for([](const json& j) { return j.value("ev", "") == "frame" && j.value("index", 0) >= 60; },
                             kFaultLimitMs));
  // The host's latest frame, and the sequence number of the packet it sends next.
  const json latest = host.events("video_frame").back();
  const uint32_t frame = latest.value("frame", 0u);
  const uint16_t next =
      static_cast<uint16_t>(latest.value("first_seq", 0) + latest.value("data", 0) + latest.value("parity", 0));

  const UdpFromPort fromHost(static_cast<uint16_t>(host.port("video")),
                             static_cast<uint16_t>(connected->value("video_port", 0)));
  ASSERT_TRUE(fromHost.send(fake_video_datagram(static_cast<uint16_t>(next + 20000), frame + 30)));
  ASSERT_TRUE(fromHost.send(fake_video_datagram(next, frame + (1u << 30))));

  // The frames still on their way when the datagrams came may be decoded; the picture then
  // comes back with a frame no later than the follow rule's 16 frames after them and one interval
  // between the host's key frames (the slack of a loaded machine), and goes on.
  auto resumed = probe.wait_for(
      [&](const json& j) { return j.value("ev", "") == "frame" && j.value("index", 0u) > frame + 2; }, kFaultLimitMs);
  ASSERT_TRUE(resumed.has_value()) << "no frame decoded after the datagrams";
  EXPECT_LE(resumed->value("index", 0u), frame + 16 + 120);
  EXPECT_TRUE(
      probe.wait_for([&](const json& j) { return j.value("ev", "") == "frame" && j.value("index", 0u) >= frame + 300; },
                     kFaultLimitMs));
  EXPECT_TRUE(probe.logged("following the stream"));
  probe.send("stop");
  probe.finish(kFaultLimitMs);
  EXPECT_TRUE(probe.of("terminated").empty());
}

}  // namespace

// Datagrams of another local port sent to the client's video port during a live stream: one of
// random bytes, as a stray one, and a few that look like video of a frame far ahead (a queue that
// took any of them would lose the stream's frames). None of them is the host's: every frame
// still arrives, in order.
TEST(StreamAgainstStandin, StrayDatagramsFromAnotherPortLeaveTheVideoAlone) {
  const Generation& g = kGenerations[1];
  HostProcess host(host_args(g, {"--no-audio", "--frames", "400", "--fps", "60"}));
  ASSERT_TRUE(host.ok());
  // The limits are far beyond what the stream needs: a loaded machine only makes it slower.
  Probe probe(probe_args(host, g, {"--seconds", "120"}));
  auto connected = probe.wait_ev("connected", 60000);
  ASSERT_TRUE(connected.has_value());
  auto live =
      probe.wait_for([](const json& j) { return j.value("ev", "") == "frame" && j.value("index", 0) >= 60; }, 60000);
  ASSERT_TRUE(live.has_value());
  const uint32_t frame = live->value("index", 0u);

  int stray = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(stray, 0);
  sockaddr_in client{};
  client.sin_family = AF_INET;
  client.sin_port = htons(static_cast<uint16_t>(connected->value("video_port", 0)));
  inet_pton(AF_INET, "127.0.0.1", &client.sin_addr);
  auto send = [&](const std::vector<uint8_t>& datagram) {
    sendto(stray, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&client), sizeof client);
  };
  std::vector<uint8_t> noise(1040);
  uint32_t seed = 0x9E3779B9u;
  for (uint8_t& b : noise) b = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  send(noise);
  // Sequence numbers a quarter of the 16-bit space apart, so that some are ahead of the stream's
  // wherever it stands.
  for (uint32_t quarter = 0; quarter < 4; ++quarter)
    send(fake_video_datagram(static_cast<uint16_t>(quarter << 14), frame + 20000));
  close(stray);

  EXPECT_TRUE(probe.wait_for(
      [&](const json& j) { return j.value("ev", "") == "frame" && j.value("index", 0u) >= frame + 120; }, 60000));
  probe.send("stop");
  probe.finish(30000);
  // A queue that had taken one of them would have lost the stream and followed it again. Frames
  // arrive in order with none missing, unless a loaded machine lost datagrams or overflowed the
  // decode queue, which the log tells.
  const std::vector<json> frames = probe.of("frame");
  ASSERT_FALSE(frames.empty());
  if (!probe.logged("Video decode unit queue overflow") && !probe.logged("Unrecoverable frame")) {
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(static_cast<int>(i) + 1, frames[i]["index"]);
  }
  EXPECT_FALSE(probe.logged("following the stream"));
  EXPECT_TRUE(probe.of("terminated").empty());
}
