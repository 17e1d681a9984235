#pragma once
// The installer kind's marker as this executable holds it.

#include <string>

namespace orvane::update {

// The marker as this executable holds it now.
std::string installer_kind_marker();

}  // namespace orvane::update
