/*
 * Passes the engine's connection callbacks on to the notifier, the metrics, the log and two
 * optional handlers. The callbacks that publish a phase first ask whether the start's token has
 * moved, and drop the event if it has. Quality, rumble, log and termination events are passed on
 * whatever the token says.
 */
#include "stream/session/stream_listener.h"

#include <string>

#include "logging/log.h"
#include "stream/bindings/core_texts.hpp"

namespace orvane::stream {

StreamListener::StreamListener(std::shared_ptr<StatusNotifier> notifier, TerminationHandler terminated,
                               std::shared_ptr<StreamMetrics> metrics, RumbleSink rumble,
                               std::optional<StartToken> token)
    : notifier_(std::move(notifier)),
      terminated_(std::move(terminated)),
      metrics_(std::move(metrics)),
      rumble_(std::move(rumble)),
      token_(std::move(token)) {}

void StreamListener::on_stage_begin(int32_t stage) {
  if (moved(token_)) return;
  notifier_->publish(PhaseConnecting{std::string(halvex::stream::stage_name(stage))});
}

void StreamListener::on_stage_error(int32_t stage, int32_t code) {
  if (moved(token_)) return;
  notifier_->publish(PhaseFailed{std::string(halvex::stream::stage_name(stage)) + " aşaması başarısız (kod " +
                                 std::to_string(code) + ")"});
}

void StreamListener::on_connected() {
  if (moved(token_)) return;
  notifier_->publish(PhaseLive{});
}

void StreamListener::on_log_line(std::string_view text) {
  logging::info("halvex", text);
}

void StreamListener::on_quality_change(int32_t status) {
  // Any status other than 1 clears the flag and logs a recovery, even when no poor report came
  // before.
  const bool poor = status == 1;
  metrics_->set_connection_poor(poor);
  if (poor) {
    logging::warn("stream", "bağlantı kalitesi düşük");
  } else {
    logging::info("stream", "bağlantı kalitesi düzeldi");
  }
}

void StreamListener::on_rumble(uint16_t controller, uint16_t low_frequency, uint16_t high_frequency) {
  // The sink defaults to empty, and calling an empty std::function throws.
  if (rumble_) rumble_(0, controller, low_frequency, high_frequency);
}

void StreamListener::on_trigger_rumble(uint16_t controller, uint16_t left, uint16_t right) {
  if (rumble_) rumble_(1, controller, left, right);
}

void StreamListener::on_terminated(int32_t code) {
  // Not gated by the token: the handler hears of a termination after a stop too.
  if (terminated_) terminated_(code);
}

}  // namespace orvane::stream
