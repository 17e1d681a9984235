#pragma once
// The two URI schemes of the shell: orvane://localhost/ serves the embedded page, ipc://localhost/
// carries the page's commands.

#include <memory>

#include <webkit2/webkit2.h>

namespace orvane::shell::gtk {

class ShellCore;

inline constexpr const char* kPageOrigin = "orvane://localhost";

void register_schemes(WebKitWebContext* context, const std::weak_ptr<ShellCore>& core);

}  // namespace orvane::shell::gtk
