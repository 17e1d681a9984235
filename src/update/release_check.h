#pragma once
// The release check: one GET of the release endpoint under the service address, with the client's
// identifying header and a 5 s limit; a newer release comes back as an UpdateRecord.

#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/expected.h"
#include "update/update_errors.h"
#include "update/update_record.h"

namespace orvane::update {

struct CheckSettings {
  std::string api_base;         // the service address (trailing "/" allowed)
  std::string current_version;  // the running version
  std::string client_header;    // the X-Orvane-Client value
  std::string user_agent;
  TransferLimits limits = kCheckLimits;
};

// "desktop/<version> linux kurulum=<install id>".
std::string client_header_value(std::string_view version, std::string_view install_id);

// update_check: runs the check and keeps its outcome in `pending` (a found release replaces it, none
// empties it, a failure leaves it). Answers the UpdateOffer or null.
base::Expected<nlohmann::ordered_json, UpdateFailure> run_update_check(const CheckSettings& settings,
                                                                       const base::Clock& clock,
                                                                       PendingUpdate& pending);

}  // namespace orvane::update
