// Audio trampolines and the clock that stamps each packet with its play time.
#include <mutex>

#include <base/fatal.h>

#include "stream/bindings/bindings.hpp"
#include "stream/bindings/slots.hpp"

namespace halvex::stream {
namespace {

struct AudioClock {
  std::mutex mutex;
  uint32_t frame_duration_ms = 0;
  uint32_t clock_ms = 0;
};

AudioClock& audio_clock() {
  static auto* clock = new AudioClock;
  return *clock;
}

int audio_init(int config, const ::OpusMultistreamConfig* opus, void*, int) noexcept {
  auto& slot = slots::audio();
  std::lock_guard lock(slot.mutex);
  if (!slot.player) return 0;
  if ((static_cast<uint32_t>(config) & 0xFF) != CORE_AUDIO_CONFIG_MARKER) {
    [[maybe_unused]] FromRawAudioConfigError error;
    base::fatal("a valid audio configuration");
  }
  OpusMultistreamConfig copy;
  if (opus) {
    copy.sample_rate = opus->sample_rate;
    copy.channel_count = opus->channel_count;
    copy.streams = opus->streams;
    copy.coupled_streams = opus->coupled_streams;
    copy.samples_per_frame = opus->samples_per_frame;
    for (std::size_t i = 0; i < copy.mapping.size(); ++i) copy.mapping[i] = opus->mapping[i];
  }
  {
    auto& clock = audio_clock();
    std::lock_guard clock_lock(clock.mutex);
    // A zero or negative rate cannot time anything; such a stream is stamped without advancing.
    clock.frame_duration_ms = copy.sample_rate > 0 && copy.samples_per_frame > 0
                                  ? static_cast<uint32_t>(int64_t{copy.samples_per_frame} * 1000 / copy.sample_rate)
                                  : 0;
  }
  const auto word = static_cast<uint32_t>(config);
  return slot.player->audio_init(static_cast<uint8_t>(CORE_AUDIO_CONFIG_CHANNELS(word)),
                                 static_cast<uint16_t>(CORE_AUDIO_CONFIG_MASK(word)), copy);
}

void audio_start() noexcept {
  auto& slot = slots::audio();
  std::lock_guard lock(slot.mutex);
  if (!slot.player) return;
  {
    auto& clock = audio_clock();
    std::lock_guard clock_lock(clock.mutex);
    clock.clock_ms = 0;
  }
  slot.player->audio_start();
}

void audio_stop() noexcept {
  auto& slot = slots::audio();
  std::lock_guard lock(slot.mutex);
  if (slot.player) slot.player->audio_stop();
}

void audio_cleanup() noexcept {
  drop_audio_handler();
}

void audio_play_packet(const char* data, int length) noexcept {
  auto& slot = slots::audio();
  std::lock_guard lock(slot.mutex);
  if (!slot.player) return;
  uint32_t stamp = 0;
  {
    auto& clock = audio_clock();
    std::lock_guard clock_lock(clock.mutex);
    clock.clock_ms += clock.frame_duration_ms;  // unsigned: wraps at 2^32
    stamp = clock.clock_ms;
  }
  std::span<const uint8_t> bytes;
  if (data && length > 0) bytes = {reinterpret_cast<const uint8_t*>(data), static_cast<std::size_t>(length)};
  slot.player->play_packet(bytes, std::chrono::milliseconds(stamp));
}

}  // namespace

CORE_AUDIO_TABLE audio_callback_table() {
  CORE_AUDIO_TABLE table{};
  table.audioInit = &audio_init;
  table.audioStart = &audio_start;
  table.audioStop = &audio_stop;
  table.audioCleanup = &audio_cleanup;
  table.audioPlayPacket = &audio_play_packet;
  // The player decodes a packet in well under its 5 ms, so it takes packets on the receive thread:
  // a hand-off to a thread of its own would wake a second thread for every packet, which costs
  // more than the decode. A packet that is late to arrive waits in the socket, not in a queue.
  table.audioCapabilityMask = CAPABILITY_DIRECT_SUBMIT;
  return table;
}

}  // namespace halvex::stream
