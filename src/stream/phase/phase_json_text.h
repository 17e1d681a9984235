#pragma once
// A phase event as compact JSON text.

#include <string>

#include "stream/phase/stream_phase_event.h"

namespace orvane::stream {

// to_json's object as compact text, e.g. {"phase":"connecting","detail":"makine bilgisi"}.
std::string to_json_text(const StreamPhaseEvent& event);

}  // namespace orvane::stream
