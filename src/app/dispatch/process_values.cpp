/*
 * Holds the shared values and turns their bytes into scopes and words. The scope is stored and
 * loaded with relaxed order, so seeing a new scope says nothing about other memory the writer
 * changed.
 */
#include "app/dispatch/process_values.h"

#include <string>

#include "app/dispatch/log.h"

namespace orvane::dispatch {

std::atomic<bool> VSYNC_ENABLED{false};
std::atomic<std::uint8_t> LEASE_SWITCH_COUNT{0};
std::atomic<std::uint8_t> INPUT_SCOPE{static_cast<std::uint8_t>(InputScope::Full)};
std::atomic<std::uint8_t> HOST_AUDIO_STATE{0};

InputScope current_input_scope() {
  auto value = INPUT_SCOPE.load(std::memory_order_relaxed);
  // A byte above 2 is read as View instead of being cast.
  return value <= 2 ? static_cast<InputScope>(value) : InputScope::View;
}

void set_input_scope_from_page(std::string_view text) {
  const InputScope chosen = input_scope_from_text(text);
  INPUT_SCOPE.store(static_cast<std::uint8_t>(chosen), std::memory_order_relaxed);
  log::info("stream.input", "giriş yetkisi arayüzden: " + std::string(to_string(chosen)));
}

std::string_view host_audio_word(std::uint8_t state) {
  if (state == 1) return "present";
  if (state == 2) return "absent";
  return "unknown";
}

}  // namespace orvane::dispatch
