#pragma once
// The tray state's building of its menu from the leases, the labels and the badge.

#include <optional>
#include <string>
#include <vector>

#include "tray/tray_menu.h"

namespace orvane::tray {

// The texts of the first menu, before the page has sent its own.
Labels default_labels();

// In order: the badge and a separator; the leases and a separator (or, without leases, the empty
// entry and a separator when its text is given); show; send logs when given; quit.
std::vector<MenuEntry> build_tray_menu(const std::vector<Lease>& leases, const Labels& labels,
                                       const std::optional<std::string>& badge);

}  // namespace orvane::tray
