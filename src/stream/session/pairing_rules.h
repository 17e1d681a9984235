#pragma once
// The pairing's PIN and its judgement of a failed exchange.

#include <array>
#include <cstdint>
#include <string>

#include "host/host_error.hpp"
#include "stream/session/pairing.h"

namespace orvane::stream {

// Each digit is one random byte modulo 10, the first byte giving the first digit.
halvex::PairPin pin_from_bytes(const std::array<std::uint8_t, 4>& bytes);

// Whether a failed exchange lost its connection (worth another attempt) rather than being refused:
// the transport says so of its request; a host's refusal or a pairing step's failure never does.
bool is_lost_connection(const halvex::host::HostError& error);

}  // namespace orvane::stream
