#pragma once
// The stream's status as the page sees it: one tagged value, published through "stream:phase" and
// answered by `stream_phase`. Its JSON form is one compact object whose "phase" names the kind,
// followed by the kind's own fields in a fixed order.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace orvane::stream {

// Nothing has happened yet: the notifier's first value, never published.
struct PhaseIdle {
  bool operator==(const PhaseIdle&) const = default;
};

// An automatic pairing waits for the user to enter `pin` on the streaming host `host`.
struct PhasePairing {
  std::string pin;
  std::string host;
  bool operator==(const PhasePairing&) const = default;
};

// A set-up step is running: "makine bilgisi", "oturum açılıyor" or a connection stage's name.
struct PhaseConnecting {
  std::string detail;
  bool operator==(const PhaseConnecting&) const = default;
};

// The engine reported the connection as established.
struct PhaseLive {
  bool operator==(const PhaseLive&) const = default;
};

// The stream stopped or a set-up was abandoned. Absent values are written as JSON null; a null code
// (a stop the page asked for) differs from code 0 (the host closed normally).
struct PhaseStopped {
  std::optional<int32_t> code;
  std::optional<std::string> reason;
  uint64_t frames = 0;
  std::optional<uint32_t> bitrate_kbps;
  bool fullscreen = false;
  bool operator==(const PhaseStopped&) const = default;
};

// A set-up or a connection stage failed; `message` is the error text.
struct PhaseFailed {
  std::string message;
  bool operator==(const PhaseFailed&) const = default;
};

// The host `host` presented another certificate than the one pinned for it.
struct PhaseIdentityChanged {
  std::string host;
  bool operator==(const PhaseIdentityChanged&) const = default;
};

// Two events are equal when they are of the same kind with equal fields (texts byte for byte).
using StreamPhaseEvent =
    std::variant<PhaseIdle, PhasePairing, PhaseConnecting, PhaseLive, PhaseStopped, PhaseFailed, PhaseIdentityChanged>;

// The JSON object with its keys in order: "phase", then the kind's fields; nulls written.
nlohmann::ordered_json to_json(const StreamPhaseEvent& event);

}  // namespace orvane::stream
