// Listener trampolines and the road of a core log line to the progress handler.
#include <atomic>
#include <cstdarg>
#include <cstdio>

#include <base/fatal.h>

#include "stream/bindings/bindings.hpp"
#include "stream/bindings/slots.hpp"

namespace halvex::stream {
namespace {

using LogSink = void (*)(std::string_view);
// Null until listener_callback_table stores the sink, so log lines before that are dropped.
// Atomic, so a line logged on another thread can read it without a lock.
std::atomic<LogSink> g_log_sink{nullptr};

// CORE_STAGE_NONE itself passes, CORE_STAGE_MAX does not. The callers check inside with_listeners,
// so a bad stage is fatal only while listeners are installed.
void check_stage(int stage) {
  if (stage < CORE_STAGE_NONE || stage >= CORE_STAGE_MAX) base::fatal("valid stage");
}

// Runs the call with the installed listener pair under the slot's lock; nothing when empty.
template <class F>
void with_listeners(F&& call) {
  auto& slot = slots::listeners();
  // Held for the whole callback, so clear_listeners cannot destroy a handler that is still
  // running. The mutex is not recursive: a handler must not install or clear listeners, or cause
  // another listener callback on its own thread.
  std::lock_guard lock(slot.mutex);
  if (!slot.host_events || !slot.progress) return;
  call(*slot.host_events, *slot.progress);
}

// Here and in the event trampolines below, noexcept turns an exception thrown by a handler into
// std::terminate instead of letting it unwind into the core.
void on_stage_begin(int stage) noexcept {
  with_listeners([&](HostEventHandler&, ConnectionProgressHandler& progress) {
    check_stage(stage);
    progress.on_stage_begin(stage);
  });
}

void on_stage_done(int stage) noexcept {
  with_listeners([&](HostEventHandler&, ConnectionProgressHandler& progress) {
    check_stage(stage);
    progress.on_stage_done(stage);
  });
}

void on_stage_error(int stage, int code) noexcept {
  with_listeners([&](HostEventHandler&, ConnectionProgressHandler& progress) {
    check_stage(stage);
    progress.on_stage_error(stage, code);
  });
}

void on_connected() noexcept {
  with_listeners([](HostEventHandler&, ConnectionProgressHandler& progress) { progress.on_connected(); });
}

void on_terminated(int code) noexcept {
  with_listeners([&](HostEventHandler& events, ConnectionProgressHandler&) { events.on_terminated(code); });
}

void on_rumble(uint16_t controller, uint16_t low, uint16_t high) noexcept {
  with_listeners(
      [&](HostEventHandler& events, ConnectionProgressHandler&) { events.on_rumble(controller, low, high); });
}

void on_quality_change(int status) noexcept {
  with_listeners([&](HostEventHandler&, ConnectionProgressHandler& progress) {
    if (status != CORE_CONN_STATUS_OKAY && status != CORE_CONN_STATUS_POOR) base::fatal("valid connection status");
    progress.on_quality_change(status);
  });
}

void on_hdr_toggle(uint8_t enabled) noexcept {
  with_listeners([&](HostEventHandler& events, ConnectionProgressHandler&) {
    CORE_HDR_METADATA raw{};
    std::optional<HdrMetadata> metadata;
    // When the core has no metadata to give, the handler still hears of the toggle, with an empty
    // optional.
    if (core_get_hdr_metadata(&raw)) {
      HdrMetadata value;
      for (std::size_t i = 0; i < value.values.size(); ++i) value.values[i] = raw.values[i];
      metadata = value;
    }
    events.on_hdr_toggle(enabled != 0, metadata);
  });
}

void on_trigger_rumble(uint16_t controller, uint16_t left, uint16_t right) noexcept {
  with_listeners(
      [&](HostEventHandler& events, ConnectionProgressHandler&) { events.on_trigger_rumble(controller, left, right); });
}

void on_motion_request(uint16_t controller, uint8_t kind, uint16_t rate_hz) noexcept {
  // An unknown kind is dropped quietly before the lock is taken, whereas a bad stage or connection
  // status is fatal.
  if (kind != 1 && kind != 2) return;
  with_listeners([&](HostEventHandler& events, ConnectionProgressHandler&) {
    events.on_motion_request(controller, kind, rate_hz);
  });
}

void on_led_colour(uint16_t controller, uint8_t red, uint8_t green, uint8_t blue) noexcept {
  with_listeners([&](HostEventHandler& events, ConnectionProgressHandler&) {
    events.on_led_colour(controller, red, green, blue);
  });
}

void on_trigger_effect(uint16_t controller, uint8_t flags, uint8_t left_kind, uint8_t right_kind, const uint8_t* left,
                       const uint8_t* right) noexcept {
  with_listeners([&](HostEventHandler& events, ConnectionProgressHandler&) {
    // Both spans view the core's memory and take their length of ten on trust from the signature,
    // so the core must pass at least ten bytes for each side. A handler that keeps the effect has
    // to copy it.
    events.on_trigger_effect(controller, flags, left_kind, right_kind, std::span<const uint8_t, 10>(left, 10),
                             std::span<const uint8_t, 10>(right, 10));
  });
}

void log_line_sink(std::string_view text) noexcept {
  with_listeners([&](HostEventHandler&, ConnectionProgressHandler& progress) { progress.on_log_line(text); });
}

void forward_log_line(const char* line) {
  LogSink sink = g_log_sink.load();
  if (!line || !sink) return;
  // Cleaned before the sink takes the listener lock. The sink gets a view of this local string, so
  // the handler must copy a line it wants to keep.
  std::string text = clean_log_line(line);
  sink(text);
}

// Appends one code point as UTF-8.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

// Turns a NUL-terminated line of arbitrary bytes into valid UTF-8 without trailing line breaks:
// "abc\r\n" gives "abc", and a lone "\n" gives an empty text. The line must not be null;
// forward_log_line checks that.
std::string clean_log_line(const char* line) {
  const auto* p = reinterpret_cast<const unsigned char*>(line);
  std::string out;
  constexpr uint32_t kReplacement = 0xFFFD;
  std::size_t i = 0;
  while (p[i]) {
    unsigned char lead = p[i];
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    // Length and the allowed range of the second byte, so overlong forms and surrogates fail early;
    // an ill-formed sequence is replaced by one U+FFFD for its longest valid prefix.
    int length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      // F4 8F BF BF is U+10FFFF, the last code point, so a higher second byte after F4 is refused.
      if (lead == 0xF4) high = 0x8F;
    } else {
      // A stray continuation byte, C0, C1 or anything above F4 cannot start a sequence; each such
      // byte gets its own replacement.
      append_utf8(out, kReplacement);
      ++i;
      continue;
    }
    // Keeps the payload bits of the lead byte: five, four or three for lengths 2, 3 and 4. For E2
    // 82 AC this gives 2, then the loop makes 0x82 and finally 0x20AC.
    uint32_t cp = lead & (0x7F >> length);
    int taken = 1;
    bool valid = true;
    for (; taken < length; ++taken) {
      unsigned char next = p[i + taken];
      unsigned char lo = taken == 1 ? low : 0x80;
      unsigned char hi = taken == 1 ? high : 0xBF;
      // The terminating NUL lies below every allowed range, so a sequence cut off by the end of
      // the line stops here and nothing past the end is read.
      if (next < lo || next > hi) {
        valid = false;
        break;
      }
      cp = (cp << 6) | (next & 0x3F);
    }
    append_utf8(out, valid ? cp : kReplacement);
    // On failure the offending byte is not counted in taken and is looked at again as a possible
    // lead: E2 82 41 gives one U+FFFD and then "A".
    i += taken;
  }
  while (!out.empty() && (out.back() == '\r' || out.back() == '\n')) out.pop_back();
  return out;
}

void log_message_trampoline(const char* format, ...) {
  char buffer[2048];
  va_list arguments;
  va_start(arguments, format);
  // A message longer than 2047 bytes is cut to fit and still forwarded. If the cut splits a
  // character, clean_log_line replaces the remainder with U+FFFD.
  int written = std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  // A formatting failure leaves nothing dependable in the buffer, so the line is dropped.
  if (written < 0) return;
  forward_log_line(buffer);
}

// Stores the log sink before the table is handed out, so the core's first line through it already
// finds one. The listeners may be installed later; until then events are ignored.
CORE_LISTENER_TABLE listener_callback_table() {
  g_log_sink.store(&log_line_sink);
  CORE_LISTENER_TABLE table{};
  table.onStageBegin = &on_stage_begin;
  table.onStageDone = &on_stage_done;
  table.onStageError = &on_stage_error;
  table.onConnected = &on_connected;
  table.onTerminated = &on_terminated;
  table.onLogLine = &log_message_trampoline;
  table.onRumble = &on_rumble;
  table.onQualityChange = &on_quality_change;
  table.onHdrToggle = &on_hdr_toggle;
  table.onTriggerRumble = &on_trigger_rumble;
  table.onMotionRequest = &on_motion_request;
  table.onLedColour = &on_led_colour;
  table.onTriggerEffect = &on_trigger_effect;
  return table;
}

}  // namespace halvex::stream
