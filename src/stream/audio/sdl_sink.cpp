#include <atomic>
#include <chrono>
#include <cstdint>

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

// The output that started the running subsystem, 0 when none runs. Only that output stops it: one
// that closes after a newer output has restarted the subsystem leaves it to the newer one.
std::atomic<std::uint64_t> subsystem_holder{0};
std::atomic<std::uint64_t> next_output{1};

// SDL's audio subsystem watches for devices coming and going with a thread that wakes ten times a
// second, so it runs only while an output needs it; the next output starts it afresh.
void release_subsystem(std::uint64_t output) {
  if (!subsystem_holder.compare_exchange_strong(output, 0)) return;
  (void)post_on_main_thread([] { sdl::stop_audio_subsystem(); });
}

class SdlSink final : public AudioSink {
 public:
  SdlSink(std::unique_ptr<sdl::AudioDevice> device, std::uint64_t output)
      : device_(std::move(device)), output_(output) {}
  ~SdlSink() override {
    device_.reset();
    release_subsystem(output_);
  }
  SdlSink(const SdlSink&) = delete;
  SdlSink& operator=(const SdlSink&) = delete;
  std::int64_t queued_bytes() const override { return device_->queued_bytes(); }
  void queue(std::span<const float> samples) override { (void)device_->queue(samples); }
  void pause() override { device_->pause(); }
  void resume() override { device_->resume(); }

 private:
  std::unique_ptr<sdl::AudioDevice> device_;
  std::uint64_t output_;
};

}  // namespace

base::Expected<std::unique_ptr<AudioSink>, std::string> open_sdl_sink(int sample_rate, int channels) {
  const std::uint64_t output = next_output.fetch_add(1);
  const bool restart = subsystem_holder.exchange(0) != 0;
  const StartAnswer started = run_on_main_thread(kStartLimit, restart, &sdl::start_audio_subsystem);
  switch (started.outcome) {
    case StartOutcome::NoAnswer:
      return base::unexpected(std::string("SDL ses alt sistemi kurulamadı: ana iş parçacığı yanıt vermedi"));
    case StartOutcome::Failed: return base::unexpected("SDL ses alt sistemi kurulamadı: " + started.error);
    case StartOutcome::Started: subsystem_holder.store(output); break;
  }
  auto device = sdl::AudioDevice::open(sample_rate, channels);
  if (!device) {
    const std::string error = device.error();
    release_subsystem(output);  // a silent stream needs no subsystem
    return base::unexpected("ses çıkışı açılamadı (" + error + "); yayın sessiz sürer");
  }
  logging::info(kTarget, "ses çıkışı: SDL (" + sdl::audio_driver_name() + ")");
  return std::unique_ptr<AudioSink>(std::make_unique<SdlSink>(std::move(*device), output));
}

}  // namespace orvane::stream::audio
