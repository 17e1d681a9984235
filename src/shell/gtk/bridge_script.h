#pragma once
// The script that the shell injects at document start into the top frame of its own page. It defines
// the page's bridge to the native side, read-only, as `window.__ORVANE_SHELL__`; a page that finds it
// runs inside the desktop shell. Its shape (page/src/native/shellBridge.ts relies on it):
//
//   invoke(command, args?, raw?) -> Promise<value>
//       args: a plain object, sent as the JSON body (absent: {}). raw: { body: Uint8Array, headers },
//       sent as the raw body with its "x-*" headers instead (stream_set_overlay). Resolves to the
//       command's JSON value; rejects with the error text (a string).
//   listen(event, handler(payload)) -> Promise<id: number>
//   unlisten(event, id) -> Promise<void>                 a second unlisten of the same id does nothing
//   appVersion() -> Promise<string>                      the application version text
//   window.hide() / destroy() / setFullscreen(on) -> Promise<void>
//   window.onCloseRequested(handler() -> boolean) -> Promise<id>
//       the close button was pressed; a handler that answers true keeps the window open, otherwise
//       the window is destroyed. unlisten("window:close-requested", id) removes it.
//   window.onFocusChanged(handler(focused: boolean)) -> Promise<id>
//       unlisten("window:focus-changed", id) removes it.
//
// Calls go to ipc://localhost/<command> as POST with the per-launch token in "x-orvane-token"; the
// shell refuses any call without it or from another origin.

#include <string>
#include <string_view>

namespace orvane::shell::gtk {

// The header that carries the per-launch token.
inline constexpr std::string_view kTokenHeader = "x-orvane-token";

std::string bridge_script(std::string_view token, std::string_view version);

}  // namespace orvane::shell::gtk
