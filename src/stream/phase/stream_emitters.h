#pragma once
// The three native stream events the page listens to. Each emitter owns its own share of the app
// handle; a failed emission is logged as a warning under the target "stream" and dropped.

#include <functional>
#include <memory>
#include <string_view>

#include "shell/app_handle.h"
#include "stream/phase/stream_phase_event.h"

namespace orvane::stream {

inline constexpr std::string_view kPhaseEvent = "stream:phase";      // StreamPhaseEvent
inline constexpr std::string_view kCaptureEvent = "stream:capture";  // true or false
inline constexpr std::string_view kHotkeyEvent = "stream:hotkey";    // a shortcut's text

// "stream:phase" with the event's JSON object.
using PhaseEmitter = std::function<void(const StreamPhaseEvent&)>;
// "stream:capture": the stream window took (true) or released (false) input capture.
using CaptureEmitter = std::function<void(bool captured)>;
// "stream:hotkey": "fullscreen:on", "enter-fullscreen", "switch-lease-3", ...
using HotkeyEmitter = std::function<void(std::string_view shortcut)>;

PhaseEmitter make_phase_emitter(std::shared_ptr<shell::AppHandle> app);
CaptureEmitter make_capture_emitter(std::shared_ptr<shell::AppHandle> app);
HotkeyEmitter make_hotkey_emitter(std::shared_ptr<shell::AppHandle> app);

}  // namespace orvane::stream
