// Fixtures of the audio stream's tests: a recording audio renderer and an audio stream whose
// host is a UDP socket on loopback.
#pragma once

#include "audio_stream.h"
#include "connection.h"
#include "core_instance.h"
#include "loopback_peer.h"
#include "test_support.h"
#include "test_support/wait_until.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What the renderer was given, recorded process-wide (the core's callbacks are plain functions).
struct PlayedPacket {
  bool none = false;  // audioPlayPacket(null, 0): a lost packet
  std::vector<uint8_t> bytes;
  std::string thread;
};

// What the audio stream hands on: the caller's audio callbacks (the public interface's plain
// functions, so one recorder answers get()) and the connection's end.
class AudioRecorder final : public CORE_CONNECTION_END {
 public:
  static AudioRecorder& get() {
    static AudioRecorder r;
    return r;
  }
  void reset() {
    std::lock_guard<std::mutex> lock(mutex);
    played.clear();
    inits = starts = stops = cleanups = 0;
    initResult = 0;
    initConfig = 0;
    initOpus = OpusMultistreamConfig{};
    initContext = nullptr;
    initFlags = 0;
    terminations.clear();
    gateClosed = false;
  }
  size_t played_count() {
    std::lock_guard<std::mutex> lock(mutex);
    return played.size();
  }
  std::vector<PlayedPacket> snapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    return played;
  }
  // While closed, audioPlayPacket waits (a renderer that has fallen behind).
  void close_gate() {
    std::lock_guard<std::mutex> lock(mutex);
    gateClosed = true;
  }
  void open_gate() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      gateClosed = false;
    }
    gate.notify_all();
  }

  static int init(int config, const OpusMultistreamConfig* opus, void* context, int flags) {
    AudioRecorder& r = get();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.inits++;
    r.initConfig = config;
    r.initOpus = *opus;
    r.initContext = context;
    r.initFlags = flags;
    return r.initResult;
  }
  static void start() { count(&AudioRecorder::starts); }
  static void stop() { count(&AudioRecorder::stops); }
  static void cleanup() { count(&AudioRecorder::cleanups); }
  static void play(const char* data, int length) {
    AudioRecorder& r = get();
    PlayedPacket p;
    p.none = data == nullptr;
    if (data != nullptr) p.bytes.assign(data, data + length);
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    p.thread = name;
    std::unique_lock<std::mutex> lock(r.mutex);
    // The test opens the gate; the limit only keeps a failed test from hanging, so it must be far
    // longer than a loaded machine takes to fill the queue.
    r.gate.wait_for(lock, std::chrono::seconds(60), [&] { return !r.gateClosed; });
    r.played.push_back(std::move(p));
  }
  void terminated(int code) override {
    std::lock_guard<std::mutex> lock(mutex);
    terminations.push_back(code);
  }

  std::mutex mutex;
  std::condition_variable gate;
  bool gateClosed = false;
  std::vector<PlayedPacket> played;
  int inits = 0, starts = 0, stops = 0, cleanups = 0;
  int initResult = 0;
  int initConfig = 0;
  OpusMultistreamConfig initOpus{};
  void* initContext = nullptr;
  int initFlags = 0;
  std::vector<int> terminations;

 private:
  static void count(int AudioRecorder::*field) {
    AudioRecorder& r = get();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.*field += 1;
  }
};

// How long a test waits for the audio thread to play or log what it was sent.
inline constexpr std::chrono::milliseconds kAudioWait{5000};

// An audio stream of a connection to 127.0.0.1 whose audio port is `host_`.
class AudioStreamTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    AudioRecorder::get().reset();
    ASSERT_TRUE(host_.bound());
    auto* remote = reinterpret_cast<sockaddr_in*>(&core_instance.connection.remoteAddress);
    remote->sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &remote->sin_addr);
    core_instance.connection.remoteAddressLength = sizeof(sockaddr_in);
    auto* local = reinterpret_cast<sockaddr_in*>(&core_instance.connection.localAddress);
    local->sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &local->sin_addr);
    core_instance.connection.localAddressLength = sizeof(sockaddr_in);
    core_instance.connection.version = CORE_HOST_VERSION{7, 1, 431, 0};
    core_instance.connection.settings.audioConfig = CORE_MAKE_AUDIO_CONFIG(2, 0x3);
    for (int i = 0; i < 16; ++i) {
      core_instance.connection.settings.inputKey[i] = static_cast<uint8_t>(0x30 + 3 * i);
      core_instance.connection.settings.inputIv[i] = static_cast<uint8_t>(i == 0 ? 0xFF : 0x10 + i);
    }
    core_instance.connection.rtsp.audioPort = host_.port();
    core_instance.connection.rtsp.audioPacketDurationMs = 5;
    core_instance.connection.rtsp.opusConfig = OpusMultistreamConfig{48000, 2, 1, 1, 0, {0, 1}};
    core_instance.connection.rtsp.opusConfigHighQuality = OpusMultistreamConfig{48000, 2, 2, 0, 0, {0, 1}};
    core_instance.audioStream.connection.end = &AudioRecorder::get();
    core_instance.connection.audio =
        CORE_AUDIO_TABLE{&AudioRecorder::init,    &AudioRecorder::start, &AudioRecorder::stop,
                         &AudioRecorder::cleanup, &AudioRecorder::play,  0};
    core_instance.audioStream.timing = CORE_AUDIO_TIMING{20, 50};
  }
  void TearDown() override {
    if (started_) core_audio_stop(&core_instance.audioStream);
    if (initialised_) core_audio_destroy(&core_instance.audioStream);
    core_instance.audioStream.timing = core_audio_default_timing();
    core_bind_views(core_instance);
    CoreTest::TearDown();
  }

  void init() {
    ASSERT_EQ(core_audio_init(&core_instance.audioStream), 0);
    initialised_ = true;
  }
  // Stage 3, the ping of the handshake and stage 10; the host learns the client's address
  // from the first ping.
  void run(int capabilities = 0) {
    core_instance.connection.audio.audioCapabilityMask = capabilities;
    if (streams_++ > 0) {
      // Pings of the stream before still wait at the host; the new one has another port.
      while (!host_.receive(20).empty()) {
      }
    }
    init();
    ASSERT_EQ(core_audio_start_ping(&core_instance.audioStream), 0);
    ASSERT_EQ(core_audio_start(&core_instance.audioStream, &context_, 0x55), 0);
    started_ = true;
    ASSERT_FALSE(host_.receive().empty());
  }
  // One data packet, then a pause longer than a receive wait: the resync is over.
  void end_resync() {
    std::vector<uint8_t> warmUp{0x80, 97, 0x7F, 0x00, 0, 0, 0, 0, 0, 0, 0, 1, 0xEC, 0, 0};
    host_.send_to_client(warmUp);
    ASSERT_TRUE(
        test_support::wait_until([] { return CoreLog::contains("Received first audio packet after "); }, kAudioWait));
    ASSERT_TRUE(
        test_support::wait_until([] { return core_instance.audioStream.resyncPackets.load() == 0; }, kAudioWait));
  }
  // A host sends a packet every few milliseconds; a test sends as fast as it can. Waiting
  // until the renderer is at most a few packets behind keeps the packet queue from overflowing
  // on a loaded machine.
  ::testing::AssertionResult keep_pace(size_t playedSoFar) {
    if (test_support::wait_until([&] { return AudioRecorder::get().played_count() + 12 >= playedSoFar; },
                                 std::chrono::seconds(3))) {
      return ::testing::AssertionSuccess();
    }
    auto failure = ::testing::AssertionFailure();
    failure << AudioRecorder::get().played_count() << " played of " << playedSoFar << "; log:";
    for (const std::string& line : CoreLog::take()) failure << "\n  " << line;
    return failure;
  }
  void stop() {
    core_audio_stop(&core_instance.audioStream);
    started_ = false;
  }

  LoopbackPeer host_{"127.0.0.1"};
  int context_ = 0;
  int streams_ = 0;
  bool initialised_ = false;
  bool started_ = false;
};
