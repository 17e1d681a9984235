#pragma once
// The program's one door to SDL2's audio: starting the audio subsystem and a playback device in
// queue mode with interleaved 32-bit float samples. Nothing else in the program includes SDL.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/expected.h"

namespace orvane::sdl {

// SDL's last error text (invalid UTF-8 replaced; empty when SDL has none).
std::string error_text();

// Main thread only: starts SDL's audio subsystem, after stopping it once when restart is set (so a
// device that vanished is looked for afresh). The error is SDL's text.
base::Expected<void, std::string> start_audio_subsystem(bool restart);

// Main thread only: undoes one start of SDL's audio subsystem, closing its devices and its device
// watcher when no other start holds it.
void stop_audio_subsystem();

// Whether SDL's audio subsystem runs.
bool audio_subsystem_running();

// The name of the audio driver in use (empty when none).
std::string audio_driver_name();

// A playback device fed by queueing samples; it opens paused.
class AudioDevice {
 public:
  // The default playback device with the given rate and channel count; the error is SDL's text.
  static base::Expected<std::unique_ptr<AudioDevice>, std::string> open(int sample_rate, int channels);
  ~AudioDevice();
  AudioDevice(const AudioDevice&) = delete;
  AudioDevice& operator=(const AudioDevice&) = delete;

  // Bytes queued and not yet pulled by the device.
  std::int64_t queued_bytes() const;
  // Appends interleaved samples; the error is SDL's text.
  base::Expected<void, std::string> queue(std::span<const float> samples);
  void pause();
  void resume();

 private:
  explicit AudioDevice(std::uint32_t id) : id_(id) {}
  std::uint32_t id_;
};

}  // namespace orvane::sdl
