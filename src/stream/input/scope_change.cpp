/*
 * Moves a mapper between input scopes, letting go of what the old scope held before the new one is
 * stored; the connection's mutex stays held for as long as a sink on that connection is in use.
 */
#include "stream/input/scope_change.h"

#include <mutex>
#include <string>

#include "logging/log.h"
#include "stream/input/key_steps.h"
#include "stream/input/keyboard.h"
#include "stream/input/pointer_sends.h"
#include "stream/input/pointer_steps.h"
#include "stream/input/steps_under_lock.h"

namespace orvane::stream::input {

void apply_scope(InputMapper& mapper, InputScope wanted, InputSink* sink) {
  const InputScope old = mapper.scope;
  if (old == wanted) return;
  logging::info("stream.input",
                "giriş yetkisi: " + std::string(to_string(old)) + " → " + std::string(to_string(wanted)));
  if (old == InputScope::Full) {
    if (sink != nullptr) {
      release_pressed_keys(mapper, *sink);
    } else {
      // With no host to send key-ups to, the record alone is dropped, so these keys are not
      // released later on another connection.
      mapper.pressed_keys.clear();
    }
    release_pointer_buttons(mapper, sink);
  }
  if (sink != nullptr && wanted == InputScope::View) rest_gamepads(mapper, *sink);
  // Announced in the scope they come back to, so their state goes with the arrival.
  mapper.scope = wanted;
  if (sink != nullptr && old == InputScope::View) announce_gamepads(mapper, *sink);
}

void apply_scope_locked(InputMapper& mapper, InputScope wanted) {
  if (mapper.scope == wanted) return;
  if (!mapper.live_connection) return apply_scope(mapper, wanted, nullptr);
  std::lock_guard lock(mapper.live_connection->mutex);
  // Tested only under the lock, because the shared holder can exist while its connection is
  // absent.
  if (!mapper.live_connection->connection) return apply_scope(mapper, wanted, nullptr);
  ConnectionSink sink(*mapper.live_connection->connection);
  apply_scope(mapper, wanted, &sink);
}

}  // namespace orvane::stream::input
