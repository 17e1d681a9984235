#pragma once
// The release check's request and its one run without the pending slot.

#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/expected.h"
#include "update/release_check.h"
#include "update/update_errors.h"
#include "update/update_record.h"

namespace orvane::update {

// The endpoint template: the API base without trailing "/", then
// "/api/v1/releases/desktop/{{target}}-{{arch}}?channel=stable".
std::string release_endpoint_template(std::string_view api_base);
// The machine's architecture as the kernel names it ("x86_64", "aarch64").
std::string machine_architecture();

// None when the service has no newer release (204, or a version not above the running one).
base::Expected<std::optional<UpdateRecord>, UpdateFailure> check_for_release(const CheckSettings& settings,
                                                                             const base::Clock& clock);

}  // namespace orvane::update
