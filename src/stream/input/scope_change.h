#pragma once
// A change of the page's input permission, applied to a surface at its next pump. Main thread.

#include "stream/input/input_mapper.h"
#include "stream/input_scope/input_scope.h"
#include "stream/input/input_sink.h"

namespace orvane::stream::input {

// Moves the mapper to `wanted`, under the live connection's lock: leaving Full lets go of held keys
// and buttons (at the host when a connection is present; forgotten otherwise), View puts the
// host's controllers at rest, and leaving View announces them again. Nothing happens when the
// scope is unchanged.
void apply_scope_locked(InputMapper& mapper, InputScope wanted);

}  // namespace orvane::stream::input
