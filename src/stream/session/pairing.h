#pragma once
// Automatic pairing: the client makes up the PIN and publishes it; the page hands it on to the
// service, which enters it on the rented machine. The learned host certificate is compared with the
// one pinned for the target, then pinned.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/expected.h"
#include "http/pair_messages.hpp"
#include "stream/session/reachability.h"
#include "stream/session/start_error.h"
#include "stream/session/start_token.h"
#include "stream/session/stream_target.h"

namespace orvane::stream {

inline constexpr const char* kPairingDeviceName = "Orvane Desktop";
inline constexpr int kPairingAttempts = 3;

struct PairingInputs {
  std::filesystem::path identity_dir;
  StreamTarget target;
  std::optional<StartToken> token;
  // Publishes the "pairing" phase with the PIN and the target's host.
  std::function<void(const std::string& pin, const std::string& host)> publish_pairing;
  ProbePacer* pacer = &real_pacer();
};

// Up to three attempts, the later ones only after a lost connection. A stop request ends a wait for
// the host at once: the host is told to forget the attempt and the answer is Abandoned.
base::Expected<void, StartError> pair_host(const PairingInputs& inputs);

}  // namespace orvane::stream
