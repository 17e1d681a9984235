/*
 * Turns a phase event into its JSON object and that object into text. The kind's name is written
 * first, then a visitor adds the fields of whichever alternative the variant holds. The ordered
 * JSON type keeps insertion order, so the order of the assignments is the order in the text.
 */
#include "stream/phase/stream_phase_event.h"

#include <type_traits>

#include "stream/phase/phase_json_text.h"

namespace orvane::stream {
namespace {

using Json = nlohmann::ordered_json;

template <class T>
Json or_null(const std::optional<T>& value) {
  // An empty optional becomes an explicit null, so its key is still present in the object.
  return value ? Json(*value) : Json(nullptr);
}

// std::visit needs an overload for every alternative, so a kind added to the variant does not
// compile until it is handled here. Kinds without fields have empty overloads.
struct Fields {
  Json& out;
  void operator()(const PhaseIdle&) const {}
  void operator()(const PhaseLive&) const {}
  void operator()(const PhasePairing& e) const {
    out["pin"] = e.pin;
    out["host"] = e.host;
  }
  void operator()(const PhaseConnecting& e) const { out["detail"] = e.detail; }
  void operator()(const PhaseStopped& e) const {
    out["code"] = or_null(e.code);
    out["reason"] = or_null(e.reason);
    out["frames"] = e.frames;
    out["bitrateKbps"] = or_null(e.bitrate_kbps);
    out["fullscreen"] = e.fullscreen;
  }
  void operator()(const PhaseFailed& e) const { out["message"] = e.message; }
  void operator()(const PhaseIdentityChanged& e) const { out["host"] = e.host; }
};

// "idle", "pairing", "connecting", "live", "stopped", "failed", "identityChanged".
std::string_view phase_name(const StreamPhaseEvent& event) {
  return std::visit(
      [](const auto& e) -> std::string_view {
        using T = std::decay_t<decltype(e)>;
        // The views returned point at string literals and so never dangle. Nothing is returned
        // after the last branch, so a new kind needs its own branch.
        if constexpr (std::is_same_v<T, PhaseIdle>) return "idle";
        if constexpr (std::is_same_v<T, PhasePairing>) return "pairing";
        if constexpr (std::is_same_v<T, PhaseConnecting>) return "connecting";
        if constexpr (std::is_same_v<T, PhaseLive>) return "live";
        if constexpr (std::is_same_v<T, PhaseStopped>) return "stopped";
        if constexpr (std::is_same_v<T, PhaseFailed>) return "failed";
        if constexpr (std::is_same_v<T, PhaseIdentityChanged>) return "identityChanged";
      },
      event);
}

}  // namespace

nlohmann::ordered_json to_json(const StreamPhaseEvent& event) {
  Json out = Json::object();
  out["phase"] = phase_name(event);
  std::visit(Fields{out}, event);
  return out;
}

std::string to_json_text(const StreamPhaseEvent& event) {
  // Texts from the host or the engine may hold broken UTF-8; the page still gets the event.
  return to_json(event).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace orvane::stream
