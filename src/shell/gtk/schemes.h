#pragma once
// The URI schemes of the shell: orvane://localhost/ serves the embedded page, ipc://localhost/
// carries the page's commands, orvane-checkout://localhost/ serves the card checkout's frame on an
// origin of its own (the command scheme refuses it: it is not the page's origin).

#include <memory>

#include <webkit2/webkit2.h>

namespace orvane::shell::gtk {

class ShellCore;

inline constexpr const char* kPageOrigin = "orvane://localhost";
inline constexpr const char* kCheckoutOrigin = "orvane-checkout://localhost";

void register_schemes(WebKitWebContext* context, const std::weak_ptr<ShellCore>& core);

}  // namespace orvane::shell::gtk
