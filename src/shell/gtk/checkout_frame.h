#pragma once
// The card checkout's frame document (page/checkout/), built into the program. It is served on an
// origin of its own, orvane-checkout://localhost, so the card provider's script never runs in the
// page's frame, where the command scheme answers.

#include <cstdint>
#include <span>

namespace orvane::shell::gtk {

std::span<const uint8_t> checkout_frame_html();
std::span<const uint8_t> checkout_frame_js();

}  // namespace orvane::shell::gtk
