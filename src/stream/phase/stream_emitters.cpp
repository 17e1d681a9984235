/*
 * Builds the callbacks that carry stream events to the page: each turns its value into a JSON
 * payload and hands it to one shared helper, which logs a failed emission and returns nothing to
 * the caller.
 */
#include "stream/phase/stream_emitters.h"

#include <string>
#include <utility>

#include "logging/log.h"

namespace orvane::stream {
namespace {

void emit_or_warn(shell::AppHandle& app, std::string_view event, const nlohmann::json& payload,
                  std::string_view failure) {
  auto sent = app.emit(event, payload);
  if (!sent.has_value()) {
    // The prefix and the error text are joined as they are, so a caller's prefix brings its own ":
    // ".
    logging::warn(logging::targets::kStream, std::string(failure) + sent.error().message);
  }
}

}  // namespace

// The handle is dereferenced without a check on each call, so it must not be null.
PhaseEmitter make_phase_emitter(std::shared_ptr<shell::AppHandle> app) {
  return [app = std::move(app)](const StreamPhaseEvent& event) {
    // The shell's payload type keeps no key order; the page reads the fields by name.
    emit_or_warn(*app, kPhaseEvent, nlohmann::json::parse(to_json_text(event)), "faz olayı yayınlanamadı: ");
  };
}

CaptureEmitter make_capture_emitter(std::shared_ptr<shell::AppHandle> app) {
  return [app = std::move(app)](bool captured) {
    emit_or_warn(*app, kCaptureEvent, captured, "yakalama olayı yayınlanamadı: ");
  };
}

HotkeyEmitter make_hotkey_emitter(std::shared_ptr<shell::AppHandle> app) {
  return [app = std::move(app)](std::string_view shortcut) {
    emit_or_warn(*app, kHotkeyEvent, std::string(shortcut), "kısayol olayı yayınlanamadı: ");
  };
}

}  // namespace orvane::stream
