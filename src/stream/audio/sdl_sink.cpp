#include <atomic>
#include <chrono>

#include "logging/log.h"
#include "sdl/sdl_audio.h"
#include "stream/audio/audio_sink.h"
#include "stream/audio/main_thread_run.h"
#include "stream/audio/main_thread_start.h"
#include "stream/audio/sdl_sink.h"

namespace orvane::stream::audio {
namespace {

constexpr std::string_view kTarget = "stream.audio";
constexpr std::chrono::seconds kStartLimit{3};

std::atomic<bool> subsystem_started{false};

class SdlSink final : public AudioSink {
 public:
  explicit SdlSink(std::unique_ptr<sdl::AudioDevice> device) : device_(std::move(device)) {}
  std::int64_t queued_bytes() const override { return device_->queued_bytes(); }
  void queue(std::span<const float> samples) override { (void)device_->queue(samples); }
  void pause() override { device_->pause(); }
  void resume() override { device_->resume(); }

 private:
  std::unique_ptr<sdl::AudioDevice> device_;
};

}  // namespace

base::Expected<std::unique_ptr<AudioSink>, std::string> open_sdl_sink(int sample_rate, int channels) {
  const bool restart = subsystem_started.exchange(false);
  const StartAnswer started = run_on_main_thread(kStartLimit, restart, &sdl::start_audio_subsystem);
  switch (started.outcome) {
    case StartOutcome::NoAnswer:
      return base::unexpected(std::string("SDL ses alt sistemi kurulamadı: ana iş parçacığı yanıt vermedi"));
    case StartOutcome::Failed: return base::unexpected("SDL ses alt sistemi kurulamadı: " + started.error);
    case StartOutcome::Started: subsystem_started.store(true); break;
  }
  auto device = sdl::AudioDevice::open(sample_rate, channels);
  if (!device) return base::unexpected("ses çıkışı açılamadı (" + device.error() + "); yayın sessiz sürer");
  logging::info(kTarget, "ses çıkışı: SDL (" + sdl::audio_driver_name() + ")");
  return std::unique_ptr<AudioSink>(std::make_unique<SdlSink>(std::move(*device)));
}

}  // namespace orvane::stream::audio
