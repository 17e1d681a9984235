#include "sdl/sdl_audio.h"

#include <SDL.h>

#include <limits>

#include "logging/utf8.h"
#include "sdl/sdl_start.h"

namespace orvane::sdl {
namespace {

// About 5 ms at 48 kHz: the device pulls small pieces, so the queue the controller sees is close to
// what will be heard next.
constexpr Uint16 kDeviceSamples = 256;

}  // namespace

std::string error_text() {
  const char* text = SDL_GetError();
  return text == nullptr ? std::string() : logging::decode_utf8_lossy(text);
}

base::Expected<void, std::string> start_audio_subsystem(bool restart) {
  if (restart) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  if (start_subsystems(SDL_INIT_AUDIO) != 0) return base::unexpected(error_text());
  return {};
}

void stop_audio_subsystem() {
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool audio_subsystem_running() {
  return SDL_WasInit(SDL_INIT_AUDIO) != 0;
}

std::string audio_driver_name() {
  const char* name = SDL_GetCurrentAudioDriver();
  return name == nullptr ? std::string() : logging::decode_utf8_lossy(name);
}

base::Expected<std::unique_ptr<AudioDevice>, std::string> AudioDevice::open(int sample_rate, int channels) {
  SDL_AudioSpec wanted{};
  wanted.freq = sample_rate;
  wanted.format = AUDIO_F32LSB;
  wanted.channels = static_cast<Uint8>(channels);
  wanted.samples = kDeviceSamples;
  wanted.callback = nullptr;  // queue mode
  SDL_AudioSpec obtained{};
  // No allowed changes: SDL converts to whatever the hardware takes, so the queue is always in the
  // format asked for.
  const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
  if (id == 0) return base::unexpected(error_text());
  return std::unique_ptr<AudioDevice>(new AudioDevice(id));
}

AudioDevice::~AudioDevice() {
  SDL_CloseAudioDevice(id_);
}

std::int64_t AudioDevice::queued_bytes() const {
  return SDL_GetQueuedAudioSize(id_);
}

base::Expected<void, std::string> AudioDevice::queue(std::span<const float> samples) {
  const std::size_t length = samples.size_bytes();
  if (length > std::numeric_limits<Uint32>::max()) return base::unexpected(std::string("too many samples"));
  if (SDL_QueueAudio(id_, samples.data(), static_cast<Uint32>(length)) != 0) return base::unexpected(error_text());
  return {};
}

void AudioDevice::pause() {
  SDL_PauseAudioDevice(id_, 1);
}
void AudioDevice::resume() {
  SDL_PauseAudioDevice(id_, 0);
}

}  // namespace orvane::sdl
