#pragma once
// The app's receiver of the engine's connection events: stage progress becomes "connecting" details,
// the end of the stages "live", the quality reports a flag for the stall watch, the termination a
// call of the start's termination handler. One value serves as both listener kinds; its copies share
// everything it refers to. Once a stop has moved the start's token, the stages publish nothing: the
// stop and the abandoned set-up publish "stopped", and neither a failed stage nor "live" may follow.

#include <cstdint>
#include <functional>
#include <memory>

#include "stream/bindings/handlers.hpp"
#include "stream/metrics/stream_metrics.h"
#include "stream/phase/status_notifier.h"
#include "stream/session/start_token.h"

namespace orvane::stream {

// A host's request to move a controller's motors: kind 0 the body motors (low and high frequency),
// kind 1 the trigger motors (left and right).
using RumbleSink =
    std::function<void(std::uint8_t kind, std::uint16_t controller, std::uint16_t first, std::uint16_t second)>;
using TerminationHandler = std::function<void(std::int32_t code)>;

class StreamListener final : public halvex::stream::ConnectionProgressHandler, public halvex::stream::HostEventHandler {
 public:
  StreamListener(std::shared_ptr<StatusNotifier> notifier, TerminationHandler terminated,
                 std::shared_ptr<StreamMetrics> metrics, RumbleSink rumble = {},
                 std::optional<StartToken> token = std::nullopt);

  void on_stage_begin(int32_t stage) override;
  void on_stage_done(int32_t) override {}
  void on_stage_error(int32_t stage, int32_t code) override;
  void on_connected() override;
  void on_log_line(std::string_view text) override;
  void on_quality_change(int32_t status) override;

  void on_hdr_toggle(bool, std::optional<halvex::stream::HdrMetadata>) override {}
  void on_rumble(uint16_t controller, uint16_t low_frequency, uint16_t high_frequency) override;
  void on_trigger_rumble(uint16_t controller, uint16_t left, uint16_t right) override;
  void on_motion_request(uint16_t, uint8_t, uint16_t) override {}
  void on_trigger_effect(uint16_t, uint8_t, uint8_t, uint8_t, std::span<const uint8_t, 10>,
                         std::span<const uint8_t, 10>) override {}
  void on_led_colour(uint16_t, uint8_t, uint8_t, uint8_t) override {}
  void on_terminated(int32_t code) override;

 private:
  std::shared_ptr<StatusNotifier> notifier_;
  TerminationHandler terminated_;
  std::shared_ptr<StreamMetrics> metrics_;
  RumbleSink rumble_;
  std::optional<StartToken> token_;
};

}  // namespace orvane::stream
