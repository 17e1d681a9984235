/*
 * Defines the core functions the bindings call, so that tests run without a network or a real
 * host. Each start is captured and then handed to an optional script, input calls are written down
 * as text, and the query functions answer from values the test has set. Everything lives in one
 * State, which tests also reach directly, so reset() has to run before a test relies on counts or
 * defaults.
 */
#include "fake_core.hpp"

#include <core_connection.h>
#include <core_input.h>

#include <string>

namespace fake_core {

// Allocated once and never deleted, so a thread or a static destructor running at process exit can
// still use it.
State& state() {
  static auto* s = new State;
  return *s;
}

void reset() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.starts.clear();
  // A script may hold references to a test's local variables. Dropping it here keeps a later start
  // from calling into a test that has ended.
  s.on_start = nullptr;
  s.stop_calls = 0;
  s.interrupt_calls = 0;
  s.sends.clear();
  s.send_result = 0;
  s.rtt.reset();
  s.hdr.reset();
  s.now_us = 0;
  // These repeat the defaults of State in the header and have to change together with them.
  s.launch_suffix = "&corever=1";
  s.stage_name = "stage";
}

// Returns a copy, which stays valid when further starts make the vector grow. Without any start it
// returns a default StartCall, with empty texts and empty callback tables.
StartCall last_start() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.starts.empty() ? StartCall{} : s.starts.back();
}

namespace {

// Keeps null apart from an empty string, and owns the text because tests read it after the core
// call has returned.
std::optional<std::string> copy(const char* text) {
  if (!text) return std::nullopt;
  return std::string(text);
}

// Builds the line a sender test compares, so record("mouse_move", -5, 7) stores "mouse_move -5 7".
// std::to_string promotes the 8-bit types to int, which prints them as numbers and not as
// characters. Every sender returns the one scripted send_result.
template <class... A>
int record(const char* name, A... arguments) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  std::string line = name;
  ((line += " " + std::to_string(arguments)), ...);
  s.sends.push_back(line);
  return s.send_result;
}

}  // namespace
}  // namespace fake_core

using fake_core::state;

int HvStartConnection(SERVER_INFORMATION* server, CORE_STREAM_SETTINGS* settings, CORE_LISTENER_TABLE* listener,
                      CORE_VIDEO_TABLE* video, CORE_AUDIO_TABLE* audio, void* videoContext, int videoFlags,
                      void* audioContext, int audioFlags) {
  fake_core::StartCall call;
  call.address = fake_core::copy(server->hostAddressText);
  call.app_version = fake_core::copy(server->appVersionText);
  call.gfe_version = fake_core::copy(server->gfeVersionText);
  call.session_url = fake_core::copy(server->sessionUrlText);
  call.codec_mode_support = server->serverCodecModeSupport;
  call.settings = *settings;
  // A null table leaves the member value-initialised, so its callbacks are null.
  if (listener) call.listener = *listener;
  if (video) call.video = *video;
  if (audio) call.audio = *audio;
  call.video_context = videoContext;
  call.video_flags = videoFlags;
  call.audio_context = audioContext;
  call.audio_flags = audioFlags;
  // The call is stored before the script runs, so last_start() already works inside it. The script
  // is copied out and run without the mutex because scripts call back into this fake:
  // interrupt_start, for one, leads to HvInterruptConnection, which takes the same non-recursive
  // mutex and would deadlock.
  std::function<int(const fake_core::StartCall&)> script;
  {
    std::lock_guard lock(state().mutex);
    state().starts.push_back(call);
    script = state().on_start;
  }
  return script ? script(call) : 0;
}

void core_stop_connection() {
  std::lock_guard lock(state().mutex);
  ++state().stop_calls;
}

void HvInterruptConnection() {
  std::lock_guard lock(state().mutex);
  ++state().interrupt_calls;
}

bool core_get_estimated_rtt(uint32_t* rtt, uint32_t* variance) {
  std::lock_guard lock(state().mutex);
  // With no estimate set, both outputs stay untouched and false is the whole answer.
  if (!state().rtt) return false;
  *rtt = state().rtt->first;
  *variance = state().rtt->second;
  return true;
}

bool core_get_hdr_metadata(CORE_HDR_METADATA* metadata) {
  std::lock_guard lock(state().mutex);
  if (!state().hdr) return false;
  *metadata = *state().hdr;
  return true;
}

uint64_t core_time_us() {
  std::lock_guard lock(state().mutex);
  return state().now_us;
}

// Hands out the pointer the test stored, so that text must outlive its use; the tests store string
// literals.
const char* core_launch_query_suffix() {
  return state().launch_suffix;
}
// The stage number is ignored, so one scripted name answers for each stage.
const char* core_stage_name(int) {
  return state().stage_name;
}

int core_send_mouse_move(int16_t dx, int16_t dy) {
  return fake_core::record("mouse_move", dx, dy);
}
int core_send_mouse_position(int16_t x, int16_t y, int16_t w, int16_t h) {
  return fake_core::record("mouse_position", x, y, w, h);
}
int core_send_mouse_button(uint8_t action, uint8_t button) {
  return fake_core::record("mouse_button", action, button);
}
int core_send_keyboard_event(int16_t key, uint8_t action, uint8_t modifiers) {
  return fake_core::record("keyboard", key, action, modifiers);
}
int core_send_scroll(int8_t notches) {
  return fake_core::record("scroll", notches);
}
int core_send_high_res_scroll(int16_t amount) {
  return fake_core::record("high_res_scroll", amount);
}
int core_send_hscroll(int8_t notches) {
  return fake_core::record("hscroll", notches);
}
int core_send_high_res_hscroll(int16_t amount) {
  return fake_core::record("high_res_hscroll", amount);
}
int core_send_multi_controller_state(int16_t n, int16_t mask, int32_t buttons, uint8_t lt, uint8_t rt, int16_t lx,
                                     int16_t ly, int16_t rx, int16_t ry) {
  return fake_core::record("controller_state", n, mask, buttons, lt, rt, lx, ly, rx, ry);
}
// The buttons are unsigned here and signed in the state call above, so the same high bit prints as
// a large positive number here and as a negative one there.
int core_send_controller_arrival(uint8_t n, uint16_t mask, uint8_t type, uint32_t buttons, uint16_t caps) {
  return fake_core::record("controller_arrival", n, mask, type, buttons, caps);
}
