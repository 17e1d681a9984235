// The stream commands end to end, driven through orvane-cmd as the page drives them, against the
// stand-in hosts on loopback: the Python host for the HTTP side (pairing with a PIN entered through
// its control endpoint) and the C++ stream host that each launch starts.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cmd_process.h"
#include "http/client/transport.hpp"
#include "python_host.hpp"
#include "test_support/wait_until.h"

namespace {

namespace fs = std::filesystem;
using halvex::testing::PythonHost;
using nlohmann::json;
using orvane::cmd::testing::CmdProcess;
using namespace std::chrono_literals;

// Generous limits: each waits for an event, never for time to pass.
constexpr auto kLineLimit = 60s;
constexpr auto kStartLimit = 120s;

const std::vector<std::string> kStageNames = {"platform initialization",       "name resolution",
                                              "audio stream initialization",   "RTSP handshake",
                                              "control stream initialization", "video stream initialization",
                                              "input stream initialization",   "control stream establishment",
                                              "video stream establishment",    "audio stream establishment",
                                              "input stream establishment"};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// orvane-cmd with its own reading of the output: every answer and event kept in order.
class Page {
 public:
  explicit Page(std::map<std::string, std::string> env = {}) : cmd_(std::make_unique<CmdProcess>(std::move(env))) {}

  int send(const std::string& command, const json& args = json::object()) {
    const int id = next_id_++;
    cmd_->send(json{{"id", id}, {"cmd", command}, {"args", args}});
    return id;
  }
  // Reads lines until one satisfies the predicate (lines read before are kept); the line or none.
  std::optional<json> await(const std::function<bool(const json&)>& wanted, std::chrono::milliseconds limit) {
    for (size_t i = checked_; i < lines_.size(); ++i) {
      if (wanted(lines_[i])) return lines_[i];
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto line = cmd_->next_line(left);
      if (!line) return std::nullopt;
      lines_.push_back(*line);
      if (wanted(*line)) return *line;
    }
  }
  json answer(int id, std::chrono::milliseconds limit = kLineLimit) {
    auto line = await([id](const json& l) { return l.contains("id") && l["id"] == id; }, limit);
    return line ? *line : json{{"timeout", id}};
  }
  json call(const std::string& command, const json& args = json::object()) { return answer(send(command, args)); }
  // The next "stream:phase" payload after the ones already taken.
  std::optional<json> next_phase(std::chrono::milliseconds limit = kLineLimit) {
    auto found = await(
        [this](const json& l) { return l.value("event", "") == "stream:phase" && seen_phases_ < phase_count(); }, 0ms);
    if (!found) {
      const size_t before = phase_count();
      found = await(
          [before, this](const json& l) { return l.value("event", "") == "stream:phase" && phase_count() > before; },
          limit);
    }
    if (!found) return std::nullopt;
    return phases()[seen_phases_++];
  }
  std::vector<json> phases() const {
    std::vector<json> out;
    for (const auto& l : lines_)
      if (l.value("event", "") == "stream:phase") out.push_back(l["payload"]);
    return out;
  }
  // Phases published from the n-th on.
  std::vector<json> phases_from(size_t n) const {
    auto all = phases();
    return n < all.size() ? std::vector<json>(all.begin() + static_cast<long>(n), all.end()) : std::vector<json>{};
  }
  size_t phase_count() const { return phases().size(); }
  std::string log_text() const { return cmd_->log_text(); }
  bool await_log(const std::string& text) const { return cmd_->await_log(text, kLineLimit); }
  fs::path identity_dir() const { return cmd_->data_home() / "com.orvane.desktop" / "stream"; }
  void signal(int sig) { cmd_->signal(sig); }
  std::optional<int> wait_exit(std::chrono::milliseconds limit) { return cmd_->wait_exit(limit); }

 private:
  std::unique_ptr<CmdProcess> cmd_;
  std::vector<json> lines_;
  size_t checked_ = 0;
  size_t seen_phases_ = 0;
  int next_id_ = 1;
};

// A control request to the stand-in host that keeps its state (no reset).
std::optional<std::string> control(const PythonHost& host, const std::string& query) {
  auto body = halvex::HostHttpClient().get_body(
      "http://127.0.0.1:" + std::to_string(host.http_port()) + "/_standin?" + query, "control");
  if (!body) return std::nullopt;
  return *body;
}

size_t requests_to(const PythonHost& host, const std::string& path) {
  size_t n = 0;
  for (const auto& r : host.requests())
    if (r.value("path", "") == path) ++n;
  return n;
}

class StreamSessionE2E : public ::testing::Test {
 protected:
  std::unique_ptr<PythonHost> start_host(std::vector<std::string> extra = {}) {
    // Real H.264 and Opus, so the program's own decoders have pictures and sound to count.
    std::vector<std::string> options = {"--pin-from-control",    "--stream-host",
                                        STANDIN_STREAM_HOST,     "--stream-host-arg=--max-seconds",
                                        "--stream-host-arg=100", "--stream-host-arg=--media",
                                        "--stream-host-arg=real"};
    options.insert(options.end(), extra.begin(), extra.end());
    auto host = std::make_unique<PythonHost>(options);
    EXPECT_TRUE(host->ok()) << host->start_error();
    return host;
  }
  static json target_of(const PythonHost& host, json extra = json::object()) {
    json target = {{"host", "127.0.0.1"}, {"port", host.http_port()}};
    target.update(extra);
    return json{{"target", target}};
  }
  // Waits for the "pairing" phase of a start and enters `pin_for(pin)` on the host; the PIN shown.
  std::string enter_pin_when_asked(Page& page, const PythonHost& host,
                                   const std::function<std::string(const std::string&)>& pin_for) {
    for (;;) {
      auto phase = page.next_phase(kStartLimit);
      if (!phase) return "";
      if ((*phase)["phase"] == "pairing") {
        const std::string pin = (*phase)["pin"];
        EXPECT_EQ((*phase)["host"], "127.0.0.1");
        EXPECT_TRUE(control(host, "enter_pin=" + pin_for(pin)).has_value());
        return pin;
      }
    }
  }
  std::string pair_and_go_live(Page& page, const PythonHost& host, json extra = json::object()) {
    const int start = page.send("stream_start", target_of(host, std::move(extra)));
    const std::string pin = enter_pin_when_asked(page, host, [](const std::string& p) { return p; });
    EXPECT_EQ(page.answer(start, kStartLimit), (json{{"id", start}, {"ok", nullptr}}));
    return pin;
  }
  // A started stream has not necessarily handed a picture over yet; a busy machine may take seconds.
  static bool wait_for_a_decoded_frame(Page& page) {
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (page.call("stream_metrics")["ok"]["frames"]["decoded"].get<int>() == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      page.await([](const json&) { return false; }, 100ms);
    }
    return true;
  }
};

TEST_F(StreamSessionE2E, IdleFirstAndAStopWithNothingRunningPublishesOneStoppedEvent) {
  Page page;
  EXPECT_EQ(page.call("stream_phase")["ok"], (json{{"phase", "idle"}}));
  EXPECT_EQ(page.call("stream_stop")["ok"], nullptr);
  EXPECT_EQ(page.call("stream_stop", json{{"endSession", nullptr}})["ok"], nullptr);
  EXPECT_EQ(page.call("stream_phase")["ok"]["phase"], "stopped");
  const json stopped = {{"phase", "stopped"}, {"code", nullptr},        {"reason", nullptr},
                        {"frames", 0},        {"bitrateKbps", nullptr}, {"fullscreen", false}};
  EXPECT_EQ(page.phases(), std::vector<json>{stopped});
}

TEST_F(StreamSessionE2E, MetricsBeforeAnyStreamAreAllZero) {
  Page page;
  const json metrics = page.call("stream_metrics")["ok"];
  EXPECT_EQ(metrics["duration_s"], 0.0);
  EXPECT_EQ(metrics["pipeline"], nullptr);
  EXPECT_EQ(metrics["first_frame_ms"], nullptr);
  EXPECT_EQ(metrics["frames"]["decoded"], 0);
  EXPECT_EQ(metrics["frames"]["submitted"], 0);
  EXPECT_EQ(metrics["recent"]["fps"], 0.0);
  EXPECT_EQ(metrics["stages_ms"]["decode"]["n"], 0);
}

TEST_F(StreamSessionE2E, AnUnpairedHostIsPairedStreamsWarmStartsAndIsForgotten) {
  // The host's port opens only after a while: the start waits for it.
  auto host = start_host({"--open-after", "1.5"});
  Page page;
  const std::string pin = pair_and_go_live(page, *host, json{{"bitrateKbps", 5000}});
  EXPECT_TRUE(std::regex_match(pin, std::regex("[0-9]{4}"))) << pin;

  std::vector<json> expected = {{{"phase", "connecting"}, {"detail", "makine bilgisi"}},
                                {{"phase", "pairing"}, {"pin", pin}, {"host", "127.0.0.1"}},
                                {{"phase", "connecting"}, {"detail", "makine bilgisi"}},
                                {{"phase", "connecting"}, {"detail", "oturum açılıyor"}}};
  for (const auto& stage : kStageNames) expected.push_back({{"phase", "connecting"}, {"detail", stage}});
  expected.push_back({{"phase", "live"}});
  EXPECT_EQ(page.phases(), expected);
  EXPECT_EQ(page.call("stream_phase")["ok"], (json{{"phase", "live"}}));

  // The identity files, with their modes and CR LF lines; the host's certificate pinned as it is.
  const fs::path dir = page.identity_dir();
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir / "client.key"), 0600u);
  const std::string pinned = read_file(dir / "hosts" / "127.0.0.1.crt");
  for (const auto& file : {dir / "client.crt", dir / "client.key", dir / "hosts" / "127.0.0.1.crt"}) {
    const std::string text = read_file(file);
    ASSERT_FALSE(text.empty()) << file;
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << file;
    EXPECT_EQ(std::regex_search(text, std::regex("[^\r]\n")), false) << file;
  }
  EXPECT_EQ(pinned, halvex::PemBlock(host->certificate()).to_pem());
  std::smatch probes;
  const std::string log = page.log_text();
  ASSERT_TRUE(std::regex_search(log, probes, std::regex("streamer portu [0-9]+ ms'de açıldı \\(([0-9]+) yoklama\\)")));
  // How many attempts it took depends on how fast this machine started the client; the attempts
  // themselves are counted on simulated time in the probe's own tests.
  EXPECT_GE(std::stoi(probes[1]), 1);

  // The counters move while the stream runs.
  bool moved = false;
  for (int i = 0; i < 200 && !moved; ++i) {
    moved = page.call("stream_metrics")["ok"]["frames"]["decoded"].get<int>() > 0;
    if (!moved) page.await([](const json&) { return false; }, 100ms);
  }
  EXPECT_TRUE(moved);
  // The pictures come from the program's own software decoder...
  const json pipeline = page.call("stream_metrics")["ok"]["pipeline"];
  EXPECT_EQ(pipeline["codec"], "video/x-h264") << pipeline;
  EXPECT_NE(pipeline["decoder"].get<std::string>().find("ffmpeg (yazılım"), std::string::npos) << pipeline;
  // ...and the host's tones reach the player: a statistics line after the first one has a level. The
  // player writes one every 2000 packets (10 s of sound), later on a loaded machine: wait up to a minute.
  bool heard = false;
  for (int i = 0; i < 600 && !heard; ++i) {
    const std::string text = page.log_text();
    static const std::regex kAudioLine("ses: ([0-9]+) paket verildi, tepe ([0-9.]+)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kAudioLine); it != std::sregex_iterator(); ++it) {
      if (std::stoi((*it)[1]) > 1 && std::stod((*it)[2]) > 0.05) heard = true;
    }
    if (!heard) page.await([](const json&) { return false; }, 100ms);
  }
  EXPECT_TRUE(heard) << "no audio statistics line with a level";
  EXPECT_EQ(page.call("stream_start", target_of(*host))["err"], "zaten canlı bir stream var");

  // A page stop: no code, the target's bit rate, the decoded frames.
  size_t before = page.phase_count();
  EXPECT_EQ(page.call("stream_stop")["ok"], nullptr);
  auto stop = page.phases_from(before);
  ASSERT_EQ(stop.size(), 1u);
  EXPECT_EQ(stop[0]["phase"], "stopped");
  EXPECT_EQ(stop[0]["code"], nullptr);
  EXPECT_EQ(stop[0]["bitrateKbps"], 5000);
  EXPECT_GT(stop[0]["frames"].get<int>(), 0);

  // A second start is warm: it resumes, no pairing.
  before = page.phase_count();
  EXPECT_EQ(page.call("stream_start", target_of(*host, json{{"bitrateKbps", 5000}}))["ok"], nullptr);
  EXPECT_TRUE(page.await_log("sıcak geçiş"));
  for (const auto& p : page.phases_from(before)) EXPECT_NE(p["phase"], "pairing");
  EXPECT_EQ(page.call("stream_stop")["ok"], nullptr);
  // Neither a session end named for another host nor a stop without a session end forgets this
  // host's client: the next start is warm again (below).
  EXPECT_EQ(page.call("stream_stop", json{{"endSession", true}, {"host", "10.9.9.9"}})["ok"], nullptr);
  EXPECT_TRUE(page.await_log("oturum kapatılmadı: son bağlanılan makine kapatılacak makine değil"));
  EXPECT_EQ(page.call("stream_stop", json{{"endSession", false}, {"host", "127.0.0.1"}})["ok"], nullptr);
  EXPECT_EQ(requests_to(*host, "/cancel"), 0u);

  // A warm start whose resume the host refuses falls back to the full set-up and still goes live.
  ASSERT_TRUE(control(*host, "refuse_resume_once=1").has_value());
  const size_t full_before = count_of(page.log_text(), "tam kurulum");
  EXPECT_EQ(page.call("stream_start", target_of(*host))["ok"], nullptr);
  EXPECT_TRUE(page.await_log("açık oturumu devam ettirmedi"));
  EXPECT_TRUE(page.await_log("tam kurulum"));
  EXPECT_EQ(count_of(page.log_text(), "tam kurulum"), full_before + 1);
  EXPECT_EQ(page.call("stream_stop", json{{"endSession", true}})["ok"], nullptr);
  EXPECT_GE(requests_to(*host, "/cancel"), 1u);

  EXPECT_EQ(page.call("stream_forget_host", json{{"host", "127.0.0.1"}, {"identityKey", "  "}})["ok"], nullptr);
  EXPECT_FALSE(fs::exists(dir / "hosts" / "127.0.0.1.crt"));
}

TEST_F(StreamSessionE2E, AWrongPinFailsAndTheHostIsToldToForgetOnce) {
  auto host = start_host();
  Page page;
  const int start = page.send("stream_start", target_of(*host));
  enter_pin_when_asked(page, *host, [](const std::string& pin) {
    std::string wrong = pin;
    wrong[0] = pin[0] == '9' ? '0' : static_cast<char>(pin[0] + 1);
    return wrong;
  });
  const std::string text = "eşleştirme başarısız: pairing: failed to pair because the pin was incorrect";
  EXPECT_EQ(page.answer(start, kStartLimit)["err"], text);
  EXPECT_EQ(page.phases().back(), (json{{"phase", "failed"}, {"message", text}}));
  EXPECT_EQ(requests_to(*host, "/unpair"), 1u);
  EXPECT_FALSE(fs::exists(page.identity_dir() / "hosts" / "127.0.0.1.crt"));
  // The pairing's own record of the refusal is in the program's log.
  EXPECT_TRUE(std::regex_search(page.log_text(), std::regex("ERROR halvex_common::http::pair::client: .*span="
                                                            "handle_response.* error=failed to pair because the pin "
                                                            "was incorrect")))
      << page.log_text();

  // Ending the session of this host, which answers but never paired with us, checks it once and
  // has nothing to cancel.
  const size_t infos = requests_to(*host, "/serverinfo");
  EXPECT_EQ(page.call("stream_stop", json{{"endSession", true}})["ok"], nullptr);
  EXPECT_EQ(requests_to(*host, "/serverinfo"), infos + 1);
  EXPECT_EQ(requests_to(*host, "/cancel"), 0u);
  const std::string log = page.log_text();
  EXPECT_EQ(log.find("oturum kapatılmadı: yayıncı cevap vermiyor"), std::string::npos);
  EXPECT_EQ(log.find("oturum kapatılamadı"), std::string::npos);
}

// A client identity that cannot be read does not keep the program from asking the host (under the
// stand-in unique id); with a certificate pinned, the identity check then fails with the damaged
// file's text, which no pairing follows, and the files stay as they were.
TEST_F(StreamSessionE2E, ADamagedIdentityStillReachesTheHostAndFailsTheCheckWithItsText) {
  auto host = start_host();
  Page page;
  const fs::path dir = page.identity_dir();
  fs::create_directories(dir / "hosts");
  const std::string damaged = "no PEM block here\r\n";
  for (const char* name : {"client.crt", "client.key"}) std::ofstream(dir / name, std::ios::binary) << damaged;
  std::ofstream(dir / "hosts" / "127.0.0.1.crt", std::ios::binary) << halvex::PemBlock(host->certificate()).to_pem();

  const json answer = page.call("stream_start", target_of(*host));
  ASSERT_TRUE(answer.contains("err")) << answer;
  const std::string text = answer["err"];
  EXPECT_EQ(text.rfind("kimlik dosyası bozuk: " + (dir / "client.crt").string() + ": ", 0), 0u) << text;
  EXPECT_EQ(page.phases().back(), (json{{"phase", "failed"}, {"message", text}}));
  for (const auto& p : page.phases()) EXPECT_NE(p["phase"], "pairing");
  size_t stand_in_ids = 0;
  for (const auto& r : host->requests()) {
    if (r.value("path", "") == "/serverinfo" &&
        r.value("query", "").find("uniqueid=0123456789ABCDEF&") != std::string::npos)
      ++stand_in_ids;
  }
  EXPECT_EQ(stand_in_ids, 1u);
  EXPECT_EQ(read_file(dir / "client.crt"), damaged);
  EXPECT_EQ(read_file(dir / "client.key"), damaged);
}

// A host that does not know the client any more, while it still presents the pinned certificate, is
// paired again without a word to the user beyond the PIN, and the pin stays as it was.
TEST_F(StreamSessionE2E, AHostThatNoLongerKnowsTheClientButKeepsItsCertificateIsPairedAgainQuietly) {
  auto host = start_host();
  Page page;
  pair_and_go_live(page, *host);
  EXPECT_EQ(page.call("stream_stop")["ok"], nullptr);
  EXPECT_EQ(page.call("stream_forget_session", json{{"host", "127.0.0.1"}})["ok"], nullptr);
  const fs::path dir = page.identity_dir();
  const std::string pinned = read_file(dir / "hosts" / "127.0.0.1.crt");
  // A new client identity: the host has never seen its certificate.
  fs::remove(dir / "client.crt");
  fs::remove(dir / "client.key");

  const size_t before = page.phase_count();
  pair_and_go_live(page, *host);
  EXPECT_TRUE(page.await_log("127.0.0.1 kayıtlı kimliği kabul etmedi; sebebi eşleşmeden sonra belirlenecek: "));
  EXPECT_TRUE(
      page.await_log("127.0.0.1 sertifikası değişmemiş; yalnız eşleşme silinmişti, sessizce yeniden eşleşildi"));
  size_t pairings = 0;
  for (const auto& p : page.phases_from(before)) pairings += p["phase"] == "pairing" ? 1 : 0;
  EXPECT_EQ(pairings, 1u);
  EXPECT_EQ(page.phases().back(), (json{{"phase", "live"}}));
  EXPECT_EQ(read_file(dir / "hosts" / "127.0.0.1.crt"), pinned);
  EXPECT_EQ(page.call("stream_stop")["ok"], nullptr);
}

// A pairing whose connection the host cuts is tried three times, each with a new PIN shown, and
// then given up with the lost connection's text: a reset, a reply that ends inside its body or its
// header, and a TLS handshake of the last exchange whose connection closes.
TEST_F(StreamSessionE2E, APairingWhoseConnectionIsCutIsTriedThreeTimes) {
  for (const char* failure : {"reset-phase1", "cut-phase1", "cut-header-phase1", "cut-tls"}) {
    SCOPED_TRACE(failure);
    auto host = start_host({"--failure", failure});
    Page page;
    const int start = page.send("stream_start", target_of(*host));
    // The TLS case reaches its last exchange only with each attempt's PIN entered on the host.
    size_t pairings = 0;
    for (auto phase = page.next_phase(kStartLimit); phase && (*phase)["phase"] != "failed";
         phase = page.next_phase(kStartLimit)) {
      if ((*phase)["phase"] != "pairing") continue;
      ++pairings;
      EXPECT_TRUE(control(*host, "enter_pin=" + (*phase)["pin"].get<std::string>()).has_value());
    }
    const json answer = page.answer(start, kStartLimit);
    ASSERT_TRUE(answer.contains("err")) << answer;
    const std::string text = answer["err"];
    EXPECT_EQ(text.rfind("eşleştirme bağlantısı koptu: ", 0), 0u) << text;
    EXPECT_EQ(pairings, 3u);
    EXPECT_EQ(page.phases().back(), (json{{"phase", "failed"}, {"message", text}}));
    const std::string log = page.log_text();
    for (const char* round : {"(1/3)", "(2/3)"})
      EXPECT_EQ(count_of(log, "; yayıncı yeniden başlıyor olabilir, yeniden eşleşiliyor " + std::string(round)), 1u)
          << round;
    EXPECT_EQ(count_of(log, "yeniden eşleşiliyor (3/3)"), 0u);
  }
}

TEST_F(StreamSessionE2E, AHostRestartedWithAnotherCertificateIsAChangedIdentity) {
  auto host = start_host();
  const uint16_t http_port = host->http_port(), https_port = host->https_port();
  Page page;
  pair_and_go_live(page, *host);
  EXPECT_EQ(page.call("stream_stop")["ok"], nullptr);
  EXPECT_EQ(page.call("stream_forget_session", json{{"host", "127.0.0.1"}})["ok"], nullptr);
  const fs::path pin_file = page.identity_dir() / "hosts" / "127.0.0.1.crt";
  const std::string pinned = read_file(pin_file);

  host.reset();  // the same address, another key and certificate, and no memory of the client
  host = start_host({"--http-port", std::to_string(http_port), "--https-port", std::to_string(https_port)});
  ASSERT_EQ(host->http_port(), http_port);
  const size_t before = page.phase_count();
  const int start = page.send("stream_start", target_of(*host));
  enter_pin_when_asked(page, *host, [](const std::string& pin) { return pin; });
  EXPECT_EQ(page.answer(start, kStartLimit)["err"], "makinenin kimliği değişti");
  auto tail = page.phases_from(before);
  ASSERT_GE(tail.size(), 2u);
  EXPECT_EQ(tail[tail.size() - 2], (json{{"phase", "identityChanged"}, {"host", "127.0.0.1"}}));
  EXPECT_EQ(tail.back(), (json{{"phase", "failed"}, {"message", "makinenin kimliği değişti"}}));
  EXPECT_EQ(read_file(pin_file), pinned);
  EXPECT_TRUE(page.await_log("BAŞKA bir sertifika sundu"));
}

TEST_F(StreamSessionE2E, AStopAbandonsASetUpThatWaits) {
  struct Case {
    const char* name;
    std::vector<std::string> host_options;
    const char* wait_for;  // the phase during which the page stops
  };
  const std::vector<Case> cases = {
      {"waiting for the port", {"--open-after", "100"}, "connecting"},
      {"waiting for the PIN", {}, "pairing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto host = start_host(c.host_options);
    Page page;
    const int start = page.send("stream_start", target_of(*host));
    std::optional<json> phase;
    do {
      phase = page.next_phase(kStartLimit);
    } while (phase && (*phase)["phase"] != c.wait_for);
    ASSERT_TRUE(phase);
    const int stop = page.send("stream_stop");
    // Far less than the 45 s probe limit or the 90 s pairing limit.
    EXPECT_EQ(page.answer(start, 20s)["err"], "kurulum bırakıldı");
    EXPECT_EQ(page.answer(stop)["ok"], nullptr);
    for (const auto& p : page.phases()) EXPECT_NE(p["phase"], "failed");
    EXPECT_EQ(page.phases().back()["phase"], "stopped");
    if (std::string(c.wait_for) == "pairing") {
      EXPECT_GE(requests_to(*host, "/unpair"), 1u);
    }
    // The operation lock is free again at once.
    EXPECT_EQ(
        page.call("stream_start", json{{"target", {{"host", "no-such-host.invalid"}}}})["err"].get<std::string>().rfind(
            "adres çözümlenemedi: ", 0),
        0u);
  }
}

TEST_F(StreamSessionE2E, HostTextsThatCannotBeReachedAreRefusedWithTheirTexts) {
  Page page;
  struct Case {
    std::string host;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {"no-such-host.invalid", "adres çözümlenemedi: "},
      {"http://127.0.0.1", "makine adresi geçersiz: "},
      {"user@127.0.0.1", "makine adresi geçersiz: "},
  };
  for (const auto& c : cases) {
    const json answer = page.call("stream_start", json{{"target", {{"host", c.host}}}});
    ASSERT_TRUE(answer.contains("err")) << answer;
    EXPECT_EQ(answer["err"].get<std::string>().rfind(c.prefix, 0), 0u) << answer;
    EXPECT_EQ(page.phases().back(), (json{{"phase", "failed"}, {"message", answer["err"]}}));
  }
}

TEST_F(StreamSessionE2E, TheHostsTerminationReasonsBecomeEndCodesWithTheirTexts) {
  auto host = start_host();
  Page page;
  pair_and_go_live(page, *host);
  ASSERT_EQ(page.call("stream_stop")["ok"], nullptr);
  struct Case {
    std::string command;
    json code;
    json reason;
  };
  const std::vector<Case> cases = {
      {"terminate", 0, nullptr},                                      // a normal close after frames
      {"terminate 2148438786", -103, "ekranda korumalı içerik var"},  // 0x800E9302
      {"terminate 2148439043", -104, "kare dönüştürülemedi"},         // 0x800E9403
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    ASSERT_EQ(page.call("stream_start", target_of(*host))["ok"], nullptr);
    // Frames first, so that the host's close counts as one after the stream began.
    ASSERT_TRUE(wait_for_a_decoded_frame(page));
    const size_t before = page.phase_count();
    auto reply = control(*host, "stream_command=" + std::regex_replace(c.command, std::regex(" "), "%20"));
    ASSERT_TRUE(reply.has_value());
    auto stopped = page.await(
        [&](const json& l) {
          return l.value("event", "") == "stream:phase" && l["payload"]["phase"] == "stopped" &&
                 page.phase_count() > before;
        },
        kStartLimit);
    ASSERT_TRUE(stopped);
    EXPECT_EQ((*stopped)["payload"]["code"], c.code);
    EXPECT_EQ((*stopped)["payload"]["reason"], c.reason);
    EXPECT_GT((*stopped)["payload"]["frames"].get<int>(), 0);
  }
}

TEST_F(StreamSessionE2E, AFrozenStreamOnAPoorConnectionEndsWithTheStallCode) {
  auto host = start_host();
  Page page;
  pair_and_go_live(page, *host);
  // Frozen before its first key frame, the stream would end as one that never showed a picture.
  ASSERT_TRUE(wait_for_a_decoded_frame(page));
  auto reply = control(*host, "stream_command=freeze-video");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->find("unknown command"), std::string::npos) << *reply;
  auto stopped = page.await(
      [](const json& l) { return l.value("event", "") == "stream:phase" && l["payload"]["phase"] == "stopped"; },
      kStartLimit);
  ASSERT_TRUE(stopped);
  EXPECT_EQ((*stopped)["payload"]["code"], -1001);
  EXPECT_EQ((*stopped)["payload"]["reason"], "yayın dondu: kareler yarım geliyor, hat bu bit hızını artık taşımıyor");
}

// Once the stream has started SDL (its sound plays through SDL), the signals still end the program as
// they do before any stream.
TEST_F(StreamSessionE2E, SigtermAndSigintEndTheProgramDuringALiveStream) {
  for (const int sig : {SIGTERM, SIGINT}) {
    auto host = start_host();
    Page page;
    pair_and_go_live(page, *host);
    // The player has asked for SDL's sound: its output opened, or, on a loaded machine, its wait for
    // the main thread ended first and SDL starts a moment later.
    const auto asked_for_sound = [&page] {
      const std::string log = page.log_text();
      return log.find("ses çıkışı: SDL (") != std::string::npos ||
             log.find("SDL ses alt sistemi kurulamadı") != std::string::npos;
    };
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (!asked_for_sound() && std::chrono::steady_clock::now() < deadline)
      page.await([](const json&) { return false; }, 100ms);
    ASSERT_TRUE(asked_for_sound()) << sig << "\n" << page.log_text();
    page.signal(sig);
    EXPECT_EQ(page.wait_exit(kLineLimit), 128 + sig) << sig;
  }
}

// A loopback port of a host that never goes on with what it was sent: a TCP port that takes every
// connection and never answers, one that never takes a connection (its backlog full, so the
// system drops the attempts), a UDP port that reads and never answers, or a TCP port that refuses
// every connection at once.
class SilentPort {
 public:
  enum Kind { Takes, NeverTakes, Datagrams, Refuses };
  explicit SilentPort(Kind kind) {
    fd_ = socket(AF_INET, kind == Datagrams ? SOCK_DGRAM : SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t length = sizeof(a);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
    if (kind == Refuses) return;  // bound, never listening
    if (kind != Datagrams) listen(fd_, kind == Takes ? 16 : 0);
    for (int i = 0; kind == NeverTakes && i < 4; ++i) {
      int filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof(a));
      held_.push_back(filler);
    }
    if (kind == NeverTakes) return;
    // Counts what arrives (and holds the connections open) without ever answering.
    watcher_ = std::thread([this, kind] {
      while (!ending_.load()) {
        pollfd entry{fd_, POLLIN, 0};
        if (poll(&entry, 1, 50) <= 0) continue;
        if (kind == Takes) {
          const int taken = accept(fd_, nullptr, nullptr);
          if (taken >= 0) held_.push_back(taken);
        } else {
          char datagram[2048];
          (void)recv(fd_, datagram, sizeof datagram, 0);
        }
        arrivals_.fetch_add(1);
      }
    });
  }
  ~SilentPort() {
    ending_.store(true);
    if (watcher_.joinable()) watcher_.join();
    for (int f : held_) close(f);
    close(fd_);
  }
  uint16_t port() const { return port_; }
  std::string session_url() const { return "rtsp://127.0.0.1:" + std::to_string(port_); }
  // Waits until `count` connections (or datagrams) have arrived; whether they did.
  bool await_arrivals(int count) const {
    return test_support::wait_until([&] { return arrivals_.load() >= count; }, 60s, 50ms);
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::vector<int> held_;  // the watcher's until it has ended
  std::atomic<int> arrivals_{0};
  std::atomic<bool> ending_{false};
  std::thread watcher_;
};

// A stop that comes while the set-up waits on the host ends the wait at once: far sooner than the
// step's own limit (10 s for a request or a connect, 15 s for an RTSP reply).
constexpr auto kCutShort = 8s;

bool any_phase(const std::vector<json>& phases, const std::string& phase) {
  for (const auto& p : phases)
    if (p["phase"] == phase) return true;
  return false;
}

// After the stop, the phases published since `before` hold neither a failure nor "live", and the
// stream is "stopped" as an abandoned set-up leaves it.
void expect_abandoned(Page& page, size_t before) {
  const std::vector<json> phases = page.phases_from(before);
  EXPECT_FALSE(any_phase(phases, "failed"));
  EXPECT_FALSE(any_phase(phases, "live"));
  EXPECT_EQ(page.call("stream_phase")["ok"], (json{{"phase", "stopped"},
                                                   {"code", nullptr},
                                                   {"reason", nullptr},
                                                   {"frames", 0},
                                                   {"bitrateKbps", nullptr},
                                                   {"fullscreen", false}}));
}

// Waits for a phase published after the first `before`.
bool await_phase_after(Page& page, size_t before) {
  return page
      .await([&](const json& l) { return l.value("event", "") == "stream:phase" && page.phase_count() > before; },
             kLineLimit)
      .has_value();
}

// The page sends stream_start and stream_stop at once: the stop ends that start, with a host that
// never answers (the start would wait 45 s for its port) and with one that answers (the start would
// go live after the stop).
TEST_F(StreamSessionE2E, AStopSentRightAfterAStartEndsThatStart) {
  {
    SCOPED_TRACE("a host that never answers");
    SilentPort never(SilentPort::NeverTakes);
    Page page;
    const int start = page.send("stream_start", json{{"target", {{"host", "127.0.0.1"}, {"port", never.port()}}}});
    const int stop = page.send("stream_stop");
    EXPECT_EQ(page.answer(start, kCutShort)["err"], "kurulum bırakıldı");
    EXPECT_EQ(page.answer(stop)["ok"], nullptr);
    expect_abandoned(page, 0);
    EXPECT_EQ(
        page.call("stream_start", json{{"target", {{"host", "no-such-host.invalid"}}}})["err"].get<std::string>().rfind(
            "adres çözümlenemedi: ", 0),
        0u);
  }
  {
    SCOPED_TRACE("a host that answers");
    auto host = start_host();
    Page page;
    pair_and_go_live(page, *host);
    ASSERT_EQ(page.call("stream_stop")["ok"], nullptr);
    for (int round = 0; round < 6; ++round) {
      SCOPED_TRACE(round);
      const size_t before = page.phase_count();
      const int start = page.send("stream_start", target_of(*host));
      const int stop = page.send("stream_stop");
      EXPECT_EQ(page.answer(start, kStartLimit)["err"], "kurulum bırakıldı");
      EXPECT_EQ(page.answer(stop)["ok"], nullptr);
      expect_abandoned(page, before);
    }
    // Nothing of the abandoned starts is left in the way of the next one.
    EXPECT_EQ(page.call("stream_start", target_of(*host))["ok"], nullptr);
    EXPECT_EQ(page.phases().back(), (json{{"phase", "live"}}));
    EXPECT_EQ(page.call("stream_stop")["ok"], nullptr);
  }
}

// A stop ends whichever set-up step is waiting on the host, and the next start is accepted at once.
TEST_F(StreamSessionE2E, AStopCutsShortTheSetUpStepThatWaitsOnTheHost) {
  struct Case {
    const char* name;
    SilentPort::Kind silent;
    bool rtsp;  // the silent port is the host's RTSP port; else its HTTP port
    std::vector<std::string> host_options;
  };
  const std::vector<Case> cases = {
      {"a /serverinfo request that is never answered", SilentPort::Takes, false, {}},
      {"an RTSP request that is never answered", SilentPort::Takes, true, {}},
      {"an RTSP port that never takes the connection", SilentPort::NeverTakes, true, {}},
      {"a reliable-UDP RTSP connect that is never answered", SilentPort::Datagrams, true, {"--version", "7.1.403.0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SilentPort silent(c.silent);
    std::unique_ptr<PythonHost> host;
    json target = json{{"target", {{"host", "127.0.0.1"}, {"port", silent.port()}}}};
    if (c.rtsp) {
      std::vector<std::string> options = {"--pin-from-control", "--session-url", silent.session_url()};
      options.insert(options.end(), c.host_options.begin(), c.host_options.end());
      host = std::make_unique<PythonHost>(options);
      ASSERT_TRUE(host->ok()) << host->start_error();
      target = target_of(*host);
    }
    Page page;
    const int start = page.send("stream_start", target);
    if (c.rtsp) {
      enter_pin_when_asked(page, *host, [](const std::string& pin) { return pin; });
      ASSERT_TRUE(page.await(
          [](const json& l) {
            return l.value("event", "") == "stream:phase" && l["payload"].value("detail", "") == "RTSP handshake";
          },
          kStartLimit));
    }
    // Stopped while the step waits: the host got the request (or the connect), or had time to.
    if (c.silent == SilentPort::NeverTakes) {
      std::this_thread::sleep_for(300ms);
    } else {
      ASSERT_TRUE(silent.await_arrivals(c.rtsp ? 1 : 2));  // the probe's connection, then the request's
    }
    const size_t before = page.phase_count();
    const int stop = page.send("stream_stop");
    EXPECT_EQ(page.answer(stop)["ok"], nullptr);
    EXPECT_EQ(page.answer(start, kCutShort)["err"], "kurulum bırakıldı");
    expect_abandoned(page, before);
    EXPECT_TRUE(page.await_log("kurulum bırakıldı: yayın bu arada durduruldu"));

    // The next start is set up, not refused, and ends with the next stop.
    const size_t set_up = page.phase_count();
    const int again = page.send("stream_start", target);
    ASSERT_TRUE(await_phase_after(page, set_up));
    EXPECT_EQ(page.call("stream_stop")["ok"], nullptr);
    EXPECT_EQ(page.answer(again, kCutShort)["err"], "kurulum bırakıldı");
  }
}

// A start that fails at the RTSP step leaves the host library's own lines in the program's log:
// what the connection was started with (at debug level) and the failure, which as an error also
// becomes a client report.
TEST_F(StreamSessionE2E, AStartFailingAtTheRtspStepLogsTheHostLibrarysLines) {
  SilentPort refusing(SilentPort::Refuses);
  PythonHost host({"--pin-from-control", "--session-url", refusing.session_url()});
  ASSERT_TRUE(host.ok()) << host.start_error();
  Page page(std::map<std::string, std::string>{{"ORVANE_LOG", "debug"}});
  const int start = page.send("stream_start", target_of(host));
  enter_pin_when_asked(page, host, [](const std::string& pin) { return pin; });
  const json answer = page.answer(start, kStartLimit);
  ASSERT_TRUE(answer.contains("err")) << answer;
  EXPECT_EQ(answer["err"].get<std::string>().rfind("bağlantı kurulamadı: ", 0), 0u) << answer;

  ASSERT_TRUE(page.await_log("HvStartConnection failed with "));
  const std::string log = page.log_text();
  std::smatch failed;
  ASSERT_TRUE(std::regex_search(log, failed, std::regex("ERROR halvex: HvStartConnection failed with (-?[0-9]+)\n")))
      << log;
  EXPECT_TRUE(std::regex_search(log, std::regex("DEBUG halvex: HvStartConnection inputs: codec_mode_support=-?[0-9]+ "
                                                "app_version=\"[0-9.-]+\" video_caps=0x[0-9a-f]+\n")))
      << log;
  // The pairing before it logged its steps too.
  EXPECT_TRUE(std::regex_search(log, std::regex("DEBUG halvex_common::http::pair::client: .*span=poll_output"))) << log;

  const json reports = page.call("pending_client_reports")["ok"]["reports"];
  bool reported = false;
  for (const auto& report : reports) {
    reported = reported || (report["kind"] == "error" && report["code"] == "halvex" &&
                            report["message"] == "HvStartConnection failed with " + failed[1].str());
  }
  EXPECT_TRUE(reported) << reports;
}

}  // namespace
