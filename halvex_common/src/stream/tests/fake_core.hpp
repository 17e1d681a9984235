#pragma once
// A scriptable stand-in for the streaming core's entry points used by the bindings.
#include <core.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace fake_core {

// What one HvStartConnection call was handed, copied while the call ran.
struct StartCall {
  std::optional<std::string> address, app_version, gfe_version, session_url;
  int32_t codec_mode_support = 0;
  CORE_STREAM_SETTINGS settings{};
  CORE_LISTENER_TABLE listener{};
  CORE_VIDEO_TABLE video{};
  CORE_AUDIO_TABLE audio{};
  void* video_context = reinterpret_cast<void*>(1);
  int video_flags = -1;
  void* audio_context = reinterpret_cast<void*>(1);
  int audio_flags = -1;
};

struct State {
  std::mutex mutex;
  std::vector<StartCall> starts;
  // Runs inside HvStartConnection on the caller's thread; its result is the call's result.
  std::function<int(const StartCall&)> on_start;
  int stop_calls = 0;
  int interrupt_calls = 0;
  std::vector<std::string> sends;  // "name a b c ..." per sender call
  int send_result = 0;
  std::optional<std::pair<uint32_t, uint32_t>> rtt;
  std::optional<CORE_HDR_METADATA> hdr;
  uint64_t now_us = 0;
  const char* launch_suffix = "&corever=1";
  const char* stage_name = "stage";
};

State& state();
// Forgets every call and script.
void reset();
StartCall last_start();

}  // namespace fake_core
