/*
 * Carries out a change of keyboard capture in a fixed order: the old period is counted, logged and
 * reset, held keys are released, and the callback hears last.
 */
#include "stream/input/capture.h"

#include <string>
#include <utility>

#include "logging/log.h"
#include "stream/input/keyboard.h"

namespace orvane::stream::input {

void set_capture(InputMapper& mapper, bool on, std::uint32_t surface_key_count) {
  // A repeated call must not close a period or notify again.
  if (on == mapper.captured) return;
  mapper.captured = on;
  // From 0xFFFFFFFE to 3 gives 5.
  const std::uint32_t arrived = surface_key_count - mapper.surface_keys_seen;  // wraps like the count
  mapper.surface_keys_seen = surface_key_count;

  const std::string suffix = mapper.fullscreen ? "" : "; pencereye gelen " + std::to_string(arrived);
  // Each exchange reads a counter and zeroes it for the next period.
  logging::info("stream.input", std::string("yakalama: ") + (on ? "true" : "false") + " (önceki dönemde giden tuş " +
                                    std::to_string(std::exchange(mapper.keys_sent, 0)) + ", düşen " +
                                    std::to_string(std::exchange(mapper.keys_dropped, 0)) + suffix +
                                    ", gönderim hatası " + std::to_string(std::exchange(mapper.send_errors, 0)) + ")");
  mapper.modifier_mismatch_logged = false;
  if (!on) release_pressed_keys_locked(mapper);
  if (mapper.emit_capture) mapper.emit_capture(on);
}

}  // namespace orvane::stream::input
