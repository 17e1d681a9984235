// What the services of one stand-in host share: its options and keys, the bound ports, the log,
// and the session state that the RTSP handshake sets up and the streams then follow.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "control_codec.h"
#include "json_line.h"
#include "options.h"
#include "sdp.h"

namespace standin {

struct HostContext {
  HostContext(const Options& o, EventLog& l) : options(o), log(l) {}

  const Options options;
  EventLog& log;
  Key16 key{};
  uint32_t key_id = 0;
  Bytes input_iv;

  uint16_t rtsp_port = 0, control_port = 0, video_port = 0, audio_port = 0;

  // Session state, under `mutex`; `changed` is signalled when it moves on.
  std::mutex mutex;
  std::condition_variable changed;
  std::string session_id;
  uint32_t connect_data = 0;
  std::string video_ping_payload, audio_ping_payload;  // 16 characters, or empty
  std::optional<Negotiated> negotiated;
  bool playing = false;
  std::deque<ControlMessage> control_outbox;  // host events waiting for the control thread

  std::atomic<bool> stopping{false};
  std::atomic<bool> key_frame_requested{false};
  std::atomic<bool> video_frozen{false};  // see freeze-video in the README
  std::atomic<bool> control_connected{false};
  std::atomic<uint32_t> frames_sent{0};
  std::atomic<uint32_t> audio_packets_sent{0};
  std::atomic<uint32_t> input_packets{0};

  const HostVersion& version() const { return options.profile.version; }
  ControlGeneration generation() const { return control_generation(options.profile.version); }

  void post_control(ControlMessage m) {
    std::lock_guard<std::mutex> lock(mutex);
    control_outbox.push_back(std::move(m));
  }
};

}  // namespace standin
