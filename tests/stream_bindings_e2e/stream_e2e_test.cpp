// One whole stream on loopback, as the application starts it: pair with the host, read it, check
// the settings, launch, start the stream through the bindings with the real core, receive video
// and audio through the handler interfaces, send input, stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include <base/hex.h>
#include <base/random_bytes.h>

#include "crypto/openssl.hpp"
#include "host/stream_config.hpp"
#include "host/stream_host.hpp"
#include "http/pair/driver.hpp"
#include "python_host.hpp"
#include "stream/bindings/connection.hpp"
#include "stream/bindings/core_texts.hpp"
#include "stream/bindings/handlers.hpp"
#include "stream/bindings/stream_error.hpp"

namespace {

using namespace halvex;
using namespace std::chrono_literals;
using halvex::testing::PythonHost;
using halvex::testing::query_value;

// Both the handle and the pairing use this id, so the requests after pairing come under the same
// id that was paired.
constexpr const char* kUniqueId = "E2E0123456789ABC";

// 32-bit FNV-1a: each byte is xored in before the multiplication, which wraps modulo 2^32. Empty
// input gives the starting value, 2166136261. The result has to equal the stream host's own hash
// of the same picture, because the test compares the two as text.
uint32_t fnv1a(const uint8_t* p, size_t len) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < len; ++i) {
    h ^= p[i];
    h *= 16777619u;
  }
  return h;
}

// As the stream host logs it.
std::string hex8(uint32_t v) {
  // Two characters for 0x, eight digits and the terminating zero make 11.
  char buf[11];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

// What the handlers saw, shared with the test after the bindings take the handlers over.
struct Observed {
  // Guards every field below. The handlers write while the test's thread waits or reads, so both
  // sides take it first.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;  // stages, connection, termination
  std::vector<std::string> log_lines;
  int video_setups = 0;
  int frames = 0;
  int key_frames = 0;
  std::vector<std::string> frame_fnvs;
  int audio_inits = 0;
  int audio_packets = 0;
  int audio_lost = 0;

  void note(std::string e) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(e));
    changed.notify_all();
  }
  // The predicate runs with the mutex held and so must not lock it again. It is also tested before
  // the first wait, so whatever arrived earlier counts, and on a timeout its last value is
  // returned.
  template <class Pred>
  bool wait(Pred pred, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return pred(*this); });
  }
};

// Implements both event interfaces in one type. The bindings take ownership of one handler for
// each interface, so the test passes two instances that write to the same Observed.
struct Listener : stream::HostEventHandler, stream::ConnectionProgressHandler {
  explicit Listener(std::shared_ptr<Observed> o) : seen(std::move(o)) {}
  std::shared_ptr<Observed> seen;
  void on_stage_begin(int32_t) override {}
  void on_stage_done(int32_t s) override { seen->note("done " + std::string(stream::stage_name(s))); }
  // The leading word matters: ended() recognises a failed stage by the prefix "error", while
  // "done" and "connected" pass as normal progress.
  void on_stage_error(int32_t s, int32_t c) override {
    seen->note("error " + std::string(stream::stage_name(s)) + " " + std::to_string(c));
  }
  void on_connected() override { seen->note("connected"); }
  // Adds a line without notifying, since no condition the test waits for looks at the log. The
  // lines are kept only to be printed when something fails.
  void on_log_line(std::string_view t) override {
    std::lock_guard lock(seen->mutex);
    seen->log_lines.emplace_back(t);
  }
  void on_quality_change(int32_t) override {}
  void on_hdr_toggle(bool, std::optional<stream::HdrMetadata>) override {}
  void on_rumble(uint16_t, uint16_t, uint16_t) override {}
  void on_trigger_rumble(uint16_t, uint16_t, uint16_t) override {}
  void on_motion_request(uint16_t, uint8_t, uint16_t) override {}
  void on_trigger_effect(uint16_t, uint8_t, uint8_t, uint8_t, std::span<const uint8_t, 10>,
                         std::span<const uint8_t, 10>) override {}
  void on_led_colour(uint16_t, uint8_t, uint8_t, uint8_t) override {}
  void on_terminated(int32_t code) override { seen->note("terminated " + std::to_string(code)); }
};

struct Decoder : stream::VideoDecodeHandler {
  explicit Decoder(std::shared_ptr<Observed> o) : seen(std::move(o)) {}
  std::shared_ptr<Observed> seen;
  int32_t video_setup(const stream::VideoSetup&) override {
    std::lock_guard lock(seen->mutex);
    ++seen->video_setups;
    return 0;
  }
  void video_start() override {}
  // Reduces a frame to the hash of its joined chunks, so that the test can look it up among the
  // hashes in the host's log once the stream is over. The chunks are joined in order first,
  // because how a frame is divided must not change its hash.
  int32_t submit_frame(stream::EncodedFrame frame) override {
    std::vector<uint8_t> bytes;
    for (const stream::FrameChunk& c : frame.chunks) bytes.insert(bytes.end(), c.bytes.begin(), c.bytes.end());
    // The host's pictures never end in zero bytes; a receiver may pad them.
    while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
    // Locked only now, so that copying and hashing a frame hold up neither the other handlers nor
    // the waiting test.
    std::lock_guard lock(seen->mutex);
    ++seen->frames;
    if (frame.frame_kind == stream::FrameKind::Key) ++seen->key_frames;
    seen->frame_fnvs.push_back(hex8(fnv1a(bytes.data(), bytes.size())));
    seen->changed.notify_all();
    return 0;
  }
  void video_stop() override {}
  // The same single format that the test puts in the stream settings, so the decoder and the
  // settings agree.
  uint32_t supported_formats() override { return stream::VideoFormat::H264; }
  std::optional<stream::DecoderCapabilities> decoder_capabilities() override { return std::nullopt; }
};

struct Player : stream::AudioRenderHandler {
  explicit Player(std::shared_ptr<Observed> o) : seen(std::move(o)) {}
  std::shared_ptr<Observed> seen;
  int32_t audio_init(uint8_t, uint16_t, const stream::OpusMultistreamConfig&) override {
    std::lock_guard lock(seen->mutex);
    ++seen->audio_inits;
    return 0;
  }
  void audio_start() override {}
  void audio_stop() override {}
  void play_packet(std::span<const uint8_t> bytes, std::chrono::milliseconds) override {
    std::lock_guard lock(seen->mutex);
    // An empty span is counted apart, as a lost packet, so that losses cannot make up the ten
    // audio packets the test waits for.
    if (bytes.empty()) {
      ++seen->audio_lost;
    } else {
      ++seen->audio_packets;
    }
    seen->changed.notify_all();
  }
};

// Reads the whole file anew on each call, and a missing file gives an empty list. The stream host
// may be in the middle of writing a line: parsing without exceptions turns such a fragment into a
// discarded value, which is skipped and can be read whole on a later call. Keeping objects only
// lets callers use value() without a type error.
std::vector<nlohmann::json> read_log(const std::string& path) {
  std::vector<nlohmann::json> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_object()) out.push_back(std::move(j));
  }
  return out;
}

struct Profile {
  const char* stream_profile;  // of the C++ stand-in stream host
  const char* version;         // the same version, as the Python stand-in reports it
  const char* kind;
  ServerType server_type;
};
// GoogleTest finds this by argument-dependent lookup and prints the profile's name in its
// messages; without it the struct would appear as raw bytes.
void PrintTo(const Profile& p, std::ostream* out) {
  *out << p.stream_profile;
}

// Compares prefixes because the stage and the code follow the word: "terminated 0" counts as an
// end just as any other code does. The caller must hold the mutex of Observed.
bool ended(const Observed& o) {
  return std::any_of(o.events.begin(), o.events.end(),
                     [](const std::string& e) { return e.rfind("terminated", 0) == 0 || e.rfind("error", 0) == 0; });
}

class StreamE2e : public ::testing::TestWithParam<Profile> {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side apart. Profiles run in one process
    // share the path one after the other, so the removal in TearDown is what gives the next one an
    // empty folder.
    dir_ = std::filesystem::temp_directory_path() / ("stream-e2e-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    stream_log_ = (dir_ / "stream-host.log").string();
  }
  void TearDown() override {
    // Runs also after a failed ASSERT has left the test body. The log has to be printed before the
    // folder that holds it is removed.
    if (HasFailure()) {
      for (const auto& j : read_log(stream_log_)) std::fprintf(stderr, "stream host: %s\n", j.dump().c_str());
    }
    // With an error code a failed removal is ignored instead of throwing out of TearDown.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path dir_;
  std::string stream_log_;
};

TEST_P(StreamE2e, PairLaunchStreamAndStop) {
  const Profile& p = GetParam();
  // Each --stream-host-arg carries a single word for the stream host, so an option with a value
  // takes two of them: --profile in one and gfe-431 in the next.
  PythonHost host({"--version", p.version, "--kind", p.kind, "--stream-host", STANDIN_STREAM_HOST,
                   "--stream-host-arg=--profile", std::string("--stream-host-arg=") + p.stream_profile,
                   "--stream-host-arg=--log", "--stream-host-arg=" + stream_log_, "--stream-host-arg=--max-seconds",
                   "--stream-host-arg=300"});
  ASSERT_TRUE(host.ok()) << host.start_error();

  // A new handle reads the host over plain HTTP; pairing needs its version and HTTPS address. Its
  // requests may wait as long as only a fault makes them: the launch starts a sanitized stream host,
  // which a loaded machine may keep past the client's usual limit.
  constexpr auto kFaultLimit = std::chrono::milliseconds(60s);
  auto handle = std::make_shared<host::StreamHost>(kUniqueId, "127.0.0.1", host.http_port(),
                                                   HostHttpClient().with_time_limit(kFaultLimit));
  auto version = handle->app_version();
  ASSERT_TRUE(version.has_value()) << version.error().text();
  EXPECT_EQ(version->server_type, p.server_type);
  auto https = handle->https_address();
  ASSERT_TRUE(https.has_value());

  OpenSslCrypto crypto;
  auto identity = crypto.generate_client_identity();
  ASSERT_TRUE(identity.has_value());
  ClientInfo pairing_info{kUniqueId, Uuid::random_v4()};
  auto pin = PairPin::from_digits(1, 2, 3, 4);
  auto server =
      pair_with_host(HostHttpClient::host_agent_config().with_time_limit(kPairingTimeLimit), pairing_info,
                     PairingTarget{handle->http_address(), *https}, *identity, *version, "Orvane Desktop", *pin);
  ASSERT_TRUE(server.has_value()) << server.error().text();
  // Built from the identity used in the pairing and the certificate the host returned there. This
  // is a new client object, so the longer time limit has to be set on it again below.
  auto pinned = HostHttpClient::with_certificates(identity->private_key, identity->certificate, server->certificate);
  ASSERT_TRUE(pinned.has_value());
  handle->install_pairing(pinned->with_time_limit(kFaultLimit),
                          host::PairedClient{identity->certificate, identity->private_key, *server});
  ASSERT_TRUE(handle->refresh().has_value());
  auto apps = handle->app_list();
  ASSERT_TRUE(apps.has_value()) << apps.error().text();
  ASSERT_FALSE(apps->empty());

  stream::StreamSettings settings;
  settings.width = 1280;
  settings.height = 720;
  settings.fps = 60;
  // In hundredths of a hertz: 6000 is 60.00 Hz, in step with the 60 fps above.
  settings.refresh_rate_x100 = 6000;
  settings.bitrate_kbps = 10000;
  settings.video_formats = stream::VideoFormat::H264;
  auto gfe = handle->gfe_version();
  auto codecs = handle->server_codec_mode_support();
  // Two layers: has_value() says that the request succeeded, while the version inside may still be
  // absent and then becomes an empty string in the check below.
  ASSERT_TRUE(gfe.has_value() && codecs.has_value());
  auto checked = host::check_stream_config(settings, *version, gfe->value_or(""), *codecs);
  ASSERT_TRUE(checked.has_value()) << checked.error().text();

  std::array<uint8_t, 16> rikey{};
  std::array<uint8_t, 4> rikeyid_bytes{};
  base::random_bytes(rikey);
  base::random_bytes(rikeyid_bytes);
  // The first byte is the highest: 0A 0B 0C 0D gives 0x0A0B0C0D, which the launch query must carry
  // in decimal as 168496141. The bytes are widened before the shift because 0x80 or more shifted
  // by 24 would not fit a signed int.
  uint32_t rikeyid = (uint32_t{rikeyid_bytes[0]} << 24) | (uint32_t{rikeyid_bytes[1]} << 16) |
                     (uint32_t{rikeyid_bytes[2]} << 8) | rikeyid_bytes[3];

  auto info =
      handle->launch_or_resume(apps->front().id, settings, rikey, rikeyid, stream::launch_query_parameters(), false);
  ASSERT_TRUE(info.has_value()) << info.error().text();

  // The launch handed the key to the stream host, whose session URL came back.
  std::optional<nlohmann::json> stream_host;
  for (const auto& r : host.requests()) {
    if (r.value("path", "") == "/launch") {
      EXPECT_EQ(query_value(r["query"], "rikey"), base::to_hex(rikey));
      EXPECT_EQ(query_value(r["query"], "rikeyid"), std::to_string(rikeyid));
      EXPECT_EQ(query_value(r["query"], "corever"), "1");
    }
    // If several requests carry this entry the last one stands; if none does, the optional stays
    // empty and the assertion below fails.
    if (r.contains("stream_host")) stream_host = r["stream_host"];
  }
  ASSERT_TRUE(stream_host && stream_host->is_object()) << "the launch started no stream host";
  ASSERT_TRUE(info->rtsp_session_url.has_value());
  EXPECT_EQ(*info->rtsp_session_url, stream_host->value("session_url", ""));

  auto seen = std::make_shared<Observed>();
  auto connection = stream::start_connection(stream::acquire_instance(), *info, settings,
                                             std::make_unique<Listener>(seen), std::make_unique<Listener>(seen),
                                             std::make_unique<Decoder>(seen), std::make_unique<Player>(seen));
  // Printed before the assertion, which would leave the test at once. The lock ends with this
  // block.
  if (!connection.has_value()) {
    std::lock_guard lock(seen->mutex);
    for (const auto& e : seen->events) std::fprintf(stderr, "event: %s\n", e.c_str());
    for (const auto& l : seen->log_lines) std::fprintf(stderr, "core: %s", l.c_str());
  }
  ASSERT_TRUE(connection.has_value()) << connection.error().text();
  // Asks a newly acquired instance, not the one handed to start_connection, so the active state
  // has to be visible through both.
  EXPECT_TRUE(stream::acquire_instance()->is_connection_active());

  // An ended stream also satisfies the condition, so a failure is reported at once and not after
  // the full 60 s. That is why a true result alone does not mean that media arrived, and ended()
  // is checked again below.
  const bool media = seen->wait(
      [](const Observed& o) { return ended(o) || (o.frames >= 10 && o.key_frames >= 1 && o.audio_packets >= 10); },
      kFaultLimit);
  {
    // Released at the end of this block, before input is sent and the stream stopped, as the
    // handlers need the same mutex to go on.
    std::lock_guard lock(seen->mutex);
    EXPECT_TRUE(media && !ended(*seen)) << seen->frames << " frames (" << seen->key_frames << " key), "
                                        << seen->audio_packets << " audio packets";
    EXPECT_EQ(seen->video_setups, 1);
    EXPECT_EQ(seen->audio_inits, 1);
    EXPECT_NE(std::find(seen->events.begin(), seen->events.end(), "connected"), seen->events.end());
  }

  ASSERT_TRUE(connection->input_mouse_relative(12, -7).has_value());
  ASSERT_TRUE(connection->input_key(0x41, 3, 0).has_value());
  bool input_seen = false;
  // The sleep is the loop's step, so the log is read at once and then about every 50 ms. One input
  // event is enough, whichever of the two calls it came from.
  for (auto deadline = std::chrono::steady_clock::now() + kFaultLimit;
       !input_seen && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
    for (const auto& j : read_log(stream_log_)) input_seen |= j.value("ev", "") == "input";
  }
  EXPECT_TRUE(input_seen) << "the stream host decoded no input packet";

  // Stopping consumes the connection, which is not used after this. The log is read for the
  // comparison only afterwards, when no more frames are awaited.
  std::move(*connection).stop();
  EXPECT_FALSE(stream::acquire_instance()->is_connection_active());

  // Every frame the decoder got is a picture the host sent, byte for byte.
  std::set<std::string> sent;
  for (const auto& j : read_log(stream_log_)) {
    // An entry without a hash adds an empty string, which can match no frame, since hex8 always
    // gives 0x and eight digits.
    if (j.value("ev", "") == "video_frame") sent.insert(j.value("fnv", ""));
  }
  // Held to the end of the test and so taken only after the stop, during which a handler may still
  // want it. The dump below relies on it and must not lock again.
  std::lock_guard lock(seen->mutex);
  // Checks one direction only: a picture that was sent but never reached the decoder is no
  // failure, whereas a hash the host did not log is.
  for (const std::string& fnv : seen->frame_fnvs) EXPECT_TRUE(sent.count(fnv)) << "frame with fnv " << fnv;
  // Still expected after the stop: ending the stream from this side must report neither a
  // termination nor a failed stage.
  EXPECT_FALSE(ended(*seen));
  // TearDown prints the host's log but cannot reach these records, which belong to the test body.
  if (HasFailure()) {
    for (const auto& e : seen->events) std::fprintf(stderr, "event: %s\n", e.c_str());
    for (const auto& l : seen->log_lines) std::fprintf(stderr, "core: %s", l.c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(Hosts, StreamE2e,
                         ::testing::Values(Profile{"gfe-431", "7.1.431.0", "gfe", ServerType::NvidiaGameStream},
                                           Profile{"alt-431", "7.1.431.-1", "sunshine", ServerType::Sunshine},
                                           Profile{"gfe-403", "7.1.403.0", "gfe", ServerType::NvidiaGameStream}),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so gfe-431 becomes gfe_431. The names must also differ from
                           // one another.
                           std::string name = info.param.stream_profile;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
