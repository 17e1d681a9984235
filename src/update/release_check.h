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

// The endpoint template: the API base without trailing "/", then
// "/api/v1/releases/desktop/{{target}}-{{arch}}?channel=stable".
std::string release_endpoint_template(std::string_view api_base);
// The template with the platform's names put in: "linux" and the machine's architecture.
std::string release_endpoint(std::string_view endpoint_template);
// The machine's architecture as the kernel names it ("x86_64", "aarch64").
std::string machine_architecture();

// "desktop/<version> linux kurulum=<install id>".
std::string client_header_value(std::string_view version, std::string_view install_id);

// None when the service has no newer release (204, or a version not above the running one).
base::Expected<std::optional<UpdateRecord>, UpdateFailure> check_for_release(const CheckSettings& settings,
                                                                             const base::Clock& clock);

// update_check: runs the check and keeps its outcome in `pending` (a found release replaces it, none
// empties it, a failure leaves it). Answers the UpdateOffer or null.
base::Expected<nlohmann::ordered_json, UpdateFailure> run_update_check(const CheckSettings& settings,
                                                                       const base::Clock& clock,
                                                                       PendingUpdate& pending);

}  // namespace orvane::update
